#pragma once

#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/result.h"
#include "platform/crdt/types.h"

namespace dbc::platform::store {

// One change record as the server keeps it: the writer, its sequence number, the change's
// SHA-256 and its encoded bytes. Rows read back are checked against each other by the caller.
struct ChangeRow {
  crdt::ActorId actor{};
  std::uint64_t seq = 0;
  crdt::ChangeHash hash{};
  std::string payload;
  bool oversized = false;  // the payload is larger than a record may be, and was not fetched
  bool malformed = false;  // the actor or hash column has the wrong length
};

// The workspace tables of one PostgreSQL database, in the schema "db_client_workspace": a version
// table and the append-only change table keyed by (actor, seq). Clients only insert and select
// (snapshots stay in each client's local folder); LISTEN/NOTIFY on channel "db_client_workspace"
// (payload "<actor hex>:<seq>") wakes the others, who then read the rows with a query.
//
// Used by one thread only (the workspace's sync thread). Every call waits on the socket together
// with `stop_fd` and gives up when `stop` is set or the server does not answer in time, so the
// owner can always shut down promptly. A failed call leaves the connection closed.
class PgChangeStore {
 public:
  // `params` are libpq keywords and values (the workspace address under "dbname", expanded).
  PgChangeStore(std::vector<std::pair<std::string, std::string>> params, int stop_fd,
                const std::atomic<bool>& stop);
  ~PgChangeStore();
  PgChangeStore(const PgChangeStore&) = delete;
  PgChangeStore& operator=(const PgChangeStore&) = delete;

  // Connects, creates the schema when it is missing, checks its version and listens.
  Status connect();
  void disconnect();
  bool connected() const { return conn_ != nullptr; }
  // False for a role that may read the workspace but not insert into it.
  bool can_insert() const { return can_insert_; }
  int socket() const;

  // The highest sequence number of every actor on the server.
  Result<std::map<crdt::ActorId, std::uint64_t>> heads();
  // The rows of `actor` after `after_seq`, in sequence order, at most `limit`.
  Result<std::vector<ChangeRow>> read(const crdt::ActorId& actor, std::uint64_t after_seq, int limit);
  // Inserts the rows (all of one transaction) and notifies the others. Returns the sequence
  // numbers that were already taken on the server (an earlier upload that was not acknowledged,
  // or someone else's row).
  Result<std::vector<std::uint64_t>> append(const std::vector<ChangeRow>& rows);
  // Reads what the socket holds; the notified actors with the highest sequence number named.
  Result<std::map<crdt::ActorId, std::uint64_t>> take_notifications();

 private:
  struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
  };
  using PgResult = std::unique_ptr<PGresult, ResultDeleter>;

  Status fail(const std::string& what);
  Status wait_socket(bool for_write, std::chrono::steady_clock::time_point deadline);
  Result<PgResult> next_result(std::chrono::steady_clock::time_point deadline);
  // Sends a parameterised statement and takes its single result.
  Result<PgResult> exec(const std::string& sql, const std::vector<std::string>& values,
                        const std::vector<Oid>& types = {}, const std::vector<int>& binary = {});
  Status ensure_schema();

  std::vector<std::pair<std::string, std::string>> params_;
  int stop_fd_;
  const std::atomic<bool>& stop_;
  PGconn* conn_ = nullptr;
  bool can_insert_ = false;
  std::string table_;    // quoted schema-qualified change table
  std::string version_;  // quoted schema-qualified version table
};

// The schema and channel names; fixed, so every client of a database finds the same workspace.
inline constexpr const char* kWorkspaceSchema = "db_client_workspace";
inline constexpr int kWorkspaceFormat = 1;

}  // namespace dbc::platform::store
