#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/result.h"

namespace dbc::platform::dispatch {

// A typed action on the wire: its payload kind ("db_client.operation") and UTF-8 JSON payload.
struct EncodedAction {
  std::string kind;
  std::string payload;

  bool operator==(const EncodedAction&) const = default;
};

// Fails unless `action` has the payload kind `kind`; used where an encoder must hand the
// framework one particular kind.
Result<EncodedAction> enforce_operation_type(EncodedAction action, std::string_view kind);

// Named text arguments an action receives from its invoker (the command palette, automation).
class ActionArgs {
 public:
  ActionArgs() = default;
  ActionArgs& set(std::string name, std::string value);
  // The argument's text; an absent argument reads as empty.
  std::string text(std::string_view name) const;

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

// The name under which a text parameter's value arrives in ActionArgs.
inline constexpr std::string_view kTextArgument = "value";

enum class RiskLevel { Normal, Destructive };
// How the runtime runs an action: as a quick effect, or as an operation it waits on.
enum class ExecutionSetting { Immediate, Tracked };
// Whether an action only changes what is shown (focus, show) or acts on state.
enum class EffectSetting { Reveal, Act };

struct TextParameter {
  std::string label;
  std::string placeholder;
};

// Why an action cannot be used right now: a stable code and a message for the user.
struct Unavailability {
  std::string code;
  std::string message;

  bool operator==(const Unavailability&) const = default;
};

using ActionEncoder = std::function<Result<EncodedAction>(const ActionArgs&)>;

// One action a resource offers: a verb unique within the resource, a label, a payload kind and
// either a fixed payload or a text parameter whose value an encoder turns into the payload.
class ActionSpec {
 public:
  static ActionSpec fixed(std::string verb, std::string label, EncodedAction payload);
  static ActionSpec with_text(std::string verb, std::string label, std::string kind, TextParameter parameter,
                              ActionEncoder encoder);

  ActionSpec& destructive();
  ActionSpec& execution(ExecutionSetting setting);
  ActionSpec& effect(EffectSetting setting);
  ActionSpec& unavailable(std::string code, std::string message);

  const std::string& verb() const { return verb_; }
  const std::string& label() const { return label_; }
  const std::string& kind() const { return kind_; }
  RiskLevel risk() const { return risk_; }
  bool is_destructive() const { return risk_ == RiskLevel::Destructive; }
  ExecutionSetting execution_setting() const { return execution_; }
  EffectSetting effect_setting() const { return effect_; }
  const std::optional<Unavailability>& unavailability() const { return unavailable_; }
  const std::optional<TextParameter>& text_parameter() const { return parameter_; }
  // The fixed payload; none for an action with a text parameter.
  const std::optional<EncodedAction>& payload() const { return payload_; }

  // The payload for these arguments: the fixed payload, or what the encoder makes of them.
  Result<EncodedAction> encode(const ActionArgs& args) const;

 private:
  ActionSpec() = default;

  std::string verb_;
  std::string label_;
  std::string kind_;
  std::optional<EncodedAction> payload_;
  std::optional<TextParameter> parameter_;
  ActionEncoder encoder_;
  RiskLevel risk_ = RiskLevel::Normal;
  ExecutionSetting execution_ = ExecutionSetting::Immediate;
  EffectSetting effect_ = EffectSetting::Act;
  std::optional<Unavailability> unavailable_;
};

// Something that offers actions: an identifier, a kind word, a title and its specifications.
struct Resource {
  std::string id;
  std::string kind;
  std::string title;
  std::vector<ActionSpec> actions;

  const ActionSpec* find(std::string_view verb) const;
};

// Names one action of one resource. The text form is "<resource>#<verb>", with '%' and '#'
// percent-escaped in both parts so any resource identifier survives the round trip.
struct ActionAddress {
  std::string resource;
  std::string verb;

  std::string encode() const;
  static std::optional<ActionAddress> parse(std::string_view text);

  bool operator==(const ActionAddress&) const = default;
};

// "RemoveConnection" → "Remove connection", "save_query" → "Save query".
std::string humanize_identifier(std::string_view identifier);

// Who dispatches an action and what the user would call it; attached to every dispatch.
struct ActionContext {
  std::string provider_id;     // reverse-domain identifier of the providing client
  std::string provider_title;  // "Database"
  std::string label;
  std::string actor;  // filled by the host with the local replica's identity

  ActionContext enriched_by(std::string actor_id) const;

  bool operator==(const ActionContext&) const = default;
};

// The context for a typed payload: its label is the humanised variant name, or "Update" when the
// payload is not an object with exactly one member.
ActionContext context_for_payload(std::string provider_id, std::string provider_title,
                                  std::string_view payload);

}  // namespace dbc::platform::dispatch
