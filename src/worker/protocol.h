#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "model/catalog.h"
#include "model/connection_spec.h"
#include "model/result_set.h"
#include "model/uuid.h"

namespace dbc::worker {

// Names one run of an editor statement. Query ids come from a per-session counter and never
// repeat within a session.
struct QueryIdentity {
  model::Uuid connection_id;
  std::uint64_t query_id = 0;

  bool operator==(const QueryIdentity&) const = default;
};

// Requests, UI thread to worker. Every request except Shutdown gets exactly one reply, in order.
struct OpenConnection {
  model::ConnectionSpec spec;  // including the in-memory password
};
struct ExecuteQuery {
  std::string sql;
  QueryIdentity identity;
};
struct FetchTablePage {
  std::string schema;
  std::string table;
  model::Uuid connection_id;
  std::uint64_t limit = 0;
  std::uint64_t offset = 0;
};
// Runs a statement handing every row to `sink` (on the worker thread) instead of keeping them.
struct StreamQuery {
  std::string sql;
  QueryIdentity identity;
  std::shared_ptr<model::RowSink> sink;
};
struct Shutdown {};
using WorkerRequest = std::variant<OpenConnection, ExecuteQuery, FetchTablePage, StreamQuery, Shutdown>;

// Replies, worker to UI thread. Each carries the connection id of the request that caused it,
// so the session can drop replies that no longer concern the selected connection.
//
// A catalog arrives without row counts, under a catalog id (never 0) that is new with every load;
// exactly one RowCounts reply with that id follows later, after the replies of other requests
// when the counting runs beside the worker. An empty catalog that could not be loaded has id 0
// and no counts follow.
struct Connected {
  std::string name;
  model::CatalogSnapshot catalog;
  model::Uuid connection_id;
  std::uint64_t catalog_id = 0;
};
struct ConnectFailed {
  std::string name;
  std::string error;
  model::Uuid connection_id;
};
struct QueryFinished {
  model::QueryOutcome outcome;
  std::optional<model::CatalogSnapshot> catalog;  // present only when reloaded after the statement
  QueryIdentity identity;
  std::uint64_t catalog_id = 0;  // of `catalog`, when present
};
struct TableRows {
  model::QueryOutcome outcome;
  std::string schema;
  std::string table;
  model::Uuid connection_id;
  std::uint64_t offset = 0;
};
// The exact row counts of the catalog named by `catalog_id`. Not the answer to a request: it is
// not counted in the worker handle's pending requests. `complete` is false when counting was
// stopped (cancelled, a newer catalog, shutdown) or could not reach every table; the counts that
// were taken are still exact.
struct RowCounts {
  std::vector<model::TableCount> counts;
  bool complete = true;
  std::uint64_t catalog_id = 0;
  model::Uuid connection_id;
};
// The end of a StreamQuery: the columns (no rows) or the statement's error.
struct StreamFinished {
  model::QueryOutcome outcome;
  QueryIdentity identity;
};
using WorkerReply = std::variant<Connected, ConnectFailed, QueryFinished, TableRows, RowCounts, StreamFinished>;

}  // namespace dbc::worker
