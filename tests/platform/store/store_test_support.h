#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/store/workspace.h"

namespace dbc::platform::store::testing {

// Opens the workspace in `folder`, failing the test (and returning null) when it cannot.
inline std::unique_ptr<Workspace> open_or_fail(const std::string& folder, WorkspaceOptions options = {}) {
  Result<std::unique_ptr<Workspace>> ws = Workspace::open(folder, std::move(options));
  EXPECT_TRUE(ws) << ws.error();
  return ws ? std::move(ws).value() : nullptr;
}

// A fresh folder under the temporary directory, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dbc-workspace-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::vector<std::string> log_files(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".log")
      out.push_back(entry.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline int fail_with(int error) {
  errno = error;
  return -1;
}

// File calls that fail on demand: while `fail_*` is set, log creation reports a full disk, writes
// stop halfway and cutting a file back fails; reading `deny_read` is not permitted.
struct Faults {
  bool fail_create = false;
  bool fail_write = false;
  bool fail_truncate = false;
  std::string deny_read;

  WorkspaceOptions options() {
    WorkspaceOptions options;
    FileCalls system = FileCalls::system();
    options.calls.open = [this, system](const char* path, int flags, mode_t mode) {
      if ((flags & O_CREAT) != 0 && fail_create)
        return fail_with(ENOSPC);
      bool reading = (flags & O_ACCMODE) == O_RDONLY;
      if (reading && !deny_read.empty() && std::filesystem::path(path).filename() == deny_read)
        return fail_with(EACCES);
      return system.open(path, flags, mode);
    };
    options.calls.pwrite = [this, system](int fd, const void* data, std::size_t size, off_t offset) {
      return system.pwrite(fd, data, fail_write ? size / 2 : size, offset);
    };
    options.calls.ftruncate = [this, system](int fd, off_t length) {
      return fail_truncate ? fail_with(EIO) : system.ftruncate(fd, length);
    };
    return options;
  }
};

}  // namespace dbc::platform::store::testing
