#include "engines/postgres/pg_json.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <vector>

namespace dbc::engines::postgres {
namespace {

using Json = nlohmann::json;

// Streams parser events straight into compact text, so member order and number spelling survive.
class CompactWriter {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return scalar("null"); }
  bool boolean(bool value) { return scalar(value ? "true" : "false"); }
  bool number_integer(number_integer_t value) { return scalar(std::to_string(value)); }
  bool number_unsigned(number_unsigned_t value) { return scalar(std::to_string(value)); }
  bool number_float(number_float_t, const string_t& spelling) { return scalar(spelling); }
  bool string(string_t& value) {
    separate();
    append_json_string(out_, value);
    return true;
  }
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) { return open('{'); }
  bool end_object() { return close('}'); }
  bool start_array(std::size_t) { return open('['); }
  bool end_array() { return close(']'); }
  bool key(string_t& name) {
    separate();
    append_json_string(out_, name);
    out_ += ':';
    after_key_ = true;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    error_ = error.what();
    return false;
  }

  std::string take() { return std::move(out_); }
  const std::string& error() const { return error_; }

 private:
  // Writes the comma before every member or element but the first of its container.
  void separate() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (first_.empty())
      return;
    if (!first_.back())
      out_ += ',';
    first_.back() = false;
  }
  bool scalar(std::string_view text) {
    separate();
    out_ += text;
    return true;
  }
  bool open(char bracket) {
    separate();
    out_ += bracket;
    first_.push_back(true);
    return true;
  }
  bool close(char bracket) {
    out_ += bracket;
    first_.pop_back();
    return true;
  }

  std::string out_;
  std::string error_;
  std::vector<bool> first_;
  bool after_key_ = false;
};

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kHex[(c >> 4) & 0xF];
          out += kHex[c & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

Result<std::string> compact_json(std::string_view json_text) {
  CompactWriter writer;
  bool ok = false;
  try {
    ok = Json::sax_parse(json_text.begin(), json_text.end(), &writer);
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
  if (!ok)
    return Error{writer.error().empty() ? "invalid JSON" : writer.error()};
  return writer.take();
}

Result<std::string> decode_json(std::string_view raw, bool jsonb) {
  if (jsonb) {
    if (raw.empty() || raw[0] != 1)
      return Error{"unsupported JSONB encoding version"};
    raw.remove_prefix(1);
  }
  return compact_json(raw);
}

}  // namespace dbc::engines::postgres
