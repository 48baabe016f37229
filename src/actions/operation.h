#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "model/result.h"
#include "platform/dispatch/action.h"

namespace dbc::actions {

inline constexpr std::string_view kOperationKind = "db_client.operation";

// One thing the client can be asked to do to its live state. Every operation names its
// connection by id (UUID text) and is validated against the current state when performed, since
// it may have been made long before (a search entry, a history entry, automation).
struct DbClientOperation {
  struct FocusCatalog {
    std::string connection_id;
    std::optional<std::string> schema;
    bool operator==(const FocusCatalog&) const = default;
  };
  struct ShowResult {
    std::string connection_id;
    std::uint64_t result_generation = 0;
    bool operator==(const ShowResult&) const = default;
  };
  struct RunHistory {
    std::string connection_id;
    std::uint64_t generation = 0;
    bool operator==(const RunHistory&) const = default;
  };
  struct RunQuery {
    std::string connection_id;
    std::string sql;
    bool operator==(const RunQuery&) const = default;
  };
  struct Connect {
    std::string connection_id;
    bool operator==(const Connect&) const = default;
  };
  struct BrowseTable {
    std::string connection_id;
    std::string schema;
    std::string table;
    bool operator==(const BrowseTable&) const = default;
  };
  struct ExportCsv {
    std::string connection_id;
    std::uint64_t result_generation = 0;
    bool operator==(const ExportCsv&) const = default;
  };

  using Variant =
      std::variant<FocusCatalog, ShowResult, RunHistory, RunQuery, Connect, BrowseTable, ExportCsv>;
  Variant value;

  // The variant's name as it appears in payloads ("RunQuery").
  std::string_view variant_name() const;
  const std::string& connection_id() const;

  bool operator==(const DbClientOperation&) const = default;
};

// Decodes a "db_client.operation" payload: an object with one member named after the variant
// whose value holds the fields by name (unknown members ignored, duplicates and missing required
// fields rejected) or as an array in declared order. Fails with the JSON reader's text.
Result<DbClientOperation> decode_operation(std::string_view payload);

// The payload of an operation, fields in declared order. Cannot fail.
platform::dispatch::EncodedAction encode_operation(const DbClientOperation& operation);

}  // namespace dbc::actions
