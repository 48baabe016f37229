#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/crdt/types.h"

namespace dbc::platform::crdt {

// The hashes of every applied change, in the order they were added, each with the last Lamport
// counter the change took: what dependency checks, the counter bound and duplicate detection need,
// at 40 bytes a change plus 8 bytes of table. Entries sit in fixed-size chunks (growing never
// copies them); an open-addressing table of 32-bit positions finds them. Nothing is ever removed.
// Owned by its Document.
class ChangeIndex {
 public:
  std::size_t size() const { return size_; }
  const ChangeHash& at(std::size_t position) const { return entry(position).hash; }
  std::uint64_t last_counter_at(std::size_t position) const { return entry(position).last_counter; }

  bool contains(const ChangeHash& hash) const { return find(hash) != nullptr; }
  // The last counter of the change with `hash`, or null when it was never added.
  const std::uint64_t* last_counter(const ChangeHash& hash) const {
    const Entry* found = find(hash);
    return found == nullptr ? nullptr : &found->last_counter;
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

  // Adds `hash` with the last counter its change took; false when it was already there.
  bool insert(const ChangeHash& hash, std::uint64_t last_counter) {
    if (contains(hash))
      return false;
    if ((size_ + 1) * 2 > slots_.size())
      grow();
    if ((size_ >> kChunkBits) == chunks_.size())
      chunks_.push_back(std::make_unique_for_overwrite<Entry[]>(kChunkSize));
    chunks_[size_ >> kChunkBits][size_ & (kChunkSize - 1)] = Entry{hash, last_counter};
    place(size_);
    ++size_;
    return true;
  }

 private:
  static constexpr std::size_t kChunkBits = 14;
  static constexpr std::size_t kChunkSize = std::size_t{1} << kChunkBits;

  struct Entry {
    ChangeHash hash;
    std::uint64_t last_counter;
  };

  const Entry& entry(std::size_t position) const {
    return chunks_[position >> kChunkBits][position & (kChunkSize - 1)];
  }

  const Entry* find(const ChangeHash& hash) const {
    if (slots_.empty())
      return nullptr;
    for (std::size_t i = slot_of(hash);; i = (i + 1) & (slots_.size() - 1)) {
      std::uint32_t held = slots_[i];
      if (held == 0)
        return nullptr;
      if (at(held - 1) == hash)
        return &entry(held - 1);
    }
  }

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

  std::vector<std::unique_ptr<Entry[]>> chunks_;
  std::vector<std::uint32_t> slots_;  // position + 1; 0 is empty
  std::size_t size_ = 0;
  int bits_ = 0;
};

}  // namespace dbc::platform::crdt
