#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/crdt/document.h"
#include "platform/crdt/sequence.h"

namespace dbc::platform::crdt {

struct Document::Object {
  explicit Object(ObjType t) : type(t) {}

  // A map key's winning write: the op id that wrote it and the value.
  struct Entry {
    std::uint64_t counter = 0;
    std::uint32_t actor = 0;
    Value value;
  };

  ObjType type;
  std::map<std::string, Entry, std::less<>> entries;  // maps
  Sequence seq;                                       // lists and texts
  std::vector<Value> values;                          // list element values, by element payload
};

// Local edits not yet sealed into a change; op references use document actor indices.
struct Document::Pending {
  std::uint64_t start_op = 0;
  std::vector<Op> ops;
};

std::string_view type_name(ObjType type);

// Element ids pack the actor index into 24 bits.
inline constexpr std::size_t kMaxActors = std::size_t{1} << 24;

// Key of an object in the document's object table: 0 for the root map.
inline std::uint64_t object_key(ObjId id) {
  return id.counter == 0 ? 0 : elem_key(id.counter, id.actor);
}

}  // namespace dbc::platform::crdt
