// Database workspaces beside folder workspaces, measured in the same run against the server of
// scripts/test-servers (`scripts/test-servers run build/bench/workspace_sync`):
//   propagation  an edit in client A visible in client B, median and p99 over 200 edits;
//   ingest       100,000 changes written by 4 clients (one change per flush), changes per second
//                until every one is saved (folder) or on the server (database);
//   open         the resulting workspace opened by a fresh client until all changes are applied,
//                and reopened from its local folder.
// Nothing is asserted; the ratios are printed.
#include <poll.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pg_bench_server.h"
#include "platform/store/database_workspace.h"
#include "platform/store/workspace.h"

namespace {

namespace pd = dbc::platform::crdt;
namespace pp = dbc::platform::store;
using Clock = std::chrono::steady_clock;

// Makes a unique directory under the system temp directory, exits the process if that fails, and
// removes the whole tree when it goes out of scope.
class TempDir {
 public:
  TempDir() {
    // mkdtemp rewrites the XXXXXX in place, so the string's own buffer is passed and afterwards
    // holds the created name.
    std::string pattern = (std::filesystem::temp_directory_path() / "dbc-bench-ws-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      std::exit(1);
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps removal failures from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void must(const dbc::Status& status, const char* what) {
  if (!status) {
    std::fprintf(stderr, "%s failed: %s\n", what, status.error().c_str());
    std::exit(1);
  }
}

// Polls `ws` until `done`, sleeping on its watch descriptor in between.
bool wait_for(pp::WorkspaceStore& ws, const std::function<bool()>& done, std::chrono::seconds limit) {
  // Each turn applies what is pending with poll before asking `done`, then sleeps at most 20 ms
  // until the watch descriptor is readable. False means the limit passed without `done` ever being
  // true.
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    (void)ws.poll();
    if (done())
      return true;
    pollfd fd{ws.watch_fd(), POLLIN, 0};
    ::poll(&fd, 1, 20);
  }
  return false;
}

bool holds(pp::WorkspaceStore& ws, const std::string& key, std::int64_t value) {
  // `got` must be a successful read holding a value, and that value an int64 equal to `value`; a
  // missing key or another kind gives false.
  auto got = ws.doc().get(pd::Document::root(), key);
  return got && *got && std::holds_alternative<std::int64_t>(**got) && std::get<std::int64_t>(**got) == value;
}

struct Spread {
  double median = 0;
  double p99 = 0;
};

// Sorts a copy and picks by index: with the 200 samples of propagation, the median is element 100
// and p99 is element 198.
Spread spread(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]};
}

// Times 200 edits from a to b. Each puts counter = i, flushes, and waits until b reads exactly i.
// The value rises each time, so an earlier edit arriving late cannot end a later wait; an edit
// still missing after 30 s exits.
Spread propagation(pp::WorkspaceStore& a, pp::WorkspaceStore& b) {
  std::vector<double> ms;
  for (std::int64_t i = 1; i <= 200; ++i) {
    auto start = Clock::now();
    must(a.doc().put(pd::Document::root(), "counter", i), "put");
    must(a.flush(), "flush");
    if (!wait_for(
            b, [&] { return holds(b, "counter", i); }, std::chrono::seconds(30))) {
      std::fprintf(stderr, "edit %lld never arrived\n", static_cast<long long>(i));
      std::exit(1);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return spread(ms);
}

// Opens a database workspace that keeps its local copy under `root`, with the folder's sync option
// off, and exits on failure.
std::unique_ptr<pp::DatabaseWorkspace> open_database(const std::string& address, const std::string& root) {
  pp::DatabaseOptions options;
  options.local_root = root;
  options.folder.sync = false;
  auto ws = pp::DatabaseWorkspace::open(address, std::move(options));
  if (!ws) {
    std::fprintf(stderr, "open failed: %s\n", ws.error().c_str());
    std::exit(1);
  }
  return std::move(ws).value();
}

std::unique_ptr<pp::Workspace> open_folder(const std::string& folder) {
  pp::WorkspaceOptions options;
  options.sync = false;
  auto ws = pp::Workspace::open(folder, std::move(options));
  if (!ws) {
    std::fprintf(stderr, "open failed: %s\n", ws.error().c_str());
    std::exit(1);
  }
  return std::move(ws).value();
}

constexpr int kClients = 4;
// Not const because main may lower it from the command line.
int kChanges = 100000;  // a smaller count may be given as the first argument

// Each client puts its own key once per change, round robin, flushing every change.
void write_changes(std::vector<pp::WorkspaceStore*> clients) {
  // Rounds of one put and one flush per client: with 4 clients and 100000 changes that is 25000
  // rounds. Each client writes only its own key, client0 to client3, so no two clients edit the
  // same key.
  for (int i = 0; i < kChanges / kClients; ++i) {
    for (std::size_t c = 0; c < clients.size(); ++c) {
      must(clients[c]->doc().put(pd::Document::root(), "client" + std::to_string(c), std::int64_t{i}), "put");
      must(clients[c]->flush(), "flush");
    }
  }
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  // Raised to at least kClients so there is one full round; a non-numeric argument parses to 0 and
  // so gives 4.
  if (argc > 1)
    kChanges = std::max(kClients, std::atoi(argv[1]));
  dbc::bench::BenchDatabase database;
  ::setenv("PGPASSWORD", dbc::bench::env_or_exit("DBC_TEST_PG_PASSWORD").c_str(), 1);
  dbc::model::ConnectionSpec spec = database.spec();
  // The address carries no password; libpq takes it from the PGPASSWORD set above.
  std::string address =
      "postgresql://" + spec.user + "@" + spec.host + ":" + std::to_string(spec.port) + "/" + spec.database;

  {
    TempDir root;
    // Both folder clients open the same folder, and both database clients use the same address and
    // local root, so each pair shares one workspace.
    auto a = open_folder(root.path() + "/shared");
    auto b = open_folder(root.path() + "/shared");
    Spread folder = propagation(*a, *b);
    auto da = open_database(address, root.path() + "/remote");
    auto db = open_database(address, root.path() + "/remote");
    // Timing a database pair before both report live would count connection setup as propagation.
    if (!wait_for(
            *da, [&] { return da->status().live; }, std::chrono::seconds(30)) ||
        !wait_for(
            *db, [&] { return db->status().live; }, std::chrono::seconds(30))) {
      std::fprintf(stderr, "the database workspace did not come live\n");
      return 1;
    }
    Spread remote = propagation(*da, *db);
    std::printf(
        "propagation A->B over 200 edits: database median %.2f ms p99 %.2f ms; folder median %.2f ms "
        "p99 %.2f ms; ratio (median) %.1fx\n",
        remote.median, remote.p99, folder.median, folder.p99, remote.median / folder.median);
  }

  // The ingest starts from an empty workspace.
  PGconn* owner = database.connect();
  dbc::bench::BenchDatabase::exec(owner, "DROP SCHEMA db_client_workspace CASCADE");
  PQfinish(owner);
  const std::string& ingest_address = address;
  // A new directory: the one used for propagation was removed when its scope ended.
  TempDir root;
  std::string folder = root.path() + "/shared";
  double folder_rate = 0;
  {
    std::vector<std::unique_ptr<pp::Workspace>> clients;
    for (int c = 0; c < kClients; ++c)
      clients.push_back(open_folder(folder));
    auto start = Clock::now();
    write_changes({clients[0].get(), clients[1].get(), clients[2].get(), clients[3].get()});
    // The folder rate ends when the writes return, since every put was already flushed.
    folder_rate = kChanges / seconds_since(start);
  }
  double remote_rate = 0;
  {
    std::vector<std::unique_ptr<pp::DatabaseWorkspace>> clients;
    for (int c = 0; c < kClients; ++c)
      clients.push_back(open_database(ingest_address, root.path() + "/writers"));
    // Waits for each writer to come live; a timeout here is not checked and the ingest goes ahead.
    for (auto& c : clients)
      wait_for(
          *c, [&] { return c->status().live; }, std::chrono::seconds(30));
    auto start = Clock::now();
    write_changes({clients[0].get(), clients[1].get(), clients[2].get(), clients[3].get()});
    // The database rate ends only once every client's waiting count is 0.
    for (auto& c : clients) {
      if (!wait_for(
              *c, [&] { return c->status().waiting == 0; }, std::chrono::seconds(600))) {
        std::fprintf(stderr, "the uploads did not finish\n");
        return 1;
      }
    }
    remote_rate = kChanges / seconds_since(start);
  }
  std::printf(
      "ingest of %d changes from %d clients: database %.0f changes/s (until all are on the server); "
      "folder %.0f changes/s; ratio %.2fx\n",
      kChanges, kClients, remote_rate, folder_rate, remote_rate / folder_rate);

  // A workspace counts as fully opened once its document holds at least kChanges changes.
  auto all_applied = [](pp::WorkspaceStore& ws) {
    return ws.doc().change_count() >= static_cast<std::size_t>(kChanges);
  };
  auto start = Clock::now();
  {
    // Reopens the folder the four writers filled.
    auto ws = open_folder(folder);
    wait_for(
        *ws, [&] { return all_applied(*ws); }, std::chrono::seconds(600));
  }
  double folder_open = seconds_since(start);
  start = Clock::now();
  // A local root never used before, so the first open must fetch every change from the server. The
  // reopen at the end uses the same root and can start from what this open stored there.
  std::string fresh = root.path() + "/fresh";
  {
    auto ws = open_database(ingest_address, fresh);
    if (!wait_for(
            *ws, [&] { return all_applied(*ws); }, std::chrono::seconds(600))) {
      std::fprintf(stderr, "the fresh client received %zu of the changes\n", ws->doc().change_count());
      for (const std::string& p : ws->take_problems())
        std::fprintf(stderr, "  %s\n", p.c_str());
      return 1;
    }
  }
  double remote_first_open = seconds_since(start);
  start = Clock::now();
  {
    auto ws = open_database(ingest_address, fresh);
    wait_for(
        *ws, [&] { return all_applied(*ws); }, std::chrono::seconds(600));
  }
  double remote_reopen = seconds_since(start);
  std::printf(
      "open of %d changes until all applied: folder %.0f ms; database first open (every row read) "
      "%.0f ms, %.1fx; database reopen from its local folder %.0f ms, %.1fx\n",
      kChanges, folder_open * 1e3, remote_first_open * 1e3, remote_first_open / folder_open,
      remote_reopen * 1e3, remote_reopen / folder_open);
  return 0;
}
