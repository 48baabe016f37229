/*
 * Turns a CRDT document into one comparable string for the fuzz targets and makes fixed actor ids.
 * dump starts at the root map and recurses through maps, lists and texts via dump_value, which
 * also renders scalars. A failed read anywhere makes the whole result nullopt, so checks can tell
 * an unreadable document from a different one. actor_of gives an id with every byte equal to one
 * tag, so replicas 1 to 3 and 9 stay distinct.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/crdt/document.h"

namespace dbc::fuzz {

// A canonical text of everything readable in a document (keys sorted, scalars with their kind,
// objects by type), so replicas compare without their local ids; nullopt when a read fails.
inline std::optional<std::string> dump(const platform::crdt::Document& doc,
                                       platform::crdt::ObjId obj = platform::crdt::Document::root(),
                                       platform::crdt::ObjType type = platform::crdt::ObjType::Map,
                                       int depth = 0) {
  using namespace platform::crdt;
  if (depth > 64)
    return std::string("<deeper>");  // hostile changes can nest without end; compare the top
  auto dump_value = [&](const Value& v) -> std::optional<std::string> {
    // Strings, texts and keys carry their length, so content holding , or } cannot pass for
    // structure: "ab" becomes s2:ab.
    if (const auto* s = std::get_if<std::string>(&v))
      return "s" + std::to_string(s->size()) + ":" + *s;
    if (const auto* i = std::get_if<std::int64_t>(&v))
      return "i" + std::to_string(*i);
    if (const auto* u = std::get_if<std::uint64_t>(&v))
      return "u" + std::to_string(*u);
    if (const auto* b = std::get_if<bool>(&v))
      return *b ? "true" : "false";
    const ObjRef& ref = std::get<ObjRef>(v);
    return dump(doc, ref.id, ref.type, depth + 1);
  };
  if (type == ObjType::Text) {
    Result<std::string> text = doc.text(obj);
    if (!text)
      return std::nullopt;
    return "t" + std::to_string(text->size()) + ":" + *text;
  }
  std::string out;
  if (type == ObjType::List) {
    Result<std::size_t> n = doc.length(obj);
    if (!n)
      return std::nullopt;
    out = "[";
    for (std::size_t i = 0; i < *n; ++i) {
      Result<std::optional<Value>> item = doc.get(obj, i);
      // An index below the length that still reads nothing counts as a failed read.
      if (!item || !item->has_value())
        return std::nullopt;
      std::optional<std::string> text = dump_value(**item);
      if (!text)
        return std::nullopt;
      out += *text + ",";
    }
    return out + "]";
  }
  Result<std::vector<std::string>> keys = doc.keys(obj);
  if (!keys)
    return std::nullopt;
  out = "{";
  for (const std::string& key : *keys) {
    Result<std::optional<Value>> item = doc.get(obj, key);
    if (!item || !item->has_value())
      return std::nullopt;
    std::optional<std::string> text = dump_value(**item);
    if (!text)
      return std::nullopt;
    out += std::to_string(key.size()) + ":" + key + "=" + *text + ",";
  }
  return out + "}";
}

// Value-initialised and then filled, so every byte of the id is `tag`.
inline platform::crdt::ActorId actor_of(std::uint8_t tag) {
  platform::crdt::ActorId id{};
  id.fill(tag);
  return id;
}

}  // namespace dbc::fuzz
