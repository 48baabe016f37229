#include "actions/csv_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "model/unique_fd.h"

namespace dbc::actions {
namespace {

bool is_skipped_lead(unsigned char c) {
  return c <= 0x20 || c == 0x7F;
}

std::string system_error_text(int error) {
  char buffer[256];
  return strerror_r(error, buffer, sizeof buffer);  // the GNU form returns the text
}

Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return Error{system_error_text(errno)};
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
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
    if (lead < field.size() && std::strchr("=+-@", field[lead]) != nullptr)
      record += '\'';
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
  model::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (file.get() < 0)
    return Error{system_error_text(errno)};
  Status header = write_all(file.get(), format_csv_record(result.columns));
  if (!header.ok())
    return std::move(header).take_error();
  std::vector<std::string> fields;
  for (const model::Row& row : result.rows) {
    fields.clear();
    for (const model::CellValue& cell : row)
      fields.push_back(cell.display());
    Status written = write_all(file.get(), format_csv_record(fields));
    if (!written.ok())
      return std::move(written).take_error();
  }
  if (::close(file.release()) != 0)
    return Error{system_error_text(errno)};
  return result.rows.size();
}

namespace {
constexpr std::size_t kGatherBytes = 64 * 1024;
}  // namespace

CsvFileSink::CsvFileSink(std::string path, model::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {
  buffer_.reserve(kGatherBytes + 4096);
}

Result<std::shared_ptr<CsvFileSink>> CsvFileSink::create(std::string path) {
  model::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (file.get() < 0)
    return Error{system_error_text(errno)};
  return std::shared_ptr<CsvFileSink>(new CsvFileSink(std::move(path), std::move(file)));
}

Status CsvFileSink::flush() {
  Status written = write_all(fd_.get(), buffer_);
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
  rows_.fetch_add(1, std::memory_order_relaxed);
  if (buffer_.size() >= kGatherBytes)
    return flush();
  return {};
}

Status CsvFileSink::finish() {
  if (!fd_.valid())
    return Error{"the export file is already closed"};
  Status flushed = flush();
  if (!flushed.ok()) {
    fd_.reset();
    return flushed;
  }
  if (::close(fd_.release()) != 0)
    return Error{system_error_text(errno)};
  return {};
}

void CsvFileSink::remove() {
  fd_.reset();
  ::unlink(path_.c_str());
}

}  // namespace dbc::actions
