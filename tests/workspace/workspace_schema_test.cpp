/*
 * Checks how the workspace schema reads and places its data in a CRDT Document: connections and
 * saved queries are maps in root lists, and the editor's SQL is a text object under an "editor"
 * map. Reading tolerates whatever replicas may have written, taking defaults for missing or
 * mistyped fields, skipping removed or malformed entries and treating lists of the wrong kind as
 * empty. place_editor_text creates the editor text once and, where concurrent first uses each made
 * their own root lists so that one hides the other, gathers the hidden entries into the visible
 * lists. Replicas are merged by exchanging changes with deliver_all.
 */
#include "workspace/workspace_schema.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "workspace/db_action.h"
#include "platform/crdt/doc_test_support.h"

namespace dbc::workspace {
namespace {

using platform::crdt::Document;
using platform::crdt::ObjId;
using platform::crdt::ObjRef;
using platform::crdt::ObjType;
using platform::crdt::Scalar;
using platform::crdt::Value;
using platform::crdt::testing::actor_of;
using platform::crdt::testing::deliver_all;

constexpr const char* kId = "6f9619ff-8b86-4011-b42d-00c04fc964ff";

// Appends a map to the root list `list` (creating the list) with the given scalars.
ObjId add_entry(Document& doc, const char* list,
                std::initializer_list<std::pair<const char*, Scalar>> fields) {
  // An object already at the key is reused; anything else, missing or scalar, is replaced by a new
  // list.
  std::optional<Value> held = doc.get(Document::root(), list).value();
  ObjId target = held && std::holds_alternative<ObjRef>(*held)
                     ? std::get<ObjRef>(*held).id
                     : doc.put_object(Document::root(), list, ObjType::List).value();
  // Inserting at the current length appends the map at the end.
  ObjId entry = doc.insert_object(target, doc.length(target).value(), ObjType::Map).value();
  for (const auto& [key, value] : fields)
    EXPECT_TRUE(doc.put(entry, key, value));
  return entry;
}

TEST(WorkspaceSchemaTest, EmptyDocumentReadsAsNothingAndGetsAnEditorText) {
  Document doc;
  EXPECT_TRUE(read_connections(doc).empty());
  EXPECT_TRUE(read_saved_queries(doc).empty());
  EXPECT_EQ(read_editor_text(doc), "");

  // On an empty document this creates the editor map and its empty sql text and returns the text's
  // id.
  ObjId sql = place_editor_text(doc);
  ObjRef editor = std::get<ObjRef>(*doc.get(Document::root(), "editor").value());
  EXPECT_EQ(editor.type, ObjType::Map);
  EXPECT_EQ(*doc.get(editor.id, "sql").value(), Value(ObjRef{sql, ObjType::Text}));
  EXPECT_EQ(doc.text(sql).value(), "");
  // Only "editor" appears at the root, so placing the text creates no lists.
  EXPECT_EQ(doc.keys(Document::root()).value(), std::vector<std::string>{"editor"});
  doc.commit();
  // A second call finds the existing text and returns the same id.
  EXPECT_EQ(place_editor_text(doc), sql);
  EXPECT_FALSE(doc.has_pending()) << "an existing editor text is not written again";
}

TEST(WorkspaceSchemaTest, ScalarsStandingWhereTheEditorBelongsAreReplaced) {
  Document doc;
  // A scalar at "editor" reads as empty text.
  ASSERT_TRUE(doc.put(Document::root(), "editor", std::string("junk")));
  EXPECT_EQ(read_editor_text(doc), "");
  ObjId sql = place_editor_text(doc);
  EXPECT_EQ(doc.text(sql).value(), "");

  ASSERT_TRUE(doc.splice_text(sql, 0, 0, "draft"));

  ObjId editor = std::get<ObjRef>(*doc.get(Document::root(), "editor").value()).id;
  // Overwriting sql with an integer hides the text, so it reads as empty.
  ASSERT_TRUE(doc.put(editor, "sql", std::int64_t{5}));
  EXPECT_EQ(read_editor_text(doc), "");
  // The editor text is named by its place, so putting it again brings it back with its content.
  EXPECT_EQ(place_editor_text(doc), sql);
  EXPECT_EQ(read_editor_text(doc), "draft");
  ASSERT_TRUE(replace_editor_text(doc, "SELECT 1;"));
  EXPECT_EQ(read_editor_text(doc), "SELECT 1;");
}

TEST(WorkspaceSchemaTest, ReplaceEditorTextKeepsTheTextObject) {
  Document doc;
  // Replacing on an empty document places the text first.
  ASSERT_TRUE(replace_editor_text(doc, "SELECT 1"));
  ObjId sql = place_editor_text(doc);
  ASSERT_TRUE(replace_editor_text(doc, "SELECT 12 -- é"));
  // Replacing edits the content of the existing text object rather than putting a new one.
  EXPECT_EQ(place_editor_text(doc), sql);
  EXPECT_EQ(read_editor_text(doc), "SELECT 12 -- é");
}

TEST(WorkspaceSchemaTest, ConnectionFieldsAreReadWithTheirDefaults) {
  Document doc;
  add_entry(doc, "connections",
            {{"id", std::string(kId)},
             {"name", std::string("Reporting")},
             {"engine", std::string("mysql")},
             {"host", std::string("db.internal")},
             {"port", std::int64_t{3307}},
             {"database", std::string("sales")},
             {"user", std::string("ro")},
             {"file_path", std::string("")},
             {"removed", false}});
  // This entry has only three fields, all odd: an engine spelled with capitals, a port above
  // 65535, and a boolean name.
  add_entry(doc, "connections",
            {{"engine", std::string("SQLite")}, {"port", std::int64_t{70000}}, {"name", true}});
  add_entry(doc, "connections", {{"engine", std::string("sqlite")}, {"port", std::string("5432")}});
  add_entry(doc, "connections",
            {{"port", std::int64_t{-1}}, {"is_sample", true}, {"removed", std::string("yes")}});
  add_entry(doc, "connections",
            {{"port", std::uint64_t{65536 + 5}},
             {"is_sample", std::string("true")},
             {"name", std::string("bad \xFF")}});

  std::vector<model::ConnectionSpec> specs = read_connections(doc);
  // Five specs come back: a removed flag holding a string does not count as removed, so the fourth
  // entry is kept.
  ASSERT_EQ(specs.size(), 5u);
  EXPECT_EQ(specs[0].id.to_string(), kId);
  EXPECT_EQ(specs[0].name, "Reporting");
  EXPECT_EQ(specs[0].engine, model::EngineKind::Mysql);
  EXPECT_EQ(specs[0].host, "db.internal");
  EXPECT_EQ(specs[0].port, 3307);
  EXPECT_EQ(specs[0].database, "sales");
  EXPECT_EQ(specs[0].user, "ro");
  // The password is never stored in the document, so it always reads empty, and connected starts
  // false.
  EXPECT_TRUE(specs[0].password.empty());
  EXPECT_FALSE(specs[0].connected);
  EXPECT_FALSE(specs[0].is_sample);

  EXPECT_EQ(specs[1].engine, model::EngineKind::Postgres);  // "SQLite" is not "sqlite"
  EXPECT_EQ(specs[1].port, 4464);                           // 70000 keeps its low 16 bits
  EXPECT_EQ(specs[1].name, "");
  EXPECT_EQ(specs[2].engine, model::EngineKind::Sqlite);
  EXPECT_EQ(specs[2].port, 0);  // a string is no port
  // -1 also keeps its low 16 bits, all ones, which is 65535.
  EXPECT_EQ(specs[3].port, 65535);
  EXPECT_TRUE(specs[3].is_sample);
  // 65541 is 65536 + 5, so its low 16 bits give 5.
  EXPECT_EQ(specs[4].port, 5);
  // The string "true" is not a boolean, so is_sample stays false.
  EXPECT_FALSE(specs[4].is_sample);
  EXPECT_EQ(specs[4].engine, model::EngineKind::Postgres);
  EXPECT_EQ(specs[4].name, "bad \xEF\xBF\xBD");  // invalid UTF-8 from a replica is repaired
}

TEST(WorkspaceSchemaTest, EntriesWithoutAValidIdGetAFreshIdOnEveryRead) {
  Document doc;
  add_entry(doc, "connections", {{"id", std::string("not-a-uuid")}, {"name", std::string("a")}});
  add_entry(doc, "connections", {{"name", std::string("b")}});
  std::vector<model::ConnectionSpec> first = read_connections(doc);
  std::vector<model::ConnectionSpec> second = read_connections(doc);
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 2u);
  // Neither id parses, so each read draws new ids.
  EXPECT_NE(first[0].id, second[0].id);
  EXPECT_NE(first[1].id, second[1].id);
  // Index 14 of the canonical UUID text is the version digit, so the fresh ids are random version
  // 4 UUIDs.
  EXPECT_EQ(first[0].id.to_string()[14], '4');
}

TEST(WorkspaceSchemaTest, RemovedAndMalformedEntriesAreSkipped) {
  Document doc;
  add_entry(doc, "connections", {{"id", std::string(kId)}, {"removed", true}});
  ObjId list = std::get<ObjRef>(*doc.get(Document::root(), "connections").value()).id;
  // Both inserts go to the front, leaving the nested list, the scalar, the removed entry and then
  // "kept".
  ASSERT_TRUE(doc.insert(list, 0, std::string("a scalar, not a map")));
  ASSERT_TRUE(doc.insert_object(list, 0, ObjType::List));
  add_entry(doc, "connections", {{"name", std::string("kept")}});
  std::vector<model::ConnectionSpec> specs = read_connections(doc);
  // Only "kept" survives: the first entry is removed and the two before it are not maps.
  ASSERT_EQ(specs.size(), 1u);
  EXPECT_EQ(specs[0].name, "kept");

  add_entry(doc, "saved_queries",
            {{"id", std::string(kId)}, {"name", std::string("q")}, {"sql", std::string("SELECT 1")}});
  // Saved queries need a valid id: a bad string, a missing id and an integer id each drop the
  // entry, unlike connections, which get a fresh id.
  add_entry(doc, "saved_queries", {{"id", std::string("bad")}, {"name", std::string("no id")}});
  add_entry(doc, "saved_queries", {{"name", std::string("missing id")}});
  add_entry(doc, "saved_queries", {{"id", std::int64_t{1}}});
  add_entry(doc, "saved_queries",
            {{"id", std::string("0b4e2d6a-1c1f-4b8e-9a57-3f1e2d7c9b10")}, {"removed", true}});
  // A valid id alone is enough; name and sql default to empty.
  add_entry(doc, "saved_queries", {{"id", std::string("1b4e2d6a-1c1f-4b8e-9a57-3f1e2d7c9b10")}});
  std::vector<SavedQuery> queries = read_saved_queries(doc);
  // Of six query entries only the first and the last survive.
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(queries[0], (SavedQuery{*model::Uuid::parse(kId), "q", "SELECT 1"}));
  EXPECT_EQ(queries[1].name, "");
  EXPECT_EQ(queries[1].sql, "");
}

TEST(WorkspaceSchemaTest, ListsOfTheWrongKindReadAsEmpty) {
  Document doc;
  ASSERT_TRUE(doc.put(Document::root(), "connections", std::string("oops")));
  // A map where a list belongs reads as empty, as does a scalar.
  ASSERT_TRUE(doc.put_object(Document::root(), "saved_queries", ObjType::Map));
  EXPECT_TRUE(read_connections(doc).empty());
  EXPECT_TRUE(read_saved_queries(doc).empty());
}

// Sorting keeps the checks independent of the order the merge leaves entries in.
std::vector<std::string> connection_names(const Document& doc) {
  std::vector<std::string> names;
  for (const model::ConnectionSpec& spec : read_connections(doc))
    names.push_back(spec.name);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> query_names(const Document& doc) {
  std::vector<std::string> names;
  for (const SavedQuery& query : read_saved_queries(doc))
    names.push_back(query.name);
  std::sort(names.begin(), names.end());
  return names;
}

// What a replica does on its first use: a frame's sync, a connection, a saved query, typing.
void first_use(Document& doc, const std::string& side, const std::string& id_digit) {
  place_editor_text(doc);
  // With id_digit "1a" the connection id is 11111111-1111-4111-8111-111111111111 and the query id
  // aaaaaaaa-1111-4111-8111-111111111111.
  std::string tail = "-1111-4111-8111-111111111111";
  ASSERT_TRUE(apply_db_action(AddConnection{std::string(8, id_digit[0]) + tail, side, "postgres",
                                            "db." + side, 5432, "app", "ann", ""},
                              doc));
  ASSERT_TRUE(
      apply_db_action(SaveQuery{std::string(8, id_digit[1]) + tail, side + " query", "SELECT 1"}, doc));
  ASSERT_TRUE(replace_editor_text(doc, "SELECT '" + side + "';"));
  // Committing turns the edits into a change deliver_all can send.
  doc.commit();
}

// Concurrent typing into one text keeps both sides' characters, each side's run whole.
TEST(WorkspaceSchemaTest, FirstUseOnTwoReplicasAtOnceKeepsBothSides) {
  // Distinct actors make the two replicas' changes concurrent yet distinguishable.
  Document left(actor_of(0x0a));
  Document right(actor_of(0x0b));
  first_use(left, "left", "1a");
  first_use(right, "right", "2b");
  deliver_all(left, right);
  deliver_all(right, left);
  for (Document* doc : {&left, &right}) {
    EXPECT_EQ(connection_names(*doc), (std::vector<std::string>{"left", "right"}));
    EXPECT_EQ(query_names(*doc), (std::vector<std::string>{"left query", "right query"}));
    // Both runs stay whole, with right's run ahead of left's.
    EXPECT_EQ(read_editor_text(*doc), "SELECT 'right';SELECT 'left';");
    place_editor_text(*doc);
    EXPECT_FALSE(doc->has_pending()) << "nothing is hidden, so nothing is gathered";
  }
}

// Written by the previous format's code on two replicas' first use at the same time: actor 0x0a
// added connection "left" (id 11111111-..., host db.left, port 5432) and query "left query" and
// typed "SELECT 'left';"; actor 0x0b did the same with "right". Each change creates its own
// "connections" and "saved_queries" lists and its own "editor" map with its "sql" text.
constexpr const char* kFirstUseBeforePlacedRoots[] = {
    "010a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a01010000140100000b636f6e6e656374696f6e7306020001000005"
    "010002026964002431313131313131312d313131312d343131312d383131312d313131313131313131313131"
    "010002046e616d6500046c65667401000206656e67696e650008706f73746772657301000204686f73740007"
    "64622e6c65667401000204706f727401f0540100020864617461626173650003617070010002047573657200"
    "03616e6e0100020966696c655f7061746800000100020772656d6f766564030100000d73617665645f717565"
    "726965730602000c00000501000d026964002461616161616161612d313131312d343131312d383131312d31"
    "313131313131313131313101000d046e616d65000a6c65667420717565727901000d0373716c000853454c45"
    "4354203101000d0772656d6f7665640301000006656469746f72050100120373716c0703001300000e53454c"
    "45435420276c656674273b",
    "010b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b01010000140100000b636f6e6e656374696f6e7306020001000005"
    "010002026964002432323232323232322d323232322d343232322d383232322d323232323232323232323232"
    "010002046e616d650005726967687401000206656e67696e65000673716c69746501000204686f7374000001"
    "000204706f727401000100020864617461626173650000010002047573657200000100020966696c655f7061"
    "746800092f746d702f722e64620100020772656d6f766564030100000d73617665645f717565726965730602"
    "000c00000501000d026964002462626262626262622d323232322d343232322d383232322d32323232323232"
    "323232323201000d046e616d65000b726967687420717565727901000d0373716c000853454c454354203201"
    "000d0772656d6f7665640301000006656469746f72050100120373716c0703001300000f53454c4543542027"
    "7269676874273b",
};

std::string from_hex(std::string_view hex) {
  std::string out;
  // Each pair of hex digits becomes one byte; a lone trailing digit is dropped by the i + 1 bound,
  // and a non-hex pair makes std::stoi throw.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

Document load_first_use_before_placed_roots(std::uint8_t actor) {
  // Each loaded document gets its own actor, so replicas built from the same changes still write
  // distinct changes.
  Document doc(actor_of(actor));
  for (const char* change : kFirstUseBeforePlacedRoots)
    EXPECT_TRUE(doc.apply_encoded(from_hex(change)));
  return doc;
}

TEST(WorkspaceSchemaTest, AWorkspaceWrittenBeforePlacedRootsIsGatheredWithoutLoss) {
  Document doc = load_first_use_before_placed_roots(0x0c);
  EXPECT_EQ(connection_names(doc), std::vector<std::string>{"right"}) << "one list hides the other";
  EXPECT_EQ(read_editor_text(doc), "SELECT 'right';");

  // Placing the editor text gathers the hidden list's entries into the visible one, and the commit
  // makes that gathering a change.
  place_editor_text(doc);
  doc.commit();
  EXPECT_EQ(connection_names(doc), (std::vector<std::string>{"left", "right"}));
  EXPECT_EQ(query_names(doc), (std::vector<std::string>{"left query", "right query"}));
  std::vector<model::ConnectionSpec> specs = read_connections(doc);
  ASSERT_EQ(specs.size(), 2u);
  // The gathered left connection comes after right, with its id, host and port intact.
  EXPECT_EQ(specs[1].id.to_string(), "11111111-1111-4111-8111-111111111111");
  EXPECT_EQ(specs[1].host, "db.left");
  EXPECT_EQ(specs[1].port, 5432);
  // The hidden editor text's content is appended after the visible one's.
  EXPECT_EQ(read_editor_text(doc), "SELECT 'right';SELECT 'left';");
  place_editor_text(doc);
  EXPECT_FALSE(doc.has_pending()) << "gathered once";

  // A replica that receives the gathering finds nothing left to gather.
  Document later(actor_of(0x0d));
  // deliver_all sends everything doc holds, the gathering included.
  deliver_all(doc, later);
  place_editor_text(later);
  EXPECT_FALSE(later.has_pending());
  EXPECT_EQ(connection_names(later), connection_names(doc));
  EXPECT_EQ(read_editor_text(later), read_editor_text(doc));
}

TEST(WorkspaceSchemaTest, TwoReplicasGatheringAtOnceListEachEntryOnce) {
  Document one = load_first_use_before_placed_roots(0x0c);
  Document two = load_first_use_before_placed_roots(0x0d);
  // Each replica gathers on its own before they exchange changes.
  place_editor_text(one);
  one.commit();
  place_editor_text(two);
  two.commit();
  deliver_all(one, two);
  deliver_all(two, one);
  // After the exchange each name appears once on both sides.
  for (Document* doc : {&one, &two}) {
    EXPECT_EQ(connection_names(*doc), (std::vector<std::string>{"left", "right"}));
    EXPECT_EQ(query_names(*doc), (std::vector<std::string>{"left query", "right query"}));
  }
  // Both copies carry the id, so removing the connection removes every copy.
  ASSERT_TRUE(apply_db_action(RemoveConnection{"11111111-1111-4111-8111-111111111111"}, one));
  // Only right remains.
  EXPECT_EQ(connection_names(one), std::vector<std::string>{"right"});
}

}  // namespace
}  // namespace dbc::workspace
