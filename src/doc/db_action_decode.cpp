// Strict decoding of DbAction payloads. The JSON is read through the SAX interface so that a field
// given twice is seen (a DOM parse would keep only one of them) and nesting depth is bounded.
#include <array>
#include <nlohmann/json.hpp>
#include <optional>

#include "doc/db_action.h"

namespace dbc::doc {
namespace {

constexpr std::size_t kMaxDepth = 64;

// One JSON value as seen at the first three levels; deeper content only counts as its kind.
struct Token {
  enum class Kind { Null, Bool, Int, Uint, Float, String, Object, Array } kind = Kind::Null;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  std::string text;  // string value, or the literal text of a floating-point number
};

std::string describe(const Token& t) {
  switch (t.kind) {
    case Token::Kind::Null:
      return "null";
    case Token::Kind::Bool:
      return t.boolean ? "boolean `true`" : "boolean `false`";
    case Token::Kind::Int:
      return "integer `" + std::to_string(t.integer) + "`";
    case Token::Kind::Uint:
      return "integer `" + std::to_string(t.unsigned_integer) + "`";
    case Token::Kind::Float:
      return "floating point `" + t.text + "`";
    case Token::Kind::String:
      return "string \"" + t.text + "\"";
    case Token::Kind::Object:
      return "map";
    case Token::Kind::Array:
      return "sequence";
  }
  return "value";
}

// Collects the root's kind, its member names, and the fields (or elements) of its first member.
class Collector {
 public:
  using Json = nlohmann::json;

  bool null() { return value(Token{}); }
  bool boolean(bool v) { return value(Token{Token::Kind::Bool, v, 0, 0, {}}); }
  bool number_integer(std::int64_t v) { return value(Token{Token::Kind::Int, false, v, 0, {}}); }
  bool number_unsigned(std::uint64_t v) { return value(Token{Token::Kind::Uint, false, 0, v, {}}); }
  bool number_float(double, const std::string& literal) {
    return value(Token{Token::Kind::Float, false, 0, 0, literal});
  }
  bool string(std::string& v) { return value(Token{Token::Kind::String, false, 0, 0, v}); }
  bool binary(Json::binary_t&) { return value(Token{Token::Kind::Array, false, 0, 0, {}}); }
  bool start_object(std::size_t) { return open(Token::Kind::Object); }
  bool start_array(std::size_t) { return open(Token::Kind::Array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& k) {
    if (depth_ == 1)
      root_keys.push_back(k);
    if (depth_ == 2)
      field_key_ = k;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error = e.what();
    return false;
  }

  Token::Kind root_kind = Token::Kind::Null;
  std::vector<std::string> root_keys;
  std::optional<Token> member;
  std::vector<std::pair<std::string, Token>> fields;  // when the member is an object
  std::vector<Token> elements;                        // when the member is an array
  std::string error;

 private:
  bool open(Token::Kind kind) {
    value(Token{kind, false, 0, 0, {}});
    if (++depth_ > kMaxDepth) {
      error = "nesting deeper than " + std::to_string(kMaxDepth) + " levels";
      return false;
    }
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  bool value(Token token) {
    bool first_member = root_kind == Token::Kind::Object && root_keys.size() == 1;
    if (depth_ == 0) {
      root_kind = token.kind;
    } else if (depth_ == 1 && first_member) {
      member = std::move(token);
    } else if (depth_ == 2 && first_member && member) {
      if (member->kind == Token::Kind::Object)
        fields.emplace_back(field_key_, std::move(token));
      if (member->kind == Token::Kind::Array)
        elements.push_back(std::move(token));
    }
    return true;
  }

  std::size_t depth_ = 0;
  std::string field_key_;
};

struct VariantInfo {
  std::string_view name;
  std::vector<std::string_view> fields;
};

const std::array<VariantInfo, 5>& variants() {
  static const std::array<VariantInfo, 5> kVariants = {{
      {"AddConnection", {"id", "name", "engine", "host", "port", "database", "user", "file_path"}},
      {"RemoveConnection", {"id"}},
      {"RenameConnection", {"id", "name"}},
      {"SaveQuery", {"id", "name", "sql"}},
      {"RemoveQuery", {"id"}},
  }};
  return kVariants;
}

Result<std::string> as_string(const Token& t) {
  if (t.kind != Token::Kind::String)
    return Error{"invalid type: " + describe(t) + ", expected a string"};
  return t.text;
}

Result<std::uint32_t> as_port(const Token& t) {
  if (t.kind == Token::Kind::Uint && t.unsigned_integer <= 0xFFFFFFFFu) {
    return static_cast<std::uint32_t>(t.unsigned_integer);
  }
  if (t.kind == Token::Kind::Uint || t.kind == Token::Kind::Int) {
    return Error{"invalid value: " + describe(t) + ", expected u32"};
  }
  return Error{"invalid type: " + describe(t) + ", expected u32"};
}

// Orders the variant's field values as declared, from the object or array form.
Result<std::vector<const Token*>> field_tokens(const VariantInfo& info, const Collector& c) {
  std::string expectation = "struct variant DbAction::" + std::string(info.name);
  std::vector<const Token*> out(info.fields.size(), nullptr);
  if (c.member->kind == Token::Kind::Array) {
    if (c.elements.size() != info.fields.size()) {
      return Error{"invalid length " + std::to_string(c.elements.size()) + ", expected " + expectation +
                   " with " + std::to_string(info.fields.size()) +
                   (info.fields.size() == 1 ? " element" : " elements")};
    }
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = &c.elements[i];
    return out;
  }
  if (c.member->kind != Token::Kind::Object) {
    return Error{"invalid type: " + describe(*c.member) + ", expected " + expectation};
  }
  for (const auto& [key, token] : c.fields) {
    for (std::size_t i = 0; i < info.fields.size(); ++i) {
      if (info.fields[i] != key)
        continue;
      if (out[i] != nullptr)
        return Error{"duplicate field `" + key + "`"};
      out[i] = &token;
    }
  }
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == nullptr)
      return Error{"missing field `" + std::string(info.fields[i]) + "`"};
  }
  return out;
}

// Builds the variant from its declared-order field values.
Result<DbAction> build(std::size_t variant, const std::vector<const Token*>& t) {
  std::vector<std::string> texts;
  std::uint32_t port = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (variant == 0 && i == 4) {
      Result<std::uint32_t> p = as_port(*t[i]);
      if (!p)
        return std::move(p).take_error();
      port = *p;
      texts.emplace_back();
      continue;
    }
    Result<std::string> s = as_string(*t[i]);
    if (!s)
      return std::move(s).take_error();
    texts.push_back(std::move(s).value());
  }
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

Result<DbAction> decode_db_action(std::string_view payload) {
  Collector c;
  bool parsed = false;
  try {
    parsed = nlohmann::json::sax_parse(payload.begin(), payload.end(), &c);
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
  if (!parsed)
    return Error{c.error.empty() ? "the payload is not valid JSON" : c.error};
  if (c.root_kind != Token::Kind::Object || c.root_keys.size() != 1 || !c.member) {
    return Error{"expected an object with exactly one member naming the DbAction variant"};
  }
  const std::string& name = c.root_keys.front();
  const auto& all = variants();
  for (std::size_t v = 0; v < all.size(); ++v) {
    if (all[v].name != name)
      continue;
    Result<std::vector<const Token*>> tokens = field_tokens(all[v], c);
    if (!tokens)
      return std::move(tokens).take_error();
    return build(v, *tokens);
  }
  return Error{"unknown variant `" + name +
               "`, expected one of `AddConnection`, `RemoveConnection`, `RenameConnection`, `SaveQuery`, "
               "`RemoveQuery`"};
}

}  // namespace dbc::doc
