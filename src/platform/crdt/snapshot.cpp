// Snapshots of a Document's state, and trimming the history a replica with a log does not need.
//
// Format (integers unsigned LEB128, shortest form only):
//   u8 version (2) | n actors, n x 16 bytes | n x last sequence number | max op counter |
//   n changes (applied order), each: hash (32 bytes), last counter it took |
//   n heads, n x 32 bytes (sorted) |
//   n objects, each: id (counter, actor index; 0, 0 is the root) | u8 type (0 map, 1 list, 2 text) |
//     map: n entries (keys ascending), each: key (length, bytes), op id (counter, actor), value
//     list, text: n elements, n runs, each: first op id (counter, actor), length, then per
//       element (payload << 1 | removed); the ids of a run's elements follow each other
//     list: n element values, indexed by the elements' payloads
//   n displaced entries (by map id, then key), each: map id (counter, actor), key (length, bytes),
//     n objects written there that do not stand there (ordered as Document::displace keeps them),
//     each: counter, actor, u8 type
// A value: u8 tag | 0 string (length, bytes), 1 int (zigzag), 2 uint, 3 false, 4 true,
//   5 object (counter, actor, u8 type).
#include <algorithm>

#include "platform/crdt/document_internal.h"
#include "platform/crdt/varint.h"

namespace dbc::platform::crdt {
namespace {

// Version 2 added each change's last counter and the displaced objects.
constexpr std::uint8_t kSnapshotVersion = 2;

// The tag of an object reference, after the scalar tags (0 to 4).
constexpr std::uint8_t kObject = 5;

// Scalars take tags 0 to 4 through put_scalar; anything else is an ObjRef, written as tag 5,
// counter, actor index and type byte, the layout read_value's kObject case reads back.
void put_value(std::string& out, const Value& value) {
  if (put_scalar(out, value))
    return;
  const ObjRef& ref = std::get<ObjRef>(value);
  out.push_back(static_cast<char>(kObject));
  put_uleb(out, ref.id.counter);
  put_uleb(out, ref.id.actor);
  out.push_back(static_cast<char>(ref.type));
}

// Copies every element, tombstones included, in sequence order, then splits them into maximal runs
// whose ids step by one counter under one actor; ids (5,a), (6,a), (7,a), (3,b) give a run of 3
// from (5,a) and a run of 1 from (3,b).
void put_sequence(std::string& out, const Sequence& seq) {
  std::vector<SeqElem> elems;
  elems.reserve(seq.size());
  seq.for_each_element([&elems](const SeqElem& e) { elems.push_back(e); });
  auto continues = [&elems](std::size_t i) {
    return elems[i].actor == elems[i - 1].actor && elems[i].counter == elems[i - 1].counter + 1;
  };
  // The run count is written before the runs, so a first pass counts them with the same continues
  // test the writing loop uses; if the two disagreed the decoder would read the wrong number of
  // runs.
  std::size_t runs = 0;
  for (std::size_t i = 0; i < elems.size(); ++i)
    runs += i == 0 || !continues(i);
  put_uleb(out, elems.size());
  put_uleb(out, runs);
  for (std::size_t start = 0; start < elems.size();) {
    std::size_t end = start + 1;
    while (end < elems.size() && continues(end))
      ++end;
    put_uleb(out, elems[start].counter);
    put_uleb(out, elems[start].actor);
    put_uleb(out, end - start);
    for (std::size_t i = start; i < end; ++i)
      put_uleb(out, std::uint64_t{elems[i].payload()} << 1 | (elems[i].deleted() ? 1 : 0));
    start = end;
  }
}

// A Unicode scalar value: at most 0x10FFFF and outside the surrogates 0xD800 to 0xDFFF; text
// payloads must pass this when decoded.
bool is_scalar_value(std::uint64_t c) {
  return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

}  // namespace

// Keeps only this replica's own applied changes and empties every per-actor list, releasing its
// memory; the flag set first is what lets release_local drop own changes later.
void Document::trim_history() {
  trim_history_ = true;
  std::erase_if(applied_, [this](const Change& change) { return change.actor != actor(); });
  for (auto& indices : actor_changes_) {
    indices.clear();
    indices.shrink_to_fit();
  }
}

// Does nothing unless trim_history ran. Pops from the front while the front change is another
// actor's or one of this actor's with seq at most through_seq, and stops at the first own change
// past it.
void Document::release_local(std::uint64_t through_seq) {
  if (!trim_history_)
    return;
  while (!applied_.empty() && (applied_.front().actor != actor() || applied_.front().seq <= through_seq))
    applied_.pop_front();
}

std::string Document::encode_snapshot() {
  // Committing first puts any pending local operations into the state written below.
  commit();
  std::string out;
  out.push_back(static_cast<char>(kSnapshotVersion));
  put_uleb(out, actors_.size());
  for (const ActorId& a : actors_)
    put_fixed(out, a);
  for (std::uint64_t seq : actor_seq_)
    put_uleb(out, seq);
  put_uleb(out, max_op_);
  put_uleb(out, by_hash_.size());
  // Reserves about 36 bytes per change: 32 hash bytes plus a few LEB128 bytes for the last
  // counter.
  out.reserve(out.size() + by_hash_.size() * 36);
  for (std::size_t i = 0; i < by_hash_.size(); ++i) {
    put_fixed(out, by_hash_.at(i));
    put_uleb(out, by_hash_.last_counter_at(i));
  }
  put_uleb(out, heads_.size());
  for (const ChangeHash& head : heads_)
    put_fixed(out, head);

  // Sorting the keys makes the output independent of the object map's iteration order; since a key
  // is counter << 24 | actor, objects come out by counter, then actor index, with the root (key 0)
  // first.
  std::vector<std::uint64_t> keys;
  keys.reserve(objects_.size());
  for (const auto& [key, object] : objects_)
    keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  put_uleb(out, keys.size());
  for (std::uint64_t key : keys) {
    const Object& object = *objects_.at(key);
    // Unpacks the key; the mask recovers the actor index only while kMaxActors is the power of two
    // that matches the 24-bit shift.
    put_uleb(out, key >> 24);
    put_uleb(out, key & (kMaxActors - 1));
    out.push_back(static_cast<char>(object.type));
    if (object.type == ObjType::Map) {
      put_uleb(out, object.entries.size());
      // The decoder rejects map keys that are not strictly ascending, so this loop must visit
      // entries in ascending key order.
      for (const auto& [name, entry] : object.entries) {
        put_string(out, name);
        put_uleb(out, entry.counter);
        put_uleb(out, entry.actor);
        put_value(out, entry.value);
      }
      continue;
    }
    // Lists and text share the element encoding; only a list follows it with the values its
    // element payloads index into.
    put_sequence(out, object.seq);
    if (object.type == ObjType::List) {
      put_uleb(out, object.values.size());
      for (const Value& value : object.values)
        put_value(out, value);
    }
  }
  // The decoder requires places strictly ascending by (map key, key name) and each object list
  // ascending, so this must keep displaced_'s own order.
  put_uleb(out, displaced_.size());
  for (const auto& [place, refs] : displaced_) {
    put_uleb(out, place.first >> 24);
    put_uleb(out, place.first & (kMaxActors - 1));
    put_string(out, place.second);
    put_uleb(out, refs.size());
    for (const ObjRef& ref : refs) {
      put_uleb(out, ref.id.counter);
      put_uleb(out, ref.id.actor);
      out.push_back(static_cast<char>(ref.type));
    }
  }
  return out;
}

// Reads a snapshot into a fresh Document, checking every id, count and reference against what
// the snapshot itself declares.
class Document::SnapshotDecoder {
 public:
  explicit SnapshotDecoder(std::string_view bytes) : in_(bytes) {}

  // Reads the sections in the order encode_snapshot writes them. doc_ was built with an actor of
  // its own, so its actor tables and objects are cleared first and indices then match the
  // snapshot's.
  Result<Document> run() {
    std::uint8_t version = in_.byte();
    if (in_.failed())
      return Error{"snapshot is empty"};
    if (version != kSnapshotVersion)
      return Error{"unsupported snapshot format version " + std::to_string(version)};
    doc_.actors_.clear();
    doc_.actor_index_.clear();
    doc_.actor_seq_.clear();
    doc_.actor_changes_.clear();
    doc_.objects_.clear();
    if (Status history = read_history(); !history)
      return std::move(history).take_error();
    if (Status objects = read_objects(); !objects)
      return std::move(objects).take_error();
    if (Status displaced = read_displaced(); !displaced)
      return std::move(displaced).take_error();
    if (!in_.at_end())
      return Error{"snapshot has trailing bytes"};
    // The + 1 leaves room below kMaxActors for the fresh random actor interned next, so the
    // decoded document writes new changes under its own identity rather than one from the
    // snapshot.
    if (doc_.actors_.size() + 1 >= kMaxActors)
      return Error{"snapshot has too many actors"};
    doc_.self_ = doc_.intern(random_actor());
    return std::move(doc_);
  }

 private:
  Error truncated() const { return Error{"snapshot is truncated or malformed"}; }

  // Each actor takes 16 bytes, and at least one must be declared. Actor indices are the order the
  // actors appear in.
  Status read_history() {
    std::uint64_t actors = in_.count(16);
    if (in_.failed() || actors == 0 || actors >= kMaxActors)
      return truncated();
    for (std::uint64_t i = 0; i < actors; ++i) {
      ActorId actor = in_.fixed<16>();
      if (!doc_.actor_index_.emplace(actor, static_cast<std::uint32_t>(i)).second)
        return Error{"snapshot names an actor twice"};
      doc_.actors_.push_back(actor);
      doc_.actor_changes_.emplace_back();
    }
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < actors; ++i) {
      std::uint64_t seq = in_.uleb();
      // A per-actor sequence number larger than the bytes left cannot be backed by that many
      // hashes, so it fails before the sum is trusted.
      if (seq > in_.remaining())  // every change needs its 32-byte hash below
        return truncated();
      total += seq;
      doc_.actor_seq_.push_back(seq);
    }
    doc_.max_op_ = in_.uleb();
    if (doc_.max_op_ > kMaxCounter)
      return Error{"snapshot has an invalid counter"};
    // Each change takes at least 33 bytes: its 32-byte hash and at least one byte of LEB128
    // counter.
    std::uint64_t hashes = in_.count(33);
    if (in_.failed())
      return truncated();
    // Every change must be counted once: the number of hashes equals the sum of the per-actor
    // sequence numbers.
    if (hashes != total)
      return Error{"snapshot's changes do not match its sequence numbers"};
    doc_.by_hash_.reserve(hashes);
    for (std::uint64_t i = 0; i < hashes; ++i) {
      ChangeHash hash = in_.fixed<32>();
      std::uint64_t last_counter = in_.uleb();
      if (in_.failed())
        return truncated();
      if (last_counter > doc_.max_op_)
        return Error{"snapshot holds a change past its counters"};
      if (!doc_.by_hash_.insert(hash, last_counter))
        return Error{"snapshot names a change twice"};
    }
    std::uint64_t heads = in_.count(32);
    // Failures stick, so one check after the loop covers every head read.
    for (std::uint64_t i = 0; i < heads; ++i)
      doc_.heads_.push_back(in_.fixed<32>());
    if (in_.failed())
      return truncated();
    // Heads must be strictly ascending (any adjacent pair where the first is not less fails), each
    // must name a loaded change, and there are heads exactly when there are changes.
    bool canonical = std::adjacent_find(doc_.heads_.begin(), doc_.heads_.end(),
                                        [](const ChangeHash& a, const ChangeHash& b) { return !(a < b); }) ==
                     doc_.heads_.end();
    bool known = std::all_of(doc_.heads_.begin(), doc_.heads_.end(),
                             [this](const ChangeHash& h) { return doc_.by_hash_.contains(h); });
    if (!canonical || !known || (heads == 0) != (hashes == 0))
      return Error{"snapshot heads are not among its changes"};
    return {};
  }

  // An op id inside the snapshot: counter 1 .. max op, a declared actor.
  bool valid_id(std::uint64_t counter, std::uint64_t actor) const {
    // Counter 0 is kept for the root, so no other id may use it.
    return counter >= 1 && counter <= doc_.max_op_ && actor < doc_.actors_.size();
  }

  // Each object takes at least 3 bytes. Its content is read before it is stored, and a repeated id
  // is rejected. References collected in refs_ are checked only after every object is loaded,
  // because a value may name an object that appears later.
  Status read_objects() {
    std::uint64_t count = in_.count(3);
    for (std::uint64_t i = 0; i < count && !in_.failed(); ++i) {
      std::uint64_t counter = in_.uleb();
      std::uint64_t actor = in_.uleb();
      std::uint8_t type = in_.byte();
      if (in_.failed())
        return truncated();
      bool root = counter == 0 && actor == 0;
      if ((!root && !valid_id(counter, actor)) || type > static_cast<std::uint8_t>(ObjType::Text))
        return Error{"snapshot holds an invalid object"};
      // Any valid id has counter at least 1, so its packed key is never 0 and cannot clash with
      // the root's.
      std::uint64_t key = root ? 0 : elem_key(counter, static_cast<std::uint32_t>(actor));
      auto object = std::make_unique<Object>(static_cast<ObjType>(type));
      Status content = object->type == ObjType::Map ? read_map(*object) : read_sequence(*object);
      if (!content)
        return content;
      if (!doc_.objects_.emplace(key, std::move(object)).second)
        return Error{"snapshot holds an object twice"};
    }
    if (in_.failed())
      return truncated();
    Object* root = doc_.find_object(0, 0);
    if (root == nullptr || root->type != ObjType::Map)
      return Error{"snapshot has no root map"};
    for (const ObjRef& ref : refs_) {
      Object* target = doc_.find_object(ref.id.counter, ref.id.actor);
      if (ref.id.counter == 0 || target == nullptr || target->type != ref.type)
        return Error{"snapshot refers to a missing object"};
    }
    return {};
  }

  // Checked like Document::displace keeps them: every map and object exists, each list is
  // ascending and non-empty, places ascend.
  Status read_displaced() {
    // Each entry takes at least 4 bytes. The map is looked up only for the root or a valid id; the
    // place must sort strictly after the last one stored, so places ascend and never repeat.
    std::uint64_t count = in_.count(4);
    for (std::uint64_t i = 0; i < count; ++i) {
      std::uint64_t counter = in_.uleb();
      std::uint64_t actor = in_.uleb();
      std::string key(in_.string());
      std::uint64_t refs = in_.count(3);
      if (in_.failed())
        return truncated();
      bool root = counter == 0 && actor == 0;
      Object* map = root || valid_id(counter, actor)
                        ? doc_.find_object(counter, static_cast<std::uint32_t>(actor))
                        : nullptr;
      std::pair<std::uint64_t, std::string> place{
          root ? 0 : elem_key(counter, static_cast<std::uint32_t>(actor)), std::move(key)};
      if (map == nullptr || map->type != ObjType::Map || refs == 0 ||
          (!doc_.displaced_.empty() && !(doc_.displaced_.rbegin()->first < place)))
        return Error{"snapshot holds an invalid displaced entry"};
      // The empty list is created only once the place has passed every check.
      std::vector<ObjRef>& list = doc_.displaced_[std::move(place)];
      for (std::uint64_t r = 0; r < refs; ++r) {
        std::uint64_t ref_counter = in_.uleb();
        std::uint64_t ref_actor = in_.uleb();
        std::uint8_t type = in_.byte();
        if (in_.failed())
          return truncated();
        Object* target = valid_id(ref_counter, ref_actor)
                             ? doc_.find_object(ref_counter, static_cast<std::uint32_t>(ref_actor))
                             : nullptr;
        if (target == nullptr || static_cast<std::uint8_t>(target->type) != type)
          return Error{"snapshot displaces a missing object"};
        ObjRef ref{ObjId{ref_counter, static_cast<std::uint32_t>(ref_actor)}, target->type};
        // When counters tie, the actors' 16-byte ids are compared rather than their indices, which
        // are local to this document; the comparison is strict, so a repeated object is rejected.
        bool ascending =
            list.empty() || (list.back().id.counter != ref_counter
                                 ? list.back().id.counter < ref_counter
                                 : doc_.actors_[list.back().id.actor] < doc_.actors_[ref.id.actor]);
        if (!ascending)
          return Error{"snapshot holds an invalid displaced entry"};
        list.push_back(ref);
      }
    }
    return in_.failed() ? truncated() : Status{};
  }

  // Each entry takes at least 4 bytes: key length, counter, actor and value tag. Keys are views
  // into the input, so previous stays valid. Keys must strictly ascend, so appending with an end
  // hint keeps the order and no key repeats.
  Status read_map(Object& object) {
    std::uint64_t count = in_.count(4);
    std::string_view previous;
    for (std::uint64_t i = 0; i < count; ++i) {
      std::string_view key = in_.string();
      std::uint64_t counter = in_.uleb();
      std::uint64_t actor = in_.uleb();
      std::optional<Value> value = read_value();
      if (in_.failed() || !value)
        return truncated();
      if ((i > 0 && key <= previous) || !valid_id(counter, actor))
        return Error{"snapshot holds an invalid map entry"};
      object.entries.emplace_hint(
          object.entries.end(), std::string(key),
          Object::Entry{counter, static_cast<std::uint32_t>(actor), std::move(*value)});
      previous = key;
    }
    return in_.failed() ? truncated() : Status{};
  }

  // Each element takes at least one byte and each run at least four: counter, actor, length and
  // one element.
  Status read_sequence(Object& object) {
    std::uint64_t total = in_.count(1);
    object.seq.reserve_loaded(total);
    std::uint64_t loaded = 0;
    std::uint64_t payloads = 0;  // the largest list payload, checked against the values below
    std::uint64_t runs = in_.count(4);
    for (std::uint64_t r = 0; r < runs; ++r) {
      std::uint64_t counter = in_.uleb();
      std::uint64_t actor = in_.uleb();
      std::uint64_t length = in_.count(1);
      // Writing the bound as length - 1 > max_op_ - counter avoids overflow, since valid_id
      // already ensures counter <= max_op_; with max op 10 and counter 8, length 3 passes and
      // length 4 fails.
      if (in_.failed() || length == 0 || !valid_id(counter, actor) || length - 1 > doc_.max_op_ - counter)
        return Error{"snapshot holds an invalid sequence"};
      for (std::uint64_t i = 0; i < length; ++i) {
        std::uint64_t coded = in_.uleb();
        std::uint64_t payload = coded >> 1;
        // A text payload must be a Unicode scalar value, and a list payload must stay below the
        // tombstone bit.
        bool fits = object.type == ObjType::Text ? is_scalar_value(payload) : payload < SeqElem::kDeleted;
        if (in_.failed() || !fits)
          return Error{"snapshot holds an invalid sequence element"};
        auto bits = static_cast<std::uint32_t>(payload) | ((coded & 1) != 0 ? SeqElem::kDeleted : 0);
        // Counting first stops runs that hold more elements than declared; append_loaded rejects
        // an id that repeats.
        if (++loaded > total ||
            !object.seq.append_loaded({counter + i, static_cast<std::uint32_t>(actor), bits}))
          return Error{"snapshot holds an invalid sequence element"};
        // Holds the largest payload plus one, the fewest values the list needs; payloads 0, 4 and
        // 2 need 5 values. Removed elements count too.
        payloads = std::max(payloads, payload + 1);
      }
    }
    if (loaded != total)
      return Error{"snapshot holds an invalid sequence"};
    if (object.type == ObjType::List) {
      std::uint64_t values = in_.count(1);
      for (std::uint64_t i = 0; i < values; ++i) {
        std::optional<Value> value = read_value();
        if (!value)
          return truncated();
        object.values.push_back(std::move(*value));
      }
      // Only too few values are rejected; values that no element names are kept.
      if (payloads > object.values.size())
        return Error{"snapshot holds a list element without a value"};
    }
    return {};
  }

  std::optional<Value> read_value() {
    switch (in_.byte()) {
      case kString:
        return Value(std::string(in_.string()));
      case kInt:
        return Value(in_.zigzag());
      case kUint:
        return Value(in_.uleb());
      case kFalse:
        return Value(false);
      case kTrue:
        return Value(true);
      // The id is checked here, but whether the object exists and has this type is checked in
      // read_objects through refs_.
      case kObject: {
        std::uint64_t counter = in_.uleb();
        std::uint64_t actor = in_.uleb();
        std::uint8_t type = in_.byte();
        if (in_.failed() || !valid_id(counter, actor) || type > static_cast<std::uint8_t>(ObjType::Text))
          return std::nullopt;
        ObjRef ref{ObjId{counter, static_cast<std::uint32_t>(actor)}, static_cast<ObjType>(type)};
        refs_.push_back(ref);
        return Value(ref);
      }
      default:
        return std::nullopt;
    }
  }

  ByteReader in_;
  Document doc_{ActorId{}};
  // Every object reference read from a value, for read_objects to check once all objects are
  // loaded.
  std::vector<ObjRef> refs_;
};

Result<Document> Document::decode_snapshot(std::string_view bytes) {
  // A new decoder for each call, so no reader or partly built document carries over between
  // snapshots.
  return SnapshotDecoder(bytes).run();
}

}  // namespace dbc::platform::crdt
