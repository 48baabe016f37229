/*
 * Talks to PostgreSQL through libpq's asynchronous calls, so that every wait can be cut short by
 * the owner's stop signal or a deadline. Statements go out through exec (or directly for
 * multi-statement and pipelined sends), and next_result pumps the socket through wait_socket until
 * each result is complete. connect starts a nonblocking connection and then runs ensure_schema,
 * which creates or checks the tables, their format version and the role's rights, then LISTENs and
 * prepares the insert used by append. heads, read and append exchange change rows with binary
 * big-endian parameters and results. Most failures go through fail or disconnect, which close the
 * connection and clear can_insert_.
 */
#include "platform/store/pg_store.h"

#include <poll.h>

#include <algorithm>
#include <cstring>

#include "platform/store/log_format.h"

namespace dbc::platform::store {
namespace {

// PostgreSQL's fixed type OIDs, so binary parameters are sent with an explicit type instead of
// being inferred by the server.
constexpr Oid kByteaOid = 17;
constexpr Oid kInt8Oid = 20;
constexpr Oid kTextOid = 25;
// A server that does not answer a statement in this time is treated as gone.
constexpr std::chrono::seconds kAnswerTimeout{30};
// Covers the whole handshake, from PQconnectStartParams until PQconnectPoll reports
// PGRES_POLLING_OK.
constexpr std::chrono::seconds kConnectTimeout{15};
// Prepared statements belong to a session, so ensure_schema prepares this name again on every new
// connection before append can use it.
constexpr const char* kInsertStatement = "dbc_workspace_insert";

// Strips the trailing newlines and spaces of libpq messages, so "ERROR: x\n" becomes "ERROR: x"; a
// null text gives an empty string.
std::string trimmed(const char* text) {
  std::string out = text == nullptr ? std::string() : std::string(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
    out.pop_back();
  return out;
}

// Encodes `v` as 8 big-endian bytes, the binary wire form of int8, filling from the last byte: 258
// gives byte 7 = 0x02, byte 6 = 0x01 and zeros before them.
std::string be64(std::uint64_t v) {
  std::string out(8, '\0');
  for (int i = 7; i >= 0; --i, v >>= 8)
    out[static_cast<std::size_t>(i)] = static_cast<char>(v & 0xff);
  return out;
}

// Reads `size` bytes as a big-endian number: bytes 01 02 give 258. The caller must make sure the
// value has at least `size` bytes.
std::uint64_t read_be(const char* data, int size) {
  std::uint64_t v = 0;
  for (int i = 0; i < size; ++i)
    v = (v << 8) | static_cast<unsigned char>(data[i]);
  return v;
}

// Copies a field only if it is non-null and exactly N bytes long; otherwise it returns false and
// leaves `out` unchanged.
template <std::size_t N>
bool copy_bytes(PGresult* r, int row, int col, std::array<std::uint8_t, N>& out) {
  if (PQgetisnull(r, row, col) || PQgetlength(r, row, col) != static_cast<int>(N))
    return false;
  std::memcpy(out.data(), PQgetvalue(r, row, col), N);
  return true;
}

std::string bytes_of(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// Replaces libpq's default notice processor, which prints server notices such as those from "IF
// NOT EXISTS" to stderr.
void silent_notice(void*, const char*) {}

}  // namespace

// `stop` is held by reference, so the flag must outlive this object.
PgChangeStore::PgChangeStore(std::vector<std::pair<std::string, std::string>> params, int stop_fd,
                             const std::atomic<bool>& stop)
    : params_(std::move(params)), stop_fd_(stop_fd), stop_(stop) {}

PgChangeStore::~PgChangeStore() {
  disconnect();
}

// Safe to call repeatedly; clearing can_insert_ makes can_insert() false while there is no
// connection.
void PgChangeStore::disconnect() {
  if (conn_ != nullptr)
    PQfinish(conn_);
  conn_ = nullptr;
  can_insert_ = false;
}

int PgChangeStore::socket() const {
  return conn_ == nullptr ? -1 : PQsocket(conn_);
}

// The libpq message is read before disconnect, because PQfinish frees the connection that owns it.
Status PgChangeStore::fail(const std::string& what) {
  std::string message = what;
  if (conn_ != nullptr) {
    if (std::string detail = trimmed(PQerrorMessage(conn_)); !detail.empty())
      message += ": " + detail;
  }
  disconnect();
  return Error{message};
}

// Returns once the server socket reports any event, including an error or hangup, so the next
// libpq call discovers that failure itself. Readability on stop_fd_ only loops back to the check
// of stop_.
Status PgChangeStore::wait_socket(bool for_write, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    if (stop_.load())
      return Error{"the workspace is closing"};
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return Error{"the server did not answer in time"};
    pollfd fds[2] = {{PQsocket(conn_), static_cast<short>(for_write ? POLLOUT : POLLIN), 0},
                     {stop_fd_, POLLIN, 0}};
    // Each poll lasts at most a second, so a set stop_ flag is noticed even if nothing is written
    // to stop_fd_. EINTR simply starts another round.
    int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (n < 0 && errno != EINTR)
      return Error{std::string("cannot wait for the server: ") + std::strerror(errno)};
    if (n > 0 && fds[0].revents != 0)
      return {};
  }
}

// Waits without blocking until libpq holds a complete result. A null PgResult marks the end of one
// statement's results. A failed wait or read closes the connection.
Result<PgChangeStore::PgResult> PgChangeStore::next_result(std::chrono::steady_clock::time_point deadline) {
  while (PQisBusy(conn_)) {
    if (Status ready = wait_socket(false, deadline); !ready)
      return fail(ready.error()).take_error();
    if (PQconsumeInput(conn_) == 0)
      return fail("lost the connection to the server").take_error();
  }
  return PgResult(PQgetResult(conn_));
}

// Parameter formats default to text (0) for every value beyond `binary`; the final 1 asks for all
// results in binary, which is why the callers decode int8 with read_be and bool columns as one
// byte.
Result<PgChangeStore::PgResult> PgChangeStore::exec(const std::string& sql,
                                                    const std::vector<std::string>& values,
                                                    const std::vector<Oid>& types,
                                                    const std::vector<int>& binary) {
  std::vector<const char*> ptrs;
  std::vector<int> lengths;
  std::vector<int> formats;
  for (std::size_t i = 0; i < values.size(); ++i) {
    ptrs.push_back(values[i].data());
    lengths.push_back(static_cast<int>(values[i].size()));
    formats.push_back(i < binary.size() ? binary[i] : 0);
  }
  int n = static_cast<int>(values.size());
  // With no types, the server infers each parameter's type from the statement.
  if (PQsendQueryParams(conn_, sql.c_str(), n, types.empty() ? nullptr : types.data(), ptrs.data(),
                        lengths.data(), formats.data(), 1) == 0) {
    return fail("cannot send a statement to the server").take_error();
  }
  auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
  PgResult first;
  // Every result is drained until the null marker, keeping only the first, so the connection is
  // idle again for the next statement.
  while (true) {
    Result<PgResult> next = next_result(deadline);
    if (!next)
      return std::move(next).take_error();
    if (!*next)
      break;
    if (!first)
      first = std::move(*next);
  }
  if (!first)
    return fail("the server sent no result").take_error();
  ExecStatusType st = PQresultStatus(first.get());
  // Any statement error closes the connection as well, so the caller must connect again before its
  // next call.
  if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
    std::string message = trimmed(PQresultErrorMessage(first.get()));
    const char* state = PQresultErrorField(first.get(), PG_DIAG_SQLSTATE);
    // A statement error leaves the connection usable, but the caller starts over from a fresh
    // connection anyway; the message is what matters.
    disconnect();
    return Error{message + (state != nullptr ? std::string(" (") + state + ")" : std::string())};
  }
  return first;
}

// expand_dbname = 1 lets a connection string given under "dbname" expand into further keywords;
// the key and value arrays are null-terminated.
Status PgChangeStore::connect() {
  disconnect();
  std::vector<const char*> keys;
  std::vector<const char*> values;
  for (const auto& [key, value] : params_) {
    keys.push_back(key.c_str());
    values.push_back(value.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  conn_ = PQconnectStartParams(keys.data(), values.data(), 1);
  if (conn_ == nullptr)
    return Error{"cannot start a connection: out of memory"};
  if (PQstatus(conn_) == CONNECTION_BAD)
    return fail("cannot connect to the workspace server");
  auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
  // The first wait is for writability, as a nonblocking libpq connect requires; each PQconnectPoll
  // result then says which direction to wait for next.
  for (PostgresPollingStatusType st = PGRES_POLLING_WRITING; st != PGRES_POLLING_OK;) {
    if (st == PGRES_POLLING_FAILED)
      return fail("cannot connect to the workspace server");
    if (Status ready = wait_socket(st == PGRES_POLLING_WRITING, deadline); !ready)
      return fail("cannot connect to the workspace server: " + ready.error());
    st = PQconnectPoll(conn_);
  }
  PQsetNoticeProcessor(conn_, silent_notice, nullptr);
  // Most failures inside ensure_schema have already closed the connection; disconnect makes sure
  // of it.
  if (Status ready = ensure_schema(); !ready) {
    disconnect();
    return ready;
  }
  return {};
}

// The schema is created by the first client that needs it, under an advisory lock so two first
// clients do not race; a role that cannot create it can still use one created by another.
Status PgChangeStore::ensure_schema() {
  // PQescapeIdentifier double-quotes the name; a null result turns into an empty string, which is
  // checked for the schema only.
  auto quote = [this](const std::string& name) {
    char* quoted = PQescapeIdentifier(conn_, name.data(), name.size());
    std::string out = quoted == nullptr ? std::string() : std::string(quoted);
    PQfreemem(quoted);
    return out;
  };
  std::string schema = quote(kWorkspaceSchema);
  table_ = schema + "." + quote("changes");
  version_ = schema + "." + quote("version");
  if (schema.empty())
    return fail("cannot quote the workspace schema name");

  // to_regclass gives null for a missing table, so the boolean is false; in binary form it is one
  // byte, 0 or 1.
  Result<PgResult> exists = exec("SELECT to_regclass($1) IS NOT NULL", {table_}, {kTextOid});
  if (!exists)
    return Error{"cannot look for the workspace tables: " + exists.error()};
  if (*PQgetvalue(exists->get(), 0, 0) == 0) {
    // The version row is inserted only when the table holds none, so a second client that gets
    // past the lock adds no duplicate.
    const std::string ddl =
        "SELECT pg_advisory_xact_lock(7306086113573627991);"
        "CREATE SCHEMA IF NOT EXISTS " +
        schema +
        ";"
        "CREATE TABLE IF NOT EXISTS " +
        version_ +
        " (format integer NOT NULL);"
        "CREATE TABLE IF NOT EXISTS " +
        table_ +
        " ("
        " actor bytea NOT NULL CHECK (octet_length(actor) = 16),"
        " seq bigint NOT NULL CHECK (seq > 0),"
        " hash bytea NOT NULL CHECK (octet_length(hash) = 32),"
        " payload bytea NOT NULL,"
        " added timestamptz NOT NULL DEFAULT now(),"
        " PRIMARY KEY (actor, seq));"
        "INSERT INTO " +
        version_ + " SELECT " + std::to_string(kWorkspaceFormat) + " WHERE NOT EXISTS (SELECT 1 FROM " +
        version_ + ");";
    // Several statements in one simple query run as one transaction.
    if (PQsendQuery(conn_, ddl.c_str()) == 0)
      return fail("cannot create the workspace tables");
    auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
    std::string error;
    // Results are read until the end marker even after an error, keeping only the first message,
    // so the connection is left drained.
    while (true) {
      Result<PgResult> r = next_result(deadline);
      if (!r)
        return Error{"cannot create the workspace tables: " + r.error()};
      if (!*r)
        break;
      ExecStatusType st = PQresultStatus(r->get());
      if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK && error.empty())
        error = trimmed(PQresultErrorMessage(r->get()));
    }
    if (!error.empty()) {
      disconnect();
      return Error{"the workspace does not exist in this database and cannot be created: " + error};
    }
  }

  // The cast makes the binary value 8 bytes; max() of an empty version table gives null, caught
  // below.
  Result<PgResult> version = exec("SELECT max(format)::int8 FROM " + version_, {});
  if (!version)
    return Error{"cannot read the workspace version: " + version.error()};
  if (PQgetisnull(version->get(), 0, 0) || PQgetlength(version->get(), 0, 0) != 8) {
    disconnect();
    return Error{"the workspace tables were changed by hand: no format version"};
  }
  // For example, bytes 00 … 00 01 give format 1.
  auto format = static_cast<std::int64_t>(read_be(PQgetvalue(version->get(), 0, 0), 8));
  if (format != kWorkspaceFormat) {
    disconnect();
    return Error{"the workspace has format version " + std::to_string(format) +
                 "; this client reads version " + std::to_string(kWorkspaceFormat)};
  }

  Result<PgResult> rights = exec(
      "SELECT has_table_privilege($1, 'SELECT'), has_table_privilege($1, 'INSERT')", {table_}, {kTextOid});
  if (!rights)
    return Error{"cannot check the workspace privileges: " + rights.error()};
  if (*PQgetvalue(rights->get(), 0, 0) == 0) {
    disconnect();
    return Error{"this role may not read the workspace"};
  }
  // Without INSERT, the connection stays usable for reading, and the insert is never prepared.
  can_insert_ = *PQgetvalue(rights->get(), 0, 1) != 0;

  // The quoted channel name folds to the same name that append passes unquoted to pg_notify.
  Result<PgResult> listen = exec("LISTEN " + quote(kWorkspaceSchema), {});
  if (!listen)
    return Error{"cannot listen for workspace changes: " + listen.error()};
  if (can_insert_) {
    // When (actor, seq) already exists, ON CONFLICT DO NOTHING makes RETURNING yield zero rows;
    // append counts such rows as taken.
    std::string insert =
        "INSERT INTO " + table_ +
        " (actor, seq, hash, payload) VALUES ($1, $2, $3, $4) ON CONFLICT DO NOTHING RETURNING seq";
    Oid types[] = {kByteaOid, kInt8Oid, kByteaOid, kByteaOid};
    if (PQsendPrepare(conn_, kInsertStatement, insert.c_str(), 4, types) == 0)
      return fail("cannot prepare the workspace upload");
    auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
    bool prepared = false;
    while (true) {
      Result<PgResult> r = next_result(deadline);
      if (!r)
        return Error{"cannot prepare the workspace upload: " + r.error()};
      if (!*r)
        break;
      // Only the status of the last result decides, and it must be PGRES_COMMAND_OK.
      prepared = PQresultStatus(r->get()) == PGRES_COMMAND_OK;
    }
    if (!prepared)
      return fail("cannot prepare the workspace upload");
  }
  return {};
}

// Rows with an actor that is not 16 bytes or a seq that is not 8 bytes are left out of the map
// without an error.
Result<std::map<crdt::ActorId, std::uint64_t>> PgChangeStore::heads() {
  Result<PgResult> r = exec("SELECT actor, max(seq) FROM " + table_ + " GROUP BY actor", {});
  if (!r)
    return std::move(r).take_error();
  std::map<crdt::ActorId, std::uint64_t> out;
  for (int row = 0; row < PQntuples(r->get()); ++row) {
    crdt::ActorId actor{};
    if (copy_bytes(r->get(), row, 0, actor) && PQgetlength(r->get(), row, 1) == 8)
      out[actor] = read_be(PQgetvalue(r->get(), row, 1), 8);
  }
  return out;
}

Result<std::vector<ChangeRow>> PgChangeStore::read(const crdt::ActorId& actor, std::uint64_t after_seq,
                                                   int limit) {
  // The payload of an oversized row is never fetched: its size says enough.
  Result<PgResult> r = exec(
      "SELECT seq, hash, CASE WHEN octet_length(payload) <= $3 THEN payload END"
      " FROM " +
          table_ + " WHERE actor = $1 AND seq > $2 ORDER BY seq LIMIT $4",
      {bytes_of(actor.data(), actor.size()), be64(after_seq), be64(kMaxRecordPayload),
       be64(static_cast<std::uint64_t>(limit))},
      {kByteaOid, kInt8Oid, kInt8Oid, kInt8Oid}, {1, 1, 1, 1});
  if (!r)
    return std::move(r).take_error();
  std::vector<ChangeRow> out;
  PGresult* res = r->get();
  for (int row = 0; row < PQntuples(res); ++row) {
    ChangeRow c;
    c.actor = actor;
    c.seq = read_be(PQgetvalue(res, row, 0), 8);
    // Only the hash length is checked here; the actor is taken from the argument, not from the
    // row.
    c.malformed = !copy_bytes(res, row, 1, c.hash);
    c.oversized = PQgetisnull(res, row, 2) != 0;
    if (!c.oversized)
      c.payload.assign(PQgetvalue(res, row, 2), static_cast<std::size_t>(PQgetlength(res, row, 2)));
    out.push_back(std::move(c));
  }
  return out;
}

Result<std::vector<std::uint64_t>> PgChangeStore::append(const std::vector<ChangeRow>& rows) {
  // An empty batch returns without a round trip, even when the role may not insert.
  if (rows.empty())
    return std::vector<std::uint64_t>{};
  if (!can_insert_)
    return Error{"this role may read the workspace but not change it"};
  // One pipeline, one Sync: every row and the notification commit together, in one round trip.
  if (PQenterPipelineMode(conn_) == 0)
    return fail("cannot start an upload").take_error();
  // Reserved up front so that pushing a new sequence number never moves the strings already handed
  // to libpq.
  std::vector<std::string> seqs;
  seqs.reserve(rows.size());
  for (const ChangeRow& row : rows) {
    seqs.push_back(be64(row.seq));
    const char* values[] = {reinterpret_cast<const char*>(row.actor.data()), seqs.back().data(),
                            reinterpret_cast<const char*>(row.hash.data()), row.payload.data()};
    int lengths[] = {static_cast<int>(row.actor.size()), 8, static_cast<int>(row.hash.size()),
                     static_cast<int>(row.payload.size())};
    int formats[] = {1, 1, 1, 1};
    if (PQsendQueryPrepared(conn_, kInsertStatement, 4, values, lengths, formats, 1) == 0)
      return fail("cannot send the upload").take_error();
  }
  std::string channel = kWorkspaceSchema;
  // Only the last row is named, for example "<actor hex>:42"; a listener reads every row after its
  // own position anyway.
  std::string payload = crdt::to_hex(rows.back().actor) + ":" + std::to_string(rows.back().seq);
  const char* notify_values[] = {channel.c_str(), payload.c_str()};
  if (PQsendQueryParams(conn_, "SELECT pg_notify($1, $2)", 2, nullptr, notify_values, nullptr, nullptr, 0) ==
          0 ||
      PQpipelineSync(conn_) == 0 || PQflush(conn_) != 0) {
    return fail("cannot send the upload").take_error();
  }
  auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
  std::vector<std::uint64_t> taken;
  std::string error;
  std::string state;
  // rows.size() + 1 statements are awaited (the inserts plus pg_notify), and each null result ends
  // one. After a failed statement the pipeline is aborted, so the whole batch, notification
  // included, does not commit.
  for (std::size_t i = 0; i <= rows.size();) {
    Result<PgResult> r = next_result(deadline);
    if (!r)
      return std::move(r).take_error();
    if (!*r) {
      ++i;  // the end of one statement's results
      continue;
    }
    ExecStatusType st = PQresultStatus(r->get());
    // Zero returned rows means the slot was already filled; `i < rows.size()` keeps the pg_notify
    // result from counting.
    if (st == PGRES_TUPLES_OK && i < rows.size() && PQntuples(r->get()) == 0) {
      taken.push_back(rows[i].seq);
    } else if (st == PGRES_FATAL_ERROR && error.empty()) {
      error = trimmed(PQresultErrorMessage(r->get()));
      const char* code = PQresultErrorField(r->get(), PG_DIAG_SQLSTATE);
      state = code == nullptr ? "" : code;
    }
  }
  // After every statement's results comes the PGRES_PIPELINE_SYNC marker, which must arrive before
  // pipeline mode can be left.
  Result<PgResult> sync = next_result(deadline);
  if (!sync)
    return std::move(sync).take_error();
  if (!*sync || PQresultStatus(sync->get()) != PGRES_PIPELINE_SYNC || PQexitPipelineMode(conn_) == 0)
    return fail("the upload ended unexpectedly").take_error();
  if (!error.empty()) {
    // SQLSTATE 42501 is insufficient_privilege; this path leaves the connection open for reading.
    if (state == "42501") {
      // The role lost its INSERT privilege: keep reading, stop writing.
      can_insert_ = false;
      return Error{"this role may read the workspace but not change it"};
    }
    disconnect();
    return Error{"the upload was refused: " + error};
  }
  return taken;
}

// Takes only what has already arrived, without waiting. Several notifications for one actor fold
// into their highest sequence number; other channels and payloads without a colon or with a bad
// actor are dropped.
Result<std::map<crdt::ActorId, std::uint64_t>> PgChangeStore::take_notifications() {
  if (PQconsumeInput(conn_) == 0)
    return fail("lost the connection to the server").take_error();
  std::map<crdt::ActorId, std::uint64_t> out;
  while (PGnotify* note = PQnotifies(conn_)) {
    std::string_view extra = note->extra == nullptr ? "" : note->extra;
    std::size_t colon = extra.find(':');
    crdt::ActorId actor{};
    if (std::strcmp(note->relname, kWorkspaceSchema) == 0 && colon != std::string_view::npos &&
        crdt::actor_from_hex(extra.substr(0, colon), actor)) {
      // A non-numeric sequence number parses as 0.
      std::uint64_t seq = std::strtoull(std::string(extra.substr(colon + 1)).c_str(), nullptr, 10);
      out[actor] = std::max(out[actor], seq);
    }
    PQfreemem(note);
  }
  // A connection that went bad while reading closes, and the notifications collected in this call
  // are dropped.
  if (PQstatus(conn_) != CONNECTION_OK)
    return fail("lost the connection to the server").take_error();
  return out;
}

}  // namespace dbc::platform::store
