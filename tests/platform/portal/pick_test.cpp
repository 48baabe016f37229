#include "platform/portal/pick.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/portal/scripted_backend.h"

namespace dbc::platform::portal {
namespace {

// Polls without blocking until the answer arrives (the dialog thread answers quickly here).
PickAnswer wait_for(PickHandle& handle) {
  for (int i = 0; i < 5000; ++i) {
    if (std::optional<PickAnswer> answer = handle.try_take())
      return *answer;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ADD_FAILURE() << "no answer from the dialog thread";
  return PickAnswer::gone();
}

PickRequest export_request() {
  return PickRequest::save("Export query results", "Export CSV", "query-results.csv")
      .filter(FileFilter::named("CSV (comma-separated values)").glob("*.csv"))
      .thread_name("db-client-export-csv");
}

TEST(PickRequestTest, BackendSeesTheRequestOnItsNamedThread) {
  auto backend = std::make_shared<ScriptedPickBackend>();
  backend->push_answer(PickAnswer::chosen("/tmp/out.csv"));
  PickHandle handle = export_request().send(backend);
  EXPECT_EQ(wait_for(handle), PickAnswer::chosen("/tmp/out.csv"));
  std::vector<ScriptedPickBackend::Seen> seen = backend->seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].thread_name, "db-client-export-csv");
  EXPECT_EQ(seen[0].kernel_thread_name, "db-client-expor");  // the kernel keeps 15 bytes
  EXPECT_EQ(seen[0].request.title(), "Export query results");
  EXPECT_EQ(seen[0].request.accept_label(), "Export CSV");
  EXPECT_EQ(seen[0].request.file_name(), "query-results.csv");
  ASSERT_EQ(seen[0].request.filters().size(), 1u);
  EXPECT_EQ(seen[0].request.filters()[0], (FileFilter{"CSV (comma-separated values)", {"*.csv"}}));
  EXPECT_TRUE(current_thread_name().empty());
}

TEST(PickRequestTest, NoAnswerWhileTheDialogIsOpen) {
  auto backend = std::make_shared<ScriptedPickBackend>();
  backend->hold();
  backend->push_answer(PickAnswer::cancelled());
  PickHandle handle = export_request().send(backend);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(handle.try_take().has_value());
  backend->release();
  EXPECT_EQ(wait_for(handle), PickAnswer::cancelled());
  EXPECT_FALSE(handle.try_take().has_value());  // an answer is taken once
}

TEST(PickRequestTest, BackendThatGoesAwayAnswersGone) {
  auto backend = std::make_shared<ScriptedPickBackend>();
  backend->push_answer(std::nullopt);
  backend->push_answer(PickAnswer::failed("portal unavailable"));
  PickHandle first = export_request().send(backend);
  EXPECT_EQ(wait_for(first), PickAnswer::gone());
  PickHandle second = export_request().send(backend);
  EXPECT_EQ(wait_for(second), PickAnswer::failed("portal unavailable"));
}

}  // namespace
}  // namespace dbc::platform::portal
