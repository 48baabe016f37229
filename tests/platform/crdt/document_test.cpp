/*
 * Checks Document's single-replica behaviour and its merging rules. It covers typed map values,
 * list positions, texts indexed by code point, error texts for misuse, diff-based splicing, and
 * the actor, sequence, counter, dependency and hash each committed change carries. Merge tests
 * build replicas from actor_of tags and exchange encoded changes with deliver_all or
 * apply_encoded. They check which concurrent write wins, how placed and created objects at one key
 * differ, how changes wait for missing dependencies, and which foreign changes are refused. Each
 * test uses its own Documents and shares no state.
 */
#include "platform/crdt/document.h"

#include <gtest/gtest.h>

#include "platform/crdt/doc_test_support.h"

namespace dbc::platform::crdt {
namespace {

using testing::actor_of;
using testing::deliver_all;
using testing::dump;
using testing::ref_at;

TEST(ActorHexTest, ReadsBackWhatToHexWroteAndNothingElse) {
  ActorId actor = random_actor();
  ActorId read{};
  ASSERT_TRUE(actor_from_hex(to_hex(actor), read));
  EXPECT_EQ(read, actor);

  std::string good(32, 'a');
  // The refused inputs are 31 and 33 characters, uppercase digits, a non-hex letter, and the empty
  // string.
  for (std::string bad : {good.substr(1), good + "0", std::string(32, 'A'), "g" + good.substr(1), std::string()}) {
    ActorId ignored{};
    EXPECT_FALSE(actor_from_hex(bad, ignored)) << bad;
  }
}

TEST(DocumentTest, MapHoldsScalarsWithTheirKindsAndObjectsWithTheirTypes) {
  Document doc(actor_of(1));
  ObjId root = Document::root();
  ASSERT_TRUE(doc.put(root, "s", std::string("text")));
  ASSERT_TRUE(doc.put(root, "i", std::int64_t{-7}));
  // The largest unsigned value keeps its unsigned kind and reads back unchanged.
  ASSERT_TRUE(doc.put(root, "u", std::uint64_t{18446744073709551615u}));
  ASSERT_TRUE(doc.put(root, "b", true));
  Result<ObjId> list = doc.put_object(root, "l", ObjType::List);
  ASSERT_TRUE(list);

  EXPECT_EQ(*doc.get(root, "s").value(), Value(std::string("text")));
  EXPECT_EQ(*doc.get(root, "i").value(), Value(std::int64_t{-7}));
  EXPECT_EQ(*doc.get(root, "u").value(), Value(std::uint64_t{18446744073709551615u}));
  EXPECT_EQ(*doc.get(root, "b").value(), Value(true));
  EXPECT_EQ(*doc.get(root, "l").value(), Value(ObjRef{*list, ObjType::List}));
  EXPECT_FALSE(doc.get(root, "missing").value().has_value());
  // Keys come back in sorted order, not the order they were written.
  EXPECT_EQ(doc.keys(root).value(), (std::vector<std::string>{"b", "i", "l", "s", "u"}));

  // Overwriting a key replaces the object that stood there.
  ASSERT_TRUE(doc.put(root, "l", std::string("now a string")));
  EXPECT_EQ(*doc.get(root, "l").value(), Value(std::string("now a string")));
}

TEST(DocumentTest, ReadsAndWritesOfTheWrongObjectTypeFail) {
  Document doc(actor_of(1));
  ObjId text = doc.put_object(Document::root(), "t", ObjType::Text).value();
  ObjId list = doc.put_object(Document::root(), "l", ObjType::List).value();
  EXPECT_EQ(doc.get(text, "k").error(), "object is a text, not a map");
  EXPECT_EQ(doc.put(list, "k", true).error(), "object is a list, not a map");
  EXPECT_EQ(doc.text(list).error(), "object is a list, not a text");
  EXPECT_EQ(doc.length(Document::root()).error(), "object is a map, not a list or text");
  EXPECT_EQ(doc.get(list, 0).error(), "index 0 is out of range for length 0");
  // Inserting one past the end is refused, while inserting at the length appends, as the next test
  // shows.
  EXPECT_EQ(doc.insert_object(list, 1, ObjType::Map).error(), "index 1 is out of range for length 0");
  EXPECT_EQ(doc.text(ObjId{999, 0}).error(), "unknown object");
}

TEST(DocumentTest, ListKeepsInsertionPositions) {
  Document doc(actor_of(1));
  ObjId list = doc.put_object(Document::root(), "l", ObjType::List).value();
  // Trace: second goes in at 0, giving [second]; first at 0 gives [first, second]; "last" at 2
  // appends; 5 at 1 gives [first, 5, second, last].
  ObjId second = doc.insert_object(list, 0, ObjType::Map).value();
  ObjId first = doc.insert_object(list, 0, ObjType::Map).value();
  ASSERT_TRUE(doc.insert(list, 2, std::string("last")));
  ASSERT_TRUE(doc.insert(list, 1, std::int64_t{5}));
  ASSERT_TRUE(doc.put(first, "name", std::string("first")));
  ASSERT_TRUE(doc.put(second, "name", std::string("second")));

  EXPECT_EQ(doc.length(list).value(), 4u);
  EXPECT_EQ(dump(doc, list, ObjType::List), "[{name:s\"first\",},i5,{name:s\"second\",},s\"last\",]");
  EXPECT_EQ(*doc.get(list, 2).value(), Value(ObjRef{second, ObjType::Map}));
}

TEST(DocumentTest, TextSplicesCountCodePoints) {
  Document doc(actor_of(1));
  ObjId text = doc.put_object(Document::root(), "t", ObjType::Text).value();
  // Eleven code points but thirteen bytes, so the length counts code points.
  ASSERT_TRUE(doc.splice_text(text, 0, 0, "héllo wörld"));
  EXPECT_EQ(doc.length(text).value(), 11u);
  ASSERT_TRUE(doc.splice_text(text, 1, 1, "e"));
  // Index 5 removes the six code points " wörld" from "hello wörld".
  ASSERT_TRUE(doc.splice_text(text, 5, 6, ", 世界"));
  EXPECT_EQ(doc.text(text).value(), "hello, 世界");
  ASSERT_TRUE(doc.splice_text(text, 0, 0, "bad \xFF byte "));
  EXPECT_EQ(doc.text(text).value(), "bad \xEF\xBF\xBD byte hello, 世界");
  // The invalid byte became one U+FFFD replacement character: "bad " (4) plus 1 plus " byte " (6)
  // plus "hello, 世界" (9) gives 20.
  EXPECT_EQ(doc.length(text).value(), 20u);
  // An index equal to the length is valid for an empty insert.
  EXPECT_TRUE(doc.splice_text(text, 20, 0, ""));
  EXPECT_EQ(doc.splice_text(text, 21, 0, "x").error(), "index 21 is out of range for length 20");
  // When the removed span runs past the end, the error names its end, 10 + 11 = 21, not the start.
  EXPECT_EQ(doc.splice_text(text, 10, 11, "").error(), "index 21 is out of range for length 20");
}

TEST(DocumentTest, LongTextsSplitIntoBlocksAndStayInOrder) {
  Document doc(actor_of(1));
  ObjId text = doc.put_object(Document::root(), "t", ObjType::Text).value();
  std::string expected;
  for (int i = 0; i < 5000; ++i)
    expected += static_cast<char>('a' + i % 26);
  ASSERT_TRUE(doc.splice_text(text, 0, 0, expected));
  // Single-character edits all over the text, as typing does.
  for (std::size_t pos = 3; pos < expected.size(); pos += 97) {
    ASSERT_TRUE(doc.splice_text(text, pos, 1, "#"));
    expected.replace(pos, 1, "#");
    ASSERT_TRUE(doc.splice_text(text, pos, 0, "+"));
    expected.insert(pos, "+");
  }
  doc.commit();
  EXPECT_EQ(doc.text(text).value(), expected);
  Document copy(actor_of(2));
  // A replica under another actor rebuilds the whole text from the encoded changes alone.
  deliver_all(doc, copy);
  EXPECT_EQ(copy.text(ref_at(copy, Document::root(), "t").id).value(), expected);
}

struct DiffCase {
  std::string before;
  std::string after;
  std::size_t deleted;   // code points removed by the one splice
  std::string inserted;  // text inserted by it
};

// Decodes the last committed change and adds up its Delete counts and InsertText text, checking
// that only the differing span was rewritten. The cases where a character is replaced (é to è, and
// the second 3-byte case) share leading bytes, so the diff must work on whole code points.
TEST(DocumentTest, SpliceTextDiffedEditsOnlyTheChangedSpan) {
  const DiffCase cases[] = {
      {"SELECT 1", "SELECT 12", 0, "2"},
      {"SELECT 1", "ELECT 1", 1, ""},
      {"a b c", "a X c", 1, "X"},
      {"", "new", 0, "new"},
      {"old", "", 3, ""},
      {"aaa", "aaaa", 0, "a"},
      {"caf\xC3\xA9", "caf\xC3\xA8", 1, "\xC3\xA8"},  // shared lead byte, different code point
      {"x\xE4\xB8\x96y", "x\xE4\xB8\x95y", 1, "\xE4\xB8\x95"},
  };
  for (const DiffCase& c : cases) {
    Document doc(actor_of(1));
    ObjId text = doc.put_object(Document::root(), "t", ObjType::Text).value();
    ASSERT_TRUE(doc.splice_text(text, 0, 0, c.before));
    // Commits the setup first so the next change holds only the diffed edit.
    doc.commit();
    ASSERT_TRUE(splice_text_diffed(doc, text, c.after));
    EXPECT_EQ(doc.text(text).value(), c.after) << c.before;
    ASSERT_TRUE(doc.commit().has_value());
    Change change = decode_change(doc.changes().back().bytes).value();
    std::size_t deleted = 0;
    std::string inserted;
    for (const Op& op : change.ops) {
      if (op.kind == OpKind::Delete)
        deleted += op.count;
      if (op.kind == OpKind::InsertText)
        inserted += op.text;
    }
    EXPECT_EQ(deleted, c.deleted) << c.before << " -> " << c.after;
    EXPECT_EQ(inserted, c.inserted) << c.before << " -> " << c.after;
  }
}

TEST(DocumentTest, SpliceTextDiffedOfEqualTextMakesNoChange) {
  Document doc(actor_of(1));
  ObjId text = doc.put_object(Document::root(), "t", ObjType::Text).value();
  ASSERT_TRUE(doc.splice_text(text, 0, 0, "same"));
  doc.commit();
  ASSERT_TRUE(splice_text_diffed(doc, text, "same"));
  // Equal text leaves nothing pending, so no change would be committed.
  EXPECT_FALSE(doc.has_pending());
}

TEST(DocumentTest, ChangesCarryActorSequenceDependenciesAndHash) {
  Document doc(actor_of(7));
  // Committing with nothing pending yields no hash and no head.
  EXPECT_FALSE(doc.commit().has_value());
  EXPECT_TRUE(doc.heads().empty());
  ASSERT_TRUE(doc.put(Document::root(), "a", true));
  ASSERT_TRUE(doc.put(Document::root(), "b", true));
  ChangeHash first = doc.commit().value();
  ASSERT_TRUE(doc.put(Document::root(), "c", true));
  ChangeHash second = doc.commit().value();

  EXPECT_EQ(doc.heads(), std::vector<ChangeHash>{second});
  ASSERT_EQ(doc.changes().size(), 2u);
  Change decoded = decode_change(doc.changes()[1].bytes).value();
  EXPECT_EQ(decoded.actor, actor_of(7));
  EXPECT_EQ(decoded.seq, 2u);
  EXPECT_EQ(decoded.start_op, 3u);  // two puts used counters 1 and 2
  EXPECT_EQ(decoded.deps, std::vector<ChangeHash>{first});
  EXPECT_EQ(decoded.hash, second);
  // The change hash is the SHA-256 of its encoded bytes.
  EXPECT_EQ(decoded.hash, sha256(doc.changes()[1].bytes));
  EXPECT_EQ(doc.last_seq(actor_of(7)), 2u);
  // With two changes from actor 7, asking for those after sequence 1 yields only the second.
  EXPECT_EQ(doc.changes_of(actor_of(7), 1).size(), 1u);
}

TEST(DocumentTest, ConcurrentMapWritesResolveToTheHighestOpId) {
  Document a(actor_of(1));
  Document b(actor_of(2));
  ASSERT_TRUE(a.put(Document::root(), "k", std::string("from a")));
  a.commit();
  // b writes twice, so its second write has the higher counter although a's actor sorts first.
  ASSERT_TRUE(b.put(Document::root(), "other", true));
  ASSERT_TRUE(b.put(Document::root(), "k", std::string("from b")));
  b.commit();
  deliver_all(a, b);
  deliver_all(b, a);
  EXPECT_EQ(*a.get(Document::root(), "k").value(), Value(std::string("from b")));
  EXPECT_EQ(dump(a), dump(b));
  EXPECT_EQ(a.heads(), b.heads());
  // Neither change depends on the other, so both stay heads.
  EXPECT_EQ(a.heads().size(), 2u);

  // Equal counters: the higher actor id wins.
  Document c(actor_of(3));
  Document d(actor_of(4));
  ASSERT_TRUE(c.put(Document::root(), "k", std::int64_t{3}));
  ASSERT_TRUE(d.put(Document::root(), "k", std::int64_t{4}));
  c.commit();
  d.commit();
  deliver_all(c, d);
  deliver_all(d, c);
  // Both puts used counter 1, so actor 4 beats actor 3.
  EXPECT_EQ(*c.get(Document::root(), "k").value(), Value(std::int64_t{4}));
  EXPECT_EQ(dump(c), dump(d));
}

TEST(DocumentTest, ConcurrentInsertsAtTheSameTextPositionKeepBoth) {
  Document a(actor_of(1));
  ObjId text = a.put_object(Document::root(), "t", ObjType::Text).value();
  ASSERT_TRUE(a.splice_text(text, 0, 0, "ac"));
  a.commit();
  Document b(actor_of(2));
  deliver_all(a, b);
  ObjId text_b = ref_at(b, Document::root(), "t").id;

  ASSERT_TRUE(a.splice_text(text, 1, 0, "XX"));
  ASSERT_TRUE(b.splice_text(text_b, 1, 0, "YY"));
  // Trace: a ends with "aXXc"; b goes from "aYYc" to "YYc". Both inserts follow the removed "a",
  // so they survive its deletion.
  ASSERT_TRUE(b.splice_text(text_b, 0, 1, ""));  // b also deletes the "a" that a typed after
  a.commit();
  b.commit();
  deliver_all(a, b);
  deliver_all(b, a);
  std::string merged = a.text(text).value();
  EXPECT_EQ(merged, b.text(text_b).value());
  // The order of the two inserts depends on their op ids; the test requires only that both
  // replicas agree.
  EXPECT_TRUE(merged == "XXYYc" || merged == "YYXXc") << merged;
}

// Two replicas create the list at one key before they see each other.
TEST(DocumentTest, ConcurrentlyPlacedObjectsAreOneObjectWhileCreatedOnesHideEachOther) {
  for (bool placed : {true, false}) {
    Document a(actor_of(1));
    Document b(actor_of(2));
    // Each replica makes its own list at "l" and commits before any exchange, so the two writes
    // are concurrent.
    for (auto [doc, item] : {std::pair{&a, "from a"}, std::pair{&b, "from b"}}) {
      ObjId list = placed ? doc->put_placed_object(Document::root(), "l", ObjType::List).value()
                          : doc->put_object(Document::root(), "l", ObjType::List).value();
      ASSERT_TRUE(doc->insert(list, 0, std::string(item)));
      doc->commit();
    }
    deliver_all(a, b);
    deliver_all(b, a);
    EXPECT_EQ(dump(a), dump(b));
    ObjRef standing = ref_at(a, Document::root(), "l");
    std::vector<ObjRef> hidden = a.displaced(Document::root(), "l").value();
    if (placed) {
      // Placed lists merge into one, so both inserts at index 0 land in the same list.
      EXPECT_EQ(dump(a, standing.id, ObjType::List), "[s\"from b\",s\"from a\",]");
      EXPECT_TRUE(hidden.empty());
    } else {
      EXPECT_EQ(dump(a, standing.id, ObjType::List), "[s\"from b\",]");  // b's op id is higher
      ASSERT_EQ(hidden.size(), 1u);
      EXPECT_EQ(dump(a, hidden[0].id, ObjType::List), "[s\"from a\",]");
      // b keeps a's list as displaced too, so both replicas agree on what is hidden.
      ASSERT_EQ(b.displaced(Document::root(), "l").value().size(), 1u);
      EXPECT_EQ(dump(b, b.displaced(Document::root(), "l").value()[0].id, ObjType::List), "[s\"from a\",]");
    }
  }
}

TEST(DocumentTest, APlacedObjectPutAgainComesBackWithItsContent) {
  Document doc(actor_of(1));
  ObjId text = doc.put_placed_object(Document::root(), "t", ObjType::Text).value();
  ASSERT_TRUE(doc.splice_text(text, 0, 0, "kept"));
  ASSERT_TRUE(doc.put(Document::root(), "t", std::int64_t{1}));
  std::vector<ObjRef> hidden = doc.displaced(Document::root(), "t").value();
  ASSERT_EQ(hidden, (std::vector<ObjRef>{ObjRef{text, ObjType::Text}}));
  // Putting the placed text again returns the same id, and its content reappears.
  EXPECT_EQ(doc.put_placed_object(Document::root(), "t", ObjType::Text).value(), text);
  // The integer that displaced the text is gone, since the dump shows only the text.
  EXPECT_EQ(dump(doc), "{t:t\"kept\",}");
  EXPECT_TRUE(doc.displaced(Document::root(), "t").value().empty());
  // displaced fails on a text because it has no keys.
  EXPECT_FALSE(doc.displaced(text, "t")) << "a text has no keys";
}

TEST(DocumentTest, ChangesWithMissingDependenciesWaitUntilTheyArrive) {
  Document a(actor_of(1));
  ObjId text = a.put_object(Document::root(), "t", ObjType::Text).value();
  a.commit();
  for (const char* word : {"one ", "two ", "three"}) {
    ASSERT_TRUE(a.splice_text(text, a.length(text).value(), 0, word));
    a.commit();
  }
  Document b(actor_of(2));
  const auto& changes = a.changes();
  // Delivers the changes newest first, holding back changes[0]. With four changes, i = 3, 2, 1
  // leave 1, 2 and 3 waiting, and none becomes visible.
  for (std::size_t i = changes.size(); i-- > 1;) {
    ASSERT_TRUE(b.apply_encoded(changes[i].bytes));
    EXPECT_EQ(b.waiting_count(), changes.size() - i);
    EXPECT_EQ(b.waiting_by_actor(), (std::map<ActorId, std::size_t>{{actor_of(1), changes.size() - i}}));
    EXPECT_TRUE(b.keys(Document::root()).value().empty());
  }
  ASSERT_TRUE(b.apply_encoded(changes[0].bytes));
  EXPECT_EQ(b.waiting_count(), 0u);
  EXPECT_TRUE(b.waiting_by_actor().empty());
  EXPECT_EQ(dump(b), dump(a));
  EXPECT_EQ(b.heads(), a.heads());
  // Duplicates change nothing.
  std::uint64_t revision = b.revision();
  deliver_all(a, b);
  EXPECT_EQ(b.revision(), revision);
}

TEST(DocumentTest, ConflictingChangeOfTheSameActorAndSequenceIsRefused) {
  Document a(actor_of(1));
  ASSERT_TRUE(a.put(Document::root(), "k", true));
  a.commit();
  // Same actor and sequence 1 but different content; a refuses it and keeps its own value.
  Document forked(actor_of(1));
  ASSERT_TRUE(forked.put(Document::root(), "k", false));
  forked.commit();
  Status status = a.apply_encoded(forked.changes()[0].bytes);
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().find("conflicts"), std::string::npos);
  EXPECT_EQ(*a.get(Document::root(), "k").value(), Value(true));
}

// A writer's next counter is one past the highest it has seen; a change that starts beyond that
// would let one bad file use up the counter space of every replica that merges it.
TEST(DocumentTest, ChangesStartingPastTheCountersTheirDependenciesAllowAreRefused) {
  Document a(actor_of(1));
  ObjId text = a.put_object(Document::root(), "t", ObjType::Text).value();
  ASSERT_TRUE(a.splice_text(text, 0, 0, "abc"));
  a.commit();  // counters 1..4
  const struct {
    const char* name;
    bool with_deps;
    std::uint64_t start_op;
    bool accepted;
  } cases[] = {
      {"next counter", true, 5, true},
      {"one past the next counter", true, 6, false},
      {"near the end of the counter space", true, (std::uint64_t{1} << 40) - 3, false},
      {"first change of a replica", false, 1, true},
      {"first change starting high", false, 2, false},
  };
  for (const auto& c : cases) {
    Document doc(actor_of(2));
    deliver_all(a, doc);
    Change change;
    change.actor = actor_of(7);
    change.actors = {change.actor};
    change.seq = 1;
    change.start_op = c.start_op;
    if (c.with_deps)
      change.deps = a.heads();
    // A single put of "foreign" wrapped in a hand-built change from actor 7; seal_change fills in
    // the bytes that apply_encoded reads.
    change.ops.push_back(Op{OpKind::Put, OpRef{0, 0}, {}, "foreign", true});
    seal_change(change);
    Status applied = doc.apply_encoded(change.bytes);
    EXPECT_EQ(static_cast<bool>(applied), c.accepted) << c.name;
    EXPECT_EQ(doc.get(Document::root(), "foreign").value().has_value(), c.accepted) << c.name;
    ObjId own_text = ref_at(doc, Document::root(), "t").id;
    // Whether the foreign change was accepted or refused, the replica's own counters must still
    // allow new local edits and commits.
    for (int edit = 0; edit < 3; ++edit) {
      ASSERT_TRUE(doc.splice_text(own_text, 0, 0, "x")) << c.name;
      doc.commit();
    }
    // Three inserts at index 0 put "xxx" before "abc".
    EXPECT_EQ(doc.text(own_text).value(), "xxxabc") << c.name;
  }
}

TEST(DocumentTest, LocalEditsContinueTheSequenceOfAnAdoptedActor) {
  Document a(actor_of(1));
  ASSERT_TRUE(a.put(Document::root(), "k", true));
  a.commit();
  Document reopened(actor_of(9));
  deliver_all(a, reopened);
  // Adopting actor 1, whose sequence 1 is already known, makes the next local change sequence 2.
  ASSERT_TRUE(reopened.set_actor(actor_of(1)));
  ASSERT_TRUE(reopened.put(Document::root(), "k", false));
  reopened.commit();
  EXPECT_EQ(reopened.last_seq(actor_of(1)), 2u);
  deliver_all(reopened, a);
  // The new change depends on a's earlier change, so it overwrites it rather than competing with
  // it.
  EXPECT_EQ(*a.get(Document::root(), "k").value(), Value(false));
}

}  // namespace
}  // namespace dbc::platform::crdt
