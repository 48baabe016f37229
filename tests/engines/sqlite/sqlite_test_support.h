/*
 * Test helpers for the SQLite engine tests. TempDir gives each test a scratch directory that is
 * deleted when the object is destroyed. The open helpers record a non-fatal gtest failure and
 * return null, so callers must check the pointer, as the tests do with ASSERT_NE. run_ok and
 * single_value return an empty or placeholder value on failure, so the test reports a mismatch
 * instead of reading missing data.
 */
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "engines/engine.h"
#include "engines/sqlite/sqlite_engine.h"
#include "model/result_set.h"

namespace dbc::engines::sqlite::testing {

// A fresh directory under /tmp, removed with everything in it when the test ends.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dbc-sqlite-test-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in the buffer in place. If it fails, path_ stays empty, and
    // file() then yields just the name, relative to the working directory.
    if (mkdtemp(pattern.data()) != nullptr)
      path_ = pattern;
  }
  ~TempDir() {
    // The error_code overload of remove_all keeps the destructor from throwing if removal fails.
    std::error_code ignored;
    if (!path_.empty())
      std::filesystem::remove_all(path_, ignored);
  }
  // Copying is deleted so that two objects can never remove the same directory.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // file("") yields the directory itself with a trailing separator, which the tests pass to
  // files_in.
  std::string file(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::unique_ptr<LiveConnection> open_sample_or_fail() {
  Result<std::unique_ptr<LiveConnection>> opened = open_sample();
  EXPECT_TRUE(opened.ok()) << opened.error();
  // EXPECT rather than ASSERT is used because ASSERT cannot return a value from this function; the
  // null return lets the caller stop.
  return opened.ok() ? std::move(opened).value() : nullptr;
}

inline std::unique_ptr<LiveConnection> open_file_or_fail(const std::string& path) {
  Result<std::unique_ptr<LiveConnection>> opened = open_file(path);
  EXPECT_TRUE(opened.ok()) << path << ": " << opened.error();
  return opened.ok() ? std::move(opened).value() : nullptr;
}

// Runs a statement that must succeed.
inline model::ResultSet run_ok(LiveConnection& connection, std::string_view sql) {
  model::QueryOutcome outcome = connection.execute(sql);
  EXPECT_TRUE(outcome.ok()) << sql << "\n-> " << outcome.error();
  // A failed statement yields a default ResultSet with no rows, so later size checks fail instead
  // of crashing.
  return outcome.ok() ? std::move(outcome).value() : model::ResultSet{};
}

// The only cell of a one-row, one-column query.
inline model::CellValue single_value(LiveConnection& connection, std::string_view sql) {
  model::ResultSet result = run_ok(connection, sql);
  EXPECT_EQ(result.rows.size(), 1u) << sql;
  // A placeholder text cell makes any EXPECT_EQ against the expected value fail visibly instead of
  // indexing a missing row or column.
  if (result.rows.size() != 1 || result.rows[0].size() != 1)
    return model::CellValue::text("<no single value>");
  return result.rows[0][0];
}

}  // namespace dbc::engines::sqlite::testing
