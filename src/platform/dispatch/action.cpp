/*
 * Builds and reads the parts of an action description. ActionSpec values come from either a fixed
 * payload or a text parameter plus an encoder, and chainable setters adjust risk, execution,
 * effect and availability. Resource looks specs up by verb, and ActionAddress converts to and from
 * the "<resource>#<verb>" text form using percent-escaping. context_for_payload derives a dispatch
 * label from the single top-level member of a JSON payload through humanize_identifier.
 */
#include "platform/dispatch/action.h"

#include <cctype>

#include "platform/dispatch/payload_json.h"

namespace dbc::platform::dispatch {
namespace {

// Only '%' and '#' are escaped: '%' so that decoding is unambiguous, '#' so that the address
// separator stays the only raw '#'. For example, "a#b%" becomes "a%23b%25".
std::string escape_address_part(std::string_view part) {
  std::string out;
  for (char c : part) {
    if (c == '%') {
      out += "%25";
    } else if (c == '#') {
      out += "%23";
    } else {
      out += c;
    }
  }
  return out;
}

// Reverses escape_address_part and fails on any '%' not followed by exactly "25" or "23". A
// trailing "%2" also fails, because substr then yields fewer than two characters.
std::optional<std::string> unescape_address_part(std::string_view part) {
  std::string out;
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (part[i] != '%') {
      out += part[i];
      continue;
    }
    std::string_view code = part.substr(i + 1, 2);
    if (code == "25") {
      out += '%';
    } else if (code == "23") {
      out += '#';
    } else {
      return std::nullopt;
    }
    // Skips the two code characters; the loop's ++i steps past the '%'.
    i += 2;
  }
  return out;
}

// ASCII-only tests, so the result does not depend on the locale, unlike the <cctype> classifiers.
bool is_upper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool is_lower_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

// The comparison is exact and case-sensitive; on a match the action passes through unchanged.
Result<EncodedAction> enforce_operation_type(EncodedAction action, std::string_view kind) {
  if (action.kind != kind) {
    return Error{"action payload kind " + action.kind + " does not match the declared kind " +
                 std::string(kind)};
  }
  return action;
}

ActionArgs& ActionArgs::set(std::string name, std::string value) {
  // Setting a name twice keeps only the last value.
  values_[std::move(name)] = std::move(value);
  return *this;
}

std::string ActionArgs::text(std::string_view name) const {
  auto it = values_.find(name);
  // An absent name and an empty value both read as "", so callers cannot tell them apart.
  return it == values_.end() ? std::string() : it->second;
}

ActionSpec ActionSpec::fixed(std::string verb, std::string label, EncodedAction payload) {
  ActionSpec spec;
  spec.verb_ = std::move(verb);
  spec.label_ = std::move(label);
  // kind is copied before payload is moved from, because reading it afterwards would see a
  // moved-from string.
  spec.kind_ = payload.kind;
  spec.payload_ = std::move(payload);
  return spec;
}

// Leaves payload_ empty, which makes encode fall through to the encoder.
ActionSpec ActionSpec::with_text(std::string verb, std::string label, std::string kind,
                                 TextParameter parameter, ActionEncoder encoder) {
  ActionSpec spec;
  spec.verb_ = std::move(verb);
  spec.label_ = std::move(label);
  spec.kind_ = std::move(kind);
  spec.parameter_ = std::move(parameter);
  spec.encoder_ = std::move(encoder);
  return spec;
}

ActionSpec& ActionSpec::destructive() {
  risk_ = RiskLevel::Destructive;
  return *this;
}

ActionSpec& ActionSpec::execution(ExecutionSetting setting) {
  execution_ = setting;
  return *this;
}

ActionSpec& ActionSpec::effect(EffectSetting setting) {
  effect_ = setting;
  return *this;
}

ActionSpec& ActionSpec::unavailable(std::string code, std::string message) {
  unavailable_ = Unavailability{std::move(code), std::move(message)};
  return *this;
}

// A fixed payload takes precedence, and the arguments are then ignored.
Result<EncodedAction> ActionSpec::encode(const ActionArgs& args) const {
  if (payload_)
    return *payload_;
  return encoder_(args);
}

// Linear scan that returns the first match; the pointer refers into `actions` and becomes invalid
// if that vector reallocates.
const ActionSpec* Resource::find(std::string_view verb) const {
  for (const ActionSpec& spec : actions) {
    if (spec.verb() == verb)
      return &spec;
  }
  return nullptr;
}

// For example, resource "conn#1" with verb "open" encodes as "conn%231#open".
std::string ActionAddress::encode() const {
  return escape_address_part(resource) + "#" + escape_address_part(verb);
}

std::optional<ActionAddress> ActionAddress::parse(std::string_view text) {
  // Exactly one raw '#' is required; escaped '#' characters inside the parts appear as "%23" and
  // cannot be mistaken for the separator.
  std::size_t hash = text.find('#');
  if (hash == std::string_view::npos || text.find('#', hash + 1) != std::string_view::npos)
    return std::nullopt;
  std::optional<std::string> resource = unescape_address_part(text.substr(0, hash));
  std::optional<std::string> verb = unescape_address_part(text.substr(hash + 1));
  // Empty parts are rejected, so "#open" and "conn#" both fail even though they unescape cleanly.
  if (!resource || !verb || resource->empty() || verb->empty())
    return std::nullopt;
  return ActionAddress{std::move(*resource), std::move(*verb)};
}

// Each run of '_', '-', ' ' or '.' becomes one space. An uppercase letter starts a word after a
// lowercase letter or digit, or when it ends an acronym and is followed by lowercase. Trace:
// "HTTPServer" splits only before 'S' (previous 'P' is upper, next 'e' is lower), giving "http
// server" and then "Http server".
std::string humanize_identifier(std::string_view identifier) {
  std::string out;
  for (std::size_t i = 0; i < identifier.size(); ++i) {
    char c = identifier[i];
    if (c == '_' || c == '-' || c == ' ' || c == '.') {
      if (!out.empty() && out.back() != ' ')
        out += ' ';
      continue;
    }
    bool word_start =
        is_upper(c) && i > 0 &&
        (is_lower_or_digit(identifier[i - 1]) ||
         (i + 1 < identifier.size() && is_lower_or_digit(identifier[i + 1]) && is_upper(identifier[i - 1])));
    if (word_start && !out.empty() && out.back() != ' ')
      out += ' ';
    // Every kept letter is lowercased here; only the first character is capitalised after the
    // loop.
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // A trailing separator leaves a trailing space, which is removed before capitalising.
  while (!out.empty() && out.back() == ' ')
    out.pop_back();
  if (!out.empty())
    out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

// Returns a copy with only the actor replaced; the original context is not modified.
ActionContext ActionContext::enriched_by(std::string actor_id) const {
  ActionContext enriched = *this;
  enriched.actor = std::move(actor_id);
  return enriched;
}

ActionContext context_for_payload(std::string provider_id, std::string provider_title,
                                  std::string_view payload) {
  // The label defaults to "Update", and the actor starts empty until enriched_by sets it.
  ActionContext context{std::move(provider_id), std::move(provider_title), "Update", ""};
  Result<JsonValue> parsed = parse_json(payload);
  // Parse errors and other payload shapes silently keep the default label. For example,
  // {"remove_connection":{}} yields "Remove connection".
  if (parsed.ok() && parsed->type == JsonValue::Type::Object && parsed->members.size() == 1) {
    std::string label = humanize_identifier(parsed->members.front().first);
    if (!label.empty())
      context.label = std::move(label);
  }
  return context;
}

}  // namespace dbc::platform::dispatch
