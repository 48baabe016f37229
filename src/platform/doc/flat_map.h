#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace dbc::platform::doc {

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

// An open-addressing hash map without erase, for the document's large indexes (element ids,
// change hashes), where a node-based map costs an allocation per entry. Each slot keeps its
// key's hash (never 0 when used), so probing rarely compares whole keys.
template <class Key, class Value, class Hash>
class FlatMap {
 public:
  std::size_t size() const { return size_; }

  const Value* find(const Key& key) const {
    if (slots_.empty())
      return nullptr;
    std::uint64_t tag = tag_of(key);
    for (std::size_t i = index_of(tag);; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& slot = slots_[i];
      if (slot.tag == 0)
        return nullptr;
      if (slot.tag == tag && slot.key == key)
        return &slot.value;
    }
  }
  bool contains(const Key& key) const { return find(key) != nullptr; }

  void insert_or_assign(const Key& key, Value value) {
    if ((size_ + 1) * 4 > slots_.size() * 3)
      grow();
    place(tag_of(key), key, std::move(value));
  }

 private:
  struct Slot {
    std::uint64_t tag = 0;
    Key key{};
    Value value{};
  };

  static std::uint64_t tag_of(const Key& key) { return Hash{}(key) | 1; }
  std::size_t index_of(std::uint64_t tag) const { return static_cast<std::size_t>(tag >> (64 - bits_)); }

  void place(std::uint64_t tag, const Key& key, Value value) {
    std::size_t i = index_of(tag);
    while (slots_[i].tag != 0 && !(slots_[i].tag == tag && slots_[i].key == key)) {
      i = (i + 1) & (slots_.size() - 1);
    }
    if (slots_[i].tag == 0)
      ++size_;
    slots_[i] = Slot{tag, key, std::move(value)};
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    bits_ = old.empty() ? 4 : bits_ + 1;
    slots_.assign(std::size_t{1} << bits_, Slot{});
    size_ = 0;
    for (Slot& slot : old) {
      if (slot.tag != 0)
        place(slot.tag, slot.key, std::move(slot.value));
    }
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
  int bits_ = 0;
};

}  // namespace dbc::platform::doc
