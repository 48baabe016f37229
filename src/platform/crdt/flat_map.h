#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace dbc::platform::crdt {

// Hashes an element key or the first bytes of a change hash into a well-mixed 64-bit value.
inline std::uint64_t mix_hash(std::uint64_t x) {
  return x * 0x9E3779B97F4A7C15ull;
}

struct ElemKeyHash {
  std::uint64_t operator()(std::uint64_t key) const { return mix_hash(key); }
};

struct ChangeHashHash {
  template <std::size_t N>
  std::uint64_t operator()(const std::array<std::uint8_t, N>& hash) const {
    std::uint64_t head = 0;
    std::memcpy(&head, hash.data(), sizeof(head));
    return mix_hash(head);
  }
};

// An open-addressing hash map without erase, for the document's large indexes (element ids),
// where a node-based map costs an allocation per entry. A slot holds just its key and value:
// the value-initialised key marks an empty slot and must never be inserted.
template <class Key, class Value, class Hash>
class FlatMap {
 public:
  std::size_t size() const { return size_; }

  const Value* find(const Key& key) const {
    if (slots_.empty() || key == Key{})
      return nullptr;
    for (std::size_t i = index_of(key);; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& slot = slots_[i];
      if (slot.key == Key{})
        return nullptr;
      if (slot.key == key)
        return &slot.value;
    }
  }
  bool contains(const Key& key) const { return find(key) != nullptr; }

  void insert_or_assign(const Key& key, Value value) {
    if ((size_ + 1) * 4 > slots_.size() * 3)
      rehash(slots_.empty() ? 4 : bits_ + 1);
    place(key, std::move(value));
  }

  // Makes room for `count` entries at once, so filling a map of known size never rehashes.
  void reserve(std::size_t count) {
    if (count == 0)
      return;
    int bits = std::max(bits_, 4);
    while ((std::size_t{1} << bits) * 3 < count * 4)
      ++bits;
    if (bits != bits_)
      rehash(bits);
  }

 private:
  struct Slot {
    Key key{};
    Value value{};
  };

  std::size_t index_of(const Key& key) const { return static_cast<std::size_t>(Hash{}(key) >> (64 - bits_)); }

  void place(const Key& key, Value value) {
    std::size_t i = index_of(key);
    while (slots_[i].key != Key{} && slots_[i].key != key)
      i = (i + 1) & (slots_.size() - 1);
    if (slots_[i].key == Key{})
      ++size_;
    slots_[i] = Slot{key, std::move(value)};
  }

  void rehash(int bits) {
    std::vector<Slot> old = std::move(slots_);
    bits_ = bits;
    slots_.assign(std::size_t{1} << bits_, Slot{});
    size_ = 0;
    for (Slot& slot : old) {
      if (slot.key != Key{})
        place(slot.key, std::move(slot.value));
    }
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
  int bits_ = 0;
};

}  // namespace dbc::platform::crdt
