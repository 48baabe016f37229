#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "model/secret_text.h"
#include "model/uuid.h"

namespace dbc::model {

// The database kind of a connection. The numeric values index per-engine tables.
enum class EngineKind : std::uint8_t { Sqlite = 0, Postgres = 1, Mysql = 2 };

// "sqlite", "postgres", "mysql": the form stored in the workspace document and used in control ids.
std::string_view identifier(EngineKind kind);
// "SQLite", "PostgreSQL", "MySQL": the form users read.
std::string_view label(EngineKind kind);
std::uint16_t default_port(EngineKind kind);
// The character that quotes a schema, table or index name in the engine's SQL.
char identifier_quote(EngineKind kind);
// Every text other than "sqlite" and "mysql" (the empty text included) falls back to Postgres.
EngineKind parse_engine_kind(std::string_view identifier);

// The connection dialog's fields, as typed.
struct DialogFields {
  std::string name;
  EngineKind engine = EngineKind::Postgres;
  std::string host;
  std::string port;
  std::string database;
  std::string user;
  SecretText password;
  std::string file_path;
};

// One connection, saved or built in. Copying a spec copies its in-memory password with it; the
// password never reaches the workspace document or any file.
struct ConnectionSpec {
  Uuid id;
  std::string name;
  EngineKind engine = EngineKind::Postgres;
  std::string host;
  std::uint16_t port = 0;
  std::string database;
  std::string user;
  SecretText password;
  std::string file_path;
  bool is_sample = false;
  bool connected = false;  // live marker for the navigator; never persisted

  // A fresh spec: new random id, host "localhost", the engine's default port, everything else empty.
  static ConnectionSpec create(std::string name, EngineKind engine);
  // The built-in in-memory sample database, created already marked connected.
  static ConnectionSpec sample();
  // Name trimmed (or "Untitled"), engine defaults, fields as typed, port by parse_port_field.
  static ConnectionSpec from_dialog(const DialogFields& fields);

  // The one-line description shown under the name.
  std::string location_text() const;

  bool operator==(const ConnectionSpec&) const = default;
};

// An optional "+" and one or more decimal digits with a value that fits in 16 bits gives that
// value; anything else gives the fallback.
std::uint16_t parse_port_field(std::string_view text, std::uint16_t fallback);

}  // namespace dbc::model
