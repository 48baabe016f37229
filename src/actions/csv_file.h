#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "model/result.h"
#include "model/result_set.h"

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

}  // namespace dbc::actions
