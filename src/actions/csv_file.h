#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "actions/pending_file.h"
#include "model/result.h"
#include "model/result_set.h"

namespace dbc::actions {

// One CSV record: every field guarded against spreadsheet formulas (an apostrophe before a field
// whose first character after leading white space and control characters is =, +, - or @),
// quotes doubled, enclosed in double quotes, joined with commas, ended by a line feed.
std::string format_csv_record(const std::vector<std::string>& fields);

// Writes the header and every row of `result` to a new file at `path` and returns the number of
// rows written. The file must not exist (it is never overwritten) and is created with mode 0666
// before the process umask. It is written under a temporary name beside `path`, so a failure
// leaves nothing under that name. Fails with the operating system's description of the error.
Result<std::size_t> write_csv_file(const std::string& path, const model::ResultSet& result);

// A new CSV file that takes a statement's rows as the worker reads them, in the same record format.
// Created on the UI thread (it must not exist yet; mode 0666 before the umask), written on the
// worker thread, then finished or removed on the UI thread once the statement has ended. Until
// finished it has a temporary name beside its path. Records are gathered into 64 KiB writes.
// `rows()` may be read from any thread.
class CsvFileSink : public model::RowSink {
 public:
  static Result<std::shared_ptr<CsvFileSink>> create(std::string path);

  Status begin(const std::vector<std::string>& columns) override;
  Status row(const model::Row& row) override;

  // Writes what is gathered and gives the file its name; fails with the system's text (a full
  // disk may only show here), leaving nothing behind.
  Status finish();
  // Deletes what was written.
  void remove();
  std::uint64_t rows() const { return rows_.load(std::memory_order_relaxed); }
  const std::string& path() const { return file_.path(); }

 private:
  explicit CsvFileSink(PendingFile file);
  Status flush();

  PendingFile file_;
  std::string buffer_;
  std::vector<std::string> fields_;
  std::atomic<std::uint64_t> rows_{0};
};

}  // namespace dbc::actions
