#include <gtest/gtest.h>

#include "platform/crdt/doc_test_support.h"
#include "platform/crdt/document.h"
#include "platform/crdt/varint.h"

namespace dbc::platform::crdt {
namespace {

using testing::actor_of;
using testing::deliver_all;
using testing::dump;
using testing::ref_at;

// Two replicas with maps, a list of maps, nested objects, scalars of every kind and a text with
// removed characters, merged both ways.
struct Fixture {
  Document a{actor_of(1)};
  Document b{actor_of(2)};

  Fixture() {
    ObjId list = a.put_object(Document::root(), "connections", ObjType::List).value();
    ObjId entry = a.insert_object(list, 0, ObjType::Map).value();
    EXPECT_TRUE(a.put(entry, "name", std::string("prod")));
    EXPECT_TRUE(a.put(entry, "port", std::int64_t{-5432}));
    EXPECT_TRUE(a.put(entry, "big", std::uint64_t{1} << 63));
    EXPECT_TRUE(a.put(entry, "removed", false));
    EXPECT_TRUE(a.insert(list, 1, std::string("plain")));
    ObjId editor = a.put_object(Document::root(), "editor", ObjType::Map).value();
    ObjId text = a.put_object(editor, "sql", ObjType::Text).value();
    EXPECT_TRUE(a.splice_text(text, 0, 0, "SELECT ünïcode 1;"));
    a.commit();
    deliver_all(a, b);
    EXPECT_TRUE(b.splice_text(ref_at(b, ref_at(b, Document::root(), "editor").id, "sql").id, 7, 3, "x"));
    EXPECT_TRUE(b.put(Document::root(), "flag", true));
    b.commit();
    EXPECT_TRUE(a.splice_text(text, 0, 6, "select"));
    a.commit();
    deliver_all(a, b);
    deliver_all(b, a);
  }
};

TEST(SnapshotTest, RoundTripKeepsStateHistoryAndHeads) {
  Fixture f;
  std::string bytes = f.a.encode_snapshot();
  Result<Document> copy = Document::decode_snapshot(bytes);
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_EQ(dump(*copy), dump(f.a));
  EXPECT_EQ(copy->heads(), f.a.heads());
  EXPECT_EQ(copy->change_count(), f.a.change_count());
  EXPECT_EQ(copy->last_seq(actor_of(1)), f.a.last_seq(actor_of(1)));
  EXPECT_EQ(copy->last_seq(actor_of(2)), f.a.last_seq(actor_of(2)));
  EXPECT_NE(copy->actor(), actor_of(1)) << "a loaded snapshot writes as a fresh actor";
  // Encoding is deterministic: the loaded state encodes to the same bytes but for the new actor.
  EXPECT_EQ(copy->encode_snapshot().size(), bytes.size() + 17);
}

TEST(SnapshotTest, LoadedDocumentMergesLikeTheOriginal) {
  Fixture f;
  Document copy = Document::decode_snapshot(f.a.encode_snapshot()).value();
  // Every applied change is known: re-delivering the old ones changes nothing.
  deliver_all(f.a, copy);
  EXPECT_EQ(dump(copy), dump(f.a));

  // A replica that saw only the first change edits concurrently; its change depends on an old
  // change that is no longer a head, and its inserts anchor on removed characters.
  Document c{actor_of(3)};
  ASSERT_TRUE(c.apply_encoded(f.a.changes()[0].bytes));
  ObjId text = ref_at(c, ref_at(c, Document::root(), "editor").id, "sql").id;
  ASSERT_TRUE(c.splice_text(text, 8, 0, "[c]"));
  ASSERT_TRUE(c.put(Document::root(), "flag", false));
  c.commit();
  ObjId mine = ref_at(copy, ref_at(copy, Document::root(), "editor").id, "sql").id;
  ASSERT_TRUE(copy.splice_text(mine, 0, 0, "-- "));
  copy.commit();

  deliver_all(c, copy);
  deliver_all(c, f.a);
  deliver_all(copy, f.a);
  EXPECT_EQ(copy.waiting_count(), 0u);
  EXPECT_EQ(dump(copy), dump(f.a));
  EXPECT_EQ(copy.heads(), f.a.heads());
}

TEST(SnapshotTest, TrimmedHistoryKeepsOnlyUnsavedLocalChanges) {
  Fixture f;
  Document copy = Document::decode_snapshot(f.a.encode_snapshot()).value();
  copy.trim_history();
  deliver_all(f.b, copy);  // known already
  ASSERT_TRUE(copy.put(Document::root(), "n", std::int64_t{1}));
  copy.commit();
  ASSERT_TRUE(copy.put(Document::root(), "n", std::int64_t{2}));
  copy.commit();
  Document other{actor_of(4)};
  deliver_all(f.a, other);
  ASSERT_TRUE(other.put(Document::root(), "m", std::int64_t{3}));
  other.commit();
  ASSERT_TRUE(copy.apply_encoded(other.changes().back().bytes));

  EXPECT_EQ(copy.changes().size(), 2u) << "remote changes keep only their hash";
  EXPECT_EQ(copy.changes_of(copy.actor(), 1).size(), 1u);
  copy.release_local(1);
  ASSERT_EQ(copy.changes().size(), 1u);
  EXPECT_EQ(copy.changes().front().seq, 2u);
  copy.release_local(2);
  EXPECT_TRUE(copy.changes().empty());
  EXPECT_EQ(copy.change_count(), f.a.change_count() + 3);
  // A duplicate is still recognised without its bytes.
  ASSERT_TRUE(copy.apply_encoded(other.changes().back().bytes));
  EXPECT_EQ(copy.change_count(), f.a.change_count() + 3);
}

// Placed objects (named by derived actors), objects displaced from their key, and the last counter
// of every change survive a snapshot, also once the loaded document trims its history.
TEST(SnapshotTest, RoundTripKeepsPlacedAndDisplacedObjectsAndCounterBounds) {
  Document a{actor_of(1)};
  Document b{actor_of(2)};
  for (auto [doc, item] : {std::pair{&a, "from a"}, std::pair{&b, "from b"}}) {
    ObjId placed = doc->put_placed_object(Document::root(), "placed", ObjType::List).value();
    ASSERT_TRUE(doc->insert(placed, 0, std::string(item)));
    ObjId created = doc->put_object(Document::root(), "created", ObjType::Map).value();
    ASSERT_TRUE(doc->put(created, "by", std::string(item)));
    doc->commit();
  }
  deliver_all(b, a);
  ObjId text = a.put_object(Document::root(), "t", ObjType::Text).value();
  ASSERT_TRUE(a.splice_text(text, 0, 0, "overwritten"));
  ASSERT_TRUE(a.put(Document::root(), "t", std::int64_t{1}));
  a.commit();
  ASSERT_EQ(a.displaced(Document::root(), "created").value().size(), 1u);
  ASSERT_EQ(a.displaced(Document::root(), "t").value(), (std::vector<ObjRef>{ObjRef{text, ObjType::Text}}));
  std::string bytes = a.encode_snapshot();

  // The counter a change may start at when it depends on the first `known` changes of `a`.
  auto allowed_start = [&a](std::size_t known) {
    Document probe{actor_of(9)};
    for (std::size_t i = 0; i < known; ++i)
      EXPECT_TRUE(probe.apply_encoded(a.changes()[i].bytes));
    EXPECT_TRUE(probe.put(Document::root(), "probe", true));
    probe.commit();
    return std::pair{probe.changes().back().start_op, probe.changes().back().deps};
  };
  for (bool trimmed : {false, true}) {
    SCOPED_TRACE(trimmed ? "trimmed" : "untrimmed");
    auto load = [&bytes, trimmed] {
      Document copy = Document::decode_snapshot(bytes).value();
      if (trimmed)
        copy.trim_history();
      return copy;
    };
    Document copy = load();
    EXPECT_EQ(dump(copy), dump(a));
    for (const char* key : {"placed", "created", "t"})
      EXPECT_EQ(copy.displaced(Document::root(), key).value(), a.displaced(Document::root(), key).value())
          << key;
    // The same derived actor names the placed list, so putting it again brings back its content.
    ObjRef placed = ref_at(a, Document::root(), "placed");
    EXPECT_EQ(copy.put_placed_object(Document::root(), "placed", ObjType::List).value(), placed.id);
    EXPECT_EQ(dump(copy, placed.id, ObjType::List), dump(a, placed.id, ObjType::List));

    for (std::size_t known : {std::size_t{1}, a.changes().size()}) {
      auto [start, deps] = allowed_start(known);
      for (std::uint64_t offset : {0, 1}) {
        Change change;
        change.actor = actor_of(7);
        change.actors = {change.actor};
        change.seq = 1;
        change.start_op = start + offset;
        change.deps = deps;
        change.ops.push_back(Op{OpKind::Put, OpRef{0, 0}, {}, "foreign", true});
        seal_change(change);
        Document target = load();
        EXPECT_EQ(static_cast<bool>(target.apply_encoded(change.bytes)), offset == 0)
            << "depending on " << known << " changes, starting " << offset << " past the next counter";
      }
    }
  }
}

// Damaged snapshots are refused as a whole, never loaded in part: every truncation, a zeroed
// copy, a foreign version, trailing bytes, and hand-made inconsistencies.
TEST(SnapshotTest, DamagedOrInconsistentSnapshotsAreRefused) {
  Fixture f;
  std::string good = f.a.encode_snapshot();
  for (std::size_t size = 0; size < good.size(); ++size)
    EXPECT_FALSE(Document::decode_snapshot(good.substr(0, size))) << "truncated to " << size;

  auto header = [](std::uint8_t version, std::uint64_t actors) {
    std::string out(1, static_cast<char>(version));
    put_uleb(out, actors);
    return out;
  };
  std::string one_actor = header(2, 1) + std::string(16, '\x01');
  ChangeHash h = sha256("x");
  std::string hash(reinterpret_cast<const char*>(h.data()), h.size());
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"zeroed", std::string(good.size(), '\0'), "unsupported snapshot format version 0"},
      {"foreign version", std::string(1, '\x03') + good.substr(1), "unsupported snapshot format version 3"},
      {"trailing bytes", good + "x", "snapshot has trailing bytes"},
      {"actor twice", header(2, 2) + std::string(32, '\x01'), "snapshot names an actor twice"},
      {"seq without its change", one_actor + std::string("\x01\x00\x00", 3) + hash,
       "snapshot's changes do not match its sequence numbers"},
      {"change twice", one_actor + std::string("\x02\x00\x02", 3) + hash + '\0' + hash + '\0',
       "snapshot names a change twice"},
      {"change past the counters", one_actor + std::string("\x01\x00\x01", 3) + hash + "\x01",
       "snapshot holds a change past its counters"},
      {"unknown head",
       one_actor + std::string("\x01\x00\x01", 3) + hash + '\0' + "\x01" + std::string(32, '\x07'),
       "snapshot heads are not among its changes"},
      {"object with an unknown actor",
       one_actor + std::string("\x00\x05\x00\x00\x02\x00\x00\x00\x00\x01\x05\x00", 12),
       "snapshot holds an invalid object"},
      {"no root", one_actor + std::string("\x00\x05\x00\x00\x01\x01\x00\x00\x00", 9),
       "snapshot has no root map"},
      {"dangling object reference",
       one_actor + std::string("\x00\x05\x00\x00\x01\x00\x00\x00\x01\x01k\x01\x00\x05\x02\x00\x02", 17),
       "snapshot refers to a missing object"},
      {"text element past the counters",
       one_actor +
           std::string("\x00\x01\x00\x00\x02\x00\x00\x00\x00\x01\x00\x02\x02\x01\x01\x00\x02\x02\x04", 19),
       "snapshot holds an invalid sequence"},
      // An empty root map, then one displaced entry.
      {"displaced from a missing map",
       one_actor + std::string("\x00\x05\x00\x00\x01\x00\x00\x00\x00\x01\x01\x00\x01k\x01\x01\x00\x01", 18),
       "snapshot holds an invalid displaced entry"},
      {"displaced list that is not there",
       one_actor + std::string("\x00\x05\x00\x00\x01\x00\x00\x00\x00\x01\x00\x00\x01k\x01\x01\x00\x01", 18),
       "snapshot displaces a missing object"},
      {"empty displaced entry",
       one_actor + std::string("\x00\x05\x00\x00\x01\x00\x00\x00\x00\x01\x00\x00\x01k\x00", 15),
       "snapshot holds an invalid displaced entry"},
      {"over-long integer", one_actor + std::string("\x80\x00", 2), "snapshot is truncated or malformed"},
  };
  for (const Case& c : cases) {
    Result<Document> decoded = Document::decode_snapshot(c.bytes);
    ASSERT_FALSE(decoded) << c.name;
    EXPECT_EQ(decoded.error(), c.error) << c.name;
  }
}

// Flipping any single byte never crashes the decoder and never yields a document that breaks
// later reads (the file layer's checksum refuses such files before they get here).
TEST(SnapshotTest, GarbledSnapshotsNeverBreakTheDecoder) {
  Fixture f;
  std::string good = f.a.encode_snapshot();
  for (std::size_t i = 0; i < good.size(); ++i) {
    std::string bad = good;
    bad[i] = static_cast<char>(bad[i] ^ 0x5A);
    Result<Document> decoded = Document::decode_snapshot(bad);
    if (decoded)
      (void)dump(*decoded);
  }
}

}  // namespace
}  // namespace dbc::platform::crdt
