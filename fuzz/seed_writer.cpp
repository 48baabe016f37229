// Writes the seed inputs of the binary fuzz targets into fuzz/corpus/<target>/, built from the
// values the unit tests use: the decoder tests' hand-built PostgreSQL values, changes and
// snapshots of documents edited as the document tests edit them, and log folders written by a
// real workspace holding the workspace document's mutations. Run by fuzz/seed-corpora.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "workspace/db_action.h"
#include "workspace/workspace_schema.h"
#include "doc_base.h"
#include "engines/postgres/pg_bytes.h"
#include "engines/postgres/pg_types.h"
#include "pg_oids.h"
#include "platform/crdt/document.h"
#include "platform/store/log_format.h"
#include "platform/store/workspace.h"

namespace crdt = dbc::platform::crdt;
namespace store = dbc::platform::store;
namespace pgt = dbc::engines::postgres::testing;
namespace oid = dbc::engines::postgres::oid;

namespace {

// Set once by main before any writer runs. Every seed lands in a target subfolder of it.
std::string corpus_root;

// The mkdir result is ignored, so an existing folder is fine. Only the target subfolder is
// created, so the corpus folder itself must already exist. A seed with the same name is
// overwritten.
void write_seed(const std::string& target, const std::string& name, const std::string& bytes) {
  const std::string folder = corpus_root + "/" + target;
  ::mkdir(folder.c_str(), 0755);
  std::ofstream(folder + "/seed-" + name, std::ios::binary) << bytes;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A value input: the type's position in kPgOids (16-bit big-endian), the NULL flag, the bytes.
std::string pg_input(std::uint32_t type_oid, const std::optional<std::string>& raw) {
  // Linear search for the type's position. type_oid must appear in kPgOids. For example, the entry
  // at index 16 is written as bytes 0x00 0x10.
  std::size_t index = 0;
  while (dbc::fuzz::kPgOids[index] != type_oid)
    ++index;
  // The target reads bit 0 of the third byte as NULL, so nullopt writes 1 and a value writes 0.
  // Bits 1 to 4 stay zero, so the target uses the value once and does not repeat it.
  return pgt::be16(static_cast<std::int64_t>(index)) + std::string(1, raw ? '\0' : '\1') + raw.value_or("");
}

void write_pg_values() {
  // 24 years from 2000 hold 6 leap years, so 24 × 365 + 6 = 8766 days reaches 2024-01-01. The
  // product is that day in microseconds.
  const std::int64_t jan_2024 = 8766LL * 86'400'000'000;
  const struct {
    const char* name;
    std::uint32_t type_oid;
    std::optional<std::string> raw;
  } values[] = {
      {"numeric-12.34", oid::kNumeric, pgt::numeric(2, 0, 0x0000, 2, {12, 3400})},
      {"numeric--0.050", oid::kNumeric, pgt::numeric(1, -1, 0x4000, 3, {500})},
      {"numeric-70000", oid::kNumeric, pgt::numeric(1, 1, 0x0000, 0, {7})},
      {"numeric-zero-scale-3", oid::kNumeric, pgt::numeric(0, 0, 0x0000, 3, {})},
      {"numeric-nan", oid::kNumeric, pgt::numeric(0, 0, 0xC000, 0, {})},
      {"numeric-inner-zeros", oid::kNumeric, pgt::numeric(3, 2, 0x4000, 0, {1, 2, 3})},
      {"bool", oid::kBool, std::string(1, '\1')},
      {"int2", oid::kInt2, pgt::be16(-32768)},
      {"int4", oid::kInt4, pgt::be32(42)},
      {"int8", oid::kInt8, pgt::be64(-9'000'000'000)},
      {"float4", oid::kFloat4, pgt::be32(0x3F000000)},
      {"float8", oid::kFloat8, pgt::be64(0x3FB999999999999A)},
      {"text", oid::kText, std::string("caf\xC3\xA9")},
      {"bpchar", oid::kBpchar, std::string("ab  ")},
      {"bytea", oid::kBytea, std::string("\x00\x01\x02", 3)},
      {"uuid", oid::kUuid,
       std::string("\x6f\x96\x19\xff\x8b\x86\x40\x11\xb4\x2d\x00\xc0\x4f\xc9\x64\xff", 16)},
      {"json", oid::kJson, std::string(R"({ "b" : 1, "a" : [ true, false, null ] })")},
      {"json-numbers", oid::kJson, std::string(R"([1.50, 1E5, 12345678901234567890123, -0])")},
      {"json-escapes", oid::kJson, std::string(R"(["\u00e9", "\/", "a\"b\\c", "\ud83d\ude00"])")},
      {"jsonb", oid::kJsonb, std::string(1, '\1') + R"({"a": 1})"},
      {"date", oid::kDate, pgt::be32(8766)},
      {"time", oid::kTime, pgt::be64(45'296'000'000)},
      {"timestamp", oid::kTimestamp, pgt::be64(jan_2024 + 123)},
      {"timestamptz", oid::kTimestamptz, pgt::be64(jan_2024 + 500'000)},
      {"timestamptz-bc", oid::kTimestamptz, pgt::be64(-730'486LL * 86'400'000'000)},
      {"interval-null", 1186, std::nullopt},
      {"int4-array", 1007, pgt::array1(oid::kInt4, {pgt::be32(1), std::nullopt, pgt::be32(-3)})},
      {"text-array", 1009, pgt::array1(oid::kText, {std::string("x"), std::string("y\"")})},
      {"numeric-array", 1231, pgt::array1(oid::kNumeric, {pgt::numeric(2, 0, 0x0000, 2, {12, 3400})})},
      {"date-array", 1182, pgt::array1(oid::kDate, {pgt::be32(8766)})},
      {"json-array", 199, pgt::array1(oid::kJson, {std::string(R"({"k": [1, 2]})")})},
      {"uuid-array", 2951, pgt::array1(oid::kUuid, {std::string(16, '\x11')})},
      {"float8-array", 1022, pgt::array1(oid::kFloat8, {pgt::be64(0x7FF8000000000000)})},
      {"empty-array", 1007, pgt::be32(0) + pgt::be32(0) + pgt::be32(oid::kInt4)},
      {"2d-array", 1007,
       pgt::be32(2) + pgt::be32(0) + pgt::be32(oid::kInt4) + pgt::be32(1) + pgt::be32(1) + pgt::be32(1) +
           pgt::be32(1) + pgt::be32(4) + pgt::be32(5)},
  };
  // Each row becomes the file pg_value/seed-<name>.
  for (const auto& value : values)
    write_seed("pg_value", value.name, pg_input(value.type_oid, value.raw));
}

// A 16-bit little-endian length before each change, as the change target reads them.
std::string framed(const std::vector<std::string>& changes) {
  std::string out;
  for (const std::string& change : changes) {
    // The low byte goes first. For example, a 300-byte change is framed as 0x2C 0x01. Lengths must
    // fit in 16 bits.
    out += static_cast<char>(change.size() & 0xFF);
    out += static_cast<char>(change.size() >> 8 & 0xFF);
    out += change;
  }
  return out;
}

// Apply results are ignored. The replica ends up holding whatever base changes apply.
crdt::Document base_document(std::uint8_t actor) {
  crdt::Document d(dbc::fuzz::actor_of(actor));
  for (const std::string& change : dbc::fuzz::base_changes())
    (void)d.apply_encoded(change);
  return d;
}

// Drops the first `skip` entries in the order d.changes() lists them and keeps the bytes of the
// rest.
std::vector<std::string> changes_after(const crdt::Document& d, std::size_t skip) {
  std::vector<std::string> out;
  for (const crdt::Change& change : d.changes()) {
    if (skip > 0) {
      --skip;
      continue;
    }
    out.push_back(change.bytes);
  }
  return out;
}

// Two replicas editing the base concurrently: map writes, list inserts, text splices, a placed
// object put twice, as the document tests do.
void write_documents() {
  const std::size_t base = dbc::fuzz::base_changes().size();
  // Different actor bytes make the two replicas' edits come from separate actors, so their changes
  // are concurrent.
  crdt::Document left = base_document(2);
  crdt::Document right = base_document(3);
  const crdt::ObjId root = crdt::Document::root();
  // The base document must hold a "connections" object at the root, and "editor" with "sql" below
  // it. Each get's value() is dereferenced without a test.
  auto list = std::get<crdt::ObjRef>(*left.get(root, "connections").value()).id;
  (void)left.insert(list, 0, std::int64_t{-5});
  (void)left.put(root, "a", std::string("left"));
  (void)left.commit();
  // Left's second commit touches only the SQL text, so from_left[1] is the splice seed.
  auto editor = std::get<crdt::ObjRef>(*left.get(root, "editor").value()).id;
  auto sql = std::get<crdt::ObjRef>(*left.get(editor, "sql").value()).id;
  (void)left.splice_text(sql, 0, 6, "select \xE2\x9C\x93");
  (void)left.commit();
  (void)right.put(root, "a", true);
  (void)right.put_object(root, "b", crdt::ObjType::Map);
  (void)right.put_placed_object(root, "editor", crdt::ObjType::Map);
  (void)right.commit();

  // Left committed twice and right once. The indexes below rely on those counts: from_left[0]
  // holds the list insert and map write, and from_left[1] holds the splice.
  const std::vector<std::string> from_left = changes_after(left, base);
  const std::vector<std::string> from_right = changes_after(right, base);
  write_seed("doc_change", "one-change", framed({from_left[0]}));
  write_seed("doc_change", "text-splice", framed({from_left[1]}));
  write_seed("doc_change", "concurrent", framed({from_left[0], from_left[1], from_right[0]}));
  // Puts the splice ahead of the change it follows, and right's change first. This gives the
  // target changes out of their causal order.
  write_seed("doc_change", "out-of-order", framed({from_right[0], from_left[1], from_left[0]}));
  write_seed("doc_change", "base", framed(dbc::fuzz::base_changes()));

  // Left takes right's edits so that the "merged" snapshot holds both replicas' concurrent writes,
  // including the doubled placed object.
  for (const std::string& change : from_right)
    (void)left.apply_encoded(change);
  // A fresh replica, actor 4, holding only the base.
  write_seed("snapshot", "base", base_document(4).encode_snapshot());
  write_seed("snapshot", "merged", left.encode_snapshot());
  // A document with no changes at all.
  write_seed("snapshot", "empty", crdt::Document(dbc::fuzz::actor_of(5)).encode_snapshot());
}

// Edit scripts for the merge target: fixed pseudo-random bytes, the way the convergence test
// draws its edits.
void write_merge_scripts() {
  // The fixed seed makes every run write the same scripts.
  std::mt19937 random(16);
  for (int i = 0; i < 6; ++i) {
    // Lengths cycle through 32, 64 and 128 bytes.
    std::string script(static_cast<std::size_t>(32 << (i % 3)), '\0');
    for (char& c : script)
      c = static_cast<char>(random() & 0xFF);
    write_seed("doc_merge", "script-" + std::to_string(i), script);
  }
}

// The workspace document's mutations, written by a real workspace to its log.
void write_workspace_logs() {
  // mkdtemp fills in the XXXXXX part. If it fails, no workspace_log seeds are written.
  char scratch[] = "/tmp/dbc-seed-XXXXXX";
  if (::mkdtemp(scratch) == nullptr)
    return;
  const std::string folder = scratch;
  store::WorkspaceOptions options;
  options.sync = false;
  auto workspace = store::Workspace::open(folder, options);
  // On open failure the error is printed and no workspace_log seeds are written.
  if (!workspace) {
    std::cerr << workspace.error() << "\n";
    return;
  }
  // The actions edit the workspace's own document. The three flush calls split the mutations into
  // three groups.
  crdt::Document& d = (*workspace)->doc();
  (void)dbc::workspace::apply_db_action(dbc::workspace::AddConnection{"6f9619ff-8b86-4011-b42d-00c04fc964ff", "Reporting",
                                                          "postgres", "db.internal", 5433, "sales", "ro", ""},
                                  d);
  (void)(*workspace)->flush();
  (void)dbc::workspace::apply_db_action(
      dbc::workspace::SaveQuery{"0b8e2a8c-51b2-4f5c-9f43-2f1f0d1f6b10", "Albums", "SELECT * FROM albums"}, d);
  (void)dbc::workspace::replace_editor_text(d, "SELECT 1;\n-- note");
  (void)(*workspace)->flush();
  (void)dbc::workspace::apply_db_action(
      dbc::workspace::RenameConnection{"6f9619ff-8b86-4011-b42d-00c04fc964ff", "Reports \"EU\""}, d);
  (void)dbc::workspace::apply_db_action(dbc::workspace::RemoveQuery{"0b8e2a8c-51b2-4f5c-9f43-2f1f0d1f6b10"}, d);
  (void)(*workspace)->flush();
  // Read after the last flush, so the bytes include all three groups.
  const std::string log = read_file((*workspace)->own_log_path());
  (void)(*workspace)->write_snapshot();
  // The snapshot file sits in the workspace folder, named by store::snapshot_name from the
  // document's actor.
  const std::string snapshot_path = folder + "/" + store::snapshot_name(d.actor());
  const std::string snapshot = read_file(snapshot_path);
  // Releases the workspace before its folder is removed.
  workspace->reset();
  std::filesystem::remove_all(folder);

  // Flags byte first: 0 = the log as written, 1 = checksums set by the target, 2 = with a snapshot.
  write_seed("workspace_log", "log", std::string(1, '\0') + log);
  // Drops the last three bytes so that the final record is cut short. This assumes the log has at
  // least three bytes.
  write_seed("workspace_log", "log-torn", std::string(1, '\0') + log.substr(0, log.size() - 3));
  // Keeps only the kHeaderSize bytes of the header.
  write_seed("workspace_log", "log-header-only", std::string(1, '\0') + log.substr(0, store::kHeaderSize));
  // Flag 2 is followed by the log length in four little-endian bytes, then the log, then the
  // snapshot. For example, a 1000-byte log gives E8 03 00 00.
  const std::size_t length = log.size();
  std::string with_snapshot(1, '\2');
  for (int i = 0; i < 4; ++i)
    with_snapshot += static_cast<char>(length >> (8 * i) & 0xFF);
  write_seed("workspace_log", "log-and-snapshot", with_snapshot + log + snapshot);
}

}  // namespace

// Takes exactly one argument, the corpus folder, and exits with 2 otherwise. The writers run in a
// fixed order and each writes into its own target subfolders.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_seed_writer <corpus folder>\n";
    return 2;
  }
  corpus_root = argv[1];
  write_pg_values();
  write_documents();
  write_merge_scripts();
  write_workspace_logs();
  return 0;
}
