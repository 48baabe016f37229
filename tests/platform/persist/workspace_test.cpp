/*
 * Tests Workspace, which keeps a document in a folder of .log files, one per replica. flush writes
 * pending edits as one record to the replica's own log. open reads every log in the folder and
 * collects problems instead of failing. poll, together with watch_fd, picks up records that other
 * processes append. The tests cover reopening, batching of edits, two processes sharing a folder,
 * truncated, damaged and foreign files, records by another actor, and how the default folder is
 * chosen from the environment.
 */
#include "platform/persist/workspace.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>

#include "platform/persist/persist_test_support.h"

namespace dbc::platform::persist {
namespace {

using doc::Document;
using doc::ObjId;
using doc::ObjRef;
using doc::ObjType;
using doc::Value;
using testing::log_files;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// Records a non-fatal failure and returns nullptr, so each caller follows it with ASSERT_TRUE.
std::unique_ptr<Workspace> open_or_fail(const std::string& folder) {
  Result<std::unique_ptr<Workspace>> ws = Workspace::open(folder);
  EXPECT_TRUE(ws) << ws.error();
  return ws ? std::move(ws).value() : nullptr;
}

// The get call is expected to succeed; an absent key gives an empty optional.
std::optional<Value> root_value(const Workspace& ws, const std::string& key) {
  return ws.doc().get(Document::root(), key).value();
}

// Polls (waiting on the watch descriptor in between) until `done` holds or 10 s pass.
template <class Done>
bool poll_until(Workspace& ws, Done done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    // A failing poll ends the wait at once, while a poll that only reports no change keeps the
    // loop going.
    if (!ws.poll())
      return false;
    if (done())
      return true;
    // Sleeps up to 100 ms, waking early when the watch descriptor becomes readable, then checks
    // again.
    pollfd pfd{ws.watch_fd(), POLLIN, 0};
    ::poll(&pfd, 1, 100);
  }
  return false;
}

TEST(WorkspaceTest, ReopeningRestoresEverythingAndReusesTheIdleLog) {
  TempFolder folder;
  {
    auto ws = open_or_fail(folder.path());
    ASSERT_TRUE(ws);
    ObjId text = ws->doc().put_object(Document::root(), "text", ObjType::Text).value();
    ASSERT_TRUE(ws->doc().splice_text(text, 0, 0, "SELECT 1;"));
    ASSERT_TRUE(ws->flush());
    ASSERT_TRUE(ws->doc().put(Document::root(), "n", std::int64_t{42}));
    ASSERT_TRUE(ws->flush());
    EXPECT_TRUE(ws->take_problems().empty());
  }
  auto ws = open_or_fail(folder.path());
  ASSERT_TRUE(ws);
  ObjRef text = std::get<ObjRef>(*root_value(*ws, "text"));
  EXPECT_EQ(ws->doc().text(text.id).value(), "SELECT 1;");
  EXPECT_EQ(*root_value(*ws, "n"), Value(std::int64_t{42}));
  EXPECT_TRUE(ws->take_problems().empty());
  // The intact log of the closed replica is taken over instead of adding a file per launch.
  EXPECT_EQ(log_files(folder.path()).size(), 1u);
  ASSERT_TRUE(ws->doc().put(Document::root(), "n", std::int64_t{43}));
  ASSERT_TRUE(ws->flush());
  // Two records with sequence numbers 1 and 2 were written before reopening, so continuing the
  // same actor makes this record number 3.
  EXPECT_EQ(ws->doc().last_seq(ws->doc().actor()), 3u);
}

TEST(WorkspaceTest, EditsOfOneFrameBecomeOneRecord) {
  TempFolder folder;
  auto ws = open_or_fail(folder.path());
  ASSERT_TRUE(ws);
  ObjId text = ws->doc().put_object(Document::root(), "sql", ObjType::Text).value();
  ASSERT_TRUE(ws->flush());
  std::size_t before = read_file(ws->own_log_path()).size();
  for (int i = 0; i < 40; ++i)
    ASSERT_TRUE(ws->doc().splice_text(text, static_cast<std::size_t>(i), 0, "x"));
  ASSERT_TRUE(ws->flush());
  // One change holds the text object and one holds all forty splices, which a single flush joined.
  EXPECT_EQ(ws->doc().change_count(), 2u);
  std::size_t record = read_file(ws->own_log_path()).size() - before;
  EXPECT_LT(record, 400u) << "forty keystrokes should cost one small record";
  ASSERT_TRUE(ws->flush());  // nothing pending: nothing written
  EXPECT_EQ(read_file(ws->own_log_path()).size(), before + record);
}

TEST(WorkspaceTest, TwoProcessesOnOneFolderSeeEachOthersChanges) {
  TempFolder folder;
  auto ws = open_or_fail(folder.path());
  ASSERT_TRUE(ws);
  // The child opens its own Workspace on the same folder and reports through its exit code: 2
  // means open failed, 3 means the write failed, 1 means the parent's change was not seen, and 0
  // means success. _exit skips the atexit handlers and static destructors of the parent's test
  // run.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Result<std::unique_ptr<Workspace>> other = Workspace::open(folder.path());
    if (!other)
      ::_exit(2);
    Workspace& mine = **other;
    if (!mine.doc().put(Document::root(), "from_child", std::string("hello")) || !mine.flush())
      ::_exit(3);
    bool seen =
        poll_until(mine, [&] { return mine.doc().get(Document::root(), "from_parent").value().has_value(); });
    ::_exit(seen ? 0 : 1);
  }
  ASSERT_TRUE(ws->doc().put(Document::root(), "from_parent", std::string("hi")));
  ASSERT_TRUE(ws->flush());
  // The parent waits for the child's record before reaping the child, while the child waits for
  // the parent's record.
  bool seen = poll_until(*ws, [&] { return root_value(*ws, "from_child").has_value(); });
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(seen);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child did not see the parent's change";
  EXPECT_EQ(*root_value(*ws, "from_child"), Value(std::string("hello")));
  // There is one log per process, since each process opened its own replica.
  EXPECT_EQ(log_files(folder.path()).size(), 2u);
}

TEST(WorkspaceTest, TruncatedFinalRecordIsIgnoredAndTheLogIsNeverRewritten) {
  TempFolder folder;
  std::string log;
  {
    auto ws = open_or_fail(folder.path());
    ASSERT_TRUE(ws);
    for (std::int64_t i = 1; i <= 3; ++i) {
      ASSERT_TRUE(ws->doc().put(Document::root(), "k" + std::to_string(i), i));
      ASSERT_TRUE(ws->flush());
    }
    log = ws->own_log_path();
  }
  std::string bytes = read_file(log);
  bytes.resize(bytes.size() - 5);  // a write torn by a crash
  write_file(log, bytes);

  auto ws = open_or_fail(folder.path());
  ASSERT_TRUE(ws);
  EXPECT_EQ(*root_value(*ws, "k1"), Value(std::int64_t{1}));
  EXPECT_EQ(*root_value(*ws, "k2"), Value(std::int64_t{2}));
  // The third record is torn, so k3 is lost while the two complete records before it are kept.
  EXPECT_FALSE(root_value(*ws, "k3").has_value());
  std::vector<std::string> problems = ws->take_problems();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("incomplete record"), std::string::npos) << problems[0];

  ASSERT_TRUE(ws->doc().put(Document::root(), "after", true));
  ASSERT_TRUE(ws->flush());
  // The torn log is left untouched and new records go to a fresh log, so the damaged file keeps
  // its exact bytes.
  EXPECT_NE(ws->own_log_path(), log);
  EXPECT_EQ(read_file(log), bytes);
  auto again = open_or_fail(folder.path());
  ASSERT_TRUE(again);
  EXPECT_EQ(*root_value(*again, "after"), Value(true));
}

TEST(WorkspaceTest, GarbageAndDamagedFilesAreReportedAndEverythingIntactIsRead) {
  TempFolder folder;
  std::string log;
  {
    auto ws = open_or_fail(folder.path());
    ASSERT_TRUE(ws);
    for (std::int64_t i = 1; i <= 3; ++i) {
      ASSERT_TRUE(ws->doc().put(Document::root(), "k" + std::to_string(i), i));
      ASSERT_TRUE(ws->flush());
    }
    log = ws->own_log_path();
  }
  // A copy with a flipped byte in its second record, under another name.
  std::string bytes = read_file(log);
  std::string damaged = bytes;
  // Reads the first record's length from the byte right after the header to find where the second
  // record starts, then flips one bit a few bytes into that record's body.
  std::size_t first_record = kHeaderSize + kRecordOverhead + static_cast<unsigned char>(bytes[kHeaderSize]);
  damaged[first_record + kRecordOverhead + 3] ^= 0x40;
  write_file(folder.path() + "/damaged.log", damaged);
  // Files are judged by content: the garbage file fails the header check and the empty file is
  // shorter than a header.
  write_file(folder.path() + "/garbage.log", std::string("\x00\xFF garbage \x01\x02", 14));
  write_file(folder.path() + "/empty.log", "");
  write_file(folder.path() + "/notes.txt", "not a log at all");

  auto ws = open_or_fail(folder.path());
  ASSERT_TRUE(ws);
  for (std::int64_t i = 1; i <= 3; ++i) {
    EXPECT_EQ(*root_value(*ws, "k" + std::to_string(i)), Value(i));
  }
  std::vector<std::string> problems = ws->take_problems();
  std::string all;
  for (const std::string& p : problems)
    all += p + "\n";
  EXPECT_NE(all.find("garbage.log: not a workspace log"), std::string::npos) << all;
  EXPECT_NE(all.find("empty.log: too short to be a workspace log"), std::string::npos) << all;
  EXPECT_NE(all.find("damaged.log: damaged record"), std::string::npos) << all;
  // A file without the .log extension is not reported at all.
  EXPECT_EQ(all.find("notes.txt"), std::string::npos) << all;
  // Opening only reads the logs, so the original log keeps its exact bytes.
  EXPECT_EQ(read_file(log), bytes);
}

// Damage a log at a random byte (truncate there, flip it, or insert garbage there): opening never
// fails, and every record that ends before the damage is still read.
TEST(WorkspaceTest, DamageAnywhereKeepsEveryRecordBeforeIt) {
  TempFolder source;
  std::string log;
  std::vector<std::size_t> record_ends;
  {
    auto ws = open_or_fail(source.path());
    ASSERT_TRUE(ws);
    for (std::int64_t i = 0; i < 20; ++i) {
      ASSERT_TRUE(ws->doc().put(Document::root(), "k" + std::to_string(i), i));
      ASSERT_TRUE(ws->flush());
      record_ends.push_back(read_file(ws->own_log_path()).size());
    }
    log = ws->own_log_path();
  }
  const std::string original = read_file(log);
  // A fixed seed makes every run damage the same bytes.
  std::mt19937 rng(20261213);
  for (int trial = 0; trial < 150; ++trial) {
    TempFolder folder;
    // Damage always falls after the header, anywhere from the first record to the last byte.
    std::size_t at = kHeaderSize + rng() % (original.size() - kHeaderSize);
    std::string damaged = original;
    switch (trial % 3) {
      case 0:
        damaged.resize(at);
        break;
      case 1:
        // XOR with a value from 1 to 255 always changes the byte.
        damaged[at] = static_cast<char>(damaged[at] ^ (1 + rng() % 255));
        break;
      default:
        damaged.insert(at, "\x13garbage\xFF");
    }
    write_file(folder.path() + "/replica.log", damaged);
    auto ws = open_or_fail(folder.path());
    ASSERT_TRUE(ws);
    // A record ending exactly at the damaged byte counts as before it, since a cut, a flip or an
    // insertion there leaves earlier bytes alone.
    for (std::size_t i = 0; i < record_ends.size() && record_ends[i] <= at; ++i) {
      EXPECT_EQ(*root_value(*ws, "k" + std::to_string(i)), Value(static_cast<std::int64_t>(i)))
          << "trial " << trial << ", damage at byte " << at;
    }
    // A cut exactly between two records looks like a shorter log; any other damage is reported.
    bool clean_cut =
        trial % 3 == 0 && std::find(record_ends.begin(), record_ends.end(), at) != record_ends.end();
    if (record_ends.back() > at && !clean_cut) {
      EXPECT_FALSE(ws->take_problems().empty()) << "trial " << trial;
    }
  }
}

TEST(WorkspaceTest, RecordsOfAnotherActorInsideALogAreSkipped) {
  TempFolder folder;
  doc::ActorId owner{};
  // The owner gets an explicit actor, while the intruder document is built without one.
  owner.fill(0x11);
  Document by_owner(owner);
  ASSERT_TRUE(by_owner.put(Document::root(), "from_owner", true));
  by_owner.commit();
  Document intruder;
  ASSERT_TRUE(intruder.put(Document::root(), "from_intruder", true));
  intruder.commit();
  LogHeader header;
  header.actor = owner;
  // The header names the owner, but the intruder's record comes first, right after the header, so
  // its reported offset is where the header ends.
  write_file(folder.path() + "/mixed.log", encode_header(header) +
                                               encode_record(intruder.changes()[0].bytes) +
                                               encode_record(by_owner.changes()[0].bytes));

  auto ws = open_or_fail(folder.path());
  ASSERT_TRUE(ws);
  EXPECT_EQ(*root_value(*ws, "from_owner"), Value(true));
  EXPECT_FALSE(root_value(*ws, "from_intruder").has_value());
  // The one problem is the skipped record; the owner's record after it is still applied.
  std::vector<std::string> problems = ws->take_problems();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("mixed.log: record at byte 44 skipped: written by another actor"),
            std::string::npos)
      << problems[0];
}

TEST(WorkspaceTest, PollWithoutNewsReportsNoChange) {
  TempFolder folder;
  auto ws = open_or_fail(folder.path());
  ASSERT_TRUE(ws);
  EXPECT_GE(ws->watch_fd(), 0);
  // With nothing written by anyone else, poll succeeds and reports false.
  Result<bool> changed = ws->poll();
  ASSERT_TRUE(changed);
  EXPECT_FALSE(*changed);
}

struct FolderCase {
  const char* workspace;
  const char* xdg;
  const char* home;
  std::string expected;
};

TEST(WorkspaceTest, DefaultFolderFollowsTheEnvironment) {
  // The cases show the order of precedence. A non-empty DB_CLIENT_WORKSPACE is used as it is.
  // Otherwise an absolute XDG_DATA_HOME gets db-client/workspace appended. Otherwise
  // HOME/.local/share/db-client/workspace is used. An empty override and a relative XDG_DATA_HOME
  // are both ignored.
  const FolderCase cases[] = {
      {"/srv/shared/ws", "/x/data", "/home/a", "/srv/shared/ws"},
      {nullptr, "/x/data", "/home/a", "/x/data/db-client/workspace"},
      {"", "/x/data", "/home/a", "/x/data/db-client/workspace"},
      {nullptr, nullptr, "/home/a", "/home/a/.local/share/db-client/workspace"},
      {nullptr, "relative/data", "/home/a", "/home/a/.local/share/db-client/workspace"},
  };
  // A null value removes the variable, so each case runs with exactly these three settings.
  auto set = [](const char* name, const char* value) {
    if (value == nullptr) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value, 1);
    }
  };
  for (const FolderCase& c : cases) {
    set("DB_CLIENT_WORKSPACE", c.workspace);
    set("XDG_DATA_HOME", c.xdg);
    set("HOME", c.home);
    Result<std::string> folder = default_folder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, c.expected);
  }
}

}  // namespace
}  // namespace dbc::platform::persist
