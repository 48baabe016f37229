#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crdt/types.h"

namespace dbc::platform::store {

// A replica's log file: a header, then records. Each record is a little-endian u32 payload length,
// a little-endian u32 CRC-32 of the payload, and the payload (one encoded change). Each record is
// written with one pwrite() right after the last intact one, and never rewritten.
//
// Header (44 bytes): the magic "DBCWLOG1", the writer's actor id (16 bytes), the id of the machine
// that created the file (16 bytes, zero when unknown) and a CRC-32 of the preceding 40 bytes.
// The last magic byte is the format version.
//
// Readers take a longer length field for damage, so writers never write a larger payload.
inline constexpr std::size_t kHeaderSize = 44;
inline constexpr std::size_t kRecordOverhead = 8;
inline constexpr std::size_t kMaxRecordPayload = std::size_t{64} << 20;

using MachineId = std::array<std::uint8_t, 16>;

struct LogHeader {
  crdt::ActorId actor{};
  MachineId machine{};
};

std::uint32_t crc32(std::string_view bytes);

std::string encode_header(const LogHeader& header);
// Empty when `bytes` does not start with a complete, intact header.
std::optional<LogHeader> parse_header(std::string_view bytes);

// True for the header of a log in another format version than this one.
bool is_other_version(std::string_view bytes);

// True for a start of a header that is not complete yet (including no bytes at all).
bool is_header_prefix(std::string_view bytes);

std::string encode_record(std::string_view payload);

// How a run of records ends: cleanly; in a record that is not complete yet (a torn write, or one
// still being written); or in a damaged record followed by more bytes, after which nothing in
// the file can be trusted.
enum class Tail { Clean, Incomplete, Corrupt };

struct ParsedRecords {
  std::vector<std::string_view> payloads;
  std::size_t consumed = 0;  // bytes of complete, intact records
  Tail tail = Tail::Clean;
};

// Parses the records at the start of `bytes` (views point into `bytes`).
ParsedRecords parse_records(std::string_view bytes);

// A log read as it grows: where the next read starts, its header once read, how the last read
// ended, and whether reading stopped for good (not a log of ours, or a damaged record).
struct LogCursor {
  std::size_t offset = 0;
  std::optional<LogHeader> header;
  Tail tail = Tail::Clean;
  bool stopped = false;
};

// What one read of a log found past its cursor.
struct LogRead {
  // How the header stood: read (now or before), not complete yet, or not ours.
  enum class Header : std::uint8_t { Read, Incomplete, OtherVersion, NotALog };
  struct Record {
    std::size_t offset = 0;  // of the record in the file
    std::string_view payload;
  };
  Header header = Header::Read;
  std::vector<Record> records;
};

// Reads `bytes`, the file from `cursor.offset` on: the header while none was read, then every
// whole record; the cursor moves past them, and stops at a header not ours or a damaged record.
// Every reader of our logs reads through this, so all treat damage alike.
LogRead read_log(LogCursor& cursor, std::string_view bytes);

}  // namespace dbc::platform::store
