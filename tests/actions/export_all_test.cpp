/*
 * Tests ExportAll, which asks a picker for a destination, runs the session's current query again
 * and writes every row to a CSV file. It reports progress and outcome through the session status.
 * Each test runs a query on the sample connection, queues a picker answer on a
 * ScriptedPickBackend, requests the export, then calls finish, which polls the session and
 * services the exporter until it is neither choosing nor writing. Cases cover matching the
 * snapshot writer, writing rows beyond those the result keeps, refusals, cancelling in the picker
 * or mid-write, and a failed write removing the partial file.
 */
#include "actions/export_all.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "actions/csv_file.h"
#include "platform/portal/scripted_backend.h"

namespace dbc::actions {
namespace {

using platform::portal::PickAnswer;
using worker::SessionStatus;

// Every combination of n tracks of the sample: 15^n rows.
std::string tracks_power(int n) {
  // A cross join of n copies of tracks with columns a1..an. With 15 sample tracks this gives 15^n
  // rows: 3375 for n = 3, 50,625 for n = 4 and 11,390,625 for n = 6.
  std::string sql = "SELECT t1.track_id AS a1";
  for (int i = 2; i <= n; ++i)
    sql += ", t" + std::to_string(i) + ".track_id AS a" + std::to_string(i);
  sql += " FROM tracks t1";
  for (int i = 2; i <= n; ++i)
    sql += ", tracks t" + std::to_string(i);
  return sql;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class ExportAllTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_.add_connection(model::ConnectionSpec::sample());
    ASSERT_TRUE(session_.connected()) << session_.status().text;
    std::string pattern = (std::filesystem::temp_directory_path() / "export-all-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer in place, so pattern then names the created
    // folder.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  void run(const std::string& sql) {
    session_.run_query(sql);
    session_.wait();
    // Only an Error status is rejected, so statements that return no rows are still accepted here.
    ASSERT_NE(session_.status().kind, SessionStatus::Kind::Error) << session_.status().text;
  }

  // Services the export the way the shell does on every frame, until it has ended.
  void finish() {
    // 60,000 rounds with a 1 ms sleep bound the wait to about a minute; the assertion after the
    // loop reports an export that never ended.
    for (int i = 0; i < 60'000 && (exporter_.choosing() || exporter_.writing()); ++i) {
      session_.poll();
      exporter_.service();
      // The sleep happens only while work remains, so a finished export returns without delay.
      if (exporter_.choosing() || exporter_.writing())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(exporter_.choosing() || exporter_.writing());
  }

  Status export_to(const std::filesystem::path& path) {
    // The answer is queued before the request so the picker has it when asked.
    picker_->push_answer(PickAnswer::chosen(path.string()));
    Status requested = exporter_.request();
    // A refused request never reaches the picker, so there is nothing to drive.
    if (requested.ok())
      finish();
    return requested;
  }

  worker::ClientSession session_;
  std::shared_ptr<platform::portal::ScriptedPickBackend> picker_ =
      std::make_shared<platform::portal::ScriptedPickBackend>();
  ExportAll exporter_{session_, picker_};
  std::filesystem::path folder_;
};

TEST_F(ExportAllTest, WritesWhatTheSnapshotExportWritesForASmallResult) {
  run("SELECT * FROM tracks");
  ASSERT_TRUE(export_to(folder_ / "all.csv").ok());
  // For 15 rows the kept result is complete, so writing it directly gives the reference bytes the
  // streamed export must match.
  ASSERT_TRUE(write_csv_file((folder_ / "snapshot.csv").string(), *session_.query_result()).ok());
  EXPECT_EQ(read_file(folder_ / "all.csv"), read_file(folder_ / "snapshot.csv"));
  EXPECT_EQ(session_.status(),
            SessionStatus::success("Exported 15 rows to " + (folder_ / "all.csv").string()));
  ASSERT_EQ(picker_->seen().size(), 1u);
  EXPECT_EQ(picker_->seen()[0].request.title(), "Export all rows");
}

TEST_F(ExportAllTest, WritesEveryRowNotOnlyTheOnesTheResultKeeps) {
  run(tracks_power(3) + " ORDER BY 1, 2, 3");
  ASSERT_TRUE(session_.query_result()->truncated);
  const std::uint64_t generation = session_.result_generation();
  ASSERT_TRUE(export_to(folder_ / "all.csv").ok());
  const std::string bytes = read_file(folder_ / "all.csv");
  // All 3375 rows plus the header are written, although the result on screen keeps 1000.
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 3375 + 1);
  // With ORDER BY 1, 2, 3, the line after the header must be all 1s and the last line all 15s.
  EXPECT_EQ(bytes.substr(0, bytes.find('\n', bytes.find('\n') + 1) + 1),
            "\"a1\",\"a2\",\"a3\"\n\"1\",\"1\",\"1\"\n");
  // Searching back from size - 2 skips the final line feed to find where the last line starts.
  EXPECT_EQ(bytes.substr(bytes.rfind('\n', bytes.size() - 2) + 1), "\"15\",\"15\",\"15\"\n");
  EXPECT_EQ(session_.status().text, "Exported 3375 rows to " + (folder_ / "all.csv").string());
  // The result on screen stays the one that was run.
  EXPECT_EQ(session_.result_generation(), generation);
  EXPECT_EQ(session_.query_result()->rows.size(), 1000u);
}

TEST_F(ExportAllTest, RefusesWhatItMustNotRunAgainOrWriteOver) {
  struct Case {
    std::string sql;
    std::string refusal;
  };
  // A WITH query is refused for running again even though it only reads. An UPDATE is refused
  // because it returns no rows.
  const std::vector<Case> refused = {
      {"WITH x AS (SELECT 1 AS one) SELECT one FROM x",
       "only statements that cannot change anything are run again to export all rows"},
      {"UPDATE tracks SET name = name WHERE 0", "only row-returning query results can be exported as CSV"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.sql);
    run(c.sql);
    Status available = exporter_.available();
    ASSERT_FALSE(available.ok());
    EXPECT_EQ(available.error(), c.refusal);
    EXPECT_FALSE(exporter_.request().ok());
  }
  // Refusals happen before the picker is ever asked.
  EXPECT_TRUE(picker_->seen().empty());

  run("SELECT * FROM genres");
  const std::filesystem::path existing = folder_ / "keep.csv";
  std::ofstream(existing) << "precious\n";
  // The request itself succeeds; the existing name only shows up later as an error status, with
  // the old content kept.
  ASSERT_TRUE(export_to(existing).ok());
  EXPECT_EQ(session_.status(), SessionStatus::error("CSV export failed: File exists"));
  EXPECT_EQ(read_file(existing), "precious\n");

  // Cancelling in the picker ends idle and creates nothing, so the folder still holds only
  // keep.csv.
  picker_->push_answer(PickAnswer::cancelled());
  ASSERT_TRUE(exporter_.request().ok());
  finish();
  EXPECT_EQ(session_.status(), SessionStatus::idle());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), {}), 1);
}

TEST_F(ExportAllTest, CancellingRemovesThePartialFile) {
  run(tracks_power(6));  // the result keeps 1,000 of its 11 million rows
  picker_->push_answer(PickAnswer::chosen((folder_ / "big.csv").string()));
  ASSERT_TRUE(exporter_.request().ok());
  // Rows are being written: then cancel, as Escape does.
  const std::string none_yet = "Exporting all rows… 0 rows written";
  // The loop waits until rows are actually being written: writing has started and the status no
  // longer shows zero rows.
  for (int i = 0; i < 60'000 && !(exporter_.writing() && session_.status().text != none_yet); ++i) {
    session_.poll();
    exporter_.service();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(exporter_.writing());
  // Cancelling the running query mid-write must return the status to idle and remove the partial
  // file.
  ASSERT_TRUE(session_.cancel_running_query());
  finish();
  EXPECT_EQ(session_.status(), SessionStatus::idle());
  EXPECT_FALSE(std::filesystem::exists(folder_ / "big.csv"));
}

TEST_F(ExportAllTest, AFullDiskFailsTheExportAndRemovesThePartialFile) {
  run(tracks_power(4));  // 50,625 rows, about a megabyte
  // The file-size limit stands in for a full disk: writes past it fail as they would.
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // 100 KiB is well below the roughly one-megabyte output, so a write fails part way through.
  small.rlim_cur = 100 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // export_to drives the whole export while the limit is in force; the limit is restored before
  // any assertion.
  Status requested = export_to(folder_ / "full.csv");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ASSERT_TRUE(requested.ok());
  EXPECT_EQ(session_.status(),
            SessionStatus::error("CSV export failed: File too large (the partial file was removed)"));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "full.csv"));
}

}  // namespace
}  // namespace dbc::actions
