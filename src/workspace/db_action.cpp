/*
 * Turns connection and saved-query edits into DbAction values, encodes them as a payload named by
 * their variant, and applies them to a shared document. The document holds two root lists,
 * "connections" and "saved_queries", whose map entries are found by their "id" field. Removal sets
 * a "removed" flag instead of deleting the entry. Adding or saving an id that already exists
 * revives its entry rather than appending another. Each apply returns the first write error,
 * except where an update deliberately ignores it.
 */
#include "workspace/db_action.h"

#include "workspace/entries.h"
#include "model/overloaded.h"
#include "platform/dispatch/payload_json.h"

namespace dbc::workspace {

namespace pd = platform::crdt;

namespace {

using platform::dispatch::PayloadWriter;

// The root list `key`, created when it is absent or of another kind.
Result<pd::ObjId> ensure_list(pd::Document& doc, std::string_view key) {
  if (std::optional<pd::ObjId> list = object_at(doc, pd::Document::root(), key, pd::ObjType::List))
    return *list;
  // The creation error, if any, is passed straight to the caller.
  return doc.put_placed_object(pd::Document::root(), key, pd::ObjType::List);
}

// The entry with `id` in the root list `key`, if both exist.
std::optional<pd::ObjId> existing_entry(const pd::Document& doc, std::string_view key, std::string_view id) {
  // Unlike ensure_list, this never creates the list, so a lookup leaves the document unchanged.
  std::optional<pd::ObjId> list = object_at(doc, pd::Document::root(), key, pd::ObjType::List);
  if (!list)
    return std::nullopt;
  return find_entry(doc, *list, id);
}

// Puts every field in order; the first error ends the sequence.
Status put_all(pd::Document& doc, pd::ObjId entry,
               std::initializer_list<std::pair<const char*, pd::Scalar>> fields) {
  for (const auto& [key, value] : fields) {
    // Fields written before a failing put stay written; if "engine" fails, "id" and "name" are
    // already set.
    if (Status put = doc.put(entry, key, value); !put)
      return put;
  }
  return {};
}

Result<pd::ObjId> append_entry(pd::Document& doc, pd::ObjId list) {
  Result<std::size_t> length = doc.length(list);
  if (!length)
    return std::move(length).take_error();
  // Inserting at the current length places the new map after every existing entry.
  return doc.insert_object(list, *length, pd::ObjType::Map);
}

Status apply_add_connection(const AddConnection& a, pd::Document& doc) {
  Result<pd::ObjId> list = ensure_list(doc, "connections");
  if (!list)
    return std::move(list).take_error();
  if (std::optional<pd::ObjId> entry = find_entry(doc, *list, a.id)) {
    (void)doc.put(*entry, "removed", false);  // revived with its old fields
    return {};
  }
  Result<pd::ObjId> entry = append_entry(doc, *list);
  if (!entry)
    return std::move(entry).take_error();
  // The port is widened to int64 for the document scalar.
  return put_all(doc, *entry,
                 {{"id", a.id},
                  {"name", a.name},
                  {"engine", a.engine},
                  {"host", a.host},
                  {"port", static_cast<std::int64_t>(a.port)},
                  {"database", a.database},
                  {"user", a.user},
                  {"file_path", a.file_path},
                  {"removed", false}});
}

Status apply_save_query(const SaveQuery& a, pd::Document& doc) {
  Result<pd::ObjId> list = ensure_list(doc, "saved_queries");
  if (!list)
    return std::move(list).take_error();
  if (std::optional<pd::ObjId> entry = find_entry(doc, *list, a.id)) {
    (void)put_all(doc, *entry, {{"removed", false}, {"name", a.name}, {"sql", a.sql}});
    return {};
  }
  Result<pd::ObjId> entry = append_entry(doc, *list);
  if (!entry)
    return std::move(entry).take_error();
  return put_all(doc, *entry, {{"id", a.id}, {"name", a.name}, {"sql", a.sql}, {"removed", false}});
}

// Sets `key` of an existing entry; an unknown id or a failed write changes nothing and succeeds.
Status update_entry(pd::Document& doc, std::string_view list, std::string_view id, const char* key,
                    pd::Scalar value) {
  if (std::optional<pd::ObjId> entry = existing_entry(doc, list, id))
    (void)doc.put(*entry, key, std::move(value));
  return {};
}

}  // namespace

DbAction add_connection_action(const model::ConnectionSpec& spec) {
  // The engine is stored as its identifier text and the id as the string form of the Uuid.
  return AddConnection{spec.id.to_string(), spec.name,     std::string(model::identifier(spec.engine)),
                       spec.host,           spec.port,     spec.database,
                       spec.user,           spec.file_path};
}

DbAction remove_connection_action(const model::Uuid& id) {
  return RemoveConnection{id.to_string()};
}

DbAction rename_connection_action(const model::Uuid& id, std::string name) {
  return RenameConnection{id.to_string(), std::move(name)};
}

DbAction save_query_action(std::string name, std::string sql) {
  // A fresh v4 id on every call means saving the same name twice gives two entries; the revive
  // path applies only when the same action is applied again.
  return SaveQuery{model::Uuid::new_v4().to_string(), std::move(name), std::move(sql)};
}

DbAction remove_query_action(const model::Uuid& id) {
  return RemoveQuery{id.to_string()};
}

std::string_view variant_name(const DbAction& action) {
  // The order of kDbActionVariants must match the order of DbAction's alternatives, since the
  // variant index selects the name.
  return kDbActionVariants[action.index()];
}

std::string encode_db_action(const DbAction& action) {
  PayloadWriter payload(variant_name(action));
  std::visit(
      model::Overloaded{
          [&](const AddConnection& a) {
            payload.text("id", a.id)
                .text("name", a.name)
                .text("engine", a.engine)
                .text("host", a.host)
                .unsigned_integer("port", a.port)
                .text("database", a.database)
                .text("user", a.user)
                .text("file_path", a.file_path);
          },
          [&](const RemoveConnection& a) { payload.text("id", a.id); },
          [&](const RenameConnection& a) { payload.text("id", a.id).text("name", a.name); },
          [&](const SaveQuery& a) { payload.text("id", a.id).text("name", a.name).text("sql", a.sql); },
          [&](const RemoveQuery& a) { payload.text("id", a.id); },
      },
      action);
  return payload.finish();
}

Status apply_db_action(const DbAction& action, pd::Document& doc) {
  return std::visit(
      model::Overloaded{
          [&](const AddConnection& a) { return apply_add_connection(a, doc); },
          [&](const RemoveConnection& a) { return update_entry(doc, "connections", a.id, "removed", true); },
          [&](const RenameConnection& a) { return update_entry(doc, "connections", a.id, "name", a.name); },
          [&](const SaveQuery& a) { return apply_save_query(a, doc); },
          [&](const RemoveQuery& a) { return update_entry(doc, "saved_queries", a.id, "removed", true); },
      },
      action);
}

}  // namespace dbc::workspace
