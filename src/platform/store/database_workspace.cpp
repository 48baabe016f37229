/*
 * Opens a database-backed workspace. It derives a stable local folder from the address, locks one
 * slot of it, opens the folder workspace there and starts the remote sync beside it. Reads and
 * edits go to the local workspace. After each flush or poll, after_flush compares our actor's last
 * sequence number with the one last announced and tells the sync about new local changes. One
 * epoll descriptor watches both the local workspace and the sync's notifications, so a caller
 * waits on that single descriptor and then calls poll().
 */
#include "platform/store/database_workspace.h"

#include <libpq-fe.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "platform/crdt/change.h"
#include "platform/store/workspace.h"

namespace dbc::platform::store {
namespace {

Result<std::string> default_root() {
  if (std::optional<std::string> data = data_folder())
    return *data + "/remote";
  return Error{"cannot find the home folder for the workspace's local copy"};
}

// The address's settings that name the workspace; libpq's own parser reads it, so a URI is
// understood exactly as the connection will understand it.
Result<std::map<std::string, std::string>> parse_address(const std::string& address) {
  // On failure libpq fills `error`; it is freed with PQfreemem, and a null message is reported as
  // running out of memory.
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(address.c_str(), &error);
  if (options == nullptr) {
    std::string why = error == nullptr ? "out of memory" : error;
    PQfreemem(error);
    // Trailing newlines are trimmed so the message reads as one line inside ours.
    while (!why.empty() && why.back() == '\n')
      why.pop_back();
    return Error{"the workspace address is not valid: " + why};
  }
  std::map<std::string, std::string> out;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    // Only settings with a non-empty value are kept, so later lookups treat an absent setting and
    // an empty one alike.
    if (o->val != nullptr && *o->val != '\0')
      out[o->keyword] = o->val;
  }
  PQconninfoFree(options);
  return out;
}

Status make_folder(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec)
    return Error{"cannot create the workspace's local folder " + path + ": " + ec.message()};
  ::chmod(path.c_str(), 0700);
  return {};
}

}  // namespace

Result<std::unique_ptr<DatabaseWorkspace>> DatabaseWorkspace::open(const std::string& address,
                                                                   DatabaseOptions options) {
  Result<std::map<std::string, std::string>> settings = parse_address(address);
  if (!settings)
    return std::move(settings).take_error();
  // A password in the address is refused outright, before any folder or lock is created.
  if (settings->count("password") != 0) {
    return Error{
        "the workspace address holds a password; set PGPASSWORD or use a password file or "
        "service file instead"};
  }
  auto setting = [&](const char* key) { return settings->count(key) ? settings->at(key) : std::string(); };

  std::unique_ptr<DatabaseWorkspace> ws(new DatabaseWorkspace());
  ws->name_ = setting("dbname");
  // The display name falls back from database to service to user, then to a fixed label; an
  // address giving only a user shows that user's name.
  if (ws->name_.empty())
    ws->name_ = !setting("service").empty() ? setting("service") : setting("user");
  if (ws->name_.empty())
    ws->name_ = "PostgreSQL";

  std::string root = options.local_root;
  if (root.empty()) {
    Result<std::string> found = default_root();
    if (!found)
      return std::move(found).take_error();
    root = *found;
  }
  std::string identity;
  // The key covers only the settings naming server, database, user and service, so settings such
  // as timeouts or the application name leave the folder unchanged.
  for (const char* key : {"host", "hostaddr", "port", "dbname", "user", "service"})
    identity += setting(key) + '\n';
  // Sixteen hex digits of the hash name the folder, keeping the path short and free of characters
  // taken from the address.
  std::string key = crdt::to_hex(crdt::sha256(identity)).substr(0, 16);

  // One process per local folder: its mirrors have one writer.
  std::string folder;
  // Slots are tried in order: "<key>", then "<key>-2", up to "<key>-64". The first whose .lock
  // file takes a non-blocking exclusive flock is kept, and the loop condition stops there, so
  // `folder` names the locked slot. A lock file that cannot be opened just moves on to the next
  // slot.
  for (int slot = 1; slot <= 64 && !ws->slot_lock_.valid(); ++slot) {
    folder = root + "/" + key + (slot == 1 ? std::string() : "-" + std::to_string(slot));
    if (Status made = make_folder(folder); !made)
      return std::move(made).take_error();
    model::UniqueFd lock(::open((folder + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.valid() && ::flock(lock.get(), LOCK_EX | LOCK_NB) == 0)
      ws->slot_lock_ = std::move(lock);
  }
  if (!ws->slot_lock_.valid())
    return Error{"cannot lock a local folder for the workspace under " + root};

  Result<std::unique_ptr<Workspace>> local = Workspace::open(folder, std::move(options.folder));
  if (!local)
    return std::move(local).take_error();
  ws->local_ = std::move(local).value();
  // Starting from the current sequence makes after_flush announce only changes made from now on,
  // not those already in the log.
  ws->announced_seq_ = ws->local_->doc().last_seq(ws->local_->doc().actor());

  // Our defaults first: the address's own settings, expanded in place of dbname, win. Commits
  // need not wait for the server's disk: what a crash loses is still queued in its writer's
  // folder, and the writer uploads it again when it finds the server behind on reconnecting.
  std::vector<std::pair<std::string, std::string>> params = {
      {"application_name", "db-client-workspace"},
      {"options", "-c synchronous_commit=off"},
      {"connect_timeout", "10"},
      {"keepalives_idle", "20"},
      {"keepalives_interval", "5"},
      {"keepalives_count", "3"},
      {"dbname", address},
  };
  ws->sync_ = std::make_unique<RemoteSync>(folder, std::move(params), options.reconnect);

  ws->epoll_ = model::UniqueFd(::epoll_create1(EPOLL_CLOEXEC));
  if (!ws->epoll_.valid())
    return Error{std::string("cannot watch the workspace: ") + std::strerror(errno)};
  // Negative descriptors are skipped rather than registered.
  for (int fd : {ws->local_->watch_fd(), ws->sync_->notify_fd()}) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (fd >= 0 && ::epoll_ctl(ws->epoll_.get(), EPOLL_CTL_ADD, fd, &event) != 0)
      return Error{std::string("cannot watch the workspace: ") + std::strerror(errno)};
  }
  return ws;
}

// The sync thread stops before the local workspace writes its closing snapshot.
DatabaseWorkspace::~DatabaseWorkspace() {
  sync_.reset();
  local_.reset();
}

void DatabaseWorkspace::after_flush() {
  std::uint64_t seq = local_->doc().last_seq(local_->doc().actor());
  // Only a change in our own actor's sequence is announced, so a flush or poll with nothing new
  // sends the sync nothing.
  if (seq != announced_seq_) {
    announced_seq_ = seq;
    sync_->local_news(local_->doc().actor(), seq);
  }
}

Status DatabaseWorkspace::flush() {
  // after_flush runs whatever the flush returned, so any sequence the log did reach is still
  // announced.
  Status flushed = local_->flush();
  after_flush();
  return flushed;
}

Result<bool> DatabaseWorkspace::poll() {
  std::uint64_t news = 0;
  // Reads until read() reports nothing more, emptying the notification descriptor so epoll stops
  // reporting it; the value read is not used.
  while (::read(sync_->notify_fd(), &news, sizeof news) > 0) {
  }
  Result<bool> polled = local_->poll();
  after_flush();
  return polled;
}

std::vector<std::string> DatabaseWorkspace::take_problems() {
  // Local problems come first, then the sync's; both sources are drained by the call.
  std::vector<std::string> problems = local_->take_problems();
  for (std::string& p : sync_->take_problems())
    problems.push_back(std::move(p));
  return problems;
}

bool DatabaseWorkspace::writable() const {
  // Writing needs both a log of our own locally and a role the server lets change the workspace.
  return local_->writable() && !sync_->status().read_only;
}

WorkspaceStatus DatabaseWorkspace::status() const {
  RemoteStatus remote = sync_->status();
  WorkspaceStatus out;
  out.kind = WorkspaceStatus::Kind::Database;
  out.name = name_;
  out.live = remote.live;
  out.waiting = remote.waiting;
  out.read_only = remote.read_only || !local_->writable();
  // Only one problem is reported, in this order: a connection that is not live, then a read-only
  // role, then a local log that could not be created.
  if (!remote.live)
    out.problem = remote.error;
  else if (remote.read_only)
    out.problem = "this role may read the workspace but not change it";
  else if (!local_->writable())
    out.problem = "edits are not saved: no log of our own could be created";
  return out;
}

}  // namespace dbc::platform::store
