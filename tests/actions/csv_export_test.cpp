/*
 * Tests CsvExport, which checks that a ResultSet returns rows, copies it, and asks a pick backend
 * for a save path. service() returns nothing while the dialog is open, then one ExportUpdate once
 * the answer is handled and the file is written or the error is known. ScriptedPickBackend feeds
 * answers, can hold them until release, and records each request it sees. The tests cover the file
 * contents, the status text for each dialog outcome, refusal of a second dialog, existing files
 * left untouched, and a missing backend.
 */
#include "actions/csv_export.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/portal/scripted_backend.h"

namespace dbc::actions {
namespace {

using model::CellValue;
using platform::portal::PickAnswer;
using platform::portal::ScriptedPickBackend;

// The second row has a null name, which the written CSV shows as the quoted text NULL.
model::ResultSet two_rows() {
  model::ResultSet result;
  result.returns_rows = true;
  result.columns = {"id", "name"};
  result.rows = {{CellValue::integer(1), CellValue::text("alpha")},
                 {CellValue::integer(2), CellValue::null()}};
  return result;
}

// Services the export the way the completion poll does, until an update arrives.
ExportUpdate service_until_done(CsvExport& exporter) {
  // Calls service about once a millisecond, up to 5000 times, and returns the first update. On
  // timeout it records a failure and returns a default update.
  for (int i = 0; i < 5000; ++i) {
    if (std::optional<ExportUpdate> update = exporter.service())
      return *update;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ADD_FAILURE() << "the export never finished";
  return {};
}

class CsvExportTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("dbc-export-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::shared_ptr<ScriptedPickBackend> backend_ = std::make_shared<ScriptedPickBackend>();
  CsvExport exporter_{backend_};
  std::filesystem::path dir_;
};

// The rows are cleared after request, yet both rows are written, so request exports a copy taken
// at request time. The backend saw one request with the given thread name, title and first filter.
TEST_F(CsvExportTest, WritesTheSnapshotTakenAtRequestTime) {
  std::string path = (dir_ / "out.csv").string();
  backend_->hold();
  backend_->push_answer(PickAnswer::chosen(path));
  model::ResultSet result = two_rows();
  ASSERT_TRUE(exporter_.request(result).ok());
  result.rows.clear();  // the current result changes while the dialog is open
  EXPECT_TRUE(exporter_.in_progress());
  EXPECT_FALSE(exporter_.service().has_value());
  backend_->release();
  EXPECT_EQ(service_until_done(exporter_),
            (ExportUpdate{ExportUpdate::Kind::Success, "Exported 2 rows to " + path}));
  EXPECT_FALSE(exporter_.in_progress());
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "\"id\",\"name\"\n\"1\",\"alpha\"\n\"2\",\"NULL\"\n");
  ASSERT_EQ(backend_->seen().size(), 1u);
  EXPECT_EQ(backend_->seen()[0].thread_name, "db-client-export-csv");
  EXPECT_EQ(backend_->seen()[0].request.title(), "Export query results");
  EXPECT_EQ(backend_->seen()[0].request.filters()[0].name, "CSV (comma-separated values)");
}

TEST_F(CsvExportTest, RefusesResultsWithoutRowsAndASecondDialog) {
  model::ResultSet effect;
  effect.rows_affected = 3;
  EXPECT_EQ(exporter_.request(effect).error(), "only row-returning query results can be exported as CSV");
  EXPECT_FALSE(exporter_.in_progress());
  backend_->hold();
  ASSERT_TRUE(exporter_.request(two_rows()).ok());
  EXPECT_EQ(exporter_.request(two_rows()).error(), "an export destination is already being selected");
  backend_->release();
  EXPECT_EQ(service_until_done(exporter_), (ExportUpdate{ExportUpdate::Kind::Idle, ""}));
}

// Each case pushes one answer; nullopt makes the dialog close without an answer. The existing file
// is refused with the system's "File exists" text and still reads keep, and a missing directory
// gives the system's error text. When all cases are done, service returns nothing.
TEST_F(CsvExportTest, DialogOutcomesBecomeStatusTexts) {
  std::string existing = (dir_ / "existing.csv").string();
  std::ofstream(existing) << "keep";
  const std::pair<std::optional<PickAnswer>, ExportUpdate> cases[] = {
      {PickAnswer::cancelled(), {ExportUpdate::Kind::Idle, ""}},
      {std::nullopt, {ExportUpdate::Kind::Error, "CSV save dialog closed unexpectedly"}},
      {PickAnswer::failed("no portal"),
       {ExportUpdate::Kind::Error, "Couldn't open the save dialog: no portal"}},
      {PickAnswer::chosen(existing), {ExportUpdate::Kind::Error, "CSV export failed: File exists"}},
      {PickAnswer::chosen((dir_ / "nope" / "x.csv").string()),
       {ExportUpdate::Kind::Error, "CSV export failed: No such file or directory"}},
  };
  for (const auto& [answer, expected] : cases) {
    backend_->push_answer(answer);
    ASSERT_TRUE(exporter_.request(two_rows()).ok());
    EXPECT_EQ(service_until_done(exporter_), expected);
  }
  std::ifstream in(existing);
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "keep");
  EXPECT_FALSE(exporter_.service().has_value());
}

// With no backend, request still succeeds; the missing dialog is reported only through service,
// and the export then ends.
TEST(CsvExportWithoutPickerTest, MissingDialogIsReportedNotFollowed) {
  CsvExport exporter(nullptr);
  ASSERT_TRUE(exporter.request(two_rows()).ok());
  EXPECT_EQ(service_until_done(exporter),
            (ExportUpdate{ExportUpdate::Kind::Error, "Couldn't open the save dialog: no file dialog is available"}));
  EXPECT_FALSE(exporter.in_progress());
}

}  // namespace
}  // namespace dbc::actions
