#include "platform/toolkit/file_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QWidget>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace dbc::platform::toolkit {
namespace {

using portal::PickAnswer;
using portal::PickRequest;

// Asks `fallback` for a file on a thread of its own, as the picker does.
std::shared_ptr<std::promise<std::optional<PickAnswer>>> ask(portal::DesktopPortalBackend::Fallback fallback) {
  auto answer = std::make_shared<std::promise<std::optional<PickAnswer>>>();
  std::thread([fallback = std::move(fallback), answer] {
    answer->set_value(fallback(PickRequest::save("Export", "Export CSV", "out.csv")));
  }).detach();
  return answer;
}

// Runs the UI thread's events until `done` holds; false after ten seconds.
template <class Done>
bool process_until(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Drops every queued call to the window unrun, as happens when the window goes before they run.
struct DropQueuedCalls : QObject {
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::MetaCall)
      return false;
    ++dropped;
    return true;
  }
  int dropped = 0;
};

TEST(WindowFileDialogTest, AQueuedCallDroppedUnrunGivesTheRequestUp) {
  QWidget window;
  DropQueuedCalls filter;
  window.installEventFilter(&filter);
  auto answer = ask(window_file_dialog(&window));
  std::future<std::optional<PickAnswer>> future = answer->get_future();
  ASSERT_TRUE(process_until([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }))
      << "the request waits for an answer that cannot come";
  EXPECT_EQ(filter.dropped, 1);
  EXPECT_EQ(future.get(), std::nullopt);
}

TEST(WindowFileDialogTest, AWindowClosedWithItsDialogOpenGivesTheRequestUp) {
  auto window = std::make_unique<QWidget>();
  auto answer = ask(window_file_dialog(window.get()));
  std::future<std::optional<PickAnswer>> future = answer->get_future();
  ASSERT_TRUE(process_until([&] { return window->findChild<QFileDialog*>() != nullptr; }));
  window.reset();
  ASSERT_TRUE(process_until([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(future.get(), std::nullopt);
}

}  // namespace
}  // namespace dbc::platform::toolkit
