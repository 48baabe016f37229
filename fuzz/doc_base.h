#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "doc_dump.h"
#include "platform/crdt/document.h"

namespace dbc::fuzz {

// Two changes of actor 1 that fuzzed changes can build on: scalars, a list, a placed map with
// a text, as the workspace holds them.
inline const std::vector<std::string>& base_changes() {
  static const std::vector<std::string> changes = [] {
    platform::crdt::Document d(actor_of(1));
    (void)d.put(platform::crdt::Document::root(), "a", std::int64_t{1});
    Result<platform::crdt::ObjId> list =
        d.put_object(platform::crdt::Document::root(), "connections", platform::crdt::ObjType::List);
    (void)d.insert(*list, 0, std::string("x"));
    Result<platform::crdt::ObjId> editor =
        d.put_placed_object(platform::crdt::Document::root(), "editor", platform::crdt::ObjType::Map);
    Result<platform::crdt::ObjId> sql = d.put_placed_object(*editor, "sql", platform::crdt::ObjType::Text);
    (void)d.splice_text(*sql, 0, 0, "SELECT 1");
    (void)d.commit();
    (void)d.splice_text(*sql, 7, 1, "2;");
    (void)d.insert(*list, 1, std::uint64_t{7});
    (void)d.commit();
    std::vector<std::string> bytes;
    for (const platform::crdt::Change& change : d.changes())
      bytes.push_back(change.bytes);
    return bytes;
  }();
  return changes;
}

}  // namespace dbc::fuzz
