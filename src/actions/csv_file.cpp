/*
 * Formats CSV records and writes them through PendingFile. write_csv_file writes a finished result
 * in one go; CsvFileSink takes rows one at a time from a streaming statement. Both gather records
 * in a string and write it once it reaches 64 KiB, and the file takes its final name only at
 * commit.
 */
#include "actions/csv_file.h"

#include <cstring>

namespace dbc::actions {
namespace {

// The size is checked after each whole record, so one write can exceed it by up to a record.
constexpr std::size_t kGatherBytes = 64 * 1024;

// Space, every byte below it and DEL are passed over when looking for a formula lead.
bool is_skipped_lead(unsigned char c) {
  return c <= 0x20 || c == 0x7F;
}

}  // namespace

std::string format_csv_record(const std::vector<std::string>& fields) {
  std::string record;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string& field = fields[i];
    if (i > 0)
      record += ',';
    record += '"';
    std::size_t lead = 0;
    while (lead < field.size() && is_skipped_lead(static_cast<unsigned char>(field[lead])))
      ++lead;
    // The apostrophe goes before the whole field, leading white space included: " =1" becomes "'
    // =1" inside quotes. An empty field or one made only of skipped bytes gets none.
    if (lead < field.size() && std::strchr("=+-@", field[lead]) != nullptr)
      record += '\'';
    // Each quote is doubled: a"b is written as "a""b".
    for (char c : field) {
      if (c == '"')
        record += '"';
      record += c;
    }
    record += '"';
  }
  record += '\n';
  return record;
}

Result<std::size_t> write_csv_file(const std::string& path, const model::ResultSet& result) {
  Result<PendingFile> file = PendingFile::create(path);
  if (!file.ok())
    return std::move(file).take_error();
  // The header goes through the same guard and quoting as the rows.
  std::string gathered = format_csv_record(result.columns);
  std::vector<std::string> fields;
  for (const model::Row& row : result.rows) {
    fields.clear();
    for (const model::CellValue& cell : row)
      fields.push_back(cell.display());
    gathered += format_csv_record(fields);
    if (gathered.size() >= kGatherBytes) {
      if (Status written = file->write(gathered); !written.ok())
        return std::move(written).take_error();
      gathered.clear();
    }
  }
  // The remainder is written even when empty, then commit gives the file its name; the count
  // excludes the header.
  if (Status written = file->write(gathered); !written.ok())
    return std::move(written).take_error();
  if (Status committed = file->commit(); !committed.ok())
    return std::move(committed).take_error();
  return result.rows.size();
}

// The extra room lets one more record pass the threshold without the buffer growing.
CsvFileSink::CsvFileSink(PendingFile file) : file_(std::move(file)) { buffer_.reserve(kGatherBytes + 4096); }

Result<std::shared_ptr<CsvFileSink>> CsvFileSink::create(std::string path) {
  Result<PendingFile> file = PendingFile::create(std::move(path));
  if (!file.ok())
    return std::move(file).take_error();
  return std::shared_ptr<CsvFileSink>(new CsvFileSink(std::move(file).value()));
}

// The buffer is cleared even when the write fails, so those bytes are dropped, not retried.
Status CsvFileSink::flush() {
  Status written = file_.write(buffer_);
  buffer_.clear();
  return written;
}

Status CsvFileSink::begin(const std::vector<std::string>& columns) {
  buffer_ += format_csv_record(columns);
  return {};
}

Status CsvFileSink::row(const model::Row& row) {
  fields_.clear();
  for (const model::CellValue& cell : row)
    fields_.push_back(cell.display());
  buffer_ += format_csv_record(fields_);
  // A relaxed counter is enough, because rows() reads only the count and needs no ordering with
  // the file writes.
  rows_.fetch_add(1, std::memory_order_relaxed);
  if (buffer_.size() >= kGatherBytes)
    return flush();
  return {};
}

// A failed final flush discards the file so nothing stays; a failing commit returns its own error.
Status CsvFileSink::finish() {
  Status flushed = flush();
  if (!flushed.ok()) {
    file_.discard();
    return flushed;
  }
  return file_.commit();
}

void CsvFileSink::remove() { file_.discard(); }

}  // namespace dbc::actions
