/*
 * Checks the action layer piece by piece. ActionAddress packs a resource and a verb into one
 * '#'-separated text and parses it back. humanize_identifier turns code identifiers into labels,
 * and context_for_payload labels a JSON payload by its single top-level key. ActionSpec builds
 * payloads either fixed or from a text argument, and Resource looks its actions up by verb.
 */
#include "platform/dispatch/action.h"

#include <gtest/gtest.h>

namespace dbc::platform::dispatch {
namespace {

TEST(ActionAddressTest, RoundTripsAnyResourceIdentifier) {
  for (std::string resource : {"database", "connection:8c1f0e9a-6a43-4b8e-9d0c-2f1d5b7e4a10",
                               "schema/0011/612f62", "odd#id%25/x", "%", "##"}) {
    // The verb stays fixed so only the escaping of the resource part varies; resources holding '#'
    // or '%' must come back equal.
    ActionAddress address{resource, "run"};
    std::optional<ActionAddress> parsed = ActionAddress::parse(address.encode());
    ASSERT_TRUE(parsed.has_value()) << address.encode();
    EXPECT_EQ(*parsed, address);
  }
  // Worked example: '#' becomes %23 and '%' becomes %25 in both parts, while the separating '#'
  // stays bare.
  EXPECT_EQ((ActionAddress{"a#b", "c%d"}.encode()), "a%23b#c%25d");
}

TEST(ActionAddressTest, RejectsMalformedText) {
  // Rejected in order: empty text, no separator, empty resource, empty verb, two separators, a
  // cut-off escape, and an escape such as %41 that encode never writes.
  for (std::string_view text : {"", "database", "#run", "database#", "a#b#c", "a%2#b", "a%41#b"}) {
    EXPECT_FALSE(ActionAddress::parse(text).has_value()) << text;
  }
}

TEST(HumanizeIdentifierTest, SplitsWordsAndCapitalisesTheFirst) {
  // Underscores, hyphens and a lower-to-upper change split words, and a run of capitals such as
  // SQL stays one word; everything is lowercased except the first letter.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"RemoveConnection", "Remove connection"},
      {"AddConnection", "Add connection"},
      {"SaveQuery", "Save query"},
      {"save_query", "Save query"},
      {"export-csv", "Export csv"},
      {"RunSQLQuery", "Run sql query"},
      {"x", "X"},
      {"", ""},
  };
  for (const auto& [identifier, expected] : cases)
    EXPECT_EQ(humanize_identifier(identifier), expected);
}

TEST(ContextForPayloadTest, LabelsByVariantOrUpdate) {
  ActionContext context =
      context_for_payload("org.example.db", "Database", R"({"RenameConnection":{"id":"x"}})");
  EXPECT_EQ(context.provider_id, "org.example.db");
  EXPECT_EQ(context.provider_title, "Database");
  // The label comes from the payload's only top-level key, RenameConnection, passed through
  // humanize_identifier.
  EXPECT_EQ(context.label, "Rename connection");
  EXPECT_TRUE(context.actor.empty());
  EXPECT_EQ(context.enriched_by("actor-1").actor, "actor-1");
  // Anything but an object with exactly one member falls back to the generic label Update,
  // including invalid JSON.
  for (std::string_view payload : {R"({"A":{},"B":{}})", "[]", "not json", R"("SaveQuery")", "{}"}) {
    EXPECT_EQ(context_for_payload("p", "Database", payload).label, "Update") << payload;
  }
}

TEST(ActionSpecTest, FixedPayloadIgnoresArguments) {
  EncodedAction payload{"db_client.operation", R"({"Connect":{"connection_id":"x"}})"};
  ActionSpec spec = ActionSpec::fixed("connect", "Connect", payload);
  EXPECT_EQ(spec.kind(), "db_client.operation");
  EXPECT_FALSE(spec.is_destructive());
  EXPECT_FALSE(spec.text_parameter().has_value());
  // The value argument is ignored, because a fixed spec returns its stored payload unchanged.
  Result<EncodedAction> encoded = spec.encode(ActionArgs().set("value", "ignored"));
  ASSERT_TRUE(encoded.ok());
  EXPECT_EQ(*encoded, payload);
}

TEST(ActionSpecTest, TextParameterEncoderReadsValueAndAbsentIsEmpty) {
  ActionSpec spec = ActionSpec::with_text(
      "query", "Run SQL", "db_client.operation", {"SQL query", "SELECT …"},
      [](const ActionArgs& args) -> Result<EncodedAction> {
        return EncodedAction{"db_client.operation", "[" + args.text(kTextArgument) + "]"};
      });
  // Each setter returns the spec, so one statement marks it destructive, tracked and unavailable.
  spec.destructive().execution(ExecutionSetting::Tracked).unavailable("not_connected", "Open first");
  EXPECT_TRUE(spec.is_destructive());
  EXPECT_EQ(spec.execution_setting(), ExecutionSetting::Tracked);
  EXPECT_EQ(spec.unavailability(), (Unavailability{"not_connected", "Open first"}));
  EXPECT_EQ(spec.text_parameter()->label, "SQL query");
  // The encoder reads kTextArgument, which the value key fills here, giving [SELECT 1]; with no
  // argument the text is empty, giving [].
  EXPECT_EQ(spec.encode(ActionArgs().set("value", "SELECT 1"))->payload, "[SELECT 1]");
  EXPECT_EQ(spec.encode(ActionArgs())->payload, "[]");
}

TEST(EnforceOperationTypeTest, PassesOnlyTheDeclaredKind) {
  EXPECT_TRUE(enforce_operation_type({"db_client.operation", "{}"}, "db_client.operation").ok());
  Result<EncodedAction> wrong = enforce_operation_type({"db_client.action", "{}"}, "db_client.operation");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(),
            "action payload kind db_client.action does not match the declared kind db_client.operation");
}

TEST(ResourceTest, FindsActionsByVerb) {
  Resource resource{"database", "database.workspace", "Database", {}};
  resource.actions.push_back(ActionSpec::fixed("a", "A", {"k", "1"}));
  resource.actions.push_back(ActionSpec::fixed("b", "B", {"k", "2"}));
  // find returns a pointer to the action with a matching verb, or nullptr when no action matches.
  ASSERT_NE(resource.find("b"), nullptr);
  EXPECT_EQ(resource.find("b")->label(), "B");
  EXPECT_EQ(resource.find("c"), nullptr);
}

}  // namespace
}  // namespace dbc::platform::dispatch
