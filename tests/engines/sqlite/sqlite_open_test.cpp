// Opening database files, and what goes wrong with files that are missing, locked or not
// databases at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "engines/sqlite/sqlite_handle.h"
#include "sqlite_test_support.h"

namespace dbc::engines::sqlite {
namespace {

using model::CellValue;
using testing::open_file_or_fail;
using testing::run_ok;
using testing::single_value;
using testing::TempDir;

// The empty path gets its own fixed message rather than a library error text.
TEST(SqliteOpenTest, EmptyPathIsRefused) {
  Result<std::unique_ptr<LiveConnection>> opened = open_file("");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "SQLite connection has no file path");
}

TEST(SqliteOpenTest, MissingFileIsCreatedAndKeepsItsData) {
  TempDir dir;
  const std::string path = dir.file("new.db");
  {
    auto connection = open_file_or_fail(path);
    ASSERT_NE(connection, nullptr);
    run_ok(*connection, "CREATE TABLE kept (x)");
    run_ok(*connection, "INSERT INTO kept VALUES (7)");
  }
  EXPECT_TRUE(std::filesystem::exists(path));
  auto reopened = open_file_or_fail(path);
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(single_value(*reopened, "SELECT x FROM kept"), CellValue::integer(7));
}

TEST(SqliteOpenTest, UriFileNamesAreAccepted) {
  TempDir dir;
  const std::string path = dir.file("uri.db");
  {
    auto writer = open_file_or_fail(path);
    ASSERT_NE(writer, nullptr);
    run_ok(*writer, "CREATE TABLE t (x)");
  }
  // This is the SQLite URI form. The open, the read and the catalog load succeed, and the failed
  // INSERT shows that mode=ro took effect instead of becoming part of a literal file name.
  auto read_only = open_file_or_fail("file:" + path + "?mode=ro");
  ASSERT_NE(read_only, nullptr);
  EXPECT_EQ(single_value(*read_only, "SELECT COUNT(*) FROM t"), CellValue::integer(0));
  Result<model::CatalogSnapshot> catalog = read_only->load_catalog();
  ASSERT_TRUE(catalog.ok()) << catalog.error();
  // The one relation is the table t that the writer created.
  EXPECT_EQ(catalog->schemas.at(0).relations.size(), 1u);
  model::QueryOutcome write = read_only->execute("INSERT INTO t VALUES (1)");
  ASSERT_FALSE(write.ok());
  EXPECT_EQ(write.error(), "attempt to write a readonly database");
}

TEST(SqliteOpenTest, FileInAMissingDirectoryFailsWithTheLibraryMessage) {
  TempDir dir;
  struct Case {
    std::string path;
    const char* error;
  };
  // The second path is "a", then a NUL, then "b.db". Opening it must fail as a whole.
  const Case cases[] = {
      {dir.file("no-such-dir/x.db"), "unable to open database file"},
      // A NUL inside the path must not open the shorter path before it; no connection exists to
      // give a message, so the code is named.
      {dir.file("a") + std::string("\0b.db", 5), "Error code 14: unable to open database file"},
  };
  for (const Case& c : cases) {
    Result<std::unique_ptr<LiveConnection>> opened = open_file(c.path);
    ASSERT_FALSE(opened.ok()) << c.path;
    EXPECT_EQ(opened.error(), c.error) << c.path;
  }
  // No file "a" exists, so the path was not cut at the NUL and opened as its shorter prefix.
  EXPECT_FALSE(std::filesystem::exists(dir.file("a")));
}

// Everything in `dir`, by name, with each file's bytes.
std::map<std::string, std::string> files_in(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().filename().string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

TEST(SqliteOpenTest, FileThatIsNotADatabaseFailsToConnectAndIsLeftAlone) {
  // Connecting must say so at once rather than show an empty catalog, and must not write to the
  // file or leave a journal beside it.
  const std::string contents[] = {
      "notes\n",
      std::string(4096, 'x') + "\nthese are notes, not a database\n",
  };
  for (const std::string& text : contents) {
    TempDir dir;
    const std::string path = dir.file("notes.txt");
    std::ofstream(path, std::ios::binary) << text;
    // This snapshot is taken before opening, so the later equality covers every file the open
    // attempt might create or modify.
    const std::map<std::string, std::string> before = files_in(dir.file(""));
    Result<std::unique_ptr<LiveConnection>> opened = open_file(path);
    ASSERT_FALSE(opened.ok()) << text.size() << " bytes";
    EXPECT_EQ(opened.error(), "file is not a database");
    EXPECT_EQ(files_in(dir.file("")), before) << text.size() << " bytes";
  }
}

TEST(SqliteOpenTest, OpeningAMissingFileCreatesItEmptyAndWritesNothingMore) {
  TempDir dir;
  const std::string path = dir.file("fresh.db");
  auto connection = open_file_or_fail(path);
  ASSERT_NE(connection, nullptr);
  // The only file is fresh.db with zero bytes: opening created the file but wrote no header and no
  // journal.
  EXPECT_EQ(files_in(dir.file("")), (std::map<std::string, std::string>{{"fresh.db", ""}}));
  Result<model::CatalogSnapshot> catalog = connection->load_catalog();
  ASSERT_TRUE(catalog.ok()) << catalog.error();
}

TEST(SqliteOpenTest, LockedDatabaseReportsItAndRecoversWhenReleased) {
  TempDir dir;
  const std::string path = dir.file("locked.db");
  auto connection = open_file_or_fail(path);
  ASSERT_NE(connection, nullptr);
  run_ok(*connection, "CREATE TABLE t (x)");

  // holder is a raw sqlite3 handle, separate from both LiveConnections. BEGIN EXCLUSIVE makes it
  // take the file lock right away.
  Result<DatabasePtr> holder = open_database(path);
  ASSERT_TRUE(holder.ok()) << holder.error();
  ASSERT_EQ(sqlite3_exec(holder->get(), "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  // Connecting meanwhile still works: the lock is reported by what reads the file.
  auto second = open_file_or_fail(path);
  ASSERT_NE(second, nullptr);
  model::QueryOutcome read = second->execute("SELECT * FROM t");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "database is locked");

  // The first connection, opened before the lock, also fails on a read, a write and the catalog
  // load.
  for (const char* sql : {"SELECT * FROM t", "INSERT INTO t VALUES (1)"}) {
    model::QueryOutcome outcome = connection->execute(sql);
    ASSERT_FALSE(outcome.ok()) << sql;
    EXPECT_EQ(outcome.error(), "database is locked") << sql;
  }
  Result<model::CatalogSnapshot> catalog = connection->load_catalog();
  ASSERT_FALSE(catalog.ok());
  EXPECT_EQ(catalog.error(), "database is locked");

  // After COMMIT releases the lock, the same connection inserts one row without reopening.
  ASSERT_EQ(sqlite3_exec(holder->get(), "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(run_ok(*connection, "INSERT INTO t VALUES (1)").rows_affected, 1u);
}

TEST(SqliteOpenTest, ErrorWithoutAConnectionNamesTheCode) {
  // With no connection to give a message, the numeric code comes before the library's text. The
  // extended code 517 keeps its own number but takes the base "database is locked" message.
  EXPECT_EQ(error_from(nullptr, SQLITE_CANTOPEN).message, "Error code 14: unable to open database file");
  EXPECT_EQ(error_from(nullptr, SQLITE_BUSY_SNAPSHOT).message, "Error code 517: database is locked");
}

}  // namespace
}  // namespace dbc::engines::sqlite
