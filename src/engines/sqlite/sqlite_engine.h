#pragma once

#include <memory>
#include <string>

#include "engines/engine.h"
#include "model/result.h"

namespace dbc::engines::sqlite {

// Opens a fresh private copy of the built-in sample database; changes to it live only as long
// as the returned connection.
Result<std::unique_ptr<LiveConnection>> open_sample();

// Opens the database file at `file_path` read-write, creating it when missing; URI file names
// and ":memory:" are accepted. Fails with the library's message when it cannot be opened or is
// not a database ("file is not a database"; the file is left as it was).
Result<std::unique_ptr<LiveConnection>> open_file(const std::string& file_path);

}  // namespace dbc::engines::sqlite
