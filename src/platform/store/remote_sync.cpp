#include "platform/store/remote_sync.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>

#include "platform/crdt/change.h"
#include "platform/store/log_format.h"
#include "platform/store/snapshot_file.h"

namespace dbc::platform::store {
namespace {

constexpr std::string_view kMirrorPrefix = "remote-";
constexpr const char* kUploadState = "upload-state";
constexpr int kReadBatch = 5000;
// On close, queued changes get this long to reach a live server before they wait for the next run.
constexpr std::chrono::seconds kClosingGrace{2};
constexpr std::size_t kUploadRows = 256;
constexpr std::size_t kUploadBytes = std::size_t{8} << 20;

int make_eventfd() {
  return ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

void drain(int fd) {
  std::uint64_t value = 0;
  while (::read(fd, &value, sizeof value) > 0) {
  }
}

bool ends_with(const std::string& s, std::string_view suffix) {
  return s.size() > suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool is_mirror_name(const std::string& name) {
  return name.rfind(kMirrorPrefix, 0) == 0 && ends_with(name, ".log");
}

bool is_own_log_name(const std::string& name) {
  return !name.empty() && name[0] != '.' && ends_with(name, ".log") && !is_mirror_name(name);
}

std::string mirror_name(const crdt::ActorId& actor) {
  return std::string(kMirrorPrefix) + crdt::to_hex(actor) + ".log";
}

std::string row_name(const crdt::ActorId& actor, std::uint64_t seq) {
  return "server row " + crdt::to_hex(actor) + "/" + std::to_string(seq);
}

std::vector<std::string> folder_names(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir))
      names.emplace_back(entry->d_name);
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

RemoteSync::RemoteSync(std::string folder, std::vector<std::pair<std::string, std::string>> params,
                       ReconnectPolicy policy)
    : folder_(std::move(folder)),
      policy_(policy),
      stop_fd_(make_eventfd()),
      wake_fd_(make_eventfd()),
      notify_(make_eventfd()),
      store_(std::move(params), stop_fd_.get(), stop_) {
  status_.error = "connecting";
  thread_ = std::thread([this] { run(); });
}

void RemoteSync::begin_closing() {
  if (!closing_deadline_)
    closing_deadline_ = std::chrono::steady_clock::now() + kClosingGrace;
}

RemoteSync::~RemoteSync() {
  begin_closing();
  closing_.store(true);
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_fd_.get(), &one, sizeof one);
  {
    std::unique_lock lock(mu_);
    finished_cv_.wait_until(lock, *closing_deadline_, [this] { return finished_; });
  }
  stop_.store(true);
  n = ::write(stop_fd_.get(), &one, sizeof one);
  thread_.join();
}

void RemoteSync::local_news(const crdt::ActorId& actor, std::uint64_t seq) {
  {
    std::lock_guard lock(mu_);
    std::uint64_t& known = announced_[actor];
    known = std::max(known, seq);
  }
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_fd_.get(), &one, sizeof one);
}

// The thread may not have read the log yet: what was announced counts as waiting already.
RemoteStatus RemoteSync::status() const {
  std::lock_guard lock(mu_);
  RemoteStatus out = status_;
  for (const auto& [actor, seq] : announced_) {
    auto seen = seen_local_.find(actor);
    std::uint64_t read = seen == seen_local_.end() ? 0 : seen->second;
    out.waiting += seq > read ? seq - read : 0;
  }
  return out;
}

std::vector<std::string> RemoteSync::take_problems() {
  std::lock_guard lock(mu_);
  return std::exchange(problems_, {});
}

void RemoteSync::signal() {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(notify_.get(), &one, sizeof one);
}

void RemoteSync::problem(const std::string& text) {
  {
    std::lock_guard lock(mu_);
    problems_.push_back(text);
  }
  signal();
}

void RemoteSync::publish_status() {
  RemoteStatus next;
  next.live = store_.connected();
  next.read_only = next.live && !store_.can_insert();
  next.error = next.live ? std::string() : last_error_;
  for (const auto& [actor, last] : local_last_) {
    std::uint64_t done = uploaded_.count(actor) != 0 ? uploaded_[actor] : 0;
    next.waiting += last > done ? last - done : 0;
  }
  bool changed = false;
  {
    std::lock_guard lock(mu_);
    changed = next.live != status_.live || next.read_only != status_.read_only ||
              next.waiting != status_.waiting || next.error != status_.error;
    status_ = next;
    seen_local_ = local_last_;
  }
  if (changed)
    signal();
}

void RemoteSync::run() {
  ::pthread_setname_np(::pthread_self(), "db-ws-pg");
  load_upload_state();
  open_mirrors();
  refresh_local(false);
  publish_status();
  std::mt19937 random(std::random_device{}());
  std::chrono::milliseconds backoff = policy_.first;
  auto next_attempt = std::chrono::steady_clock::now();
  while (!stop_.load()) {
    if (closing_.load()) {
      // Last chance for what was just written; whatever does not make it waits in the folder.
      drain(wake_fd_.get());
      refresh_local(false);
      upload();
      break;
    }
    if (store_.connected()) {
      live_wait();
    } else if (std::chrono::steady_clock::now() >= next_attempt) {
      if (go_live()) {
        backoff = policy_.first;
      } else {
        std::uniform_real_distribution<double> spread(0.75, 1.25);
        next_attempt = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(static_cast<long long>(backoff.count() * spread(random)));
        backoff = std::min(backoff * 2, policy_.longest);
      }
    } else {
      idle_wait(next_attempt);
    }
    publish_status();
  }
  publish_status();
  std::lock_guard lock(mu_);
  finished_ = true;
  finished_cv_.notify_all();
}

// Offline: wait for the next attempt, keeping the count of waiting changes up to date.
void RemoteSync::idle_wait(std::chrono::steady_clock::time_point until) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  pollfd fds[2] = {{wake_fd_.get(), POLLIN, 0}, {stop_fd_.get(), POLLIN, 0}};
  if (::poll(fds, 2, static_cast<int>(std::max<long long>(left.count(), 0))) > 0 && fds[0].revents != 0) {
    drain(wake_fd_.get());
    refresh_local(false);
  }
}

// Live: take in what was notified, then wait for our log to grow or the server to notify.
// Notifications that arrived while a statement ran are already in libpq's queue and will not
// make the socket readable again, so the queue is emptied before every wait.
void RemoteSync::live_wait() {
  Result<std::map<crdt::ActorId, std::uint64_t>> notes = store_.take_notifications();
  if (!notes) {
    go_offline(notes.error());
    return;
  }
  for (const auto& [actor, seq] : *notes) {
    if (local_last_.count(actor) != 0)
      continue;  // our own uploads (or an earlier actor of this folder)
    std::uint64_t position = mirrors_.count(actor) != 0 ? mirrors_[actor].last_seq : 0;
    if (seq <= position)
      continue;
    if (Status got = download(actor); !got) {
      go_offline(got.error());
      return;
    }
  }
  if (!notes->empty())
    return;  // the downloads may have queued more
  pollfd fds[3] = {{wake_fd_.get(), POLLIN, 0}, {store_.socket(), POLLIN, 0}, {stop_fd_.get(), POLLIN, 0}};
  if (::poll(fds, 3, 60000) <= 0 || stop_.load())
    return;
  if (fds[0].revents != 0) {
    drain(wake_fd_.get());
    refresh_local(false);
    upload();
  }
}

void RemoteSync::go_offline(const std::string& why) {
  store_.disconnect();
  last_error_ = why;
  if (reported_errors_.insert(why).second)
    problem("the workspace server is not reachable: " + why + "; edits are kept on this computer");
}

// Connects, then brings both sides up to date: what others wrote down, what we wrote up.
bool RemoteSync::go_live() {
  if (Status connected = store_.connect(); !connected) {
    go_offline(connected.error());
    return false;
  }
  // Live from here: whatever this client shows of the server from now on came after this.
  last_error_.clear();
  reported_errors_.clear();
  publish_status();
  Result<std::map<crdt::ActorId, std::uint64_t>> heads = store_.heads();
  if (!heads) {
    go_offline(heads.error());
    return false;
  }
  // The server is the truth about what it holds: one restored from a backup gets our records again.
  bool behind = false;
  for (const auto& [actor, last] : local_last_) {
    std::uint64_t on_server = heads->count(actor) != 0 ? heads->at(actor) : 0;
    behind = behind || on_server < uploaded_[actor];
    uploaded_[actor] = on_server;
  }
  if (behind)
    refresh_local(true);
  for (const auto& [actor, seq] : *heads) {
    if (local_last_.count(actor) != 0)
      continue;
    std::uint64_t position = mirrors_.count(actor) != 0 ? mirrors_[actor].last_seq : 0;
    if (seq <= position)
      continue;
    if (Status got = download(actor); !got) {
      go_offline(got.error());
      return false;
    }
  }
  for (const auto& [actor, mirror] : mirrors_) {
    std::uint64_t on_server = heads->count(actor) != 0 ? heads->at(actor) : 0;
    if (on_server >= mirror.last_seq || !store_.can_insert())
      continue;
    if (Status restored = restore(actor, on_server); !restored) {
      if (!store_.connected()) {
        go_offline(restored.error());
        return false;
      }
      problem("cannot give the server back the changes it lost: " + restored.error());
    }
  }
  if (!store_.can_insert() && !read_only_reported_) {
    problem("this role may read the workspace but not change it; edits are kept on this computer");
    read_only_reported_ = true;
  }
  return upload();
}

// A server that lost rows others had read (restored from a backup, or a crash before its disk
// caught up) gets them back from any client that holds them, not only from their writer.
Status RemoteSync::restore(const crdt::ActorId& actor, std::uint64_t on_server) {
  std::string path = folder_ + "/" + mirror_name(actor);
  Result<std::string> bytes = read_file_range(path, 0, std::numeric_limits<std::uint64_t>::max());
  if (!bytes || bytes->size() < kHeaderSize)
    return {};
  ParsedRecords parsed = parse_records(std::string_view(*bytes).substr(kHeaderSize));
  std::vector<ChangeRow> rows;
  std::uint64_t next = on_server + 1;
  for (std::string_view payload : parsed.payloads) {
    Result<crdt::Change> change = crdt::decode_change(payload);
    if (!change || change->seq < next)
      continue;
    if (change->seq != next)
      break;  // a row skipped as damaged: the server still holds it, or nobody does
    rows.push_back(ChangeRow{actor, change->seq, change->hash, std::string(payload), false, false});
    ++next;
    if (rows.size() == kUploadRows) {
      if (Result<std::vector<std::uint64_t>> sent = store_.append(rows); !sent)
        return std::move(sent).take_error();
      rows.clear();
    }
  }
  if (Result<std::vector<std::uint64_t>> sent = store_.append(rows); !sent)
    return std::move(sent).take_error();
  return {};
}

// Own logs: every record past what the server holds is queued, by actor and sequence number.
void RemoteSync::refresh_local(bool from_start) {
  if (from_start) {
    local_logs_.clear();
    pending_.clear();
  }
  for (const std::string& name : folder_names(folder_)) {
    if (is_own_log_name(name))
      read_local_log(name, local_logs_[name]);
  }
}

void RemoteSync::read_local_log(const std::string& name, LogCursor& log) {
  if (log.stopped)
    return;
  std::string path = folder_ + "/" + name;
  Result<std::string> bytes = read_file_range(path, log.offset, std::numeric_limits<std::uint64_t>::max());
  if (!bytes)
    return;  // the Workspace reports unreadable logs
  const LogRead read = read_log(log, *bytes);
  if (read.records.empty())
    return;
  const crdt::ActorId& actor = log.header->actor;
  std::uint64_t done = uploaded_.count(actor) != 0 ? uploaded_[actor] : 0;
  std::uint64_t& last = local_last_[actor];
  for (const LogRead::Record& record : read.records) {
    Result<crdt::Change> change = crdt::decode_change(record.payload);
    if (change && change->actor == actor) {
      last = std::max(last, change->seq);
      if (change->seq > done) {
        pending_[actor][change->seq] = OwnRecord{name, record.offset + kRecordOverhead,
                                                 static_cast<std::uint32_t>(record.payload.size()), change->hash};
      }
    }
  }
}

bool RemoteSync::upload() {
  if (!store_.connected() || !store_.can_insert())
    return store_.connected();
  std::vector<crdt::ActorId> actors;
  for (const auto& [actor, records] : pending_) {
    if (!records.empty() && blocked_.count(actor) == 0)
      actors.push_back(actor);
  }
  for (const crdt::ActorId& actor : actors) {
    if (Status sent = upload_actor(actor); !sent) {
      if (!store_.connected()) {
        go_offline(sent.error());
        return false;
      }
      if (!store_.can_insert() && !read_only_reported_) {
        problem("this role may read the workspace but not change it; edits are kept on this computer");
        read_only_reported_ = true;
      }
      return true;
    }
  }
  return true;
}

// Uploads the actor's queued records in sequence order, in batches, from where the server ends.
Status RemoteSync::upload_actor(const crdt::ActorId& actor) {
  std::map<std::uint64_t, OwnRecord>& records = pending_[actor];
  std::uint64_t& done = uploaded_[actor];
  while (true) {
    records.erase(records.begin(), records.upper_bound(done));
    std::vector<ChangeRow> rows;
    std::size_t bytes = 0;
    for (auto it = records.begin(); it != records.end() && it->first == done + rows.size() + 1 &&
                                    rows.size() < kUploadRows && bytes < kUploadBytes;
         ++it) {
      Result<std::string> payload =
          read_file_range(folder_ + "/" + it->second.file, it->second.start, it->second.size);
      if (!payload || payload->size() != it->second.size)
        break;
      bytes += payload->size();
      rows.push_back(ChangeRow{actor, it->first, it->second.hash, std::move(*payload), false, false});
    }
    if (rows.empty())
      return {};
    Result<std::vector<std::uint64_t>> taken = store_.append(rows);
    if (!taken)
      return std::move(taken).take_error();
    for (std::uint64_t seq : *taken) {
      // Taken earlier by us (an upload whose answer was lost) or by someone else.
      Result<std::vector<ChangeRow>> there = store_.read(actor, seq - 1, 1);
      if (!there)
        return std::move(there).take_error();
      if (there->empty() || there->front().hash != records[seq].hash) {
        blocked_.insert(actor);
        problem(row_name(actor, seq) + " holds another change than this computer's; uploads of " +
                crdt::to_hex(actor) + " stopped");
        done = seq - 1;
        save_upload_state();
        return {};
      }
    }
    done = rows.back().seq;
    save_upload_state();
  }
}

// Reads the actor's rows after the mirror's last one until none are left; each batch is appended
// with one write, and the mirror's position moves only once it is written.
Status RemoteSync::download(const crdt::ActorId& actor) {
  while (true) {
    std::uint64_t start = mirrors_.count(actor) != 0 ? mirrors_[actor].last_seq : 0;
    Result<std::vector<ChangeRow>> rows = store_.read(actor, start, kReadBatch);
    if (!rows)
      return std::move(rows).take_error();
    std::uint64_t position = start;
    std::string records;
    for (const ChangeRow& row : *rows) {
      if (!append_next_row(row, position, records))
        break;
    }
    if (Status written = append_mirror(actor, records); !written) {
      if (reported_errors_.insert(written.error()).second)
        problem(written.error());
      return {};  // read again on the next news
    }
    mirrors_[actor].last_seq = position;
    if (position == start || static_cast<int>(rows->size()) < kReadBatch)
      return {};
  }
}

// Adds a checked row's record to `records`. A damaged or foreign row is skipped (its slot is taken
// for good, so reading moves past it). Returns false when `row` is not the next in sequence: a row
// after missing ones waits, and reading stops there.
bool RemoteSync::append_next_row(const ChangeRow& row, std::uint64_t& position, std::string& records) {
  if (row.seq != position + 1) {
    if (reported_rows_.insert({row.actor, row.seq}).second)
      problem(row_name(row.actor, row.seq) + " skipped for now: the rows before it are missing");
    return false;
  }
  std::string why;
  Result<crdt::Change> change = Error{""};
  if (row.malformed) {
    why = "its hash column is damaged";
  } else if (row.oversized) {
    why = "larger than " + std::to_string(kMaxRecordPayload >> 20) + " MiB";
  } else if (change = crdt::decode_change(row.payload); !change) {
    why = change.error();
  } else if (change->hash != row.hash) {
    why = "its bytes do not match its hash";
  } else if (change->actor != row.actor || change->seq != row.seq) {
    why = "it holds change " + crdt::to_hex(change->actor) + "/" + std::to_string(change->seq);
  }
  if (!why.empty()) {
    if (reported_rows_.insert({row.actor, row.seq}).second)
      problem(row_name(row.actor, row.seq) + " skipped: " + why);
  } else {
    records += encode_record(row.payload);
  }
  position = row.seq;
  return true;
}

Status RemoteSync::append_mirror(const crdt::ActorId& actor, const std::string& records) {
  if (records.empty())
    return {};
  Mirror& mirror = mirrors_[actor];
  std::string name = mirror_name(actor);
  if (!mirror.fd.valid()) {
    // Created under a hidden name and renamed, so the Workspace never sees a log without header.
    std::string temp = folder_ + "/." + name + ".tmp";
    model::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    std::string header = encode_header(LogHeader{actor, MachineId{}});
    if (!fd.valid() ||
        ::pwrite(fd.get(), header.data(), header.size(), 0) != static_cast<ssize_t>(header.size()) ||
        ::rename(temp.c_str(), (folder_ + "/" + name).c_str()) != 0) {
      std::string reason = std::strerror(errno);
      ::unlink(temp.c_str());
      return Error{"cannot keep the workspace's changes on this computer: " + reason};
    }
    mirror.fd = std::move(fd);
    mirror.size = header.size();
  }
  ssize_t n = ::pwrite(mirror.fd.get(), records.data(), records.size(), static_cast<off_t>(mirror.size));
  if (n != static_cast<ssize_t>(records.size())) {
    std::string reason = n < 0 ? std::strerror(errno) : "short write";
    // The same rows are written again at the same place next time, so a partial write that
    // cannot be cut back is completed then.
    if (n > 0)
      (void)::ftruncate(mirror.fd.get(), static_cast<off_t>(mirror.size));
    return Error{"cannot keep the workspace's changes on this computer: " + reason};
  }
  mirror.size += records.size();
  return {};
}

// Resumes the mirrors: the last intact record of each says how far its actor was read. A torn
// tail (a crash while writing) is cut back; only this thread writes these files.
void RemoteSync::open_mirrors() {
  for (const std::string& name : folder_names(folder_)) {
    if (!is_mirror_name(name))
      continue;
    std::string path = folder_ + "/" + name;
    model::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd.valid())
      continue;
    Result<std::string> bytes =
        read_open_file_range(fd.get(), path, 0, std::numeric_limits<std::uint64_t>::max());
    if (!bytes)
      continue;
    std::optional<LogHeader> header = parse_header(*bytes);
    if (!header || name != mirror_name(header->actor))
      continue;
    ParsedRecords parsed = parse_records(std::string_view(*bytes).substr(kHeaderSize));
    Mirror mirror;
    mirror.size = kHeaderSize + parsed.consumed;
    if (!parsed.payloads.empty()) {
      Result<crdt::Change> last = crdt::decode_change(parsed.payloads.back());
      if (!last)
        continue;
      mirror.last_seq = last->seq;
    }
    if (parsed.tail != Tail::Clean && ::ftruncate(fd.get(), static_cast<off_t>(mirror.size)) != 0)
      continue;
    mirror.fd = std::move(fd);
    mirrors_[header->actor] = std::move(mirror);
  }
}

void RemoteSync::load_upload_state() {
  Result<std::string> text = read_file_range(folder_ + "/" + kUploadState, 0, 1 << 20);
  if (!text)
    return;
  std::istringstream in(*text);
  std::string hex;
  std::uint64_t seq = 0;
  while (in >> hex >> seq) {
    crdt::ActorId actor{};
    if (crdt::actor_from_hex(hex, actor))
      uploaded_[actor] = seq;
  }
}

// Only for counting what waits while offline; the server says what it holds once connected.
void RemoteSync::save_upload_state() {
  std::string text;
  for (const auto& [actor, seq] : uploaded_)
    text += crdt::to_hex(actor) + " " + std::to_string(seq) + "\n";
  std::string temp = folder_ + "/." + kUploadState + ".tmp";
  model::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.valid() || ::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      ::rename(temp.c_str(), (folder_ + "/" + kUploadState).c_str()) != 0) {
    ::unlink(temp.c_str());
  }
}

}  // namespace dbc::platform::store
