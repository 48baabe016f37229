// The typed-payload reader and the two payload decoders on the same text: whatever decodes
// encodes to a payload that decodes to the same value, and encoding that value again writes the
// same bytes (one spelling per value).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "actions/operation.h"
#include "workspace/db_action.h"
#include "fuzz_check.h"
#include "platform/dispatch/payload_json.h"

using dbc::fuzz::check;

namespace {

// Counts nesting levels, not nodes: a scalar is 0, each array or object adds 1 above its deepest
// child. For example, {"a":[1]} gives 1 for the array plus 1 for the object, so 2. The fuzz entry
// compares this count with kMaxJsonDepth.
std::size_t depth(const dbc::platform::dispatch::JsonValue& value) {
  std::size_t deepest = 0;
  for (const auto& item : value.items)
    deepest = std::max(deepest, depth(item));
  for (const auto& member : value.members)
    deepest = std::max(deepest, depth(member.second));
  const bool container = value.type == dbc::platform::dispatch::JsonValue::Type::Array ||
                         value.type == dbc::platform::dispatch::JsonValue::Type::Object;
  return deepest + (container ? 1 : 0);
}

// Text that does not decode is skipped. For text that does, encode and decode must give back an
// equal value, and encoding that value again must give the same bytes.
void db_action_round_trip(std::string_view text) {
  dbc::Result<dbc::workspace::DbAction> action = dbc::workspace::decode_db_action(text);
  if (!action.ok())
    return;
  const std::string encoded = dbc::workspace::encode_db_action(*action);
  dbc::Result<dbc::workspace::DbAction> again = dbc::workspace::decode_db_action(encoded);
  check(again.ok(), "an encoded DbAction does not decode");
  check(*again == *action, "a DbAction changes through encoding");
  check(dbc::workspace::encode_db_action(*again) == encoded, "a DbAction has two encodings");
}

void operation_round_trip(std::string_view text) {
  dbc::Result<dbc::actions::DbClientOperation> operation = dbc::actions::decode_operation(text);
  if (!operation.ok())
    return;
  // Only the payload goes back into the decoder, so the kind is checked on its own.
  const dbc::platform::dispatch::EncodedAction encoded = dbc::actions::encode_operation(*operation);
  check(encoded.kind == dbc::actions::kOperationKind, "operation payload kind");
  dbc::Result<dbc::actions::DbClientOperation> again = dbc::actions::decode_operation(encoded.payload);
  check(again.ok(), "an encoded operation does not decode");
  check(*again == *operation, "an operation changes through encoding");
  // Compares the whole EncodedAction, kind and payload together.
  check(dbc::actions::encode_operation(*again) == encoded, "an operation has two encodings");
}

}  // namespace

// Each input is fed to all three readers independently: the JSON parser, the DbAction decoder and
// the operation decoder. A failure in one does not stop the others.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  dbc::Result<dbc::platform::dispatch::JsonValue> json = dbc::platform::dispatch::parse_json(text);
  if (json.ok()) {
    check(depth(*json) <= dbc::platform::dispatch::kMaxJsonDepth, "nesting past the limit was accepted");
    (void)dbc::platform::dispatch::describe_json(*json);
  }
  db_action_round_trip(text);
  operation_round_trip(text);
  return 0;
}
