// Passwords typed into the connection dialog never leave memory: after connecting to both servers
// with them, running statements (one failing), saving the workspace with a snapshot, building the
// search catalog and closing everything, no file written under the test's XDG folders, temporary
// folder and workspace folder, nothing the process wrote to stdout or stderr, and no search
// catalog entry holds the password bytes; and once the connections are gone, no byte of the
// process's memory holds them either. The accessibility tree and automation replies are scanned by
// the end-to-end tests of the UI.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "actions/catalog_publisher.h"
#include "engines/mysql/mysql_test_server.h"
#include "engines/postgres/pg_test_server.h"
#include "model/random.h"
#include "workspace/db_action.h"
#include "workspace/workspace_schema.h"
#include "faults/fault_support.h"
#include "platform/store/workspace.h"
#include "support/server_settings.h"

namespace dbc::faults {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kHang{60};

// Where a password could end up: every regular file under `root`, by path.
std::vector<std::pair<std::string, std::string>> files_under(const fs::path& root) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file())
      continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files.emplace_back(entry.path().string(), std::string(std::istreambuf_iterator<char>(in), {}));
  }
  return files;
}

// Sends the process's stdout and stderr to files while alive.
class CapturedOutput {
 public:
  explicit CapturedOutput(const fs::path& folder) {
    std::fflush(stdout);
    std::fflush(stderr);
    for (int fd : {1, 2}) {
      saved_[fd - 1] = ::dup(fd);
      int file = ::open((folder / (fd == 1 ? "stdout" : "stderr")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(file, fd);
      ::close(file);
    }
  }
  ~CapturedOutput() {
    std::fflush(stdout);
    std::fflush(stderr);
    for (int fd : {1, 2}) {
      ::dup2(saved_[fd - 1], fd);
      ::close(saved_[fd - 1]);
    }
  }

 private:
  int saved_[2] = {-1, -1};
};

void set(const char* name, const fs::path& value) {
  fs::create_directories(value);
  ::setenv(name, value.c_str(), 1);
}

TEST(SecretScanTest, PasswordsNeverLeaveMemory) {
  auto pg = dbc::testing::server_settings("PG");
  auto mysql = dbc::testing::server_settings("MYSQL");
  ASSERT_TRUE(pg.ok()) << pg.error();
  ASSERT_TRUE(mysql.ok()) << mysql.error();

  char pattern[] = "/tmp/dbc-secret-scan.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  const fs::path output = root / "captured";  // outside the folders the client is given
  fs::create_directories(output);
  for (const auto& [name, folder] : {std::pair{"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "config"},
                                     {"XDG_CACHE_HOME", "cache"}, {"XDG_STATE_HOME", "state"},
                                     {"XDG_RUNTIME_DIR", "runtime"}, {"TMPDIR", "tmp"}, {"HOME", "home"}})
    set(name, root / "client" / folder);
  ::unsetenv("DB_CLIENT_WORKSPACE");

  struct Login {
    model::EngineKind kind;
    const dbc::testing::ServerSettings& server;
  };
  const Login logins[] = {{model::EngineKind::Postgres, *pg}, {model::EngineKind::Mysql, *mysql}};
  std::vector<platform::search::SearchEntry> entries;
  {
    CapturedOutput captured(output);
    auto folder = platform::store::default_folder();
    ASSERT_TRUE(folder.ok()) << folder.error();
    auto workspace = platform::store::Workspace::open(*folder);
    ASSERT_TRUE(workspace.ok()) << workspace.error();
    SessionDriver driver;
    worker::ClientSession& session = driver.session();

    for (const Login& login : logins) {
      // As the dialog does: the fields as typed, the connection into the document, the password
      // into the session only.
      model::DialogFields fields{"Scan " + std::string(model::label(login.kind)), login.kind, login.server.host,
                                 std::to_string(login.server.port), login.server.database, login.server.user,
                                 model::SecretText(login.server.password), ""};
      model::ConnectionSpec spec = model::ConnectionSpec::from_dialog(fields);
      ASSERT_TRUE(workspace::apply_db_action(workspace::add_connection_action(spec), (*workspace)->doc()).ok());
      session.remember_password(spec.id, std::move(spec.password));
      fields.password.clear();
      session.sync_connections(workspace::read_connections((*workspace)->doc()));
      ASSERT_TRUE(session.connect_by_id(spec.id));
      ASSERT_TRUE(driver.settle_until([&] { return !session.is_busy() && !session.counting_rows(); }, kHang));
      ASSERT_TRUE(session.connected()) << session.status().text;
      for (const char* sql : {"SELECT 1 AS one", "SELECT * FROM no_such_table"}) {
        session.run_query(sql);
        ASSERT_TRUE(driver.settle(kHang));
      }
    }
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE), 0) << "the process stayed dumpable while holding passwords";
    std::fprintf(stderr, "capture check\n");  // shows that the scan sees what was written
    ASSERT_TRUE((*workspace)->flush().ok());
    ASSERT_TRUE((*workspace)->write_snapshot().ok());
    entries = actions::build_publication(session, workspace::read_saved_queries((*workspace)->doc()), true).entries;
    for (const worker::RecentResult& recent : session.recent_results())
      entries.push_back({recent.sql, recent.summary, {}, {}});
  }

  std::vector<std::pair<std::string, std::string>> places = files_under(root);
  for (const platform::search::SearchEntry& entry : entries) {
    places.emplace_back("search entry " + entry.title,
                        entry.title + "\n" + entry.subtitle.value_or("") + "\n" + entry.search_text + "\n" +
                            entry.address.encode());
  }
  {
    std::ifstream captured_err(output / "stderr");
    EXPECT_NE(std::string(std::istreambuf_iterator<char>(captured_err), {}).find("capture check"), std::string::npos)
        << "stderr was not captured";
  }
  std::size_t files = 0;
  for (const auto& [where, bytes] : places) {
    files += where.rfind("search entry", 0) != 0;
    for (const Login& login : logins)
      EXPECT_EQ(bytes.find(login.server.password), std::string::npos) << "the password is in " << where;
  }
  std::printf("scanned %zu files (workspace logs and snapshot, XDG folders, temporary folder, stdout, stderr) "
              "and %zu search entries\n",
              files, entries.size());
  EXPECT_GE(files, 3u) << "the workspace wrote no log or snapshot, or the output was not captured";
  fs::remove_all(root);
}

// A password the test itself never holds in the clear except while typing it: kept XOR-masked, so
// a scan of the process finds only the copies the client made.
class MaskedPassword {
 public:
  // Short enough for the small-buffer storage of a std::string, where moves leave copies behind.
  static constexpr std::size_t kLength = 12;
  static constexpr std::uint8_t kMask = 0x5A;

  MaskedPassword() {
    std::array<std::uint8_t, kLength> random{};
    model::fill_random(random);
    for (std::size_t i = 0; i < kLength; ++i)
      masked_[i] = static_cast<char>(("abcdefghijkmnopqrstuvwxyz23456789"[random[i] % 33]) ^ kMask);
  }

  // The clear text into `out` (the caller wipes it).
  void reveal_into(std::string& out) const {
    out.resize(kLength);
    for (std::size_t i = 0; i < kLength; ++i)
      out[i] = static_cast<char>(masked_[i] ^ kMask);
  }

  // Whether `bytes` holds the password at `at`.
  bool at(const char* bytes, std::size_t size, std::size_t at) const {
    if (size - at < kLength)
      return false;
    for (std::size_t i = 0; i < kLength; ++i) {
      if ((bytes[at + i] ^ kMask) != masked_[i])
        return false;
    }
    return true;
  }
  char first() const { return static_cast<char>(masked_[0] ^ kMask); }

 private:
  std::array<char, kLength> masked_{};
};

// Every place in this process's writable memory that holds `password`, as "region name +offset".
// Read through /proc/self/mem into a buffer of its own, which is skipped and zeroed.
std::vector<std::string> places_holding(const MaskedPassword& password) {
  constexpr std::size_t kChunk = 1 << 20;
  auto* buffer = static_cast<char*>(::mmap(nullptr, kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  EXPECT_NE(buffer, MAP_FAILED);
  if (buffer == MAP_FAILED)
    return {"(no scan buffer)"};
  const auto own = reinterpret_cast<std::uintptr_t>(buffer);
  std::vector<std::string> found;
  model::UniqueFd memory(::open("/proc/self/mem", O_RDONLY | O_CLOEXEC));
  std::ifstream maps("/proc/self/maps");
  EXPECT_TRUE(memory.valid() && maps) << "cannot read this process's memory";
  std::string line;
  while (std::getline(maps, line)) {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    char perms[5] = {};
    int name_at = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx %4s %*s %*s %*s %n", &start, &end, perms, &name_at) < 3)
      continue;
    const std::string name = line.substr(static_cast<std::size_t>(name_at));
    if (perms[0] != 'r' || perms[1] != 'w' || start == own || name == "[vvar]")
      continue;
    for (std::uintptr_t at = start; at < end;) {
      const std::size_t want = std::min<std::uintptr_t>(kChunk, end - at);
      const ssize_t got = ::pread(memory.get(), buffer, want, static_cast<off_t>(at));
      if (got <= 0)
        break;
      const auto size = static_cast<std::size_t>(got);
      for (const char* hit = static_cast<const char*>(std::memchr(buffer, password.first(), size)); hit != nullptr;
           hit = static_cast<const char*>(std::memchr(hit + 1, password.first(), size - (hit + 1 - buffer)))) {
        const auto offset = static_cast<std::size_t>(hit - buffer);
        if (password.at(buffer, size, offset))
          found.push_back((name.empty() ? "[anonymous]" : name) + " +" + std::to_string(at + offset - start));
      }
      // A copy across the chunk's end is found by the next read, which starts a little earlier.
      at += size < want || size <= MaskedPassword::kLength ? size : size - (MaskedPassword::kLength - 1);
      if (size < want)
        break;
    }
  }
  explicit_bzero(buffer, kChunk);
  ::munmap(buffer, kChunk);
  return found;
}

TEST(SecretScanTest, NoCopyOfAShortPasswordOutlivesItsConnections) {
#if defined(__SANITIZE_ADDRESS__)
  // Its shadow memory is terabytes of mappings, and freed blocks wait in its quarantine unwiped: the
  // plain build runs this scan.
  GTEST_SKIP() << "not under AddressSanitizer";
#endif
  auto pg = dbc::testing::server_settings("PG");
  auto mysql = dbc::testing::server_settings("MYSQL");
  ASSERT_TRUE(pg.ok()) << pg.error();
  ASSERT_TRUE(mysql.ok()) << mysql.error();
  const MaskedPassword password;
  std::string login = "dbc_scan_" + std::to_string(::getpid());
  const std::string mysql_account = "'" + login + "'@'127.0.0.1'";

  // The logins are made by a child process, so this one never holds the statements that name the
  // password.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string clear;
    password.reveal_into(clear);
    Status pg_made = engines::postgres::testing::run_sql(engines::postgres::testing::admin_spec(*pg, pg->database),
                                                         "CREATE ROLE " + login + " LOGIN PASSWORD '" + clear + "'");
    engines::mysql::testing::MysqlTestServer mysql_server{*mysql};
    Result<engines::mysql::MysqlHandle> admin =
        engines::mysql::connect(engines::mysql::connection_settings(mysql_server.admin_spec()));
    Status mysql_made = admin.ok() ? engines::mysql::testing::run_sql(
                                         admin->get(), "CREATE USER " + mysql_account + " IDENTIFIED BY '" + clear + "'")
                                   : Status(Error{admin.error()});
    if (!pg_made.ok() || !mysql_made.ok())
      std::fprintf(stderr, "creating the logins failed: %s %s\n", pg_made.ok() ? "" : pg_made.error().c_str(),
                   mysql_made.ok() ? "" : mysql_made.error().c_str());
    ::_exit(pg_made.ok() && mysql_made.ok() ? 0 : 1);
  }
  int child_status = 0;
  ASSERT_EQ(::waitpid(child, &child_status, 0), child);
  ASSERT_TRUE(WIFEXITED(child_status) && WEXITSTATUS(child_status) == 0);

  {
    SessionDriver driver;
    worker::ClientSession& session = driver.session();
    struct Server {
      model::EngineKind kind;
      const dbc::testing::ServerSettings& settings;
      std::string database;
    };
    for (const Server& server : {Server{model::EngineKind::Postgres, *pg, pg->database},
                                 Server{model::EngineKind::Mysql, *mysql, ""}}) {
      // As the dialog does: the fields as typed, the password into the session only.
      model::DialogFields fields{"Scan", server.kind, server.settings.host, std::to_string(server.settings.port),
                                 server.database, login, {}, ""};
      std::string typed;
      password.reveal_into(typed);
      fields.password = model::SecretText::take(typed);
      model::ConnectionSpec spec = model::ConnectionSpec::from_dialog(fields);
      fields.password.clear();
      driver.connect(std::move(spec));
      ASSERT_TRUE(driver.settle_until([&] { return !session.is_busy() && !session.counting_rows(); }, kHang));
      ASSERT_TRUE(session.connected()) << session.status().text;
      session.run_query("SELECT 1");
      ASSERT_TRUE(driver.settle(kHang));
      ASSERT_TRUE(session.query_result().has_value()) << session.status().text;
    }
  }  // the window closes: connections, workers and the session go

  for (const std::string& place : places_holding(password))
    ADD_FAILURE() << "the password is still in memory at " << place;
  std::string planted;  // the scan finds a copy where there is one
  password.reveal_into(planted);
  EXPECT_FALSE(places_holding(password).empty()) << "the scan cannot see a copy on the stack";
  model::wipe(planted);

  (void)engines::postgres::testing::run_sql(engines::postgres::testing::admin_spec(*pg, pg->database),
                                            "DROP ROLE IF EXISTS " + login);
  engines::mysql::testing::MysqlTestServer mysql_server{*mysql};
  Result<engines::mysql::MysqlHandle> admin =
      engines::mysql::connect(engines::mysql::connection_settings(mysql_server.admin_spec()));
  if (admin.ok())
    (void)engines::mysql::testing::run_sql(admin->get(), "DROP USER IF EXISTS " + mysql_account);
}

}  // namespace
}  // namespace dbc::faults
