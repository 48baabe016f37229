/*
 * Implements the wiped password buffer and the helpers that zero strings and turn off core dumps.
 */
#include "model/secret_text.h"

#include <string.h>
#include <sys/prctl.h>

#include <utility>

namespace dbc::model {

void wipe(std::string& text) {
  text.resize(text.capacity());  // never reallocates; makes the whole buffer addressable
  explicit_bzero(text.data(), text.size());
  text.clear();
}

void keep_out_of_core_dumps() {
  // Every time, not once: it is cheap, and a forked or re-enabled process is covered too.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

SecretText::SecretText(std::string_view text) : size_(text.size()) {
  if (size_ == 0)
    return;
  keep_out_of_core_dumps();
  // Left uninitialised because the copy and the NUL overwrite every byte; an empty text allocates
  // nothing, and c_str then returns "".
  bytes_ = std::make_unique_for_overwrite<char[]>(size_ + 1);
  text.copy(bytes_.get(), size_);
  bytes_[size_] = '\0';
}

SecretText SecretText::take(std::string& source) {
  SecretText secret(source);
  wipe(source);
  return secret;
}

SecretText::SecretText(SecretText&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    clear();
    bytes_ = std::move(other.bytes_);
    // Zeroing the source's size keeps its view consistent with its now-null buffer.
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

SecretText& SecretText::operator=(const SecretText& other) {
  // A temporary copy is move-assigned in, which wipes the old buffer; the temporary then holds
  // nothing to wipe.
  if (this != &other)
    *this = SecretText(other.view());
  return *this;
}

SecretText::~SecretText() {
  clear();
}

void SecretText::clear() {
  if (bytes_)
    explicit_bzero(bytes_.get(), size_);
  bytes_.reset();
  size_ = 0;
}

}  // namespace dbc::model
