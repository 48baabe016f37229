#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/catalog.h"
#include "model/connection_spec.h"
#include "model/result_set.h"
#include "model/secret_text.h"
#include "worker/protocol.h"
#include "worker/worker_handle.h"

namespace dbc::worker {

// The status line.
struct SessionStatus {
  enum class Kind : std::uint8_t { Idle, Busy, Success, Error };
  Kind kind = Kind::Idle;
  std::string text;

  static SessionStatus idle() { return {}; }
  static SessionStatus busy(std::string text) { return {Kind::Busy, std::move(text)}; }
  static SessionStatus success(std::string text) { return {Kind::Success, std::move(text)}; }
  static SessionStatus error(std::string text) { return {Kind::Error, std::move(text)}; }

  bool operator==(const SessionStatus&) const = default;
};

// One entry of the local query history.
struct RecentResult {
  std::string sql;
  std::string summary;
  model::Uuid connection_id;
  std::uint64_t generation = 0;  // the result_generation this result received
};

enum class WorkspaceTab : std::uint8_t { Query = 0, Data = 1, Structure = 2 };

struct BrowseTarget {
  std::string schema;
  std::string table;
  bool operator==(const BrowseTarget&) const = default;
};

// The UI-thread side of everything database-related: the connections offered, the selected one
// and whether it is live, its catalog, the running query, the last result, the browsed table's
// first page, passwords typed during this run (never persisted), the recent-results history and
// the status line. Owns the worker; turns intentions into requests and folds replies back in.
// Never blocks except in wait() (used by demo, add_connection and preset launch states).
class ClientSession {
 public:
  static constexpr std::size_t kMaxRecentResults = 20;
  static constexpr std::uint64_t kPageSize = 100;

  explicit ClientSession(ReplyNotifier on_reply = {});
  // The sample connected with the demonstration query's result, plus two unconnected demo
  // connections.
  static std::unique_ptr<ClientSession> demo(ReplyNotifier on_reply = {});

  // Connections.
  void connect_selected();
  model::Uuid add_connection(model::ConnectionSpec spec);
  // add_connection without the wait: the connect's reply is applied by a later poll(), so the
  // window never waits for a server.
  model::Uuid add_connection_nowait(model::ConnectionSpec spec);
  // An empty password forgets the one remembered for `id`.
  void remember_password(const model::Uuid& id, model::SecretText password);
  void sync_connections(std::vector<model::ConnectionSpec> specs);
  bool connect_by_id(const model::Uuid& id);
  void remove_connection(std::size_t index);
  void select(std::size_t index) { selected_ = index; }

  // Queries.
  void run_query(std::string sql);
  // Runs `sql` for the selected connection with every row handed to `sink` on the worker thread
  // instead of kept. It is the running query meanwhile (cancelling it stops the statement); its
  // end is kept for take_stream_end and changes neither the result nor the status. False, with
  // an error status, when nothing could start.
  bool stream_query(const std::string& sql, std::shared_ptr<model::RowSink> sink);
  struct StreamEnd {
    QueryIdentity identity;
    model::QueryOutcome outcome;
    bool cancelled = false;
  };
  std::optional<StreamEnd> take_stream_end() { return std::exchange(stream_end_, std::nullopt); }
  bool cancel_running_query();
  bool is_busy() const { return worker_.pending() != 0; }

  // Stops counting the rows of the shown catalog; returns whether counts were still owed. The
  // counts taken so far still arrive; the rest stay unknown.
  bool cancel_row_counts();

  // Browsing.
  // Replaces the catalog (one whose row counts will not arrive) and points browsing at its first
  // table.
  void replace_catalog_and_browse_first(model::CatalogSnapshot catalog);
  void browse(std::string schema, std::string table);
  void browse_by_name(const std::string& relation);
  void load_table_page();
  // Moves the browsed table to the page starting at `offset` and requests it.
  void load_page(std::uint64_t offset);
  void set_active_tab(WorkspaceTab tab);
  const model::RelationInfo* browsed_relation() const;
  std::int64_t browsed_row_count() const;

  // Replies.
  void poll();
  void wait();
  void apply(WorkerReply reply);

  // The status line is also set directly for preset error states.
  void set_status(SessionStatus status) { status_ = std::move(status); }

  const std::vector<model::ConnectionSpec>& connections() const { return connections_; }
  std::size_t selected() const { return selected_; }
  const model::ConnectionSpec* selected_spec() const;
  // The selected connection is the worker's live one and its catalog is the one shown.
  bool connected() const;
  const model::CatalogSnapshot& catalog() const { return catalog_; }
  // Incremented each time the catalog is replaced or its row counts arrive, so readers can skip
  // comparing an unchanged one.
  std::uint64_t catalog_generation() const { return catalog_generation_; }
  // Whether the shown catalog's row counts are still to come (its tables show no count yet).
  bool counting_rows() const { return counting_rows_; }
  const SessionStatus& status() const { return status_; }
  const std::optional<QueryIdentity>& running_query() const { return running_query_; }
  const std::optional<QueryIdentity>& cancel_requested() const { return cancel_requested_; }
  std::uint64_t query_counter() const { return query_counter_; }
  const std::optional<model::ResultSet>& query_result() const { return query_result_; }
  std::uint64_t result_generation() const { return result_generation_; }
  const std::vector<RecentResult>& recent_results() const { return recent_results_; }
  const std::optional<BrowseTarget>& browse_target() const { return browse_target_; }
  std::uint64_t page_offset() const { return page_offset_; }
  std::uint64_t page_size() const { return kPageSize; }
  const std::optional<model::ResultSet>& table_page() const { return table_page_; }
  std::uint64_t table_generation() const { return table_generation_; }
  WorkspaceTab active_tab() const { return active_tab_; }

 private:
  friend class ClientSessionTestPeer;

  bool concerns_selection(const model::Uuid& connection_id) const;
  void set_live(std::optional<model::Uuid> id);
  void forget_selection_state();
  void apply_reply(Connected& reply);
  void apply_reply(ConnectFailed& reply);
  void apply_reply(QueryFinished& reply);
  void apply_reply(TableRows& reply);
  void apply_reply(RowCounts& reply);
  void apply_reply(StreamFinished& reply);
  // The catalog just shown came from the worker: its row counts follow under `catalog_id`
  // unless that is 0.
  void expect_row_counts(std::uint64_t catalog_id);
  void record_success(model::ResultSet result, const model::Uuid& connection_id);

  std::vector<model::ConnectionSpec> connections_;
  std::size_t selected_ = 0;
  // The connection the worker holds whose Connected reply was applied for the selection; absent
  // whenever the worker may hold another one (or none).
  std::optional<model::Uuid> live_id_;
  model::CatalogSnapshot catalog_;
  std::uint64_t catalog_generation_ = 0;
  std::uint64_t catalog_id_ = 0;  // the worker's id of catalog_, 0 when counts will not arrive
  bool counting_rows_ = false;
  SessionStatus status_;
  std::optional<QueryIdentity> running_query_;
  std::optional<QueryIdentity> cancel_requested_;
  std::optional<StreamEnd> stream_end_;
  std::uint64_t query_counter_ = 0;
  std::string last_sql_;
  std::optional<model::ResultSet> query_result_;
  std::uint64_t result_generation_ = 0;
  std::vector<RecentResult> recent_results_;
  std::optional<BrowseTarget> browse_target_;
  std::uint64_t page_offset_ = 0;
  std::optional<model::ResultSet> table_page_;
  std::uint64_t table_generation_ = 0;
  WorkspaceTab active_tab_ = WorkspaceTab::Query;
  // The only long-lived copy of each password; the specs in connections_ never hold one.
  std::map<model::Uuid, model::SecretText> passwords_;
  WorkerHandle worker_;  // last: destroyed first, so the worker ends before the state it reports to
};

// The query the demo workspace runs on the sample database.
extern const char* const kDemoQuery;

}  // namespace dbc::worker
