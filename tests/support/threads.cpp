/*
 * Counts this process's threads whose /proc/self/task/<tid>/comm first line equals the name; a
 * comm that cannot be read counts as no match.
 */
#include "support/threads.h"

#include <filesystem>
#include <fstream>

namespace dbc::testing {

int threads_named(const std::string& name) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    count += std::getline(comm, line) && line == name ? 1 : 0;
  }
  return count;
}

}  // namespace dbc::testing
