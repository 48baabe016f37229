#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/result.h"
#include "model/result_set.h"
#include "model/unique_fd.h"

namespace dbc::actions {

// One CSV record: every field guarded against spreadsheet formulas (an apostrophe before a field
// whose first character after leading white space and control characters is =, +, - or @),
// quotes doubled, enclosed in double quotes, joined with commas, ended by a line feed.
std::string format_csv_record(const std::vector<std::string>& fields);

// Writes the header and every row of `result` to a new file at `path` and returns the number of
// rows written. The file must not exist (it is never overwritten) and is created with mode 0666
// before the process umask. Each record goes to the file as soon as it is formatted. Fails with
// the operating system's description of the error; what was written before a failure stays.
Result<std::size_t> write_csv_file(const std::string& path, const model::ResultSet& result);

// A new CSV file that takes a statement's rows as the worker reads them, in the same record format.
// Created on the UI thread (it must not exist yet; mode 0666 before the umask), written on the
// worker thread, then finished or removed on the UI thread once the statement has ended. Records
// are gathered into 64 KiB writes: an export of every row is about throughput, and what a failed
// export wrote is removed anyway. `rows()` may be read from any thread.
class CsvFileSink : public model::RowSink {
 public:
  static Result<std::shared_ptr<CsvFileSink>> create(std::string path);

  Status begin(const std::vector<std::string>& columns) override;
  Status row(const model::Row& row) override;

  // Writes what is gathered and closes the file; fails with the system's text (a full disk may
  // only show here).
  Status finish();
  // Closes the file if still open and deletes it.
  void remove();
  std::uint64_t rows() const { return rows_.load(std::memory_order_relaxed); }
  const std::string& path() const { return path_; }

 private:
  CsvFileSink(std::string path, model::UniqueFd fd);
  Status flush();

  std::string path_;
  model::UniqueFd fd_;
  std::string buffer_;
  std::vector<std::string> fields_;
  std::atomic<std::uint64_t> rows_{0};
};

}  // namespace dbc::actions
