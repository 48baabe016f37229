/*
 * Covers DbAction, the set of workspace edits, in two roles: as a JSON payload written by
 * encode_db_action and read back by decode_db_action, and as a change applied to a CRDT Document
 * by apply_db_action and seen again through read_connections and read_saved_queries. A payload is
 * an object with exactly one member named after the variant, whose value is either an object of
 * its fields or an array of them in declared order, and each rejection yields a message naming the
 * offending value. Entries are flagged removed rather than deleted, so re-adding an id revives the
 * old entry, and merges between replicas combine field edits.
 */
#include "workspace/db_action.h"

#include <gtest/gtest.h>

#include "workspace/workspace_schema.h"

namespace dbc::workspace {
namespace {

using platform::crdt::Document;
using platform::crdt::ObjRef;
using platform::crdt::Value;

constexpr const char* kId = "6f9619ff-8b86-4011-b42d-00c04fc964ff";

// Fields are positional in the order id, name, engine, host, port, database, user, file_path, the
// same order the encoding writes them.
AddConnection sample_add() {
  return AddConnection{kId, "Reporting", "postgres", "db.internal", 5433, "sales", "ro", ""};
}

void apply_ok(const DbAction& action, Document& doc) {
  // An ASSERT in a void helper only leaves the helper; gtest still marks the test failed.
  Status status = apply_db_action(action, doc);
  ASSERT_TRUE(status) << status.error();
}

TEST(DbActionTest, EncodesFieldsInDeclaredOrder) {
  EXPECT_EQ(
      encode_db_action(sample_add()),
      "{\"AddConnection\":{\"id\":\"6f9619ff-8b86-4011-b42d-00c04fc964ff\",\"name\":\"Reporting\","
      "\"engine\":\"postgres\",\"host\":\"db.internal\",\"port\":5433,\"database\":\"sales\",\"user\":\"ro\","
      "\"file_path\":\"\"}}");
  // The inner quotes come out escaped as \" inside the JSON string.
  EXPECT_EQ(encode_db_action(RenameConnection{"x", "New \"name\""}),
            "{\"RenameConnection\":{\"id\":\"x\",\"name\":\"New \\\"name\\\"\"}}");
  EXPECT_EQ(encode_db_action(SaveQuery{"i", "n", "SELECT 1"}),
            "{\"SaveQuery\":{\"id\":\"i\",\"name\":\"n\",\"sql\":\"SELECT 1\"}}");
  // Escapes are the shared payload writer's, as in operation payloads.
  EXPECT_EQ(encode_db_action(RenameConnection{"x", "a\tb\bc\x7f"}),
            "{\"RenameConnection\":{\"id\":\"x\",\"name\":\"a\\tb\\u0008c\\u007f\"}}");
  EXPECT_EQ(kDbActionKind, "db_client.action");
}

TEST(DbActionTest, EveryVariantRoundTrips) {
  // Covers each variant once, non-ASCII SQL, and an entry of empty strings with 4294967295, the
  // largest u32, as its port.
  const DbAction actions[] = {sample_add(),
                              RemoveConnection{kId},
                              RenameConnection{kId, "B"},
                              SaveQuery{kId, "q", "SELECT 'é'"},
                              RemoveQuery{kId},
                              AddConnection{"", "", "", "", 4294967295u, "", "", ""}};
  for (const DbAction& action : actions) {
    Result<DbAction> decoded = decode_db_action(encode_db_action(action));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, action) << encode_db_action(action);
  }
}

TEST(DbActionTest, AcceptsTheArrayFormAndIgnoresUnknownMembers) {
  // The array form lists the field values by position in declared order and decodes to the same
  // action as the object form.
  Result<DbAction> from_array = decode_db_action(
      R"({"AddConnection":["6f9619ff-8b86-4011-b42d-00c04fc964ff","Reporting","postgres","db.internal",5433,"sales","ro",""]})");
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(*from_array, DbAction(sample_add()));

  // Unknown members, including a password and a nested value, are skipped wherever they appear,
  // even ahead of id.
  Result<DbAction> with_password = decode_db_action(
      R"({"AddConnection":{"password":"hunter2","id":"6f9619ff-8b86-4011-b42d-00c04fc964ff","name":"Reporting",)"
      R"("engine":"postgres","host":"db.internal","port":5433,"database":"sales","user":"ro","file_path":"",)"
      R"("extra":{"deep":[1,2,{"x":null}]}}})");
  ASSERT_TRUE(with_password) << with_password.error();
  EXPECT_EQ(*with_password, DbAction(sample_add()));
  // AddConnection has no password field, so the skipped value cannot come back out when
  // re-encoding.
  EXPECT_EQ(encode_db_action(*with_password).find("hunter2"), std::string::npos);
}

// A payload that must fail to decode and the message it must fail with.
struct RejectCase {
  std::string payload;
  std::string error;  // the whole message, or a prefix of it when it ends with "..."
};

TEST(DbActionTest, RejectsMalformedPayloadsWithAClearMessage) {
  // add_head stops before port and file_path, so each port case below appends both itself.
  const std::string add_head =
      R"({"AddConnection":{"id":"i","name":"n","engine":"postgres","host":"h","database":"d","user":"u",)";
  // One hundred opening brackets nest far past the 64-level limit before any content is reached.
  std::string deep =
      R"({"RemoveQuery":{"id":"x","junk":)" + std::string(100, '[') + std::string(100, ']') + "}}";
  const RejectCase cases[] = {
      {add_head + R"("file_path":"","port":4294967296}})",
       "invalid value: integer `4294967296`, expected u32"},
      {add_head + R"("file_path":"","port":-1}})", "invalid value: integer `-1`, expected u32"},
      {add_head + R"("file_path":"","port":"5432"}})", "invalid type: string \"5432\", expected u32"},
      {add_head + R"("file_path":"","port":5432.0}})", "invalid type: floating point `5432.0`, expected u32"},
      {add_head + R"("file_path":"","port":99999999999999999999999}})",
       "invalid type: floating point `99999999999999999999999`, expected u32"},
      {add_head + R"("port":5432}})", "missing field `file_path`"},
      {R"({"RenameConnection":{"id":"a","name":"b","id":"c"}})", "duplicate field `id`"},
      {R"({"RenameConnection":{"id":"a","name":5}})", "invalid type: integer `5`, expected a string"},
      {R"({"RenameConnection":{"id":null,"name":"b"}})", "invalid type: null, expected a string"},
      {R"({"AddConnection":["i","n","postgres","h",5432,"d","u"]})",
       "invalid length 7, expected struct variant DbAction::AddConnection with 8 elements"},
      {R"({"RemoveQuery":[]})",
       "invalid length 0, expected struct variant DbAction::RemoveQuery with 1 element"},
      {R"({"RemoveQuery":"x"})", "invalid type: string \"x\", expected struct variant DbAction::RemoveQuery"},
      {R"({"DropDatabase":{"id":"x"}})",
       "unknown variant `DropDatabase`, expected one of `AddConnection`, `RemoveConnection`, "
       "`RenameConnection`, "
       "`SaveQuery`, `RemoveQuery`"},
      {R"({"RemoveQuery":{"id":"x"},"RemoveConnection":{"id":"y"}})",
       "invalid type: map with 2 members, expected enum DbAction as an object with exactly one member"},
      {R"({})",
       "invalid type: map with 0 members, expected enum DbAction as an object with exactly one member"},
      {R"(["RemoveQuery",{"id":"x"}])",
       "invalid type: sequence, expected enum DbAction as an object with exactly one member"},
      {deep, "JSON nesting is deeper than 64 levels"},
      {R"({"RemoveQuery":{"id":"x"})", "[json.exception.parse_error.101] ..."},
      {"{\"RemoveQuery\":{\"id\":\"\xFF\"}}", "[json.exception.parse_error.101] ..."},
      {R"({"RemoveQuery":{"id":"x"}} trailing)", "[json.exception.parse_error.101] ..."},
      {"", "[json.exception.parse_error.101] ..."},
  };
  for (const RejectCase& c : cases) {
    Result<DbAction> decoded = decode_db_action(c.payload);
    ASSERT_FALSE(decoded) << c.payload;
    // A case ending in "..." matches by prefix: rfind at position 0 returns 0 only when the
    // message starts with the text before the dots, here "[json.exception.parse_error.101] " with
    // its trailing space.
    if (c.error.size() > 3 && c.error.compare(c.error.size() - 3, 3, "...") == 0) {
      EXPECT_EQ(decoded.error().rfind(c.error.substr(0, c.error.size() - 3), 0), 0u) << decoded.error();
    } else {
      EXPECT_EQ(decoded.error(), c.error) << c.payload;
    }
  }
}

TEST(DbActionTest, BuildersCopyTheSpecWithoutItsPassword) {
  model::ConnectionSpec spec = model::ConnectionSpec::create("Local", model::EngineKind::Mysql);
  spec.password = "s3cret";
  spec.user = "me";
  spec.is_sample = true;
  // The builder copies the spec's fields but has nowhere to put password or is_sample; host
  // localhost and port 3306 come from the spec create made for Mysql.
  DbAction action = add_connection_action(spec);
  EXPECT_EQ(action,
            DbAction(AddConnection{spec.id.to_string(), "Local", "mysql", "localhost", 3306, "", "me", ""}));
  EXPECT_EQ(encode_db_action(action).find("s3cret"), std::string::npos);
  // variant_name gives the name used as the payload's single member.
  EXPECT_EQ(variant_name(action), "AddConnection");

  model::Uuid id = model::Uuid::new_v4();
  EXPECT_EQ(remove_connection_action(id), DbAction(RemoveConnection{id.to_string()}));
  EXPECT_EQ(rename_connection_action(id, "B"), DbAction(RenameConnection{id.to_string(), "B"}));
  EXPECT_EQ(remove_query_action(id), DbAction(RemoveQuery{id.to_string()}));
  EXPECT_EQ(variant_name(remove_query_action(id)), "RemoveQuery");
}

TEST(DbActionTest, SavingTheSameQueryTwiceGivesTwoSavedQueries) {
  Document doc;
  // save_query_action draws a new id on each call, so identical name and SQL still make two
  // entries.
  apply_ok(save_query_action("daily", "SELECT 1"), doc);
  apply_ok(save_query_action("daily", "SELECT 1"), doc);
  std::vector<SavedQuery> queries = read_saved_queries(doc);
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_NE(queries[0].id, queries[1].id);
  EXPECT_EQ(queries[1], (SavedQuery{queries[1].id, "daily", "SELECT 1"}));
}

TEST(DbActionTest, AddedConnectionsAreStoredWithTheirKinds) {
  Document doc;
  apply_ok(sample_add(), doc);
  std::vector<model::ConnectionSpec> specs = read_connections(doc);
  ASSERT_EQ(specs.size(), 1u);
  EXPECT_EQ(specs[0].id.to_string(), kId);
  EXPECT_EQ(specs[0].port, 5433);
  EXPECT_EQ(specs[0].location_text(), "db.internal:5433/sales");
  // connections is a list of maps under the root, each entry holding one key per field plus a
  // removed flag.
  ObjRef list = std::get<ObjRef>(*doc.get(Document::root(), "connections").value());
  ObjRef entry = std::get<ObjRef>(*doc.get(list.id, 0).value());
  // The port is stored as a 64-bit integer, not as the u32 it was decoded as.
  EXPECT_EQ(*doc.get(entry.id, "port").value(), Value(std::int64_t{5433}));
  EXPECT_EQ(*doc.get(entry.id, "removed").value(), Value(false));
  // The key list holds no password key.
  EXPECT_EQ(doc.keys(entry.id).value(), (std::vector<std::string>{"database", "engine", "file_path", "host",
                                                                  "id", "name", "port", "removed", "user"}));
}

TEST(DbActionTest, RemovedConnectionsComeBackWithTheirOldFields) {
  Document doc;
  apply_ok(sample_add(), doc);
  // Removing only flips removed, so the entry stays in the list and read_connections skips it.
  apply_ok(RemoveConnection{kId}, doc);
  EXPECT_TRUE(read_connections(doc).empty());
  AddConnection again{kId, "Other name", "mysql", "elsewhere", 1, "x", "y", "z"};
  // Re-adding the same id revives the old entry and keeps its old fields; the new name, engine and
  // host are ignored.
  apply_ok(again, doc);
  std::vector<model::ConnectionSpec> specs = read_connections(doc);
  ASSERT_EQ(specs.size(), 1u);
  EXPECT_EQ(specs[0].name, "Reporting");
  EXPECT_EQ(specs[0].host, "db.internal");
  EXPECT_EQ(specs[0].engine, model::EngineKind::Postgres);

  apply_ok(RenameConnection{kId, "Renamed"}, doc);
  EXPECT_EQ(read_connections(doc)[0].name, "Renamed");
}

TEST(DbActionTest, SavingAnExistingQueryIdRevivesAndUpdatesIt) {
  Document doc;
  apply_ok(SaveQuery{kId, "old", "SELECT 1"}, doc);
  apply_ok(RemoveQuery{kId}, doc);
  EXPECT_TRUE(read_saved_queries(doc).empty());
  // Unlike connections, saving an existing query id revives the entry and also takes the new name
  // and SQL.
  apply_ok(SaveQuery{kId, "new", "SELECT 2"}, doc);
  std::vector<SavedQuery> queries = read_saved_queries(doc);
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0], (SavedQuery{*model::Uuid::parse(kId), "new", "SELECT 2"}));
}

TEST(DbActionTest, MutationsOfUnknownIdsSucceedWithoutChangingAnything) {
  Document doc;
  apply_ok(sample_add(), doc);
  // Committing first means any write by the actions below would show as a pending change or a new
  // revision.
  doc.commit();
  std::uint64_t revision = doc.revision();
  const DbAction actions[] = {RemoveConnection{"unknown"}, RenameConnection{"unknown", "x"},
                              RemoveQuery{"unknown"}};
  for (const DbAction& action : actions)
    apply_ok(action, doc);
  EXPECT_EQ(doc.revision(), revision);
  EXPECT_FALSE(doc.has_pending());

  Document empty;
  for (const DbAction& action : actions)
    apply_ok(action, empty);
  // Not even the lists are created, so the empty document keeps no root keys.
  EXPECT_TRUE(empty.keys(Document::root()).value().empty());
}

TEST(DbActionTest, IdsAreStoredAsGivenAndMatchedByteForByte) {
  Document doc;
  apply_ok(AddConnection{"not-a-uuid", "odd", "postgres", "h", 1, "", "", ""}, doc);
  ASSERT_EQ(read_connections(doc).size(), 1u);
  // The stored id is not a UUID, so each read gives the entry a fresh id and two reads never
  // agree.
  EXPECT_NE(read_connections(doc)[0].id, read_connections(doc)[0].id);
  // Matching compares the stored string byte for byte, so a different letter case does not match.
  apply_ok(RemoveConnection{"NOT-A-UUID"}, doc);  // another byte sequence: no match
  EXPECT_EQ(read_connections(doc).size(), 1u);
  apply_ok(RemoveConnection{"not-a-uuid"}, doc);
  EXPECT_TRUE(read_connections(doc).empty());
}

TEST(DbActionTest, ListsOfTheWrongKindAreReplacedWhenAdding) {
  Document doc;
  // A scalar where a list belongs is replaced by a new list rather than making the add fail.
  ASSERT_TRUE(doc.put(Document::root(), "connections", std::int64_t{1}));
  ASSERT_TRUE(doc.put(Document::root(), "saved_queries", std::string("x")));
  apply_ok(sample_add(), doc);
  apply_ok(SaveQuery{kId, "q", "SELECT 1"}, doc);
  EXPECT_EQ(read_connections(doc).size(), 1u);
  EXPECT_EQ(read_saved_queries(doc).size(), 1u);
}

TEST(DbActionTest, ConcurrentRemoveAndRenameGiveARemovedEntryWithTheNewName) {
  Document a;
  apply_ok(sample_add(), a);
  a.commit();
  Document b;
  // b starts from a's committed change, so both hold the same entry before they diverge.
  for (const auto& change : a.changes())
    ASSERT_TRUE(b.apply_encoded(change.bytes));
  // a removes while b renames; the edits touch different keys of the entry, so the merge keeps
  // both.
  apply_ok(RemoveConnection{kId}, a);
  apply_ok(RenameConnection{kId, "Renamed"}, b);
  a.commit();
  b.commit();
  for (const auto& change : b.changes())
    ASSERT_TRUE(a.apply_encoded(change.bytes));
  for (const auto& change : a.changes())
    ASSERT_TRUE(b.apply_encoded(change.bytes));
  for (Document* doc : {&a, &b}) {
    EXPECT_TRUE(read_connections(*doc).empty());
    ObjRef list = std::get<ObjRef>(*doc->get(Document::root(), "connections").value());
    ObjRef entry = std::get<ObjRef>(*doc->get(list.id, 0).value());
    EXPECT_EQ(*doc->get(entry.id, "name").value(), Value(std::string("Renamed")));
    EXPECT_EQ(*doc->get(entry.id, "removed").value(), Value(true));
  }
  // Re-adding revives the entry with its stored fields, including the merged name, and clears the
  // removed flag.
  apply_ok(sample_add(), a);  // re-adding shows the renamed entry
  ASSERT_EQ(read_connections(a).size(), 1u);
  EXPECT_EQ(read_connections(a)[0].name, "Renamed");
}

}  // namespace
}  // namespace dbc::workspace
