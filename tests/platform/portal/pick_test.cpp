#include "platform/portal/pick.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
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
  // Once the dialog is open, nothing may answer before the user does.
  while (backend->seen().empty())
    std::this_thread::yield();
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

TEST(PickRequestTest, WithoutABackendTheHandleHoldsAFailure) {
  PickHandle handle = export_request().send(nullptr);
  EXPECT_EQ(handle.try_take(), PickAnswer::failed("no file dialog is available"));
}

// A dialog that, like a toolkit's, can only be shown by the UI thread: `pick` posts itself and
// waits until the UI thread has run it. It gives up after a generous bound, so a UI thread that
// blocks on the dialog shows up as a failed expectation instead of a hung test.
class UiThreadDialog : public PickBackend {
 public:
  std::optional<PickAnswer> pick(const PickRequest&) override {
    std::unique_lock lock(mu_);
    posted_ = true;
    changed_.notify_all();
    shown_ = changed_.wait_for(lock, std::chrono::seconds(10), [this] { return ui_ran_; });
    returned_ = true;
    changed_.notify_all();
    return PickAnswer::chosen("/tmp/chosen.csv");
  }

  void wait_until_posted() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return posted_; });
  }
  void run_on_ui_thread() {
    std::lock_guard lock(mu_);
    ui_ran_ = true;
    changed_.notify_all();
  }
  // Whether the dialog was shown by the UI thread rather than giving up on it.
  bool wait_until_returned() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return returned_; });
    return shown_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool posted_ = false;    // guarded by mu_
  bool ui_ran_ = false;    // guarded by mu_
  bool shown_ = false;     // guarded by mu_
  bool returned_ = false;  // guarded by mu_
};

TEST(PickHandleTest, DroppingTheHandleNeverWaitsForTheDialog) {
  auto dialog = std::make_shared<UiThreadDialog>();
  std::optional<PickHandle> handle = export_request().send(dialog);
  dialog->wait_until_posted();
  handle.reset();  // the UI thread gives up the request while the dialog waits for it
  dialog->run_on_ui_thread();
  EXPECT_TRUE(dialog->wait_until_returned()) << "dropping the handle blocked the UI thread";
}

}  // namespace
}  // namespace dbc::platform::portal
