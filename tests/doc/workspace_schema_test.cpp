/*
 * Tests the workspace document schema helpers over a platform::doc::Document. read_connections and
 * read_saved_queries turn root-level lists of maps into model::ConnectionSpec and SavedQuery
 * values. ensure_editor_text, read_editor_text and replace_editor_text manage one Text object
 * reached through root "editor" and then "sql". Entries are built directly with the document API
 * through add_entry, so each test can plant values of the wrong type, ids that don't parse,
 * removed flags and non-map items. The tests then check that reads fall back to defaults or skip
 * the entry instead of failing, and that an existing editor text object is reused.
 */
#include "doc/workspace_schema.h"

#include <gtest/gtest.h>

namespace dbc::doc {
namespace {

using platform::doc::Document;
using platform::doc::ObjId;
using platform::doc::ObjRef;
using platform::doc::ObjType;
using platform::doc::Scalar;
using platform::doc::Value;

// A UUID string that parses, used wherever an entry needs a valid id; the read tests compare it
// back through to_string().
constexpr const char* kId = "6f9619ff-8b86-4011-b42d-00c04fc964ff";

// Appends a map to the root list `list` (creating the list) with the given scalars.
ObjId add_entry(Document& doc, const char* list,
                std::initializer_list<std::pair<const char*, Scalar>> fields) {
  // get yields a result holding an optional value; an empty optional means the root has no such
  // key, and then a new list is created below.
  std::optional<Value> held = doc.get(Document::root(), list).value();
  // An object reference already standing at the key is used as the target list; a scalar or no
  // value leads to put_object creating the list.
  ObjId target = held && std::holds_alternative<ObjRef>(*held)
                     ? std::get<ObjRef>(*held).id
                     : doc.put_object(Document::root(), list, ObjType::List).value();
  // Inserting at index length(target) appends, so entries keep the order of the add_entry calls,
  // which the read tests index by.
  ObjId entry = doc.insert_object(target, doc.length(target).value(), ObjType::Map).value();
  // Each put is checked with EXPECT_TRUE, so a rejected field fails the test while the entry id is
  // still returned.
  for (const auto& [key, value] : fields)
    EXPECT_TRUE(doc.put(entry, key, value));
  return entry;
}

TEST(WorkspaceSchemaTest, EmptyDocumentReadsAsNothingAndGetsAnEditorText) {
  Document doc;
  // On a document with no keys at all, every reader gives an empty result rather than an error.
  EXPECT_TRUE(read_connections(doc).empty());
  EXPECT_TRUE(read_saved_queries(doc).empty());
  EXPECT_EQ(read_editor_text(doc), "");

  // On first use this creates the editor map and its Text object and returns the id of the text.
  ObjId sql = ensure_editor_text(doc);
  ObjRef editor = std::get<ObjRef>(*doc.get(Document::root(), "editor").value());
  EXPECT_EQ(editor.type, ObjType::Map);
  EXPECT_EQ(*doc.get(editor.id, "sql").value(), Value(ObjRef{sql, ObjType::Text}));
  EXPECT_EQ(doc.text(sql).value(), "");
  // Only the editor key appears at the root, so creating the text writes nothing else there.
  EXPECT_EQ(doc.keys(Document::root()).value(), std::vector<std::string>{"editor"});
  // Committing clears the pending changes, so has_pending below shows whether the second call
  // wrote anything.
  doc.commit();
  EXPECT_EQ(ensure_editor_text(doc), sql);
  EXPECT_FALSE(doc.has_pending()) << "an existing editor text is not written again";
}

TEST(WorkspaceSchemaTest, ScalarsStandingWhereTheEditorBelongsAreReplaced) {
  Document doc;
  // A string stands where the editor map belongs; reading treats it as no text, and ensure
  // replaces it with a fresh map and Text.
  ASSERT_TRUE(doc.put(Document::root(), "editor", std::string("junk")));
  EXPECT_EQ(read_editor_text(doc), "");
  ObjId sql = ensure_editor_text(doc);
  EXPECT_EQ(doc.text(sql).value(), "");

  ObjId editor = std::get<ObjRef>(*doc.get(Document::root(), "editor").value()).id;
  // Now the map exists but its sql field is an integer, so the same repair happens one level down
  // and yields a new Text object id.
  ASSERT_TRUE(doc.put(editor, "sql", std::int64_t{5}));
  EXPECT_EQ(read_editor_text(doc), "");
  ObjId replaced = ensure_editor_text(doc);
  EXPECT_NE(replaced, sql);
  // The replacement writes through the repaired text object.
  ASSERT_TRUE(replace_editor_text(doc, "SELECT 1;"));
  EXPECT_EQ(read_editor_text(doc), "SELECT 1;");
}

TEST(WorkspaceSchemaTest, ReplaceEditorTextKeepsTheTextObject) {
  Document doc;
  // replace_editor_text works on a fresh document, creating the text as it goes.
  ASSERT_TRUE(replace_editor_text(doc, "SELECT 1"));
  ObjId sql = ensure_editor_text(doc);
  // Replacing content keeps the same object id, and the non-ASCII é round-trips as UTF-8.
  ASSERT_TRUE(replace_editor_text(doc, "SELECT 12 -- é"));
  EXPECT_EQ(ensure_editor_text(doc), sql);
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
  // Second entry: engine name in the wrong case, a port past 16 bits, and a boolean where the name
  // belongs.
  add_entry(doc, "connections",
            {{"engine", std::string("SQLite")}, {"port", std::int64_t{70000}}, {"name", true}});
  // Third entry: the exact lowercase engine name and a port given as a string.
  add_entry(doc, "connections", {{"engine", std::string("sqlite")}, {"port", std::string("5432")}});
  // Fourth entry: a negative port, a true is_sample, and a removed flag that is a string, which
  // does not count as removed, so the entry is still read.
  add_entry(doc, "connections",
            {{"port", std::int64_t{-1}}, {"is_sample", true}, {"removed", std::string("yes")}});
  // Fifth entry: an unsigned port of 65541, is_sample given as a string, and a name holding a byte
  // that is not valid UTF-8.
  add_entry(doc, "connections",
            {{"port", std::uint64_t{65536 + 5}},
             {"is_sample", std::string("true")},
             {"name", std::string("bad \xFF")}});

  // All five entries come back, in list order.
  std::vector<model::ConnectionSpec> specs = read_connections(doc);
  ASSERT_EQ(specs.size(), 5u);
  EXPECT_EQ(specs[0].id.to_string(), kId);
  EXPECT_EQ(specs[0].name, "Reporting");
  EXPECT_EQ(specs[0].engine, model::EngineKind::Mysql);
  EXPECT_EQ(specs[0].host, "db.internal");
  EXPECT_EQ(specs[0].port, 3307);
  EXPECT_EQ(specs[0].database, "sales");
  EXPECT_EQ(specs[0].user, "ro");
  // No password, connected or is_sample field was written, so these read as empty or false.
  EXPECT_TRUE(specs[0].password.empty());
  EXPECT_FALSE(specs[0].connected);
  EXPECT_FALSE(specs[0].is_sample);

  EXPECT_EQ(specs[1].engine, model::EngineKind::Postgres);  // "SQLite" is not "sqlite"
  EXPECT_EQ(specs[1].port, 4464);                           // 70000 keeps its low 16 bits
  // A name stored as a boolean reads as empty.
  EXPECT_EQ(specs[1].name, "");
  EXPECT_EQ(specs[2].engine, model::EngineKind::Sqlite);
  EXPECT_EQ(specs[2].port, 0);  // a string is no port
  // -1 keeps its low 16 bits, all ones, giving 65535.
  EXPECT_EQ(specs[3].port, 65535);
  EXPECT_TRUE(specs[3].is_sample);
  // 65541 is 65536 + 5, so its low 16 bits give 5.
  EXPECT_EQ(specs[4].port, 5);
  // Only a real boolean sets is_sample; the string "true" leaves it false.
  EXPECT_FALSE(specs[4].is_sample);
  // With no engine field the engine defaults to Postgres.
  EXPECT_EQ(specs[4].engine, model::EngineKind::Postgres);
  EXPECT_EQ(specs[4].name, "bad \xEF\xBF\xBD");  // invalid UTF-8 from a replica is repaired
}

TEST(WorkspaceSchemaTest, EntriesWithoutAValidIdGetAFreshIdOnEveryRead) {
  Document doc;
  // An id that doesn't parse and a missing id are both replaced here, whereas saved queries with
  // such ids are dropped.
  add_entry(doc, "connections", {{"id", std::string("not-a-uuid")}, {"name", std::string("a")}});
  add_entry(doc, "connections", {{"name", std::string("b")}});
  std::vector<model::ConnectionSpec> first = read_connections(doc);
  std::vector<model::ConnectionSpec> second = read_connections(doc);
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 2u);
  // Two reads give different ids, so the replacement is generated on each read and not stored in
  // the document.
  EXPECT_NE(first[0].id, second[0].id);
  EXPECT_NE(first[1].id, second[1].id);
  // Index 14 of the UUID text holds the version digit; '4' shows the fresh ids are random
  // version-4 UUIDs.
  EXPECT_EQ(first[0].id.to_string()[14], '4');
}

TEST(WorkspaceSchemaTest, RemovedAndMalformedEntriesAreSkipped) {
  Document doc;
  // A removed connection is skipped even though its id is valid.
  add_entry(doc, "connections", {{"id", std::string(kId)}, {"removed", true}});
  ObjId list = std::get<ObjRef>(*doc.get(Document::root(), "connections").value()).id;
  // Both inserts go to index 0, so the list reads nested list, string, removed map, then the kept
  // map added below.
  ASSERT_TRUE(doc.insert(list, 0, std::string("a scalar, not a map")));
  ASSERT_TRUE(doc.insert_object(list, 0, ObjType::List));
  add_entry(doc, "connections", {{"name", std::string("kept")}});
  std::vector<model::ConnectionSpec> specs = read_connections(doc);
  // Only the map without a removed flag survives; the non-map items are skipped silently.
  ASSERT_EQ(specs.size(), 1u);
  EXPECT_EQ(specs[0].name, "kept");

  add_entry(doc, "saved_queries",
            {{"id", std::string(kId)}, {"name", std::string("q")}, {"sql", std::string("SELECT 1")}});
  // Saved queries with a bad, missing or non-string id are dropped rather than given a fresh id.
  add_entry(doc, "saved_queries", {{"id", std::string("bad")}, {"name", std::string("no id")}});
  add_entry(doc, "saved_queries", {{"name", std::string("missing id")}});
  add_entry(doc, "saved_queries", {{"id", std::int64_t{1}}});
  add_entry(doc, "saved_queries",
            {{"id", std::string("0b4e2d6a-1c1f-4b8e-9a57-3f1e2d7c9b10")}, {"removed", true}});
  // A valid id alone is enough: name and sql then default to empty.
  add_entry(doc, "saved_queries", {{"id", std::string("1b4e2d6a-1c1f-4b8e-9a57-3f1e2d7c9b10")}});
  std::vector<SavedQuery> queries = read_saved_queries(doc);
  // Kept are the first entry and the id-only entry; the removed entry is skipped despite its valid
  // id.
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(queries[0], (SavedQuery{*model::Uuid::parse(kId), "q", "SELECT 1"}));
  EXPECT_EQ(queries[1].name, "");
  EXPECT_EQ(queries[1].sql, "");
}

TEST(WorkspaceSchemaTest, ListsOfTheWrongKindReadAsEmpty) {
  Document doc;
  // A string at connections and a map at saved_queries are not lists, so both readers give empty
  // vectors.
  ASSERT_TRUE(doc.put(Document::root(), "connections", std::string("oops")));
  ASSERT_TRUE(doc.put_object(Document::root(), "saved_queries", ObjType::Map));
  EXPECT_TRUE(read_connections(doc).empty());
  EXPECT_TRUE(read_saved_queries(doc).empty());
}

}  // namespace
}  // namespace dbc::doc
