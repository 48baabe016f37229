// Building the resources and search entries the client publishes.
#include "actions/catalog_publisher.h"
#include "actions/fingerprint.h"
#include "actions/operation.h"
#include "actions/query_history.h"
#include "actions/session_access.h"
#include "workspace/db_action.h"
#include "model/text.h"

namespace dbc::actions {
namespace {

using platform::dispatch::ActionArgs;
using platform::dispatch::ActionSpec;
using platform::dispatch::EffectSetting;
using platform::dispatch::EncodedAction;
using platform::dispatch::Resource;
using platform::search::SearchEntry;
using Op = DbClientOperation;

// Pairs an encoded workspace action with `kDbActionKind`, the kind the rename and save-query text
// specs below also declare.
EncodedAction encode_action(const workspace::DbAction& action) {
  return {std::string(workspace::kDbActionKind), workspace::encode_db_action(action)};
}

// A fixed spec carrying the encoded operation, with its effect setting applied.
ActionSpec operation_spec(std::string verb, std::string label, Op operation, EffectSetting effect) {
  ActionSpec spec = ActionSpec::fixed(std::move(verb), std::move(label), encode_operation(operation));
  spec.effect(effect);
  return spec;
}

// "kind/hex(part)/hex(part)…": a "/" inside a name never splits the path.
template <class... Parts>
std::string path(std::string_view kind, const Parts&... parts) {
  std::string out;
  // Reserves the kind plus, for each part, a slash and two hex characters per byte; for example
  // kind "transaction" with one 3-byte part reserves 11 + 7 = 18. Both `path` and `concat` are
  // unary folds over `+`, so each needs at least one argument to compile. `path("", …)` gives a
  // key that starts with "/".
  out.reserve(kind.size() + ((1 + 2 * std::string_view(parts).size()) + ...));
  out += kind;
  ((out += '/', append_hex(out, parts)), ...);
  return out;
}

// The pieces joined, in one allocation.
template <class... Pieces>
std::string concat(const Pieces&... pieces) {
  std::string out;
  out.reserve((std::string_view(pieces).size() + ...));
  (out.append(std::string_view(pieces)), ...);
  return out;
}

// The actions of the catalog's resources, made when one of them is resolved.
ActionSpec focus_schema(const std::string& c, const std::string& schema) {
  return operation_spec("focus", "Show schema", {Op::FocusCatalog{c, schema}}, EffectSetting::Reveal);
}

ActionSpec browse_relation(const std::string& c, const std::string& schema, const std::string& relation) {
  return operation_spec("browse", "Browse rows", {Op::BrowseTable{c, schema, relation}}, EffectSetting::Act);
}

// Appends resources and search entries to a Publication it does not own, in the order the members
// are called.
class Builder {
 public:
  Builder(Publication& out) : out_(out) {}

  // A resource without an entry is reachable by its id only.
  void add(Resource resource, std::optional<SearchEntry> entry) {
    if (entry)
      out_.entries.push_back(std::move(*entry));
    out_.resources.push_back(std::move(resource));
  }

  void connections(const worker::ClientSession& session, bool mutations_allowed);
  void live_catalog(const worker::ClientSession& session, const model::ConnectionSpec& spec);
  void result_and_history(const worker::ClientSession& session, const std::string& c);
  void saved_queries(const std::vector<workspace::SavedQuery>& queries, const std::string& selected_id);

 private:
  Publication& out_;
};

// The entry's target is the resource id and the verb of one of its actions.
SearchEntry entry(std::string title, std::optional<std::string> subtitle, std::string text, std::string id,
                  std::string verb) {
  return SearchEntry{
      std::move(title), std::move(subtitle), std::move(text), {std::move(id), std::move(verb)}};
}

// Each saved connection gets "connection:" plus its id and a connect action. Remove and rename are
// offered only when mutations are allowed. The rename lambda captures the id by value, so the spec
// need not outlive the action. The entry text joins name and location, so a search can match
// either.
void Builder::connections(const worker::ClientSession& session, bool mutations_allowed) {
  for (const model::ConnectionSpec& spec : session.connections()) {
    std::string uuid = spec.id.to_string();
    Resource resource{"connection:" + uuid, "database.connection", spec.name, {}};
    resource.actions.push_back(operation_spec("connect", "Connect", {Op::Connect{uuid}}, EffectSetting::Act));
    if (mutations_allowed) {
      resource.actions.push_back(ActionSpec::fixed("remove", "Remove saved connection",
                                                   encode_action(workspace::remove_connection_action(spec.id)))
                                     .destructive());
      resource.actions.push_back(
          ActionSpec::with_text("rename", "Rename", std::string(workspace::kDbActionKind), {"Connection name", ""},
                                [id = spec.id](const ActionArgs& args) -> Result<EncodedAction> {
                                  return encode_action(workspace::rename_connection_action(
                                      id, args.text(platform::dispatch::kTextArgument)));
                                }));
    }
    std::string location = spec.location_text();
    add(std::move(resource),
        entry(spec.name, location, spec.name + " " + location, "connection:" + uuid, "connect"));
  }
}

// The schemas, relations and columns publish entries only: with tens of thousands of them, their
// resources are made by `catalog_resource` when one is resolved. The ids share the hex form of
// the connection, schema and relation, so each is made with one allocation.
void Builder::live_catalog(const worker::ClientSession& session, const model::ConnectionSpec& spec) {
  // An empty database name falls back to "Connected database". The connection id is recorded so
  // `catalog_resource` can check the ids it parses. The outline calls mirror, call for call, the
  // `CatalogOutline` constructor run on the same catalog, so both give the same outline.
  std::string c = spec.id.to_string();
  std::string database = spec.database.empty() ? "Connected database" : spec.database;
  std::string database_id = path("database", c, database);
  Resource db{database_id, "database.database", database, {}};
  db.actions.push_back(
      operation_spec("focus", "Show database", {Op::FocusCatalog{c, std::nullopt}}, EffectSetting::Reveal));
  add(std::move(db), entry(database, "Active database", database, database_id, "focus"));
  out_.catalog_connection = c;
  const std::string schema_subtitle = "Schema in " + database;
  for (const model::SchemaInfo& schema : session.catalog().schemas) {
    // Each relation key extends its schema key and each column id extends its relation key, so
    // every id shares the hex prefix without hex-encoding the connection again.
    std::string schema_key = path("", c, schema.name);  // "/c/schema" in hex
    out_.outline.add_schema(schema.name, schema.relations.size());
    out_.entries.push_back(
        entry(schema.name, schema_subtitle, schema.name, concat("schema", schema_key), "focus"));
    for (const model::RelationInfo& relation : schema.relations) {
      std::string relation_key = schema_key;
      relation_key += '/';
      append_hex(relation_key, relation.name);
      out_.outline.add_relation(relation.name, relation.is_view, relation.structure.columns.size());
      std::string qualified = concat(schema.name, ".", relation.name);
      out_.entries.push_back(
          entry(relation.name, qualified,
                concat(schema.name, " ", relation.name, relation.is_view ? " View" : " Table"),
                concat("relation", relation_key), "browse"));
      for (const model::ColumnInfo& column : relation.structure.columns) {
        std::string column_id;
        // Sized for "column", the relation key, the slash and two hex characters per byte of the
        // column name.
        column_id.reserve(7 + relation_key.size() + 1 + 2 * column.name.size());
        column_id.append("column").append(relation_key).append("/");
        append_hex(column_id, column.name);
        out_.outline.add_column(column.name, column.data_type);
        out_.entries.push_back(
            SearchEntry{column.name,
                        concat(qualified, " · ", column.data_type),
                        concat(schema.name, " ", relation.name, " ", column.name, " ", column.data_type),
                        {std::move(column_id), "browse"}});
      }
    }
  }
  // Only a live connection gets the result, transaction and history resources.
  result_and_history(session, c);
}

void Builder::result_and_history(const worker::ClientSession& session, const std::string& c) {
  // The id includes the result generation, so each new result gets a new id. Export CSV is offered
  // only for results that return rows.
  if (const std::optional<model::ResultSet>& result = session.query_result(); result) {
    std::uint64_t generation = session.result_generation();
    std::string summary = result->summary();
    std::string id = query_result_resource_id(c, generation);
    Resource resource{id, "database.query-result", summary, {}};
    resource.actions.push_back(
        operation_spec("show", "Show query result", {Op::ShowResult{c, generation}}, EffectSetting::Reveal));
    if (result->returns_rows) {
      resource.actions.push_back(
          operation_spec("export_csv", "Export CSV", {Op::ExportCsv{c, generation}}, EffectSetting::Act));
    }
    add(std::move(resource), entry("Current query result", summary, "query result " + summary, id, "show"));
  }
  // Begin, commit and rollback are plain RunQuery statements on this connection; commit and
  // rollback are marked destructive, begin is not.
  std::string transaction_id = path("transaction", c);
  Resource transaction{transaction_id, "database.transaction", "Transaction", {}};
  transaction.actions.push_back(
      operation_spec("begin", "Begin transaction", {Op::RunQuery{c, "BEGIN"}}, EffectSetting::Act));
  transaction.actions.push_back(
      operation_spec("commit", "Commit transaction", {Op::RunQuery{c, "COMMIT"}}, EffectSetting::Act)
          .destructive());
  transaction.actions.push_back(
      operation_spec("rollback", "Roll back transaction", {Op::RunQuery{c, "ROLLBACK"}}, EffectSetting::Act)
          .destructive());
  add(std::move(transaction),
      entry("Transaction", "Active database", "transaction begin commit rollback", transaction_id, "begin"));
  // The history container has no actions and no search entry.
  add(Resource{path("query-history", c), "database.query-history", "Local query history", {}}, std::nullopt);
  for (const worker::RecentResult* item : history_of_selected_connection(session)) {
    std::string generation = std::to_string(item->generation);
    std::string id = path("query-history-entry", c, generation);
    Resource resource{id, "database.query-history-entry", "Query " + generation + " · " + item->summary, {}};
    resource.actions.push_back(operation_spec("run", "Run historical query",
                                              {Op::RunHistory{c, item->generation}}, EffectSetting::Act)
                                   .destructive());
    // Copied before the call because `resource` is moved in the same call, and argument evaluation
    // order is unspecified.
    std::string title = resource.title;
    add(std::move(resource), entry(std::move(title), "Local only — never shared with collaborators",
                                   "query " + generation + " " + item->summary, id, "run"));
  }
}

// Each saved query runs against the selected connection's id at build time, carrying its SQL.
void Builder::saved_queries(const std::vector<workspace::SavedQuery>& queries, const std::string& selected_id) {
  for (const workspace::SavedQuery& query : queries) {
    std::string id = "saved-query:" + query.id.to_string();
    Resource resource{id, "database.saved-query", query.name, {}};
    resource.actions.push_back(
        operation_spec("run", "Run saved query", {Op::RunQuery{selected_id, query.sql}}, EffectSetting::Act)
            .destructive());
    resource.actions.push_back(
        ActionSpec::fixed("remove", "Remove saved query", encode_action(workspace::remove_query_action(query.id)))
            .destructive());
    add(std::move(resource), entry(query.name, "Collaborative saved query", query.name, id, "run"));
  }
}

}  // namespace

// Entry order is connections, the live catalog with its result and history, then saved queries.
// Without a live connection the outline is still built from the catalog, so the publisher can
// compare it with a reloaded catalog.
Publication build_publication(const worker::ClientSession& session,
                              const std::vector<workspace::SavedQuery>& saved_queries, bool mutations_allowed) {
  Publication out;
  const model::ConnectionSpec* selected = selected_connection(session);
  bool live = selected != nullptr && session.connected();
  // Reserved up front: a catalog's entries are most of them, and growing would move them all.
  std::size_t count = session.connections().size() + saved_queries.size();
  if (live) {
    std::size_t pieces = 0;
    std::size_t name_bytes = 0;
    for (const model::SchemaInfo& schema : session.catalog().schemas) {
      pieces += 1 + schema.relations.size();
      name_bytes += schema.name.size();
      for (const model::RelationInfo& relation : schema.relations) {
        pieces += relation.structure.columns.size();
        name_bytes += relation.name.size();
        for (const model::ColumnInfo& column : relation.structure.columns)
          name_bytes += column.name.size() + column.data_type.size();
      }
    }
    // Every recent result is counted, not only the selected connection's, so this total bounds the
    // entries from above.
    count += 3 + session.recent_results().size() + pieces;  // database, result, transaction, history
    out.outline.reserve(name_bytes, pieces);
  }
  out.entries.reserve(count);
  Builder builder(out);
  builder.connections(session, mutations_allowed);
  if (live)
    builder.live_catalog(session, *selected);  // notes the outline as it goes
  else
    out.outline = CatalogOutline(session.catalog());
  builder.saved_queries(saved_queries, selected_connection_id(session));
  return out;
}

// The run action captures the connection selected now. It is tracked and destructive, and marked
// unavailable when not connected.
Resource workspace_resource(const worker::ClientSession& session, std::string_view editor_text) {
  Resource resource{"database", "database.workspace", "Database", {}};
  ActionSpec run = ActionSpec::with_text(
      "query", "Run SQL", std::string(kOperationKind), {"SQL query", "SELECT …"},
      [id = selected_connection_id(session)](const ActionArgs& args) {
        return platform::dispatch::enforce_operation_type(
            encode_operation({Op::RunQuery{id, args.text(platform::dispatch::kTextArgument)}}),
            kOperationKind);
      });
  run.destructive().execution(platform::dispatch::ExecutionSetting::Tracked);
  if (!session.connected())
    run.unavailable("not_connected", "Open a saved connection before running SQL");
  resource.actions.push_back(std::move(run));
  // Save is offered only for non-blank editor text. The lambda copies the text, since the view
  // need not outlive the action.
  if (!model::trim_whitespace(editor_text).empty()) {
    resource.actions.push_back(ActionSpec::with_text(
        "save_query", "Save current query", std::string(workspace::kDbActionKind), {"Query name", "Saved query"},
        [sql = std::string(editor_text)](const ActionArgs& args) -> Result<EncodedAction> {
          return encode_action(workspace::save_query_action(args.text(platform::dispatch::kTextArgument), sql));
        }));
  }
  return resource;
}

// Rebuilds a schema, relation or column resource from an id such as
// "relation/<c>/<schema>/<relation>" in hex. `wanted` counts the connection part too, and an
// unknown kind gives 0, so its first part is refused. A part that is not valid hex, or one past
// `wanted`, ends the parse before it is stored.
std::optional<Resource> catalog_resource(std::string_view id, const std::string& connection_id,
                                         const CatalogOutline& outline) {
  std::size_t slash = id.find('/');
  if (slash == std::string_view::npos)
    return std::nullopt;
  std::string_view kind = id.substr(0, slash);
  std::size_t wanted = kind == "schema" ? 2 : kind == "relation" ? 3 : kind == "column" ? 4 : 0;
  std::vector<std::string> parts;
  for (std::string_view rest = id.substr(slash + 1);;) {
    std::size_t end = rest.find('/');
    std::optional<std::string> part = from_hex_part(rest.substr(0, end));
    if (!part || parts.size() == wanted)
      return std::nullopt;
    parts.push_back(std::move(*part));
    if (end == std::string_view::npos)
      break;
    rest.remove_prefix(end + 1);
  }
  // Without a live connection the recorded id is empty, so every catalog id is refused.
  if (connection_id.empty() || parts.size() != wanted || parts[0] != connection_id)
    return std::nullopt;
  parts.erase(parts.begin());
  // Only a path the outline holds yields a resource. For a column the result is false and only
  // says the column exists.
  std::optional<bool> is_view = outline.find(parts);
  if (!is_view)
    return std::nullopt;
  const std::string& c = connection_id;
  if (kind == "schema")
    return Resource{std::string(id), "database.schema", parts[0], {focus_schema(c, parts[0])}};
  // Columns browse their relation, with the column name as title; relations are titled by their
  // own name.
  std::string resource_kind = kind == "column" ? "database.column"
                              : *is_view       ? "database.view"
                                               : "database.table";
  return Resource{
      std::string(id), std::move(resource_kind), parts.back(), {browse_relation(c, parts[0], parts[1])}};
}

// The same form as the ids `result_and_history` publishes.
std::string query_result_resource_id(std::string_view connection_id, std::uint64_t generation) {
  return path("query-result", connection_id, std::to_string(generation));
}

}  // namespace dbc::actions
