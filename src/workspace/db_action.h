#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "model/connection_spec.h"
#include "model/result.h"
#include "model/uuid.h"
#include "platform/crdt/document.h"

namespace dbc::workspace {

// The collaborative mutations of the workspace document. Fields are listed in their declared
// order, which is also their order in the payload. There is deliberately no password field: a
// password never reaches the shared document.
struct AddConnection {
  std::string id;
  std::string name;
  std::string engine;
  std::string host;
  std::uint32_t port = 0;
  std::string database;
  std::string user;
  std::string file_path;
  bool operator==(const AddConnection&) const = default;
};

struct RemoveConnection {
  std::string id;
  bool operator==(const RemoveConnection&) const = default;
};

struct RenameConnection {
  std::string id;
  std::string name;
  bool operator==(const RenameConnection&) const = default;
};

struct SaveQuery {
  std::string id;
  std::string name;
  std::string sql;
  bool operator==(const SaveQuery&) const = default;
};

struct RemoveQuery {
  std::string id;
  bool operator==(const RemoveQuery&) const = default;
};

using DbAction = std::variant<AddConnection, RemoveConnection, RenameConnection, SaveQuery, RemoveQuery>;

// The payload kind under which DbActions travel.
inline constexpr std::string_view kDbActionKind = "db_client.action";

// Builders. The connection's password, is_sample and connected flags are never copied.
DbAction add_connection_action(const model::ConnectionSpec& spec);
DbAction remove_connection_action(const model::Uuid& id);
DbAction rename_connection_action(const model::Uuid& id, std::string name);
// A fresh random id each time: saving the same query twice gives two saved queries.
DbAction save_query_action(std::string name, std::string sql);
DbAction remove_query_action(const model::Uuid& id);

// The payload names of DbAction's alternatives, in their order.
inline constexpr std::array<std::string_view, 5> kDbActionVariants = {
    "AddConnection", "RemoveConnection", "RenameConnection", "SaveQuery", "RemoveQuery"};
static_assert(kDbActionVariants.size() == std::variant_size_v<DbAction>);

// "AddConnection", "RemoveConnection", ...
std::string_view variant_name(const DbAction& action);

// JSON text: {"<Variant>":{<fields in declared order>}}, written by the typed-payload writer, so
// it cannot fail.
std::string encode_db_action(const DbAction& action);

// Strict decoding: exactly one member named after the variant, whose value is an object of the
// fields (other members ignored, none missing or repeated) or an array of them in declared order.
// Errors name the problem, e.g. "missing field `file_path`".
Result<DbAction> decode_db_action(std::string_view payload);

// Applies the mutation to the document (entries are found by id; removal is a tombstone; re-adding
// a removed connection revives it with its old fields). Fails only with the document's error when
// a new entry or list cannot be written; updates of existing entries ignore their errors.
Status apply_db_action(const DbAction& action, platform::crdt::Document& doc);

}  // namespace dbc::workspace
