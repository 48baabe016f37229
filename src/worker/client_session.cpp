/*
 * Keeps the UI thread's view of connections, queries and browsing, and keeps it consistent with a
 * worker that answers later. Methods such as connect_selected, run_query and browse change local
 * state at once and send one request through worker_. poll and wait collect the replies, and apply
 * routes each one to the matching apply_reply overload. Each overload drops replies that have gone
 * stale by checking the selected connection id, the query identity, catalog_id_ or the page
 * offset. running_query_, cancel_requested_ and catalog_id_ are written by the requests and
 * checked by the replies, so both sides must keep them in step.
 */
#include "worker/client_session.h"

#include <algorithm>
#include <limits>

namespace dbc::worker {

const char* const kDemoQuery =
    "SELECT al.title AS album, ar.name AS artist, al.rating, al.release_date\n"
    "FROM albums al\n"
    "JOIN artists ar ON ar.artist_id = al.artist_id\n"
    "ORDER BY al.rating DESC;";

ClientSession::ClientSession(ReplyNotifier on_reply) : worker_(std::move(on_reply)) {}

// wait() after each send applies the Connected reply before the query runs, and the query's result
// before the extra specs are added. selected_ stays 0, so the two appended connections are never
// connected.
std::unique_ptr<ClientSession> ClientSession::demo(ReplyNotifier on_reply) {
  auto session = std::make_unique<ClientSession>(std::move(on_reply));
  session->connections_.push_back(model::ConnectionSpec::sample());
  session->selected_ = 0;
  session->connect_selected();
  session->wait();
  session->run_query(kDemoQuery);
  session->wait();

  model::ConnectionSpec analytics =
      model::ConnectionSpec::create("Analytics · prod", model::EngineKind::Postgres);
  analytics.host = "db.internal";
  analytics.database = "analytics";
  analytics.user = "reader";
  session->connections_.push_back(std::move(analytics));
  model::ConnectionSpec shop = model::ConnectionSpec::create("Shop · staging", model::EngineKind::Mysql);
  shop.host = "mysql.staging";
  shop.database = "shop";
  shop.user = "app";
  session->connections_.push_back(std::move(shop));
  return session;
}

// ---- connections

void ClientSession::connect_selected() {
  // With nothing selected, the shown state is cleared and no request is sent.
  const model::ConnectionSpec* selected = selected_spec();
  if (!selected) {
    live_id_.reset();
    replace_catalog_and_browse_first({});
    return;
  }
  cancel_row_counts();  // they belong to the catalog this connect replaces
  worker_.cancel_step();  // so is a catalog load or table page still running
  // The worker takes the connect only after the running statement, which would otherwise hold
  // the switch for as long as it runs. Its reply is then dropped like any cancelled one's.
  if (running_query_ && worker_.cancel(*running_query_))
    cancel_requested_ = running_query_;
  // Works on a copy so that the password goes only into the sent request, while the stored spec
  // keeps none.
  model::ConnectionSpec spec = *selected;
  if (auto password = passwords_.find(spec.id); password != passwords_.end())
    spec.password = password->second;  // for the worker's login only
  // running_query_ is cleared so a new query can start at once; a reply from the cancelled run is
  // recognised through cancel_requested_.
  live_id_.reset();
  running_query_.reset();
  query_result_.reset();
  table_page_.reset();
  replace_catalog_and_browse_first({});
  // Stays busy until the Connected or ConnectFailed reply is applied.
  status_ = SessionStatus::busy("Connecting to " + spec.name + "…");
  worker_.send(OpenConnection{std::move(spec)});
}

model::Uuid ClientSession::add_connection(model::ConnectionSpec spec) {
  model::Uuid id = add_connection_nowait(std::move(spec));
  wait();
  return id;
}

model::Uuid ClientSession::add_connection_nowait(model::ConnectionSpec spec) {
  // The password is moved out before the spec is stored, so connections_ never holds it; an empty
  // one erases any remembered password.
  remember_password(spec.id, std::move(spec.password));
  model::Uuid id = spec.id;
  connections_.push_back(std::move(spec));
  selected_ = connections_.size() - 1;
  connect_selected();
  return id;
}

void ClientSession::remember_password(const model::Uuid& id, model::SecretText password) {
  if (password.empty()) {
    passwords_.erase(id);
  } else {
    passwords_[id] = std::move(password);
  }
}

void ClientSession::sync_connections(std::vector<model::ConnectionSpec> specs) {
  // Drops remembered passwords whose connection is no longer in `specs`.
  std::erase_if(passwords_, [&specs](const auto& entry) {
    return std::none_of(specs.begin(), specs.end(),
                        [&entry](const model::ConnectionSpec& spec) { return spec.id == entry.first; });
  });

  std::optional<model::Uuid> selected_id;
  if (const model::ConnectionSpec* selected = selected_spec())
    selected_id = selected->id;
  connections_ = std::move(specs);
  // The selection follows its id: if the selected id moved from index 2 to 0, selected_ becomes 0
  // and the shown state is kept. Otherwise index 0 is selected and everything shown is forgotten.
  if (selected_id) {
    for (std::size_t i = 0; i < connections_.size(); ++i) {
      if (connections_[i].id == *selected_id) {
        selected_ = i;
        return;
      }
    }
  }
  selected_ = 0;
  forget_selection_state();
}

// The selection moved to another connection without connecting it: nothing shown belongs to it.
void ClientSession::forget_selection_state() {
  // Sends nothing; the worker may still hold the old connection, and clearing live_id_ makes
  // connected() false.
  live_id_.reset();
  query_result_.reset();
  table_page_.reset();
  replace_catalog_and_browse_first({});
}

// Returns false, sending nothing, when no connection has `id`.
bool ClientSession::connect_by_id(const model::Uuid& id) {
  for (std::size_t i = 0; i < connections_.size(); ++i) {
    if (connections_[i].id == id) {
      selected_ = i;
      connect_selected();
      return true;
    }
  }
  return false;
}

void ClientSession::remove_connection(std::size_t index) {
  if (index >= connections_.size())
    return;
  passwords_.erase(connections_[index].id);
  connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(index));
  // Example: with 3 selected, removing 1 leaves selected_ at 2. Removing the selected last entry
  // of 3 moves the selection to 1; removing it elsewhere selects the entry that slid into its
  // place.
  if (index < selected_) {
    --selected_;  // the same connection stays selected
  } else if (index == selected_) {
    if (selected_ >= connections_.size())
      selected_ = connections_.empty() ? 0 : connections_.size() - 1;
    forget_selection_state();
  }
}

const model::ConnectionSpec* ClientSession::selected_spec() const {
  // Null when the list is empty or select() stored an index past its end.
  return selected_ < connections_.size() ? &connections_[selected_] : nullptr;
}

bool ClientSession::connected() const {
  const model::ConnectionSpec* selected = selected_spec();
  return selected && live_id_ == selected->id;
}

// Records which connection is live and moves every spec's live marker to it.
void ClientSession::set_live(std::optional<model::Uuid> id) {
  live_id_ = id;
  for (model::ConnectionSpec& spec : connections_)
    spec.connected = id == spec.id;
}

bool ClientSession::concerns_selection(const model::Uuid& connection_id) const {
  const model::ConnectionSpec* selected = selected_spec();
  return selected && selected->id == connection_id;
}

// ---- queries

void ClientSession::run_query(std::string sql) {
  const model::ConnectionSpec* selected = selected_spec();
  if (!selected) {
    status_ = SessionStatus::error("No live connection");
    return;
  }
  status_ = SessionStatus::busy("Running…");
  // The busy status set just above is replaced by this error.
  if (running_query_) {
    status_ = SessionStatus::error("A query is already running");
    return;
  }
  // Checked before the increment so ids never wrap and repeat; the first query gets id 1, leaving
  // 0 for the worker's own steps.
  if (query_counter_ == std::numeric_limits<std::uint64_t>::max()) {
    status_ = SessionStatus::error("Query identity space exhausted; restart Database Client");
    return;
  }
  ++query_counter_;
  running_query_ = QueryIdentity{selected->id, query_counter_};
  // Kept for the history entry that record_success writes.
  last_sql_ = sql;
  worker_.send(ExecuteQuery{std::move(sql), *running_query_});
}

bool ClientSession::stream_query(const std::string& sql, std::shared_ptr<model::RowSink> sink) {
  const model::ConnectionSpec* selected = selected_spec();
  if (!selected || !connected()) {
    status_ = SessionStatus::error("No live connection");
    return false;
  }
  if (running_query_) {
    status_ = SessionStatus::error("A query is already running");
    return false;
  }
  if (query_counter_ == std::numeric_limits<std::uint64_t>::max()) {
    status_ = SessionStatus::error("Query identity space exhausted; restart Database Client");
    return false;
  }
  ++query_counter_;
  running_query_ = QueryIdentity{selected->id, query_counter_};
  worker_.send(StreamQuery{sql, *running_query_, std::move(sink)});
  return true;
}

bool ClientSession::cancel_running_query() {
  // False when nothing runs or the worker's slot no longer names this run; otherwise its eventual
  // reply is dropped.
  if (!running_query_ || !worker_.cancel(*running_query_))
    return false;
  cancel_requested_ = running_query_;
  status_ = SessionStatus::busy("Cancelling query…");
  return true;
}

bool ClientSession::cancel_row_counts() {
  // Only asks the worker when counts are still owed for the shown catalog.
  return counting_rows_ && worker_.cancel_counts(catalog_id_);
}

// ---- browsing

void ClientSession::replace_catalog_and_browse_first(model::CatalogSnapshot catalog) {
  catalog_ = std::move(catalog);
  // catalog_id_ 0 makes apply_reply(RowCounts) drop any counts for the previous catalog.
  ++catalog_generation_;
  catalog_id_ = 0;
  counting_rows_ = false;
  browse_target_.reset();
  if (catalog_.schemas.empty())
    return;
  const model::SchemaInfo& first = catalog_.schemas.front();
  // Browses the first non-view relation of the first schema; with only views there, nothing is
  // browsed.
  for (const model::RelationInfo& relation : first.relations) {
    if (!relation.is_view) {
      browse_target_ = BrowseTarget{first.name, relation.name};
      return;
    }
  }
}

void ClientSession::browse(std::string schema, std::string table) {
  browse_target_ = BrowseTarget{std::move(schema), std::move(table)};
  // A new table always starts at its first page.
  page_offset_ = 0;
  load_table_page();
}

void ClientSession::browse_by_name(const std::string& relation_name) {
  // Takes the first relation with that name, searching schemas in catalog order; with no match
  // nothing changes.
  for (const model::SchemaInfo& schema : catalog_.schemas) {
    for (const model::RelationInfo& relation : schema.relations) {
      if (relation.name == relation_name) {
        browse(schema.name, relation.name);
        return;
      }
    }
  }
}

void ClientSession::load_table_page() {
  const model::ConnectionSpec* selected = selected_spec();
  // The request carries the offset so apply_reply(TableRows) can recognise an outdated page.
  if (!browse_target_ || !selected)
    return;
  worker_.send(
      FetchTablePage{browse_target_->schema, browse_target_->table, selected->id, kPageSize, page_offset_});
}

void ClientSession::load_page(std::uint64_t offset) {
  page_offset_ = offset;
  load_table_page();
}

void ClientSession::set_active_tab(WorkspaceTab tab) {
  active_tab_ = tab;
  // Entering the Data tab refreshes the browsed page.
  if (tab == WorkspaceTab::Data)
    load_table_page();
}

const model::RelationInfo* ClientSession::browsed_relation() const {
  if (!browse_target_)
    return nullptr;
  // Looked up by name each time, so this is null once a replacing catalog lacks the table.
  for (const model::SchemaInfo& schema : catalog_.schemas) {
    if (schema.name != browse_target_->schema)
      continue;
    for (const model::RelationInfo& relation : schema.relations) {
      if (relation.name == browse_target_->table)
        return &relation;
    }
  }
  return nullptr;
}

std::int64_t ClientSession::browsed_row_count() const {
  const model::RelationInfo* relation = browsed_relation();
  // Counts that have not arrived read as 0.
  return relation ? relation->row_count.value_or(0) : 0;
}

// ---- replies

void ClientSession::poll() {
  // Applies only replies already received; never blocks.
  for (WorkerReply& reply : worker_.drain())
    apply(std::move(reply));
}

void ClientSession::wait() {
  // Blocks until every pending request has been answered.
  for (WorkerReply& reply : worker_.wait_all())
    apply(std::move(reply));
}

void ClientSession::apply(WorkerReply reply) {
  std::visit([this](auto& r) { apply_reply(r); }, reply);
}

void ClientSession::apply_reply(Connected& reply) {
  if (!concerns_selection(reply.connection_id)) {
    // The selection changed while connecting, so no spec is marked live.
    set_live(std::nullopt);  // the worker now holds a connection the session does not show
    return;
  }
  set_live(reply.connection_id);
  replace_catalog_and_browse_first(std::move(reply.catalog));
  expect_row_counts(reply.catalog_id);
  // The sample connection shows an idle status instead of a success message.
  status_ = selected_spec()->is_sample ? SessionStatus::idle()
                                       : SessionStatus::success("Connected to " + reply.name);
}

void ClientSession::apply_reply(ConnectFailed& reply) {
  set_live(std::nullopt);  // a failed connect leaves the worker without any connection
  if (!concerns_selection(reply.connection_id))
    return;
  replace_catalog_and_browse_first({});
  status_ = SessionStatus::error(std::move(reply.error));
}

void ClientSession::apply_reply(QueryFinished& reply) {
  const bool concerns = concerns_selection(reply.identity.connection_id);
  // Checked before the selection, so a cancelled run's reply is consumed even when another
  // connection is now selected.
  if (cancel_requested_ == reply.identity) {
    // A cancelled query never shows a result, even if it finished before the interruption.
    cancel_requested_.reset();
    if (running_query_ == reply.identity) {
      running_query_.reset();
      if (concerns)
        status_ = SessionStatus::idle();
    }
    return;
  }
  // Cleared even for another connection, so the next query is not refused.
  if (running_query_ == reply.identity)
    running_query_.reset();
  if (!concerns)
    return;
  if (!reply.outcome.ok()) {
    status_ = SessionStatus::error(reply.outcome.error());
    return;
  }
  record_success(std::move(reply.outcome).value(), reply.identity.connection_id);
  // The statement changed the schema: the reloaded catalog replaces the shown one, but
  // browse_target_ is kept.
  if (reply.catalog) {
    catalog_ = std::move(*reply.catalog);
    ++catalog_generation_;
    expect_row_counts(reply.catalog_id);
  }
}

void ClientSession::apply_reply(StreamFinished& reply) {
  // Recorded whatever the selection, for take_stream_end; the status is left untouched.
  const bool cancelled = cancel_requested_ == reply.identity;
  if (cancelled)
    cancel_requested_.reset();
  if (running_query_ == reply.identity)
    running_query_.reset();
  stream_end_ = StreamEnd{reply.identity, std::move(reply.outcome), cancelled};
}

void ClientSession::expect_row_counts(std::uint64_t catalog_id) {
  catalog_id_ = catalog_id;
  // Id 0 marks a catalog that could not be loaded, so no counts are expected.
  counting_rows_ = catalog_id != 0;
}

// Counts belong to one loaded catalog: once another replaced it (a newer load, another
// connection, an emptied catalog) they describe something no longer shown and are dropped.
void ClientSession::apply_reply(RowCounts& reply) {
  // Rejects counts for another connection, for an unloaded catalog, or for one since replaced.
  if (!concerns_selection(reply.connection_id) || reply.catalog_id == 0 || reply.catalog_id != catalog_id_)
    return;
  model::apply_row_counts(catalog_, reply.counts);
  ++catalog_generation_;
  counting_rows_ = false;
}

void ClientSession::record_success(model::ResultSet result, const model::Uuid& connection_id) {
  // The summary is taken before the result is moved away.
  std::string summary = result.summary();
  status_ = SessionStatus::success(summary);
  query_result_ = std::move(result);
  ++result_generation_;
  // generation ties the history entry to the result it describes; past 20 entries the oldest one
  // is erased.
  recent_results_.push_back(
      RecentResult{std::move(last_sql_), std::move(summary), connection_id, result_generation_});
  last_sql_.clear();
  if (recent_results_.size() > kMaxRecentResults)
    recent_results_.erase(recent_results_.begin());
}

void ClientSession::apply_reply(TableRows& reply) {
  if (!concerns_selection(reply.connection_id) || !browse_target_ ||
      !(*browse_target_ == BrowseTarget{reply.schema, reply.table}) || page_offset_ != reply.offset) {
    return;
  }
  if (!reply.outcome.ok()) {
    status_ = SessionStatus::error(reply.outcome.error());
    return;
  }
  // table_generation_ rises only for an accepted page, telling readers the page changed.
  table_page_ = std::move(reply.outcome).value();
  ++table_generation_;
}

}  // namespace dbc::worker
