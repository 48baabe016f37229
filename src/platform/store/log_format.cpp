/*
 * Encodes and parses the log file layout: a checksummed header followed by records prefixed with
 * their length and checksum, all integers little-endian. read_log is the incremental entry point.
 * A LogCursor carries the offset, the parsed header and whether reading has stopped, so a caller
 * passes the file's bytes from cursor.offset each time the file grows. parse_records decides where
 * intact data ends and whether what follows is an unfinished write or damage.
 */
#include "platform/store/log_format.h"

#include <algorithm>

namespace dbc::platform::store {
namespace {

constexpr std::string_view kMagic = "DBCWLOG1";

struct CrcTable {
  std::array<std::uint32_t, 256> entries{};
  constexpr CrcTable() {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k)
        c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entries[i] = c;
    }
  }
};
constexpr CrcTable kCrcTable;

void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint32_t get_u32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
  return value;
}

}  // namespace

std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes)
    c = kCrcTable.entries[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::string encode_header(const LogHeader& header) {
  std::string out(kMagic);
  out.append(reinterpret_cast<const char*>(header.actor.data()), header.actor.size());
  out.append(reinterpret_cast<const char*>(header.machine.data()), header.machine.size());
  // Magic, actor and machine make 8 + 16 + 16 = 40 bytes, and the checksum over them brings the
  // header to kHeaderSize.
  put_u32(out, crc32(out));
  return out;
}

std::optional<LogHeader> parse_header(std::string_view bytes) {
  if (bytes.size() < kHeaderSize || bytes.substr(0, kMagic.size()) != kMagic)
    return std::nullopt;
  if (crc32(bytes.substr(0, kHeaderSize - 4)) != get_u32(bytes.substr(kHeaderSize - 4)))
    return std::nullopt;
  LogHeader header;
  std::copy_n(bytes.begin() + 8, 16, header.actor.begin());
  std::copy_n(bytes.begin() + 24, 16, header.machine.begin());
  return header;
}

bool is_other_version(std::string_view bytes) {
  // True when all but the last magic byte agree and the last one, the version, differs; a log of
  // this version fails the test.
  std::string_view family = kMagic.substr(0, kMagic.size() - 1);
  return bytes.size() >= kMagic.size() && bytes.substr(0, family.size()) == family &&
         bytes[family.size()] != kMagic.back();
}

bool is_header_prefix(std::string_view bytes) {
  // True for fewer bytes than a full header when every byte present, up to the magic's length,
  // agrees with the magic; empty input counts.
  return bytes.size() < kHeaderSize && kMagic.substr(0, std::min(bytes.size(), kMagic.size())) ==
                                           bytes.substr(0, std::min(bytes.size(), kMagic.size()));
}

std::string encode_record(std::string_view payload) {
  std::string out;
  out.reserve(kRecordOverhead + payload.size());
  put_u32(out, static_cast<std::uint32_t>(payload.size()));
  put_u32(out, crc32(payload));
  out.append(payload);
  return out;
}

ParsedRecords parse_records(std::string_view bytes) {
  ParsedRecords out;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::string_view rest = bytes.substr(pos);
    if (rest.size() < kRecordOverhead) {
      out.tail = Tail::Incomplete;
      break;
    }
    std::uint32_t length = get_u32(rest);
    // A zero or oversized length is treated as damage at once, so a garbage length never makes the
    // reader wait for bytes that will not come.
    if (length == 0 || length > kMaxRecordPayload) {
      out.tail = Tail::Corrupt;
      break;
    }
    if (rest.size() - kRecordOverhead < length) {
      out.tail = Tail::Incomplete;
      break;
    }
    std::string_view payload = rest.substr(kRecordOverhead, length);
    if (crc32(payload) != get_u32(rest.substr(4))) {
      // A damaged last record may still be in the middle of being written; anything after it
      // means the file itself is damaged.
      out.tail = rest.size() == kRecordOverhead + length ? Tail::Incomplete : Tail::Corrupt;
      break;
    }
    out.payloads.push_back(payload);
    pos += kRecordOverhead + length;
  }
  // Only intact records count, so the next read starts at the first byte not yet trusted.
  out.consumed = pos;
  return out;
}

LogRead read_log(LogCursor& cursor, std::string_view bytes) {
  LogRead read;
  if (cursor.stopped)
    return read;
  if (!cursor.header) {
    // This is checked before parsing, so a header still being written is waited for rather than
    // taken as foreign.
    if (is_header_prefix(bytes)) {
      read.header = LogRead::Header::Incomplete;
      return read;
    }
    cursor.header = parse_header(bytes);
    if (!cursor.header) {
      read.header = is_other_version(bytes) ? LogRead::Header::OtherVersion : LogRead::Header::NotALog;
      cursor.stopped = true;
      return read;
    }
    cursor.offset = kHeaderSize;
    bytes.remove_prefix(kHeaderSize);
  }
  ParsedRecords parsed = parse_records(bytes);
  std::size_t at = cursor.offset;
  // File offsets follow from the cursor: after the 44-byte header, payloads of 10 and 3 bytes sit
  // at 44 and 62, and the cursor ends at 73.
  for (std::string_view payload : parsed.payloads) {
    read.records.push_back({at, payload});
    at += kRecordOverhead + payload.size();
  }
  cursor.offset += parsed.consumed;
  cursor.tail = parsed.tail;
  // An incomplete tail leaves the cursor running, so the next call retries from the same offset
  // once more bytes exist.
  cursor.stopped = parsed.tail == Tail::Corrupt;
  return read;
}

}  // namespace dbc::platform::store
