/*
 * Turns a Change into one canonical byte string with its SHA-256 hash, and turns such bytes back
 * into a Change, refusing any input that is not that canonical spelling. seal_change writes the
 * header, dependencies, extra actor table and ops through the put_* helpers, then stores the bytes
 * and hash in the change. decode_change drives a Reader through read_change, read_ops and read_op.
 * The Reader's sticky failure lets each step read on and test once. The decoder checks counter
 * ranges, sorted distinct dependencies, first-use actor order and trailing bytes, matching the
 * choices the encoder makes.
 */
#include "platform/doc/change.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "model/text.h"
#include "platform/doc/utf8.h"

namespace dbc::platform::doc {
namespace {

// Format of an encoded change (all integers unsigned LEB128 unless noted):
//   u8 version (1) | actor (16 bytes) | seq | start_op | n deps, n x 32-byte hashes (sorted) |
//   n other actors, n x 16 bytes | n ops | ops
// An op: u8 kind | obj (actor index, counter) | then by kind:
//   Put: key length, key bytes, value      Insert: ref (actor index, counter), value
//   InsertText: ref, text length, UTF-8    Delete: ref, count
// A value: u8 tag | 0 string (length, bytes), 1 int (zigzag), 2 uint, 3 false, 4 true,
//   5 new map, 6 new list, 7 new text, 8 placed map, 9 placed list, 10 placed text (Put only).
// Every change has exactly one encoding, so equal changes have equal hashes: integers take their
// shortest form, and the other actors are distinct and listed in the order ops first name them.
constexpr std::uint8_t kFormatVersion = 1;

enum ValueTag : std::uint8_t {
  kString = 0,
  kInt = 1,
  kUint = 2,
  kFalse = 3,
  kTrue = 4,
  kNewMap = 5,
  kNewList = 6,
  kNewText = 7,
  kPlacedMap = 8,
  kPlacedList = 9,
  kPlacedText = 10,
};

// The three tags of a family run Map, List, Text, so the offset picks within it: a placed List
// gives kPlacedMap + 1 = 9, and a new Text gives kNewMap + 2 = 7. Any type other than Map or List
// takes the third slot.
std::uint8_t type_tag(ObjType type, ValueTag map_tag) {
  return static_cast<std::uint8_t>(map_tag + (type == ObjType::Map ? 0 : type == ObjType::List ? 1 : 2));
}

// Writes seven bits per byte, lowest group first, with the high bit set on every byte but the
// last; 300 becomes 0xAC 0x02. The loop stops as soon as the rest fits, so the output is always
// the shortest form, which Reader::uleb demands.
void put_uleb(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

void put_bytes(std::string& out, const std::uint8_t* data, std::size_t size) {
  out.append(reinterpret_cast<const char*>(data), size);
}

// The length prefix counts bytes, not code points.
void put_string(std::string& out, std::string_view text) {
  put_uleb(out, text.size());
  out.append(text);
}

void put_ref(std::string& out, const OpRef& ref) {
  put_uleb(out, ref.actor);
  put_uleb(out, ref.counter);
}

void put_value(std::string& out, const OpValue& value) {
  if (const auto* s = std::get_if<std::string>(&value)) {
    out.push_back(static_cast<char>(kString));
    put_string(out, *s);
  } else if (const auto* i = std::get_if<std::int64_t>(&value)) {
    out.push_back(static_cast<char>(kInt));
    auto u = static_cast<std::uint64_t>(*i);
    // Zigzag: -1 becomes 1, 1 becomes 2 and -2 becomes 3, so small numbers of either sign stay one
    // byte long.
    put_uleb(out, (u << 1) ^ (*i < 0 ? ~std::uint64_t{0} : 0));
  } else if (const auto* u = std::get_if<std::uint64_t>(&value)) {
    out.push_back(static_cast<char>(kUint));
    put_uleb(out, *u);
  } else if (const auto* b = std::get_if<bool>(&value)) {
    out.push_back(static_cast<char>(*b ? kTrue : kFalse));
  } else if (const auto* placed = std::get_if<PlacedObject>(&value)) {
    // A placed object writes only its type tag; no identifier follows.
    out.push_back(static_cast<char>(type_tag(placed->type, kPlacedMap)));
  } else {
    out.push_back(static_cast<char>(type_tag(std::get<ObjType>(value), kNewMap)));
  }
}

void put_op(std::string& out, const Op& op) {
  // The kind goes out as its raw enum value; read_op accepts only the bytes 1 to 4.
  out.push_back(static_cast<char>(op.kind));
  put_ref(out, op.obj);
  switch (op.kind) {
    case OpKind::Put:
      put_string(out, op.text);
      put_value(out, op.value);
      break;
    case OpKind::Insert:
      put_ref(out, op.ref);
      put_value(out, op.value);
      break;
    case OpKind::InsertText:
      put_ref(out, op.ref);
      put_string(out, op.text);
      break;
    case OpKind::Delete:
      put_ref(out, op.ref);
      put_uleb(out, op.count);
      break;
  }
}

// Bounds-checked reading; the first failure sticks and every later read yields zeros.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}

  bool failed() const { return failed_; }
  bool overlong() const { return overlong_; }
  bool at_end() const { return pos_ == data_.size(); }
  std::size_t remaining() const { return data_.size() - pos_; }

  // At the end of input this sets the sticky failure and yields 0, so callers may keep reading and
  // test failed() once.
  std::uint8_t byte() {
    if (failed_ || pos_ >= data_.size())
      return fail();
    return static_cast<std::uint8_t>(data_[pos_++]);
  }

  std::uint64_t uleb() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      std::uint8_t b = byte();
      if (failed_)
        return 0;
      // At shift 63 only bit 0 still fits in 64 bits, so any larger byte, including one with the
      // continuation bit, is refused.
      if (shift == 63 && b > 1)
        return fail();
      value |= std::uint64_t{b & 0x7Fu} << shift;
      if ((b & 0x80) == 0) {
        // A zero last byte after the first adds nothing: a longer spelling of a shorter number.
        if (b == 0 && shift > 0) {
          overlong_ = true;
          return fail();
        }
        return value;
      }
    }
    return fail();
  }

  std::string_view take(std::uint64_t size) {
    // The size is checked against the bytes left before substr, so a forged length fails here
    // instead of reaching past the end. The returned view points into the input, and callers copy
    // it into a std::string.
    if (failed_ || size > remaining()) {
      fail();
      return {};
    }
    std::string_view out = data_.substr(pos_, size);
    pos_ += size;
    return out;
  }

  template <std::size_t N>
  std::array<std::uint8_t, N> fixed() {
    std::array<std::uint8_t, N> out{};
    std::string_view raw = take(N);
    // On failure the array stays all zeros.
    if (!failed_)
      std::copy(raw.begin(), raw.end(), out.begin());
    return out;
  }

  std::uint8_t fail() {
    failed_ = true;
    return 0;
  }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
  bool failed_ = false;
  bool overlong_ = false;
};

// The actor index must fall inside the table, whose index 0 is the change's own actor. A counter
// of 0 is accepted only together with actor 0, and any counter above kMaxCounter is refused.
bool read_ref(Reader& in, std::size_t actor_count, OpRef& ref) {
  std::uint64_t actor = in.uleb();
  ref.counter = in.uleb();
  if (in.failed() || actor >= actor_count || ref.counter > kMaxCounter)
    return false;
  ref.actor = static_cast<std::uint32_t>(actor);
  return ref.counter != 0 || ref.actor == 0;
}

bool read_value(Reader& in, OpValue& value) {
  // After an earlier failure byte() yields 0, which reads as kString; take then fails too, so the
  // failed() test at the end is what catches a truncated value.
  switch (in.byte()) {
    case kString:
      value = std::string(in.take(in.uleb()));
      break;
    case kInt: {
      std::uint64_t z = in.uleb();
      // ~(z & 1) + 1 is 0 for even z and all ones for odd z. So z = 3 gives 1 ^ ~0 = -2, and z = 2
      // gives 1.
      value = static_cast<std::int64_t>((z >> 1) ^ (~(z & 1) + 1));
      break;
    }
    case kUint:
      value = in.uleb();
      break;
    case kFalse:
      value = false;
      break;
    case kTrue:
      value = true;
      break;
    case kNewMap:
      value = ObjType::Map;
      break;
    case kNewList:
      value = ObjType::List;
      break;
    case kNewText:
      value = ObjType::Text;
      break;
    case kPlacedMap:
      value = PlacedObject{ObjType::Map};
      break;
    case kPlacedList:
      value = PlacedObject{ObjType::List};
      break;
    case kPlacedText:
      value = PlacedObject{ObjType::Text};
      break;
    default:
      return false;
  }
  return !in.failed();
}

Result<Op> read_op(Reader& in, std::size_t actor_count) {
  Op op;
  std::uint8_t kind = in.byte();
  if (kind < 1 || kind > 4)
    return Error{"change holds an unknown operation kind"};
  op.kind = static_cast<OpKind>(kind);
  if (!read_ref(in, actor_count, op.obj))
    return Error{"change names an invalid object"};
  if (op.kind == OpKind::Put) {
    // If take fails, the key stays empty, and read_value then meets the sticky failure and reports
    // an invalid value.
    op.text = std::string(in.take(in.uleb()));
    if (!read_value(in, op.value))
      return Error{"change holds an invalid value"};
    return op;
  }
  if (!read_ref(in, actor_count, op.ref))
    return Error{"change names an invalid element"};
  if (op.kind == OpKind::Insert) {
    // Placed values are allowed only as Put values, never for Insert.
    if (!read_value(in, op.value) || std::holds_alternative<PlacedObject>(op.value))
      return Error{"change holds an invalid value"};
    return op;
  }
  if (op.kind == OpKind::InsertText) {
    op.text = std::string(in.take(in.uleb()));
    // Empty text is refused. count holds code points, not bytes, because op_width uses it as the
    // number of counters the op takes: "héllo" is 6 bytes but count 5.
    if (in.failed() || op.text.empty() || !model::is_valid_utf8(op.text)) {
      return Error{"change holds invalid text"};
    }
    op.count = count_code_points(op.text);
    return op;
  }
  op.count = in.uleb();
  // The deleted run ref.counter .. ref.counter + count - 1 must end by kMaxCounter. Writing the
  // test as a subtraction keeps the sum from overflowing: with counter 10, count may be at most
  // kMaxCounter - 9. Unlike read_ref, a ref counter of 0 is refused here.
  if (in.failed() || op.ref.counter == 0 || op.count == 0 || op.count > kMaxCounter - op.ref.counter + 1) {
    return Error{"change holds an invalid deletion"};
  }
  return op;
}

// Whether `ref` names the actor table in first-use order; `named` counts the other actors named
// so far.
bool names_in_order(const OpRef& ref, std::size_t& named) {
  // Refs with counter 0, refs to the own actor, and refs to an actor already named pass without
  // change. A new actor must be exactly the next index: with named = 2, actor 3 raises named to 3,
  // while actor 5 fails.
  if (ref.counter == 0 || ref.actor == 0 || ref.actor <= named)
    return true;
  if (ref.actor != named + 1)
    return false;
  ++named;
  return true;
}

Status read_ops(Reader& in, Change& change) {
  std::uint64_t count = in.uleb();
  // Every op takes at least one byte, so a count larger than the bytes left cannot be genuine; the
  // check also bounds the reserve below.
  if (in.failed() || count > in.remaining())
    return Error{"change is truncated"};
  change.ops.reserve(count);
  // next is the counter the following op would start at. The width check lets the last op end
  // exactly at kMaxCounter: with next = kMaxCounter, width 1 passes and width 2 fails.
  std::uint64_t next = change.start_op;
  std::size_t named = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    Result<Op> op = read_op(in, change.actors.size());
    if (!op)
      return std::move(op).take_error();
    // A Put carries no ref, so only its obj is checked.
    if (!names_in_order(op->obj, named) || (op->kind != OpKind::Put && !names_in_order(op->ref, named)))
      return Error{"change has a non-canonical actor table"};
    std::uint64_t width = op_width(*op);
    if (width > kMaxCounter - next + 1)
      return Error{"change exceeds the counter range"};
    next += width;
    change.ops.push_back(std::move(op).value());
  }
  // Each listed actor must be named by some op. actors also holds the own actor at index 0, so two
  // extra actors need named == 2.
  if (named + 1 != change.actors.size())
    return Error{"change has a non-canonical actor table"};
  return {};
}

}  // namespace

std::uint64_t op_width(const Op& op) {
  // InsertText takes one counter per code point; every other kind takes one.
  return op.kind == OpKind::InsertText ? op.count : 1;
}

// Aborts rather than return a hash that was not computed, so callers never see an unhashed change.
ChangeHash sha256(std::string_view bytes) {
  // Fetching the algorithm and allocating a context per call costs more than hashing a small
  // change, so each thread keeps one of each.
  struct Hasher {
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Hasher() {
      EVP_MD_CTX_free(ctx);
      EVP_MD_free(md);
    }
  };
  // Each thread has its own algorithm and context, so no locking is needed; both are freed when
  // the thread ends.
  thread_local Hasher hasher;
  ChangeHash hash{};
  unsigned int size = 0;
  // EVP_DigestInit_ex2 resets the reused context before each digest, and the size check ties the
  // output to ChangeHash's length.
  if (hasher.md == nullptr || hasher.ctx == nullptr ||
      EVP_DigestInit_ex2(hasher.ctx, hasher.md, nullptr) != 1 ||
      EVP_DigestUpdate(hasher.ctx, bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(hasher.ctx, hash.data(), &size) != 1 || size != hash.size()) {
    std::fputs("SHA-256 digest failed\n", stderr);
    std::abort();
  }
  return hash;
}

// Rebuilds change.bytes and replaces change.hash, so it must be called again after any edit. It
// expects actors[0] to be the change's own actor, which is why the loop starts at 1. Dependencies
// are written in their stored order, so the decoder accepts them only if they are already sorted
// and distinct.
void seal_change(Change& change) {
  std::string& out = change.bytes;
  out.clear();
  out.push_back(static_cast<char>(kFormatVersion));
  put_bytes(out, change.actor.data(), change.actor.size());
  put_uleb(out, change.seq);
  put_uleb(out, change.start_op);
  put_uleb(out, change.deps.size());
  for (const ChangeHash& dep : change.deps)
    put_bytes(out, dep.data(), dep.size());
  put_uleb(out, change.actors.size() - 1);
  for (std::size_t i = 1; i < change.actors.size(); ++i) {
    put_bytes(out, change.actors[i].data(), change.actors[i].size());
  }
  put_uleb(out, change.ops.size());
  for (const Op& op : change.ops)
    put_op(out, op);
  change.hash = sha256(out);
}

namespace {

Result<Change> read_change(Reader& in, std::string_view bytes) {
  std::uint8_t version = in.byte();
  if (in.failed())
    return Error{"change is empty"};
  if (version != kFormatVersion) {
    return Error{"unsupported change format version " + std::to_string(version)};
  }
  Change change;
  change.actor = in.fixed<16>();
  change.seq = in.uleb();
  change.start_op = in.uleb();
  if (in.failed())
    return Error{"change is truncated"};
  // seq and start_op must be at least 1, and start_op at most kMaxCounter.
  if (change.seq == 0 || change.start_op == 0 || change.start_op > kMaxCounter) {
    return Error{"change has an invalid sequence number or counter"};
  }
  std::uint64_t dep_count = in.uleb();
  // Each count is bounded by the bytes left divided by the entry size before the loop runs, so a
  // forged count fails fast instead of pushing entries one by one.
  if (in.failed() || dep_count > in.remaining() / 32)
    return Error{"change is truncated"};
  for (std::uint64_t i = 0; i < dep_count; ++i)
    change.deps.push_back(in.fixed<32>());
  // std::array compares byte by byte, so the dependencies must rise strictly in that order.
  if (!std::is_sorted(change.deps.begin(), change.deps.end()) ||
      std::adjacent_find(change.deps.begin(), change.deps.end()) != change.deps.end()) {
    return Error{"change dependencies are not in canonical order"};
  }
  std::uint64_t actor_count = in.uleb();
  if (in.failed() || actor_count > in.remaining() / 16)
    return Error{"change is truncated"};
  // The own actor goes first, so ref actor 0 means it. The duplicate test below covers it too, so
  // no extra entry may repeat it.
  change.actors.push_back(change.actor);
  for (std::uint64_t i = 0; i < actor_count; ++i)
    change.actors.push_back(in.fixed<16>());
  if (change.actors.size() > 1) {
    std::vector<ActorId> sorted = change.actors;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
      return Error{"change has a non-canonical actor table"};
  }
  if (Status ops = read_ops(in, change); !ops)
    return std::move(ops).take_error();
  if (in.failed())
    return Error{"change is truncated"};
  if (!in.at_end())
    return Error{"change has trailing bytes"};
  // The bytes are kept exactly as given, so the hash covers exactly what was read.
  change.bytes = std::string(bytes);
  change.hash = sha256(bytes);
  return change;
}

}  // namespace

Result<Change> decode_change(std::string_view bytes) {
  Reader in(bytes);
  Result<Change> change = read_change(in, bytes);
  // An overlong number first shows up as a failed read, which read_change reports as a truncated
  // or invalid change. This swaps in the specific message, whatever read_change returned.
  if (in.overlong())
    return Error{"change holds a number in a longer form than needed"};
  return change;
}

}  // namespace dbc::platform::doc
