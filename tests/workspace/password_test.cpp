// Passwords stay in memory: whatever path a connection takes into the workspace, no byte of its
// password reaches the document's changes or any file of the workspace folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "workspace/db_action.h"
#include "workspace/workspace_schema.h"
#include "platform/store/store_test_support.h"
#include "platform/store/workspace.h"

namespace dbc::workspace {
namespace {

using platform::store::testing::read_file;
using platform::store::testing::TempFolder;

// Two distinct markers: one set on a spec before the builder runs, the other sent as an unknown
// member of a decoded payload.
TEST(PasswordTest, NoPasswordEverReachesTheWorkspaceFolder) {
  const std::string from_spec = "Spec-Password-7f3a9c";
  const std::string from_payload = "Payload-Password-91bd20";
  TempFolder folder;
  {
    // The workspace lives inside this scope, so it is closed before the folder is scanned.
    auto ws = platform::store::Workspace::open(folder.path());
    ASSERT_TRUE(ws) << ws.error();
    platform::crdt::Document& doc = (*ws)->doc();

    model::ConnectionSpec spec = model::ConnectionSpec::create("Prod", model::EngineKind::Postgres);
    spec.password = from_spec;
    ASSERT_TRUE(apply_db_action(add_connection_action(spec), doc));
    ASSERT_TRUE((*ws)->flush());

    Result<DbAction> decoded = decode_db_action(
        R"({"AddConnection":{"id":"6f9619ff-8b86-4011-b42d-00c04fc964ff","name":"Other","engine":"mysql",)"
        R"("host":"h","port":3306,"database":"d","user":"u","file_path":"","password":")" +
        from_payload + R"("}})");
    ASSERT_TRUE(decoded) << decoded.error();
    ASSERT_TRUE(apply_db_action(*decoded, doc));
    // The rename adds a further change after both entries exist.
    ASSERT_TRUE(apply_db_action(rename_connection_action(spec.id, "Prod (renamed)"), doc));
    ASSERT_TRUE((*ws)->flush());
    ASSERT_EQ(read_connections(doc).size(), 2u);
    // Each recorded change is checked in its encoded bytes, the form that is written out.
    for (const auto& change : doc.changes()) {
      EXPECT_EQ(change.bytes.find(from_spec), std::string::npos);
      EXPECT_EQ(change.bytes.find(from_payload), std::string::npos);
    }
  }
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path())) {
    if (!entry.is_regular_file())
      continue;
    ++files;
    std::string bytes = read_file(entry.path().string());
    EXPECT_EQ(bytes.find(from_spec), std::string::npos) << entry.path();
    EXPECT_EQ(bytes.find(from_payload), std::string::npos) << entry.path();
    // Finding the new name proves each scanned file holds the stored document, so the missing
    // markers mean something.
    EXPECT_NE(bytes.find("Prod (renamed)"), std::string::npos) << "the scan must see the stored names";
  }
  // The folder ends with a single regular file.
  EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace dbc::workspace
