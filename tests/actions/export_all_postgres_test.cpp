// Exporting every row of a million-row PostgreSQL result: the rows go to the file as they arrive,
// so the process's memory does not grow with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "actions/export_all.h"
#include "engines/postgres/pg_test_server.h"
#include "platform/portal/scripted_backend.h"

namespace dbc::actions {
namespace {

// The resident set now, from /proc (the peak would hide growth under an earlier, higher peak).
long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0)
      return std::stol(line.substr(6));
  return 0;
}

// Under AddressSanitizer freed blocks wait in a quarantine of hundreds of MiB, so the resident set
// grows with every row whatever the export keeps; the memory bound is checked in the plain build.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentSetFollowsFrees = false;
#else
constexpr bool kResidentSetFollowsFrees = true;
#endif

class ExportAllPostgres : public engines::postgres::testing::PgServerTest {};

TEST_F(ExportAllPostgres, AMillionRowsGoToTheFileWithoutGrowingMemory) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("export-all-pg-" + database_ + ".csv");
  worker::ClientSession session;
  session.add_connection(spec_);
  session.wait();
  ASSERT_TRUE(session.connected()) << session.status().text;
  session.run_query("SELECT g, md5(g::text) AS digest, g * 0.5 AS half FROM generate_series(1, 1000000) g");
  session.wait();
  ASSERT_TRUE(session.query_result() && session.query_result()->truncated) << session.status().text;

  auto picker = std::make_shared<platform::portal::ScriptedPickBackend>();
  picker->push_answer(platform::portal::PickAnswer::chosen(path.string()));
  ExportAll exporter(session, picker);
  const long before = rss_kib();
  long highest = before;
  ASSERT_TRUE(exporter.request().ok());
  for (int i = 0; i < 600'000 && (exporter.choosing() || exporter.writing()); ++i) {
    session.poll();
    exporter.service();
    highest = std::max(highest, rss_kib());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const long growth = highest - before;
  const std::uintmax_t size = std::filesystem::file_size(path);
  std::cout << "export of 1,000,000 rows (" << size / (1024 * 1024) << " MiB): RSS growth at most "
            << growth / 1024 << " MiB\n";
  RecordProperty("peak_rss_growth_kib", std::to_string(growth));
  EXPECT_EQ(session.status().text, "Exported 1000000 rows to " + path.string());
  // The file is 50 MiB; the export holds one gathered write and one row at a time.
  if (kResidentSetFollowsFrees) {
    EXPECT_LT(growth, 24 * 1024);
  }

  std::ifstream in(path);
  std::string line, first, last;
  std::size_t lines = 0;
  while (std::getline(in, line)) {
    if (lines == 1)
      first = line;
    last = line;
    ++lines;
  }
  EXPECT_EQ(lines, 1'000'001u);
  EXPECT_EQ(first, "\"1\",\"c4ca4238a0b923820dcc509a6f75849b\",\"0.5\"");
  EXPECT_EQ(last, "\"1000000\",\"8155bc545f84d9652f1012ef2bdfb6eb\",\"500000.0\"");
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace dbc::actions
