/*
 * Checks the binary change format of the CRDT. decode_change must accept exactly what seal_change
 * writes and recompute the change hash. It must reject every truncated, malformed or non-canonical
 * encoding with a specific message, and it must survive random corruption. The sample comes from a
 * real Document, so the encoder's own output is what gets decoded. Two hand-built changes show
 * that applying skips ops naming unknown objects, and that an oversized deletion run removes no
 * more than the text it reaches.
 */
#include "platform/crdt/change.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/crdt/doc_test_support.h"
#include "platform/crdt/document.h"

namespace dbc::platform::crdt {
namespace {

using testing::actor_of;
using testing::dump;

// A change touching every op kind and value tag, made by a real document.
std::string sample_change_bytes() {
  // Actor 3 uses each operation kind and value type once. commit turns them into one change, whose
  // encoded bytes are the last in changes().
  Document doc(actor_of(3));
  ObjId root = Document::root();
  ObjId list = doc.put_object(root, "l", ObjType::List).value();
  ObjId text = doc.put_object(root, "t", ObjType::Text).value();
  EXPECT_TRUE(doc.put(root, "s", std::string("x")));
  EXPECT_TRUE(doc.put(root, "i", std::int64_t{-300}));
  EXPECT_TRUE(doc.put(root, "u", std::uint64_t{300}));
  EXPECT_TRUE(doc.put(root, "f", false));
  EXPECT_TRUE(doc.put_placed_object(root, "p", ObjType::Text));
  EXPECT_TRUE(doc.insert_object(list, 0, ObjType::Map));
  EXPECT_TRUE(doc.splice_text(text, 0, 0, "héllo"));
  EXPECT_TRUE(doc.splice_text(text, 1, 2, ""));
  doc.commit();
  return doc.changes().back().bytes;
}

TEST(ChangeTest, EncodingRoundTripsAndRecomputesTheHash) {
  std::string bytes = sample_change_bytes();
  Result<Change> change = decode_change(bytes);
  ASSERT_TRUE(change) << change.error();
  EXPECT_EQ(change->actor, actor_of(3));
  // Each of the ten calls above yields one op: inserting "héllo" is a single op, and deleting two
  // characters is another.
  EXPECT_EQ(change->ops.size(), 10u);
  // The hash is the SHA-256 of the encoded bytes. Resealing a decoded copy must reproduce those
  // bytes exactly.
  EXPECT_EQ(change->hash, sha256(bytes));
  Change copy = *change;
  seal_change(copy);
  EXPECT_EQ(copy.bytes, bytes);
}

TEST(ChangeTest, EveryTruncationIsRejected) {
  std::string bytes = sample_change_bytes();
  // Every strict prefix fails, including the empty one. One extra byte fails with its own message.
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    EXPECT_FALSE(decode_change(std::string_view(bytes).substr(0, size))) << "prefix " << size;
  }
  EXPECT_EQ(decode_change(bytes + '\0').error(), "change has trailing bytes");
}

struct BadChangeCase {
  std::string name;
  std::string bytes;
  std::string error;
};

TEST(ChangeTest, MalformedChangesAreRejectedWithAReason) {
  std::string actor(16, '\x01');
  std::string huge = "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01";
  // The huge counts ask for far more entries than there are bytes left, and the decoder must
  // report them as truncation. Each case's expected message fixes which check rejects that input.
  const BadChangeCase cases[] = {
      {"empty", "", "change is empty"},
      {"future version", std::string("\x02") + actor, "unsupported change format version 2"},
      {"seq zero", "\x01" + actor + std::string("\x00\x01", 2),
       "change has an invalid sequence number or counter"},
      {"huge dep count", "\x01" + actor + "\x01\x01" + huge, "change is truncated"},
      {"huge op count", "\x01" + actor + std::string("\x01\x01\x00\x00", 4) + huge, "change is truncated"},
      {"unknown op kind", "\x01" + actor + std::string("\x01\x01\x00\x00\x01\x09", 6),
       "change holds an unknown operation kind"},
      {"object actor out of table", "\x01" + actor + std::string("\x01\x01\x00\x00\x01\x01\x05\x01", 8),
       "change names an invalid object"},
      {"invalid UTF-8 text",
       "\x01" + actor + std::string("\x01\x01\x00\x00\x01\x03\x00\x01\x00\x00\x01\xFF", 12),
       "change holds invalid text"},
      {"empty deletion", "\x01" + actor + std::string("\x01\x01\x00\x00\x01\x04\x00\x01\x00\x01\x00", 11),
       "change holds an invalid deletion"},
      {"unknown value tag", "\x01" + actor + std::string("\x01\x01\x00\x00\x01\x01\x00\x00\x01k\x0B", 11),
       "change holds an invalid value"},
      {"placed object inserted into a list",
       "\x01" + actor + std::string("\x01\x01\x00\x00\x01\x02\x00\x00\x00\x00\x09", 11),
       "change holds an invalid value"},
  };
  for (const BadChangeCase& c : cases) {
    Result<Change> decoded = decode_change(c.bytes);
    ASSERT_FALSE(decoded) << c.name;
    EXPECT_EQ(decoded.error(), c.error) << c.name;
  }
}

struct SpellingCase {
  std::string name;
  std::string canonical;
  std::string other;  // the same change spelt differently
  std::string error;
};

// Each case holds one change twice: as the writer encodes it, and with one number or the actor
// table spelt another way. Only the first may decode, or one change would have two hashes.
TEST(ChangeTest, OnlyTheCanonicalSpellingOfAChangeDecodes) {
  using namespace std::string_literals;
  std::string self(16, '\x01');
  std::string other(16, '\x02');
  std::string third(16, '\x03');
  // version, actor, seq, start op, no dependencies, then the actor table and the ops.
  auto change = [&](std::string seq, std::string start, std::string tail) {
    return "\x01"s + self + seq + start + "\x00"s + tail;
  };
  // One op: put uint 5 at key "k" of the root, with the key length and value spelt as given.
  auto put_with = [](std::string key_length, std::string value) {
    return "\x01\x01\x00\x00"s + key_length + "k\x02"s + value;
  };
  std::string put = "\x00"s + put_with("\x01"s, "\x05"s);  // no other actors
  // Insert false at the head of the list created by op 7 of actor 1 or 2 of the table.
  std::string insert_into_1 = "\x02\x01\x07\x00\x00\x03"s;
  std::string insert_into_2 = "\x02\x02\x07\x00\x00\x03"s;
  const std::string overlong = "change holds a number in a longer form than needed";
  const std::string actors = "change has a non-canonical actor table";
  // The "overlong" cases spell a number with more bytes than needed, which would give one change a
  // second hash. The actor-table cases list an actor twice, repeat the change's own actor, list an
  // unused actor, or list actors in a different order from their first use.
  const SpellingCase cases[] = {
      {"sequence number", change("\x01"s, "\x01"s, put), change("\x81\x00"s, "\x01"s, put), overlong},
      {"start counter", change("\x01"s, "\x01"s, put), change("\x01"s, "\x81\x80\x00"s, put), overlong},
      {"dependency count", change("\x01"s, "\x01"s, put), "\x01"s + self + "\x01\x01\x80\x00"s + put,
       overlong},
      {"key length", change("\x01"s, "\x01"s, put),
       change("\x01"s, "\x01"s, "\x00"s + put_with("\x81\x00"s, "\x05"s)), overlong},
      {"ten-byte small value", change("\x01"s, "\x01"s, put),
       change("\x01"s, "\x01"s, "\x00"s + put_with("\x01"s, "\x85\x80\x80\x80\x80\x80\x80\x80\x80\x00"s)),
       overlong},
      {"large value", change("\x01"s, "\x01"s, "\x00"s + put_with("\x01"s, "\xFF\xFF\x03"s)),
       change("\x01"s, "\x01"s, "\x00"s + put_with("\x01"s, "\xFF\xFF\x83\x00"s)), overlong},
      {"actor listed twice", change("\x01"s, "\x01"s, "\x01"s + other + "\x01"s + insert_into_1),
       change("\x01"s, "\x01"s, "\x02"s + other + other + "\x01"s + insert_into_1), actors},
      {"own actor listed again", change("\x01"s, "\x01"s, "\x01"s + other + "\x01"s + insert_into_1),
       change("\x01"s, "\x01"s, "\x02"s + other + self + "\x01"s + insert_into_1), actors},
      {"actor never named", change("\x01"s, "\x01"s, put),
       change("\x01"s, "\x01"s, "\x01"s + other + put.substr(1)), actors},
      {"actors out of first-use order",
       change("\x01"s, "\x01"s, "\x02"s + other + third + "\x02"s + insert_into_1 + insert_into_2),
       change("\x01"s, "\x01"s, "\x02"s + third + other + "\x02"s + insert_into_2 + insert_into_1), actors},
  };
  for (const SpellingCase& c : cases) {
    Result<Change> canonical = decode_change(c.canonical);
    ASSERT_TRUE(canonical) << c.name << ": " << canonical.error();
    Change resealed = *canonical;
    seal_change(resealed);
    // Resealing the decoded canonical form must give the same bytes, proving it is the writer's
    // own spelling and not merely accepted.
    EXPECT_EQ(resealed.bytes, c.canonical) << c.name;
    Result<Change> spelt = decode_change(c.other);
    ASSERT_FALSE(spelt) << c.name;
    EXPECT_EQ(spelt.error(), c.error) << c.name;
  }
}

TEST(ChangeTest, CorruptedBytesNeverCrashDecodingOrApplying) {
  std::string bytes = sample_change_bytes();
  // A fixed seed makes any failure reproducible. Each of the 2000 rounds overwrites one to three
  // random bytes. Mutants that still decode are applied and dumped, and the test only requires
  // that nothing crashes.
  std::mt19937 rng(12345);
  for (int round = 0; round < 2000; ++round) {
    std::string mutated = bytes;
    for (int flips = 1 + static_cast<int>(rng() % 3); flips > 0; --flips) {
      mutated[rng() % mutated.size()] = static_cast<char>(rng());
    }
    Result<Change> change = decode_change(mutated);
    if (!change)
      continue;
    Document doc(actor_of(9));
    (void)doc.apply_change(std::move(change).value());
    (void)dump(doc);
  }
}

// The first op names object (0, 999), which was never created, and the second inserts text into
// the root, a map. Both are skipped, the third still applies, and the change is recorded as the
// document's only head.
TEST(ChangeTest, OpsNamingUnknownObjectsAreSkipped) {
  Change change;
  change.actor = actor_of(5);
  change.actors = {change.actor};
  change.seq = 1;
  change.start_op = 1;
  change.ops.push_back(Op{OpKind::Put, OpRef{0, 999}, {}, "k", std::string("v")});
  change.ops.push_back(Op{OpKind::InsertText, OpRef{0, 0}, {}, "abc", {}, 3});  // root is no text
  change.ops.push_back(Op{OpKind::Put, OpRef{0, 0}, {}, "kept", true});
  seal_change(change);
  Document doc(actor_of(1));
  ASSERT_TRUE(doc.apply_encoded(change.bytes));
  EXPECT_EQ(dump(doc), "{kept:true,}");
  EXPECT_EQ(doc.heads(), std::vector<ChangeHash>{change.hash});
}

TEST(ChangeTest, AHugeDeletionRunCostsNoMoreThanTheText) {
  Document doc(actor_of(1));
  ObjId text = doc.put_object(Document::root(), "t", ObjType::Text).value();
  ASSERT_TRUE(doc.splice_text(text, 0, 0, "abcdef"));
  doc.commit();
  Change change;
  change.actor = actor_of(6);
  // Table entry 1 is actor 1, so OpRef{1, n} names actor 1's ops. start_op 8 follows its counters
  // 1 to 7.
  change.actors = {change.actor, actor_of(1)};
  change.seq = 1;
  change.start_op = 8;
  change.deps = doc.heads();
  // The text's characters are counters 2..7 of actor 1. The first run starts at "c" and claims
  // almost 2^40 elements; the second deletes "b".
  change.ops.push_back(Op{OpKind::Delete, OpRef{1, 1}, OpRef{1, 4}, {}, {}, kMaxCounter - 3});
  change.ops.push_back(Op{OpKind::Delete, OpRef{1, 1}, OpRef{1, 3}, {}, {}, 1});
  seal_change(change);
  // The first run removes "c" through "f", stopping where the text ends. The second removes "b",
  // leaving "a".
  ASSERT_TRUE(doc.apply_encoded(change.bytes));
  EXPECT_EQ(doc.text(text).value(), "a");
}

}  // namespace
}  // namespace dbc::platform::crdt
