#pragma once

// Shared by the fault, cancel-race and soak tests: a client session driven with bounded waits,
// and private throw-away servers that a test may kill and restart.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "model/connection_spec.h"
#include "model/result.h"
#include "worker/client_session.h"

namespace dbc::faults {

// A ClientSession whose replies are applied as they arrive, with every wait bounded: a wait
// that runs out means the session hangs.
class SessionDriver {
 public:
  SessionDriver();
  ~SessionDriver();

  worker::ClientSession& session() { return *session_; }

  // Applies replies until no request is outstanding; false when `limit` passed first.
  bool settle(std::chrono::steady_clock::duration limit);
  // Applies replies until `done()` holds (checked on every reply and every few ms); false when
  // `limit` passed first.
  template <class Done>
  bool settle_until(Done done, std::chrono::steady_clock::duration limit);

  // Replies the worker has posted so far, applied or not.
  std::uint64_t replies_posted();
  // Waits, without applying anything, until `count` replies have been posted.
  bool wait_posted(std::uint64_t count, std::chrono::steady_clock::duration limit);

  // Lists `spec` alone (its password remembered as the dialog would) and connects it.
  void connect(model::ConnectionSpec spec);
  // Connects the selected connection again.
  void reconnect() { session_->connect_selected(); }
  // Ends the session as closing the window does; session() must not be used after.
  void close() { session_.reset(); }

 private:
  void wait_for_reply(std::chrono::steady_clock::time_point deadline);

  std::mutex mu_;
  std::condition_variable arrived_;
  std::uint64_t replies_ = 0;  // guarded by mu_
  std::uint64_t seen_ = 0;     // UI thread only
  std::unique_ptr<worker::ClientSession> session_;
};

template <class Done>
bool SessionDriver::settle_until(Done done, std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    session_->poll();
    if (done())
      return true;
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    wait_for_reply(deadline);
  }
}

// The one-cell text of the last result, or the status text when there is none.
std::string first_cell(const worker::ClientSession& session);

// A server of one kind (Postgres or Mysql) started for one test program under a directory of its
// own, so it can be killed and restarted without touching the shared test servers.
class PrivateServer {
 public:
  static Result<std::unique_ptr<PrivateServer>> start(model::EngineKind kind);
  ~PrivateServer();

  model::EngineKind kind() const { return kind_; }
  std::uint16_t port() const { return port_; }
  // The password-protected test login (`port` overrides the server's, e.g. to go through a proxy).
  model::ConnectionSpec test_spec(std::optional<std::uint16_t> port = std::nullopt) const;
  model::ConnectionSpec admin_spec() const;
  const std::string& test_user() const { return user_; }
  std::string log_path() const;

  // SIGKILL every server process; restart brings it back on the same port and data.
  Status kill();
  Status restart();

 private:
  Status control(const char* command);

  model::EngineKind kind_ = model::EngineKind::Postgres;
  std::string dir_;
  std::uint16_t port_ = 0;
  std::string user_, password_, admin_user_, admin_password_, database_;
};

// The seed of a randomised test: DBC_TEST_SEED when set, otherwise a fresh one; printed so a
// failure reproduces.
std::uint64_t test_seed();

// A count from the environment (`name`), or `fallback` when unset.
std::uint64_t env_count(const char* name, std::uint64_t fallback);

// Checks `done()` every few milliseconds until it holds (true) or `limit` has passed (false).
template <class Done>
bool wait_until(Done done, std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace dbc::faults
