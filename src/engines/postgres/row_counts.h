#pragma once

#include <libpq-fe.h>

#include <vector>

#include "engines/postgres/catalog_common.h"

namespace dbc::engines::postgres {

// Sets `row_count` of every listed table (views are never counted) with one COUNT(*) each,
// pipelined in batches with a Sync after every count, so each runs in its own implicit
// transaction and a refused count cannot abort the others. Inside the caller's open transaction
// each count runs in a savepoint that is rolled back afterwards: a refused count does not abort
// the caller's transaction and the counts hold no locks. Failed counts stay absent.
void count_rows(PGconn* conn, const std::vector<ListedRelation>& listed,
                std::vector<model::RelationInfo>& relations);

}  // namespace dbc::engines::postgres
