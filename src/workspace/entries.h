#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/crdt/document.h"

namespace dbc::workspace {

// Small readers over the workspace document shared by the schema readers and the mutations. Each
// treats a missing or unreadable value as absent.

// The object of `type` stored at `key` of `map`.
std::optional<platform::crdt::ObjId> object_at(const platform::crdt::Document& doc, platform::crdt::ObjId map,
                                              std::string_view key, platform::crdt::ObjType type);
// The string at `key` (invalid UTF-8 replaced by U+FFFD), or empty when absent or not a string.
std::string string_at(const platform::crdt::Document& doc, platform::crdt::ObjId map, std::string_view key);
// True only for the boolean true.
bool is_true_at(const platform::crdt::Document& doc, platform::crdt::ObjId map, std::string_view key);
// The map at `index` of `list`, if that element is a map.
std::optional<platform::crdt::ObjId> map_in_list(const platform::crdt::Document& doc, platform::crdt::ObjId list,
                                                std::size_t index);
// The first map in `list` whose "id" is a string equal to `id` byte for byte (removed ones too).
std::optional<platform::crdt::ObjId> find_entry(const platform::crdt::Document& doc, platform::crdt::ObjId list,
                                               std::string_view id);

}  // namespace dbc::workspace
