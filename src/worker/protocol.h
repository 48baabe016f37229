#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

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
struct Shutdown {};
using WorkerRequest = std::variant<OpenConnection, ExecuteQuery, FetchTablePage, Shutdown>;

// Replies, worker to UI thread. Each carries the connection id of the request that caused it,
// so the session can drop replies that no longer concern the selected connection.
struct Connected {
  std::string name;
  model::CatalogSnapshot catalog;
  model::Uuid connection_id;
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
};
struct TableRows {
  model::QueryOutcome outcome;
  std::string schema;
  std::string table;
  model::Uuid connection_id;
  std::uint64_t offset = 0;
};
using WorkerReply = std::variant<Connected, ConnectFailed, QueryFinished, TableRows>;

}  // namespace dbc::worker
