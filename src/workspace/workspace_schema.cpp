#include "workspace/workspace_schema.h"

#include <cstdio>
#include <cstdlib>
#include <set>

#include "workspace/entries.h"

namespace dbc::workspace {

namespace pd = platform::crdt;

namespace {

[[noreturn]] void invariant_violated(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::abort();
}

// Low 16 bits of an integer port, 0 for anything else.
std::uint16_t port_at(const pd::Document& doc, pd::ObjId map) {
  Result<std::optional<pd::Value>> value = doc.get(map, "port");
  if (!value || !*value)
    return 0;
  if (const auto* i = std::get_if<std::int64_t>(&**value))
    return static_cast<std::uint16_t>(*i);
  if (const auto* u = std::get_if<std::uint64_t>(&**value))
    return static_cast<std::uint16_t>(*u);
  return 0;
}

model::ConnectionSpec read_connection(const pd::Document& doc, pd::ObjId entry) {
  model::ConnectionSpec spec;
  std::optional<model::Uuid> id = model::Uuid::parse(string_at(doc, entry, "id"));
  spec.id = id ? *id : model::Uuid::new_v4();
  spec.name = string_at(doc, entry, "name");
  spec.engine = model::parse_engine_kind(string_at(doc, entry, "engine"));
  spec.host = string_at(doc, entry, "host");
  spec.port = port_at(doc, entry);
  spec.database = string_at(doc, entry, "database");
  spec.user = string_at(doc, entry, "user");
  spec.file_path = string_at(doc, entry, "file_path");
  spec.is_sample = is_true_at(doc, entry, "is_sample");
  return spec;
}

// Calls `f` with every map of `list`.
template <class F>
void for_each_entry(const pd::Document& doc, pd::ObjId list, F&& f) {
  Result<std::size_t> length = doc.length(list);
  if (!length)
    return;
  for (std::size_t i = 0; i < *length; ++i) {
    if (std::optional<pd::ObjId> entry = map_in_list(doc, list, i))
      f(*entry);
  }
}

// Calls `f` with every map of the root list `key` that is not marked removed. Of entries with the
// same id only the first counts, as for the mutations: two replicas gathering the same hidden
// entry at once each add a copy.
template <class F>
void for_each_live_entry(const pd::Document& doc, std::string_view key, F&& f) {
  std::optional<pd::ObjId> list = object_at(doc, pd::Document::root(), key, pd::ObjType::List);
  if (!list)
    return;
  std::set<std::string, std::less<>> seen;
  for_each_entry(doc, *list, [&](pd::ObjId entry) {
    std::string id = string_at(doc, entry, "id");
    if (!id.empty() && !seen.insert(std::move(id)).second)
      return;
    if (!is_true_at(doc, entry, "removed"))
      f(entry);
  });
}

std::optional<pd::Scalar> scalar_of(const pd::Value& value) {
  return std::visit(
      [](const auto& v) -> std::optional<pd::Scalar> {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, pd::ObjRef>) {
          return std::nullopt;
        } else {
          return pd::Scalar(v);
        }
      },
      value);
}

// Workspaces written before the root containers were placed may hold a list per replica that
// created one at the same time; only one stands at the key. Copies every entry of the hidden
// lists whose id the standing list lacks, with its scalar fields (entries without an id cannot
// be told apart from their copies and stay where they are).
void gather_hidden_entries(pd::Document& doc, std::string_view key) {
  std::optional<pd::ObjId> list = object_at(doc, pd::Document::root(), key, pd::ObjType::List);
  Result<std::vector<pd::ObjRef>> hidden = doc.displaced(pd::Document::root(), key);
  if (!list || !hidden || hidden->empty())
    return;
  std::set<std::string, std::less<>> ids;
  for_each_entry(doc, *list, [&](pd::ObjId entry) { ids.insert(string_at(doc, entry, "id")); });
  for (const pd::ObjRef& other : *hidden) {
    if (other.type != pd::ObjType::List)
      continue;
    for_each_entry(doc, other.id, [&](pd::ObjId entry) {
      std::string id = string_at(doc, entry, "id");
      if (id.empty() || !ids.insert(id).second)
        return;
      Result<std::size_t> length = doc.length(*list);
      Result<std::vector<std::string>> fields = doc.keys(entry);
      if (!length || !fields)
        return;
      Result<pd::ObjId> copy = doc.insert_object(*list, *length, pd::ObjType::Map);
      if (!copy)
        return;
      for (const std::string& field : *fields) {
        Result<std::optional<pd::Value>> value = doc.get(entry, field);
        if (value && *value) {
          if (std::optional<pd::Scalar> scalar = scalar_of(**value))
            (void)doc.put(*copy, field, std::move(*scalar));
        }
      }
    });
  }
}

// Moves the characters of hidden editor texts (each replica's own "editor" map or "sql" text in
// older workspaces) to the end of the standing one, as concurrent typing at one place would keep
// both. Moving rather than copying leaves nothing to gather the next time.
void gather_hidden_editor_texts(pd::Document& doc, pd::ObjId editor, pd::ObjId sql) {
  std::vector<pd::ObjId> texts;
  auto texts_of = [&](pd::ObjId map) {
    if (std::optional<pd::ObjId> text = object_at(doc, map, "sql", pd::ObjType::Text))
      texts.push_back(*text);
    if (Result<std::vector<pd::ObjRef>> hidden = doc.displaced(map, "sql")) {
      for (const pd::ObjRef& ref : *hidden) {
        if (ref.type == pd::ObjType::Text)
          texts.push_back(ref.id);
      }
    }
  };
  texts_of(editor);
  if (Result<std::vector<pd::ObjRef>> hidden = doc.displaced(pd::Document::root(), "editor")) {
    for (const pd::ObjRef& ref : *hidden) {
      if (ref.type == pd::ObjType::Map)
        texts_of(ref.id);
    }
  }
  for (pd::ObjId text : texts) {
    Result<std::size_t> size = doc.length(text);
    if (text == sql || !size || *size == 0)
      continue;
    Result<std::string> content = doc.text(text);
    Result<std::size_t> end = doc.length(sql);
    if (content && end && doc.splice_text(sql, *end, 0, *content))
      (void)doc.splice_text(text, 0, *size, "");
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
    std::optional<model::Uuid> id = model::Uuid::parse(string_at(doc, entry, "id"));
    if (id)
      out.push_back(SavedQuery{*id, string_at(doc, entry, "name"), string_at(doc, entry, "sql")});
  });
  return out;
}

std::string read_editor_text(const pd::Document& doc) {
  std::optional<pd::ObjId> editor = object_at(doc, pd::Document::root(), "editor", pd::ObjType::Map);
  if (!editor)
    return {};
  std::optional<pd::ObjId> sql = object_at(doc, *editor, "sql", pd::ObjType::Text);
  if (!sql)
    return {};
  Result<std::string> text = doc.text(*sql);
  return text ? std::move(text).value() : std::string();
}

pd::ObjId place_editor_text(pd::Document& doc) {
  gather_hidden_entries(doc, "connections");
  gather_hidden_entries(doc, "saved_queries");
  std::optional<pd::ObjId> editor = object_at(doc, pd::Document::root(), "editor", pd::ObjType::Map);
  if (!editor) {
    Result<pd::ObjId> made = doc.put_placed_object(pd::Document::root(), "editor", pd::ObjType::Map);
    if (!made)
      invariant_violated("put_object editor on root never fails");
    editor = *made;
  }
  std::optional<pd::ObjId> sql = object_at(doc, *editor, "sql", pd::ObjType::Text);
  if (!sql) {
    Result<pd::ObjId> made = doc.put_placed_object(*editor, "sql", pd::ObjType::Text);
    if (!made)
      invariant_violated("put_object sql text never fails");
    sql = *made;
  }
  gather_hidden_editor_texts(doc, *editor, *sql);
  return *sql;
}

Status replace_editor_text(pd::Document& doc, std::string_view text) {
  pd::ObjId sql = place_editor_text(doc);
  return pd::splice_text_diffed(doc, sql, text);
}

}  // namespace dbc::workspace
