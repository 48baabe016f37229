// Strict decoding of DbAction payloads, through the shared typed-payload reader (duplicate and
// missing fields, object or array form, bounded nesting).
#include <array>
#include <limits>

#include "doc/db_action.h"
#include "platform/actions/payload_json.h"

namespace dbc::doc {
namespace {

using platform::actions::FieldReader;

// The position of a name here is the variant index that field_names and build switch on: 0
// AddConnection, 1 RemoveConnection, 2 RenameConnection, 3 SaveQuery, 4 RemoveQuery.
constexpr std::array<std::string_view, 5> kVariants = {"AddConnection", "RemoveConnection",
                                                       "RenameConnection", "SaveQuery", "RemoveQuery"};

// The declared fields of each variant, in order.
std::span<const std::string_view> field_names(std::size_t variant) {
  static constexpr std::array<std::string_view, 8> kAddConnection = {
      "id", "name", "engine", "host", "port", "database", "user", "file_path"};
  static constexpr std::array<std::string_view, 1> kIdOnly = {"id"};
  static constexpr std::array<std::string_view, 2> kRename = {"id", "name"};
  static constexpr std::array<std::string_view, 3> kSaveQuery = {"id", "name", "sql"};
  // RemoveConnection (1) and RemoveQuery (4) both reach the default case and share the single "id"
  // field.
  switch (variant) {
    case 0:
      return kAddConnection;
    case 2:
      return kRename;
    case 3:
      return kSaveQuery;
    default:
      return kIdOnly;
  }
}

// Reads every declared field: texts, except AddConnection's "port" (an unsigned 32-bit number).
Result<DbAction> build(std::size_t variant, const FieldReader& reader) {
  // Holds one entry per declared field in field_names order, so build can address each field by
  // its position.
  std::vector<std::string> texts;
  std::uint32_t port = 0;
  const std::size_t count = field_names(variant).size();
  for (std::size_t i = 0; i < count; ++i) {
    // Index 4 of AddConnection is "port". It is read against the uint32 maximum, so 4294967296
    // fails with an error that mentions "u32" instead of wrapping.
    if (variant == 0 && i == 4) {
      Result<std::uint64_t> value =
          reader.unsigned_integer(i, std::numeric_limits<std::uint32_t>::max(), "u32");
      if (!value.ok())
        return std::move(value).take_error();
      // The value was already checked to be at most the uint32 maximum, so the cast cannot lose
      // bits.
      port = static_cast<std::uint32_t>(*value);
      // The empty placeholder keeps the positions aligned, so texts[5] is still "database".
      texts.emplace_back();
      continue;
    }
    Result<std::string> text = reader.text(i);
    if (!text.ok())
      return std::move(text).take_error();
    texts.push_back(std::move(text).value());
  }
  // These cases use the same indices as kVariants and field_names.
  switch (variant) {
    case 0:
      return DbAction(
          AddConnection{texts[0], texts[1], texts[2], texts[3], port, texts[5], texts[6], texts[7]});
    case 1:
      return DbAction(RemoveConnection{texts[0]});
    case 2:
      return DbAction(RenameConnection{texts[0], texts[1]});
    case 3:
      return DbAction(SaveQuery{texts[0], texts[1], texts[2]});
    default:
      return DbAction(RemoveQuery{texts[0]});
  }
}

}  // namespace

// Parses the JSON, picks the variant, opens a FieldReader over that variant's declared fields,
// then builds the action. The first failing stage ends decoding, and its error is passed through
// unchanged.
Result<DbAction> decode_db_action(std::string_view payload) {
  Result<platform::actions::JsonValue> root = platform::actions::parse_json(payload);
  if (!root.ok())
    return std::move(root).take_error();
  Result<platform::actions::VariantPayload> chosen =
      platform::actions::read_variant(*root, "DbAction", kVariants);
  if (!chosen.ok())
    return std::move(chosen).take_error();
  const std::size_t variant = chosen->index;
  Result<FieldReader> reader = FieldReader::open(
      *chosen->fields, "struct variant DbAction::" + std::string(kVariants[variant]), field_names(variant));
  if (!reader.ok())
    return std::move(reader).take_error();
  return build(variant, *reader);
}

}  // namespace dbc::doc
