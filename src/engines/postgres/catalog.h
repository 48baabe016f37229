#pragma once

#include <libpq-fe.h>

#include "model/catalog.h"
#include "model/result.h"

namespace dbc::engines::postgres {

// Loads every table and view that information_schema lists for the current role (outside
// pg_catalog and information_schema), grouped by schema in the server's order, with columns,
// primary-key flags, foreign keys, indexes and exact row counts of tables. Structure comes from
// one pg_catalog query per kind over all relations, so keys are visible to roles that may only
// read a table; counts are pipelined, each in its own transaction (or savepoint inside the
// caller's transaction), so a refused count leaves only that `row_count` absent. Any other
// failure fails the whole load with the server's text.
Result<model::CatalogSnapshot> load_catalog(PGconn* conn);

// The same without row counts (all absent), for loading counts apart with count_rows.
Result<model::CatalogSnapshot> load_structure(PGconn* conn);

// The per-relation form: four information_schema/pg_catalog queries and a COUNT(*) per
// relation, one round trip at a time. Kept as the baseline for benchmarks and for checking that
// both forms describe the same database alike.
Result<model::CatalogSnapshot> load_catalog_sequential(PGconn* conn);

}  // namespace dbc::engines::postgres
