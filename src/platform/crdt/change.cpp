#include "platform/crdt/change.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "model/text.h"
#include "platform/crdt/utf8.h"
#include "platform/crdt/varint.h"

namespace dbc::platform::crdt {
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

// After the scalar tags (string, integers, booleans: 0 to 4).
enum ValueTag : std::uint8_t {
  kNewMap = 5,
  kNewList = 6,
  kNewText = 7,
  kPlacedMap = 8,
  kPlacedList = 9,
  kPlacedText = 10,
};

std::uint8_t type_tag(ObjType type, ValueTag map_tag) {
  return static_cast<std::uint8_t>(map_tag + (type == ObjType::Map ? 0 : type == ObjType::List ? 1 : 2));
}

void put_ref(std::string& out, const OpRef& ref) {
  put_uleb(out, ref.actor);
  put_uleb(out, ref.counter);
}

void put_value(std::string& out, const OpValue& value) {
  if (put_scalar(out, value))
    return;
  if (const auto* placed = std::get_if<PlacedObject>(&value)) {
    out.push_back(static_cast<char>(type_tag(placed->type, kPlacedMap)));
  } else {
    out.push_back(static_cast<char>(type_tag(std::get<ObjType>(value), kNewMap)));
  }
}

void put_op(std::string& out, const Op& op) {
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

bool read_ref(ByteReader& in, std::size_t actor_count, OpRef& ref) {
  std::uint64_t actor = in.uleb();
  ref.counter = in.uleb();
  if (in.failed() || actor >= actor_count || ref.counter > kMaxCounter)
    return false;
  ref.actor = static_cast<std::uint32_t>(actor);
  return ref.counter != 0 || ref.actor == 0;
}

bool read_value(ByteReader& in, OpValue& value) {
  switch (in.byte()) {
    case kString:
      value = std::string(in.string());
      break;
    case kInt:
      value = in.zigzag();
      break;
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

Result<Op> read_op(ByteReader& in, std::size_t actor_count) {
  Op op;
  std::uint8_t kind = in.byte();
  if (kind < 1 || kind > 4)
    return Error{"change holds an unknown operation kind"};
  op.kind = static_cast<OpKind>(kind);
  if (!read_ref(in, actor_count, op.obj))
    return Error{"change names an invalid object"};
  if (op.kind == OpKind::Put) {
    op.text = std::string(in.string());
    if (!read_value(in, op.value))
      return Error{"change holds an invalid value"};
    return op;
  }
  if (!read_ref(in, actor_count, op.ref))
    return Error{"change names an invalid element"};
  if (op.kind == OpKind::Insert) {
    if (!read_value(in, op.value) || std::holds_alternative<PlacedObject>(op.value))
      return Error{"change holds an invalid value"};
    return op;
  }
  if (op.kind == OpKind::InsertText) {
    op.text = std::string(in.string());
    if (in.failed() || op.text.empty() || !model::is_valid_utf8(op.text)) {
      return Error{"change holds invalid text"};
    }
    op.count = count_code_points(op.text);
    return op;
  }
  op.count = in.uleb();
  if (in.failed() || op.ref.counter == 0 || op.count == 0 || op.count > kMaxCounter - op.ref.counter + 1) {
    return Error{"change holds an invalid deletion"};
  }
  return op;
}

// Whether `ref` names the actor table in first-use order; `named` counts the other actors named
// so far.
bool names_in_order(const OpRef& ref, std::size_t& named) {
  if (ref.counter == 0 || ref.actor == 0 || ref.actor <= named)
    return true;
  if (ref.actor != named + 1)
    return false;
  ++named;
  return true;
}

Status read_ops(ByteReader& in, Change& change) {
  std::uint64_t count = in.uleb();
  if (in.failed() || count > in.remaining())
    return Error{"change is truncated"};
  change.ops.reserve(count);
  std::uint64_t next = change.start_op;
  std::size_t named = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    Result<Op> op = read_op(in, change.actors.size());
    if (!op)
      return std::move(op).take_error();
    if (!names_in_order(op->obj, named) || (op->kind != OpKind::Put && !names_in_order(op->ref, named)))
      return Error{"change has a non-canonical actor table"};
    std::uint64_t width = op_width(*op);
    if (width > kMaxCounter - next + 1)
      return Error{"change exceeds the counter range"};
    next += width;
    change.ops.push_back(std::move(op).value());
  }
  if (named + 1 != change.actors.size())
    return Error{"change has a non-canonical actor table"};
  return {};
}

}  // namespace

std::uint64_t op_width(const Op& op) {
  return op.kind == OpKind::InsertText ? op.count : 1;
}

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
  thread_local Hasher hasher;
  ChangeHash hash{};
  unsigned int size = 0;
  if (hasher.md == nullptr || hasher.ctx == nullptr ||
      EVP_DigestInit_ex2(hasher.ctx, hasher.md, nullptr) != 1 ||
      EVP_DigestUpdate(hasher.ctx, bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(hasher.ctx, hash.data(), &size) != 1 || size != hash.size()) {
    std::fputs("SHA-256 digest failed\n", stderr);
    std::abort();
  }
  return hash;
}

void seal_change(Change& change) {
  std::string& out = change.bytes;
  out.clear();
  out.push_back(static_cast<char>(kFormatVersion));
  put_fixed(out, change.actor);
  put_uleb(out, change.seq);
  put_uleb(out, change.start_op);
  put_uleb(out, change.deps.size());
  for (const ChangeHash& dep : change.deps)
    put_fixed(out, dep);
  put_uleb(out, change.actors.size() - 1);
  for (std::size_t i = 1; i < change.actors.size(); ++i) {
    put_fixed(out, change.actors[i]);
  }
  put_uleb(out, change.ops.size());
  for (const Op& op : change.ops)
    put_op(out, op);
  change.hash = sha256(out);
}

namespace {

Result<Change> read_change(ByteReader& in, std::string_view bytes) {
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
  if (change.seq == 0 || change.start_op == 0 || change.start_op > kMaxCounter) {
    return Error{"change has an invalid sequence number or counter"};
  }
  std::uint64_t dep_count = in.uleb();
  if (in.failed() || dep_count > in.remaining() / 32)
    return Error{"change is truncated"};
  for (std::uint64_t i = 0; i < dep_count; ++i)
    change.deps.push_back(in.fixed<32>());
  if (!std::is_sorted(change.deps.begin(), change.deps.end()) ||
      std::adjacent_find(change.deps.begin(), change.deps.end()) != change.deps.end()) {
    return Error{"change dependencies are not in canonical order"};
  }
  std::uint64_t actor_count = in.uleb();
  if (in.failed() || actor_count > in.remaining() / 16)
    return Error{"change is truncated"};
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
  change.bytes = std::string(bytes);
  change.hash = sha256(bytes);
  return change;
}

}  // namespace

Result<Change> decode_change(std::string_view bytes) {
  ByteReader in(bytes);
  Result<Change> change = read_change(in, bytes);
  if (in.overlong())
    return Error{"change holds a number in a longer form than needed"};
  return change;
}

}  // namespace dbc::platform::crdt
