// The desktop portal backend against a fake portal (fake_portal.py) on the private session bus this
// test runs in (ctest starts it under dbus-run-session with a bus that starts no services).
#include "platform/portal/desktop_portal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Declared so posix_spawn can pass this process's environment to the fake portal, including the
// DBUS_SESSION_BUS_ADDRESS of the private bus.
extern char** environ;

namespace dbc::platform::portal {
namespace {

// Set by main from argv[1] before any test runs, and run under python3 by every FakePortal.
std::string g_fake_portal;  // the responder script, from the command line

// The fake portal process for one case; owns the name until it ends.
class FakePortal {
 public:
  // Runs the script with the mode and the log path, with the child's stdout on a pipe, and blocks
  // until the child's first line arrives. The cases below use the modes path:, uri:, cancel,
  // escape, nouris, wrongtype, error, leave and never.
  FakePortal(const std::string& mode, const std::string& log) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout becomes the write end of the pipe, and the child drops its copy of the
    // read end.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // argv points into these strings through data(), so args must stay alive until posix_spawn
    // returns.
    std::vector<std::string> args{"/usr/bin/python3", g_fake_portal, mode, log};
    std::vector<char*> argv;
    for (std::string& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn does not search PATH, so argv[0] has to be an absolute path.
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
    // The parent then closes its own write end. If the script exits before printing, fgets below
    // returns nullptr at end of file instead of waiting forever.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // Wait for "ready": the name is owned from then on.
    FILE* out = ::fdopen(fds[0], "r");
    // The buffer takes up to 63 characters, and the line read must be exactly "ready" with its
    // newline; fclose then also closes the read end.
    char line[64] = {};
    EXPECT_NE(std::fgets(line, sizeof line, out), nullptr);
    EXPECT_EQ(std::string(line), "ready\n");
    std::fclose(out);
  }
  // Ends the script and reaps it, so the process is gone before the next case spawns its own
  // portal.
  ~FakePortal() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = 0;
};

// This is the same save request in every test, and its title, label, file name and filter are the
// values the logged call is checked against.
PickRequest export_request() {
  return PickRequest::save("Export query results", "Export CSV", "query-results.csv")
      .filter(FileFilter::named("CSV (comma-separated values)").glob("*.csv"))
      .thread_name("db-client-export-csv");
}

// Polls the handle the way the UI thread does, until an answer arrives (or a generous limit).
std::optional<PickAnswer> await(PickHandle& handle) {
  // The limit is 4000 polls 5 ms apart, about 20 seconds. After that it returns nullopt, which the
  // callers' ASSERT_TRUE reports as a failure.
  for (int i = 0; i < 4000; ++i) {
    if (std::optional<PickAnswer> answer = handle.try_take())
      return answer;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

// Stands in for the fallback dialog. It records each request title and always returns `answer`.
// The mutex is there because the backend calls the function from its dialog thread while the test
// thread reads the count.
struct Fallback {
  std::mutex mu;
  std::vector<std::string> titles;  // guarded by mu
  PickAnswer answer = PickAnswer::chosen("/fallback/chosen.csv");

  // The lambda captures this, so the Fallback must outlive every backend built from it. As a
  // fixture member it lives for the whole test.
  DesktopPortalBackend::Fallback function() {
    return [this](const PickRequest& request) -> std::optional<PickAnswer> {
      std::lock_guard lock(mu);
      titles.push_back(request.title());
      return answer;
    };
  }
  std::size_t calls() {
    std::lock_guard lock(mu);
    return titles.size();
  }
};

struct PortalCase {
  std::string mode;
  PickAnswer expected;
};

class DesktopPortal : public ::testing::Test {
 protected:
  // Each test gets a fresh folder named from the pid and a counter, so tests and concurrent test
  // processes never share a log. The fake portal writes each call it receives to log_.
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("portal-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(folder_);
    log_ = (folder_ / "calls.jsonl").string();
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // If the portal never wrote the file, the stream fails and this returns an empty string.
  std::string log_contents() {
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // A static member, so the counter keeps rising across every test of the fixture.
  static inline int counter_ = 0;
  std::filesystem::path folder_;
  std::string log_;
  Fallback fallback_;
};

// Each case starts a fresh fake portal and a fresh backend. For example, "path:" with spaces and
// non-ASCII letters comes back unchanged as chosen, while an https URI or text that is not a URI
// fails with the location quoted.
TEST_F(DesktopPortal, AnswersAreReadAsThePortalGivesThem) {
  const std::vector<PortalCase> cases = {
      {"path:/home/someone/My exports/q1 ü.csv", PickAnswer::chosen("/home/someone/My exports/q1 ü.csv")},
      {"path:/no/such/folder/x.csv", PickAnswer::chosen("/no/such/folder/x.csv")},
      {"cancel", PickAnswer::cancelled()},
      {"escape", PickAnswer::cancelled()},
      {"nouris", PickAnswer::failed("the file dialog answered without a file")},
      {"wrongtype", PickAnswer::failed("the file dialog answered without a file")},
      {"uri:https://example.com/x.csv",
       PickAnswer::failed("the file dialog answered with an unusable location: https://example.com/x.csv")},
      {"uri:not a uri at all",
       PickAnswer::failed("the file dialog answered with an unusable location: not a uri at all")},
      {"error", PickAnswer::failed("not allowed here")},
  };
  for (const PortalCase& c : cases) {
    SCOPED_TRACE(c.mode);
    FakePortal portal(c.mode, log_);
    auto backend = std::make_shared<DesktopPortalBackend>(fallback_.function());
    PickHandle handle = export_request().send(backend);
    const std::optional<PickAnswer> answer = await(handle);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, c.expected);
    // In the "error" mode the backend reports no route at all. Every other answer counts as going
    // through the portal.
    EXPECT_EQ(backend->last_route(), c.mode == "error" ? std::optional<PickRoute>() : PickRoute::Portal);
  }
  // The fallback stays unused across all nine cases, because a portal was present each time.
  EXPECT_EQ(fallback_.calls(), 0u);
}

// The filter goes out as a name plus a list of (0, pattern) pairs; in the portal's filter format,
// 0 marks a glob pattern. The parent is empty and the dialog is modal.
TEST_F(DesktopPortal, SendsTheTitleLabelFileNameAndFilter) {
  FakePortal portal("cancel", log_);
  auto backend = std::make_shared<DesktopPortalBackend>(fallback_.function());
  PickHandle handle = export_request().send(backend);
  ASSERT_TRUE(await(handle));
  EXPECT_EQ(log_contents(),
            "{\"parent\": \"\", \"title\": \"Export query results\", \"accept_label\": \"Export CSV\", "
            "\"current_name\": \"query-results.csv\", \"modal\": true, "
            "\"filters\": [[\"CSV (comma-separated values)\", [[0, \"*.csv\"]]]]}\n");
}

// "leave" makes the portal exit without answering. That is reported as gone, and no fallback is
// tried.
TEST_F(DesktopPortal, APortalThatLeavesWithoutAnsweringIsReportedAsGone) {
  FakePortal portal("leave", log_);
  auto backend = std::make_shared<DesktopPortalBackend>(fallback_.function());
  PickHandle handle = export_request().send(backend);
  const std::optional<PickAnswer> answer = await(handle);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, PickAnswer::gone());
  EXPECT_EQ(fallback_.calls(), 0u);
}

// No FakePortal runs, and the bus starts no services, so nothing owns the portal name. The
// fallback is then called once with the request.
TEST_F(DesktopPortal, WithoutAPortalTheFallbackIsShown) {
  auto backend = std::make_shared<DesktopPortalBackend>(fallback_.function());
  PickHandle handle = export_request().send(backend);
  const std::optional<PickAnswer> answer = await(handle);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, PickAnswer::chosen("/fallback/chosen.csv"));
  EXPECT_EQ(backend->last_route(), PickRoute::Fallback);
  ASSERT_EQ(fallback_.calls(), 1u);
  EXPECT_EQ(fallback_.titles[0], "Export query results");

  // No fallback either: the export reports that no dialog is available.
  auto bare = std::make_shared<DesktopPortalBackend>(nullptr);
  // A backend built without a fallback function answers with a failure instead.
  PickHandle bare_handle = export_request().send(bare);
  const std::optional<PickAnswer> none = await(bare_handle);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, PickAnswer::failed("no file dialog is available"));
}

// Points the session bus at a socket path that does not exist in the test folder. The variable is
// restored before the assertions, so a failed ASSERT cannot leave later tests without a bus.
TEST_F(DesktopPortal, WithoutASessionBusTheFallbackIsShown) {
  const std::string saved =
      std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (folder_ / "no-bus").string()).c_str(), 1);
  auto backend = std::make_shared<DesktopPortalBackend>(fallback_.function());
  PickHandle handle = export_request().send(backend);
  const std::optional<PickAnswer> answer = await(handle);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  ASSERT_TRUE(answer);
  EXPECT_EQ(backend->last_route(), PickRoute::Fallback);
  EXPECT_EQ(fallback_.calls(), 1u);
}

// "never" accepts the call but never answers. A route being known and a non-empty log show the
// call reached the portal. Fifty polls still return nothing, and leaving the block drops the
// handle with the dialog still open.
TEST_F(DesktopPortal, AnUnansweredDialogNeverHoldsUpThePoller) {
  FakePortal portal("never", log_);
  auto backend = std::make_shared<DesktopPortalBackend>(fallback_.function());
  {
    PickHandle handle = export_request().send(backend);
    // The portal has accepted the call once the route is known; the dialog is open from then on.
    for (int i = 0; i < 4000 && !backend->last_route(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(backend->last_route(), PickRoute::Portal);
    EXPECT_FALSE(log_contents().empty());
    for (int frame = 0; frame < 50; ++frame)
      EXPECT_FALSE(handle.try_take());
    // Dropping the handle does not wait for the dialog.
  }
  EXPECT_EQ(fallback_.calls(), 0u);
}

// Closing with a 30 second limit ends the dialog that is still waiting. Its handle then answers
// gone, and so does any later pick on the same backend.
TEST_F(DesktopPortal, ClosingEndsADialogStillWaitingForThePortal) {
  FakePortal portal("never", log_);
  auto backend = std::make_shared<DesktopPortalBackend>(fallback_.function());
  PickHandle handle = export_request().send(backend);
  for (int i = 0; i < 4000 && !backend->last_route(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(backend->last_route(), PickRoute::Portal);
  backend->close(std::chrono::seconds(30));
  // The dialog thread has left the bus: it answers, with nothing, and a later pick is refused.
  EXPECT_EQ(await(handle), PickAnswer::gone());
  PickHandle later = export_request().send(backend);
  EXPECT_EQ(await(later), PickAnswer::gone());
  EXPECT_EQ(fallback_.calls(), 0u);
}

TEST(PortalResponse, ReadsResponseCodesAndUris) {
  using Uris = std::optional<std::vector<std::string>>;
  EXPECT_EQ(read_portal_response(0, Uris{{"file:///tmp/a%20b.csv"}}), PickAnswer::chosen("/tmp/a b.csv"));
  EXPECT_EQ(read_portal_response(1, Uris{{"file:///tmp/a.csv"}}), PickAnswer::cancelled());
  EXPECT_EQ(read_portal_response(7, std::nullopt), PickAnswer::cancelled());
  EXPECT_EQ(read_portal_response(0, Uris{std::vector<std::string>{}}),
            PickAnswer::failed("the file dialog answered without a file"));
  EXPECT_EQ(read_portal_response(0, Uris{{"file://"}}).kind, PickAnswer::Kind::Failed);
}

}  // namespace
}  // namespace dbc::platform::portal

// InitGoogleTest removes the flags gtest recognises from argc and argv, so the first remaining
// argument is the script.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  // Without a script no FakePortal could start, so main exits with status 2 before running any
  // test.
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FAKE_PORTAL_SCRIPT (run under dbus-run-session)\n", argv[0]);
    return 2;
  }
  dbc::platform::portal::g_fake_portal = argv[1];
  return RUN_ALL_TESTS();
}
