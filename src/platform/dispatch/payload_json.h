#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/result.h"

namespace dbc::platform::dispatch {

// A parsed JSON value that keeps object members in their order, duplicates included, so typed
// payload decoders can reject a field that is given twice. Built only by `parse_json`.
struct JsonValue {
  enum class Type { Null, Bool, Integer, Unsigned, Float, String, Array, Object };

  Type type = Type::Null;
  bool boolean = false;
  std::int64_t integer = 0;  // Type::Integer: negative numbers only
  std::uint64_t unsigned_integer = 0;
  double number = 0;
  std::string string;  // Type::String, or the literal text of a Type::Float
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;

  // Defined where JsonValue is complete: a member pair holding a JsonValue cannot be copied or
  // destroyed by the implicit members inside the struct itself.
  JsonValue();
  JsonValue(const JsonValue&);
  JsonValue(JsonValue&&) noexcept;
  JsonValue& operator=(const JsonValue&);
  JsonValue& operator=(JsonValue&&) noexcept;
  ~JsonValue();
};

// Deepest nesting of arrays and objects a payload may use.
inline constexpr std::size_t kMaxJsonDepth = 64;

// Parses UTF-8 JSON text. Fails with the JSON reader's error text (invalid syntax, invalid UTF-8,
// trailing data) or when nesting exceeds kMaxJsonDepth.
Result<JsonValue> parse_json(std::string_view text);

// Appends `value` as a quoted JSON string: control characters escaped, invalid UTF-8 sequences
// replaced, so any bytes give valid JSON.
void append_json_string(std::string& out, std::string_view value);

// "integer `5`", "string \"x\"", "map": how an unexpected value is named in a decode error.
std::string describe_json(const JsonValue& value);

// The variant chosen by a typed payload: an object with exactly one member, named after the
// variant, whose value holds the variant's fields.
struct VariantPayload {
  std::size_t index = 0;  // position of the variant in the list given to read_variant
  const JsonValue* fields = nullptr;
};

// Reads the outer shape of a typed payload of the enumeration `enum_name`.
Result<VariantPayload> read_variant(const JsonValue& root, std::string_view enum_name,
                                    std::span<const std::string_view> variants);

// The fields of one struct variant, given either as an object (by name; unknown members are
// ignored, duplicates rejected) or as an array holding every field in declared order.
class FieldReader {
 public:
  // `expecting` names the struct in errors, for example "struct variant DbAction::AddConnection".
  static Result<FieldReader> open(const JsonValue& value, std::string expecting,
                                  std::span<const std::string_view> names);

  Result<std::string> text(std::size_t field) const;
  // A string, or null / absent for none.
  Result<std::optional<std::string>> optional_text(std::size_t field) const;
  // A JSON integer from 0 to `max`; `type_name` ("u64", "u32") names the expectation in errors.
  Result<std::uint64_t> unsigned_integer(std::size_t field, std::uint64_t max,
                                         std::string_view type_name) const;

 private:
  FieldReader() = default;
  Result<const JsonValue*> required(std::size_t field) const;

  std::vector<const JsonValue*> values_;  // null where an object lacks the field
  std::vector<std::string_view> names_;
};

// Serialises a typed payload: {"<variant>": {<fields in the given order>}}. String values are
// written as UTF-8; invalid sequences are replaced so encoding cannot fail.
class PayloadWriter {
 public:
  explicit PayloadWriter(std::string_view variant);

  PayloadWriter& text(std::string_view name, std::string_view value);
  PayloadWriter& optional_text(std::string_view name, const std::optional<std::string>& value);
  PayloadWriter& unsigned_integer(std::string_view name, std::uint64_t value);

  std::string finish() const;

 private:
  void separator();

  std::string out_;
  bool first_field_ = true;
};

}  // namespace dbc::platform::dispatch
