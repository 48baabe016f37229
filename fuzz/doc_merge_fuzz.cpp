// Document merge: the input is a script of edits, commits and deliveries between three replicas.
// Honest changes are never refused, a snapshot reads back as the same document, and once every
// replica has every change they all read the same and have the same heads.

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "doc_dump.h"
#include "fuzz_check.h"
#include "platform/crdt/document.h"

namespace crdt = dbc::platform::crdt;
using dbc::fuzz::check;
using dbc::fuzz::dump;

namespace {

// A few keys shared by all edits, so replicas write the same keys concurrently and pick can find
// objects placed under them.
constexpr std::array<const char*, 5> kKeys = {"a", "b", "connections", "editor", "sql"};

// Where an edit goes: a default-constructed id with type Map until pick descends.
struct Place {
  crdt::ObjId id;
  crdt::ObjType type = crdt::ObjType::Map;
};

// Walks from the root through up to three objects chosen by the input.
Place pick(const crdt::Document& d, FuzzedDataProvider& in) {
  Place place;
  for (int level = 0; level < 3 && in.ConsumeBool(); ++level) {
    // Starts as an error so a Text place, which is read here by neither key nor index, ends the
    // walk.
    dbc::Result<std::optional<crdt::Value>> value = dbc::Error{""};
    if (place.type == crdt::ObjType::Map) {
      value = d.get(place.id, kKeys[in.ConsumeIntegralInRange<std::size_t>(0, kKeys.size() - 1)]);
    } else if (place.type == crdt::ObjType::List) {
      dbc::Result<std::size_t> length = d.length(place.id);
      if (!length || *length == 0)
        break;
      value = d.get(place.id, in.ConsumeIntegralInRange<std::size_t>(0, *length - 1));
    }
    // The walk stops at an absent or unreadable entry and at any scalar, keeping the last object
    // reached.
    if (!value || !value->has_value())
      break;
    const auto* ref = std::get_if<crdt::ObjRef>(&**value);
    if (ref == nullptr)
      break;
    place = {ref->id, ref->type};
  }
  return place;
}

crdt::Scalar scalar(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return in.ConsumeRandomLengthString(8);
    case 1:
      return in.ConsumeIntegral<std::int64_t>();
    case 2:
      return in.ConsumeIntegral<std::uint64_t>();
    default:
      return in.ConsumeBool();
  }
}

crdt::ObjType obj_type(FuzzedDataProvider& in) {
  return static_cast<crdt::ObjType>(in.ConsumeIntegralInRange<int>(0, 2));
}

// The range is 0 to length + extra: with extra 1 and a list of 3, indexes run 0 to 4, one past the
// end. A failed length counts as 0.
std::size_t index_in(const crdt::Document& d, const Place& place, FuzzedDataProvider& in, std::size_t extra) {
  dbc::Result<std::size_t> length = d.length(place.id);
  const std::size_t n = length ? *length : 0;
  return in.ConsumeIntegralInRange<std::size_t>(0, n + extra);
}

// Delivers what `from` applied to `to`, in order or backwards (later changes wait for earlier).
void deliver(const crdt::Document& from, crdt::Document& to, bool backwards) {
  // Pointers avoid copying the changes. Reversed order makes later changes arrive before those
  // they depend on, so they must wait rather than be refused.
  std::vector<const crdt::Change*> changes;
  for (const crdt::Change& change : from.changes())
    changes.push_back(&change);
  if (backwards)
    std::reverse(changes.begin(), changes.end());
  for (const crdt::Change* change : changes)
    check(to.apply_encoded(change->bytes).ok(), "an honest change was refused");
}

// The snapshot must decode, dump the same as its source with that dump readable, and keep the same
// heads.
void check_snapshot(crdt::Document& d) {
  const std::string bytes = d.encode_snapshot();
  dbc::Result<crdt::Document> copy = crdt::Document::decode_snapshot(bytes);
  check(copy.ok(), "a snapshot does not decode");
  check(dump(*copy) == dump(d) && dump(d).has_value(), "a snapshot reads differently");
  check(copy->heads() == d.heads(), "a snapshot has other heads");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<crdt::Document> replicas;
  for (std::uint8_t tag = 1; tag <= 3; ++tag)
    replicas.emplace_back(dbc::fuzz::actor_of(tag));

  // At most 96 steps, each choosing a replica and then one of eleven actions.
  for (int step = 0; step < 96 && in.remaining_bytes() > 0; ++step) {
    crdt::Document& d = replicas[in.ConsumeIntegralInRange<std::size_t>(0, 2)];
    const int action = in.ConsumeIntegralInRange<int>(0, 10);
    // Actions 0 to 6 edit at a picked place, with results ignored because many are invalid for
    // that place. Action 7 commits, 8 and 9 deliver forwards or backwards, and 10 checks a
    // snapshot.
    if (action <= 6) {
      const Place place = pick(d, in);
      const char* key = kKeys[in.ConsumeIntegralInRange<std::size_t>(0, kKeys.size() - 1)];
      switch (action) {
        case 0:
          (void)d.put(place.id, key, scalar(in));
          break;
        case 1:
          (void)d.put_object(place.id, key, obj_type(in));
          break;
        case 2:
          (void)d.put_placed_object(place.id, key, obj_type(in));
          break;
        case 3:
          (void)d.insert(place.id, index_in(d, place, in, 1), scalar(in));
          break;
        case 4:
          (void)d.insert_object(place.id, index_in(d, place, in, 1), obj_type(in));
          break;
        default: {
          const std::size_t index = index_in(d, place, in, 1);
          const std::size_t remove = in.ConsumeIntegralInRange<std::size_t>(0, 4);
          (void)d.splice_text(place.id, index, remove, in.ConsumeRandomLengthString(12));
          break;
        }
      }
    } else if (action == 7) {
      (void)d.commit();
    } else if (action <= 9) {
      crdt::Document& to = replicas[in.ConsumeIntegralInRange<std::size_t>(0, 2)];
      // Delivery to itself is skipped.
      if (&to != &d)
        deliver(d, to, action == 9);
    } else {
      check_snapshot(d);
    }
  }

  // Commits pending edits so they exist as changes before the final exchange.
  for (crdt::Document& d : replicas)
    (void)d.commit();
  // Every replica sends to every other in order, so each ends up holding every change.
  for (crdt::Document& from : replicas) {
    for (crdt::Document& to : replicas) {
      if (&from != &to)
        deliver(from, to, false);
    }
  }
  const std::optional<std::string> first = dump(replicas[0]);
  check(first.has_value(), "a merged document cannot be read");
  for (crdt::Document& d : replicas) {
    // With every change delivered nothing may wait, and all replicas must dump the same and share
    // heads.
    check(d.waiting_count() == 0, "changes still wait after every change was delivered");
    check(dump(d) == first, "replicas read differently after exchanging every change");
    check(d.heads() == replicas[0].heads(), "replicas have different heads");
  }
  check_snapshot(replicas[0]);
  return 0;
}
