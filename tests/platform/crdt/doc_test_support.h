#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/crdt/document.h"

namespace dbc::platform::crdt::testing {

inline ActorId actor_of(std::uint8_t tag) {
  ActorId id{};
  id.fill(tag);
  return id;
}

// A canonical text of everything readable in the document (keys sorted, scalars with their kind,
// objects by type), so two replicas can be compared without looking at replica-local ids.
inline std::string dump(const Document& doc, ObjId obj = Document::root(), ObjType type = ObjType::Map) {
  auto dump_value = [&doc](const Value& v) -> std::string {
    if (const auto* s = std::get_if<std::string>(&v))
      return "s\"" + *s + "\"";
    if (const auto* i = std::get_if<std::int64_t>(&v))
      return "i" + std::to_string(*i);
    if (const auto* u = std::get_if<std::uint64_t>(&v))
      return "u" + std::to_string(*u);
    if (const auto* b = std::get_if<bool>(&v))
      return *b ? "true" : "false";
    const ObjRef& ref = std::get<ObjRef>(v);
    return dump(doc, ref.id, ref.type);
  };
  std::string out;
  if (type == ObjType::Text)
    return "t\"" + doc.text(obj).value() + "\"";
  if (type == ObjType::List) {
    out = "[";
    std::size_t n = doc.length(obj).value();
    for (std::size_t i = 0; i < n; ++i)
      out += dump_value(*doc.get(obj, i).value()) + ",";
    return out + "]";
  }
  out = "{";
  std::vector<std::string> keys = doc.keys(obj).value();
  for (const std::string& key : keys) {
    out += key + ":" + dump_value(*doc.get(obj, key).value()) + ",";
  }
  return out + "}";
}

inline ObjRef ref_at(const Document& doc, ObjId map, const std::string& key) {
  return std::get<ObjRef>(*doc.get(map, key).value());
}

// Delivers every change `from` has applied to `to`.
inline void deliver_all(const Document& from, Document& to) {
  for (const Change& change : from.changes()) {
    Status status = to.apply_encoded(change.bytes);
    if (!status)
      ADD_FAILURE() << status.error();
  }
}

}  // namespace dbc::platform::crdt::testing
