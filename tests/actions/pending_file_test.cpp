/*
 * Tests PendingFile, which writes data whose target name appears only when it is committed. Each
 * case creates the file, writes to it, checks the name is still absent, ends it one way, then
 * compares everything in the folder, so a leftover temporary entry fails the test. Commit refuses
 * a name someone else took in the meantime, and create refuses one that already exists.
 */
#include "actions/pending_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

namespace dbc::actions {
namespace {

// A set of names ignores listing order while catching any extra entry.
std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

class PendingFileTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("dbc-pending-" + std::to_string(::getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(PendingFileTest, TheNameAppearsOnlyWhenCommittedAndOnlyIfStillFree) {
  struct Case {
    const char* how;
    // end also receives the target path, so a case can create that file itself before committing.
    std::function<Status(PendingFile&, const std::filesystem::path&)> end;
    std::set<std::string> left;  // what the folder holds afterwards
    std::string out_content;     // of out.csv, when it is left
    std::string error;           // of the commit, when it fails
  };
  const Case cases[] = {
      {"committed", [](PendingFile& file, const auto&) { return file.commit(); }, {"out.csv"}, "data", ""},
      {"discarded",
       [](PendingFile& file, const auto&) {
         file.discard();
         return Status();
       },
       {},
       "",
       ""},
      {"dropped unfinished",
       [](PendingFile& file, const auto&) {
         // Moving into a local that goes out of scope destroys the file unfinished; the empty
         // folder afterwards shows that this discards it.
         PendingFile dropped = std::move(file);
         return Status();
       },
       {},
       "",
       ""},
      {"name taken while writing",
       [](PendingFile& file, const std::filesystem::path& path) {
         // Another writer takes the name first: the commit fails with "File exists" and their
         // content is kept.
         std::ofstream(path) << "theirs";
         return file.commit();
       },
       {"out.csv"},
       "theirs",
       "File exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    const std::filesystem::path path = dir_ / "out.csv";
    Result<PendingFile> file = PendingFile::create(path.string());
    ASSERT_TRUE(file.ok()) << file.error();
    ASSERT_TRUE(file->write("data").ok());
    // Written data must not be visible under the target name before the file is ended.
    EXPECT_FALSE(std::filesystem::exists(path)) << "the name appeared before the file was complete";
    Status ended = c.end(*file, path);
    EXPECT_EQ(ended.ok() ? std::string() : ended.error(), c.error);
    EXPECT_EQ(names_in(dir_), c.left);
    if (!c.left.empty()) {
      EXPECT_EQ(read_file(path), c.out_content);
    }
    // Every case uses the same path, so it is cleared for the next one.
    std::filesystem::remove(path);
  }
}

TEST_F(PendingFileTest, AnExistingNameIsRefusedBeforeWriting) {
  std::ofstream(dir_ / "keep.csv") << "precious";
  Result<PendingFile> file = PendingFile::create((dir_ / "keep.csv").string());
  ASSERT_FALSE(file.ok());
  // The refusal comes before any write, and no temporary entry appears beside keep.csv.
  EXPECT_EQ(file.error(), "File exists");
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"keep.csv"});
  EXPECT_EQ(read_file(dir_ / "keep.csv"), "precious");
}

}  // namespace
}  // namespace dbc::actions
