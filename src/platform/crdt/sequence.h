#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/crdt/flat_map.h"
#include "platform/crdt/types.h"

namespace dbc::platform::crdt {

// One element of a list or text: its op id (counter, document-local actor index) and a payload
// (a code point, or an index into the list's values), with the tombstone flag in the top bit.
struct SeqElem {
  std::uint64_t counter = 0;
  std::uint32_t actor = 0;
  std::uint32_t bits = 0;

  static constexpr std::uint32_t kDeleted = 0x8000'0000u;
  bool deleted() const { return (bits & kDeleted) != 0; }
  std::uint32_t payload() const { return bits & ~kDeleted; }
  std::uint64_t key() const { return (counter << 24) | actor; }
};

// Packs an element id into a map key; actors are limited to 2^24 per document, counters to 2^40.
inline std::uint64_t elem_key(std::uint64_t counter, std::uint32_t actor) {
  return (counter << 24) | actor;
}

// An RGA sequence with tombstones, stored as a list of blocks so that finding a visible index,
// inserting and deleting stay cheap on long texts. Element ids are found through a hash index.
// Not thread-safe; owned by its Document.
class Sequence {
 public:
  std::size_t size() const { return visible_; }
  const SeqElem& at(std::size_t index) const;  // index < size()
  bool contains(std::uint64_t key) const { return index_.contains(key); }

  // Inserts `run` (ids run[i] = (counter + i, actor), each following the previous) after the
  // element `ref`, or at the head when `ref` is empty. Concurrent inserts at the same place are
  // ordered by descending op id, so every replica ends with the same order. Returns false and
  // changes nothing when `ref` is unknown or an id already exists. With `landed` given, it is
  // set to the visible index of the run's first element.
  bool insert(std::optional<std::uint64_t> ref, const std::vector<SeqElem>& run,
              const std::vector<ActorId>& actors, std::size_t* landed = nullptr);

  // Marks the elements (counter .. counter + count - 1, actor) deleted; unknown ids are skipped.
  // `removed_at`, when given, hears the visible index each element had when it was removed.
  void remove_run(std::uint64_t counter, std::uint32_t actor, std::uint64_t count,
                  const std::function<void(std::size_t)>& removed_at = {});

  // Visible elements [index, index + count), in order.
  std::vector<SeqElem> visible_range(std::size_t index, std::size_t count) const;

  // Every element in order, removed ones included (a snapshot of the sequence).
  template <class F>
  void for_each_element(F&& f) const {
    for (const auto& block : blocks_) {
      for (const SeqElem& e : block->elems)
        f(e);
    }
  }
  // Rebuilding from a snapshot: reserve room for `count` elements, then append every element in
  // the order for_each_element gave them. append_loaded returns false when the id repeats.
  void reserve_loaded(std::size_t count) { index_.reserve(count); }
  bool append_loaded(const SeqElem& e);

  template <class F>
  void for_each_visible(F&& f) const {
    for (const auto& block : blocks_) {
      if (block->visible == 0)
        continue;
      for (const SeqElem& e : block->elems) {
        if (!e.deleted())
          f(e);
      }
    }
  }

 private:
  struct Block {
    std::vector<SeqElem> elems;
    std::size_t visible = 0;
  };
  struct Pos {
    std::size_t block = 0;
    std::size_t offset = 0;
  };

  Pos find_visible(std::size_t index) const;
  std::size_t visible_before(Pos pos) const;
  std::optional<Pos> find(std::uint64_t key) const;
  void insert_at(Pos pos, const std::vector<SeqElem>& run);
  void split_insert(Pos pos, const std::vector<SeqElem>& run);
  void mark_deleted(Pos pos);

  std::vector<std::unique_ptr<Block>> blocks_;
  FlatMap<std::uint64_t, Block*, ElemKeyHash> index_;
  // Where the last insert ended: typing inserts after the character typed just before.
  Pos last_insert_{SIZE_MAX, 0};
  std::size_t visible_ = 0;
};

}  // namespace dbc::platform::crdt
