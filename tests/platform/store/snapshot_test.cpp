#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>

#include "platform/store/store_test_support.h"
#include "platform/store/snapshot_file.h"
#include "platform/store/workspace.h"

namespace dbc::platform::store {
namespace {

using crdt::Document;
using crdt::ObjId;
using crdt::ObjRef;
using crdt::ObjType;
using testing::Faults;
using testing::log_files;
using testing::open_or_fail;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

std::string text_of(const Workspace& ws) {
  auto held = ws.doc().get(Document::root(), "sql").value();
  return held ? ws.doc().text(std::get<ObjRef>(*held).id).value() : std::string();
}

// Types `words` into the "sql" text, one change each.
void type(Workspace& ws, const std::vector<std::string>& words) {
  auto held = ws.doc().get(Document::root(), "sql").value();
  ObjId text =
      held ? std::get<ObjRef>(*held).id : ws.doc().put_object(Document::root(), "sql", ObjType::Text).value();
  for (const std::string& word : words) {
    ASSERT_TRUE(ws.doc().splice_text(text, ws.doc().length(text).value(), 0, word));
    ASSERT_TRUE(ws.flush());
  }
}

std::vector<std::string> snapshot_files(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".snapshot")
      out.push_back(entry.path().string());
  }
  return out;
}

bool mentions(const std::vector<std::string>& problems, const std::string& text) {
  return std::any_of(problems.begin(), problems.end(),
                     [&](const std::string& p) { return p.find(text) != std::string::npos; });
}

// Damages the first record's payload of `log`; only a reader that skips it reads on past it.
void damage_first_record(const std::string& log) {
  std::string bytes = read_file(log);
  bytes[kHeaderSize + kRecordOverhead + 2] ^= 0x40;
  write_file(log, bytes);
}

TEST(WorkspaceSnapshotTest, OpeningResumesAfterTheSnapshotAndLeavesLogsAlone) {
  TempFolder folder;
  {
    auto ws = open_or_fail(folder.path());
    type(*ws, {"SELECT ", "1"});
    std::string log_before = read_file(ws->own_log_path());
    ASSERT_TRUE(ws->write_snapshot());
    EXPECT_EQ(read_file(ws->own_log_path()), log_before) << "a snapshot never changes a log";
    type(*ws, {";"});  // after the snapshot: read from the log
  }
  ASSERT_EQ(snapshot_files(folder.path()).size(), 1u);
  ASSERT_EQ(log_files(folder.path()).size(), 1u) << "log readers must not take the snapshot for a log";
  // Damage that only a full read of the log meets: with the snapshot, it is never read.
  damage_first_record(log_files(folder.path())[0]);

  auto ws = open_or_fail(folder.path());
  EXPECT_EQ(text_of(*ws), "SELECT 1;");
  EXPECT_TRUE(ws->take_problems().empty());
  EXPECT_EQ(ws->doc().change_count(), 3u);
  EXPECT_TRUE(ws->doc().changes().empty()) << "applied changes keep only their hashes";
  // Editing goes on after the snapshot's changes, in the same log.
  type(*ws, {" -- more"});
  EXPECT_EQ(ws->doc().last_seq(ws->doc().actor()), 4u);
}

TEST(WorkspaceSnapshotTest, RecordsOfOtherReplicasAfterTheSnapshotAreRead) {
  TempFolder folder;
  auto a = open_or_fail(folder.path());
  type(*a, {"a1"});
  {
    auto b = open_or_fail(folder.path());
    type(*b, {"b1"});
    ASSERT_TRUE(a->poll());
    ASSERT_TRUE(a->write_snapshot());
    type(*b, {"b2"});
  }
  type(*a, {"a2"});
  ASSERT_TRUE(a->poll());
  std::string expected = text_of(*a);
  a.reset();
  auto ws = open_or_fail(folder.path());
  EXPECT_EQ(text_of(*ws), expected);
  EXPECT_NE(expected.find("b2"), std::string::npos);
  EXPECT_TRUE(ws->take_problems().empty());
}

TEST(WorkspaceSnapshotTest, ASnapshotIsWrittenOnCloseOnceEnoughChangesGathered) {
  TempFolder folder;
  {
    auto ws = open_or_fail(folder.path());
    type(*ws, std::vector<std::string>(999, "x"));
  }
  EXPECT_TRUE(snapshot_files(folder.path()).empty()) << "one change short of the gap";
  {
    auto ws = open_or_fail(folder.path());
    type(*ws, {"y"});
  }
  ASSERT_EQ(snapshot_files(folder.path()).size(), 1u);
  auto ws = open_or_fail(folder.path());
  EXPECT_EQ(text_of(*ws), std::string(999, 'x') + "y");
}

// Writes a snapshot of "SELECT 1;" then one more change, and returns the folder's files.
struct Written {
  std::string log;
  std::string snapshot;
};
Written write_fixture(const std::string& folder) {
  auto ws = open_or_fail(folder);
  type(*ws, {"SELECT ", "1"});
  EXPECT_TRUE(ws->write_snapshot());
  type(*ws, {";"});
  return {log_files(folder)[0], snapshot_files(folder)[0]};
}

std::string with_header_crc(std::string bytes) {
  std::uint32_t crc = crc32(std::string_view(bytes).substr(0, kSnapshotHeaderSize - 4));
  for (int i = 0; i < 4; ++i)
    bytes[kSnapshotHeaderSize - 4 + static_cast<std::size_t>(i)] = static_cast<char>((crc >> (8 * i)) & 0xFF);
  return bytes;
}

// A damaged snapshot is skipped with a problem, and the logs give the whole document.
TEST(WorkspaceSnapshotTest, DamagedSnapshotsAreSkippedAndTheLogsAreRead) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> damage;
    const char* problem;
  };
  const Case cases[] = {
      {"truncated",
       [](const std::string& p) { write_file(p, read_file(p).substr(0, read_file(p).size() - 5)); },
       "snapshot is truncated"},
      {"truncated header", [](const std::string& p) { write_file(p, read_file(p).substr(0, 20)); },
       "not a workspace snapshot"},
      {"garbled",
       [](const std::string& p) {
         std::string b = read_file(p);
         b[b.size() - 3] ^= 0x10;
         write_file(p, b);
       },
       "snapshot is damaged"},
      {"zeroed", [](const std::string& p) { write_file(p, std::string(read_file(p).size(), '\0')); },
       "not a workspace snapshot"},
      {"oversized", [](const std::string& p) { write_file(p, read_file(p) + std::string(4096, 'z')); },
       "snapshot has trailing bytes"},
      {"foreign version",
       [](const std::string& p) {
         std::string b = read_file(p);
         b[8] = 9;
         write_file(p, with_header_crc(b));
       },
       "unsupported snapshot format version 9"},
      {"not a file",
       [](const std::string& p) {
         std::filesystem::remove(p);
         std::filesystem::create_directory(p);
       },
       "is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    Written files = write_fixture(folder.path());
    c.damage(files.snapshot);
    auto ws = open_or_fail(folder.path());
    ASSERT_TRUE(ws);
    EXPECT_EQ(text_of(*ws), "SELECT 1;");
    std::vector<std::string> problems = ws->take_problems();
    EXPECT_TRUE(mentions(problems, c.problem)) << (problems.empty() ? "no problem" : problems[0]);
  }
}

TEST(WorkspaceSnapshotTest, UnreadableSnapshotIsSkipped) {
  TempFolder folder;
  Written files = write_fixture(folder.path());
  ASSERT_EQ(::chmod(files.snapshot.c_str(), 0), 0);
  auto check = [&] {
    auto ws = open_or_fail(folder.path());
    return ws && text_of(*ws) == "SELECT 1;" && mentions(ws->take_problems(), "Permission denied");
  };
  if (::geteuid() != 0) {
    EXPECT_TRUE(check());
    return;
  }
  // Permissions do not bind the superuser: open as an unprivileged user in a child process, with
  // the folder and the log open to it and the snapshot not.
  ASSERT_EQ(::chmod(folder.path().c_str(), 0777), 0);
  ASSERT_EQ(::chmod(files.log.c_str(), 0644), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0)
      ::_exit(2);
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: the document or the problem was wrong; 2: could not drop privileges";
}

// Where the snapshot and a log disagree, the log wins: the snapshot is dropped whole.
TEST(WorkspaceSnapshotTest, ASnapshotThatDisagreesWithTheLogsIsDropped) {
  struct Case {
    const char* name;
    std::function<void(const Written&)> change;
    std::string text;
  };
  const Case cases[] = {
      {"log cut before the snapshot's last record",
       [](const Written& w) {
         std::string log = read_file(w.log);
         ParsedRecords records = parse_records(std::string_view(log).substr(kHeaderSize));
         std::size_t first = kHeaderSize + kRecordOverhead + records.payloads[0].size();
         write_file(w.log, log.substr(0, first));  // the snapshot also holds "1"
       },
       "SELECT "},
      {"log replaced by another history",
       [](const Written& w) {
         TempFolder other;
         {
           auto ws = open_or_fail(other.path());
           type(*ws, {"DROP ", "2", ";"});
         }
         write_file(w.log, read_file(log_files(other.path())[0]));
       },
       "DROP 2;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    Written files = write_fixture(folder.path());
    c.change(files);
    auto ws = open_or_fail(folder.path());
    ASSERT_TRUE(ws);
    EXPECT_EQ(text_of(*ws), c.text);
    EXPECT_TRUE(mentions(ws->take_problems(), "disagrees with"));
  }
}

// A log that could not be cut back after a partial record is continued in a fresh one named
// "<actor>-<8 hex>.log"; a snapshot taken after that names the fresh log and resumes there.
TEST(WorkspaceSnapshotTest, ASnapshotNamesTheLogThatReplacedADamagedOne) {
  TempFolder folder;
  Faults faults;
  std::string first_log;
  std::string fresh_log;
  {
    auto ws = open_or_fail(folder.path(), faults.options());
    ASSERT_TRUE(ws);
    first_log = ws->own_log_path();
    type(*ws, {"SELECT "});
    faults.fail_write = faults.fail_truncate = true;
    ASSERT_TRUE(ws->doc().put(Document::root(), "k", true));
    EXPECT_FALSE(ws->flush());
    faults.fail_write = false;  // the partial record still cannot be cut back
    type(*ws, {"1", ";"});
    fresh_log = ws->own_log_path();
    ASSERT_TRUE(ws->write_snapshot());
  }
  std::string fresh_name = std::filesystem::path(fresh_log).filename().string();
  EXPECT_TRUE(std::regex_match(fresh_name, std::regex("[0-9a-f]{32}-[0-9a-f]{8}\\.log"))) << fresh_name;
  ASSERT_EQ(snapshot_files(folder.path()).size(), 1u);
  std::string snapshot = read_file(snapshot_files(folder.path())[0]);
  Result<SnapshotHeader> header = parse_snapshot_header(snapshot);
  ASSERT_TRUE(header) << header.error();
  std::string_view state;
  Result<std::vector<LogPoint>> points =
      parse_snapshot_body(*header, std::string_view(snapshot).substr(kSnapshotHeaderSize), state);
  ASSERT_TRUE(points) << points.error();
  ASSERT_EQ(points->size(), 1u);
  EXPECT_EQ((*points)[0].name, fresh_name);
  EXPECT_EQ((*points)[0].seq, 4u);

  // Damage that only a full read of the fresh log meets: with the snapshot, it is never read.
  damage_first_record(fresh_log);
  auto ws = open_or_fail(folder.path());
  ASSERT_TRUE(ws);
  EXPECT_EQ(text_of(*ws), "SELECT 1;");
  EXPECT_EQ(*ws->doc().get(Document::root(), "k").value(), crdt::Value(true));
  std::vector<std::string> problems = ws->take_problems();
  EXPECT_TRUE(mentions(problems, first_log + ": incomplete record"));
  EXPECT_FALSE(mentions(problems, "damaged"));
  EXPECT_FALSE(mentions(problems, "snapshot"));
  EXPECT_EQ(ws->own_log_path(), fresh_log) << "the intact fresh log is continued";
}

// An edit too large for a record is undone by rebuilding the document from the files; the
// rebuild loads the snapshot too, which may hold what no log holds any more.
TEST(WorkspaceSnapshotTest, RefusingAnOversizedEditKeepsWhatOnlyTheSnapshotHolds) {
  TempFolder folder;
  {
    auto ws = open_or_fail(folder.path());
    type(*ws, {"SELECT ", "1;"});
    ASSERT_TRUE(ws->write_snapshot());
    std::filesystem::remove(ws->own_log_path());
  }
  {
    auto ws = open_or_fail(folder.path());
    ASSERT_TRUE(ws);
    ASSERT_EQ(text_of(*ws), "SELECT 1;");
    ASSERT_TRUE(ws->doc().put(Document::root(), "dump", std::string(kMaxRecordPayload + 1, 'x')));
    Status refused = ws->flush();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("too large to save"), std::string::npos) << refused.error();
    EXPECT_FALSE(ws->doc().get(Document::root(), "dump").value().has_value());
    EXPECT_EQ(text_of(*ws), "SELECT 1;");
    type(*ws, {" -- kept"});
  }
  auto ws = open_or_fail(folder.path());
  ASSERT_TRUE(ws);
  EXPECT_EQ(text_of(*ws), "SELECT 1; -- kept");
  EXPECT_FALSE(ws->doc().get(Document::root(), "dump").value().has_value());
}

}  // namespace
}  // namespace dbc::platform::store
