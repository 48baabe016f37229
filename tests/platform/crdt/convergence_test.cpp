// Three replicas edit concurrently at random and exchange their changes in random orders, with
// duplicates and gaps; once everything is delivered they must read identically. Each also keeps
// a copy of the shared text by its patches alone, which must read as the text does after every
// delivery. The seed is printed; set DBC_TEST_SEED to replay a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "platform/crdt/doc_test_support.h"
#include "platform/crdt/document.h"
#include "platform/crdt/utf8.h"

namespace dbc::platform::crdt {
namespace {

using testing::actor_of;
using testing::dump;
using testing::ref_at;

// Returns the seed from DBC_TEST_SEED when it is set and not empty, read as a decimal number, so
// text that is not a number gives 0. Otherwise it draws a fresh seed from std::random_device, so
// each run differs unless replayed.
std::uint64_t test_seed() {
  if (const char* env = std::getenv("DBC_TEST_SEED"); env != nullptr && *env != '\0') {
    return std::strtoull(env, nullptr, 10);
  }
  return std::random_device{}();
}

// Wraps one Document under a fixed actor tag. It holds a reference to the test's single generator,
// so the order of calls across replicas decides every random choice and the whole run depends only
// on the seed. copy_ rebuilds the shared text from patches alone.
class Replica {
 public:
  Replica(std::uint8_t tag, std::mt19937_64& rng) : doc_(actor_of(tag)), rng_(rng) {}

  Document& doc() { return doc_; }

  // Needs the root key "text" to already hold an object, so it runs only after the first replica's
  // setup change has been delivered.
  void watch_text() { doc_.watch_text(ref_at(doc_, Document::root(), "text").id); }

  // Applies the recorded patches to the copy and checks it against the text.
  void check_patched_copy() {
    for (const TextPatch& patch : doc_.take_text_patches()) {
      // Patch positions count code points, so they are checked against the code-point copy before
      // std::u32string::replace, which would throw if the index ran past the end.
      ASSERT_LE(patch.index + patch.remove, copy_.size());
      copy_.replace(patch.index, patch.remove, model_points(patch.insert));
    }
    // Re-encodes the code-point copy to UTF-8 so it can be compared byte for byte with the
    // document's own text.
    ASSERT_EQ(model_bytes(copy_), doc_.text(ref_at(doc_, Document::root(), "text").id).value());
  }

  void random_edits() {
    // Makes one to four edits and commits them together, so a single change carries several ops of
    // mixed kinds.
    int count = 1 + pick(4);
    for (int i = 0; i < count; ++i)
      random_edit();
    doc_.commit();
  }

 private:
  // Returns a value in [0, n), so n must be at least 1; pick(1) always gives 0.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }

  std::string random_text() {
    // The pieces are one to four UTF-8 bytes long, so code-point indices and byte offsets drift
    // apart and splices must count code points.
    static const char* pieces[] = {"a", "b", "xy", "é", "世", "\n", "SELECT ", "🙂"};
    std::string out;
    // Zero to three pieces, so the text may be empty.
    for (int n = pick(4); n > 0; --n)
      out += pieces[pick(8)];
    return out;
  }

  Scalar random_scalar() {
    switch (pick(4)) {
      case 0:
        return random_text();
      case 1:
        // The signed right shift by 0 to 59 bits gives values of both signs and many magnitudes; a
        // shift of 59 leaves only -16..15.
        return static_cast<std::int64_t>(rng_()) >> pick(60);
      case 2:
        return static_cast<std::uint64_t>(rng_());
      default:
        return pick(2) == 1;
    }
  }

  void random_edit() {
    ObjId root = Document::root();
    ObjId list = ref_at(doc_, root, "list").id;
    ObjId text = ref_at(doc_, root, "text").id;
    std::size_t list_len = doc_.length(list).value();
    std::size_t text_len = doc_.length(text).value();
    // Five kinds of edit: a scalar at a root key, a map inserted into the list, a key set on an
    // existing list entry, a list made at "p", and a text splice.
    switch (pick(5)) {
      case 0: {
        const char* keys[] = {"a", "b", "c"};
        ASSERT_TRUE(doc_.put(root, keys[pick(3)], random_scalar()));
        break;
      }
      case 1: {
        // The index runs from 0 to list_len inclusive, so appending at the end is possible.
        ObjId entry = doc_.insert_object(list, static_cast<std::size_t>(pick(static_cast<int>(list_len) + 1)),
                                         ObjType::Map)
                          .value();
        ASSERT_TRUE(doc_.put(entry, "name", random_text()));
        break;
      }
      case 2: {
        if (list_len == 0)
          break;
        // Only case 1 adds to "list", and it only inserts maps, so every element holds an ObjRef
        // and std::get cannot throw.
        ObjId entry = std::get<ObjRef>(
                          *doc_.get(list, static_cast<std::size_t>(pick(static_cast<int>(list_len)))).value())
                          .id;
        ASSERT_TRUE(doc_.put(entry, pick(2) == 0 ? "name" : "removed", random_scalar()));
        break;
      }
      case 3: {
        // Concurrent lists at one key: placed ones are one list, created ones hide each other.
        ObjId made = pick(2) == 0 ? doc_.put_placed_object(root, "p", ObjType::List).value()
                                  : doc_.put_object(root, "p", ObjType::List).value();
        ASSERT_TRUE(doc_.insert(made, 0, random_text()));
        break;
      }
      default: {
        // Picks index in [0, text_len] and removes at most 3 code points without passing the end.
        // For example, with text_len 5 and index 4, min(1, 3) is 1, so remove is 0 or 1.
        std::size_t index = static_cast<std::size_t>(pick(static_cast<int>(text_len) + 1));
        std::size_t remove =
            static_cast<std::size_t>(pick(static_cast<int>(std::min<std::size_t>(text_len - index, 3)) + 1));
        ASSERT_TRUE(doc_.splice_text(text, index, remove, random_text()));
      }
    }
  }

  static std::u32string model_points(const std::string& utf8) {
    std::vector<char32_t> points = decode_code_points(utf8);
    return {points.begin(), points.end()};
  }
  static std::string model_bytes(const std::u32string& points) {
    // Four bytes per code point covers the longest UTF-8 sequence. write_utf8's returned pointer
    // marks how far it wrote, and the string is trimmed to that length.
    std::string out(points.size() * 4, '\0');
    char* end = out.data();
    for (char32_t point : points)
      end = write_utf8(end, point);
    out.resize(static_cast<std::size_t>(end - out.data()));
    return out;
  }

  Document doc_;
  std::mt19937_64& rng_;
  std::u32string copy_;
};

// Delivers a random subset of `from`'s changes (some twice) to `to`, in random order.
void gossip(Document& from, Document& to, std::mt19937_64& rng) {
  std::vector<std::string> sent;
  for (const Change& change : from.changes()) {
    // Each change is sent with chance 2/3 and, independently, again with chance 1/5. A change can
    // therefore be missing, sent once or sent twice, so later changes may arrive before their
    // dependencies.
    if (rng() % 3 != 0)
      sent.push_back(change.bytes);
    if (rng() % 5 == 0)
      sent.push_back(change.bytes);
  }
  std::shuffle(sent.begin(), sent.end(), rng);
  for (const std::string& bytes : sent)
    ASSERT_TRUE(to.apply_encoded(bytes));
}

TEST(ConvergenceTest, RandomConcurrentEditsConvergeWhateverTheDeliveryOrder) {
  std::uint64_t seed = test_seed();
  std::cout << "DBC_TEST_SEED=" << seed << "\n";
  SCOPED_TRACE("DBC_TEST_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);

  for (int trial = 0; trial < 20; ++trial) {
    std::vector<Replica> replicas;
    for (std::uint8_t tag = 1; tag <= 3; ++tag)
      replicas.emplace_back(tag, rng);
    Document& first = replicas[0].doc();
    // Only the first replica creates "list" and "text", and the others receive that one change.
    // That way all replicas share the same object ids, rather than making concurrent objects at
    // one key that would hide each other.
    ASSERT_TRUE(first.put_object(Document::root(), "list", ObjType::List));
    ASSERT_TRUE(first.put_object(Document::root(), "text", ObjType::Text));
    first.commit();
    for (std::size_t r = 1; r < replicas.size(); ++r)
      testing::deliver_all(first, replicas[r].doc());
    for (Replica& replica : replicas)
      replica.watch_text();

    for (int round = 0; round < 25; ++round) {
      for (Replica& replica : replicas)
        replica.random_edits();
      std::size_t from = rng() % 3;
      // The target is one or two steps past the source modulo 3, so it is never the source. For
      // example, from 2 with rng() % 2 == 1 gives (2 + 2) % 3 = 1.
      std::size_t to = (from + 1 + rng() % 2) % 3;
      gossip(replicas[from].doc(), replicas[to].doc(), rng);
      for (Replica& replica : replicas)
        replica.check_patched_copy();
    }
    // Final exchange: everything to everyone, each in its own random order.
    for (std::size_t to = 0; to < replicas.size(); ++to) {
      // Includes the target's own changes, so every replica also receives duplicates of what it
      // already holds.
      std::vector<std::string> all;
      for (std::size_t from = 0; from < replicas.size(); ++from) {
        for (const Change& change : replicas[from].doc().changes())
          all.push_back(change.bytes);
      }
      std::shuffle(all.begin(), all.end(), rng);
      for (const std::string& bytes : all)
        ASSERT_TRUE(replicas[to].doc().apply_encoded(bytes));
    }
    // dump shows only the standing value at "p", so the lists it displaced are compared
    // separately.
    auto hidden = [](const Document& doc) {
      std::string out;
      std::vector<ObjRef> refs = doc.displaced(Document::root(), "p").value();
      for (const ObjRef& ref : refs)
        out += dump(doc, ref.id, ref.type);
      return out;
    };
    std::string expected = dump(replicas[0].doc());
    for (Replica& replica : replicas) {
      replica.check_patched_copy();
      EXPECT_EQ(hidden(replica.doc()), hidden(replicas[0].doc())) << "trial " << trial;
      // No change may still be waiting for a dependency once every change has been delivered.
      EXPECT_EQ(replica.doc().waiting_count(), 0u);
      EXPECT_EQ(dump(replica.doc()), expected) << "trial " << trial;
      EXPECT_EQ(replica.doc().heads(), replicas[0].doc().heads());
      EXPECT_EQ(replica.doc().changes().size(), replicas[0].doc().changes().size());
    }
  }
}

}  // namespace
}  // namespace dbc::platform::crdt
