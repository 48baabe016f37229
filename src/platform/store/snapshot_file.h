#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/result.h"
#include "platform/crdt/types.h"

namespace dbc::platform::store {

// A snapshot file "<actor>.snapshot": a document snapshot and, for each log it covers, the last
// record it holds, where reading that log resumes. Only the replica holding the actor's log
// writes it, under a hidden temporary name renamed into place, and no log is ever changed for
// it. Log readers look only at "*.log" files, so replicas that do not know snapshots ignore it.
//
// Header (44 bytes, integers little-endian): the magic "DBCWSNP1", u32 format version, u64 number
// of changes covered, u32 size and u32 CRC-32 of the log table, u64 size and u32 CRC-32 of the
// document snapshot, u32 CRC-32 of the preceding 40 bytes. Then the log table: n logs (LEB128),
// each: file name (length, bytes), actor (16 bytes), sequence number, first and end byte of the
// record in the log (LEB128), the change's hash (32 bytes). Then the document snapshot.
inline constexpr std::size_t kSnapshotHeaderSize = 44;
inline constexpr std::uint32_t kSnapshotFileVersion = 1;

// The last record of one log that a snapshot covers.
struct LogPoint {
  std::string name;
  crdt::ActorId actor{};
  std::uint64_t seq = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  crdt::ChangeHash hash{};
};

struct SnapshotHeader {
  std::uint64_t covered = 0;
  std::uint32_t table_size = 0;
  std::uint32_t table_crc = 0;
  std::uint64_t state_size = 0;
  std::uint32_t state_crc = 0;
  std::uint64_t body_size() const { return std::uint64_t{table_size} + state_size; }
};

bool is_snapshot_name(const std::string& name);
std::string snapshot_name(const crdt::ActorId& actor);

// The header and log table; the document snapshot `state` follows them in the file.
std::string encode_snapshot_prefix(std::uint64_t covered, const std::vector<LogPoint>& logs,
                                   std::string_view state);

// Checks the magic, the header's checksum and the format version.
Result<SnapshotHeader> parse_snapshot_header(std::string_view bytes);
// Checks the body (everything after the header) against the header and reads the log table;
// `state` is set to the document snapshot inside `body`.
Result<std::vector<LogPoint>> parse_snapshot_body(const SnapshotHeader& header, std::string_view body,
                                                  std::string_view& state);

// Up to `size` bytes of the file from `offset`.
Result<std::string> read_file_range(const std::string& path, std::uint64_t offset, std::uint64_t size);
// The same for the regular file open as `fd` (named `path` in errors).
Result<std::string> read_open_file_range(int fd, const std::string& path, std::uint64_t offset,
                                         std::uint64_t size);

// Writes `prefix` + `state` to `folder`/`name` through a hidden temporary file and a rename, so
// readers see the old file or the whole new one.
Status write_snapshot_file(const std::string& folder, const std::string& name, std::string_view prefix,
                           std::string_view state);

}  // namespace dbc::platform::store
