// Database workspaces against the PostgreSQL test server: clients in separate processes converge
// through NOTIFY, a client keeps working while its server is down, a read-only role reads but
// never writes, hostile rows are skipped, and bad addresses or passwords say what is wrong.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "engines/postgres/pg_test_server.h"
#include "store_test_support.h"
#include "support/threads.h"
#include "platform/crdt/change.h"
#include "platform/store/database_workspace.h"

namespace dbc::platform::store {
namespace {

using crdt::Document;
using engines::postgres::testing::PgServerTest;
using engines::postgres::testing::run_sql;
using testing::TempFolder;

std::string value_of(WorkspaceStore& ws, const std::string& key) {
  auto got = ws.doc().get(Document::root(), key);
  if (!got || !*got || !std::holds_alternative<std::string>(**got))
    return {};
  return std::get<std::string>(**got);
}

// Polls until `done` holds (waking on the workspace's watch descriptor), at most 30 s.
bool wait_until(WorkspaceStore& ws, const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    (void)ws.poll();
    if (done())
      return true;
    pollfd fd{ws.watch_fd(), POLLIN, 0};
    ::poll(&fd, 1, 50);
  }
  return false;
}

std::string all_problems(WorkspaceStore& ws, std::vector<std::string>& seen) {
  for (std::string& p : ws.take_problems())
    seen.push_back(std::move(p));
  std::string out;
  for (const std::string& p : seen)
    out += p + "\n";
  return out;
}

// A workspace client process (pg_client_main.cpp) spoken to line by line.
class ClientProcess {
 public:
  ClientProcess(const std::string& address, const std::string& root) {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0)
      ADD_FAILURE() << "pipe failed";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      ::execl(DBC_PG_CLIENT, DBC_PG_CLIENT, address.c_str(), root.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = ::fdopen(to_child[1], "w");
    out_ = ::fdopen(from_child[0], "r");
    EXPECT_EQ(line(), "ready");
  }
  ~ClientProcess() {
    std::fputs("quit\n", in_);
    std::fclose(in_);
    std::fclose(out_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  std::string ask(const std::string& command) {
    std::fputs((command + "\n").c_str(), in_);
    std::fflush(in_);
    return line();
  }

 private:
  std::string line() {
    char buffer[1 << 16];
    if (std::fgets(buffer, sizeof buffer, out_) == nullptr)
      return "(client ended)";
    std::string text = buffer;
    if (!text.empty() && text.back() == '\n')
      text.pop_back();
    return text;
  }

  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
};

class PgWorkspaceTest : public PgServerTest {
 protected:
  void SetUp() override {
    PgServerTest::SetUp();
    ::setenv("PGPASSWORD", server_.password.c_str(), 1);
    address_ = address_for(server_.user, server_.port, database_);
  }

  std::string address_for(const std::string& user, std::uint16_t port, const std::string& database) const {
    return "postgresql://" + user + "@" + server_.host + ":" + std::to_string(port) + "/" + database;
  }

  std::unique_ptr<DatabaseWorkspace> open(const std::string& address, const std::string& root = {}) {
    DatabaseOptions options;
    options.local_root = root.empty() ? root_.path() : root;
    options.reconnect = {std::chrono::milliseconds(50), std::chrono::milliseconds(400)};
    options.folder.sync = false;
    Result<std::unique_ptr<DatabaseWorkspace>> ws = DatabaseWorkspace::open(address, std::move(options));
    EXPECT_TRUE(ws) << ws.error();
    return ws ? std::move(ws).value() : nullptr;
  }

  // Runs `sql` as the superuser in the test database.
  void admin_in_database(const std::string& sql) {
    Status done = run_sql(engines::postgres::testing::admin_spec(server_, database_), sql);
    ASSERT_TRUE(done) << sql << "\n" << done.error();
  }

  TempFolder root_;
  std::string address_;
};

TEST_F(PgWorkspaceTest, TwoClientProcessesSeeEachOthersEditsAndConverge) {
  ClientProcess a(address_, root_.path());
  ClientProcess b(address_, root_.path());
  ASSERT_EQ(a.ask("put greeting hello"), "ok");
  EXPECT_EQ(b.ask("wait greeting hello"), "ok");
  ASSERT_EQ(b.ask("put answer 42"), "ok");
  EXPECT_EQ(a.ask("wait answer 42"), "ok");
  // Concurrent writes of one key: both sides settle on the same winner.
  ASSERT_EQ(a.ask("put shared from-a"), "ok");
  ASSERT_EQ(b.ask("put shared from-b"), "ok");
  EXPECT_EQ(a.ask("waitkeys 3"), "ok");
  EXPECT_EQ(b.ask("waitkeys 3"), "ok");
  std::string dump_a;
  std::string dump_b;
  for (int i = 0; i < 600 && (dump_a.empty() || dump_a != dump_b); ++i) {
    dump_a = a.ask("dump");
    dump_b = b.ask("dump");
    if (dump_a != dump_b)
      ::poll(nullptr, 0, 50);  // the other side's change is on its way: ask again
  }
  EXPECT_EQ(dump_a, dump_b);
  EXPECT_NE(dump_a.find("greeting=hello,"), std::string::npos) << dump_a;
  EXPECT_EQ(a.ask("status"), "Workspace: " + database_ + " · live");
}

TEST_F(PgWorkspaceTest, ThreeClientProcessesEditingAtOnceConverge) {
  std::vector<std::unique_ptr<ClientProcess>> clients;
  for (int i = 0; i < 3; ++i)
    clients.push_back(std::make_unique<ClientProcess>(address_, root_.path()));
  for (int round = 0; round < 10; ++round) {
    for (int i = 0; i < 3; ++i) {
      std::string key = "c" + std::to_string(i) + "-" + std::to_string(round);
      ASSERT_EQ(clients[static_cast<std::size_t>(i)]->ask("put " + key + " v" + std::to_string(round)), "ok");
      ASSERT_EQ(clients[static_cast<std::size_t>(i)]->ask("put last " + key), "ok");
    }
  }
  std::vector<std::string> dumps;
  for (auto& c : clients) {
    EXPECT_EQ(c->ask("waitkeys 31"), "ok");
  }
  for (int i = 0; i < 600; ++i) {
    dumps.clear();
    for (auto& c : clients)
      dumps.push_back(c->ask("dump"));
    if (dumps[0] == dumps[1] && dumps[1] == dumps[2])
      break;
    ::poll(nullptr, 0, 50);
  }
  EXPECT_EQ(dumps[0], dumps[1]);
  EXPECT_EQ(dumps[1], dumps[2]);
}

TEST_F(PgWorkspaceTest, ReadOnlyRoleSeesTheWorkspaceButNeverWritesToIt) {
  auto writer = open(address_);
  ASSERT_NE(writer, nullptr);
  ASSERT_TRUE(writer->doc().put(Document::root(), "title", std::string("plan")));
  ASSERT_TRUE(writer->flush());
  ASSERT_TRUE(wait_until(*writer, [&] { return writer->status().live && writer->status().waiting == 0; }));

  std::string reader_role = create_role("wsreader", "reader-secret");
  admin_in_database("GRANT USAGE ON SCHEMA db_client_workspace TO " + reader_role +
                    "; GRANT SELECT ON ALL TABLES IN SCHEMA db_client_workspace TO " + reader_role);
  ::setenv("PGPASSWORD", "reader-secret", 1);
  auto reader = open(address_for(reader_role, server_.port, database_));
  ASSERT_NE(reader, nullptr);
  EXPECT_TRUE(wait_until(*reader, [&] { return value_of(*reader, "title") == "plan"; }));
  EXPECT_TRUE(reader->status().read_only);
  EXPECT_FALSE(reader->writable());
  EXPECT_EQ(reader->status().problem, "this role may read the workspace but not change it");

  // An edit made anyway stays on this computer, counted as waiting.
  ASSERT_TRUE(reader->doc().put(Document::root(), "title", std::string("hijacked")));
  ASSERT_TRUE(reader->flush());
  EXPECT_TRUE(wait_until(*reader, [&] { return reader->status().waiting == 1; }));
  std::vector<std::string> seen;
  EXPECT_TRUE(wait_until(*reader, [&] {
    return all_problems(*reader, seen).find("may read the workspace but not change it") != std::string::npos;
  }));
  ::setenv("PGPASSWORD", server_.password.c_str(), 1);
  ASSERT_TRUE(writer->doc().put(Document::root(), "after", std::string("x")));
  ASSERT_TRUE(writer->flush());
  EXPECT_TRUE(wait_until(*reader, [&] { return value_of(*reader, "after") == "x"; }));
  EXPECT_EQ(value_of(*writer, "title"), "plan");
}

// Rows nobody of ours wrote: each is skipped and reported, and a good change behind them still
// arrives.
TEST_F(PgWorkspaceTest, HostileRowsAreSkippedAndReported) {
  auto first = open(address_);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(wait_until(*first, [&] { return first->status().live; }));

  auto hex = [](const std::string& bytes) {
    return "'\\x" + crdt::to_hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()) +
           "'::bytea";
  };
  auto actor_bytes = [](std::uint8_t fill) { return std::string(16, static_cast<char>(fill)); };
  auto row = [&](const std::string& actor, std::uint64_t seq, const std::string& hash,
                 const std::string& payload) {
    return "INSERT INTO db_client_workspace.changes (actor, seq, hash, payload) VALUES (" + hex(actor) +
           ", " + std::to_string(seq) + ", " + hex(hash) + ", " + hex(payload) + ");";
  };
  auto hash_of = [](const std::string& bytes) {
    crdt::ChangeHash h = crdt::sha256(bytes);
    return std::string(reinterpret_cast<const char*>(h.data()), h.size());
  };

  // A well-formed change whose counters start past the limit.
  crdt::Change huge;
  huge.actor.fill(0xc3);
  huge.seq = 1;
  huge.start_op = crdt::kMaxCounter + 7;
  huge.actors = {huge.actor};
  huge.ops.push_back(crdt::Op{crdt::OpKind::Put, {}, {}, "k", std::string("v"), 0});
  crdt::seal_change(huge);
  // A genuine change, stored under a hash that is not its own.
  Document other;
  ASSERT_TRUE(other.put(Document::root(), "forged", std::string("yes")));
  other.commit();
  std::string genuine = other.changes().back().bytes;
  std::string other_actor(reinterpret_cast<const char*>(other.actor().data()), 16);

  struct Hostile {
    const char* what;
    std::string sql;
    const char* reported;
  };
  std::vector<Hostile> cases = {
      {"bad bytes", row(actor_bytes(0xa1), 1, hash_of("garbage"), "garbage"),
       "a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1/1 skipped"},
      {"huge counters",
       row(std::string(reinterpret_cast<const char*>(huge.actor.data()), 16), 1, hash_of(huge.bytes),
           huge.bytes),
       "c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3/1 skipped"},
      {"huge sequence number", row(actor_bytes(0xb2), 4611686018427387904ULL, hash_of("x"), "x"),
       "b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2/4611686018427387904 skipped for now"},
      {"wrong hash", row(other_actor, 1, hash_of("something else"), genuine),
       "skipped: its bytes do not match its hash"},
      {"foreign change", row(actor_bytes(0xd4), 1, hash_of(genuine), genuine), "skipped: it holds change"},
  };
  std::string all_sql;
  for (const Hostile& c : cases)
    all_sql += c.sql;
  // And a flood of notifications, some naming those rows, some nonsense.
  all_sql +=
      "SELECT pg_notify('db_client_workspace', CASE WHEN g % 2 = 0 THEN 'a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1:' "
      "|| g ELSE 'nonsense ' || g END) FROM generate_series(1, 20000) AS g;";
  admin_in_database(all_sql);

  // A second client reads them all at connect; the first learns of them through its own
  // catch-up of the good change below.
  auto second = open(address_);
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(first->doc().put(Document::root(), "good", std::string("arrives")));
  ASSERT_TRUE(first->flush());
  EXPECT_TRUE(wait_until(*second, [&] { return value_of(*second, "good") == "arrives"; }));
  std::vector<std::string> seen;
  for (const Hostile& c : cases) {
    EXPECT_TRUE(wait_until(*second,
                           [&] { return all_problems(*second, seen).find(c.reported) != std::string::npos; }))
        << c.what << "\n"
        << all_problems(*second, seen);
  }
  EXPECT_EQ(value_of(*second, "forged"), "");
  EXPECT_TRUE(second->status().live);
}

TEST_F(PgWorkspaceTest, BadAddressesAndPasswordsAreExplained) {
  struct Case {
    const char* what;
    std::string address;
    const char* open_error;  // empty: opens, and the status says what is wrong
    const char* problem;
  };
  std::vector<Case> cases = {
      {"not an address", "postgresql://[broken", "the workspace address is not valid", ""},
      {"password inside", "postgresql://u:secret@127.0.0.1/db", "holds a password", ""},
      {"wrong password", address_, "", "password authentication failed"},
      {"no such database", address_for(server_.user, server_.port, database_ + "_missing"), "",
       "does not exist"},
      {"nothing listening", address_for(server_.user, 1, database_), "", "Connection refused"},
      {"TLS required by the address", address_ + "?sslmode=require", "", "SSL"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    ::setenv("PGPASSWORD",
             std::string(c.what) == "wrong password" ? "not-the-password" : server_.password.c_str(), 1);
    DatabaseOptions options;
    options.local_root = root_.path() + "/case" + std::to_string(i);
    Result<std::unique_ptr<DatabaseWorkspace>> ws = DatabaseWorkspace::open(c.address, std::move(options));
    if (*c.open_error != '\0') {
      ASSERT_FALSE(ws);
      EXPECT_NE(ws.error().find(c.open_error), std::string::npos) << ws.error();
      EXPECT_EQ(ws.error().find("secret"), std::string::npos) << ws.error();
      continue;
    }
    ASSERT_TRUE(ws) << ws.error();
    WorkspaceStore& store = **ws;
    ASSERT_TRUE(store.doc().put(Document::root(), "kept", std::string("locally")));
    EXPECT_TRUE(wait_until(store, [&] {
      return store.status().problem.find(c.problem) != std::string::npos;
    })) << store.status().problem;
    EXPECT_FALSE(store.status().live);
    EXPECT_TRUE(store.flush());
    EXPECT_TRUE(wait_until(store, [&] {
      return status_text(store.status()) ==
             "Workspace: " + store.status().name + " · offline (1 change waiting to upload)";
    })) << status_text(store.status());
  }
  ::setenv("PGPASSWORD", server_.password.c_str(), 1);
}

// Someone changed our table by hand: the client says so and keeps every edit locally; once the
// table is put back, the edits go up.
TEST_F(PgWorkspaceTest, ATableChangedByHandIsReportedAndEditsWaitLocally) {
  auto ws = open(address_);
  ASSERT_NE(ws, nullptr);
  ASSERT_TRUE(wait_until(*ws, [&] { return ws->status().live; }));
  admin_in_database("ALTER TABLE db_client_workspace.changes RENAME COLUMN payload TO body");
  ASSERT_TRUE(ws->doc().put(Document::root(), "edit", std::string("kept")));
  ASSERT_TRUE(ws->flush());
  EXPECT_TRUE(wait_until(*ws, [&] {
    return !ws->status().live && ws->status().problem.find("payload") != std::string::npos &&
           ws->status().waiting == 1;
  })) << ws->status().problem;
  admin_in_database("ALTER TABLE db_client_workspace.changes RENAME COLUMN body TO payload");
  EXPECT_TRUE(wait_until(*ws, [&] { return ws->status().live && ws->status().waiting == 0; }))
      << ws->status().problem;
  auto other = open(address_);
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(wait_until(*other, [&] { return value_of(*other, "edit") == "kept"; }));
}

TEST_F(PgWorkspaceTest, AnEditTooLargeForOneRowIsRefusedAndNeverUploaded) {
  auto ws = open(address_);
  ASSERT_NE(ws, nullptr);
  ASSERT_TRUE(ws->doc().put(Document::root(), "small", std::string("kept")));
  ASSERT_TRUE(ws->flush());
  ASSERT_TRUE(ws->doc().put(Document::root(), "dump", std::string(kMaxRecordPayload + 1, 'x')));
  Status refused = ws->flush();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("too large to save"), std::string::npos) << refused.error();
  EXPECT_TRUE(wait_until(*ws, [&] { return ws->status().live && ws->status().waiting == 0; }));
  auto other = open(address_);
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(wait_until(*other, [&] { return value_of(*other, "small") == "kept"; }));
  EXPECT_EQ(value_of(*other, "dump"), "");
}

// A server of this test's own, so stopping it disturbs no one else.
class PrivateServer {
 public:
  PrivateServer() {
    char pattern[] = "/tmp/dbc-ws-pg-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
      ADD_FAILURE() << "mkdtemp failed";
    base_ = pattern;
    port_ = free_port();
    std::string pw = base_ + "/pwfile";
    testing::write_file(pw, "private-secret\n");
    run("chown -R postgres:postgres " + base_ + " && chmod 700 " + base_);
    run("runuser -u postgres -- /usr/lib/postgresql/15/bin/initdb -D " + base_ +
        "/data -U postgres --pwfile=" + pw +
        " --auth-local=peer --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 >" + base_ +
        "/initdb.log 2>&1");
    start();
  }
  ~PrivateServer() {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }
  void start() {
    run("runuser -u postgres -- /usr/lib/postgresql/15/bin/pg_ctl -D " + base_ + "/data -l " + base_ +
        "/server.log -w -t 30 -o '-c listen_addresses=127.0.0.1 -p " + std::to_string(port_) + " -k " +
        base_ + "' start >/dev/null");
  }
  void stop() {
    run("runuser -u postgres -- /usr/lib/postgresql/15/bin/pg_ctl -D " + base_ +
        "/data -m fast -w stop >/dev/null 2>&1 || true");
  }
  std::uint16_t port() const { return port_; }

 private:
  static std::uint16_t free_port() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(s);
    return ntohs(addr.sin_port);
  }
  static void run(const std::string& command) { EXPECT_EQ(std::system(command.c_str()), 0) << command; }

  std::string base_;
  std::uint16_t port_ = 0;
};

TEST_F(PgWorkspaceTest, AClientKeepsEditingWhileItsServerIsDownAndUploadsEverythingLater) {
  PrivateServer server;
  ::setenv("PGPASSWORD", "private-secret", 1);
  std::string address = address_for("postgres", server.port(), "postgres");
  auto a = open(address);
  auto b = open(address);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(a->doc().put(Document::root(), "before", std::string("1")));
  ASSERT_TRUE(a->flush());
  ASSERT_TRUE(wait_until(*b, [&] { return value_of(*b, "before") == "1"; }));

  server.stop();
  ASSERT_TRUE(wait_until(*a, [&] { return !a->status().live; }));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(a->doc().put(Document::root(), "offline" + std::to_string(i), std::to_string(i)));
    ASSERT_TRUE(a->flush());
  }
  EXPECT_TRUE(wait_until(*a, [&] {
    return status_text(a->status()) == "Workspace: postgres · offline (3 changes waiting to upload)";
  })) << status_text(a->status());
  EXPECT_FALSE(a->status().problem.empty());

  server.start();
  EXPECT_TRUE(wait_until(*a, [&] { return status_text(a->status()) == "Workspace: postgres · live"; }))
      << status_text(a->status());
  EXPECT_TRUE(wait_until(*b, [&] { return value_of(*b, "offline2") == "2"; }));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(value_of(*b, "offline" + std::to_string(i)), std::to_string(i));
  // The other direction works again too.
  ASSERT_TRUE(b->doc().put(Document::root(), "back", std::string("yes")));
  ASSERT_TRUE(b->flush());
  EXPECT_TRUE(wait_until(*a, [&] { return value_of(*a, "back") == "yes"; }));
  ::setenv("PGPASSWORD", server_.password.c_str(), 1);
}

// A workspace server that stops answering (its processes stopped) while an edit is on its way:
// closing still ends the sync thread, and the edit waits in the folder for the next start.
TEST_F(PgWorkspaceTest, ClosingEndsTheSyncThreadWhenTheServerStopsAnswering) {
  auto ws = open(address_);
  ASSERT_NE(ws, nullptr);
  ASSERT_TRUE(wait_until(*ws, [&] { return ws->status().live; }));
  const model::ResultSet backends = query(
      "SELECT pid FROM pg_stat_activity WHERE application_name = 'db-client-workspace' AND datname = "
      "current_database()");
  ASSERT_FALSE(backends.rows.empty());
  std::vector<pid_t> stopped;
  for (const model::Row& row : backends.rows) {
    stopped.push_back(static_cast<pid_t>(std::stoi(row.at(0).display())));
    ASSERT_EQ(::kill(stopped.back(), SIGSTOP), 0);
  }
  ASSERT_TRUE(ws->doc().put(Document::root(), "late", std::string("edit")));
  ASSERT_TRUE(ws->flush());
  ws->begin_closing();
  std::future<void> closing = std::async(std::launch::async, [&] { ws.reset(); });
  const bool closed = closing.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  const int left = dbc::testing::threads_named("db-ws-pg");
  for (pid_t pid : stopped)
    ::kill(pid, SIGCONT);
  closing.wait();
  EXPECT_TRUE(closed) << "closing waited for a server that does not answer";
  EXPECT_EQ(left, 0) << "the sync thread outlived its store";
  auto reopened = open(address_);
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(value_of(*reopened, "late"), "edit");
}

// A server that lost rows (a restored backup) gets them back from a client that read them, even
// when their writer never returns.
TEST_F(PgWorkspaceTest, AServerThatLostRowsGetsThemBackFromAReader) {
  auto writer = open(address_);
  ASSERT_NE(writer, nullptr);
  ASSERT_TRUE(writer->doc().put(Document::root(), "saved", std::string("twice")));
  ASSERT_TRUE(writer->flush());
  ASSERT_TRUE(wait_until(*writer, [&] { return writer->status().live && writer->status().waiting == 0; }));
  auto reader = open(address_);
  ASSERT_NE(reader, nullptr);
  ASSERT_TRUE(wait_until(*reader, [&] { return value_of(*reader, "saved") == "twice"; }));
  writer.reset();

  admin_in_database(
      "DELETE FROM db_client_workspace.changes;"
      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
      " WHERE application_name = 'db-client-workspace'");
  // Elsewhere, so it cannot take over the writer's folder and queue.
  TempFolder elsewhere;
  auto fresh = open(address_, elsewhere.path());
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(wait_until(*fresh, [&] { return value_of(*fresh, "saved") == "twice"; }));
}

// A reopened client resumes from its local folder: nothing is read or uploaded twice, and edits
// made by others meanwhile arrive.
TEST_F(PgWorkspaceTest, ReopeningResumesFromTheLocalFolder) {
  auto a = open(address_);
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(a->doc().put(Document::root(), "one", std::string("1")));
  ASSERT_TRUE(a->flush());
  ASSERT_TRUE(wait_until(*a, [&] { return a->status().live && a->status().waiting == 0; }));
  std::string folder = a->local_folder();
  a.reset();
  auto b = open(address_);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->local_folder(), folder);  // the free folder is taken again
  EXPECT_EQ(value_of(*b, "one"), "1");
  auto c = open(address_);
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c->local_folder(), folder);
  ASSERT_TRUE(c->doc().put(Document::root(), "two", std::string("2")));
  ASSERT_TRUE(c->flush());
  EXPECT_TRUE(wait_until(*b, [&] { return value_of(*b, "two") == "2"; }));
  std::vector<std::string> seen;
  EXPECT_EQ(all_problems(*b, seen), "");
}

}  // namespace
}  // namespace dbc::platform::store
