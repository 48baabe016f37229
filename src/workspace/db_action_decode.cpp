// Strict decoding of DbAction payloads, through the shared typed-payload reader (duplicate and
// missing fields, object or array form, bounded nesting).
#include <array>
#include <limits>
#include <span>
#include <vector>

#include "workspace/db_action.h"
#include "platform/dispatch/payload_json.h"

namespace dbc::workspace {
namespace {

using platform::dispatch::FieldReader;

constexpr std::array<std::string_view, 8> kAddConnectionFields = {"id",   "name",     "engine", "host",
                                                                  "port", "database", "user",   "file_path"};
constexpr std::array<std::string_view, 1> kIdField = {"id"};
constexpr std::array<std::string_view, 2> kRenameFields = {"id", "name"};
constexpr std::array<std::string_view, 3> kSaveQueryFields = {"id", "name", "sql"};

// Per alternative of DbAction, in its order: the declared fields, and how the variant is made from
// their values (the texts in field order; AddConnection's "port" is the number beside them).
struct VariantFields {
  std::span<const std::string_view> names;
  DbAction (*make)(std::vector<std::string>& texts, std::uint32_t port);
};
constexpr std::array<VariantFields, 5> kFields = {{
    {kAddConnectionFields,
     [](std::vector<std::string>& t, std::uint32_t port) -> DbAction {
       return AddConnection{t[0], t[1], t[2], t[3], port, t[5], t[6], t[7]};
     }},
    {kIdField, [](std::vector<std::string>& t, std::uint32_t) -> DbAction { return RemoveConnection{t[0]}; }},
    {kRenameFields,
     [](std::vector<std::string>& t, std::uint32_t) -> DbAction {
       return RenameConnection{t[0], t[1]};
     }},
    {kSaveQueryFields,
     [](std::vector<std::string>& t, std::uint32_t) -> DbAction {
       return SaveQuery{t[0], t[1], t[2]};
     }},
    {kIdField, [](std::vector<std::string>& t, std::uint32_t) -> DbAction { return RemoveQuery{t[0]}; }},
}};
static_assert(kFields.size() == std::variant_size_v<DbAction>);

// Reads every declared field: texts, except AddConnection's "port" (an unsigned 32-bit number).
Result<DbAction> build(std::size_t variant, const FieldReader& reader) {
  const VariantFields& fields = kFields[variant];
  std::vector<std::string> texts;
  std::uint32_t port = 0;
  for (std::size_t i = 0; i < fields.names.size(); ++i) {
    if (fields.names[i] == "port") {
      Result<std::uint64_t> value =
          reader.unsigned_integer(i, std::numeric_limits<std::uint32_t>::max(), "u32");
      if (!value.ok())
        return std::move(value).take_error();
      port = static_cast<std::uint32_t>(*value);
      texts.emplace_back();
      continue;
    }
    Result<std::string> text = reader.text(i);
    if (!text.ok())
      return std::move(text).take_error();
    texts.push_back(std::move(text).value());
  }
  return fields.make(texts, port);
}

}  // namespace

Result<DbAction> decode_db_action(std::string_view payload) {
  Result<platform::dispatch::JsonValue> root = platform::dispatch::parse_json(payload);
  if (!root.ok())
    return std::move(root).take_error();
  Result<platform::dispatch::VariantPayload> chosen =
      platform::dispatch::read_variant(*root, "DbAction", kDbActionVariants);
  if (!chosen.ok())
    return std::move(chosen).take_error();
  const std::size_t variant = chosen->index;
  Result<FieldReader> reader = FieldReader::open(
      *chosen->fields, "struct variant DbAction::" + std::string(kDbActionVariants[variant]),
      kFields[variant].names);
  if (!reader.ok())
    return std::move(reader).take_error();
  return build(variant, *reader);
}

}  // namespace dbc::workspace
