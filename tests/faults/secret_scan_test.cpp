// Passwords typed into the connection dialog never leave memory: after connecting to both servers
// with them, running statements (one failing), saving the workspace with a snapshot, building the
// search catalog and closing everything, no file written under the test's XDG folders, temporary
// folder and workspace folder, nothing the process wrote to stdout or stderr, and no search
// catalog entry holds the password bytes. The accessibility tree and automation replies are
// scanned by the end-to-end tests of the UI.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "actions/catalog_publisher.h"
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
                                 login.server.password, ""};
      model::ConnectionSpec spec = model::ConnectionSpec::from_dialog(fields);
      ASSERT_TRUE(workspace::apply_db_action(workspace::add_connection_action(spec), (*workspace)->doc()).ok());
      session.remember_password(spec.id, model::SecretText::take(spec.password));
      model::wipe(fields.password);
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

}  // namespace
}  // namespace dbc::faults
