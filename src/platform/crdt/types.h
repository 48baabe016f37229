#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace dbc::platform::crdt {

// Identity of a replica that writes changes: 16 random bytes.
using ActorId = std::array<std::uint8_t, 16>;
// SHA-256 of a change's encoded bytes; names the change in dependencies and heads.
using ChangeHash = std::array<std::uint8_t, 32>;

ActorId random_actor();
std::string to_hex(const std::uint8_t* bytes, std::size_t size);
template <std::size_t N>
std::string to_hex(const std::array<std::uint8_t, N>& bytes) {
  return to_hex(bytes.data(), N);
}
// Reads what to_hex wrote for an actor: exactly 32 lowercase hex digits.
bool actor_from_hex(std::string_view hex, ActorId& out);

enum class ObjType : std::uint8_t { Map, List, Text };

// Names an object inside one Document: the id of the operation that created it (the root map is
// {0, 0}). Valid only for the Document it came from.
struct ObjId {
  std::uint64_t counter = 0;
  std::uint32_t actor = 0;
  bool operator==(const ObjId&) const = default;
};

// An object found at a map key or list index.
struct ObjRef {
  ObjId id;
  ObjType type = ObjType::Map;
  bool operator==(const ObjRef&) const = default;
};

// A scalar as written: string, signed or unsigned 64-bit integer, or boolean.
using Scalar = std::variant<std::string, std::int64_t, std::uint64_t, bool>;
// What a read finds: a scalar with its kind, or an object with its type.
using Value = std::variant<std::string, std::int64_t, std::uint64_t, bool, ObjRef>;

}  // namespace dbc::platform::crdt
