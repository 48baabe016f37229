#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "model/result.h"
#include "platform/crdt/change.h"
#include "platform/crdt/change_index.h"
#include "platform/crdt/flat_map.h"
#include "platform/crdt/types.h"

namespace dbc::platform::crdt {

// A change to a text's content, in code points: at `index`, `remove` were removed and `insert`
// (UTF-8) put in their place.
struct TextPatch {
  std::size_t index = 0;
  std::size_t remove = 0;
  std::string insert;
};

// A CRDT document: a root map holding maps, lists, text objects and scalars, shared by replicas
// that exchange changes.
//
// Local edits apply at once and collect into one pending change until commit(), so a caller
// groups everything of one frame into one change. Every change names its actor, a per-actor
// sequence number, the Lamport counters of its ops, the heads it was made on (its dependencies)
// and its SHA-256 hash. Concurrent writes to one map key resolve to the highest op id (counter,
// then actor); lists and texts are RGA sequences whose tombstones keep removed elements as
// anchors. Merging (apply_change) is set union of changes applied in causal order: a change whose
// dependencies are missing waits until they arrive, duplicates are ignored, and the result does
// not depend on the order or grouping of delivery. An op of a malformed change that names an
// unknown object or element is skipped; the rest of the change still applies.
//
// Text positions and lengths count Unicode code points. Owned by one thread; not thread-safe.
class Document {
 public:
  explicit Document(const ActorId& actor = random_actor());
  ~Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;

  static ObjId root() { return {}; }
  const ActorId& actor() const { return actors_[self_]; }
  // Local edits from now on are written as `actor`, continuing its sequence numbers. Fails while
  // edits are pending.
  Status set_actor(const ActorId& actor);

  // Reads. A missing key gives an empty optional; an unknown object, an object of the wrong type
  // or an index past the end gives an error.
  Result<std::optional<Value>> get(ObjId map, std::string_view key) const;
  Result<std::optional<Value>> get(ObjId list, std::size_t index) const;
  Result<std::vector<std::string>> keys(ObjId map) const;  // sorted
  Result<std::size_t> length(ObjId list_or_text) const;
  Result<std::string> text(ObjId text) const;
  // Objects written at `key` of `map` that do not stand there now (they lost to a concurrent write
  // or were overwritten), ordered by the id that names them. They keep their content.
  Result<std::vector<ObjRef>> displaced(ObjId map, std::string_view key) const;

  // Local edits (pending until commit()).
  Status put(ObjId map, std::string_view key, Scalar value);
  Result<ObjId> put_object(ObjId map, std::string_view key, ObjType type);
  // Puts at `key` the object named by its place (this map, the key and the type) instead of by
  // this op: replicas that put it concurrently share one object rather than one hiding the
  // other's, and putting it again brings back the same object with its content.
  Result<ObjId> put_placed_object(ObjId map, std::string_view key, ObjType type);
  Status insert(ObjId list, std::size_t index, Scalar value);
  Result<ObjId> insert_object(ObjId list, std::size_t index, ObjType type);
  // Removes `remove` code points at `index` and inserts `insert` there (invalid UTF-8 becomes
  // U+FFFD).
  Status splice_text(ObjId text, std::size_t index, std::size_t remove, std::string_view insert);

  bool has_pending() const { return pending_ != nullptr; }
  // Seals the pending edits into one change; returns its hash, or nothing when none were pending.
  std::optional<ChangeHash> commit();

  // Hashes of the applied changes that no other applied change depends on, sorted. Pending edits
  // count only once committed.
  const std::vector<ChangeHash>& heads() const { return heads_; }
  // Every applied change in the order it was applied (a causal order). Only the header fields,
  // `bytes` and `hash` are kept (ops and actor table are dropped); decode `bytes` for the rest.
  // With trim_history() on, only the local changes not yet released.
  const std::deque<Change>& changes() const { return applied_; }
  // How many changes were applied, whether or not their bytes are kept.
  std::size_t change_count() const { return by_hash_.size(); }
  std::uint64_t last_seq(const ActorId& actor) const;
  // Applied changes of `actor` with a sequence number above `after_seq`, in order.
  std::vector<const Change*> changes_of(const ActorId& actor, std::uint64_t after_seq) const;

  // Merges a change from any replica (pending local edits are committed first). Already known
  // changes are ignored; ones with missing dependencies wait. Fails for a change that conflicts
  // with one already applied (same actor and sequence number), skips sequence numbers, or starts
  // its counters past the one after the highest counter of its dependencies (a writer always
  // continues right after what it has seen, so a higher start can only waste the counter space).
  Status apply_change(Change change);
  Status apply_encoded(std::string_view bytes);
  std::size_t waiting_count() const { return waiting_.size(); }
  // The changes waiting for missing dependencies, counted per actor.
  std::map<ActorId, std::size_t> waiting_by_actor() const;

  // Grows with every edit and merge, so a reader can skip re-reading an unchanged document.
  std::uint64_t revision() const { return revision_; }

  // Records every change to the content of `text` (local or merged) as patches, so a reader that
  // mirrors the text can follow it without reading the whole text again. One text is watched at
  // a time; watching another drops the patches not yet taken.
  void watch_text(ObjId text);
  bool watches(ObjId text) const { return watched_ && *watched_ == text; }
  // The patches recorded since the last call, oldest first; each applies to the text as the
  // previous ones left it.
  std::vector<TextPatch> take_text_patches() { return std::exchange(text_patches_, {}); }

  // History and snapshots (snapshot.cpp). For a replica whose changes are kept elsewhere (a log):
  // from now on applied changes keep only their hash, except local ones, which changes() and
  // changes_of() hold until release_local() is told they are saved.
  void trim_history();
  void release_local(std::uint64_t through_seq);
  // The state the applied changes built, with their hashes, the heads and per-actor sequence
  // numbers, but not the changes themselves. Pending edits are committed first.
  std::string encode_snapshot();
  // A document holding a snapshot's state, writing as a fresh actor. Every field is checked; a
  // damaged or inconsistent snapshot is an error, never a partly built document.
  static Result<Document> decode_snapshot(std::string_view bytes);

 private:
  struct Object;
  struct Pending;

  Object* find_object(std::uint64_t counter, std::uint32_t actor) const;
  Result<Object*> object(ObjId id, ObjType want) const;
  Result<Object*> sequence_object(ObjId id) const;
  std::uint32_t intern(const ActorId& actor);
  bool apply_op(const Op& op, std::uint64_t counter, std::uint32_t actor);
  bool apply_put(const Op& op, std::uint64_t counter, std::uint32_t actor);
  bool apply_insert(const Op& op, std::uint64_t counter, std::uint32_t actor);
  void create_object(std::uint64_t counter, std::uint32_t actor, ObjType type);
  ObjId placed_id(ObjId map, std::string_view key, ObjType type);
  void displace(ObjId map, const std::string& key, const ObjRef& ref);
  Result<ObjId> local_op(Op op);
  Status apply_ready(Change change);
  void record(Change change, std::uint32_t actor);
  const ChangeHash* first_missing_dep(const Change& change) const;
  void release_waiting(const ChangeHash& applied, Status& first_error);
  class SnapshotDecoder;

  std::vector<ActorId> actors_;
  std::map<ActorId, std::uint32_t> actor_index_;
  std::vector<std::uint64_t> actor_seq_;                 // last applied seq per actor index
  std::vector<std::vector<std::size_t>> actor_changes_;  // indices into applied_ per actor index
  std::uint32_t self_ = 0;
  std::uint64_t max_op_ = 0;
  std::unordered_map<std::uint64_t, std::unique_ptr<Object>> objects_;
  std::map<std::pair<std::uint64_t, std::string>, std::vector<ObjRef>> displaced_;  // by map and key
  std::unique_ptr<Pending> pending_;

  std::deque<Change> applied_;
  ChangeIndex by_hash_;  // every applied change, with its last counter
  std::vector<ChangeHash> heads_;
  std::unordered_map<ChangeHash, std::vector<Change>, ChangeHashHash> waiting_on_;
  std::unordered_set<ChangeHash, ChangeHashHash> waiting_;
  std::uint64_t revision_ = 0;
  bool trim_history_ = false;
  std::optional<ObjId> watched_;
  std::vector<TextPatch> text_patches_;
};

// Replaces the content of `text` by `new_text`, editing only the span between their common prefix
// and common suffix (one splice, or none when they are equal).
Status splice_text_diffed(Document& doc, ObjId text, std::string_view new_text);

}  // namespace dbc::platform::crdt
