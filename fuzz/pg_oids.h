#pragma once

#include <cstdint>

namespace dbc::fuzz {

// The column types the value target picks from (by the first two bytes of an input, modulo the
// count): scalars with decoders, their array types, and types shown as a placeholder (interval,
// timetz, money, oid, an extension type, interval[], none). Append only: seeds name positions.
inline constexpr std::uint32_t kPgOids[] = {
    16,   17,   19,   20,   21,   23,   25,   114,  700,  701,  1042, 1043, 1082,  1083, 1114,
    1184, 1700, 2950, 3802, 1000, 1001, 1003, 1016, 1005, 1007, 1009, 199,  1021,  1022, 1014,
    1015, 1182, 1183, 1115, 1185, 1231, 2951, 3807, 1186, 1266, 790,  26,   16385, 1187, 0};

}  // namespace dbc::fuzz
