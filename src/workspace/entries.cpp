/*
 * Reads values out of the collaborative document and folds every failure into one absent result: a
 * failed read, a missing key and a value of the wrong kind all look the same to callers.
 * find_entry builds on map_in_list and scans the list from the start, comparing each entry's "id".
 * A lookup therefore costs the length of the list, and an entry whose element is not a map is
 * skipped rather than ending the scan.
 */
#include "workspace/entries.h"

#include "model/text.h"

namespace dbc::workspace {

namespace pd = platform::crdt;

std::optional<pd::ObjId> object_at(const pd::Document& doc, pd::ObjId map, std::string_view key,
                                   pd::ObjType type) {
  Result<std::optional<pd::Value>> value = doc.get(map, key);
  // The first test catches a failed read and the second catches a key with no value; both give
  // absent.
  if (!value || !*value)
    return std::nullopt;
  const auto* ref = std::get_if<pd::ObjRef>(&**value);
  // A reference to an object of another kind, such as a Text where a List is wanted, is treated as
  // absent rather than returned.
  if (ref == nullptr || ref->type != type)
    return std::nullopt;
  return ref->id;
}

std::string string_at(const pd::Document& doc, pd::ObjId map, std::string_view key) {
  Result<std::optional<pd::Value>> value = doc.get(map, key);
  if (!value || !*value)
    return {};
  const auto* text = std::get_if<std::string>(&**value);
  // Other replicas' changes are not trusted to hold valid UTF-8.
  return text == nullptr ? std::string() : model::to_valid_utf8(*text);
}

bool is_true_at(const pd::Document& doc, pd::ObjId map, std::string_view key) {
  Result<std::optional<pd::Value>> value = doc.get(map, key);
  if (!value || !*value)
    return false;
  const auto* flag = std::get_if<bool>(&**value);
  return flag != nullptr && *flag;
}

std::optional<pd::ObjId> map_in_list(const pd::Document& doc, pd::ObjId list, std::size_t index) {
  Result<std::optional<pd::Value>> value = doc.get(list, index);
  if (!value || !*value)
    return std::nullopt;
  const auto* ref = std::get_if<pd::ObjRef>(&**value);
  if (ref == nullptr || ref->type != pd::ObjType::Map)
    return std::nullopt;
  return ref->id;
}

std::optional<pd::ObjId> find_entry(const pd::Document& doc, pd::ObjId list, std::string_view id) {
  Result<std::size_t> length = doc.length(list);
  if (!length)
    return std::nullopt;
  for (std::size_t i = 0; i < *length; ++i) {
    std::optional<pd::ObjId> entry = map_in_list(doc, list, i);
    if (!entry)
      continue;
    // The raw stored string is compared here, not string_at's repaired text, so an id holding
    // invalid UTF-8 never matches its U+FFFD-replaced form.
    Result<std::optional<pd::Value>> value = doc.get(*entry, "id");
    if (!value || !*value)
      continue;
    const auto* text = std::get_if<std::string>(&**value);
    if (text != nullptr && *text == id)
      return entry;
  }
  return std::nullopt;
}

}  // namespace dbc::workspace
