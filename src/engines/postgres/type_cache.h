#pragma once

#include <libpq-fe.h>

#include <unordered_map>
#include <vector>

#include "engines/postgres/pg_types.h"
#include "model/result.h"

namespace dbc::engines::postgres {

// Name, kind and element type of every type OID a connection has met. Built-in types are known
// without asking; others are looked up on the server once and kept until the next clear().
// Used by the worker thread only, like the connection itself.
class TypeCache {
 public:
  // The OIDs among `oids` that are not known yet (each once).
  std::vector<Oid> missing(const std::vector<Oid>& oids) const;
  // Asks the server about `oids` and remembers the answers. An OID the server does not know is
  // remembered under its number, so it is never asked for again.
  Status look_up(PGconn* conn, const std::vector<Oid>& oids);
  // The type of `type_oid`; an OID never looked up is named by its number.
  TypeInfo get(Oid type_oid) const;
  // Forgets every looked-up type.
  void clear() { looked_up_.clear(); }

 private:
  std::unordered_map<Oid, TypeInfo> looked_up_;
};

}  // namespace dbc::engines::postgres
