#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace dbc::model {

// Zeroes every byte `text` holds (its whole capacity, so older longer contents go too) in a way
// the optimiser cannot drop, then empties it.
void wipe(std::string& text);

// Makes the process non-dumpable (no core file, no attaching by other processes of the same
// user, /proc/<pid> readable by root only), for the rest of its life: client libraries keep
// copies of a password that outlive ours (freed without being wiped), so turning it back on when
// the last password goes would still expose them. Called by every SecretText that holds bytes.
void keep_out_of_core_dumps();

// A password kept in memory: one owned heap buffer, zeroed when the value is destroyed, cleared or
// assigned over. A move hands the buffer over, so unlike a std::string's small-buffer storage it
// leaves no bytes behind; a copy is a deliberate second buffer, wiped in turn when it goes. The
// first one that holds a password makes the process non-dumpable. Always NUL-terminated for the
// client libraries.
class SecretText {
 public:
  SecretText() = default;
  // A deliberate copy of `text`.
  explicit SecretText(std::string_view text);
  // Moves the text of `source` into a new secret and wipes `source`.
  static SecretText take(std::string& source);

  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(SecretText&& other) noexcept;
  SecretText(const SecretText& other) : SecretText(other.view()) {}
  SecretText& operator=(const SecretText& other);
  // Replaces the text with a copy of `text`.
  SecretText& operator=(std::string_view text) { return *this = SecretText(text); }
  ~SecretText();

  std::string_view view() const { return {bytes_ ? bytes_.get() : "", size_}; }
  const char* c_str() const { return bytes_ ? bytes_.get() : ""; }
  bool empty() const { return size_ == 0; }
  void clear();

  friend bool operator==(const SecretText& a, const SecretText& b) { return a.view() == b.view(); }
  friend bool operator==(const SecretText& a, std::string_view b) { return a.view() == b; }

 private:
  std::unique_ptr<char[]> bytes_;  // size_ + 1 bytes, the last a NUL
  std::size_t size_ = 0;
};

}  // namespace dbc::model
