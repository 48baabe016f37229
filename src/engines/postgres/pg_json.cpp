#include "engines/postgres/pg_json.h"

#include <cstdint>
#include <vector>

#include "model/text.h"

namespace dbc::engines::postgres {
namespace {

// Scans the document once and writes its tokens without the white space between them. Numbers
// are copied as written: the server accepts numbers of any size (1E400 in json, 1e309 in jsonb),
// which a parser that reads them into a double would refuse.
class Compactor {
 public:
  explicit Compactor(std::string_view in) : in_(in) {}

  // out_ is moved out on success, so a Compactor serves one run. Example: `{ "a" : [1, 2] }` gives
  // `{"a":[1,2]}`. next_value writes `{"a":[1`, the inner loop writes the comma, and next_value
  // writes 2. Two more passes close `]` and `}`, leaving open_ empty with pos_ at the end.
  Result<std::string> run() {
    skip_space();
    while (true) {
      if (Status value = next_value(); !value.ok())
        return std::move(value).take_error();
      // After a value: the end of the document, a closing bracket or a comma.
      while (true) {
        skip_space();
        // With no container open, the value just read was the whole document, and only white space
        // may follow it.
        if (open_.empty()) {
          if (pos_ != in_.size())
            return fail("unexpected text after the document");
          return std::move(out_);
        }
        if (pos_ == in_.size())
          return fail("unexpected end of the document");
        const char c = in_[pos_];
        // A matching bracket ends the innermost container and loops again, because another bracket
        // or a comma may follow.
        if (c == open_.back()) {
          out_ += c;
          ++pos_;
          open_.pop_back();
          continue;
        }
        // Inside an object a comma must be followed by a member name and colon before next_value
        // reads the value. Inside an array the element comes next directly.
        if (c != ',')
          return fail(std::string("expected ',' or '") + open_.back() + "'");
        out_ += ',';
        ++pos_;
        skip_space();
        if (open_.back() == '}') {
          if (Status name = member_name(); !name.ok())
            return std::move(name).take_error();
        }
        break;
      }
    }
  }

 private:
  // A scalar or an empty container, after the openings of any containers around it (each opened
  // one's first member or element comes next). White space before it is already skipped. A loop,
  // not recursion: nesting depth is bounded only by the value's length.
  Status next_value() {
    while (true) {
      if (pos_ == in_.size())
        return fail("unexpected end of the document");
      const char c = in_[pos_];
      if (c != '{' && c != '[')
        return scalar(c);
      const char close = c == '{' ? '}' : ']';
      out_ += c;
      ++pos_;
      skip_space();
      // An empty container is a complete value, so it returns here rather than waiting for a first
      // member.
      if (pos_ < in_.size() && in_[pos_] == close) {
        out_ += close;
        ++pos_;
        return {};
      }
      open_.push_back(close);
      if (close == '}') {
        if (Status name = member_name(); !name.ok())
          return name;
      }
    }
  }

  Status scalar(char c) {
    if (c == '"')
      return string();
    if (c == '-' || is_digit(c))
      return number();
    // Literals match by prefix only. A following letter, as in "truex", is then rejected by run as
    // unexpected text.
    for (std::string_view word : {"true", "false", "null"}) {
      if (in_.substr(pos_, word.size()) == word) {
        out_ += word;
        pos_ += word.size();
        return {};
      }
    }
    return fail("unexpected character");
  }

  // A member name and its colon, and the white space before the member's value.
  Status member_name() {
    if (pos_ == in_.size() || in_[pos_] != '"')
      return fail("expected a member name");
    if (Status name = string(); !name.ok())
      return name;
    skip_space();
    if (pos_ == in_.size() || in_[pos_] != ':')
      return fail("expected ':'");
    out_ += ':';
    ++pos_;
    skip_space();
    return {};
  }

  Status string() {
    // Skips the opening quotation mark. The decoded content collects in text, not out_, so its
    // UTF-8 can be checked before anything is written.
    ++pos_;
    std::string text;
    while (true) {
      if (pos_ == in_.size())
        return fail("unterminated string");
      const char c = in_[pos_++];
      if (c == '"')
        break;
      // Raw control bytes are refused; escaped ones are allowed, and append_json_string writes
      // them back as escapes.
      if (static_cast<unsigned char>(c) < 0x20)
        return fail("control character in a string");
      if (c != '\\') {
        text += c;
        continue;
      }
      if (pos_ == in_.size())
        return fail("unterminated string");
      switch (const char e = in_[pos_++]) {
        case '"':
        case '\\':
        case '/':
          text += e;
          break;
        case 'b':
          text += '\b';
          break;
        case 'f':
          text += '\f';
          break;
        case 'n':
          text += '\n';
          break;
        case 'r':
          text += '\r';
          break;
        case 't':
          text += '\t';
          break;
        case 'u': {
          if (Status escaped = unicode_escape(text); !escaped.ok())
            return escaped;
          break;
        }
        default:
          return fail("invalid escape in a string");
      }
    }
    // Escapes only add whole characters, so an invalid sequence here came in as raw bytes.
    if (model::valid_utf8_prefix(text) != text.size())
      return fail("invalid UTF-8 in a string");
    append_json_string(out_, text);
    return {};
  }

  // The four hex digits of a u escape (and a second escape for a surrogate pair), appended as UTF-8.
  Status unicode_escape(std::string& text) {
    std::uint32_t code = 0;
    if (!hex4(code))
      return fail("invalid \\u escape");
    // A low surrogate with no high one before it is refused.
    if (code >= 0xDC00 && code <= 0xDFFF)
      return fail("unpaired surrogate in a string");
    if (code >= 0xD800 && code <= 0xDBFF) {
      std::uint32_t low = 0;
      if (in_.substr(pos_, 2) != "\\u")
        return fail("unpaired surrogate in a string");
      pos_ += 2;
      if (!hex4(low))
        return fail("invalid \\u escape");
      if (low < 0xDC00 || low > 0xDFFF)
        return fail("unpaired surrogate in a string");
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(text, code);
    return {};
  }

  bool hex4(std::uint32_t& code) {
    // Digits accumulate into `code`, so callers pass zero. If fewer than four bytes remain, it
    // fails before reading any of them.
    if (in_.size() - pos_ < 4)
      return false;
    for (int i = 0; i < 4; ++i) {
      const char c = in_[pos_++];
      std::uint32_t digit = 0;
      if (is_digit(c)) {
        digit = static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
      code = code * 16 + digit;
    }
    return true;
  }

  // Example: 0xE9 becomes the bytes 0xC3 0xA9. A surrogate pair yields at most 0x10FFFF, so the
  // four-byte branch covers the rest.
  static void append_utf8(std::string& text, std::uint32_t code) {
    if (code < 0x80) {
      text += static_cast<char>(code);
    } else if (code < 0x800) {
      text += static_cast<char>(0xC0 | (code >> 6));
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      text += static_cast<char>(0xE0 | (code >> 12));
      text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | (code >> 18));
      text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  // -? (0 | [1-9][0-9]*) (.[0-9]+)? ([eE][+-]?[0-9]+)?, copied as written.
  Status number() {
    const std::size_t start = pos_;
    if (in_[pos_] == '-')
      ++pos_;
    // A leading 0 takes no more digits, so in "01" the number ends after 0 and run then fails on
    // the 1. A lone "-" fails because digits() finds none.
    if (pos_ < in_.size() && in_[pos_] == '0') {
      ++pos_;
    } else if (digits() == 0) {
      return fail("invalid number");
    }
    if (pos_ < in_.size() && in_[pos_] == '.') {
      ++pos_;
      if (digits() == 0)
        return fail("invalid number");
    }
    if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-'))
        ++pos_;
      if (digits() == 0)
        return fail("invalid number");
    }
    out_ += in_.substr(start, pos_ - start);
    return {};
  }

  std::size_t digits() {
    const std::size_t start = pos_;
    while (pos_ < in_.size() && is_digit(in_[pos_]))
      ++pos_;
    return pos_ - start;
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // Only these four characters count as white space; any other, such as a form feed, fails later
  // as unexpected.
  void skip_space() {
    while (pos_ < in_.size() &&
           (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\n' || in_[pos_] == '\r'))
      ++pos_;
  }

  // The offset is where scanning stopped, in bytes from the start of the input given to Compactor.
  // For jsonb that is after the version byte.
  Error fail(std::string_view what) const {
    return Error{"invalid JSON at byte " + std::to_string(pos_) + ": " + std::string(what)};
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  std::string out_;
  std::vector<char> open_;  // the closing bracket of every open container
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
  return Compactor(json_text).run();
}

Result<std::string> decode_json(std::string_view raw, bool jsonb) {
  if (jsonb) {
    // jsonb's binary form starts with a version byte. Only version 1 followed by the document text
    // is accepted, and empty input fails as well.
    if (raw.empty() || raw[0] != 1)
      return Error{"unsupported JSONB encoding version"};
    raw.remove_prefix(1);
  }
  return compact_json(raw);
}

}  // namespace dbc::engines::postgres
