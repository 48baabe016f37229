#include "platform/store/workspace.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace dbc::platform::store {
namespace {

constexpr std::string_view kLogSuffix = ".log";

std::string errno_text() {
  return std::strerror(errno);
}

bool is_log_name(const std::string& name) {
  return name.size() > kLogSuffix.size() &&
         name.compare(name.size() - kLogSuffix.size(), kLogSuffix.size(), kLogSuffix) == 0 && name[0] != '.';
}

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

Status make_folders(const std::string& path) {
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string prefix = path.substr(0, slash);
    if (!prefix.empty() && ::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      return Error{"cannot create the workspace folder " + prefix + ": " + errno_text()};
    }
    if (slash == std::string::npos)
      break;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Error{"the workspace folder " + path + " is not a directory"};
  }
  return {};
}

// Reads the file from `offset` to its current end.
Result<std::string> read_from(const FileCalls& calls, const std::string& path, std::size_t offset) {
  UniqueFd fd(calls.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0));
  if (!fd.valid())
    return Error{"cannot open " + path + ": " + errno_text()};
  return read_open_file_range(fd.get(), path, offset, std::numeric_limits<std::uint64_t>::max());
}

std::optional<MachineId> machine_id() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    Result<std::string> text = read_from(FileCalls::system(), path, 0);
    if (!text || text->size() < 32)
      continue;
    MachineId id{};
    bool ok = true;
    for (std::size_t i = 0; i < 32 && ok; ++i) {
      char c = (*text)[i];
      int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      ok = v >= 0;
      id[i / 2] = static_cast<std::uint8_t>(id[i / 2] * 16 + std::max(v, 0));
    }
    if (ok && id != MachineId{})
      return id;
  }
  return std::nullopt;
}

}  // namespace

namespace {

// $<variable>/db-client when the variable holds an absolute path, else <home>/<fallback>/db-client.
std::optional<std::string> program_folder(const char* variable, std::string_view fallback) {
  if (std::string base = env(variable); !base.empty() && base[0] == '/')
    return base + "/db-client";
  std::string home = env("HOME");
  if (home.empty()) {
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr)
      home = pw->pw_dir;
  }
  if (home.empty())
    return std::nullopt;
  return home + "/" + std::string(fallback) + "/db-client";
}

}  // namespace

std::optional<std::string> data_folder() { return program_folder("XDG_DATA_HOME", ".local/share"); }

std::optional<std::string> config_folder() { return program_folder("XDG_CONFIG_HOME", ".config"); }

Result<std::string> default_folder() {
  if (std::string path = env("DB_CLIENT_WORKSPACE"); !path.empty())
    return path;
  if (std::optional<std::string> data = data_folder())
    return *data + "/workspace";
  return Error{"cannot find the home folder for the workspace; set DB_CLIENT_WORKSPACE"};
}

FileCalls FileCalls::system() {
  FileCalls calls;
  calls.open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); };
  calls.pwrite = ::pwrite;
  calls.ftruncate = ::ftruncate;
  return calls;
}

Workspace::Workspace(std::string folder, WorkspaceOptions options)
    : folder_(std::move(folder)), options_(std::move(options)) {
  if (options_.sync)
    syncer_ = std::make_unique<LogSyncer>(std::chrono::seconds(1));
}
// A closing replica covers what it wrote, so the next open reads less; the syncer, destroyed
// after, still syncs the log.
Workspace::~Workspace() {
  write_snapshot_if_due(true);
}

Result<std::unique_ptr<Workspace>> Workspace::open(const std::string& folder, WorkspaceOptions options) {
  if (folder.empty())
    return Error{"the workspace folder is empty"};
  if (is_database_location(folder))
    return Error{"a database workspace address is not a folder"};
  std::unique_ptr<Workspace> ws(new Workspace(folder, std::move(options)));
  if (Status started = ws->start(); !started)
    return std::move(started).take_error();
  return ws;
}

Status Workspace::start() {
  if (Status made = make_folders(folder_); !made)
    return made;
  // Watch before reading, so nothing written in between is missed.
  watch_ = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  // IN_ATTRIB: a log whose permissions are fixed becomes readable.
  if (watch_.valid() &&
      ::inotify_add_watch(watch_.get(), folder_.c_str(),
                          IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_ATTRIB) < 0) {
    watch_.reset();
  }
  load_snapshot();
  doc_.trim_history();
  scan_folder();
  if (!adopt_existing_log()) {
    // Without a log of our own (a full disk) the workspace is still read; flush() tries again.
    if (Status created = create_own_log(false); !created)
      problems_.push_back(folder_ + ": " + created.error() +
                          "; edits are not saved until one can be created");
  }
  saved_seq_ = doc_.last_seq(doc_.actor());
  report_waiting();
  opening_ = false;
  return {};
}

void Workspace::scan_folder() {
  last_scan_ = std::chrono::steady_clock::now();
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder_.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (is_log_name(name) && name != own_name_)
        names.push_back(std::move(name));
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names)
    read_log(name);
}

// Logs that could not be read are tried again at most once a second.
void Workspace::retry_unreadable() {
  auto now = std::chrono::steady_clock::now();
  if (now - last_retry_ < std::chrono::seconds(1))
    return;
  last_retry_ = now;
  for (auto& [name, state] : logs_) {
    if (state.unreadable)
      read_log(name);
  }
}

void Workspace::read_log(const std::string& name) {
  LogState& state = logs_[name];
  if (state.cursor.stopped)
    return;
  Result<std::string> bytes = read_from(options_.calls, folder_ + "/" + name, state.cursor.offset);
  if (!bytes) {
    if (!state.unreadable)
      problem(name, bytes.error() + "; tried again later");
    state.unreadable = true;
    return;
  }
  state.unreadable = false;
  const LogRead read = store::read_log(state.cursor, *bytes);
  switch (read.header) {
    case LogRead::Header::Read:
      break;
    case LogRead::Header::Incomplete:
      // Possibly a file a synchronising tool is still filling in: look again on the next change.
      if (!state.torn_reported)
        problem(name, "too short to be a workspace log; ignored for now");
      state.torn_reported = true;
      return;
    case LogRead::Header::OtherVersion:
      problem(name, "a workspace log of another format version; ignored");
      return;
    case LogRead::Header::NotALog:
      problem(name, "not a workspace log; ignored");
      return;
  }
  apply_records(name, state, read.records);
}

void Workspace::apply_records(const std::string& name, LogState& state, const std::vector<LogRead::Record>& records) {
  for (const LogRead::Record& record : records) {
    const std::string at = std::to_string(record.offset);
    Result<crdt::Change> change = crdt::decode_change(record.payload);
    if (!change) {
      problem(name, "record at byte " + at + " skipped: " + change.error());
      state.all_applied = false;
    } else if (change->actor != state.cursor.header->actor) {
      problem(name, "record at byte " + at + " skipped: written by another actor");
      state.all_applied = false;
    } else {
      RecordSpan span{change->seq, record.offset, record.offset + kRecordOverhead + record.payload.size(),
                      change->hash};
      state.last_seq = std::max(state.last_seq, change->seq);
      if (Status applied = doc_.apply_change(std::move(change).value()); !applied) {
        problem(name, "record at byte " + at + " rejected: " + applied.error());
        state.all_applied = false;
      } else {
        note_applied(state, span);
      }
    }
  }
  settle(state);
  const std::string end = std::to_string(state.cursor.offset);
  if (state.cursor.tail == Tail::Corrupt) {
    problem(name, "damaged record at byte " + end + "; the rest of the file is ignored");
  } else if (state.cursor.tail == Tail::Incomplete && opening_ && !state.torn_reported) {
    // Only at open: later, an incomplete record is usually one another replica is writing now.
    problem(name, "incomplete record at byte " + end + " ignored");
    state.torn_reported = true;
  }
}

// Reuses a log this machine wrote earlier, so every launch does not add a file. Only an intact
// log that no running replica holds qualifies; the lock is kept while the workspace is open.
// New changes continue after the last applied sequence number of the log's actor, so a log
// holding records that are not applied (waiting for another replica's missing change, or
// refused) is left alone: continuing it would write those numbers a second time.
bool Workspace::adopt_existing_log() {
  std::optional<MachineId> machine = machine_id();
  if (!machine)
    return false;
  std::map<crdt::ActorId, std::size_t> waiting = doc_.waiting_by_actor();
  for (auto& [name, state] : logs_) {
    const std::optional<LogHeader>& header = state.cursor.header;
    if (!header || state.cursor.stopped || state.unreadable || state.cursor.tail != Tail::Clean ||
        header->machine != *machine || !state.all_applied || state.last_seq > doc_.last_seq(header->actor) ||
        waiting.count(header->actor) != 0) {
      continue;
    }
    std::string path = folder_ + "/" + name;
    UniqueFd fd(options_.calls.open(path.c_str(), O_WRONLY | O_CLOEXEC, 0));
    if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
      continue;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || static_cast<std::size_t>(st.st_size) != state.cursor.offset)
      continue;
    if (!doc_.set_actor(header->actor))
      continue;
    own_name_ = name;
    own_fd_ = std::move(fd);
    own_size_ = state.cursor.offset;
    own_saved_ = state.applied;
    logs_.erase(own_name_);
    return true;
  }
  return false;
}

// Writes the header into a hidden temporary file, locks it, and renames it into place, so other
// replicas never see a log without its header. The log is written as the document's actor (a
// fresh random one unless an existing log was taken over). A replacement for a log that cannot be
// continued gets a name of its own; readers take records by the actor in the header.
Status Workspace::create_own_log(bool replacement) {
  LogHeader header;
  header.actor = doc_.actor();
  header.machine = machine_id().value_or(MachineId{});
  std::string name = crdt::to_hex(header.actor);
  if (replacement)
    name += "-" + crdt::to_hex(crdt::random_actor()).substr(0, 8);
  name += kLogSuffix;
  std::string temp = folder_ + "/." + name + ".tmp";
  UniqueFd fd(options_.calls.open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid())
    return Error{"cannot create a log in the workspace folder: " + errno_text()};
  std::string bytes = encode_header(header);
  bool written =
      ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 &&
      options_.calls.pwrite(fd.get(), bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()) &&
      ::rename(temp.c_str(), (folder_ + "/" + name).c_str()) == 0;
  if (!written) {
    std::string reason = errno_text();
    ::unlink(temp.c_str());
    return Error{"cannot create a log in the workspace folder: " + reason};
  }
  if (syncer_) {
    // The new name must survive a power cut as well as the records.
    UniqueFd dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid())
      ::fsync(dir.get());
  }
  if (own_fd_.valid()) {
    // The abandoned log is read like anyone else's from where our intact records end.
    LogState& old = logs_[own_name_];
    old.cursor.header = LogHeader{header.actor, old.cursor.header ? old.cursor.header->machine : MachineId{}};
    old.cursor.offset = own_size_;
    old.applied = own_saved_;
  }
  own_saved_.reset();
  own_name_ = name;
  own_fd_ = std::move(fd);
  own_size_ = bytes.size();
  own_tail_dirty_ = false;
  return {};
}

// Makes sure there is a log to write to whose end is known to be intact.
Status Workspace::ready_to_write() {
  if (!own_fd_.valid())
    return create_own_log(false);
  if (!own_tail_dirty_)
    return {};
  if (options_.calls.ftruncate(own_fd_.get(), static_cast<off_t>(own_size_)) == 0) {
    own_tail_dirty_ = false;
    return {};
  }
  // Records written after the partial one would never be read: continue in a fresh log.
  return create_own_log(true);
}

// Writes one record at the end of the intact records; a partial record is cut back at once, since
// it would end the log for every reader.
Status Workspace::write_record(const std::string& record) {
  ssize_t n = -1;
  do {
    n = options_.calls.pwrite(own_fd_.get(), record.data(), record.size(), static_cast<off_t>(own_size_));
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(record.size())) {
    own_size_ += record.size();
    return {};
  }
  std::string reason = n < 0 ? errno_text() : "short write";
  if (n > 0 && options_.calls.ftruncate(own_fd_.get(), static_cast<off_t>(own_size_)) != 0) {
    own_tail_dirty_ = true;
    reason += "; the partial record could not be removed yet";
  }
  return Error{"cannot write the workspace log " + own_log_path() + ": " + reason};
}

// A change larger than a record can hold could never be read back. The document cannot take back
// one change, so it is rebuilt from the files, which drops every edit not written yet.
Status Workspace::refuse_oversized(const crdt::Change& change) {
  std::string size = std::to_string(change.bytes.size() >> 20);
  crdt::ActorId actor = doc_.actor();
  doc_ = crdt::Document(actor);
  logs_.clear();
  std::size_t known_problems = problems_.size();
  // A snapshot may be all that is left of a log, so it is loaded as when opening.
  load_snapshot();
  if (Status kept = doc_.set_actor(actor); !kept)
    return kept;
  doc_.trim_history();
  if (own_fd_.valid())
    read_log(own_name_);
  logs_.erase(own_name_);
  scan_folder();
  problems_.resize(known_problems);  // the files were read before; their problems are known
  saved_seq_ = doc_.last_seq(doc_.actor());
  return Error{"the edit is too large to save (" + size + " MiB in one change, at most " +
               std::to_string(kMaxRecordPayload >> 20) + " MiB); it was undone"};
}

Status Workspace::flush() {
  doc_.commit();
  std::vector<const crdt::Change*> unsaved = doc_.changes_of(doc_.actor(), saved_seq_);
  if (unsaved.empty()) {
    write_snapshot_if_due(false);  // merged changes alone can make one due
    return {};
  }
  if (Status ready = ready_to_write(); !ready)
    return ready;
  Status written;
  for (const crdt::Change* change : unsaved) {
    if (change->bytes.size() > kMaxRecordPayload) {
      written = refuse_oversized(*change);
      break;
    }
    std::uint64_t start = own_size_;
    if (written = write_record(encode_record(change->bytes)); !written)
      break;
    own_saved_ = RecordSpan{change->seq, start, own_size_, change->hash};
    saved_seq_ = change->seq;
  }
  if (syncer_ && own_fd_.valid())
    syncer_->written(own_fd_.get());
  doc_.release_local(saved_seq_);
  if (written)
    write_snapshot_if_due(false);
  return written;
}

// Reads the pending watch events; true when the whole folder needs a rescan.
bool Workspace::drain_watch() {
  if (!watch_.valid()) {
    return std::chrono::steady_clock::now() - last_scan_ >= std::chrono::seconds(1);
  }
  bool rescan = false;
  alignas(inotify_event) char buffer[16384];
  std::vector<std::string> names;
  while (true) {
    ssize_t n = ::read(watch_.get(), buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    for (ssize_t pos = 0; pos < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + pos);
      if ((event->mask & IN_Q_OVERFLOW) != 0)
        rescan = true;
      if (event->len > 0)
        names.emplace_back(event->name);
      pos += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  if (rescan)
    return true;
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (const std::string& name : names) {
    if (is_log_name(name) && name != own_name_)
      read_log(name);
  }
  return false;
}

Result<bool> Workspace::poll() {
  Status flushed = flush();
  std::uint64_t before = doc_.revision();
  if (drain_watch()) {
    scan_folder();
  } else {
    retry_unreadable();
  }
  report_waiting();
  if (std::string error = syncer_ ? syncer_->take_error() : std::string(); !error.empty())
    problem(own_name_, "cannot sync to disk: " + error);
  if (!flushed)
    return std::move(flushed).take_error();
  return doc_.revision() != before;
}

WorkspaceStatus Workspace::status() const {
  WorkspaceStatus out;
  std::string trimmed = folder_;
  while (trimmed.size() > 1 && trimmed.back() == '/')
    trimmed.pop_back();
  out.name = trimmed.substr(trimmed.find_last_of('/') + 1);
  out.read_only = !writable();
  if (out.read_only)
    out.problem = "edits are not saved: no log of our own could be created";
  return out;
}

std::vector<std::string> Workspace::take_problems() {
  return std::exchange(problems_, {});
}

// Changes held back by a missing change hide their edits; say so whenever their number changes.
void Workspace::report_waiting() {
  std::size_t count = doc_.waiting_count();
  if (count == reported_waiting_)
    return;
  reported_waiting_ = count;
  if (count == 0)
    return;
  std::size_t actors = doc_.waiting_by_actor().size();
  problems_.push_back(folder_ + ": " + std::to_string(count) +
                      (count == 1 ? " change from " : " changes from ") + std::to_string(actors) +
                      (actors == 1 ? " collaborator " : " collaborators ") + (count == 1 ? "is" : "are") +
                      " waiting for missing changes");
}

void Workspace::problem(const std::string& name, const std::string& text) {
  problems_.push_back(folder_ + "/" + name + ": " + text);
}

}  // namespace dbc::platform::store
