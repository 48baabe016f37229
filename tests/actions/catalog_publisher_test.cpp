/*
 * Tests the publisher that turns a live client session and the shared workspace document into
 * search entries and resolvable resources. Each test starts from a fixture connected to the sample
 * database with an empty document. Workspace mutations go through apply_db_action followed by a
 * commit, and refresh publishes into a catalog that the fixture also reads. Resource identifiers
 * are path-like, with each name written through hex_part so that slashes stay inside one part. The
 * tests check entry order, when a rebuild happens, which identifiers resolve, and that query
 * history never enters the document.
 */
#include "actions/catalog_publisher.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "actions/fingerprint.h"
#include "actions/operation.h"
#include "workspace/db_action.h"
#include "workspace/workspace_schema.h"

namespace dbc::actions {
namespace {

using platform::dispatch::ActionArgs;
using platform::dispatch::Resource;
using platform::search::SearchEntry;

// A session on the real sample database and an empty workspace document.
class CatalogPublisherTest : public testing::Test {
 protected:
  // Adding the built-in sample spec also connects it, as the assertion shows. The id kept in
  // sample_ is the one every expected identifier embeds through c() and hex_c().
  void SetUp() override {
    sample_ = session_.add_connection(model::ConnectionSpec::sample());
    ASSERT_TRUE(session_.connected()) << session_.status().text;
  }

  // Waits for the worker so that the status and result generation read afterwards belong to this
  // query; an error status stops the test here.
  void run(const std::string& sql) {
    session_.run_query(sql);
    session_.wait();
    ASSERT_NE(session_.status().kind, worker::SessionStatus::Kind::Error) << session_.status().text;
  }

  void apply(const workspace::DbAction& action) {
    ASSERT_TRUE(workspace::apply_db_action(action, document_).ok());
    document_.commit();
  }

  // mutations_allowed defaults to true. Passing false gives a workspace where only connect is
  // offered on a connection, as DemoWorkspaceOffersOnlyConnect checks.
  Status refresh(bool mutations_allowed = true) {
    return publisher_.refresh(session_, document_, mutations_allowed);
  }

  std::vector<SearchEntry> entries() const { return catalog_->entries(kSearchProvider); }

  // Takes a fresh copy of the published entries and returns the first whose resource matches,
  // moved out of that copy.
  std::optional<SearchEntry> entry_for(std::string_view resource) const {
    for (SearchEntry& e : entries()) {
      if (e.address.resource == resource)
        return std::move(e);
    }
    return std::nullopt;
  }

  // The verbs of the resolved resource in action order. The result is empty when resolve refuses
  // the id, so an unresolved id and a resource without actions look alike here.
  std::vector<std::string> verbs(std::string_view resource) const {
    std::optional<Resource> found = publisher_.resolve(resource, session_, document_);
    std::vector<std::string> out;
    if (found) {
      for (const auto& spec : found->actions)
        out.push_back(spec.verb());
    }
    return out;
  }

  // c() is the sample id as text, used in "connection:" ids; hex_c() is the same text passed
  // through hex_part, as it appears inside path-style ids.
  std::string c() const { return sample_.to_string(); }
  std::string hex_c() const { return hex_part(c()); }

  worker::ClientSession session_;
  platform::crdt::Document document_;
  std::shared_ptr<platform::search::SearchCatalog> catalog_ =
      std::make_shared<platform::search::SearchCatalog>();
  // The publisher and the fixture share one catalog, so entries() reads exactly what the last
  // successful refresh published.
  CatalogPublisher publisher_{catalog_};
  model::Uuid sample_;
};

TEST_F(CatalogPublisherTest, PublishesTheLiveCatalogInOrder) {
  run("SELECT 1 AS one");
  ASSERT_TRUE(refresh().ok());
  std::vector<SearchEntry> all = entries();
  ASSERT_GE(all.size(), 5u);
  // The connection comes first and the active database second; search_text joins title and
  // subtitle with a space.
  EXPECT_EQ(all[0].address, (platform::dispatch::ActionAddress{"connection:" + c(), "connect"}));
  EXPECT_EQ(all[0].title, "Sample · chinook");
  EXPECT_EQ(all[0].subtitle, "in-memory");
  EXPECT_EQ(all[0].search_text, "Sample · chinook in-memory");
  EXPECT_EQ(all[1].address.resource, "database/" + hex_c() + "/" + hex_part("main"));
  EXPECT_EQ(all[1].title, "main");
  EXPECT_EQ(all[1].subtitle, "Active database");

  std::optional<SearchEntry> albums = entry_for("relation/" + hex_c() + "/6d61696e/" + hex_part("albums"));
  ASSERT_TRUE(albums.has_value());
  EXPECT_EQ(albums->subtitle, "main.albums");
  EXPECT_EQ(albums->search_text, "main albums Table");
  EXPECT_EQ(albums->address.verb, "browse");

  // The result's id embeds the session's result generation, so each query run gives the current
  // result a new identifier.
  std::string result_id =
      "query-result/" + hex_c() + "/" + hex_part(std::to_string(session_.result_generation()));
  std::optional<SearchEntry> result = entry_for(result_id);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->title, "Current query result");
  EXPECT_EQ(result->subtitle, session_.query_result()->summary());
  // A row-returning result offers export_csv as well as show; compare
  // EffectOnlyResultOffersShowButNotExport.
  EXPECT_EQ(verbs(result_id), (std::vector<std::string>{"show", "export_csv"}));
  EXPECT_EQ(verbs("transaction/" + hex_c()), (std::vector<std::string>{"begin", "commit", "rollback"}));

  std::optional<Resource> relation = publisher_.resolve(albums->address.resource, session_, document_);
  ASSERT_TRUE(relation.has_value());
  EXPECT_EQ(relation->kind, "database.table");
  // Encoding the table's first action with no arguments gives an operation payload naming the
  // connection, schema and table to browse.
  Result<platform::dispatch::EncodedAction> browse = relation->actions[0].encode(ActionArgs());
  ASSERT_TRUE(browse.ok());
  EXPECT_EQ(decode_operation(browse->payload)->value,
            DbClientOperation::Variant(DbClientOperation::BrowseTable{c(), "main", "albums"}));
}

TEST_F(CatalogPublisherTest, NoRebuildWithoutChangeAndNoneForAKeystroke) {
  ASSERT_TRUE(refresh().ok());
  ASSERT_TRUE(refresh().ok());
  // Two refreshes over unchanged state rebuild only once, and the catalog generation shows a
  // single replacement.
  EXPECT_EQ(publisher_.rebuild_count(), 1u);
  EXPECT_EQ(catalog_->stats().generation, 1u);
  std::vector<SearchEntry> before = entries();

  // Editor typing changes the document but nothing that is published, so the refresh after it
  // neither rebuilds nor changes the entries.
  ASSERT_TRUE(workspace::replace_editor_text(document_, "SELECT * FROM albu").ok());
  document_.commit();
  ASSERT_TRUE(refresh().ok());
  EXPECT_EQ(publisher_.rebuild_count(), 1u);
  EXPECT_EQ(entries(), before);

  // Reconnecting reloads an identical catalog: the entries stay.
  session_.connect_selected();
  session_.wait();
  ASSERT_TRUE(session_.connected());
  ASSERT_TRUE(refresh().ok());
  EXPECT_EQ(publisher_.rebuild_count(), 1u);

  // A new saved query and a new query result each change published content, so each costs exactly
  // one rebuild.
  apply(workspace::SaveQuery{model::Uuid::new_v4().to_string(), "Top albums", "SELECT * FROM albums"});
  ASSERT_TRUE(refresh().ok());
  EXPECT_EQ(publisher_.rebuild_count(), 2u);
  run("SELECT 2");
  ASSERT_TRUE(refresh().ok());
  EXPECT_EQ(publisher_.rebuild_count(), 3u);

  // A catalog change alone (a column's type) is seen too.
  model::CatalogSnapshot changed = session_.catalog();
  changed.schemas[0].relations[0].structure.columns[0].data_type += " NOT NULL";
  session_.replace_catalog_and_browse_first(changed);
  ASSERT_TRUE(refresh().ok());
  EXPECT_EQ(publisher_.rebuild_count(), 4u);
}

TEST_F(CatalogPublisherTest, ChangingASavedQuerysSqlRebuildsItsRunAction) {
  std::string id = model::Uuid::new_v4().to_string();
  // Saving again under the same id updates the existing entry rather than adding a second one. The
  // changed SQL alone is enough to trigger a rebuild, and the run action then carries the new
  // text.
  apply(workspace::SaveQuery{id, "Mine", "SELECT 1"});
  ASSERT_TRUE(refresh().ok());
  apply(workspace::SaveQuery{id, "Mine", "SELECT 2"});
  ASSERT_TRUE(refresh().ok());
  EXPECT_EQ(publisher_.rebuild_count(), 2u);
  std::optional<Resource> saved = publisher_.resolve("saved-query:" + id, session_, document_);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(decode_operation(saved->actions[0].encode(ActionArgs())->payload)->value,
            DbClientOperation::Variant(DbClientOperation::RunQuery{c(), "SELECT 2"}));
  // Both actions of a saved query report is_destructive, the first being the run of its stored
  // SQL.
  EXPECT_TRUE(saved->actions[0].is_destructive());
  EXPECT_TRUE(saved->actions[1].is_destructive());
}

TEST_F(CatalogPublisherTest, DemoWorkspaceOffersOnlyConnect) {
  // Refreshed with mutations disallowed, a connection offers only connect; the same document
  // refreshed with them allowed adds remove and rename.
  ASSERT_TRUE(refresh(false).ok());
  EXPECT_EQ(verbs("connection:" + c()), std::vector<std::string>{"connect"});
  ASSERT_TRUE(refresh(true).ok());
  EXPECT_EQ(verbs("connection:" + c()), (std::vector<std::string>{"connect", "remove", "rename"}));
  std::optional<Resource> connection = publisher_.resolve("connection:" + c(), session_, document_);
  EXPECT_TRUE(connection->actions[1].is_destructive());
  // Rename takes the new name from the "value" argument and travels as a workspace action, so its
  // payload decodes with decode_db_action rather than decode_operation.
  Result<platform::dispatch::EncodedAction> rename =
      connection->actions[2].encode(ActionArgs().set("value", "Music"));
  ASSERT_TRUE(rename.ok());
  EXPECT_EQ(rename->kind, "db_client.action");
  EXPECT_EQ(workspace::decode_db_action(rename->payload).value(),
            workspace::DbAction(workspace::RenameConnection{c(), "Music"}));
}

TEST_F(CatalogPublisherTest, NamesWithSlashesStayOnePathPart) {
  run("CREATE TABLE \"a/b\" (\"x/y\" INTEGER)");
  ASSERT_TRUE(refresh().ok());
  // The relation's name contains a slash; hex encoding keeps it within one path part while the
  // subtitle shows the raw name.
  std::string relation = "relation/" + hex_c() + "/6d61696e/612f62";
  ASSERT_TRUE(entry_for(relation).has_value());
  EXPECT_EQ(entry_for(relation)->subtitle, "main.a/b");
  EXPECT_TRUE(entry_for("column/" + hex_c() + "/6d61696e/612f62/782f79").has_value());

  // The SQLite engine reports only "main"; a catalog with a schema named a/b is set directly.
  model::CatalogSnapshot slashed;
  // The catalog is replaced directly because the engine reports only "main"; the single relation
  // "t" is a table without columns.
  slashed.schemas.push_back({"a/b", {{"t", false, std::nullopt, {}}}});
  session_.replace_catalog_and_browse_first(slashed);
  ASSERT_TRUE(refresh().ok());
  std::optional<SearchEntry> schema = entry_for("schema/" + hex_c() + "/612f62");
  ASSERT_TRUE(schema.has_value());
  EXPECT_EQ(schema->title, "a/b");
  EXPECT_EQ(schema->subtitle, "Schema in main");
  EXPECT_TRUE(entry_for("relation/" + hex_c() + "/612f62/74").has_value());
}

// The catalog's schemas, relations and columns are resolved from the published outline, not
// from a list of every resource: each entry must still lead to its own resource, the first one
// of a repeated name must win, and an identifier that was never published must not resolve.
TEST_F(CatalogPublisherTest, EveryCatalogEntryResolvesToItsResource) {
  using model::ColumnInfo;
  // Builds a relation whose columns all have type "text" and otherwise default fields.
  auto relation = [](std::string name, bool is_view, std::vector<std::string> columns) {
    model::RelationInfo r{std::move(name), is_view, std::nullopt, {}};
    for (std::string& column : columns)
      r.structure.columns.push_back(ColumnInfo{std::move(column), "text", std::nullopt, false, false, {}});
    return r;
  };
  model::CatalogSnapshot catalog;
  // Two schemas named "sales", a table and a view sharing a name, and an empty relation and column
  // name together exercise first-wins lookup and empty path parts.
  catalog.schemas.push_back({"sales",
                             {relation("orders", false, {"id", "Total/€"}), relation("orders", true, {"x"}),
                              relation("", false, {""})}});
  catalog.schemas.push_back({"Ärger", {relation("v", true, {"id"})}});
  catalog.schemas.push_back({"sales", {relation("late", false, {"id"}), relation("orders", true, {"y"})}});
  session_.replace_catalog_and_browse_first(catalog);
  ASSERT_TRUE(refresh().ok());

  std::size_t catalog_entries = 0;
  for (const SearchEntry& e : entries()) {
    std::optional<Resource> found = publisher_.resolve(e.address.resource, session_, document_);
    ASSERT_TRUE(found.has_value()) << e.address.resource;
    EXPECT_EQ(found->id, e.address.resource);
    // Each published entry's own verb must be among the actions of the resource it resolves to.
    ASSERT_NE(found->find(e.address.verb), nullptr) << e.address.resource;
    if (e.address.resource.starts_with("schema/") || e.address.resource.starts_with("relation/") ||
        e.address.resource.starts_with("column/")) {
      ++catalog_entries;
      EXPECT_EQ(found->title, e.title);
      EXPECT_EQ(found->actions.size(), 1u);
    }
  }
  // Every occurrence is published: 3 schemas (sales twice), 6 relations (3 in the first sales, 1
  // in Ärger, 2 in the second sales) and 7 columns (4, 1 and 2).
  EXPECT_EQ(catalog_entries, 3u + 6u + 7u);

  std::string sales = "/" + hex_c() + "/" + hex_part("sales");
  auto browse_of = [&](const std::string& id) {
    std::optional<Resource> found = publisher_.resolve(id, session_, document_);
    EXPECT_TRUE(found.has_value()) << id;
    return found ? decode_operation(found->actions[0].encode(ActionArgs())->payload)->value
                 : DbClientOperation::Variant();
  };
  // "orders" is a table first and a view later in the same schema: the table wins.
  EXPECT_EQ(publisher_.resolve("relation" + sales + "/" + hex_part("orders"), session_, document_)->kind,
            "database.table");
  EXPECT_EQ(
      publisher_.resolve("relation/" + hex_c() + "/" + hex_part("Ärger") + "/76", session_, document_)->kind,
      "database.view");
  // Columns of the later "orders" and of the second "sales" schema are found too.
  EXPECT_EQ(browse_of("column" + sales + "/" + hex_part("orders") + "/79"),
            DbClientOperation::Variant(DbClientOperation::BrowseTable{c(), "sales", "orders"}));
  EXPECT_EQ(browse_of("column" + sales + "/" + hex_part("late") + "/" + hex_part("id")),
            DbClientOperation::Variant(DbClientOperation::BrowseTable{c(), "sales", "late"}));
  // The empty relation and column names give two empty path parts, and that identifier still
  // resolves to the empty-named column.
  EXPECT_EQ(publisher_.resolve("column" + sales + "//", session_, document_)->title, "");
  EXPECT_EQ(publisher_
                .resolve("column" + sales + "/" + hex_part("orders") + "/" + hex_part("Total/€"), session_,
                         document_)
                ->title,
            "Total/€");
  std::optional<Resource> schema = publisher_.resolve("schema" + sales, session_, document_);
  ASSERT_TRUE(schema.has_value());
  EXPECT_EQ(schema->kind, "database.schema");
  EXPECT_EQ(decode_operation(schema->actions[0].encode(ActionArgs())->payload)->value,
            DbClientOperation::Variant(DbClientOperation::FocusCatalog{c(), "sales"}));

  const std::string never_published[] = {
      "relation" + sales + "/" + hex_part("late") + "/",  // one part too many
      "column" + sales + "/" + hex_part("orders"),        // one part too few
      "column" + sales + "/" + hex_part("late") + "/79",  // "y" belongs to the later "orders"
      "column" + sales + "/" + hex_part("orders") + "/6964/",
      "relation" + sales + "/6F7264657273",  // upper-case digits
      "relation" + sales + "/6f726465727",   // odd length
      "relation/" + hex_part("other") + "/" + hex_part("sales") + "/" + hex_part("orders"),
      "relation//" + hex_part("sales") + "/" + hex_part("orders"),
      "schema/" + hex_c() + "/" + hex_part("main"),
      "table" + sales + "/" + hex_part("orders"),
  };
  // Each of these is refused: wrong part count, upper-case or odd-length hex, a foreign or empty
  // connection part, a schema that was not published, or an unknown kind prefix.
  for (const std::string& id : never_published)
    EXPECT_FALSE(publisher_.resolve(id, session_, document_).has_value()) << id;

  // Without a live connection the catalog's identifiers resolve no more.
  model::ConnectionSpec broken = model::ConnectionSpec::create("Broken", model::EngineKind::Sqlite);
  // A file under a missing directory cannot be opened, so adding this connection leaves the
  // session without a live one.
  broken.file_path = "/nonexistent-dbc-dir/x.db";
  session_.add_connection(broken);
  ASSERT_TRUE(refresh().ok());
  EXPECT_FALSE(publisher_.resolve("schema" + sales, session_, document_).has_value());
}

TEST_F(CatalogPublisherTest, EffectOnlyResultOffersShowButNotExport) {
  run("CREATE TABLE scratch (x INTEGER)");
  // The statement returns no rows, so its result offers show but not export_csv.
  ASSERT_FALSE(session_.query_result()->returns_rows);
  ASSERT_TRUE(refresh().ok());
  std::string id = "query-result/" + hex_c() + "/" + hex_part(std::to_string(session_.result_generation()));
  EXPECT_EQ(verbs(id), std::vector<std::string>{"show"});
}

TEST_F(CatalogPublisherTest, HistoryOfOtherConnectionsIsNotPublished) {
  run("SELECT 'sample query'");
  model::ConnectionSpec second = model::ConnectionSpec::create("Scratch", model::EngineKind::Sqlite);
  // ":memory:" opens a fresh SQLite database, so the second connection connects and becomes the
  // one whose queries run next.
  second.file_path = ":memory:";
  session_.add_connection(second);
  ASSERT_TRUE(session_.connected());
  session_.run_query("SELECT 'scratch query'");
  session_.wait();
  ASSERT_TRUE(refresh().ok());
  std::vector<std::string> history;
  for (const SearchEntry& e : entries()) {
    if (e.address.resource.starts_with("query-history-entry/"))
      history.push_back(e.title);
  }
  // Only the active connection's history is published, so the sample's earlier query has no entry.
  ASSERT_EQ(history.size(), 1u);
  EXPECT_NE(history[0].find(std::to_string(session_.result_generation())), std::string::npos);
  std::optional<SearchEntry> item = entry_for("query-history-entry/" + hex_part(second.id.to_string()) + "/" +
                                              hex_part(std::to_string(session_.result_generation())));
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(item->subtitle, "Local only — never shared with collaborators");
  EXPECT_EQ(item->title, "Query " + std::to_string(session_.result_generation()) + " · " +
                             session_.query_result()->summary());
}

TEST_F(CatalogPublisherTest, WithoutALiveConnectionOnlyConnectionsAndSavedQueries) {
  // The saved query is published even though its SQL is destructive and no connection is live.
  apply(workspace::SaveQuery{model::Uuid::new_v4().to_string(), "Saved", "DROP TABLE albums"});
  model::ConnectionSpec broken = model::ConnectionSpec::create("Broken", model::EngineKind::Sqlite);
  broken.file_path = "/nonexistent-dbc-dir/x.db";
  session_.add_connection(broken);
  ASSERT_FALSE(session_.connected());
  ASSERT_TRUE(refresh().ok());
  for (const SearchEntry& e : entries()) {
    EXPECT_TRUE(e.address.resource.starts_with("connection:") ||
                e.address.resource.starts_with("saved-query:"))
        << e.address.resource;
  }
  // Three entries in all: the sample connection, the broken connection and the saved query.
  EXPECT_EQ(entries().size(), 3u);
}

TEST_F(CatalogPublisherTest, FailedReplacementKeepsThePreviousStateAndRetries) {
  ASSERT_TRUE(refresh().ok());
  std::size_t published = entries().size();
  // A catalog limited to one entry cannot take what refresh publishes, so the replacement fails.
  auto tiny = std::make_shared<platform::search::SearchCatalog>(1);
  CatalogPublisher failing(tiny);
  Status status = failing.refresh(session_, document_, true);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Database search index refresh failed: too many search entries for Database: " +
                                std::to_string(published) + " exceed the limit of 1");
  // A failed refresh records its error and counts no rebuild, and resolve keeps refusing. The next
  // call tries again instead of treating the state as unchanged, and the catalog generation stays
  // 0.
  EXPECT_EQ(failing.last_error(), status.error());
  EXPECT_EQ(failing.rebuild_count(), 0u);
  EXPECT_FALSE(failing.resolve("connection:" + c(), session_, document_).has_value());
  EXPECT_FALSE(failing.refresh(session_, document_, true).ok());  // tried again, not skipped
  EXPECT_EQ(tiny->stats().generation, 0u);
}

TEST_F(CatalogPublisherTest, WorkspaceResourceFollowsConnectionAndEditorText) {
  // The workspace resource resolves without any refresh, built from the session and document at
  // the time of the call.
  Resource workspace = *publisher_.resolve("database", session_, document_);
  EXPECT_EQ(workspace.kind, "database.workspace");
  EXPECT_EQ(workspace.title, "Database");
  ASSERT_EQ(workspace.actions.size(), 1u);  // an empty editor offers no "save_query"
  const auto& run_sql = workspace.actions[0];
  EXPECT_EQ(run_sql.verb(), "query");
  EXPECT_EQ(run_sql.label(), "Run SQL");
  EXPECT_TRUE(run_sql.is_destructive());
  EXPECT_FALSE(run_sql.unavailability().has_value());
  EXPECT_EQ(run_sql.text_parameter()->placeholder, "SELECT …");
  Result<platform::dispatch::EncodedAction> encoded = run_sql.encode(ActionArgs().set("value", "SELECT 7"));
  ASSERT_TRUE(encoded.ok());
  EXPECT_EQ(decode_operation(encoded->payload)->value,
            DbClientOperation::Variant(DbClientOperation::RunQuery{c(), "SELECT 7"}));

  // Whitespace-only editor text still offers no save_query, the same as an empty editor.
  ASSERT_TRUE(workspace::replace_editor_text(document_, "  \n").ok());
  EXPECT_EQ(publisher_.resolve("database", session_, document_)->actions.size(), 1u);
  ASSERT_TRUE(workspace::replace_editor_text(document_, "SELECT 42").ok());
  Resource with_text = *publisher_.resolve("database", session_, document_);
  ASSERT_EQ(with_text.actions.size(), 2u);
  ASSERT_TRUE(workspace::replace_editor_text(document_, "SELECT 43").ok());  // captured when the action was made
  Result<platform::dispatch::EncodedAction> save =
      with_text.actions[1].encode(ActionArgs().set("value", "Answer"));
  ASSERT_TRUE(save.ok());
  auto decoded = std::get<workspace::SaveQuery>(workspace::decode_db_action(save->payload).value());
  EXPECT_EQ(decoded.name, "Answer");
  EXPECT_EQ(decoded.sql, "SELECT 42");

  model::ConnectionSpec broken = model::ConnectionSpec::create("Broken", model::EngineKind::Sqlite);
  broken.file_path = "/nonexistent-dbc-dir/x.db";
  session_.add_connection(broken);
  // Once the active connection cannot open, the run action stays listed but reports the
  // not_connected reason.
  Resource offline_workspace = *publisher_.resolve("database", session_, document_);
  const auto& offline = offline_workspace.actions[0];
  EXPECT_EQ(offline.unavailability(), (platform::dispatch::Unavailability{
                                          "not_connected", "Open a saved connection before running SQL"}));
  EXPECT_FALSE(publisher_.resolve("relation/unknown", session_, document_).has_value());
}

TEST_F(CatalogPublisherTest, HistoryNeverReachesTheDocument) {
  // Heads are taken before the queries run; equal heads and no changes afterwards show that
  // running and publishing wrote nothing to the document.
  std::vector<platform::crdt::ChangeHash> heads = document_.heads();
  for (int i = 0; i < 3; ++i)
    run("SELECT " + std::to_string(i) + " AS local_only");
  ASSERT_TRUE(refresh().ok());
  EXPECT_EQ(session_.recent_results().size(), 3u);
  EXPECT_EQ(document_.heads(), heads);
  EXPECT_TRUE(document_.changes().empty());
  // The root has no keys at all, so refresh did not even place the editor containers.
  EXPECT_TRUE(document_.keys(platform::crdt::Document::root())->empty());
  EXPECT_TRUE(workspace::read_saved_queries(document_).empty());
}

}  // namespace
}  // namespace dbc::actions
