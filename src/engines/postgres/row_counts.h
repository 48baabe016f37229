#pragma once

#include <libpq-fe.h>

#include <span>

#include "engines/engine.h"
#include "model/catalog.h"

namespace dbc::engines::postgres {

// Sets `row_count` of every entry with one COUNT(*) each, pipelined in batches with a Sync after
// every count, so each runs in its own implicit transaction and a refused count cannot abort the
// others. Inside the caller's open transaction each count runs in a savepoint that is rolled back
// afterwards: a refused count does not abort the caller's transaction and the counts hold no
// locks. Failed counts stay absent; `stop` is checked between batches.
void count_rows(PGconn* conn, std::span<model::TableCount> tables, const StopSignal& stop);

}  // namespace dbc::engines::postgres
