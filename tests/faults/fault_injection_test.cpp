// The session against servers that fail: a proxy that stalls, resets, trickles or closes the
// connection at a chosen byte, a server that kills our session or runs out of connections, and a
// private server killed and restarted. Whatever happens, the session ends the work with a clear
// error instead of hanging, the worker keeps serving, reconnecting works and the next query
// answers with its own result.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "engines/engine.h"
#include "faults/fault_proxy.h"
#include "faults/fault_support.h"
#include "support/server_settings.h"
#include "support/threads.h"

namespace dbc::faults {
namespace {

using Fault = FaultProxy::Fault;
using model::EngineKind;
using worker::SessionStatus;
using Clock = std::chrono::steady_clock;

// The stated bounds: both engines give up a login after 10 s, and a cancelled run is cut off 10 s
// after its cancel (CancelSlot::kSeverAfter). Everything here ends well within this watchdog, so
// reaching it means a hang.
constexpr std::chrono::seconds kHang{40};

// Per engine: the SQL the cases need.
struct Dialect {
  EngineKind kind;
  std::string sleep;         // printf-style, one %s for seconds; returns one row
  std::string big_result;    // far more rows than are kept, each with filler
  std::string session_id;    // the server's id of this session
  std::string kill_session;  // run by the admin, followed by the id and `kill_end`
  std::string kill_end;
  std::string sleeping;      // counts the sleep statements under way, run by the admin
  // Run by the admin: how many sessions the test login may hold (`unlimited` lifts the limit).
  std::string limit_logins;
  int unlimited;
};

Dialect dialect(EngineKind kind) {
  if (kind == EngineKind::Postgres) {
    return {kind,
            "SELECT 5, pg_sleep(%s)",
            "SELECT repeat('x', 200) AS filler, g FROM generate_series(1, 20000) g",
            "SELECT pg_backend_pid()",
            "SELECT pg_terminate_backend(",
            ")",
            "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE 'SELECT 5, pg_sleep%'",
            "ALTER ROLE dbc_test CONNECTION LIMIT ",
            -1};
  }
  return {kind,
          "SELECT 5, SLEEP(%s)",
          "SELECT REPEAT('x', 200) AS filler, seq FROM seq_1_to_20000",
          "SELECT CONNECTION_ID()",
          "KILL CONNECTION ",
          "",
          "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE 'SELECT 5, SLEEP%'",
          "ALTER USER 'dbc_test'@'127.0.0.1' WITH MAX_USER_CONNECTIONS ",
          0};
}

std::string sleep_sql(const Dialect& dialect, double seconds) {
  char text[128];
  std::snprintf(text, sizeof text, dialect.sleep.c_str(), std::to_string(seconds).c_str());
  return text;
}

// One private server per engine for the whole program, with a proxy in front for each test.
class FaultTest : public ::testing::TestWithParam<EngineKind> {
 protected:
  static void SetUpTestSuite() {
    for (EngineKind kind : {EngineKind::Postgres, EngineKind::Mysql}) {
      Result<std::unique_ptr<PrivateServer>> started = PrivateServer::start(kind);
      ASSERT_TRUE(started.ok()) << started.error();
      servers()[kind == EngineKind::Mysql] = std::move(started).value();
    }
  }
  static void TearDownTestSuite() {
    servers()[0].reset();
    servers()[1].reset();
  }
  static std::unique_ptr<PrivateServer>* servers() {
    static std::unique_ptr<PrivateServer> both[2];
    return both;
  }

  void SetUp() override {
    server_ = servers()[GetParam() == EngineKind::Mysql].get();
    ASSERT_NE(server_, nullptr);
    dialect_ = dialect(GetParam());
    proxy_ = std::make_unique<FaultProxy>(server_->port());
  }
  void TearDown() override {

    if (HasFailure())
      dbc::testing::print_log_tail(server_->log_path());
  }

  // Runs `sql` as the admin and returns its first cell; fails the test on error.
  std::string admin(const std::string& sql) {
    auto connection = engines::open_connection(server_->admin_spec());
    EXPECT_TRUE(connection.ok()) << connection.error();
    if (!connection.ok())
      return {};
    model::QueryOutcome outcome = (*connection)->execute(sql);
    EXPECT_TRUE(outcome.ok()) << sql << "\n" << outcome.error();
    if (!outcome.ok() || outcome->rows.empty())
      return {};
    return outcome->rows[0][0].display();
  }
  void limit_logins(int sessions) { admin(dialect_.limit_logins + std::to_string(sessions)); }

  // Waits until the admin sees the sleep statement running on the server.
  bool wait_until_sleeping() {
    const auto deadline = Clock::now() + kHang;
    while (admin(dialect_.sleeping) != "1") {
      if (Clock::now() > deadline)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // Bytes a login alone takes through the proxy, so an offset past it lands in the catalog load.
  std::size_t login_bytes() {
    const std::uint64_t before = proxy_->bytes_to_clients();
    auto connection = engines::open_connection(server_->test_spec(proxy_->port()));
    EXPECT_TRUE(connection.ok()) << connection.error();
    return static_cast<std::size_t>(proxy_->bytes_to_clients() - before);
  }

  // Waits until the armed fault has fired on some connection.
  bool wait_until_fired() {
    const auto deadline = Clock::now() + kHang;
    while (proxy_->faults_fired() == 0) {
      if (Clock::now() > deadline)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  void connect_through_proxy() {
    driver_.connect(server_->test_spec(proxy_->port()));
    ASSERT_TRUE(driver_.settle(kHang)) << "connecting hung";
    ASSERT_TRUE(driver_.session().connected()) << driver_.session().status().text;
  }

  // The promise every case ends with: the session is not busy, reconnecting works and the next
  // query answers with its own result.
  void expect_recovery() {
    proxy_->heal();
    worker::ClientSession& session = driver_.session();
    EXPECT_FALSE(session.is_busy());
    EXPECT_FALSE(session.running_query().has_value());
    driver_.reconnect();
    ASSERT_TRUE(driver_.settle(kHang)) << "reconnecting hung";
    ASSERT_TRUE(session.connected()) << session.status().text;
    for (int value : {41, 42}) {
      session.run_query("SELECT " + std::to_string(value));
      ASSERT_TRUE(driver_.settle(kHang)) << "the query after reconnecting hung";
      EXPECT_EQ(first_cell(session), std::to_string(value));
    }
  }

  void expect_error_status(const std::string& when) {
    const SessionStatus& status = driver_.session().status();
    EXPECT_EQ(status.kind, SessionStatus::Kind::Error) << when << ": " << status.text;
    EXPECT_FALSE(status.text.empty()) << when;
  }

  PrivateServer* server_ = nullptr;
  Dialect dialect_;
  std::unique_ptr<FaultProxy> proxy_;
  SessionDriver driver_;
};

TEST_P(FaultTest, AServerThatNeverAnswersTheLoginFailsTheConnect) {
  proxy_->inject(Fault::Stall, 0);
  driver_.connect(server_->test_spec(proxy_->port()));
  ASSERT_TRUE(driver_.settle(kHang)) << "a login nobody answers hung the session";
  EXPECT_FALSE(driver_.session().connected());
  expect_error_status("login never answered");
  expect_recovery();
}

// A server that stops answering at the last byte of the login, after the greeting and the
// password exchange, is bounded by the same login timeout.
TEST_P(FaultTest, AServerThatStopsAnsweringDuringTheLoginFailsTheConnect) {
  proxy_->inject(Fault::Stall, login_bytes() - 1);
  driver_.connect(server_->test_spec(proxy_->port()));
  ASSERT_TRUE(driver_.settle(kHang)) << "a login that stopped half-way hung the session";
  EXPECT_FALSE(driver_.session().connected());
  expect_error_status("login stopped half-way");
  expect_recovery();
}

// A statement whose server stops answering cannot end by itself; cancelling it must.
TEST_P(FaultTest, CancellingAStatementOnAStalledConnectionEndsIt) {
  connect_through_proxy();
  worker::ClientSession& session = driver_.session();
  proxy_->inject(Fault::Stall, 0);
  session.run_query("SELECT 7");
  ASSERT_TRUE(driver_.settle_until([&] { return session.cancel_running_query(); }, kHang));
  ASSERT_TRUE(driver_.settle(kHang)) << "a cancelled statement on a stalled connection hung";
  EXPECT_EQ(session.status(), SessionStatus::idle());
  expect_recovery();
}

// Closing the window while the server has stopped answering in the middle of a statement: the
// worker's connections are cut off, so it ends instead of being left inside the client library.
TEST_P(FaultTest, ClosingWhileTheServerStallsMidStatementEndsTheWorker) {
  connect_through_proxy();
  proxy_->inject(Fault::Stall, 0);
  driver_.session().run_query("SELECT 7");
  driver_.close();
  EXPECT_EQ(dbc::testing::threads_named("db-worker"), 0) << "the worker was left running";
  EXPECT_EQ(dbc::testing::threads_named("db-count"), 0) << "a counting thread was left running";
}

// A cancel that reaches the server before the statement does finds nothing running and is
// dropped there; the statement must still be stopped, and its connection stay usable.
TEST_P(FaultTest, ACancelThatArrivesBeforeTheStatementStillStopsIt) {
  connect_through_proxy();
  worker::ClientSession& session = driver_.session();
  ASSERT_TRUE(driver_.settle_until([&] { return !session.counting_rows(); }, kHang));
  const std::size_t open = proxy_->open_connections();
  const std::uint64_t accepted = proxy_->connections_accepted();
  proxy_->inject(Fault::Stall, 0);  // holds the statement back on its way to the server…
  proxy_->spare_new_connections();  // …while the cancel request passes
  session.run_query(sleep_sql(dialect_, 30));
  ASSERT_TRUE(driver_.settle_until([&] { return session.cancel_running_query(); }, kHang));
  // The cancel's own connection came and went: the server has dealt with it.
  ASSERT_TRUE(driver_.settle_until(
      [&] { return proxy_->connections_accepted() > accepted && proxy_->open_connections() == open; }, kHang));
  proxy_->heal();  // now the statement starts on the server
  ASSERT_TRUE(driver_.settle(kHang));
  EXPECT_EQ(session.status(), SessionStatus::idle());
  // Stopped by a cancel sent again, not by cutting the connection off: the same connection answers.
  session.run_query("SELECT 8");
  ASSERT_TRUE(driver_.settle(kHang));
  EXPECT_EQ(first_cell(session), "8") << session.status().text;
}

// Every fault in the middle of a result: an error (or the right rows), never a hang.
TEST_P(FaultTest, AConnectionBrokenInTheMiddleOfAResultFailsTheStatement) {
  struct Case {
    Fault fault;
    std::size_t after_bytes;
  };
  const Case cases[] = {{Fault::Reset, 1}, {Fault::Reset, 5000}, {Fault::Close, 3}, {Fault::Close, 20000},
                        {Fault::Close, 400000}};
  for (const Case& c : cases) {
    SCOPED_TRACE("fault " + std::to_string(static_cast<int>(c.fault)) + " after " +
                 std::to_string(c.after_bytes) + " bytes");
    connect_through_proxy();
    proxy_->inject(c.fault, c.after_bytes);
    driver_.session().run_query(dialect_.big_result);
    ASSERT_TRUE(driver_.settle(kHang)) << "a broken result hung";
    expect_error_status("broken result");
    EXPECT_FALSE(driver_.session().query_result().has_value());
    // The worker answers the next request on the broken connection with an error, not a hang.
    driver_.session().run_query("SELECT 1");
    ASSERT_TRUE(driver_.settle(kHang));
    expect_error_status("statement on a broken connection");
    expect_recovery();
  }
}

TEST_P(FaultTest, AResultTrickledOneByteAtATimeArrivesWhole) {
  proxy_->inject(Fault::Trickle, 0);
  connect_through_proxy();
  worker::ClientSession& session = driver_.session();
  session.run_query("SELECT 'abc' AS a, 12345678901 AS b UNION ALL SELECT 'def', 2");
  ASSERT_TRUE(driver_.settle(kHang));
  ASSERT_TRUE(session.query_result().has_value()) << session.status().text;
  ASSERT_EQ(session.query_result()->rows.size(), 2u);
  EXPECT_EQ(session.query_result()->rows[0][1].display(), "12345678901");
  EXPECT_EQ(session.query_result()->rows[1][0].display(), "def");
  expect_recovery();
}

TEST_P(FaultTest, TheServerEndingOurSessionFailsTheStatement) {
  connect_through_proxy();
  worker::ClientSession& session = driver_.session();
  session.run_query(dialect_.session_id);
  ASSERT_TRUE(driver_.settle(kHang));
  const std::string id = first_cell(session);
  session.run_query(sleep_sql(dialect_, 30));
  ASSERT_TRUE(wait_until_sleeping());
  admin(dialect_.kill_session + id + dialect_.kill_end);
  ASSERT_TRUE(driver_.settle(kHang)) << "a killed session hung";
  expect_error_status("session killed");
  expect_recovery();
}

// Out of connections: a connect fails with the server's reason; with one login left the
// connection works and only the row counts, which need logins of their own, stay unknown.
TEST_P(FaultTest, AServerOutOfConnectionsFailsTheConnectOrLeavesCountsUnknown) {
  // MariaDB has no limit of zero: the test holds the one login allowed.
  limit_logins(GetParam() == EngineKind::Mysql ? 1 : 0);
  std::unique_ptr<engines::LiveConnection> holder;
  if (GetParam() == EngineKind::Mysql) {
    auto opened = engines::open_connection(server_->test_spec());
    ASSERT_TRUE(opened.ok()) << opened.error();
    holder = std::move(opened).value();
  }
  driver_.connect(server_->test_spec(proxy_->port()));
  ASSERT_TRUE(driver_.settle(kHang));
  expect_error_status("no connection left");
  EXPECT_FALSE(driver_.session().connected());

  holder.reset();
  limit_logins(1);
  worker::ClientSession& session = driver_.session();
  session.run_query("CREATE TABLE counted (n INTEGER)");  // not connected yet: refused
  ASSERT_TRUE(driver_.settle(kHang));
  driver_.reconnect();
  ASSERT_TRUE(driver_.settle_until([&] { return !session.is_busy() && !session.counting_rows(); }, kHang))
      << "row counts that cannot get a connection never arrived";
  EXPECT_TRUE(session.connected()) << session.status().text;
  session.run_query("SELECT 6");
  ASSERT_TRUE(driver_.settle(kHang));
  EXPECT_EQ(first_cell(session), "6");
  limit_logins(dialect_.unlimited);
  expect_recovery();
}

// The server killed while it runs our statement, then started again.
TEST_P(FaultTest, AServerKilledInTheMiddleOfAStatementFailsItAndCanBeReconnected) {
  connect_through_proxy();
  worker::ClientSession& session = driver_.session();
  session.run_query(sleep_sql(dialect_, 30));
  ASSERT_TRUE(wait_until_sleeping());
  ASSERT_TRUE(server_->kill().ok());
  ASSERT_TRUE(driver_.settle(kHang)) << "a statement on a killed server hung";
  expect_error_status("server killed");
  session.run_query("SELECT 1");  // the server is still down
  ASSERT_TRUE(driver_.settle(kHang));
  expect_error_status("statement after the server died");
  driver_.reconnect();
  ASSERT_TRUE(driver_.settle(kHang)) << "connecting to a dead server hung";
  expect_error_status("connecting to a dead server");
  ASSERT_TRUE(server_->restart().ok());
  expect_recovery();
}

// The server killed while the worker loads the catalog: the proxy holds the connection inside the
// catalog load while the server dies.
TEST_P(FaultTest, AServerKilledInTheMiddleOfTheCatalogLoadLeavesAConnectionThatFailsCleanly) {
  const std::size_t login = login_bytes();
  proxy_->inject(Fault::Stall, login + 200);
  driver_.connect(server_->test_spec(proxy_->port()));
  ASSERT_TRUE(wait_until_fired());
  ASSERT_TRUE(server_->kill().ok());
  proxy_->heal();
  ASSERT_TRUE(driver_.settle(kHang)) << "a catalog load on a killed server hung";
  worker::ClientSession& session = driver_.session();
  // A connection whose catalog cannot be read still counts as connected, with an empty catalog.
  EXPECT_TRUE(session.catalog().schemas.empty());
  session.run_query("SELECT 1");
  ASSERT_TRUE(driver_.settle(kHang));
  expect_error_status("statement after the server died");
  ASSERT_TRUE(server_->restart().ok());
  expect_recovery();
}

// A catalog load on a server that stopped answering is given up when the user connects again.
TEST_P(FaultTest, ConnectingAgainEndsACatalogLoadThatStalled) {
  const std::size_t login = login_bytes();
  proxy_->inject(Fault::Stall, login + 200);
  driver_.connect(server_->test_spec(proxy_->port()));
  ASSERT_TRUE(wait_until_fired());
  proxy_->spare_new_connections();
  driver_.reconnect();  // the first connection stays stalled: its load must end without the server
  ASSERT_TRUE(driver_.settle(kHang)) << "a stalled catalog load held up the next connect";
  EXPECT_TRUE(driver_.session().connected()) << driver_.session().status().text;
  expect_recovery();
}

// Randomised schedules: a fault of a random kind at a random moment (a byte offset in the login,
// the catalog load, a statement or a long result; a kill of our session or of the server at a
// random time; a server out of logins), then the promises above. DBC_FAULT_SCHEDULES sets how
// many run per engine (scripts/faults runs thousands); DBC_TEST_SEED reproduces a run.
TEST_P(FaultTest, RandomisedFaultSchedules) {
  enum class Kind { WireInConnect, WireInQuery, WireInLongResult, PassingStall, KillSession, NoLoginLeft, KillServer };
  struct Weighted {
    Kind kind;
    int weight;
    const char* name;
  };
  const Weighted kinds[] = {{Kind::WireInConnect, 20, "wire fault while connecting"},
                            {Kind::WireInQuery, 20, "wire fault in a statement"},
                            {Kind::WireInLongResult, 20, "wire fault in a long result"},
                            {Kind::PassingStall, 15, "stall that passes"},
                            {Kind::KillSession, 12, "session killed by the server"},
                            {Kind::NoLoginLeft, 8, "no login left"},
                            {Kind::KillServer, 5, "server killed and restarted"}};
  const Fault wire_faults[] = {Fault::Reset, Fault::Close, Fault::Trickle};
  const char* wire_names[] = {"", "", "reset", "close", "trickle"};
  const std::uint64_t schedules = env_count("DBC_FAULT_SCHEDULES", 12);
  std::mt19937_64 random(test_seed());
  auto uniform = [&](std::uint64_t low, std::uint64_t high) {
    return std::uniform_int_distribution<std::uint64_t>(low, high)(random);
  };
  auto pause = [&](std::uint64_t most_ms) { std::this_thread::sleep_for(std::chrono::milliseconds(uniform(0, most_ms))); };

  worker::ClientSession& session = driver_.session();
  const std::uint64_t before_connect = proxy_->bytes_to_clients();
  connect_through_proxy();
  ASSERT_TRUE(driver_.settle_until([&] { return !session.counting_rows(); }, kHang));
  const std::size_t connect_bytes = static_cast<std::size_t>(proxy_->bytes_to_clients() - before_connect);

  std::map<std::string, int> tally;
  for (std::uint64_t n = 0; n < schedules && !HasFailure(); ++n) {
    int pick = static_cast<int>(uniform(0, 99));
    const Weighted* chosen = &kinds[0];
    for (const Weighted& weighted : kinds) {
      chosen = &weighted;
      if ((pick -= weighted.weight) < 0)
        break;
    }
    const Fault wire = wire_faults[uniform(0, 2)];
    std::string what = chosen->name;
    const std::string value = std::to_string(uniform(1, 1000000));
    std::string expected;  // the first cell when the statement succeeds
    switch (chosen->kind) {
      case Kind::WireInConnect: {
        const std::size_t offset = uniform(0, connect_bytes);
        what += std::string(" (") + wire_names[static_cast<int>(wire)] + " at byte " + std::to_string(offset) + ")";
        proxy_->inject(wire, offset);
        driver_.reconnect();
        break;
      }
      case Kind::WireInQuery:
      case Kind::WireInLongResult: {
        const bool long_result = chosen->kind == Kind::WireInLongResult;
        const std::size_t offset = uniform(0, long_result ? 5000000 : 200);
        // Megabytes one byte at a time would take minutes: long results are only broken.
        const Fault fault = long_result && wire == Fault::Trickle ? Fault::Reset : wire;
        what += std::string(" (") + wire_names[static_cast<int>(fault)] + " at byte " + std::to_string(offset) + ")";
        proxy_->inject(fault, offset);
        session.run_query(long_result ? dialect_.big_result : "SELECT " + value);
        expected = long_result ? "xxx" : value;
        break;
      }
      case Kind::PassingStall: {
        const bool in_connect = uniform(0, 1) == 0;
        const std::size_t offset = uniform(0, in_connect ? connect_bytes : 200);
        what += std::string(in_connect ? " while connecting" : " in a statement") + " at byte " + std::to_string(offset);
        proxy_->inject(Fault::Stall, offset);
        if (in_connect) {
          driver_.reconnect();
        } else {
          session.run_query("SELECT " + value);
          expected = value;
        }
        pause(300);
        proxy_->heal();
        ASSERT_TRUE(driver_.settle(kHang)) << what << ": hung";
        // Shorter than every timeout: the work must succeed.
        EXPECT_NE(session.status().kind, SessionStatus::Kind::Error) << what << ": " << session.status().text;
        break;
      }
      case Kind::KillSession: {
        session.run_query(dialect_.session_id);
        ASSERT_TRUE(driver_.settle(kHang));
        const std::string id = first_cell(session);
        session.run_query(sleep_sql(dialect_, static_cast<double>(uniform(0, 300)) / 1000));
        expected = "5";
        pause(300);
        admin(dialect_.kill_session + id + dialect_.kill_end);
        break;
      }
      case Kind::NoLoginLeft: {
        limit_logins(GetParam() == EngineKind::Mysql ? 1 : 0);
        std::unique_ptr<engines::LiveConnection> holder;
        if (GetParam() == EngineKind::Mysql) {
          auto opened = engines::open_connection(server_->test_spec());
          ASSERT_TRUE(opened.ok()) << opened.error();
          holder = std::move(opened).value();
        }
        driver_.reconnect();
        ASSERT_TRUE(driver_.settle(kHang)) << what << ": hung";
        expect_error_status(what);
        holder.reset();
        limit_logins(dialect_.unlimited);
        break;
      }
      case Kind::KillServer: {
        const bool in_connect = uniform(0, 1) == 0;
        what += in_connect ? " while connecting" : " in a statement";
        if (in_connect) {
          driver_.reconnect();
        } else {
          session.run_query(sleep_sql(dialect_, static_cast<double>(uniform(0, 300)) / 1000));
          expected = "5";
        }
        pause(300);
        ASSERT_TRUE(server_->kill().ok());
        ASSERT_TRUE(driver_.settle(kHang)) << what << ": hung";
        ASSERT_TRUE(server_->restart().ok());
        break;
      }
    }
    SCOPED_TRACE("schedule " + std::to_string(n) + ": " + what);
    ++tally[chosen->name];
    ASSERT_TRUE(driver_.settle(kHang)) << "hung";
    EXPECT_FALSE(session.running_query().has_value());
    EXPECT_NE(session.status().kind, SessionStatus::Kind::Busy) << session.status().text;
    if (!expected.empty() && session.status().kind == SessionStatus::Kind::Success) {
      const std::string cell = first_cell(session);
      EXPECT_EQ(cell.substr(0, expected.size()), expected) << "a statement that succeeded answered wrongly";
    }
    if (session.status().kind == SessionStatus::Kind::Error) {
      EXPECT_FALSE(session.status().text.empty());
    }

    // The next query answers with its own result, at once or after reconnecting.
    proxy_->heal();
    const std::string next = std::to_string(uniform(1, 1000000));
    session.run_query("SELECT " + next);
    ASSERT_TRUE(driver_.settle(kHang)) << "the query after the fault hung";
    if (session.status().kind != SessionStatus::Kind::Success) {
      driver_.reconnect();
      ASSERT_TRUE(driver_.settle(kHang)) << "reconnecting hung";
      ASSERT_TRUE(session.connected()) << session.status().text;
      session.run_query("SELECT " + next);
      ASSERT_TRUE(driver_.settle(kHang)) << "the query after reconnecting hung";
    }
    EXPECT_EQ(first_cell(session), next);
  }
  std::printf("%llu schedules, %llu faults fired on the wire:", static_cast<unsigned long long>(schedules),
              static_cast<unsigned long long>(proxy_->faults_fired()));
  for (const auto& [name, count] : tally)
    std::printf(" %s %d;", name.c_str(), count);
  std::printf("\n");
}

INSTANTIATE_TEST_SUITE_P(Engines, FaultTest, ::testing::Values(EngineKind::Postgres, EngineKind::Mysql),
                         [](const auto& info) { return info.param == EngineKind::Mysql ? "Mysql" : "Postgres"; });

}  // namespace
}  // namespace dbc::faults
