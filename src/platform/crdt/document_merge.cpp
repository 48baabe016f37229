/*
 * Applies changes to the document and tracks the causal graph. apply_change ignores changes
 * already applied or waiting, parks one whose dependencies are missing under the first missing
 * hash, and otherwise hands it to apply_ready. apply_ready checks the counter start, the actor
 * limit and the sequence number, maps change-local actor indices to document ones, runs each op
 * through apply_op (apply_put, apply_insert, text inserts and deletes) and lets record update
 * heads, sequence numbers and the hash index. release_waiting then applies, in turn, whatever the
 * new change unblocked. A watched text turns its inserts and removals into TextPatch entries as
 * they apply.
 */
#include <algorithm>

#include "platform/crdt/document_internal.h"
#include "platform/crdt/utf8.h"

namespace dbc::platform::crdt {
namespace {

// List values are indexed by an element's payload, so their count is kept below SeqElem::kDeleted,
// the flag that marks a tombstone, and a value index never reaches it.
constexpr std::size_t kMaxListValues = SeqElem::kDeleted;

// An ObjType value names a new object whose id is this op's own id; scalars convert as they are.
// PlacedObject gives an empty Value here, since its id comes from placed_id in apply_put.
Value to_value(const OpValue& value, std::uint64_t counter, std::uint32_t actor) {
  if (const auto* type = std::get_if<ObjType>(&value))
    return ObjRef{ObjId{counter, actor}, *type};
  return std::visit(
      [](const auto& v) -> Value {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, ObjType> || std::is_same_v<T, PlacedObject>) {
          return Value();
        } else {
          return Value(v);
        }
      },
      value);
}

// A reference with counter 0 names no element to insert after; any other reference becomes that
// element's key.
std::optional<std::uint64_t> ref_key(const OpRef& ref) {
  if (ref.counter == 0)
    return std::nullopt;
  return elem_key(ref.counter, ref.actor);
}

}  // namespace

// emplace leaves an existing object untouched; callers check find_object first where an existing
// object must refuse the op.
void Document::create_object(std::uint64_t counter, std::uint32_t actor, ObjType type) {
  objects_.emplace(elem_key(counter, actor), std::make_unique<Object>(type));
}

// Applies one op whose references use document actor indices. An op that names an unknown
// object or element, or an object of the wrong type, is skipped: it can only come from a
// malformed change, and skipping it leaves every well-formed op intact.
bool Document::apply_op(const Op& op, std::uint64_t counter, std::uint32_t actor) {
  switch (op.kind) {
    case OpKind::Put:
      return apply_put(op, counter, actor);
    case OpKind::Insert:
      return apply_insert(op, counter, actor);
    case OpKind::InsertText: {
      // Each code point becomes an element with its own op id: a run of 3 points at counter 20
      // takes ids 20, 21 and 22.
      Object* obj = find_object(op.obj.counter, op.obj.actor);
      if (obj == nullptr || obj->type != ObjType::Text)
        return false;
      std::vector<char32_t> points = decode_code_points(op.text);
      std::vector<SeqElem> run(points.size());
      for (std::size_t i = 0; i < points.size(); ++i)
        run[i] = {counter + i, actor, points[i]};
      // An unwatched text skips computing where the run landed, which costs a count of the visible
      // elements before it.
      if (!watches({op.obj.counter, op.obj.actor}))
        return obj->seq.insert(ref_key(op.ref), run, actors_);
      std::size_t landed = 0;
      if (!obj->seq.insert(ref_key(op.ref), run, actors_, &landed))
        return false;
      // The patch text is re-encoded from the decoded points, so it matches what the sequence
      // holds; four bytes per code point is the UTF-8 maximum, and the string is trimmed to the
      // bytes written.
      std::string inserted(points.size() * 4, '\0');
      char* end = inserted.data();
      for (char32_t point : points)
        end = write_utf8(end, point);
      inserted.resize(static_cast<std::size_t>(end - inserted.data()));
      text_patches_.push_back({landed, 0, std::move(inserted)});
      return true;
    }
    case OpKind::Delete: {
      Object* obj = find_object(op.obj.counter, op.obj.actor);
      // Deletes apply to lists and texts; a run whose elements are unknown or already removed
      // changes nothing but still counts as applied.
      if (obj == nullptr || obj->type == ObjType::Map)
        return false;
      if (!watches({op.obj.counter, op.obj.actor})) {
        obj->seq.remove_run(op.ref.counter, op.ref.actor, op.count);
        return true;
      }
      // The callback fires only for elements that were still visible, with the index they had
      // among visible elements.
      obj->seq.remove_run(op.ref.counter, op.ref.actor, op.count, [this](std::size_t index) {
        // Removing neighbours one by one leaves each at the same index: they make one patch.
        if (!text_patches_.empty() && text_patches_.back().index == index && text_patches_.back().insert.empty())
          ++text_patches_.back().remove;
        else
          text_patches_.push_back({index, 1, {}});
      });
      return true;
    }
  }
  return false;
}

// The name of a placed object: a hash of where it is put, so every replica derives the same one.
// It becomes an actor that never writes, with the object at its counter 1.
ObjId Document::placed_id(ObjId map, std::string_view key, ObjType type) {
  // The label is taken with its terminating null, then the parent map's ActorId bytes, its counter
  // as eight little-endian bytes, the type byte and the key. Using the ActorId rather than this
  // document's actor index keeps the hash independent of each replica's interning order.
  std::string place("placed object", sizeof("placed object"));
  const ActorId parent = map.counter == 0 ? ActorId{} : actors_[map.actor];
  place.append(reinterpret_cast<const char*>(parent.data()), parent.size());
  for (int shift = 0; shift < 64; shift += 8)
    place.push_back(static_cast<char>(map.counter >> shift));
  place.push_back(static_cast<char>(type));
  place.append(key);
  ChangeHash digest = sha256(place);
  ActorId name{};
  std::copy_n(digest.begin(), name.size(), name.begin());
  // intern may add a new actor here, which is why apply_ready counts placed ops against
  // kMaxActors.
  return ObjId{1, intern(name)};
}

// The list stays sorted by counter, then ActorId bytes, and holds each ref once, so displaced()
// gives the same order on every replica and a repeated displacement adds nothing.
void Document::displace(ObjId map, const std::string& key, const ObjRef& ref) {
  std::vector<ObjRef>& refs = displaced_[{object_key(map), key}];
  auto before = [this](const ObjRef& a, const ObjRef& b) {
    return a.id.counter != b.id.counter ? a.id.counter < b.id.counter
                                        : actors_[a.id.actor] < actors_[b.id.actor];
  };
  auto at = std::lower_bound(refs.begin(), refs.end(), ref, before);
  if (at == refs.end() || *at != ref)
    refs.insert(at, ref);
}

bool Document::apply_put(const Op& op, std::uint64_t counter, std::uint32_t actor) {
  Object* obj = find_object(op.obj.counter, op.obj.actor);
  if (obj == nullptr || obj->type != ObjType::Map)
    return false;
  ObjId map{op.obj.counter, op.obj.actor};
  Value value;
  if (const auto* type = std::get_if<ObjType>(&op.value)) {
    // An object already at this op id means the op was applied before or is malformed; it is
    // skipped.
    if (find_object(counter, actor) != nullptr)
      return false;
    create_object(counter, actor, *type);
    value = ObjRef{ObjId{counter, actor}, *type};
  } else if (const auto* placed = std::get_if<PlacedObject>(&op.value)) {
    // Putting the same placed object again finds the existing one, so its content comes back.
    ObjId id = placed_id(map, op.text, placed->type);
    if (find_object(id.counter, id.actor) == nullptr)
      create_object(id.counter, id.actor, placed->type);
    value = ObjRef{id, placed->type};
  } else {
    value = to_value(op.value, counter, actor);
  }
  auto it = obj->entries.find(op.text);
  if (it == obj->entries.end()) {
    obj->entries.emplace(op.text, Object::Entry{counter, actor, std::move(value)});
    return true;
  }
  Object::Entry& held = it->second;
  // The highest op id wins: counter first, then ActorId bytes. With the held entry at counter 5, a
  // put at 7 replaces it, while one at 3 loses and leaves it standing.
  bool newer = counter != held.counter ? counter > held.counter : actors_[actor] > actors_[held.actor];
  // The object that does not stand at the key stays reachable for whoever gathers what it holds.
  const Value& out = newer ? held.value : value;
  // The losing value, if it is an object, goes to displaced_; putting the same placed object again
  // gives an equal value that still stands, so it is not displaced.
  if (const auto* ref = std::get_if<ObjRef>(&out); ref != nullptr && held.value != value)
    displace(map, op.text, *ref);
  if (newer)
    held = Object::Entry{counter, actor, std::move(value)};
  return true;
}

bool Document::apply_insert(const Op& op, std::uint64_t counter, std::uint32_t actor) {
  Object* obj = find_object(op.obj.counter, op.obj.actor);
  if (obj == nullptr || obj->type != ObjType::List || obj->values.size() >= kMaxListValues)
    return false;
  const auto* type = std::get_if<ObjType>(&op.value);
  if (type != nullptr && find_object(counter, actor) != nullptr)
    return false;
  // The payload is the index the value will take in values; the value is pushed only after the
  // sequence accepts the element, which keeps the two aligned when the insert is refused.
  SeqElem elem{counter, actor, static_cast<std::uint32_t>(obj->values.size())};
  if (!obj->seq.insert(ref_key(op.ref), {elem}, actors_))
    return false;
  obj->values.push_back(to_value(op.value, counter, actor));
  if (type != nullptr)
    create_object(counter, actor, *type);
  return true;
}

void Document::record(Change change, std::uint32_t actor) {
  // The actor's next change must carry this seq plus one.
  actor_seq_[actor] = change.seq;
  auto in_deps = [&](const ChangeHash& h) {
    return std::binary_search(change.deps.begin(), change.deps.end(), h);
  };
  // Heads this change depends on stop being heads (deps must be sorted for binary_search); the new
  // hash goes in at its sorted place, so heads_ stays sorted.
  heads_.erase(std::remove_if(heads_.begin(), heads_.end(), in_deps), heads_.end());
  heads_.insert(std::upper_bound(heads_.begin(), heads_.end(), change.hash), change.hash);
  // The last counter the change used: start_op 10 with ops of width 1 and 3 gives 13. apply_ready
  // reads it back to bound where later changes may start.
  std::uint64_t last = change.start_op - 1;
  for (const Op& op : change.ops)
    last += op_width(op);
  by_hash_.insert(change.hash, last);
  // With trimming on, a remote change keeps only its hash and last counter in by_hash_.
  if (trim_history_ && actor != self_)
    return;
  if (!trim_history_)
    actor_changes_[actor].push_back(applied_.size());
  // Kept changes hold header, bytes and hash only; ops and actor table are freed.
  change.ops.clear();
  change.ops.shrink_to_fit();
  change.actors.clear();
  change.actors.shrink_to_fit();
  applied_.push_back(std::move(change));
}

const ChangeHash* Document::first_missing_dep(const Change& change) const {
  for (const ChangeHash& dep : change.deps) {
    // Most changes build on the current heads; those are known without a hash lookup.
    if (std::binary_search(heads_.begin(), heads_.end(), dep))
      continue;
    if (!by_hash_.contains(dep))
      return &dep;
  }
  return nullptr;
}

Status Document::apply_ready(Change change) {
  // allowed is one past the highest counter any dependency used, at least 1: dependencies ending
  // at 12 and 30 allow a start of 31 or lower, and 32 fails. The dereference holds because every
  // dependency is known by the time a change is ready.
  std::uint64_t allowed = 1;
  for (const ChangeHash& dep : change.deps)
    allowed = std::max(allowed, *by_hash_.last_counter(dep) + 1);
  if (change.start_op > allowed) {
    return Error{"change " + std::to_string(change.seq) + " of actor " + to_hex(change.actor) +
                 " starts its counters at " + std::to_string(change.start_op) + ", past the " +
                 std::to_string(allowed) + " its dependencies allow"};
  }
  // Each placed object is named by an actor of its own.
  std::size_t placed =
      static_cast<std::size_t>(std::count_if(change.ops.begin(), change.ops.end(), [](const Op& op) {
        return std::holds_alternative<PlacedObject>(op.value);
      }));
  // The cap is checked before interning, counting every actor the change could add, so actor
  // indices stay within the 24 bits of an element id.
  if (actors_.size() + change.actors.size() + placed > kMaxActors)
    return Error{"too many actors in the document"};
  std::vector<std::uint32_t> local;
  local.reserve(change.actors.size());
  for (const ActorId& a : change.actors)
    local.push_back(intern(a));
  // The first entry of the change's actor table is taken as its author.
  std::uint32_t actor = local[0];
  std::uint64_t last = actor_seq_[actor];
  // Known hashes were already filtered out by apply_change, so a seq at or below the last applied
  // one belongs to a different change.
  if (change.seq <= last) {
    return Error{"change " + std::to_string(change.seq) + " of actor " + to_hex(change.actor) +
                 " conflicts with a different change already applied"};
  }
  if (change.seq != last + 1) {
    return Error{"change " + std::to_string(change.seq) + " of actor " + to_hex(change.actor) +
                 " skips sequence numbers"};
  }
  // Op references carry change-local actor indices; counter 0 (root or sequence head) keeps actor
  // 0. A Put names its key in op.text and never reads ref, so only its object reference is
  // translated.
  auto translate = [&](OpRef& ref) { ref.actor = ref.counter == 0 ? 0 : local[ref.actor]; };
  std::uint64_t counter = change.start_op;
  for (Op& op : change.ops) {
    translate(op.obj);
    if (op.kind != OpKind::Put)
      translate(op.ref);
    // A skipped op still advances the counter, so the ops after it keep the ids every other
    // replica gives them.
    apply_op(op, counter, actor);
    counter += op_width(op);
  }
  // max_op_ holds the highest counter any applied change used.
  max_op_ = std::max(max_op_, counter - 1);
  ++revision_;
  record(std::move(change), actor);
  return {};
}

Status Document::apply_change(Change change) {
  commit();
  // A change already applied or already waiting is ignored, so delivering it twice has no effect.
  if (by_hash_.contains(change.hash) || waiting_.count(change.hash) != 0)
    return {};
  if (const ChangeHash* missing = first_missing_dep(change)) {
    // missing points into change.deps, so the hash is copied before the change is moved. A change
    // waits under its first missing dependency only; when that one arrives, release_waiting checks
    // it again and may park it under the next.
    ChangeHash key = *missing;
    waiting_.insert(change.hash);
    waiting_on_[key].push_back(std::move(change));
    return {};
  }
  ChangeHash hash = change.hash;
  if (Status applied = apply_ready(std::move(change)); !applied)
    return applied;
  // A default Status is success; only the first failure among the released changes is returned.
  Status first_error;
  release_waiting(hash, first_error);
  return first_error;
}

// Applies every waiting change that `applied` made ready, and in turn the ones those made ready.
void Document::release_waiting(const ChangeHash& applied, Status& first_error) {
  // ready is a stack of hashes just applied, each of which may release changes that push their own
  // hash in turn: with B waiting on A and C on B, applying A releases B, which then releases C.
  std::vector<ChangeHash> ready{applied};
  while (!ready.empty()) {
    ChangeHash hash = ready.back();
    ready.pop_back();
    auto it = waiting_on_.find(hash);
    if (it == waiting_on_.end())
      continue;
    std::vector<Change> released = std::move(it->second);
    waiting_on_.erase(it);
    for (Change& change : released) {
      waiting_.erase(change.hash);
      if (const ChangeHash* missing = first_missing_dep(change)) {
        ChangeHash key = *missing;
        waiting_.insert(change.hash);
        waiting_on_[key].push_back(std::move(change));
        continue;
      }
      ChangeHash next = change.hash;
      Status status = apply_ready(std::move(change));
      // A change that fails is dropped, and changes waiting on it stay waiting.
      if (status) {
        ready.push_back(next);
      } else if (first_error) {
        first_error = std::move(status);
      }
    }
  }
}

std::map<ActorId, std::size_t> Document::waiting_by_actor() const {
  std::map<ActorId, std::size_t> out;
  // waiting_on_ holds each waiting change once, under one missing dependency, so each is counted
  // once.
  for (const auto& [missing, changes] : waiting_on_) {
    for (const Change& change : changes)
      ++out[change.actor];
  }
  return out;
}

Status Document::apply_encoded(std::string_view bytes) {
  Result<Change> change = decode_change(bytes);
  // A decoding error is returned as it is; a decoded change goes through apply_change.
  if (!change)
    return std::move(change).take_error();
  return apply_change(std::move(change).value());
}

}  // namespace dbc::platform::crdt
