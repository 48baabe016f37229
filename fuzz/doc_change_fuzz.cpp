// The change decoder and merging of hostile changes: records framed by a 16-bit little-endian
// length. A change that decodes re-encodes to the same bytes; the changes merged in the given
// order, backwards and twice read the same when every one of them was accepted.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "doc_base.h"
#include "doc_dump.h"
#include "fuzz_check.h"
#include "platform/crdt/change.h"
#include "platform/crdt/document.h"

namespace crdt = dbc::platform::crdt;
using dbc::fuzz::check;

namespace {

// What one merge left behind, compared between merge orders: the canonical dump, the heads, the
// waiting count and whether every apply returned ok.
struct Merged {
  std::optional<std::string> text;
  std::vector<crdt::ChangeHash> heads;
  std::size_t waiting = 0;
  bool all_accepted = true;
};

// A fresh replica takes the base changes first so fuzzed changes may depend on them, then takes
// every change `rounds` times in the given or reversed order.
Merged merge(const std::vector<std::string_view>& changes, bool backwards, int rounds) {
  crdt::Document d(dbc::fuzz::actor_of(9));
  for (const std::string& base : dbc::fuzz::base_changes())
    check(d.apply_encoded(base).ok(), "a base change was refused");
  Merged merged;
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < changes.size(); ++i) {
      const std::string_view bytes = changes[backwards ? changes.size() - 1 - i : i];
      // The apply sits left of && so it runs even after an earlier refusal; any refusal clears
      // all_accepted for good.
      merged.all_accepted = d.apply_encoded(bytes).ok() && merged.all_accepted;
    }
  }
  merged.text = dbc::fuzz::dump(d);
  merged.heads = d.heads();
  merged.waiting = d.waiting_count();
  // Whatever merged, the document still takes a local edit and commits it.
  (void)d.put(crdt::Document::root(), "after", true);
  check(d.commit().has_value(), "a merged document cannot commit");
  return merged;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> decoded;
  while (input.size() >= 2 && decoded.size() < 16) {
    // Lengths are little-endian: bytes 0x05 0x01 give 5 + 256 = 261. A length past the end takes
    // only what remains, as substr clamps.
    const std::size_t length = static_cast<unsigned char>(input[0]) | static_cast<unsigned char>(input[1])
                                                                          << 8;
    input.remove_prefix(2);
    const std::string_view bytes = input.substr(0, length);
    input.remove_prefix(bytes.size());
    dbc::Result<crdt::Change> change = crdt::decode_change(bytes);
    if (!change)
      continue;
    check(change->bytes == bytes, "a decoded change does not keep its bytes");
    check(change->hash == crdt::sha256(bytes), "a decoded change has another hash");
    // The copy's bytes are cleared so seal_change must rebuild them from the decoded fields alone.
    crdt::Change copy = *change;
    copy.bytes.clear();
    crdt::seal_change(copy);
    check(copy.bytes == bytes, "a decoded change re-encodes to other bytes");
    decoded.push_back(bytes);
  }
  if (decoded.empty())
    return 0;
  const Merged forwards = merge(decoded, false, 1);
  const Merged backwards = merge(decoded, true, 1);
  const Merged twice = merge(decoded, false, 2);
  check(forwards.text.has_value(), "a merged document cannot be read");
  // Order is compared only when no change was refused in either order, since a refusal can depend
  // on what came before.
  if (forwards.all_accepted && backwards.all_accepted) {
    check(forwards.text == backwards.text, "merge order changes the document");
    check(forwards.heads == backwards.heads && forwards.waiting == backwards.waiting,
          "merge order changes the heads");
  }
  // The second round re-applies changes already held, which must leave text and heads as they
  // were.
  if (forwards.all_accepted)
    check(twice.text == forwards.text && twice.heads == forwards.heads, "merging twice changes the document");
  return 0;
}
