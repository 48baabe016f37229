#pragma once

#include <libpq-fe.h>

#include <memory>

namespace dbc::engines::postgres {

struct PgConnDeleter {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
struct PgResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};
struct PgCancelDeleter {
  void operator()(PGcancel* cancel) const { PQfreeCancel(cancel); }
};

// Owning handles: closing the connection, freeing a result or a cancel token happens in one
// place each.
using PgConn = std::unique_ptr<PGconn, PgConnDeleter>;
using PgResult = std::unique_ptr<PGresult, PgResultDeleter>;
using PgCancel = std::unique_ptr<PGcancel, PgCancelDeleter>;

}  // namespace dbc::engines::postgres
