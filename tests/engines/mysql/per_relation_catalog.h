#pragma once

#include <mysql.h>

#include "model/catalog.h"
#include "model/result.h"

namespace dbc::engines::mysql::testing {

// The catalog load in its plain sequential form: for every relation, the columns, foreign-key and
// index queries as prepared statements with the relation name as parameter, then one COUNT(*) per
// table. The engine's set-based load must give exactly the same snapshot; the catalog benchmark
// measures against it.
Result<model::CatalogSnapshot> load_catalog_per_relation(MYSQL* mysql);

}  // namespace dbc::engines::mysql::testing
