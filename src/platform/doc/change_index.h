#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/doc/types.h"

namespace dbc::platform::doc {

// The hashes of every applied change, in the order they were added: what dependency checks and
// duplicate detection need, at 32 bytes a hash plus 8 bytes of table. Hashes sit in fixed-size
// chunks (growing never copies them); an open-addressing table of 32-bit positions finds them.
// Nothing is ever removed. Owned by its Document.
class ChangeIndex {
 public:
  std::size_t size() const { return size_; }
  const ChangeHash& at(std::size_t position) const {
    return chunks_[position >> kChunkBits][position & (kChunkSize - 1)];
  }

  bool contains(const ChangeHash& hash) const {
    if (slots_.empty())
      return false;
    for (std::size_t i = slot_of(hash);; i = (i + 1) & (slots_.size() - 1)) {
      std::uint32_t held = slots_[i];
      if (held == 0)
        return false;
      if (at(held - 1) == hash)
        return true;
    }
  }

  // Makes room for `count` hashes at once, so filling an index of known size never rehashes.
  void reserve(std::size_t count) {
    if (count * 2 <= slots_.size())
      return;
    bits_ = std::max(bits_, 4);
    while ((std::size_t{1} << bits_) < count * 2)
      ++bits_;
    rehash();
  }

  // Adds `hash`; false when it was already there.
  bool insert(const ChangeHash& hash) {
    if (contains(hash))
      return false;
    if ((size_ + 1) * 2 > slots_.size())
      grow();
    if ((size_ >> kChunkBits) == chunks_.size())
      chunks_.push_back(std::make_unique_for_overwrite<ChangeHash[]>(kChunkSize));
    chunks_[size_ >> kChunkBits][size_ & (kChunkSize - 1)] = hash;
    place(size_);
    ++size_;
    return true;
  }

 private:
  static constexpr std::size_t kChunkBits = 14;
  static constexpr std::size_t kChunkSize = std::size_t{1} << kChunkBits;

  // Change hashes are SHA-256 digests: their first bytes are already evenly spread.
  std::size_t slot_of(const ChangeHash& hash) const {
    std::uint64_t head = 0;
    std::memcpy(&head, hash.data(), sizeof(head));
    return static_cast<std::size_t>(head >> (64 - bits_));
  }

  void place(std::size_t position) {
    std::size_t i = slot_of(at(position));
    while (slots_[i] != 0)
      i = (i + 1) & (slots_.size() - 1);
    slots_[i] = static_cast<std::uint32_t>(position + 1);
  }

  void grow() {
    bits_ = slots_.empty() ? 4 : bits_ + 1;
    rehash();
  }

  void rehash() {
    slots_.assign(std::size_t{1} << bits_, 0);
    for (std::size_t p = 0; p < size_; ++p)
      place(p);
  }

  std::vector<std::unique_ptr<ChangeHash[]>> chunks_;
  std::vector<std::uint32_t> slots_;  // position + 1; 0 is empty
  std::size_t size_ = 0;
  int bits_ = 0;
};

}  // namespace dbc::platform::doc
