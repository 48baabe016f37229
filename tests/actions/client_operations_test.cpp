/*
 * Tests ClientOperations, which performs DbClientOperation values against a worker::ClientSession,
 * either at once through perform or through invoke with a kind string, an encoded payload, an
 * invocation id and an entry mode. A Tracked invocation only starts the work, and poll_completion
 * later reports the outcome or carries a cancel request, so the fixture polls with short sleeps.
 * Each operation names its connection by id string, and result and history operations also name
 * the session's result generation. Most tests check that stale or malformed references are refused
 * without changing the session or the view requests. The last tests cover run_editor_text and
 * confirm_pending with a PendingConfirmation.
 */
#include "actions/client_operations.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/portal/scripted_backend.h"

namespace dbc::actions {
namespace {

namespace pa = platform::dispatch;
using Op = DbClientOperation;
using worker::SessionStatus;

// A session connected to the real sample database, with one run query, plus a second SQLite
// connection whose file cannot be opened.
class ClientOperationsTest : public testing::Test {
 protected:
  // The sample connection must be connected before anything else runs. The setup query leaves
  // exactly one history entry and one current result with three rows, and the views are reset
  // afterwards so each test sees only the view requests its own operations make.
  void SetUp() override {
    sample_ = session_.add_connection(model::ConnectionSpec::sample());
    ASSERT_TRUE(session_.connected()) << session_.status().text;
    // The parent directory does not exist, so opening this SQLite file fails; the spec is only
    // added to the session by select_broken.
    broken_.file_path = "/nonexistent-dbc-dir/broken.db";
    run_and_wait("SELECT name FROM artists ORDER BY artist_id LIMIT 3");
    operations_.views() = ViewRequests{};
  }

  // perform only starts the query; wait blocks until the session has applied the reply, so
  // result_generation, recent_results and status are current once this returns.
  void run_and_wait(const std::string& sql) {
    ASSERT_TRUE(operations_.perform({Op::RunQuery{sample_.to_string(), sql}}).ok());
    session_.wait();
  }

  // Adds the unopenable connection and makes it the selected, failed one.
  void select_broken() {
    // The test shows that adding a connection leaves it as the session's selected connection, so
    // connected() now reports this failed open rather than the sample.
    session_.add_connection(broken_);
    ASSERT_FALSE(session_.connected());
  }

  // Polls without cancelling, about once a millisecond for up to 10,000 tries, and returns the
  // first response that is not Pending. On timeout it records a failure and returns unknown() so
  // the caller's kind checks fail too.
  pa::PollResponse poll_until_done(const pa::InvocationId& id) {
    for (int i = 0; i < 10'000; ++i) {
      pa::PollResponse response = operations_.poll_completion(id, false);
      if (response.kind != pa::PollResponse::Kind::Pending)
        return response;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "operation never finished";
    return pa::PollResponse::unknown();
  }

  worker::ClientSession session_;
  // Shared with operations_ so export tests can script and hold the save dialog; session_ and
  // picker_ are declared before operations_, so both exist when it is constructed.
  std::shared_ptr<platform::portal::ScriptedPickBackend> picker_ =
      std::make_shared<platform::portal::ScriptedPickBackend>();
  ClientOperations operations_{session_, picker_};
  model::Uuid sample_;
  model::ConnectionSpec broken_ = model::ConnectionSpec::create("Broken", model::EngineKind::Sqlite);
};

// Every variant carries a malformed id, including an empty one and a bare number, and each is
// refused with the same message. repaint stays false because SetUp cleared the views and nothing
// succeeded.
TEST_F(ClientOperationsTest, ConnectionIdThatIsNotAUuidIsRefusedForEveryVariant) {
  const Op operations[] = {{Op::FocusCatalog{"nope", std::nullopt}},
                           {Op::ShowResult{"nope", 1}},
                           {Op::RunHistory{"nope", 1}},
                           {Op::RunQuery{"", "SELECT 1"}},
                           {Op::Connect{"123"}},
                           {Op::BrowseTable{"x", "main", "albums"}},
                           {Op::ExportCsv{"nope", 1}}};
  for (const Op& operation : operations) {
    Status status = operations_.perform(operation);
    ASSERT_FALSE(status.ok()) << operation.variant_name();
    EXPECT_EQ(status.error(), "invalid database connection id") << operation.variant_name();
  }
  EXPECT_FALSE(operations_.views().repaint);
}

// other is a fresh random UUID the session has never seen. For generations, minus one names a
// result already replaced and plus one names a result not yet produced.
TEST_F(ClientOperationsTest, StaleOperationsAreRefusedAndChangeNothing) {
  std::string c = sample_.to_string();
  std::string other = model::Uuid::new_v4().to_string();
  std::uint64_t generation = session_.result_generation();
  // A wrong schema and a wrong table in BrowseTable produce the same message, as do a wrong
  // connection and a wrong generation for ShowResult.
  const std::pair<Op, std::string_view> cases[] = {
      {{Op::Connect{other}}, "connection is no longer available"},
      {{Op::FocusCatalog{other, std::nullopt}}, "the catalog connection is no longer active"},
      {{Op::FocusCatalog{c, "nope"}}, "schema is no longer available in the active catalog"},
      {{Op::BrowseTable{other, "main", "albums"}}, "the table's connection is no longer open"},
      {{Op::BrowseTable{c, "main", "nope"}}, "table is no longer available in the active schema"},
      {{Op::BrowseTable{c, "nope", "albums"}}, "table is no longer available in the active schema"},
      {{Op::ShowResult{c, generation - 1}}, "the query result is no longer current"},
      {{Op::ShowResult{other, generation}}, "the query result is no longer current"},
      {{Op::ExportCsv{c, generation + 1}}, "the query result is no longer current"},
      {{Op::RunQuery{other, "SELECT 1"}}, "the requested connection is no longer active"},
      {{Op::RunHistory{c, generation + 1}}, "the local history entry is no longer available"},
      {{Op::RunHistory{other, generation}}, "the local history entry is no longer available"},
  };
  for (const auto& [operation, message] : cases) {
    Status status = operations_.perform(operation);
    ASSERT_FALSE(status.ok()) << operation.variant_name();
    EXPECT_EQ(status.error(), message) << encode_operation(operation).payload;
  }
  // After all twelve refusals the session is exactly as SetUp left it: same generation, successful
  // status, one history entry, idle, and no view requests.
  EXPECT_EQ(session_.result_generation(), generation);
  EXPECT_EQ(session_.status().kind, SessionStatus::Kind::Success);
  EXPECT_EQ(session_.recent_results().size(), 1u);
  EXPECT_FALSE(session_.is_busy());
  EXPECT_TRUE(operations_.views().expand_schemas.empty());
  EXPECT_FALSE(operations_.views().reveal_navigator);
  EXPECT_FALSE(operations_.views().repaint);
}

// After select_broken the broken connection is selected but not open, while the sample's history
// entry is still listed. Each refusal names a different reason for the same underlying state.
TEST_F(ClientOperationsTest, SelectedButDisconnectedConnectionRefusesWork) {
  std::uint64_t generation = session_.result_generation();
  select_broken();
  std::string b = broken_.id.to_string();
  EXPECT_EQ(operations_.perform({Op::RunQuery{b, "SELECT 1"}}).error(),
            "connect to this database before running SQL");
  EXPECT_EQ(operations_.perform({Op::BrowseTable{b, "main", "albums"}}).error(),
            "the table's connection is no longer open");
  // The sample's history entry is still in the list, but its connection is no longer open.
  EXPECT_EQ(operations_.perform({Op::RunHistory{sample_.to_string(), generation}}).error(),
            "the history entry's connection is no longer open");
  EXPECT_FALSE(session_.is_busy());
}

// sync_connections installs the sample plus an in-memory connection; removing index 0, the live
// sample, selects the other one without connecting it. A write addressed to that id must be
// refused, not run on whatever connection remains.
TEST_F(ClientOperationsTest, RemovingTheLiveConnectionStopsRunsUnderTheNextOne) {
  model::ConnectionSpec other = model::ConnectionSpec::create("Other", model::EngineKind::Sqlite);
  other.file_path = ":memory:";
  session_.sync_connections({session_.connections()[0], other});
  session_.remove_connection(0);
  ASSERT_EQ(session_.selected_spec()->id, other.id);
  EXPECT_EQ(
      operations_.perform({Op::RunQuery{other.id.to_string(), "CREATE TABLE stray (x INTEGER)"}}).error(),
      "connect to this database before running SQL");
  EXPECT_FALSE(session_.is_busy());
}

// Connecting the already connected sample reconnects it. The result is cleared, but the generation
// counter keeps its value, so an export at that generation finds no result, while showing it
// reports the result as no longer current.
TEST_F(ClientOperationsTest, ReconnectClearsTheResultButNotItsGeneration) {
  std::uint64_t generation = session_.result_generation();
  ASSERT_TRUE(operations_.perform({Op::Connect{sample_.to_string()}}).ok());
  session_.wait();
  ASSERT_TRUE(session_.connected());
  EXPECT_EQ(session_.result_generation(), generation);
  EXPECT_EQ(operations_.perform({Op::ExportCsv{sample_.to_string(), generation}}).error(),
            "there is no query result to export");
  EXPECT_EQ(operations_.perform({Op::ShowResult{sample_.to_string(), generation}}).error(),
            "the query result is no longer current");
}

// FocusCatalog without a schema only reveals the navigator; with "main" it also queues that schema
// for expansion and requests a repaint. BrowseTable starts worker work, so the test waits before
// reading the browse target.
TEST_F(ClientOperationsTest, SuccessfulOperationsActAndRequestARepaint) {
  std::string c = sample_.to_string();
  ASSERT_TRUE(operations_.perform({Op::FocusCatalog{c, std::nullopt}}).ok());
  EXPECT_TRUE(operations_.views().reveal_navigator);
  EXPECT_TRUE(operations_.views().expand_schemas.empty());
  ASSERT_TRUE(operations_.perform({Op::FocusCatalog{c, "main"}}).ok());
  EXPECT_EQ(operations_.views().expand_schemas, std::vector<std::string>{"main"});
  EXPECT_TRUE(operations_.views().repaint);

  ASSERT_TRUE(operations_.perform({Op::BrowseTable{c, "main", "artists"}}).ok());
  session_.wait();
  ASSERT_TRUE(session_.browse_target().has_value());
  EXPECT_EQ(*session_.browse_target(), (worker::BrowseTarget{"main", "artists"}));

  // The Structure tab is set first so the test can show that ShowResult switches the workspace
  // back to the Query tab.
  session_.set_active_tab(worker::WorkspaceTab::Structure);
  ASSERT_TRUE(operations_.perform({Op::ShowResult{c, session_.result_generation()}}).ok());
  EXPECT_EQ(session_.active_tab(), worker::WorkspaceTab::Query);
}

// first is the generation of the setup query's entry. Running it again appends a second entry with
// the same SQL and the next generation, first + 1, instead of reusing the old one.
TEST_F(ClientOperationsTest, RunHistoryRunsTheEntryAgainAsANewEntry) {
  std::uint64_t first = session_.result_generation();
  ASSERT_TRUE(operations_.perform({Op::RunHistory{sample_.to_string(), first}}).ok());
  session_.wait();
  ASSERT_EQ(session_.recent_results().size(), 2u);
  EXPECT_EQ(session_.recent_results()[1].sql, session_.recent_results()[0].sql);
  EXPECT_EQ(session_.recent_results()[1].generation, first + 1);
}

// The setup entry plus 20 more runs make 21, but only 20 are kept, so the setup entry at first
// falls out. first + 1, the oldest kept entry, can still be run.
TEST_F(ClientOperationsTest, HistoryEntriesFallOutOfTheWindowAfterTwentyMore) {
  std::uint64_t first = session_.result_generation();
  for (int i = 0; i < 20; ++i)
    run_and_wait("SELECT " + std::to_string(i));
  ASSERT_EQ(session_.recent_results().size(), 20u);
  EXPECT_EQ(operations_.perform({Op::RunHistory{sample_.to_string(), first}}).error(),
            "the local history entry is no longer available");
  EXPECT_TRUE(operations_.perform({Op::RunHistory{sample_.to_string(), first + 1}}).ok());
  session_.wait();
}

// The second tracked invocation is refused at once as a finished failure and is never tracked, so
// polling its id returns Unknown. Once the first finishes, tracking ends and the same id can start
// a Connect, whose success is marked long_running.
TEST_F(ClientOperationsTest, TrackedEntryRunsOneOperationAtATime) {
  pa::InvocationId first = pa::InvocationId::random();
  pa::InvocationId second = pa::InvocationId::random();
  std::string payload = encode_operation({Op::RunQuery{sample_.to_string(), "SELECT 1"}}).payload;
  EXPECT_EQ(operations_.invoke(kOperationKind, payload, first, pa::EntryMode::Tracked).kind,
            pa::EntryResponse::Kind::Started);
  pa::EntryResponse refused = operations_.invoke(kOperationKind, payload, second, pa::EntryMode::Tracked);
  ASSERT_EQ(refused.kind, pa::EntryResponse::Kind::Finished);
  EXPECT_EQ(refused.outcome->kind, pa::OperationOutcome::Kind::Failure);
  EXPECT_EQ(refused.outcome->message, "another database operation is already running");
  EXPECT_EQ(operations_.poll_completion(second, false).kind, pa::PollResponse::Kind::Unknown);

  pa::PollResponse done = poll_until_done(first);
  ASSERT_EQ(done.kind, pa::PollResponse::Kind::Finished);
  EXPECT_EQ(*done.outcome, pa::OperationOutcome::success());
  EXPECT_FALSE(operations_.is_tracking());

  std::string connect = encode_operation({Op::Connect{sample_.to_string()}}).payload;
  EXPECT_EQ(operations_.invoke(kOperationKind, connect, second, pa::EntryMode::Tracked).kind,
            pa::EntryResponse::Kind::Started);
  pa::PollResponse connected = poll_until_done(second);
  ASSERT_EQ(connected.kind, pa::PollResponse::Kind::Finished);
  EXPECT_EQ(connected.outcome->kind, pa::OperationOutcome::Kind::Success);
  EXPECT_TRUE(connected.outcome->long_running);
}

// A payload without connection_id is rejected at once with the decoder's message and nothing is
// tracked. A different kind string and NoRequest mode are both NotHandled, and no work starts.
TEST_F(ClientOperationsTest, EntryRejectsBadPayloadsAndIgnoresOtherKindsAndNoRequest) {
  pa::InvocationId id = pa::InvocationId::random();
  pa::EntryResponse bad =
      operations_.invoke(kOperationKind, R"({"RunQuery":{"sql":"x"}})", id, pa::EntryMode::Tracked);
  ASSERT_EQ(bad.kind, pa::EntryResponse::Kind::Finished);
  EXPECT_EQ(bad.outcome->message, "missing field `connection_id`");
  EXPECT_FALSE(operations_.is_tracking());
  std::string payload = encode_operation({Op::RunQuery{sample_.to_string(), "SELECT 1"}}).payload;
  EXPECT_EQ(operations_.invoke("db_client.action", payload, id, pa::EntryMode::Tracked).kind,
            pa::EntryResponse::Kind::NotHandled);
  EXPECT_EQ(operations_.invoke(kOperationKind, payload, id, pa::EntryMode::NoRequest).kind,
            pa::EntryResponse::Kind::NotHandled);
  EXPECT_FALSE(session_.is_busy());
}

// While a tracked query is still tracked, Direct invocations skip the one-at-a-time check and
// answer immediately, successful or stale. The tracked operation stays tracked, and the final poll
// drains it.
TEST_F(ClientOperationsTest, DirectModeAnswersAtOnceWithoutTheBusyCheck) {
  pa::InvocationId tracked = pa::InvocationId::random();
  std::string run = encode_operation({Op::RunQuery{sample_.to_string(), "SELECT 1"}}).payload;
  ASSERT_EQ(operations_.invoke(kOperationKind, run, tracked, pa::EntryMode::Tracked).kind,
            pa::EntryResponse::Kind::Started);
  std::string focus = encode_operation({Op::FocusCatalog{sample_.to_string(), "main"}}).payload;
  pa::EntryResponse direct =
      operations_.invoke(kOperationKind, focus, pa::InvocationId::random(), pa::EntryMode::Direct);
  ASSERT_EQ(direct.kind, pa::EntryResponse::Kind::Finished);
  EXPECT_EQ(direct.outcome->kind, pa::OperationOutcome::Kind::Success);
  pa::EntryResponse stale =
      operations_.invoke(kOperationKind, encode_operation({Op::ShowResult{sample_.to_string(), 0}}).payload,
                         pa::InvocationId::random(), pa::EntryMode::Direct);
  EXPECT_EQ(stale.outcome->message, "the query result is no longer current");
  EXPECT_TRUE(operations_.is_tracking());
  poll_until_done(tracked);
}

// The query fails inside the worker, so invoke still reports Started. The poll then returns a
// Failure with code db_client.operation_failed whose message equals the session status text naming
// the missing table.
TEST_F(ClientOperationsTest, FailedQueryIsReportedByTheCompletionPoll) {
  pa::InvocationId id = pa::InvocationId::random();
  std::string payload =
      encode_operation({Op::RunQuery{sample_.to_string(), "SELECT * FROM no_such_table"}}).payload;
  ASSERT_EQ(operations_.invoke(kOperationKind, payload, id, pa::EntryMode::Tracked).kind,
            pa::EntryResponse::Kind::Started);
  pa::PollResponse done = poll_until_done(id);
  ASSERT_EQ(done.kind, pa::PollResponse::Kind::Finished);
  EXPECT_EQ(done.outcome->kind, pa::OperationOutcome::Kind::Failure);
  EXPECT_EQ(done.outcome->code, "db_client.operation_failed");
  EXPECT_EQ(done.outcome->message, session_.status().text);
  EXPECT_NE(done.outcome->message.find("no_such_table"), std::string::npos);
}

// The query has already finished when cancel is asked. The poll stays Pending but carries a
// cancel_not_active outcome and tracking continues; the next poll without cancel reports the real
// success.
TEST_F(ClientOperationsTest, CancelAfterCompletionIsRefusedAndTrackingStays) {
  pa::InvocationId id = pa::InvocationId::random();
  std::string payload = encode_operation({Op::RunQuery{sample_.to_string(), "SELECT 1"}}).payload;
  ASSERT_EQ(operations_.invoke(kOperationKind, payload, id, pa::EntryMode::Tracked).kind,
            pa::EntryResponse::Kind::Started);
  session_.wait();  // the query has finished and its reply is applied
  pa::PollResponse refused = operations_.poll_completion(id, true);
  EXPECT_EQ(refused.kind, pa::PollResponse::Kind::Pending);
  ASSERT_TRUE(refused.outcome.has_value());
  EXPECT_EQ(refused.outcome->code, "db_client.cancel_not_active");
  EXPECT_EQ(refused.outcome->message, "The requested query already completed; no newer query was cancelled");
  EXPECT_TRUE(operations_.is_tracking());
  pa::PollResponse done = operations_.poll_completion(id, false);
  ASSERT_EQ(done.kind, pa::PollResponse::Kind::Finished);
  EXPECT_EQ(done.outcome->kind, pa::OperationOutcome::Kind::Success);
}

// The recursive CTE counts to a billion to keep the worker busy long enough to cancel. The
// cancelled run leaves the session Idle with the generation unchanged, since it produced no
// result.
TEST_F(ClientOperationsTest, CancelWhileRunningEndsTheTrackingAsCancelled) {
  pa::InvocationId id = pa::InvocationId::random();
  std::string slow =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000000) SELECT count(*) "
      "FROM n";
  std::uint64_t generation = session_.result_generation();
  ASSERT_EQ(operations_
                .invoke(kOperationKind, encode_operation({Op::RunQuery{sample_.to_string(), slow}}).payload,
                        id, pa::EntryMode::Tracked)
                .kind,
            pa::EntryResponse::Kind::Started);
  // Until the worker has started the statement there is nothing to interrupt; the runtime asks
  // again, and the operation stays tracked meanwhile.
  pa::PollResponse cancelled;
  for (int i = 0; i < 5000; ++i) {
    cancelled = operations_.poll_completion(id, true);
    if (cancelled.kind == pa::PollResponse::Kind::Finished)
      break;
    // Every non-finished answer to a cancel poll must be cancel_not_active, not another Pending
    // reason or a failure.
    ASSERT_EQ(cancelled.outcome->code, "db_client.cancel_not_active");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(cancelled.kind, pa::PollResponse::Kind::Finished);
  EXPECT_EQ(*cancelled.outcome, pa::OperationOutcome::cancelled("Cancellation requested for this query"));
  EXPECT_FALSE(operations_.is_tracking());
  session_.wait();
  EXPECT_EQ(session_.status().kind, SessionStatus::Kind::Idle);
  EXPECT_EQ(session_.result_generation(), generation);
}

// Adds a per-process temporary directory that each test creates as needed and TearDown removes.
class ExportThroughEntryTest : public ClientOperationsTest {
 protected:
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_ =
      std::filesystem::temp_directory_path() / ("dbc-ops-" + std::to_string(::getpid()));
};

// hold stops the scripted picker from answering until release, so the export is observed
// mid-dialog: the session is busy, the poll is Pending, and a second export is refused. After
// release, the file holds the setup query's three artist names, each quoted under a quoted header.
TEST_F(ExportThroughEntryTest, ExportStaysUnfinishedUntilTheFileIsWritten) {
  std::filesystem::create_directories(dir_);
  std::string path = (dir_ / "artists.csv").string();
  picker_->hold();
  picker_->push_answer(platform::portal::PickAnswer::chosen(path));
  pa::InvocationId id = pa::InvocationId::random();
  std::string payload =
      encode_operation({Op::ExportCsv{sample_.to_string(), session_.result_generation()}}).payload;
  ASSERT_EQ(operations_.invoke(kOperationKind, payload, id, pa::EntryMode::Tracked).kind,
            pa::EntryResponse::Kind::Started);
  EXPECT_EQ(session_.status(), SessionStatus::busy("Choose where to save the CSV…"));
  EXPECT_EQ(operations_.poll_completion(id, false).kind, pa::PollResponse::Kind::Pending);
  EXPECT_EQ(operations_.perform({Op::ExportCsv{sample_.to_string(), session_.result_generation()}}).error(),
            "an export destination is already being selected");
  picker_->release();
  pa::PollResponse done = poll_until_done(id);
  ASSERT_EQ(done.kind, pa::PollResponse::Kind::Finished);
  EXPECT_EQ(done.outcome->kind, pa::OperationOutcome::Kind::Success);
  EXPECT_EQ(session_.status(), SessionStatus::success("Exported 3 rows to " + path));
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  std::string expected = "\"name\"\n";
  for (const model::Row& row : session_.query_result()->rows)
    expected += "\"" + row[0].display() + "\"\n";
  EXPECT_EQ(content.str(), expected);
}

// A cancelled dialog is not a failure: the tracked operation succeeds and the session returns to
// Idle. A CREATE TABLE result has returns_rows false and is refused for export.
TEST_F(ExportThroughEntryTest, CancelledDialogReturnsToIdleAndAnEffectResultCannotExport) {
  pa::InvocationId id = pa::InvocationId::random();
  picker_->push_answer(platform::portal::PickAnswer::cancelled());
  std::string payload =
      encode_operation({Op::ExportCsv{sample_.to_string(), session_.result_generation()}}).payload;
  ASSERT_EQ(operations_.invoke(kOperationKind, payload, id, pa::EntryMode::Tracked).kind,
            pa::EntryResponse::Kind::Started);
  pa::PollResponse done = poll_until_done(id);
  EXPECT_EQ(done.outcome->kind, pa::OperationOutcome::Kind::Success);
  EXPECT_EQ(session_.status().kind, SessionStatus::Kind::Idle);

  run_and_wait("CREATE TABLE scratch (x INTEGER)");
  ASSERT_FALSE(session_.query_result()->returns_rows);
  EXPECT_EQ(operations_.perform({Op::ExportCsv{sample_.to_string(), session_.result_generation()}}).error(),
            "only row-returning query results can be exported as CSV");
}

// Destructive text, including lowercase with leading spaces and a trailing comment, is held in
// pending unchanged and not run; a second held text replaces the first. After discard,
// confirm_pending runs nothing. A confirmed CREATE TABLE and a plain SELECT each add exactly one
// generation, and nothing stays pending.
TEST_F(ClientOperationsTest, EditorRunsHoldDestructiveTextForConfirmation) {
  PendingConfirmation pending;
  std::uint64_t generation = session_.result_generation();
  run_editor_text(session_, pending, "DELETE FROM tracks");
  EXPECT_EQ(pending.statement(), "DELETE FROM tracks");
  EXPECT_FALSE(session_.is_busy());
  run_editor_text(session_, pending, "  drop table scratch -- replaces the earlier one\n");
  EXPECT_EQ(pending.statement(), "  drop table scratch -- replaces the earlier one\n");
  pending.discard();
  confirm_pending(session_, pending);  // nothing pending: nothing runs
  EXPECT_FALSE(session_.is_busy());

  run_editor_text(session_, pending, "CREATE TABLE confirm_me (x INTEGER)");
  confirm_pending(session_, pending);
  EXPECT_FALSE(pending.has_value());
  session_.wait();
  EXPECT_EQ(session_.result_generation(), generation + 1);
  EXPECT_EQ(session_.recent_results().back().sql, "CREATE TABLE confirm_me (x INTEGER)");

  run_editor_text(session_, pending, "SELECT 1;");
  EXPECT_FALSE(pending.has_value());
  session_.wait();
  EXPECT_EQ(session_.result_generation(), generation + 2);
}

// A selected but failed connection and a session with no connections give different error
// statuses, and neither throws.
TEST_F(ClientOperationsTest, EditorRunsReportWhyTheyCannotRun) {
  PendingConfirmation pending;
  select_broken();
  run_editor_text(session_, pending, "SELECT 1");
  EXPECT_EQ(session_.status(), SessionStatus::error("connect to this database before running SQL"));

  worker::ClientSession empty;
  run_editor_text(empty, pending, "SELECT 1");
  EXPECT_EQ(empty.status(), SessionStatus::error("Connect to a database before running SQL"));
}

}  // namespace
}  // namespace dbc::actions
