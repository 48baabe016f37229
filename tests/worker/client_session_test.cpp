/*
 * Exercises ClientSession, which holds the connection list, the selected entry, a password map,
 * the catalog, the browse target, table pages, query results and history. It sends commands to a
 * background worker and applies the worker's replies later. Most tests start a command, call
 * wait() so the replies arrive and are applied, and then inspect state. Some tests call apply()
 * with hand-built replies to show which ones are dropped because their connection, target or page
 * offset no longer matches. ClientSessionTestPeer reaches private members to force the query
 * counter and to read the password map.
 */
#include "worker/client_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <thread>

#include "worker/worker_test_support.h"

namespace dbc::worker {

// Touches ClientSession's private query_counter_ and passwords_ directly, so any change to those
// members must be mirrored here.
class ClientSessionTestPeer {
 public:
  // Lets a test put the identity counter at its limit without running that many queries.
  static void set_query_counter(ClientSession& session, std::uint64_t value) {
    session.query_counter_ = value;
  }
  // The remembered passwords, by connection id.
  static std::map<model::Uuid, std::string> passwords(const ClientSession& session) {
    std::map<model::Uuid, std::string> copies;
    for (const auto& [id, password] : session.passwords_)
      copies.emplace(id, password.view());
    return copies;
  }
};

namespace {

using model::ConnectionSpec;
using Kind = SessionStatus::Kind;

// A session connected to the sample and settled.
std::unique_ptr<ClientSession> sample_session() {
  auto session = std::make_unique<ClientSession>();
  session->sync_connections({ConnectionSpec::sample()});
  session->connect_selected();
  session->wait();
  return session;
}

// A SQLite database file that does not exist yet, removed again at the end of the test.
struct TempDatabase {
  // A fresh random name in the temp directory for each instance, so repeated or parallel runs do
  // not share a file.
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("dbc-session-" + model::Uuid::new_v4().to_string());
  // The lambda reads path, so path must stay declared above spec; members are initialised in
  // declaration order.
  ConnectionSpec spec = [this] {
    ConnectionSpec file = ConnectionSpec::create("Scratch file", model::EngineKind::Sqlite);
    file.file_path = path.string();
    return file;
  }();
  // std::filesystem::remove returns false rather than throwing when the file was never created.
  ~TempDatabase() { std::filesystem::remove(path); }
};

// Searches every schema; used to tell whether a CREATE TABLE reached the connected database's
// catalog.
bool has_relation(const model::CatalogSnapshot& catalog, const std::string& name) {
  for (const model::SchemaInfo& schema : catalog.schemas) {
    for (const model::RelationInfo& relation : schema.relations) {
      if (relation.name == name)
        return true;
    }
  }
  return false;
}

// A minimal row-returning result used to feed TableRows replies by hand.
model::ResultSet one_row_result() {
  model::ResultSet result;
  result.returns_rows = true;
  result.columns = {"x"};
  result.rows = {{model::CellValue::integer(1)}};
  return result;
}

TEST(ClientSessionTest, SampleConnectsQuietlyAndBrowsesTheFirstTable) {
  auto session = sample_session();
  EXPECT_TRUE(session->connected());
  EXPECT_EQ(session->status(), SessionStatus::idle());
  EXPECT_TRUE(session->connections()[0].connected);
  ASSERT_EQ(session->catalog().schemas.size(), 1u);
  // The first relation is the view track_catalog, yet the browse target is albums, so the initial
  // browse skips it in favour of a table.
  EXPECT_EQ(session->catalog().schemas[0].relations[0].name, "track_catalog");
  ASSERT_TRUE(session->browse_target().has_value());
  EXPECT_EQ(*session->browse_target(), (BrowseTarget{"main", "albums"}));
  EXPECT_EQ(session->browsed_row_count(), 8);
}

TEST(ClientSessionTest, OtherConnectionsReportConnectedOrTheirError) {
  ClientSession session;
  std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("dbc-session-" + model::Uuid::new_v4().to_string());
  ConnectionSpec spec = ConnectionSpec::create("Local file", model::EngineKind::Sqlite);
  spec.file_path = file.string();
  session.add_connection(spec);
  // add_connection finishes connecting before it returns, unlike add_connection_nowait, which
  // reports busy until a later wait.
  EXPECT_EQ(session.status(), SessionStatus::success("Connected to Local file"));
  EXPECT_TRUE(session.connected());
  std::filesystem::remove(file);

  // A SQLite spec without a file path fails to connect. The entry stays in the list, is not marked
  // connected, and the catalog is cleared.
  session.add_connection(ConnectionSpec::create("No path", model::EngineKind::Sqlite));
  EXPECT_EQ(session.status(), SessionStatus::error("SQLite connection has no file path"));
  EXPECT_FALSE(session.connected());
  EXPECT_TRUE(session.catalog().empty());
  EXPECT_FALSE(session.connections()[1].connected);
}

TEST(ClientSessionTest, RunQueryRefusals) {
  ClientSession empty;
  // With no live connection the run is refused before an identity is taken, so the counter stays
  // at 0 and nothing becomes busy.
  empty.run_query("SELECT 1");
  EXPECT_EQ(empty.status(), SessionStatus::error("No live connection"));
  EXPECT_EQ(empty.query_counter(), 0u);
  EXPECT_FALSE(empty.is_busy());

  // A run stays running for the session until its reply is taken, however quick it is.
  auto session = sample_session();
  session->run_query("SELECT 42");
  std::optional<QueryIdentity> running = session->running_query();
  ASSERT_TRUE(running.has_value());
  // A second run while one is pending is refused and does not replace the running identity.
  session->run_query("SELECT 1");
  EXPECT_EQ(session->status(), SessionStatus::error("A query is already running"));
  EXPECT_EQ(session->running_query(), running);
  session->wait();
  EXPECT_FALSE(session->running_query().has_value());
  EXPECT_EQ(session->query_result()->rows.at(0).at(0), model::CellValue::integer(42));

  // At UINT64_MAX no further identity can be issued, so the run is refused and nothing is left
  // running or busy.
  ClientSessionTestPeer::set_query_counter(*session, UINT64_MAX);
  session->run_query("SELECT 1");
  EXPECT_EQ(session->status(),
            SessionStatus::error("Query identity space exhausted; restart Database Client"));
  EXPECT_FALSE(session->running_query().has_value());
  EXPECT_FALSE(session->is_busy());
}

TEST(ClientSessionTest, SuccessfulRunsUpdateResultStatusAndHistory) {
  auto session = sample_session();
  session->run_query("SELECT name FROM genres ORDER BY genre_id");
  // The status stays busy until wait() applies the reply; success then carries the result's
  // summary as its text.
  EXPECT_EQ(session->status(), SessionStatus::busy("Running…"));
  session->wait();
  ASSERT_TRUE(session->query_result().has_value());
  EXPECT_EQ(session->status().kind, Kind::Success);
  EXPECT_EQ(session->status().text, session->query_result()->summary());
  // result_generation counts accepted results, and each history entry records the generation it
  // produced.
  EXPECT_EQ(session->result_generation(), 1u);
  ASSERT_EQ(session->recent_results().size(), 1u);
  EXPECT_EQ(session->recent_results()[0].sql, "SELECT name FROM genres ORDER BY genre_id");
  EXPECT_EQ(session->recent_results()[0].generation, 1u);

  session->run_query("SELECT * FROM nowhere");
  session->wait();
  // A failed query sets an error status but leaves the result generation and history unchanged.
  EXPECT_EQ(session->status(), SessionStatus::error("no such table: nowhere"));
  EXPECT_EQ(session->result_generation(), 1u);
  EXPECT_EQ(session->recent_results().size(), 1u);
}

TEST(ClientSessionTest, HistoryKeepsTheLatestTwenty) {
  auto session = sample_session();
  // After 21 runs the history holds 20 entries: the oldest is dropped, while generations keep
  // counting up to 21.
  for (int i = 1; i <= 21; ++i) {
    session->run_query("SELECT " + std::to_string(i));
    session->wait();
  }
  ASSERT_EQ(session->recent_results().size(), 20u);
  EXPECT_EQ(session->recent_results().front().sql, "SELECT 2");
  EXPECT_EQ(session->recent_results().back().sql, "SELECT 21");
  EXPECT_EQ(session->recent_results().back().generation, 21u);
}

TEST(ClientSessionTest, CancelledQueryNeverShowsItsResult) {
  auto session = sample_session();
  session->run_query("SELECT 1");
  session->wait();
  const model::ResultSet before = *session->query_result();

  // Cancelling is retried until the session reports that it accepted the request.
  session->run_query(testing::long_running_query(2'000'000'000));
  while (!session->cancel_running_query())
    std::this_thread::yield();
  EXPECT_EQ(session->status(), SessionStatus::busy("Cancelling query…"));
  session->wait();
  EXPECT_EQ(session->status(), SessionStatus::idle());
  EXPECT_FALSE(session->running_query().has_value());
  EXPECT_FALSE(session->cancel_requested().has_value());
  // The cancelled run's reply is discarded, so the earlier result and the single history entry
  // remain.
  EXPECT_EQ(*session->query_result(), before);
  EXPECT_EQ(session->recent_results().size(), 1u);
  EXPECT_FALSE(session->cancel_running_query());
}

TEST(ClientSessionTest, RepliesForADeselectedConnectionAreDropped) {
  auto session = sample_session();
  const model::Uuid sample_id = session->connections()[0].id;
  ConnectionSpec other = ConnectionSpec::create("Other", model::EngineKind::Postgres);
  // The sample stays first, so the selection is unchanged until select(1) moves it to Other while
  // the query is still pending.
  session->sync_connections({session->connections()[0], other});
  session->run_query("SELECT 1");
  session->select(1);
  // The query's reply belongs to the sample, which is no longer selected, so it is dropped. No
  // result, generation or history is added, and the status stays busy because nothing replaced it.
  session->wait();
  EXPECT_FALSE(session->running_query().has_value());
  EXPECT_FALSE(session->query_result().has_value());
  EXPECT_EQ(session->result_generation(), 0u);
  EXPECT_TRUE(session->recent_results().empty());
  EXPECT_EQ(session->status(), SessionStatus::busy("Running…"));

  // Connect replies naming the deselected sample are dropped as well, leaving the status and
  // catalog as they were.
  session->apply(Connected{"Sample · chinook", {}, sample_id});
  session->apply(ConnectFailed{"Sample · chinook", "boom", sample_id});
  EXPECT_EQ(session->status(), SessionStatus::busy("Running…"));
  EXPECT_FALSE(session->catalog().empty());
}

TEST(ClientSessionTest, TableRowsAreAcceptedOnlyForTheCurrentTargetAndOffset) {
  auto session = sample_session();
  const model::Uuid id = session->connections()[0].id;
  session->browse("main", "genres");
  session->wait();
  ASSERT_TRUE(session->table_page().has_value());
  EXPECT_EQ(session->table_page()->rows.size(), 6u);
  EXPECT_EQ(session->table_generation(), 1u);

  // These three pages do not match the current target, offset or connection, so each is dropped
  // and the generation stays 1.
  session->apply(TableRows{one_row_result(), "main", "albums", id, 0});
  session->apply(TableRows{one_row_result(), "main", "genres", id, 100});
  session->apply(TableRows{one_row_result(), "main", "genres", model::Uuid::new_v4(), 0});
  EXPECT_EQ(session->table_generation(), 1u);
  EXPECT_EQ(session->table_page()->rows.size(), 6u);

  // An error reply for the current target is applied to the status, but it does not count as a new
  // page.
  session->apply(TableRows{Error{"no such table: genres"}, "main", "genres", id, 0});
  EXPECT_EQ(session->status(), SessionStatus::error("no such table: genres"));
  EXPECT_EQ(session->table_generation(), 1u);
}

TEST(ClientSessionTest, LoadPageMovesTheOffsetAndBrowsingResetsIt) {
  auto session = sample_session();
  const model::Uuid id = session->connections()[0].id;
  session->browse("main", "tracks");
  session->wait();
  // The offset changes as soon as the page is requested, before its reply arrives.
  session->load_page(10);
  EXPECT_EQ(session->page_offset(), 10u);
  session->wait();
  ASSERT_TRUE(session->table_page().has_value());
  EXPECT_EQ(session->table_page()->rows.size(), 5u) << "15 tracks from the eleventh";
  EXPECT_EQ(session->table_generation(), 2u);
  // A page for the offset left behind is dropped.
  session->apply(TableRows{one_row_result(), "main", "tracks", id, 0});
  EXPECT_EQ(session->table_generation(), 2u);
  session->browse("main", "tracks");
  EXPECT_EQ(session->page_offset(), 0u);
}

TEST(ClientSessionTest, AddConnectionNowaitConnectsOnALaterPoll) {
  ClientSession session;
  TempDatabase db;
  // A password remembered earlier for this id is replaced by the one typed into the spec.
  session.remember_password(db.spec.id, model::SecretText("unused"));
  ConnectionSpec spec = db.spec;
  spec.password = "typed";
  // Returns the spec's id at once; connecting completes only when wait() applies the reply.
  EXPECT_EQ(session.add_connection_nowait(spec), db.spec.id);
  EXPECT_EQ(session.status(), SessionStatus::busy("Connecting to Scratch file…"));
  EXPECT_FALSE(session.connected());
  EXPECT_EQ(session.connections()[0].password, "") << "the password goes to the session's map";
  EXPECT_EQ(ClientSessionTestPeer::passwords(session).at(db.spec.id), "typed");
  session.wait();
  EXPECT_TRUE(session.connected());
  EXPECT_EQ(session.status(), SessionStatus::success("Connected to Scratch file"));
}

TEST(ClientSessionTest, BrowsingByNameAndTabs) {
  auto session = sample_session();
  // An unknown name leaves the target as it is and starts no work.
  session->browse_by_name("nothing");
  EXPECT_EQ(*session->browse_target(), (BrowseTarget{"main", "albums"}));
  EXPECT_FALSE(session->is_busy());
  session->browse_by_name("track_catalog");
  EXPECT_EQ(*session->browse_target(), (BrowseTarget{"main", "track_catalog"}));
  EXPECT_EQ(session->browsed_row_count(), 0);  // views are not counted
  session->wait();
  // A view's page still loads, even though its rows are not counted.
  EXPECT_EQ(session->table_page()->rows.size(), 15u);

  // On the Structure tab no page is loaded. Switching back to Data reloads the page, giving
  // generation 2.
  session->set_active_tab(WorkspaceTab::Structure);
  EXPECT_FALSE(session->is_busy());
  session->set_active_tab(WorkspaceTab::Data);
  EXPECT_TRUE(session->is_busy());
  session->wait();
  EXPECT_EQ(session->table_generation(), 2u);
}

TEST(ClientSessionTest, SyncConnectionsKeepsOrResetsTheSelection) {
  auto session = sample_session();
  ConnectionSpec sample = session->connections()[0];
  sample.connected = false;  // specs read from the document never carry the live marker
  ConnectionSpec other = ConnectionSpec::create("Other", model::EngineKind::Postgres);
  session->remember_password(other.id, model::SecretText("pw"));
  session->remember_password(model::Uuid::new_v4(), model::SecretText("stale"));

  // Same id still present: the selection follows it and nothing else changes.
  session->sync_connections({other, sample});
  EXPECT_EQ(session->selected(), 1u);
  EXPECT_TRUE(session->connected());
  EXPECT_FALSE(session->catalog().empty());
  EXPECT_EQ(ClientSessionTestPeer::passwords(*session),
            (std::map<model::Uuid, std::string>{{other.id, "pw"}}));
  EXPECT_FALSE(session->connections()[1].connected);  // live markers last only until the next sync

  session->run_query("SELECT 1");
  session->wait();
  ASSERT_TRUE(session->query_result().has_value());

  // Selected id gone: selection 0, results and catalog cleared. The worker keeps the sample open,
  // but SQL sent for the new selection does not run there.
  ConnectionSpec third = ConnectionSpec::create("Third", model::EngineKind::Sqlite);
  // The selected id has disappeared, so the selection resets to 0 and the result, catalog and
  // browse target are cleared.
  session->sync_connections({third});
  EXPECT_EQ(session->selected(), 0u);
  EXPECT_FALSE(session->connected());
  EXPECT_FALSE(session->query_result().has_value());
  EXPECT_TRUE(session->catalog().empty());
  EXPECT_FALSE(session->browse_target().has_value());
  // Refused because the newly selected connection is not live, even though the worker still holds
  // the sample open.
  session->run_query("SELECT 2");
  session->wait();
  EXPECT_EQ(session->status(), SessionStatus::error("No live connection"));
  EXPECT_FALSE(session->query_result().has_value());
}

TEST(ClientSessionTest, RemovingTheLiveConnectionNeverRunsSqlUnderTheNextOne) {
  std::unique_ptr<ClientSession> session = ClientSession::demo();
  // Removing the live entry selects Analytics, which was never connected, so the catalog and
  // result are cleared.
  session->remove_connection(0);
  EXPECT_EQ(session->selected_spec()->name, "Analytics · prod");
  EXPECT_FALSE(session->connected());
  EXPECT_TRUE(session->catalog().empty());
  EXPECT_FALSE(session->query_result().has_value());

  session->run_query("SELECT count(*) FROM albums");
  session->wait();
  EXPECT_EQ(session->status(), SessionStatus::error("No live connection"));
  EXPECT_FALSE(session->query_result().has_value());
  EXPECT_EQ(session->recent_results().size(), 1u);  // only the demo query
}

TEST(ClientSessionTest, AStatementForAConnectionThatIsNotLiveIsRefused) {
  TempDatabase file;
  ClientSession session;
  session.sync_connections({ConnectionSpec::sample(), file.spec});
  session.connect_selected();
  session.wait();
  ASSERT_TRUE(session.connected());

  // With the sample removed, the file is selected but not connected, so the CREATE TABLE must be
  // refused rather than run on the sample.
  session.remove_connection(0);
  ASSERT_EQ(session.selected_spec()->id, file.spec.id);
  EXPECT_FALSE(session.connected());
  session.run_query("CREATE TABLE stray (x INTEGER)");
  session.wait();
  EXPECT_EQ(session.status(), SessionStatus::error("No live connection"));
  EXPECT_TRUE(session.catalog().empty());

  session.connect_selected();
  session.wait();
  EXPECT_TRUE(session.connected());
  // The table is missing from the file's catalog, showing that the refused statement never created
  // it there; the second attempt, made while connected, does.
  EXPECT_FALSE(has_relation(session.catalog(), "stray"));
  session.run_query("CREATE TABLE stray (x INTEGER)");
  session.wait();
  EXPECT_TRUE(has_relation(session.catalog(), "stray")) << session.status().text;
}

TEST(ClientSessionTest, ConnectedAndTheLiveMarkerFollowTheLiveConnection) {
  TempDatabase file;
  const ConnectionSpec broken = ConnectionSpec::create("No path", model::EngineKind::Sqlite);
  const ConnectionSpec before = ConnectionSpec::create("Before", model::EngineKind::Postgres);
  ClientSession session;
  session.sync_connections({before, ConnectionSpec::sample(), file.spec, broken});
  // The live marker of each listed spec, in list order.
  auto markers = [&session] {
    std::vector<bool> live;
    for (const ConnectionSpec& spec : session.connections())
      live.push_back(spec.connected);
    return live;
  };
  // connect_by_id selects the entry with that id and starts connecting it.
  ASSERT_TRUE(session.connect_by_id(session.connections()[1].id));
  session.wait();
  ASSERT_TRUE(session.connected());

  // Only the selected connection can be the connected one.
  session.select(2);
  EXPECT_FALSE(session.connected());
  session.select(1);
  EXPECT_TRUE(session.connected());

  // Removing an earlier entry keeps the same connection selected and connected.
  session.remove_connection(0);
  EXPECT_EQ(session.selected(), 0u);
  EXPECT_TRUE(session.selected_spec()->is_sample);
  EXPECT_TRUE(session.connected());
  EXPECT_FALSE(session.catalog().empty());

  // Connecting another connection moves the marker to it.
  ASSERT_TRUE(session.connect_by_id(file.spec.id));
  session.wait();
  EXPECT_TRUE(session.connected());
  // After removing index 0 the list is sample, file, broken, and only the file is marked live.
  EXPECT_EQ(markers(), (std::vector<bool>{false, true, false}));

  // A failed connect leaves the worker without a connection, so no marker stays set.
  ASSERT_TRUE(session.connect_by_id(broken.id));
  session.wait();
  EXPECT_FALSE(session.connected());
  EXPECT_EQ(markers(), (std::vector<bool>{false, false, false}));
  session.select(1);
  EXPECT_FALSE(session.connected());
}

TEST(ClientSessionTest, PasswordsAreKeptOnceOutsideTheConnectionList) {
  using Passwords = std::map<model::Uuid, std::string>;
  ClientSession session;
  ConnectionSpec spec = ConnectionSpec::create("With password", model::EngineKind::Sqlite);
  spec.password = "secret";
  // add_connection moves the password into the map, clears it from the listed spec, and returns
  // the spec's id.
  model::Uuid id = session.add_connection(spec);
  EXPECT_EQ(id, spec.id);
  EXPECT_TRUE(session.connections()[0].password.empty());
  EXPECT_EQ(ClientSessionTestPeer::passwords(session), (Passwords{{id, "secret"}}));

  // Synchronising the list from the document does not copy the password into the specs.
  ConnectionSpec from_document = spec;
  from_document.password.clear();
  ConnectionSpec other = ConnectionSpec::create("Other", model::EngineKind::Postgres);
  session.remember_password(other.id, model::SecretText("other secret"));
  session.sync_connections({from_document, other});
  EXPECT_TRUE(session.connections()[0].password.empty());
  EXPECT_TRUE(session.connections()[1].password.empty());
  EXPECT_EQ(ClientSessionTestPeer::passwords(session),
            (Passwords{{id, "secret"}, {other.id, "other secret"}}));

  // Removing a connection forgets its password; an empty password forgets one too.
  session.remove_connection(1);
  EXPECT_EQ(ClientSessionTestPeer::passwords(session), (Passwords{{id, "secret"}}));
  session.remember_password(id, model::SecretText());
  EXPECT_TRUE(ClientSessionTestPeer::passwords(session).empty());
}

TEST(ClientSessionTest, ConnectByIdAndRemove) {
  ClientSession session;
  // An unknown id returns false and starts nothing.
  EXPECT_FALSE(session.connect_by_id(model::Uuid::new_v4()));
  EXPECT_FALSE(session.is_busy());
  session.sync_connections(
      {ConnectionSpec::create("A", model::EngineKind::Postgres), ConnectionSpec::sample()});
  EXPECT_TRUE(session.connect_by_id(session.connections()[1].id));
  EXPECT_EQ(session.selected(), 1u);
  session.wait();
  EXPECT_TRUE(session.connected());

  // Removing the selected last entry moves the selection to 0. With the list empty,
  // connect_selected does nothing and the session stays idle.
  session.remove_connection(1);
  EXPECT_EQ(session.selected(), 0u);
  session.remove_connection(0);
  EXPECT_EQ(session.selected(), 0u);
  EXPECT_TRUE(session.connections().empty());
  session.connect_selected();
  EXPECT_FALSE(session.connected());
  EXPECT_FALSE(session.is_busy());
}

TEST(ClientSessionTest, DemoShowsTheSampleAndTwoUnconnectedConnections) {
  std::unique_ptr<ClientSession> session = ClientSession::demo();
  ASSERT_EQ(session->connections().size(), 3u);
  EXPECT_TRUE(session->connections()[0].is_sample);
  EXPECT_EQ(session->selected(), 0u);
  EXPECT_TRUE(session->connected());
  // Pins the length of the demo query text, so any change to it shows up here.
  EXPECT_EQ(std::string(kDemoQuery).size(), 158u);

  const ConnectionSpec& analytics = session->connections()[1];
  EXPECT_EQ(analytics.name, "Analytics · prod");
  EXPECT_EQ(analytics.location_text(), "db.internal:5432/analytics");
  EXPECT_EQ(analytics.user, "reader");
  EXPECT_FALSE(analytics.connected);
  const ConnectionSpec& shop = session->connections()[2];
  EXPECT_EQ(shop.engine, model::EngineKind::Mysql);
  EXPECT_EQ(shop.location_text(), "mysql.staging:3306/shop");
  EXPECT_EQ(shop.user, "app");

  // The demo starts with the demo query already applied: a result, a success status carrying its
  // summary, and one history entry.
  ASSERT_TRUE(session->query_result().has_value());
  const model::ResultSet& result = *session->query_result();
  EXPECT_EQ(result.columns, (std::vector<std::string>{"album", "artist", "rating", "release_date"}));
  EXPECT_EQ(result.rows.size(), 8u);
  EXPECT_EQ(session->status(), SessionStatus::success(result.summary()));
  ASSERT_EQ(session->recent_results().size(), 1u);
  EXPECT_EQ(session->recent_results()[0].sql, kDemoQuery);
  EXPECT_FALSE(session->is_busy());
}

}  // namespace
}  // namespace dbc::worker
