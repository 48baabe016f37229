#include "platform/store/workspace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "platform/store/store_test_support.h"

namespace dbc::platform::store {
namespace {

using crdt::Document;
using crdt::ObjId;
using crdt::ObjRef;
using crdt::ObjType;
using crdt::Value;
using testing::Faults;
using testing::log_files;
using testing::open_or_fail;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

std::optional<Value> root_value(const Workspace& ws, const std::string& key) {
  return ws.doc().get(Document::root(), key).value();
}

// Polls (waiting on the watch descriptor in between) until `done` holds or 10 s pass.
template <class Done>
bool poll_until(Workspace& ws, Done done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!ws.poll())
      return false;
    if (done())
      return true;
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
  bool seen = poll_until(*ws, [&] { return root_value(*ws, "from_child").has_value(); });
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(seen);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child did not see the parent's change";
  EXPECT_EQ(*root_value(*ws, "from_child"), Value(std::string("hello")));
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
  EXPECT_FALSE(root_value(*ws, "k3").has_value());
  std::vector<std::string> problems = ws->take_problems();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("incomplete record"), std::string::npos) << problems[0];

  ASSERT_TRUE(ws->doc().put(Document::root(), "after", true));
  ASSERT_TRUE(ws->flush());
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
  std::size_t first_record = kHeaderSize + kRecordOverhead + static_cast<unsigned char>(bytes[kHeaderSize]);
  damaged[first_record + kRecordOverhead + 3] ^= 0x40;
  write_file(folder.path() + "/damaged.log", damaged);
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
  EXPECT_EQ(all.find("notes.txt"), std::string::npos) << all;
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
  std::mt19937 rng(20261213);
  for (int trial = 0; trial < 150; ++trial) {
    TempFolder folder;
    std::size_t at = kHeaderSize + rng() % (original.size() - kHeaderSize);
    std::string damaged = original;
    switch (trial % 3) {
      case 0:
        damaged.resize(at);
        break;
      case 1:
        damaged[at] = static_cast<char>(damaged[at] ^ (1 + rng() % 255));
        break;
      default:
        damaged.insert(at, "\x13garbage\xFF");
    }
    write_file(folder.path() + "/replica.log", damaged);
    auto ws = open_or_fail(folder.path());
    ASSERT_TRUE(ws);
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
  crdt::ActorId owner{};
  owner.fill(0x11);
  Document by_owner(owner);
  ASSERT_TRUE(by_owner.put(Document::root(), "from_owner", true));
  by_owner.commit();
  Document intruder;
  ASSERT_TRUE(intruder.put(Document::root(), "from_intruder", true));
  intruder.commit();
  LogHeader header;
  header.actor = owner;
  {
    // Written on this machine, so only the skipped record keeps the log from being continued.
    TempFolder elsewhere;
    auto probe = open_or_fail(elsewhere.path());
    ASSERT_TRUE(probe);
    header.machine = parse_header(read_file(probe->own_log_path()))->machine;
  }
  write_file(folder.path() + "/mixed.log", encode_header(header) +
                                               encode_record(intruder.changes()[0].bytes) +
                                               encode_record(by_owner.changes()[0].bytes));

  auto ws = open_or_fail(folder.path());
  ASSERT_TRUE(ws);
  EXPECT_EQ(*root_value(*ws, "from_owner"), Value(true));
  EXPECT_FALSE(root_value(*ws, "from_intruder").has_value());
  std::vector<std::string> problems = ws->take_problems();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("mixed.log: record at byte 44 skipped: written by another actor"),
            std::string::npos)
      << problems[0];
  EXPECT_NE(ws->own_log_path(), folder.path() + "/mixed.log");
}

TEST(WorkspaceTest, PollWithoutNewsReportsNoChange) {
  TempFolder folder;
  auto ws = open_or_fail(folder.path());
  ASSERT_TRUE(ws);
  EXPECT_GE(ws->watch_fd(), 0);
  Result<bool> changed = ws->poll();
  ASSERT_TRUE(changed);
  EXPECT_FALSE(*changed);
}

std::string all_problems(Workspace& ws) {
  std::string all;
  for (const std::string& p : ws.take_problems())
    all += p + "\n";
  return all;
}

// A replica that keeps its log open (and locked) while another one opens the same folder.
TEST(WorkspaceTest, ReusedLogNeverRepeatsSequenceNumbersOfRecordsStillWaiting) {
  TempFolder folder;
  TempFolder aside;
  std::string first_log;
  {
    auto first = open_or_fail(folder.path());
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->doc().put(Document::root(), "base", true));
    ASSERT_TRUE(first->flush());
    first_log = first->own_log_path();
    auto second = open_or_fail(folder.path());
    ASSERT_TRUE(second);
    ASSERT_EQ(*root_value(*second, "base"), Value(true));
    for (std::int64_t i = 0; i < 100; ++i) {
      ASSERT_TRUE(second->doc().put(Document::root(), "edit" + std::to_string(i), i));
      ASSERT_TRUE(second->flush());
    }
  }
  // The first log goes missing for a while: every edit of the second now waits for it.
  std::string parked = aside.path() + "/first.log";
  std::filesystem::rename(first_log, parked);
  {
    auto third = open_or_fail(folder.path());
    ASSERT_TRUE(third);
    EXPECT_FALSE(root_value(*third, "edit0").has_value());
    std::string problems = all_problems(*third);
    EXPECT_NE(problems.find("100 changes from 1 collaborator are waiting for missing changes"),
              std::string::npos)
        << problems;
    ASSERT_TRUE(third->doc().put(Document::root(), "later", true));
    ASSERT_TRUE(third->flush());
  }
  std::filesystem::rename(parked, first_log);
  auto last = open_or_fail(folder.path());
  ASSERT_TRUE(last);
  for (std::int64_t i = 0; i < 100; ++i)
    EXPECT_EQ(root_value(*last, "edit" + std::to_string(i)), Value(i)) << i;
  EXPECT_EQ(*root_value(*last, "later"), Value(true));
  EXPECT_EQ(last->doc().waiting_count(), 0u);
  EXPECT_EQ(all_problems(*last), "");
}

TEST(WorkspaceTest, EditTooLargeForARecordIsRefusedBeforeAnythingIsWritten) {
  TempFolder folder;
  {
    auto ws = open_or_fail(folder.path());
    ASSERT_TRUE(ws);
    ASSERT_TRUE(ws->doc().put(Document::root(), "before", true));
    ASSERT_TRUE(ws->flush());
    std::size_t size = read_file(ws->own_log_path()).size();
    ASSERT_TRUE(ws->doc().put(Document::root(), "dump", std::string(kMaxRecordPayload + 1, 'x')));
    Status refused = ws->flush();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("too large to save"), std::string::npos) << refused.error();
    EXPECT_EQ(read_file(ws->own_log_path()).size(), size);
    EXPECT_FALSE(root_value(*ws, "dump").has_value());
    EXPECT_EQ(*root_value(*ws, "before"), Value(true));
    ASSERT_TRUE(ws->doc().put(Document::root(), "after", true));
    ASSERT_TRUE(ws->flush());
  }
  auto ws = open_or_fail(folder.path());
  ASSERT_TRUE(ws);
  EXPECT_EQ(*root_value(*ws, "before"), Value(true));
  EXPECT_EQ(*root_value(*ws, "after"), Value(true));
  EXPECT_EQ(all_problems(*ws), "");
}

TEST(WorkspaceTest, NothingIsWrittenAfterAPartialRecordThatCouldNotBeCutBack) {
  TempFolder folder;
  Faults faults;
  std::string first_log;
  {
    auto ws = open_or_fail(folder.path(), faults.options());
    ASSERT_TRUE(ws);
    first_log = ws->own_log_path();
    ASSERT_TRUE(ws->doc().put(Document::root(), "k0", std::int64_t{0}));
    ASSERT_TRUE(ws->flush());
    faults.fail_write = faults.fail_truncate = true;
    ASSERT_TRUE(ws->doc().put(Document::root(), "k1", std::int64_t{1}));
    EXPECT_FALSE(ws->flush());
    faults.fail_write = false;
    for (std::int64_t i = 2; i < 5; ++i) {
      ASSERT_TRUE(ws->doc().put(Document::root(), "k" + std::to_string(i), i));
      ASSERT_TRUE(ws->flush());
    }
    EXPECT_NE(ws->own_log_path(), first_log) << "the damaged log was continued";
  }
  auto ws = open_or_fail(folder.path());
  ASSERT_TRUE(ws);
  for (std::int64_t i = 0; i < 5; ++i)
    EXPECT_EQ(root_value(*ws, "k" + std::to_string(i)), Value(i)) << i;
  std::string problems = all_problems(*ws);
  EXPECT_NE(problems.find(first_log + ": incomplete record"), std::string::npos) << problems;
  EXPECT_EQ(problems.find("waiting"), std::string::npos) << problems;
}

TEST(WorkspaceTest, PartialRecordThatIsCutBackLaterKeepsTheLog) {
  TempFolder folder;
  Faults faults;
  auto ws = open_or_fail(folder.path(), faults.options());
  ASSERT_TRUE(ws);
  std::string log = ws->own_log_path();
  faults.fail_write = faults.fail_truncate = true;
  ASSERT_TRUE(ws->doc().put(Document::root(), "k", true));
  EXPECT_FALSE(ws->flush());
  faults.fail_write = faults.fail_truncate = false;
  ASSERT_TRUE(ws->flush());
  EXPECT_EQ(ws->own_log_path(), log);
  auto reader = open_or_fail(folder.path());
  ASSERT_TRUE(reader);
  EXPECT_EQ(*root_value(*reader, "k"), Value(true));
  EXPECT_EQ(all_problems(*reader), "");
}

TEST(WorkspaceTest, FullDiskOpensReadOnlyAndTakesALogWhenSpaceReturns) {
  TempFolder folder;
  auto writer = open_or_fail(folder.path());
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->doc().put(Document::root(), "existing", true));
  ASSERT_TRUE(writer->flush());

  Faults faults;
  faults.fail_create = true;
  auto ws = open_or_fail(folder.path(), faults.options());
  ASSERT_TRUE(ws);
  EXPECT_FALSE(ws->writable());
  EXPECT_EQ(*root_value(*ws, "existing"), Value(true));
  std::string problems = all_problems(*ws);
  EXPECT_NE(problems.find("cannot create a log in the workspace folder: No space left on device"),
            std::string::npos)
      << problems;
  ASSERT_TRUE(ws->doc().put(Document::root(), "typed", true));
  EXPECT_FALSE(ws->flush());
  EXPECT_EQ(log_files(folder.path()).size(), 1u);

  faults.fail_create = false;
  ASSERT_TRUE(ws->flush());
  EXPECT_TRUE(ws->writable());
  EXPECT_TRUE(poll_until(*writer, [&] { return root_value(*writer, "typed").has_value(); }));
}

TEST(WorkspaceTest, UnreadableLogIsReportedAndReadOnceItCanBe) {
  TempFolder folder;
  {
    auto other = open_or_fail(folder.path());
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->doc().put(Document::root(), "theirs", true));
    ASSERT_TRUE(other->flush());
    std::filesystem::rename(other->own_log_path(), folder.path() + "/theirs.log");
  }
  Faults faults;
  faults.deny_read = "theirs.log";
  auto ws = open_or_fail(folder.path(), faults.options());
  ASSERT_TRUE(ws);
  EXPECT_FALSE(root_value(*ws, "theirs").has_value());
  std::string problems = all_problems(*ws);
  EXPECT_NE(problems.find("theirs.log: cannot open"), std::string::npos) << problems;
  EXPECT_NE(problems.find("Permission denied; tried again later"), std::string::npos) << problems;
  faults.deny_read.clear();
  EXPECT_TRUE(poll_until(*ws, [&] { return root_value(*ws, "theirs").has_value(); }));
}

TEST(WorkspaceTest, WritesAreSyncedInTheBackgroundUnlessTurnedOff) {
  TempFolder folder;
  auto ws = open_or_fail(folder.path());
  ASSERT_TRUE(ws);
  EXPECT_EQ(ws->syncs(), 0u);
  ASSERT_TRUE(ws->doc().put(Document::root(), "k", true));
  ASSERT_TRUE(ws->flush());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ws->syncs() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_EQ(ws->syncs(), 1u);
  WorkspaceOptions unsynced;
  unsynced.sync = false;
  auto plain = open_or_fail(folder.path(), unsynced);
  ASSERT_TRUE(plain);
  ASSERT_TRUE(plain->doc().put(Document::root(), "k", false));
  ASSERT_TRUE(plain->flush());
  EXPECT_EQ(plain->syncs(), 0u);
}

struct BadLogCase {
  const char* name;
  // Damages the bytes of a log holding the records "y0", "y1", "y2" (in that order).
  std::function<void(std::string& bytes, const std::vector<std::size_t>& record_starts)> damage;
  bool deny_read;
  int intact_records;  // of the damaged log, still read
  const char* problem;
};

// Next to an intact log, a damaged one: nothing from its damaged part is shown, and everything
// intact in both is read.
TEST(WorkspaceTest, BadLogsShowNothingCorruptAndKeepEverythingIntact) {
  TempFolder source;
  std::string intact;
  std::string bad;
  std::vector<std::size_t> starts;
  {
    auto x = open_or_fail(source.path());
    auto y = open_or_fail(source.path());
    ASSERT_TRUE(x && y);
    for (std::int64_t i = 0; i < 3; ++i) {
      ASSERT_TRUE(x->doc().put(Document::root(), "x" + std::to_string(i), i));
      ASSERT_TRUE(x->flush());
      starts.push_back(read_file(y->own_log_path()).size());
      ASSERT_TRUE(y->doc().put(Document::root(), "y" + std::to_string(i), i));
      ASSERT_TRUE(y->flush());
    }
    intact = read_file(x->own_log_path());
    bad = read_file(y->own_log_path());
  }
  auto zero = [](std::string& b, std::size_t from) {
    std::fill(b.begin() + static_cast<long>(from), b.end(), '\0');
  };
  const BadLogCase cases[] = {
      {"truncated", [](std::string& b, const auto& s) { b.resize(s[2] + 11); }, false, 2,
       "incomplete record"},
      {"garbled", [](std::string& b, const auto& s) { b[s[1] + 12] ^= 0x20; }, false, 1, "damaged record"},
      {"zeroed tail", [&](std::string& b, const auto& s) { zero(b, s[1]); }, false, 1, "damaged record"},
      {"zeroed file", [&](std::string& b, const auto&) { zero(b, 0); }, false, 0, "not a workspace log"},
      {"oversized record",
       [](std::string& b, const auto& s) { b.replace(s[1], 4, std::string("\x01\x00\x00\x04", 4)); }, false,
       1, "damaged record"},
      {"foreign version", [](std::string& b, const auto&) { b[7] = '2'; }, false, 0,
       "a workspace log of another format version; ignored"},
      {"permission denied", [](std::string&, const auto&) {}, true, 0, "Permission denied"},
  };
  for (const BadLogCase& c : cases) {
    TempFolder folder;
    std::string damaged = bad;
    c.damage(damaged, starts);
    write_file(folder.path() + "/intact.log", intact);
    write_file(folder.path() + "/bad.log", damaged);
    Faults faults;
    if (c.deny_read)
      faults.deny_read = "bad.log";
    auto ws = open_or_fail(folder.path(), faults.options());
    ASSERT_TRUE(ws) << c.name;
    for (std::int64_t i = 0; i < 3; ++i) {
      EXPECT_EQ(root_value(*ws, "x" + std::to_string(i)), Value(i)) << c.name;
      std::optional<Value> y = root_value(*ws, "y" + std::to_string(i));
      if (i < c.intact_records) {
        EXPECT_EQ(y, Value(i)) << c.name;
      } else {
        EXPECT_FALSE(y.has_value()) << c.name << ": y" << i;
      }
    }
    std::string problems = all_problems(*ws);
    EXPECT_NE(problems.find("bad.log: "), std::string::npos) << c.name << "\n" << problems;
    EXPECT_NE(problems.find(c.problem), std::string::npos) << c.name << "\n" << problems;
    EXPECT_EQ(problems.find("intact.log"), std::string::npos) << c.name << "\n" << problems;
  }
}

struct FolderCase {
  const char* workspace;
  const char* xdg;
  const char* home;
  std::string expected;
};

TEST(WorkspaceTest, DefaultFolderFollowsTheEnvironment) {
  const FolderCase cases[] = {
      {"/srv/shared/ws", "/x/data", "/home/a", "/srv/shared/ws"},
      {nullptr, "/x/data", "/home/a", "/x/data/db-client/workspace"},
      {"", "/x/data", "/home/a", "/x/data/db-client/workspace"},
      {nullptr, nullptr, "/home/a", "/home/a/.local/share/db-client/workspace"},
      {nullptr, "relative/data", "/home/a", "/home/a/.local/share/db-client/workspace"},
  };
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
}  // namespace dbc::platform::store
