#pragma once

#include <string>
#include <string_view>

#include "model/result.h"
#include "model/unique_fd.h"

namespace dbc::actions {

// A new file written under a hidden temporary name in its target folder and given its name only
// once complete, so a failed or abandoned write never leaves a partial file under that name. The
// name must be free: an existing file is never replaced, not even one that appears while writing.
// Created with mode 0666 before the process umask. Failures carry the system's text ("File
// exists", "No such file or directory", ...). Move-only; one thread at a time.
class PendingFile {
 public:
  static Result<PendingFile> create(std::string path);
  PendingFile(PendingFile&&) noexcept;
  PendingFile& operator=(PendingFile&&) noexcept;
  ~PendingFile();  // discards the file unless it was committed

  Status write(std::string_view data);
  // Closes the file and gives it its name; on failure nothing is left behind.
  Status commit();
  // Closes and deletes the temporary file; nothing happens once committed.
  void discard();
  const std::string& path() const { return path_; }

 private:
  PendingFile(std::string path, std::string temporary, model::UniqueFd fd);

  std::string path_;
  std::string temporary_;  // empty once committed or discarded
  model::UniqueFd fd_;
};

}  // namespace dbc::actions
