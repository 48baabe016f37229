/*
 * Maps each EngineKind to its identifier, label, default port and quote character through one
 * table, and builds connection specs from defaults, from the built-in sample or from dialog
 * fields. from_dialog starts from create and then overwrites its fields with what was typed. The
 * engine's default port serves as the fallback when the port text does not parse.
 */
#include "model/connection_spec.h"

#include <array>

#include "model/text.h"

namespace dbc::model {
namespace {

struct EngineInfo {
  std::string_view identifier;
  std::string_view label;
  std::uint16_t default_port;
  char identifier_quote;
};

// Rows follow the EngineKind values because info indexes the table by them, so a new engine needs
// its row at its enum value.
constexpr std::array<EngineInfo, 3> kEngines{{
    {"sqlite", "SQLite", 0, '"'},
    {"postgres", "PostgreSQL", 5432, '"'},
    {"mysql", "MySQL", 3306, '`'},
}};

const EngineInfo& info(EngineKind kind) {
  return kEngines[static_cast<std::size_t>(kind)];
}

}  // namespace

std::string_view identifier(EngineKind kind) {
  return info(kind).identifier;
}
std::string_view label(EngineKind kind) {
  return info(kind).label;
}
std::uint16_t default_port(EngineKind kind) {
  return info(kind).default_port;
}
char identifier_quote(EngineKind kind) {
  return info(kind).identifier_quote;
}

EngineKind parse_engine_kind(std::string_view text) {
  if (text == "sqlite")
    return EngineKind::Sqlite;
  if (text == "mysql")
    return EngineKind::Mysql;
  return EngineKind::Postgres;
}

ConnectionSpec ConnectionSpec::create(std::string name, EngineKind engine) {
  ConnectionSpec spec;
  spec.id = Uuid::new_v4();
  spec.name = std::move(name);
  spec.engine = engine;
  spec.host = "localhost";
  spec.port = default_port(engine);
  return spec;
}

ConnectionSpec ConnectionSpec::sample() {
  ConnectionSpec spec;
  spec.id = Uuid::new_v4();
  spec.name = "Sample · chinook";
  spec.engine = EngineKind::Sqlite;
  spec.database = "main";
  spec.file_path = ":memory:";
  spec.is_sample = true;
  spec.connected = true;
  return spec;
}

ConnectionSpec ConnectionSpec::from_dialog(const DialogFields& fields) {
  std::string_view name = trim_whitespace(fields.name);
  // create supplies the id and the default port; the typed host then replaces "localhost", even
  // when it is empty.
  ConnectionSpec spec = create(name.empty() ? std::string("Untitled") : std::string(name), fields.engine);
  spec.host = fields.host;
  spec.database = fields.database;
  spec.user = fields.user;
  spec.password = fields.password;
  spec.file_path = fields.file_path;
  // The default port from create is the fallback: a blank port for MySQL stays 3306, and "+5433"
  // gives 5433.
  spec.port = parse_port_field(fields.port, spec.port);
  return spec;
}

std::string ConnectionSpec::location_text() const {
  if (engine != EngineKind::Sqlite)
    return host + ":" + std::to_string(port) + "/" + database;
  if (file_path == ":memory:")
    return "in-memory";
  if (file_path.empty())
    return "no file";
  return file_path;
}

std::uint16_t parse_port_field(std::string_view text, std::uint16_t fallback) {
  if (!text.empty() && text.front() == '+')
    text.remove_prefix(1);
  if (text.empty())
    return fallback;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return fallback;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after every digit, so the 32-bit value never wraps: "70000" gives the fallback,
    // while "00080" gives 80.
    if (value > 65535)
      return fallback;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace dbc::model
