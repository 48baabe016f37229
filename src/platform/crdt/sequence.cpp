/*
 * Stores an RGA sequence as a vector of blocks, each holding elements in sequence order with a
 * count of its visible (non-removed) ones, plus a hash index from element key to its block, a
 * total visible count and the last insert position as a lookup hint. insert finds the element to
 * follow through the hint or the index, steps past concurrent elements with higher ids and hands
 * the run to insert_at, which grows one block or, past kMaxBlock, splits it. Removal only marks
 * tombstones, so removed keys stay in the index and later inserts can still anchor on them.
 * Visible positions are found by skipping whole blocks by their visible counts.
 */
#include "platform/crdt/sequence.h"

#include <algorithm>

namespace dbc::platform::crdt {
namespace {

// Blocks split when they would exceed kMaxBlock elements and are refilled to kFillBlock, so an
// insert moves at most a few kilobytes and a visible-index lookup visits few blocks.
constexpr std::size_t kMaxBlock = 1024;
constexpr std::size_t kFillBlock = 768;

// Ids compare by counter, then by ActorId bytes rather than the replica-local actor index, so
// every replica orders concurrent inserts alike.
bool greater(const SeqElem& a, const SeqElem& b, const std::vector<ActorId>& actors) {
  if (a.counter != b.counter)
    return a.counter > b.counter;
  return actors[a.actor] > actors[b.actor];
}

}  // namespace

// index must be below the visible count; past it find_visible returns the end position, which
// names no element.
const SeqElem& Sequence::at(std::size_t index) const {
  Pos pos = find_visible(index);
  return blocks_[pos.block]->elems[pos.offset];
}

// Blocks are skipped by their visible counts: with blocks holding 3 and 5 visible elements, index
// 4 skips the first and lands on the second visible element of the second. An index past the end
// gives {blocks_.size(), 0}.
Sequence::Pos Sequence::find_visible(std::size_t index) const {
  for (std::size_t b = 0; b < blocks_.size(); ++b) {
    const Block& block = *blocks_[b];
    if (index >= block.visible) {
      index -= block.visible;
      continue;
    }
    for (std::size_t i = 0; i < block.elems.size(); ++i) {
      if (block.elems[i].deleted())
        continue;
      if (index == 0)
        return {b, i};
      --index;
    }
  }
  return {blocks_.size(), 0};
}

// A position past the end counts every visible element.
std::size_t Sequence::visible_before(Pos pos) const {
  std::size_t count = 0;
  for (std::size_t b = 0; b < pos.block && b < blocks_.size(); ++b)
    count += blocks_[b]->visible;
  if (pos.block < blocks_.size()) {
    const auto& elems = blocks_[pos.block]->elems;
    for (std::size_t i = 0; i < pos.offset && i < elems.size(); ++i)
      count += !elems[i].deleted();
  }
  return count;
}

std::optional<Sequence::Pos> Sequence::find(std::uint64_t key) const {
  // The last insert is tried first, since consecutive inserts usually follow it; the key
  // comparison rejects a stale hint.
  Pos hint = last_insert_;
  if (hint.block < blocks_.size() && hint.offset < blocks_[hint.block]->elems.size() &&
      blocks_[hint.block]->elems[hint.offset].key() == key) {
    return hint;
  }
  // The index gives the block, which is then located in blocks_ by a linear walk; block pointers
  // stay valid while blocks_ grows because each block is held by a unique_ptr.
  Block* const* found = index_.find(key);
  if (found == nullptr)
    return std::nullopt;
  const Block* block = *found;
  std::size_t b = 0;
  while (b < blocks_.size() && blocks_[b].get() != block)
    ++b;
  if (b == blocks_.size())
    return std::nullopt;
  const auto& elems = block->elems;
  for (std::size_t i = 0; i < elems.size(); ++i) {
    if (elems[i].key() == key)
      return Pos{b, i};
  }
  return std::nullopt;
}

bool Sequence::insert(std::optional<std::uint64_t> ref, const std::vector<SeqElem>& run,
                      const std::vector<ActorId>& actors, std::size_t* landed) {
  if (run.empty())
    return true;
  // A run with any id already present is refused whole, so applying the same insert twice changes
  // nothing.
  for (const SeqElem& e : run) {
    if (contains(e.key()))
      return false;
  }
  Pos pos;
  if (ref) {
    std::optional<Pos> found = find(*ref);
    if (!found)
      return false;
    // The run goes right after the reference element; with no reference the walk starts from a
    // default-constructed Pos.
    pos = {found->block, found->offset + 1};
  }
  // Skip elements inserted concurrently at the same place with a higher id: they go first.
  while (pos.block < blocks_.size()) {
    const Block& block = *blocks_[pos.block];
    if (pos.offset == block.elems.size()) {
      if (pos.block + 1 == blocks_.size())
        break;
      pos = {pos.block + 1, 0};
      continue;
    }
    // Only run.front() is compared, as it is the element attached to the reference. The walk
    // crosses block ends and, at the end of the last block, stops so the run is appended.
    if (!greater(block.elems[pos.offset], run.front(), actors))
      break;
    ++pos.offset;
  }
  // landed is the visible index the run's first element takes, counted before the run is in place.
  if (landed != nullptr)
    *landed = visible_before(pos);
  insert_at(pos, run);
  return true;
}

void Sequence::insert_at(Pos pos, const std::vector<SeqElem>& run) {
  if (blocks_.empty()) {
    blocks_.push_back(std::make_unique<Block>());
    pos = {0, 0};
  }
  // A position past the last block means the end of the last block.
  if (pos.block == blocks_.size())
    pos = {blocks_.size() - 1, blocks_.back()->elems.size()};
  Block& block = *blocks_[pos.block];
  std::size_t added_visible = 0;
  for (const SeqElem& e : run)
    added_visible += !e.deleted();
  // visible_ is updated before a possible split, which recounts only the per-block counts.
  visible_ += added_visible;
  if (block.elems.size() + run.size() > kMaxBlock) {
    split_insert(pos, run);
    return;
  }
  block.elems.insert(block.elems.begin() + static_cast<std::ptrdiff_t>(pos.offset), run.begin(), run.end());
  block.visible += added_visible;
  for (const SeqElem& e : run)
    index_.insert_or_assign(e.key(), &block);
  // The hint points at the run's last element, where the next consecutive insert will anchor.
  last_insert_ = {pos.block, pos.offset + run.size() - 1};
}

void Sequence::split_insert(Pos pos, const std::vector<SeqElem>& run) {
  // Elements move between blocks, so the hint is cleared; SIZE_MAX fails find's bounds check.
  last_insert_ = {SIZE_MAX, 0};
  Block& first = *blocks_[pos.block];
  std::vector<SeqElem> rest;
  rest.reserve(run.size() + first.elems.size() - pos.offset);
  rest.insert(rest.end(), run.begin(), run.end());
  rest.insert(rest.end(), first.elems.begin() + static_cast<std::ptrdiff_t>(pos.offset), first.elems.end());
  first.elems.resize(pos.offset);

  std::size_t next = 0;
  auto fill = [&](Block& block) {
    // Each block is filled up to kFillBlock; the inner min gives 0 when the first block already
    // holds more. A 1000-element block taking 100 at offset 400: rest holds 700, the first block
    // is cut to 400 and refilled by 368 to 768, and the remaining 332 go into one new block.
    std::size_t take = std::min(kFillBlock - std::min(kFillBlock, block.elems.size()), rest.size() - next);
    for (std::size_t i = 0; i < take; ++i) {
      const SeqElem& e = rest[next++];
      block.elems.push_back(e);
      index_.insert_or_assign(e.key(), &block);
    }
  };
  fill(first);
  std::size_t insert_at = pos.block + 1;
  while (next < rest.size()) {
    auto block = std::make_unique<Block>();
    block->elems.reserve(kFillBlock);
    fill(*block);
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(insert_at++), std::move(block));
  }
  // Visible counts of the first block and every new one are recomputed from their elements.
  for (std::size_t b = pos.block; b < insert_at; ++b) {
    Block& block = *blocks_[b];
    block.visible = static_cast<std::size_t>(
        std::count_if(block.elems.begin(), block.elems.end(), [](const SeqElem& e) { return !e.deleted(); }));
  }
}

void Sequence::mark_deleted(Pos pos) {
  Block& block = *blocks_[pos.block];
  SeqElem& e = block.elems[pos.offset];
  // Removing an element twice is a no-op, which keeps the visible counts exact.
  if (e.deleted())
    return;
  e.bits |= SeqElem::kDeleted;
  --block.visible;
  --visible_;
}

void Sequence::remove_run(std::uint64_t counter, std::uint32_t actor, std::uint64_t count,
                          const std::function<void(std::size_t)>& removed_at) {
  auto remove = [&](Pos pos, std::size_t index) {
    if (blocks_[pos.block]->elems[pos.offset].deleted())
      return;
    mark_deleted(pos);
    if (removed_at)
      removed_at(index);
  };
  // A run longer than the sequence (only a malformed change has one) is matched by one pass over
  // the elements, so its cost stays bounded by the sequence's size.
  if (count > index_.size()) {
    // index_ holds every element, tombstones included. The test e.counter - counter < count checks
    // the range without computing counter + count, which could overflow. visible_seen grows after
    // a removal, so neighbours removed in this pass report the same index.
    std::size_t visible_seen = 0;
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
      for (std::size_t i = 0; i < blocks_[b]->elems.size(); ++i) {
        const SeqElem& e = blocks_[b]->elems[i];
        if (e.actor == actor && e.counter >= counter && e.counter - counter < count)
          remove({b, i}, visible_seen);
        visible_seen += !e.deleted();
      }
    }
    return;
  }
  // `index` counts the visible elements before `pos`; it is only kept when someone listens. The
  // element at `pos` is removed by then, so its neighbour in the run keeps the same index.
  std::optional<Pos> pos;
  std::size_t index = 0;
  auto locate = [&](std::uint64_t key) {
    pos = find(key);
    if (pos && removed_at)
      index = visible_before(*pos);
  };
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t key = elem_key(counter + i, actor);
    // Runs are usually contiguous: try the element after the previous one before the index.
    if (pos) {
      // Past a block's end the position moves to the next block's start; at the end of the last
      // block the offset stays one past, which never matches and falls back to the index.
      ++pos->offset;
      if (pos->offset == blocks_[pos->block]->elems.size() && pos->block + 1 < blocks_.size()) {
        *pos = {pos->block + 1, 0};
      }
      bool next_matches = pos->offset < blocks_[pos->block]->elems.size() &&
                          blocks_[pos->block]->elems[pos->offset].key() == key;
      if (!next_matches)
        locate(key);
    } else {
      locate(key);
    }
    // An element that is not found is skipped; the next one is then looked up through the index.
    if (pos)
      remove(*pos, index);
  }
}

std::vector<SeqElem> Sequence::visible_range(std::size_t index, std::size_t count) const {
  std::vector<SeqElem> out;
  if (count == 0)
    return out;
  out.reserve(count);
  // A start past the end gives the end position and an empty result; fewer than count elements
  // come back when the sequence ends first.
  Pos pos = find_visible(index);
  for (std::size_t b = pos.block; b < blocks_.size() && out.size() < count; ++b) {
    const auto& elems = blocks_[b]->elems;
    for (std::size_t i = b == pos.block ? pos.offset : 0; i < elems.size() && out.size() < count; ++i) {
      if (!elems[i].deleted())
        out.push_back(elems[i]);
    }
  }
  return out;
}

// Appends at the end without the ordering insert applies, so elements must come in their final
// order; blocks fill to kFillBlock, a key already present is refused, and the insert hint is left
// as it was.
bool Sequence::append_loaded(const SeqElem& e) {
  if (index_.contains(e.key()))
    return false;
  if (blocks_.empty() || blocks_.back()->elems.size() == kFillBlock) {
    blocks_.push_back(std::make_unique<Block>());
    blocks_.back()->elems.reserve(kFillBlock);
  }
  Block& block = *blocks_.back();
  block.elems.push_back(e);
  index_.insert_or_assign(e.key(), &block);
  block.visible += !e.deleted();
  visible_ += !e.deleted();
  return true;
}

}  // namespace dbc::platform::crdt
