#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/result.h"
#include "platform/crdt/types.h"

namespace dbc::platform::crdt {

// An operation id inside one change: an index into the change's actor table (0 is the change's
// own actor) and a Lamport counter. Counter 0 names the root map (as an object) or the head of a
// sequence (as an insertion reference).
struct OpRef {
  std::uint32_t actor = 0;
  std::uint64_t counter = 0;
  bool operator==(const OpRef&) const = default;
};

enum class OpKind : std::uint8_t { Put = 1, Insert = 2, InsertText = 3, Delete = 4 };

// A Put value naming an object by its place (the map, the key and the type) instead of by the op
// that writes it: every replica that puts it there names the same object.
struct PlacedObject {
  ObjType type = ObjType::Map;
  bool operator==(const PlacedObject&) const = default;
};

// Value carried by Put and Insert: a scalar, the type of a new object created by the op, or (Put
// only) a placed object.
using OpValue = std::variant<std::string, std::int64_t, std::uint64_t, bool, ObjType, PlacedObject>;

// One operation. Each op takes one Lamport counter, except InsertText, which takes one per code
// point (code point i of the text gets start + i and follows code point i - 1).
struct Op {
  OpKind kind = OpKind::Put;
  OpRef obj;         // the map, list or text the op edits
  OpRef ref;         // Insert/InsertText: element to insert after; Delete: first element
  std::string text;  // Put: the key; InsertText: the UTF-8 text
  OpValue value;     // Put, Insert
  // Delete: run of elements ref.counter .. ref.counter + count - 1 (same actor);
  // InsertText: the number of code points of `text` (derived, not encoded).
  std::uint64_t count = 0;
};

// Counters an op takes (see Op).
std::uint64_t op_width(const Op& op);

// Counters above this are refused, so ids pack into 64-bit keys.
inline constexpr std::uint64_t kMaxCounter = (std::uint64_t{1} << 40) - 1;

// A batch of operations by one actor. `bytes` is the canonical encoding and `hash` its SHA-256;
// `ops` may be empty once a Document has applied the change (the bytes keep everything).
struct Change {
  ActorId actor{};
  std::uint64_t seq = 0;         // 1, 2, ... per actor
  std::uint64_t start_op = 0;    // Lamport counter of the first op
  std::vector<ChangeHash> deps;  // heads of the writer when the change was made, sorted
  std::vector<ActorId> actors;   // the actor table; actors[0] == actor
  std::vector<Op> ops;
  std::string bytes;
  ChangeHash hash{};
};

// Encodes the change's fields into `bytes` and sets `hash`. Requires a valid change.
void seal_change(Change& change);

// Parses and checks a change (format version, bounds, actor table, UTF-8 of text inserts,
// counter range); the hash is computed from the bytes. Never trusts a length it has not checked,
// and accepts only the bytes seal_change would write, so a change has exactly one hash.
Result<Change> decode_change(std::string_view bytes);

ChangeHash sha256(std::string_view bytes);

}  // namespace dbc::platform::crdt
