// What the shell sees of a workspace whatever keeps it: the status line, and which backend a
// location opens.
#include "platform/store/workspace_store.h"

#include <gtest/gtest.h>

#include "store_test_support.h"
#include "platform/store/workspace.h"

namespace dbc::platform::store {
namespace {

using testing::TempFolder;

TEST(WorkspaceStatusTest, StatusLine) {
  using Kind = WorkspaceStatus::Kind;
  struct Case {
    WorkspaceStatus status;
    const char* text;
  };
  const Case cases[] = {
      {{Kind::Database, "team", true, 0, false, ""}, "Workspace: team · live"},
      {{Kind::Database, "team", true, 4, true, "read only"}, "Workspace: team · live"},
      {{Kind::Database, "team", false, 0, false, "refused"},
       "Workspace: team · offline (0 changes waiting to upload)"},
      {{Kind::Database, "team", false, 1, false, "refused"},
       "Workspace: team · offline (1 change waiting to upload)"},
      {{Kind::Database, "team", false, 12, false, "refused"},
       "Workspace: team · offline (12 changes waiting to upload)"},
      {{Kind::Folder, "workspace", true, 0, false, ""}, "Workspace: workspace"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(status_text(c.status), c.text);
}

TEST(WorkspaceStatusTest, DatabaseLocations) {
  const std::pair<const char*, bool> cases[] = {
      {"postgresql://host/db", true},    {"postgres://host/db", true}, {"/home/me/workspace", false},
      {"relative/postgresql://", false}, {"host=x dbname=y", false},   {"", false},
  };
  for (const auto& [location, database] : cases)
    EXPECT_EQ(is_database_location(location), database) << location;
}

TEST(WorkspaceStatusTest, AFolderLocationOpensTheFolderBackend) {
  TempFolder folder;
  Result<std::unique_ptr<WorkspaceStore>> ws = open_workspace(folder.path() + "/shared/");
  ASSERT_TRUE(ws) << ws.error();
  WorkspaceStatus status = (*ws)->status();
  EXPECT_EQ(status.kind, WorkspaceStatus::Kind::Folder);
  EXPECT_EQ(status.name, "shared");
  EXPECT_FALSE(status.read_only);
  EXPECT_TRUE((*ws)->writable());
  EXPECT_EQ(testing::log_files(folder.path() + "/shared").size(), 1u);
}

// A database address never becomes a folder named after it.
TEST(WorkspaceStatusTest, TheFolderBackendRefusesADatabaseAddress) {
  Result<std::unique_ptr<Workspace>> ws = Workspace::open("postgresql://localhost/team");
  ASSERT_FALSE(ws);
  EXPECT_NE(ws.error().find("not a folder"), std::string::npos) << ws.error();
  EXPECT_FALSE(std::filesystem::exists("postgresql:"));
}

TEST(WorkspaceStatusTest, UnusableDatabaseAddressesAreRefusedAtOpen) {
  const std::pair<const char*, const char*> cases[] = {
      {"postgresql://[::1", "the workspace address is not valid"},
      {"postgresql://me:hunter2@localhost/team", "holds a password"},
      {"postgresql://localhost/team?password=hunter2", "holds a password"},
      {"postgresql://localhost/team?no_such_setting=1", "the workspace address is not valid"},
  };
  for (const auto& [address, error] : cases) {
    Result<std::unique_ptr<WorkspaceStore>> ws = open_workspace(address);
    ASSERT_FALSE(ws) << address;
    EXPECT_NE(ws.error().find(error), std::string::npos) << ws.error();
    EXPECT_EQ(ws.error().find("hunter2"), std::string::npos) << ws.error();
  }
}

}  // namespace
}  // namespace dbc::platform::store
