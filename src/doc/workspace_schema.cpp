/*
 * Reads the workspace document's connections, saved queries and editor text, and creates the
 * editor's text object when something needs to write to it. The readers are lenient: a missing or
 * wrongly typed value becomes an empty string, 0 or false, or its entry is skipped, and entries
 * marked "removed" never reach either list. Writes go through ensure_editor_text, which builds the
 * root "editor" map and its "sql" text when either is absent, so replace_editor_text always has a
 * target. A failure to create either object aborts the process.
 */
#include "doc/workspace_schema.h"

#include <cstdio>
#include <cstdlib>

#include "doc/entries.h"

namespace dbc::doc {

namespace pd = platform::doc;

namespace {

// Reserved for put_object failures that the calls below treat as impossible; the process stops
// with the message on stderr rather than continuing without an editor text.
[[noreturn]] void invariant_violated(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::abort();
}

// Low 16 bits of an integer port, 0 for anything else.
std::uint16_t port_at(const pd::Document& doc, pd::ObjId map) {
  // A read error and an absent key both give 0.
  Result<std::optional<pd::Value>> value = doc.get(map, "port");
  if (!value || !*value)
    return 0;
  // Signed and unsigned values are both truncated, not range-checked: 70000 gives 4464, and -1
  // gives 65535.
  if (const auto* i = std::get_if<std::int64_t>(&**value))
    return static_cast<std::uint16_t>(*i);
  if (const auto* u = std::get_if<std::uint64_t>(&**value))
    return static_cast<std::uint16_t>(*u);
  return 0;
}

model::ConnectionSpec read_connection(const pd::Document& doc, pd::ObjId entry) {
  model::ConnectionSpec spec;
  std::optional<model::Uuid> id = model::Uuid::parse(string_at(doc, entry, "id"));
  // An id that does not parse gets a fresh random v4 id, so such an entry shows a different id on
  // each read.
  spec.id = id ? *id : model::Uuid::new_v4();
  spec.name = string_at(doc, entry, "name");
  spec.engine = model::parse_engine_kind(string_at(doc, entry, "engine"));
  spec.host = string_at(doc, entry, "host");
  spec.port = port_at(doc, entry);
  spec.database = string_at(doc, entry, "database");
  spec.user = string_at(doc, entry, "user");
  spec.file_path = string_at(doc, entry, "file_path");
  // Only the boolean true marks a sample; a string "true" or the number 1 does not.
  spec.is_sample = is_true_at(doc, entry, "is_sample");
  return spec;
}

// Calls `f` with every map of the root list `key` that is not marked removed.
template <class F>
void for_each_live_entry(const pd::Document& doc, std::string_view key, F&& f) {
  std::optional<pd::ObjId> list = object_at(doc, pd::Document::root(), key, pd::ObjType::List);
  if (!list)
    return;
  Result<std::size_t> length = doc.length(*list);
  if (!length)
    return;
  // The length is read once, and elements that are not maps are skipped.
  for (std::size_t i = 0; i < *length; ++i) {
    std::optional<pd::ObjId> entry = map_in_list(doc, *list, i);
    if (entry && !is_true_at(doc, *entry, "removed"))
      f(*entry);
  }
}

}  // namespace

std::vector<model::ConnectionSpec> read_connections(const pd::Document& doc) {
  std::vector<model::ConnectionSpec> out;
  for_each_live_entry(doc, "connections",
                      [&](pd::ObjId entry) { out.push_back(read_connection(doc, entry)); });
  return out;
}

std::vector<SavedQuery> read_saved_queries(const pd::Document& doc) {
  std::vector<SavedQuery> out;
  for_each_live_entry(doc, "saved_queries", [&](pd::ObjId entry) {
    // A saved query whose id does not parse is dropped, whereas a connection in the same state is
    // kept with a new id.
    std::optional<model::Uuid> id = model::Uuid::parse(string_at(doc, entry, "id"));
    if (id)
      out.push_back(SavedQuery{*id, string_at(doc, entry, "name"), string_at(doc, entry, "sql")});
  });
  return out;
}

std::string read_editor_text(const pd::Document& doc) {
  // A missing editor map, a "sql" value that is not a text object, or a failed text read each give
  // the empty string.
  std::optional<pd::ObjId> editor = object_at(doc, pd::Document::root(), "editor", pd::ObjType::Map);
  if (!editor)
    return {};
  std::optional<pd::ObjId> sql = object_at(doc, *editor, "sql", pd::ObjType::Text);
  if (!sql)
    return {};
  Result<std::string> text = doc.text(*sql);
  return text ? std::move(text).value() : std::string();
}

pd::ObjId ensure_editor_text(pd::Document& doc) {
  std::optional<pd::ObjId> editor = object_at(doc, pd::Document::root(), "editor", pd::ObjType::Map);
  if (!editor) {
    Result<pd::ObjId> made = doc.put_object(pd::Document::root(), "editor", pd::ObjType::Map);
    if (!made)
      invariant_violated("put_object editor on root never fails");
    editor = *made;
  }
  // An existing text object is reused, so the splice edits it in place instead of replacing it.
  if (std::optional<pd::ObjId> sql = object_at(doc, *editor, "sql", pd::ObjType::Text))
    return *sql;
  Result<pd::ObjId> made = doc.put_object(*editor, "sql", pd::ObjType::Text);
  if (!made)
    invariant_violated("put_object sql text never fails");
  return *made;
}

Status replace_editor_text(pd::Document& doc, std::string_view text) {
  pd::ObjId sql = ensure_editor_text(doc);
  // The splice's Status is returned unchanged.
  return pd::splice_text_diffed(doc, sql, text);
}

}  // namespace dbc::doc
