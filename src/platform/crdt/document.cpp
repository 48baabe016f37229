/*
 * Edits and reads a CRDT document made of maps, lists and text. Reads go through object or
 * sequence_object, which find an object by its id and check its type. Each local edit becomes an
 * Op that local_op numbers with fresh Lamport counters, applies at once and queues in pending_.
 * commit turns the queued ops into one Change with its own actor table, seals it and records it.
 * splice_text_diffed turns a whole new text into the smallest splice.
 */
#include <algorithm>

#include "model/random.h"
#include "model/text.h"
#include "platform/crdt/document_internal.h"
#include "platform/crdt/utf8.h"

namespace dbc::platform::crdt {
namespace {

// Each Scalar alternative is moved into the OpValue alternative of the same type.
OpValue to_op_value(Scalar value) {
  return std::visit([](auto&& v) -> OpValue { return OpValue(std::move(v)); }, std::move(value));
}

// The insertion reference for a new element at visible `index`: the visible element before it,
// or the head of the sequence.
OpRef ref_before(const Sequence& seq, std::size_t index) {
  // A default OpRef has counter 0, which names the head of the sequence, so index 0 inserts at the
  // front.
  if (index == 0)
    return {};
  const SeqElem& prev = seq.at(index - 1);
  return {prev.actor, prev.counter};
}

Error out_of_range(std::size_t index, std::size_t length) {
  return Error{"index " + std::to_string(index) + " is out of range for length " + std::to_string(length)};
}

}  // namespace

ActorId random_actor() {
  ActorId id{};
  model::fill_random(id);
  return id;
}

std::string to_hex(const std::uint8_t* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return out;
}

// Accepts only lower-case hex with exactly two characters per byte; on false, `out` may be partly
// overwritten.
bool actor_from_hex(std::string_view hex, ActorId& out) {
  if (hex.size() != out.size() * 2)
    return false;
  for (std::size_t i = 0; i < hex.size(); ++i) {
    char c = hex[i];
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (v < 0)
      return false;
    // The first digit of a pair starts the byte and the second shifts it by four bits and adds:
    // "3f" gives 3, then 3 * 16 + 15 = 63.
    out[i / 2] = static_cast<std::uint8_t>((i % 2 == 0 ? 0 : out[i / 2] * 16) + v);
  }
  return true;
}

std::string_view type_name(ObjType type) {
  switch (type) {
    case ObjType::Map:
      return "map";
    case ObjType::List:
      return "list";
    case ObjType::Text:
      return "text";
  }
  // Reached only for a value outside the three enumerators.
  return "object";
}

Document::Document(const ActorId& actor) {
  intern(actor);
  // The root map exists from the start, under key 0.
  objects_.emplace(0, std::make_unique<Object>(ObjType::Map));
}

Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

// Returns the existing index, or appends the actor; actors_, actor_seq_ and actor_changes_ grow
// together so one index addresses all three.
std::uint32_t Document::intern(const ActorId& actor) {
  auto [it, added] = actor_index_.emplace(actor, static_cast<std::uint32_t>(actors_.size()));
  if (added) {
    actors_.push_back(actor);
    actor_seq_.push_back(0);
    actor_changes_.emplace_back();
  }
  return it->second;
}

Status Document::set_actor(const ActorId& actor) {
  // Pending ops were applied under the current self_, and commit records them all as the work of
  // one actor.
  if (pending_)
    return Error{"cannot change the actor while edits are pending"};
  self_ = intern(actor);
  return {};
}

std::uint64_t Document::last_seq(const ActorId& actor) const {
  auto it = actor_index_.find(actor);
  // An unknown actor reports 0, the same as an actor with no changes.
  return it == actor_index_.end() ? 0 : actor_seq_[it->second];
}

// With trim_history_ set, this scans every applied change by actor and seq. Otherwise
// actor_changes_ holds indices into applied_ in seq order, so entry i is treated as seq i + 1:
// after_seq 2 with five changes yields seqs 3 to 5, and an after_seq past the count yields
// nothing.
std::vector<const Change*> Document::changes_of(const ActorId& actor, std::uint64_t after_seq) const {
  std::vector<const Change*> out;
  if (trim_history_) {
    for (const Change& change : applied_) {
      if (change.actor == actor && change.seq > after_seq)
        out.push_back(&change);
    }
    return out;
  }
  auto it = actor_index_.find(actor);
  if (it == actor_index_.end())
    return out;
  const auto& indices = actor_changes_[it->second];
  for (std::size_t i = std::min<std::uint64_t>(after_seq, indices.size()); i < indices.size(); ++i) {
    out.push_back(&applied_[indices[i]]);
  }
  return out;
}

Document::Object* Document::find_object(std::uint64_t counter, std::uint32_t actor) const {
  auto it = objects_.find(object_key(ObjId{counter, actor}));
  return it == objects_.end() ? nullptr : it->second.get();
}

Result<Document::Object*> Document::object(ObjId id, ObjType want) const {
  Object* obj = find_object(id.counter, id.actor);
  if (obj == nullptr)
    return Error{"unknown object"};
  if (obj->type != want) {
    return Error{"object is a " + std::string(type_name(obj->type)) + ", not a " +
                 std::string(type_name(want))};
  }
  return obj;
}

Result<Document::Object*> Document::sequence_object(ObjId id) const {
  Object* obj = find_object(id.counter, id.actor);
  if (obj == nullptr)
    return Error{"unknown object"};
  if (obj->type == ObjType::Map)
    return Error{"object is a map, not a list or text"};
  return obj;
}

// A missing key gives an empty optional; only an unknown object or a wrong type is an error.
Result<std::optional<Value>> Document::get(ObjId map, std::string_view key) const {
  Result<Object*> obj = object(map, ObjType::Map);
  if (!obj)
    return std::move(obj).take_error();
  auto it = (*obj)->entries.find(key);
  if (it == (*obj)->entries.end())
    return std::optional<Value>();
  return std::optional<Value>(it->second.value);
}

Result<std::optional<Value>> Document::get(ObjId list, std::size_t index) const {
  Result<Object*> obj = object(list, ObjType::List);
  if (!obj)
    return std::move(obj).take_error();
  const Object& o = **obj;
  if (index >= o.seq.size())
    return out_of_range(index, o.seq.size());
  // The element's payload indexes the list's values table.
  return std::optional<Value>(o.values[o.seq.at(index).payload()]);
}

Result<std::vector<std::string>> Document::keys(ObjId map) const {
  Result<Object*> obj = object(map, ObjType::Map);
  if (!obj)
    return std::move(obj).take_error();
  std::vector<std::string> out;
  for (const auto& [key, entry] : (*obj)->entries)
    out.push_back(key);
  return out;
}

// Lists the objects recorded as displaced under (map, key), leaving out the one the key holds now.
Result<std::vector<ObjRef>> Document::displaced(ObjId map, std::string_view key) const {
  Result<Object*> obj = object(map, ObjType::Map);
  if (!obj)
    return std::move(obj).take_error();
  std::vector<ObjRef> out;
  auto it = displaced_.find({object_key(map), std::string(key)});
  if (it == displaced_.end())
    return out;
  auto held = (*obj)->entries.find(key);
  for (const ObjRef& ref : it->second) {
    if (held == (*obj)->entries.end() || held->second.value != Value(ref))
      out.push_back(ref);
  }
  return out;
}

void Document::watch_text(ObjId text) {
  watched_ = text;
  // Patches collected for the previously watched text are dropped.
  text_patches_.clear();
}

Result<std::size_t> Document::length(ObjId list_or_text) const {
  Result<Object*> obj = sequence_object(list_or_text);
  if (!obj)
    return std::move(obj).take_error();
  return (*obj)->seq.size();
}

Result<std::string> Document::text(ObjId text) const {
  Result<Object*> obj = object(text, ObjType::Text);
  if (!obj)
    return std::move(obj).take_error();
  // Two passes: the first sums the UTF-8 length of each code point (1 byte below 0x80, 2 below
  // 0x800, 3 below 0x10000, else 4) so the string is allocated once, the second encodes into it.
  std::size_t bytes = 0;
  (*obj)->seq.for_each_visible([&bytes](const SeqElem& e) {
    std::uint32_t c = e.payload();
    bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  });
  std::string out(bytes, '\0');
  char* end = out.data();
  (*obj)->seq.for_each_visible([&end](const SeqElem& e) { end = write_utf8(end, e.payload()); });
  out.resize(static_cast<std::size_t>(end - out.data()));
  return out;
}

Result<ObjId> Document::local_op(Op op) {
  // The op takes counters max_op_ + 1 onward, one per counter of op_width: with max_op_ 9, an
  // InsertText of three code points takes 10, 11 and 12 and leaves max_op_ at 12. The check keeps
  // its last counter within kMaxCounter.
  std::uint64_t counter = max_op_ + 1;
  std::uint64_t width = op_width(op);
  if (counter > kMaxCounter || width > kMaxCounter - counter + 1) {
    return Error{"the document has used up its operation counters"};
  }
  if (!pending_) {
    // The first queued op fixes the change's start_op.
    pending_ = std::make_unique<Pending>();
    pending_->start_op = counter;
  }
  apply_op(op, counter, self_);
  max_op_ = counter + width - 1;
  pending_->ops.push_back(std::move(op));
  ++revision_;
  // The first counter is the id of any object this op creates.
  return ObjId{counter, self_};
}

Status Document::put(ObjId map, std::string_view key, Scalar value) {
  Result<Object*> obj = object(map, ObjType::Map);
  if (!obj)
    return std::move(obj).take_error();
  // The map is named by its document actor index; commit rewrites it into the change's own actor
  // table.
  Result<ObjId> done = local_op(
      Op{OpKind::Put, OpRef{map.actor, map.counter}, {}, std::string(key), to_op_value(std::move(value))});
  if (!done)
    return std::move(done).take_error();
  return {};
}

Result<ObjId> Document::put_object(ObjId map, std::string_view key, ObjType type) {
  Result<Object*> obj = object(map, ObjType::Map);
  if (!obj)
    return std::move(obj).take_error();
  return local_op(Op{OpKind::Put, OpRef{map.actor, map.counter}, {}, std::string(key), type});
}

Result<ObjId> Document::put_placed_object(ObjId map, std::string_view key, ObjType type) {
  Result<Object*> obj = object(map, ObjType::Map);
  if (!obj)
    return std::move(obj).take_error();
  if (actors_.size() >= kMaxActors)
    return Error{"too many actors in the document"};
  Result<ObjId> done =
      local_op(Op{OpKind::Put, OpRef{map.actor, map.counter}, {}, std::string(key), PlacedObject{type}});
  if (!done)
    return std::move(done).take_error();
  // A placed object is named by its place (map, key and type), not by the op's counter.
  return placed_id(map, key, type);
}

Status Document::insert(ObjId list, std::size_t index, Scalar value) {
  Result<Object*> obj = object(list, ObjType::List);
  if (!obj)
    return std::move(obj).take_error();
  const Sequence& seq = (*obj)->seq;
  // An index equal to the length appends.
  if (index > seq.size())
    return out_of_range(index, seq.size());
  OpRef ref = ref_before(seq, index);
  Result<ObjId> done =
      local_op(Op{OpKind::Insert, OpRef{list.actor, list.counter}, ref, {}, to_op_value(std::move(value))});
  if (!done)
    return std::move(done).take_error();
  return {};
}

Result<ObjId> Document::insert_object(ObjId list, std::size_t index, ObjType type) {
  Result<Object*> obj = object(list, ObjType::List);
  if (!obj)
    return std::move(obj).take_error();
  const Sequence& seq = (*obj)->seq;
  if (index > seq.size())
    return out_of_range(index, seq.size());
  OpRef ref = ref_before(seq, index);
  return local_op(Op{OpKind::Insert, OpRef{list.actor, list.counter}, ref, {}, type});
}

Status Document::splice_text(ObjId text, std::size_t index, std::size_t remove, std::string_view insert) {
  Result<Object*> obj = object(text, ObjType::Text);
  if (!obj)
    return std::move(obj).take_error();
  const Sequence& seq = (*obj)->seq;
  if (index > seq.size())
    return out_of_range(index, seq.size());
  // Compared against seq.size() - index so that a large remove does not overflow a sum.
  if (remove > seq.size() - index)
    return out_of_range(index + remove, seq.size());
  OpRef target{text.actor, text.counter};
  // The reference is the element before index, which the deletions below leave in place, so the
  // insertion lands where the removed text was.
  OpRef ref = ref_before(seq, index);

  std::vector<SeqElem> removed = seq.visible_range(index, remove);
  // Removed elements by one actor with consecutive counters become one Delete: (A,5), (A,6),
  // (A,7), (B,2) gives Delete (A,5) count 3 and Delete (B,2) count 1.
  for (std::size_t i = 0; i < removed.size();) {
    std::size_t run = 1;
    while (i + run < removed.size() && removed[i + run].actor == removed[i].actor &&
           removed[i + run].counter == removed[i].counter + run) {
      ++run;
    }
    Result<ObjId> done =
        local_op(Op{OpKind::Delete, target, {removed[i].actor, removed[i].counter}, {}, {}, run});
    if (!done)
      return std::move(done).take_error();
    i += run;
  }
  if (insert.empty())
    return {};
  // Invalid bytes become U+FFFD before counting, so count matches the code points the op carries.
  std::string valid = model::to_valid_utf8(insert);
  std::uint64_t count = count_code_points(valid);
  Result<ObjId> done = local_op(Op{OpKind::InsertText, target, ref, std::move(valid), {}, count});
  if (!done)
    return std::move(done).take_error();
  return {};
}

std::optional<ChangeHash> Document::commit() {
  if (!pending_)
    return std::nullopt;
  Change change;
  change.actor = actor();
  // The change takes the next seq for this actor and depends on the current heads.
  change.seq = actor_seq_[self_] + 1;
  change.start_op = pending_->start_op;
  change.deps = heads_;
  change.actors.push_back(actor());
  change.ops = std::move(pending_->ops);
  pending_.reset();

  // Op references use document actor indices until here; a change carries its own actor table.
  std::vector<std::uint32_t> slot(actors_.size(), UINT32_MAX);
  slot[self_] = 0;
  auto translate = [&](OpRef& ref) {
    if (ref.counter == 0) {
      ref.actor = 0;
      return;
    }
    if (slot[ref.actor] == UINT32_MAX) {
      slot[ref.actor] = static_cast<std::uint32_t>(change.actors.size());
      change.actors.push_back(actors_[ref.actor]);
    }
    ref.actor = slot[ref.actor];
  };
  for (Op& op : change.ops) {
    translate(op.obj);
    // A Put's ref is not encoded, so it is left untranslated.
    if (op.kind != OpKind::Put)
      translate(op.ref);
  }
  seal_change(change);
  // The hash is copied before the change is moved into record.
  ChangeHash hash = change.hash;
  record(std::move(change), self_);
  return hash;
}

Status splice_text_diffed(Document& doc, ObjId text, std::string_view new_text) {
  Result<std::string> current = doc.text(text);
  if (!current)
    return std::move(current).take_error();
  const std::string& old_text = *current;
  std::string repaired;
  std::string_view wanted = new_text;
  // The diff is taken against repaired text, so it matches what splice_text would insert.
  if (!model::is_valid_utf8(new_text)) {
    repaired = model::to_valid_utf8(new_text);
    wanted = repaired;
  }
  auto continuation = [](std::string_view s, std::size_t i) {
    return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
  };
  // Finds the longest common byte prefix and suffix and splices only the middle: old "cat" and new
  // "cart" share prefix "ca" (2) and suffix "t" (1), giving index 2, remove 0 and insert "r".
  std::size_t limit = std::min(old_text.size(), wanted.size());
  std::size_t prefix = 0;
  while (prefix < limit && old_text[prefix] == wanted[prefix])
    ++prefix;
  // Backs off until neither string has a continuation byte at prefix, so the cut falls on a code
  // point start in both.
  while (prefix > 0 && (continuation(old_text, prefix) || continuation(wanted, prefix)))
    --prefix;
  std::size_t suffix = 0;
  // Bounded by limit - prefix so that prefix and suffix never overlap in the shorter string.
  while (suffix < limit - prefix &&
         old_text[old_text.size() - 1 - suffix] == wanted[wanted.size() - 1 - suffix]) {
    ++suffix;
  }
  // The suffix bytes are identical in both strings, so checking old_text is enough.
  while (suffix > 0 && continuation(old_text, old_text.size() - suffix))
    --suffix;
  // Equal texts produce no ops.
  if (prefix == old_text.size() && prefix == wanted.size())
    return {};
  std::string_view old_view(old_text);
  // splice_text counts in code points, so the byte offsets are converted.
  std::size_t index = count_code_points(old_view.substr(0, prefix));
  std::size_t remove = count_code_points(old_view.substr(prefix, old_text.size() - prefix - suffix));
  return doc.splice_text(text, index, remove, wanted.substr(prefix, wanted.size() - prefix - suffix));
}

}  // namespace dbc::platform::crdt
