/*
 * Parses JSON text into a JsonValue tree through nlohmann's SAX interface, keeping member order
 * and duplicate keys and bounding nesting depth. read_variant then selects a variant from an
 * object with exactly one member. FieldReader maps named fields from an object or a positional
 * array, and its accessors check types and ranges, producing errors that describe what was found.
 * PayloadWriter emits the same {"variant":{fields}} shape that read_variant accepts.
 */
#include "platform/dispatch/payload_json.h"

#include <charconv>
#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>

#include "model/text.h"

namespace dbc::platform::dispatch {
namespace {

// Builds a JsonValue tree from nlohmann's SAX events, keeping duplicate members.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Each scalar event is written into slot(); returning false from any handler stops the parse.
  bool null() override { return add(JsonValue{}); }
  bool boolean(bool value) override {
    JsonValue v;
    v.type = JsonValue::Type::Bool;
    v.boolean = value;
    return add(std::move(v));
  }
  bool number_integer(number_integer_t value) override {
    JsonValue v;
    v.type = JsonValue::Type::Integer;
    v.integer = value;
    return add(std::move(v));
  }
  bool number_unsigned(number_unsigned_t value) override {
    JsonValue v;
    v.type = JsonValue::Type::Unsigned;
    v.unsigned_integer = value;
    return add(std::move(v));
  }
  bool number_float(number_float_t value, const string_t& literal) override {
    JsonValue v;
    v.type = JsonValue::Type::Float;
    v.number = value;
    // Keeping the literal lets describe_json quote, for example, "1.50" exactly as it was written.
    v.string = literal;  // errors quote the number as written
    return add(std::move(v));
  }
  bool string(string_t& value) override {
    JsonValue v;
    v.type = JsonValue::Type::String;
    v.string = std::move(value);
    return add(std::move(v));
  }
  // Binary events are refused rather than stored, since JsonValue has no binary type.
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) override { return open(JsonValue::Type::Object); }
  // Appends a member with a null placeholder; the next value event fills it, because slot()
  // targets members.back() of an object parent. A repeated key adds a second member.
  bool key(string_t& name) override {
    stack_.back()->members.emplace_back(std::move(name), JsonValue{});
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(JsonValue::Type::Array); }
  bool end_array() override { return close(); }
  // The error is recorded through fail, and returning false makes sax_parse stop.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    return fail(error.what());
  }

  // Rvalue-qualified because it moves root_ out of the builder.
  Result<JsonValue> take() && {
    if (!error_.empty())
      return Error{std::move(error_)};
    return std::move(root_);
  }

 private:
  // Where the next value goes: the root, the pending member of an object, or a new array item.
  JsonValue* slot() {
    if (stack_.empty())
      return &root_;
    JsonValue* parent = stack_.back();
    if (parent->type == JsonValue::Type::Object)
      return &parent->members.back().second;
    // Each array value gets a fresh item, so items keep their textual order.
    parent->items.emplace_back();
    return &parent->items.back();
  }
  bool add(JsonValue value) {
    *slot() = std::move(value);
    return true;
  }
  bool open(JsonValue::Type type) {
    // stack_ holds one entry per open container, so only container nesting counts toward the
    // limit; scalars do not.
    if (stack_.size() >= kMaxJsonDepth)
      return fail("JSON nesting is deeper than 64 levels");
    JsonValue* target = slot();
    target->type = type;
    stack_.push_back(target);
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
  // Only the first message is kept, so later failures caused by it do not replace the original
  // cause.
  bool fail(std::string message) {
    if (error_.empty())
      error_ = std::move(message);
    return false;
  }

  JsonValue root_;
  // Entries point into their parent's members or items. They stay valid because a parent gains no
  // new entries while a child above it on the stack is open.
  std::vector<JsonValue*> stack_;
  std::string error_;
};

}  // namespace

void append_json_string(std::string& out, std::string_view value) {
  std::string valid = model::to_valid_utf8(value);
  out += '"';
  for (char c : valid) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
}

JsonValue::JsonValue() = default;
JsonValue::JsonValue(const JsonValue&) = default;
JsonValue::JsonValue(JsonValue&&) noexcept = default;
JsonValue& JsonValue::operator=(const JsonValue&) = default;
JsonValue& JsonValue::operator=(JsonValue&&) noexcept = default;
JsonValue::~JsonValue() = default;

Result<JsonValue> parse_json(std::string_view text) {
  TreeBuilder builder;
  // Errors delivered to parse_error are held by the builder; any exception that escapes becomes
  // the error text instead.
  try {
    nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception& error) {
    return Error{error.what()};
  }
  // If a handler failed, take returns that stored message rather than a partial tree.
  return std::move(builder).take();
}

// Produces the "found" part of error messages. Scalars show their value, strings are quoted with
// JSON escaping, and containers are only named.
std::string describe_json(const JsonValue& value) {
  switch (value.type) {
    case JsonValue::Type::Null:
      return "null";
    case JsonValue::Type::Bool:
      return std::string("boolean `") + (value.boolean ? "true" : "false") + "`";
    case JsonValue::Type::Integer:
      return "integer `" + std::to_string(value.integer) + "`";
    case JsonValue::Type::Unsigned:
      return "integer `" + std::to_string(value.unsigned_integer) + "`";
    case JsonValue::Type::Float:
      return "floating point `" + value.string + "`";
    case JsonValue::Type::String: {
      std::string out = "string ";
      append_json_string(out, value.string);
      return out;
    }
    case JsonValue::Type::Array:
      return "sequence";
    case JsonValue::Type::Object:
      return "map";
  }
  return "value";
}

// For example, root {"Open":{"id":"x"}} with variants ["Close","Open"] gives index 1 and a pointer
// to {"id":"x"}. That pointer refers into root, so root must outlive the result. A root with two
// members reports "map with 2 members".
Result<VariantPayload> read_variant(const JsonValue& root, std::string_view enum_name,
                                    std::span<const std::string_view> variants) {
  if (root.type != JsonValue::Type::Object || root.members.size() != 1) {
    std::string found = root.type == JsonValue::Type::Object
                            ? "map with " + std::to_string(root.members.size()) + " members"
                            : describe_json(root);
    return Error{"invalid type: " + found + ", expected enum " + std::string(enum_name) +
                 " as an object with exactly one member"};
  }
  const auto& [name, fields] = root.members.front();
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (variants[i] == name)
      return VariantPayload{i, &fields};
  }
  std::string expected;
  for (std::size_t i = 0; i < variants.size(); ++i) {
    // Builds a list such as "`Close`, `Open`".
    expected += (i == 0 ? "`" : ", `") + std::string(variants[i]) + "`";
  }
  return Error{"unknown variant `" + model::to_valid_utf8(name) + "`, expected one of " + expected};
}

// For an array, the element count must equal the number of names exactly, and elements bind by
// position. For an object, unknown keys are ignored, a repeated known key is an error, and missing
// fields stay null until required() or optional_text() reports them. The stored pointers refer
// into `value`.
Result<FieldReader> FieldReader::open(const JsonValue& value, std::string expecting,
                                      std::span<const std::string_view> names) {
  FieldReader reader;
  reader.names_.assign(names.begin(), names.end());
  reader.values_.assign(names.size(), nullptr);
  if (value.type == JsonValue::Type::Array) {
    if (value.items.size() != names.size()) {
      return Error{"invalid length " + std::to_string(value.items.size()) + ", expected " + expecting +
                   " with " + std::to_string(names.size()) + (names.size() == 1 ? " element" : " elements")};
    }
    for (std::size_t i = 0; i < names.size(); ++i)
      reader.values_[i] = &value.items[i];
    return reader;
  }
  if (value.type != JsonValue::Type::Object) {
    return Error{"invalid type: " + describe_json(value) + ", expected " + expecting};
  }
  for (const auto& [key, member] : value.members) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] != key)
        continue;
      // Duplicate keys that the parser deliberately kept are rejected here.
      if (reader.values_[i] != nullptr)
        return Error{"duplicate field `" + std::string(names[i]) + "`"};
      reader.values_[i] = &member;
    }
  }
  return reader;
}

// `field` is an index into the names given to open.
Result<const JsonValue*> FieldReader::required(std::size_t field) const {
  if (values_[field] == nullptr)
    return Error{"missing field `" + std::string(names_[field]) + "`"};
  return values_[field];
}

Result<std::string> FieldReader::text(std::size_t field) const {
  Result<const JsonValue*> value = required(field);
  if (!value.ok())
    return std::move(value).take_error();
  if ((*value)->type != JsonValue::Type::String) {
    return Error{"invalid type: " + describe_json(**value) + ", expected a string"};
  }
  return (*value)->string;
}

// An absent field and an explicit null both yield an empty optional; only a string yields a value.
Result<std::optional<std::string>> FieldReader::optional_text(std::size_t field) const {
  const JsonValue* value = values_[field];
  if (value == nullptr || value->type == JsonValue::Type::Null)
    return std::optional<std::string>();
  if (value->type != JsonValue::Type::String) {
    return Error{"invalid type: " + describe_json(*value) + ", expected a string or null"};
  }
  return std::optional<std::string>(value->string);
}

// The parser reports non-negative integers as Unsigned, so an Integer here is negative and is
// reported as an invalid value, while floats and non-numbers are an invalid type. For example,
// with max 65535 the value 70000 is an invalid value.
Result<std::uint64_t> FieldReader::unsigned_integer(std::size_t field, std::uint64_t max,
                                                    std::string_view type_name) const {
  Result<const JsonValue*> value = required(field);
  if (!value.ok())
    return std::move(value).take_error();
  const JsonValue& v = **value;
  if (v.type == JsonValue::Type::Integer) {
    return Error{"invalid value: " + describe_json(v) + ", expected " + std::string(type_name)};
  }
  if (v.type != JsonValue::Type::Unsigned) {
    return Error{"invalid type: " + describe_json(v) + ", expected " + std::string(type_name)};
  }
  if (v.unsigned_integer > max) {
    return Error{"invalid value: " + describe_json(v) + ", expected " + std::string(type_name)};
  }
  return v.unsigned_integer;
}

// The constructor opens both braces and finish closes them. For example,
// PayloadWriter("Open").text("id","x").finish() gives {"Open":{"id":"x"}}.
PayloadWriter::PayloadWriter(std::string_view variant) {
  out_ = "{";
  append_json_string(out_, variant);
  out_ += ":{";
}

void PayloadWriter::separator() {
  // Puts a comma before every field except the first.
  if (!first_field_)
    out_ += ',';
  first_field_ = false;
}

PayloadWriter& PayloadWriter::text(std::string_view name, std::string_view value) {
  separator();
  append_json_string(out_, name);
  out_ += ':';
  append_json_string(out_, value);
  return *this;
}

PayloadWriter& PayloadWriter::optional_text(std::string_view name, const std::optional<std::string>& value) {
  if (value)
    return text(name, *value);
  // An absent value is written as an explicit null, which optional_text reads back as empty.
  separator();
  append_json_string(out_, name);
  out_ += ":null";
  return *this;
}

PayloadWriter& PayloadWriter::unsigned_integer(std::string_view name, std::uint64_t value) {
  separator();
  append_json_string(out_, name);
  out_ += ':';
  out_ += std::to_string(value);
  return *this;
}

// Returns a copy without changing out_, so it can be called again after more fields are added.
std::string PayloadWriter::finish() const {
  return out_ + "}}";
}

}  // namespace dbc::platform::dispatch
