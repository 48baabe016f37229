// CSV record writing: every record read back by a small independent reader gives the fields
// again, each behind an apostrophe exactly when it could start a spreadsheet formula. A file
// written from a header and one row reads back as two such records.

#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/csv_file.h"
#include "fuzz_check.h"
#include "model/result_set.h"

using dbc::fuzz::check;

namespace {

// Reads records of fields separated by commas and ended by a line feed; a field is plain text
// or enclosed in double quotes with doubled quotes inside. Nothing else is accepted.
std::optional<std::vector<std::vector<std::string>>> read_csv(std::string_view text) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '"') {
      ++i;
      while (true) {
        if (i >= text.size())
          return std::nullopt;  // unterminated quote
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += text[i++];
      }
    } else {
      while (i < text.size() && text[i] != ',' && text[i] != '\n') {
        if (text[i] == '"')
          return std::nullopt;  // a quote inside a plain field
        field += text[i++];
      }
    }
    if (i >= text.size())
      return std::nullopt;  // the last record must end with a line feed
    record.push_back(std::move(field));
    field.clear();
    if (text[i++] == '\n') {
      records.push_back(std::move(record));
      record.clear();
    }
  }
  return records;
}

std::string guarded(const std::string& field) {
  for (char c : field) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F)
      continue;
    return (c == '=' || c == '+' || c == '-' || c == '@') ? "'" + field : field;
  }
  return field;
}

std::string scratch_path() {
  static const std::string path = "/dev/shm/dbc-fuzz-csv-" + std::to_string(::getpid()) + ".csv";
  return path;
}

std::string read_whole(const std::string& path) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  check(fd >= 0, "the written CSV file cannot be opened");
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
    bytes.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const bool to_file = provider.ConsumeBool();
  std::vector<std::string> fields;
  while (provider.remaining_bytes() > 0 && fields.size() < 64)
    fields.push_back(provider.ConsumeRandomLengthString());
  if (fields.empty())
    return 0;
  std::vector<std::string> expected;
  for (const std::string& field : fields)
    expected.push_back(guarded(field));

  const std::string record = dbc::actions::format_csv_record(fields);
  std::optional<std::vector<std::vector<std::string>>> read = read_csv(record);
  check(read.has_value(), "a record does not read back");
  check(read->size() == 1 && read->front() == expected, "a record reads back as other fields");

  if (to_file) {
    dbc::model::ResultSet result;
    result.columns = fields;
    result.returns_rows = true;
    dbc::model::Row row;
    for (const std::string& field : fields)
      row.push_back(dbc::model::CellValue::text(field));
    result.rows.push_back(std::move(row));
    const std::string path = scratch_path();
    ::unlink(path.c_str());
    dbc::Result<std::size_t> written = dbc::actions::write_csv_file(path, result);
    check(written.ok() && *written == 1, "the CSV file was not written");
    read = read_csv(read_whole(path));
    ::unlink(path.c_str());
    check(read.has_value() && read->size() == 2, "the file does not read back as two records");
    check((*read)[0] == expected && (*read)[1] == expected, "the file reads back as other fields");
  }
  return 0;
}
