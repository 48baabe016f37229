#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/doc/document.h"

namespace dbc::doc {

// Small readers over the workspace document shared by the schema readers and the mutations. Each
// treats a missing or unreadable value as absent.

// The object of `type` stored at `key` of `map`.
std::optional<platform::doc::ObjId> object_at(const platform::doc::Document& doc, platform::doc::ObjId map,
                                              std::string_view key, platform::doc::ObjType type);
// The string at `key` (invalid UTF-8 replaced by U+FFFD), or empty when absent or not a string.
std::string string_at(const platform::doc::Document& doc, platform::doc::ObjId map, std::string_view key);
// True only for the boolean true.
bool is_true_at(const platform::doc::Document& doc, platform::doc::ObjId map, std::string_view key);
// The map at `index` of `list`, if that element is a map.
std::optional<platform::doc::ObjId> map_in_list(const platform::doc::Document& doc, platform::doc::ObjId list,
                                                std::size_t index);
// The first map in `list` whose "id" is a string equal to `id` byte for byte (removed ones too).
std::optional<platform::doc::ObjId> find_entry(const platform::doc::Document& doc, platform::doc::ObjId list,
                                               std::string_view id);

}  // namespace dbc::doc
