/*
 * Writes a new file under a random hidden name beside its target, then on commit closes it and
 * moves it onto the target name without replacing anything there. create first refuses a taken
 * target name, write pushes out every byte, and commit closes and then moves. discard, the
 * destructor and every failed commit close the descriptor and unlink the temporary; moving an
 * object hands the temporary over so only one owner deletes it.
 */
#include "actions/pending_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "model/random.h"

namespace dbc::actions {
namespace {

Error system_error(int error) {
  char buffer[256];
  return Error{strerror_r(error, buffer, sizeof buffer)};  // the GNU form returns the text
}

// ".name.1f2e3d4c5b6a.part" beside `path`: hidden, and unlikely to meet another file's name.
std::string temporary_name_for(const std::string& path) {
  // Six random bytes give 12 hex digits: "dir/out.csv" becomes "dir/.out.csv.<12 digits>.part".
  std::array<std::uint8_t, 6> bytes{};
  model::fill_random(bytes);
  std::string suffix;
  for (std::uint8_t byte : bytes) {
    constexpr char kHex[] = "0123456789abcdef";
    suffix += kHex[byte >> 4];
    suffix += kHex[byte & 0xF];
  }
  const std::size_t slash = path.rfind('/');
  // With no slash the folder part is empty and the whole path is the file name.
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(0, base) + "." + path.substr(base) + "." + suffix + ".part";
}

// Moves `from` to `to` unless `to` exists. Filesystems without the no-replace rename get a link
// and an unlink, which refuse an existing name just the same.
int move_without_replacing(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
    return 0;
  // EINVAL or ENOSYS mean the no-replace rename is unsupported here; any other error, such as
  // EEXIST for a taken name, is returned as is.
  if (errno != EINVAL && errno != ENOSYS)
    return errno;
  // link fails with EEXIST when the target name exists, keeping the no-replace rule.
  if (::link(from, to) != 0)
    return errno;
  ::unlink(from);
  return 0;
}

}  // namespace

PendingFile::PendingFile(std::string path, std::string temporary, model::UniqueFd fd)
    : path_(std::move(path)), temporary_(std::move(temporary)), fd_(std::move(fd)) {}

// The source's temporary name is emptied so its destructor unlinks nothing.
PendingFile::PendingFile(PendingFile&& other) noexcept
    : path_(std::move(other.path_)), temporary_(std::exchange(other.temporary_, {})), fd_(std::move(other.fd_)) {}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    // The current temporary is deleted first, or it would be left on disk with no owner.
    discard();
    path_ = std::move(other.path_);
    temporary_ = std::exchange(other.temporary_, {});
    fd_ = std::move(other.fd_);
  }
  return *this;
}

PendingFile::~PendingFile() { discard(); }

Result<PendingFile> PendingFile::create(std::string path) {
  // Refused before anything is written; the commit checks again.
  struct stat existing {};
  // lstat, so even a dangling symbolic link counts as taken.
  if (::lstat(path.c_str(), &existing) == 0)
    return system_error(EEXIST);
  for (int attempt = 0;; ++attempt) {
    std::string temporary = temporary_name_for(path);
    // O_EXCL makes the open fail on an existing name instead of reusing it; on EEXIST a fresh
    // random name is tried, at most 9 attempts (0 to 8).
    model::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.valid())
      return PendingFile(std::move(path), std::move(temporary), std::move(fd));
    if (errno != EEXIST || attempt == 8)
      return system_error(errno);
  }
}

Status PendingFile::write(std::string_view data) {
  if (!fd_.valid())
    return Error{"the file is already closed"};
  while (!data.empty()) {
    // write may take fewer bytes than asked; the loop drops what was written and retries after
    // EINTR.
    const ssize_t written = ::write(fd_.get(), data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return system_error(errno);
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Status PendingFile::commit() {
  if (!fd_.valid())
    return Error{"the file is already closed"};
  // release hands the descriptor over first so fd_ does not close it a second time; a close error
  // can report writes that failed late.
  if (::close(fd_.release()) != 0) {
    const int error = errno;
    discard();
    return system_error(error);
  }
  if (const int error = move_without_replacing(temporary_.c_str(), path_.c_str()); error != 0) {
    discard();
    return system_error(error);
  }
  // The temporary name no longer exists after the move, and clearing it keeps discard and the
  // destructor from unlinking anything.
  temporary_.clear();
  return {};
}

void PendingFile::discard() {
  fd_.reset();
  if (!temporary_.empty())
    ::unlink(temporary_.c_str());
  temporary_.clear();
}

}  // namespace dbc::actions
