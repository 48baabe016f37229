/*
 * Tests the CSV writer. format_csv_record must give exact quoted and formula-guarded records.
 * write_csv_file must produce exact bytes, return the number of data rows, create the file with
 * the expected mode and refuse a name that already exists. It must also pass on the system's error
 * text and leave no file behind when a write fails. The fixture gives each test its own fresh
 * directory under the temp folder.
 */
#include "actions/csv_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace dbc::actions {
namespace {

using model::CellValue;

// Binary mode and a whole-buffer read let line endings be compared byte for byte.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

class CsvFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep concurrent runs and separate tests in distinct folders,
    // and remove_all first clears anything a crashed earlier run left there.
    dir_ = std::filesystem::temp_directory_path() /
           ("dbc-csv-" + std::to_string(::getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

TEST(FormatCsvRecordTest, QuotesEveryFieldAndGuardsFormulas) {
  // Every field is wrapped in double quotes and embedded quotes are doubled. When the first
  // character after leading blanks or control characters is =, +, - or @, an apostrophe goes
  // before the whole original field, so "-42" is guarded too. A sign later in the field, an empty
  // field and an all-blank field are left alone. Line breaks stay inside the quotes, and no fields
  // give a bare line feed.
  const std::pair<std::vector<std::string>, std::string_view> cases[] = {
      {{"id", "name"}, "\"id\",\"name\"\n"},
      {{"5\" disk"}, "\"5\"\" disk\"\n"},
      {{"=1+1", "+1", "@SUM(A1)", "-42"}, "\"'=1+1\",\"'+1\",\"'@SUM(A1)\",\"'-42\"\n"},
      {{" =1", "\t\r-x", "\x7f@"}, "\"' =1\",\"'\t\r-x\",\"'\x7f@\"\n"},
      {{"a=b", "x-", "", "  "}, "\"a=b\",\"x-\",\"\",\"  \"\n"},
      {{"line\nbreak\r\n"}, "\"line\nbreak\r\n\"\n"},
      {{}, "\n"},
  };
  for (const auto& [fields, expected] : cases)
    EXPECT_EQ(format_csv_record(fields), expected);
}

TEST_F(CsvFileTest, WritesHeaderAndDisplayTextsByteForByte) {
  model::ResultSet result;
  result.returns_rows = true;
  result.columns = {"id", "name"};
  result.rows = {{CellValue::integer(1), CellValue::text("alpha")},
                 {CellValue::integer(2), CellValue::null()}};
  std::filesystem::path path = dir_ / "out.csv";
  // The count excludes the header: two data rows give 2.
  Result<std::size_t> written = write_csv_file(path, result);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(*written, 2u);
  // Integers are quoted like text, and a null cell is written as the text NULL.
  EXPECT_EQ(read_file(path), "\"id\",\"name\"\n\"1\",\"alpha\"\n\"2\",\"NULL\"\n");
}

TEST_F(CsvFileTest, HeaderOnlyFileAndMode0666BeforeUmask) {
  model::ResultSet result;
  result.returns_rows = true;
  result.columns = {"a"};
  // With umask 022, a file created with mode 0666 ends up 0666 & ~022 = 0644. The previous mask is
  // restored at once so other tests keep theirs.
  mode_t previous = ::umask(022);
  Result<std::size_t> written = write_csv_file(dir_ / "empty.csv", result);
  ::umask(previous);
  ASSERT_TRUE(written.ok());
  // No rows gives a count of 0, but the header line is still written.
  EXPECT_EQ(*written, 0u);
  EXPECT_EQ(read_file(dir_ / "empty.csv"), "\"a\"\n");
  struct stat info {};
  ASSERT_EQ(::stat((dir_ / "empty.csv").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(CsvFileTest, ExistingFileIsRefusedAndUntouched) {
  std::filesystem::path path = dir_ / "keep.csv";
  std::ofstream(path) << "precious";
  model::ResultSet result;
  result.returns_rows = true;
  result.columns = {"a"};
  Result<std::size_t> written = write_csv_file(path, result);
  ASSERT_FALSE(written.ok());
  // "File exists" is the system text for EEXIST, and the old content must survive, so the writer
  // creates the file exclusively rather than truncating it.
  EXPECT_EQ(written.error(), "File exists");
  EXPECT_EQ(read_file(path), "precious");
}

TEST_F(CsvFileTest, MissingDirectoryAndNoPermissionFailWithTheSystemText) {
  model::ResultSet result;
  result.returns_rows = true;
  // A default ResultSet has no columns. A missing parent directory surfaces as the ENOENT text.
  EXPECT_EQ(write_csv_file(dir_ / "missing" / "out.csv", result).error(), "No such file or directory");
  std::filesystem::path denied;
  // Root bypasses directory permission bits, so a sysfs path is used to get the EACCES text
  // instead.
  if (::geteuid() == 0) {
    denied = "/sys/dbc-csv-export-test.csv";  // even root cannot create files in sysfs
  } else {
    std::filesystem::create_directories(dir_ / "locked");
    // Read and search but no write permission on the directory make creating a file inside it
    // fail.
    std::filesystem::permissions(dir_ / "locked",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    denied = dir_ / "locked" / "out.csv";
  }
  EXPECT_EQ(write_csv_file(denied, result).error(), "Permission denied");
  EXPECT_FALSE(std::filesystem::exists(denied));
}

TEST_F(CsvFileTest, AWriteThatFailsPartWayLeavesNothingBehind) {
  // A file size limit stands in for a full disk: the header fits, the rows do not.
  model::ResultSet result;
  result.returns_rows = true;
  result.columns = {"n"};
  // 20,000 numbered rows make well over 4096 bytes, while the header alone fits.
  for (int i = 0; i < 20000; ++i)
    result.rows.push_back({CellValue::integer(i)});
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  rlimit small = previous;
  small.rlim_cur = 4096;
  // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with EFBIG instead of killing the
  // process. Both the limit and the handler are put back before any assertion can return early.
  const sighandler_t handler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Result<std::size_t> written = write_csv_file(dir_ / "big.csv", result);
  ::setrlimit(RLIMIT_FSIZE, &previous);
  ::signal(SIGXFSZ, handler);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "File too large");
  // An empty directory proves neither the target nor any temporary file survived the failure.
  EXPECT_TRUE(std::filesystem::is_empty(dir_)) << "a partial file was left";
}

}  // namespace
}  // namespace dbc::actions
