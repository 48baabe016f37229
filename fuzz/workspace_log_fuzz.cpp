// The workspace reader on whole files: a folder holding one log (and, when the first byte says
// so, a snapshot file) is opened as a workspace. The first byte can also ask for the checksums
// to be set right, so records reach the change decoder and the merge. Opening never fails on
// damaged files, and the folder opened again, after a snapshot of what was read, reads the same.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "doc_dump.h"
#include "fuzz_check.h"
#include "platform/store/log_format.h"
#include "platform/store/snapshot_file.h"
#include "platform/store/workspace.h"

namespace store = dbc::platform::store;
using dbc::fuzz::check;

namespace {

// Bits of the first input byte. Log checksums are set right after the log and snapshot are split
// apart, so they cover the log part only. The snapshot bit makes the rest of the input a 4-byte
// little-endian log length, the log, then the snapshot. The snapshot-checksum bit matters only
// when a snapshot is written.
constexpr std::uint8_t kFixLogChecksums = 1;
constexpr std::uint8_t kWithSnapshot = 2;
constexpr std::uint8_t kFixSnapshotChecksums = 4;

// Reads `width` bytes at `offset` as little-endian, from the highest byte down; for example bytes
// 01 02 with width 2 give 0x0201. There is no bounds check, so the caller keeps `offset + width`
// within `bytes`.
std::uint64_t get_le(std::string_view bytes, std::size_t offset, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;)
    value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

// Writes `value` as four little-endian bytes at `offset`; the caller keeps the four bytes within
// `bytes`.
void put_le(std::string& bytes, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i)
    bytes[offset + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

// The header checksum covers its first 40 bytes and is stored at 40. Each record carries a 4-byte
// length at its start and a checksum at +4 over `length` payload bytes from +8. The walk stops at
// the first record whose length runs past the end, so later bytes stay damaged as given.
void fix_log_checksums(std::string& log) {
  if (log.size() < store::kHeaderSize)
    return;
  put_le(log, 40, store::crc32(std::string_view(log).substr(0, 40)));
  std::size_t at = store::kHeaderSize;
  while (at + store::kRecordOverhead <= log.size()) {
    const std::uint64_t length = get_le(log, at, 4);
    // Written as a subtraction from the remaining size, so a length near 2^32 cannot wrap `at +
    // length` round to a small value.
    if (length > log.size() - at - store::kRecordOverhead)
      break;
    put_le(log, at + 4, store::crc32(std::string_view(log).substr(at + 8, length)));
    at += store::kRecordOverhead + length;
  }
}

// The table length sits at 20. The table and the rest of the body get their checksums at 24 and 36
// only when that length fits inside the body. The header checksum at 40 comes last because it
// covers bytes 0 to 39, which include both fresh values.
void fix_snapshot_checksums(std::string& snapshot) {
  if (snapshot.size() < store::kSnapshotHeaderSize)
    return;
  const std::string_view body = std::string_view(snapshot).substr(store::kSnapshotHeaderSize);
  const std::uint64_t table_size = get_le(snapshot, 20, 4);
  if (table_size <= body.size()) {
    put_le(snapshot, 24, store::crc32(body.substr(0, table_size)));
    put_le(snapshot, 36, store::crc32(body.substr(table_size)));
  }
  put_le(snapshot, 40, store::crc32(std::string_view(snapshot).substr(0, 40)));
}

// A failure to write the scratch file is a check failure, kept apart from whatever the input does
// to the reader.
void write_file(const std::string& path, std::string_view bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  check(file != nullptr, "cannot write the scratch folder");
  check(std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size(), "cannot write the scratch folder");
  std::fclose(file);
}

// Unlinks every entry but "." and ".." without recursing; a missing folder and unlink errors are
// ignored.
void empty_folder(const std::string& folder) {
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..")
        ::unlink((folder + "/" + name).c_str());
    }
    ::closedir(dir);
  }
}

// Opening must succeed on any damage. Reported problems are drained and dropped, the document is
// dumped as text, and a snapshot is written, so a second call reads that snapshot alongside the
// log.
std::optional<std::string> open_and_read(const std::string& folder) {
  store::WorkspaceOptions options;
  options.sync = false;
  dbc::Result<std::unique_ptr<store::Workspace>> workspace = store::Workspace::open(folder, options);
  check(workspace.ok(), "a damaged folder stopped the workspace from opening");
  (void)(*workspace)->take_problems();
  std::optional<std::string> text = dbc::fuzz::dump((*workspace)->doc());
  check(text.has_value(), "an opened workspace cannot be read");
  check((*workspace)->write_snapshot().ok(), "a snapshot of what was read cannot be written");
  return text;
}

}  // namespace

// An empty input has no flag byte. The folder is named once per process and reused; mkdir fails
// harmlessly when it exists, and emptying it first keeps an earlier input's files out of this run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  static const std::string folder = "/dev/shm/dbc-fuzz-workspace-" + std::to_string(::getpid());
  ::mkdir(folder.c_str(), 0700);
  empty_folder(folder);

  const std::uint8_t flags = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string log(rest);
  std::string snapshot;
  // With fewer than 4 bytes after the flag, the whole rest is the log and no snapshot is written.
  // The length is clamped: 10 remaining bytes with a length field of 100 give a 6-byte log and an
  // empty snapshot file.
  if ((flags & kWithSnapshot) != 0 && rest.size() >= 4) {
    const std::size_t length = std::min<std::size_t>(get_le(rest, 0, 4), rest.size() - 4);
    log = std::string(rest.substr(4, length));
    snapshot = std::string(rest.substr(4 + length));
    if ((flags & kFixSnapshotChecksums) != 0)
      fix_snapshot_checksums(snapshot);
    write_file(folder + "/" + store::snapshot_name(dbc::fuzz::actor_of(0xEE)), snapshot);
  }
  if ((flags & kFixLogChecksums) != 0)
    fix_log_checksums(log);
  // The log is named by its header's actor in hex when the header parses, else "unnamed.log".
  const std::optional<store::LogHeader> header = store::parse_header(log);
  const std::string name = header ? dbc::platform::crdt::to_hex(header->actor) : std::string("unnamed");
  write_file(folder + "/" + name + ".log", log);

  // The second open sees the snapshot the first one wrote, and the two dumps must be equal.
  const std::optional<std::string> first = open_and_read(folder);
  const std::optional<std::string> again = open_and_read(folder);
  check(first == again, "the folder reads differently when opened again");
  empty_folder(folder);
  return 0;
}
