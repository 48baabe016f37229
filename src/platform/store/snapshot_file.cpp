/*
 * Builds, checks, reads and writes workspace snapshot files. encode_snapshot_prefix lays out the
 * fixed header and the log table, whose CRCs let readers reject damage. A reader must parse the
 * header first, since parse_snapshot_body takes the body size and both CRCs from it. The range
 * readers fetch the bytes, and write_snapshot_file puts a whole file in place through a temporary
 * name and a rename.
 */
#include "platform/store/snapshot_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "model/unique_fd.h"
#include "platform/crdt/varint.h"
#include "platform/store/log_format.h"

namespace dbc::platform::store {
namespace {

constexpr std::string_view kMagic = "DBCWSNP1";
constexpr std::string_view kSuffix = ".snapshot";

// Least significant byte first: value 0x0102 with 4 bytes appends 02 01 00 00.
void put_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Walks from the highest byte down, shifting left each time, so it inverts put_le; the caller must
// make sure bytes holds at + size bytes.
std::uint64_t get_le(std::string_view bytes, std::size_t at, int size) {
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

// Loops over partial writes and retries on EINTR; a write of zero bytes counts as failure so the
// loop cannot spin forever.
Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return Error{n < 0 ? std::strerror(errno) : "short write"};
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

// Needs at least one character before the suffix and rejects dot names, so hidden temporary files
// are never taken for snapshots.
bool is_snapshot_name(const std::string& name) {
  return name.size() > kSuffix.size() && name[0] != '.' &&
         name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

std::string snapshot_name(const crdt::ActorId& actor) {
  return crdt::to_hex(actor) + std::string(kSuffix);
}

std::string encode_snapshot_prefix(std::uint64_t covered, const std::vector<LogPoint>& logs,
                                   std::string_view state) {
  std::string table;
  crdt::put_uleb(table, logs.size());
  for (const LogPoint& log : logs) {
    crdt::put_string(table, log.name);
    crdt::put_fixed(table, log.actor);
    crdt::put_uleb(table, log.seq);
    crdt::put_uleb(table, log.start);
    crdt::put_uleb(table, log.end);
    crdt::put_fixed(table, log.hash);
  }
  // Header offsets: magic 0–7, version 8–11, covered 12–19, table size 20–23, table CRC 24–27,
  // state size 28–35, state CRC 36–39, header CRC 40–43, 44 bytes in all, the offsets
  // parse_snapshot_header reads.
  std::string out(kMagic);
  put_le(out, kSnapshotFileVersion, 4);
  put_le(out, covered, 8);
  put_le(out, table.size(), 4);
  put_le(out, crc32(table), 4);
  put_le(out, state.size(), 8);
  put_le(out, crc32(state), 4);
  // Computed over the 40 bytes appended so far, before the CRC itself is added.
  put_le(out, crc32(out), 4);
  return out + table;
}

Result<SnapshotHeader> parse_snapshot_header(std::string_view bytes) {
  // Magic and header CRC are checked before the version, so an unrelated or damaged file reads as
  // not a snapshot rather than as another version.
  if (bytes.size() < kSnapshotHeaderSize || bytes.substr(0, kMagic.size()) != kMagic ||
      crc32(bytes.substr(0, kSnapshotHeaderSize - 4)) != get_le(bytes, kSnapshotHeaderSize - 4, 4)) {
    return Error{"not a workspace snapshot"};
  }
  std::uint64_t version = get_le(bytes, 8, 4);
  if (version != kSnapshotFileVersion)
    return Error{"unsupported snapshot format version " + std::to_string(version)};
  SnapshotHeader header;
  header.covered = get_le(bytes, 12, 8);
  header.table_size = static_cast<std::uint32_t>(get_le(bytes, 20, 4));
  header.table_crc = static_cast<std::uint32_t>(get_le(bytes, 24, 4));
  header.state_size = get_le(bytes, 28, 8);
  header.state_crc = static_cast<std::uint32_t>(get_le(bytes, 36, 4));
  return header;
}

Result<std::vector<LogPoint>> parse_snapshot_body(const SnapshotHeader& header, std::string_view body,
                                                  std::string_view& state) {
  // The body must be exactly table plus state; any extra or missing byte fails.
  if (body.size() != header.body_size())
    return Error{body.size() < header.body_size() ? "snapshot is truncated" : "snapshot has trailing bytes"};
  std::string_view table = body.substr(0, header.table_size);
  state = body.substr(header.table_size);
  if (crc32(table) != header.table_crc || crc32(state) != header.state_crc)
    return Error{"snapshot is damaged"};
  crdt::ByteReader in(table);
  std::vector<LogPoint> logs(in.count(16 + 32 + 4));
  for (LogPoint& log : logs) {
    log.name = std::string(in.string());
    log.actor = in.fixed<16>();
    log.seq = in.uleb();
    log.start = in.uleb();
    log.end = in.uleb();
    log.hash = in.fixed<32>();
    // Empty byte ranges and names containing a slash are refused, so every name stays a file
    // inside the folder.
    if (!in.failed() && (log.end <= log.start || log.name.find('/') != std::string::npos))
      in.fail();
  }
  // Leftover bytes after the last entry also make the table malformed.
  if (in.failed() || !in.at_end())
    return Error{"snapshot has a malformed log table"};
  return logs;
}

Result<std::string> read_file_range(const std::string& path, std::uint64_t offset, std::uint64_t size) {
  model::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid())
    return Error{"cannot read " + path + ": " + std::strerror(errno)};
  return read_open_file_range(fd.get(), path, offset, size);
}

Result<std::string> read_open_file_range(int fd, const std::string& path, std::uint64_t offset,
                                         std::uint64_t size) {
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return Error{"cannot read " + path + ": " + std::strerror(errno)};
  if (!S_ISREG(st.st_mode))
    return Error{path + " is not a regular file"};
  auto file_size = static_cast<std::uint64_t>(st.st_size);
  // An offset at or past the end gives an empty result, not an error; otherwise the size is
  // clamped, e.g. a 100-byte file, offset 90, size 50 reads 10 bytes.
  std::string out(offset >= file_size ? 0 : std::min(size, file_size - offset), '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return Error{"cannot read " + path + ": " + std::strerror(errno)};
    // The file shrank after fstat; the result is cut to what was read.
    if (n == 0)
      break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

Status write_snapshot_file(const std::string& folder, const std::string& name, std::string_view prefix,
                           std::string_view state) {
  std::string temp = folder + "/." + name + ".tmp";
  model::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.valid())
    return Error{"cannot write a snapshot: " + std::string(std::strerror(errno))};
  Status written = write_all(fd.get(), prefix);
  if (written)
    written = write_all(fd.get(), state);
  // The rename happens only after both writes succeed, so a failure never replaces the existing
  // snapshot.
  if (written && ::rename(temp.c_str(), (folder + "/" + name).c_str()) != 0)
    written = Error{std::strerror(errno)};
  // Any failure removes the temporary file and leaves the old snapshot as it was.
  if (!written) {
    ::unlink(temp.c_str());
    return Error{"cannot write a snapshot: " + written.error()};
  }
  return {};
}

}  // namespace dbc::platform::store
