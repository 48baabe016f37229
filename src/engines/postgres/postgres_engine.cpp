#include "engines/postgres/postgres_engine.h"

#include <pthread.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/postgres/catalog.h"
#include "engines/postgres/connection_settings.h"
#include "engines/postgres/execute.h"
#include "engines/postgres/pg_errors.h"
#include "engines/postgres/pg_handles.h"
#include "engines/postgres/row_counts.h"
#include "engines/postgres/type_cache.h"
#include "engines/severable_socket.h"
#include "model/detached_thread.h"
#include "model/secret_text.h"

namespace dbc::engines::postgres {
namespace {

// One cancel request on its way to the server, shared by the thread sending it and everyone
// waiting for it.
struct Delivery {
  bool wait_until_ended(std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(mu);
    return ended_cv.wait_for(lock, limit, [this] { return ended; });
  }
  void end() {
    std::lock_guard lock(mu);
    ended = true;
    ended_cv.notify_all();
  }
  bool has_ended() {
    std::lock_guard lock(mu);
    return ended;
  }

  std::mutex mu;
  std::condition_variable ended_cv;
  bool ended = false;  // guarded by mu
};

// Sends the protocol's cancel request for the connection's server process; the outcome is never
// reported. PQcancel has no time limit of its own: it connects with a blocking socket (libpq 15
// applies the connection's keepalive and TCP user-timeout settings to it, never connect_timeout,
// and we set neither) and then waits for the server to close it, which a server that took the
// connection but stopped answering never does. So it runs on a detached "db-pg-cancel" thread,
// and `done` comes from a "db-pg-cancel-w" thread once the request ended or kCancelWait passed.
// While a request is still on its way another cancel joins it rather than opening one more
// connection to a server that does not answer: at most one sender per connection is stuck.
class PgCancelHandle final : public CancelHandle {
 public:
  PgCancelHandle(std::shared_ptr<PGcancel> token, int socket) : token_(std::move(token)), socket_(socket) {}

  using CancelHandle::cancel;
  void cancel(std::function<void()> done) const override {
    std::shared_ptr<Delivery> delivery = token_ != nullptr ? join_or_send() : nullptr;
    if (!done)
      return;
    if (delivery != nullptr) {
      std::unique_ptr<Waiter> waiter(new (std::nothrow) Waiter{std::move(delivery), {}});
      if (waiter != nullptr) {
        waiter->done = std::move(done);
        if (model::start_detached_thread(&wait_for_delivery, waiter.get()) == 0) {
          waiter.release();  // the thread owns it now
          return;
        }
        done = std::move(waiter->done);
      }
    }
    done();  // nothing sent, or nobody can wait for it: given up at once
  }
  void sever() const override { socket_.sever(); }

 private:
  struct Sender {
    std::shared_ptr<PGcancel> token;
    std::shared_ptr<Delivery> delivery;
  };
  struct Waiter {
    std::shared_ptr<Delivery> delivery;
    std::function<void()> done;
  };

  // The request still on its way, or a new one being sent; null when no sender could start.
  std::shared_ptr<Delivery> join_or_send() const {
    std::shared_ptr<Delivery> delivery;
    {
      std::lock_guard lock(mu_);
      if (pending_ != nullptr && !pending_->has_ended())
        return pending_;
      pending_ = delivery = std::make_shared<Delivery>();
    }
    auto* sender = new (std::nothrow) Sender{token_, delivery};
    if (sender == nullptr || model::start_detached_thread(&send_cancel, sender) != 0) {
      delete sender;
      delivery->end();  // anyone who joined it meanwhile is released, and the next cancel tries again
      return nullptr;
    }
    return delivery;
  }

  static void* send_cancel(void* argument) {
    std::unique_ptr<Sender> sender(static_cast<Sender*>(argument));
    pthread_setname_np(pthread_self(), "db-pg-cancel");
    char error[256];
    // Returns once the server has taken the request (and signalled its process) or refused it.
    PQcancel(sender->token.get(), error, sizeof error);
    sender->delivery->end();
    return nullptr;
  }

  static void* wait_for_delivery(void* argument) {
    std::unique_ptr<Waiter> waiter(static_cast<Waiter*>(argument));
    pthread_setname_np(pthread_self(), "db-pg-cancel-w");
    waiter->delivery->wait_until_ended(kCancelWait);
    waiter->done();
    return nullptr;
  }

  std::shared_ptr<PGcancel> token_;
  SeverableSocket socket_;
  mutable std::mutex mu_;
  mutable std::shared_ptr<Delivery> pending_;  // guarded by mu_: the last request sent
};

void ignore_notice(void*, const char*) {}

Result<std::unique_ptr<LiveConnection>> open_with(const ConnectionSettings& settings);

// The settings a connection was made with, as the client library reports them (password included;
// the library's copy of it is wiped before being freed).
ConnectionSettings settings_of(PGconn* conn) {
  ConnectionSettings settings;
  PQconninfoOption* options = PQconninfo(conn);
  if (options == nullptr)
    return settings;
  for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (option->val == nullptr)
      continue;
    if (std::string_view(option->keyword) == "password") {
      settings.password = std::string_view(option->val);
      explicit_bzero(option->val, std::strlen(option->val));
    } else {
      settings.options.emplace_back(option->keyword, option->val);
    }
  }
  PQconninfoFree(options);
  return settings;
}

class PostgresConnection final : public LiveConnection {
 public:
  PostgresConnection(PgConn conn, std::shared_ptr<PGcancel> token)
      : conn_(std::move(conn)),
        cancel_(std::make_shared<PgCancelHandle>(std::move(token), PQsocket(conn_.get()))) {}

  model::EngineKind kind() const override { return model::EngineKind::Postgres; }
  Result<model::CatalogSnapshot> load_structure() override {
    // Types can be renamed or dropped and their OIDs reused; a statement that may have done so
    // is followed by a catalog reload, so the names are asked again after one.
    types_.clear();
    return postgres::load_structure(conn_.get());
  }
  void count_rows(std::span<model::TableCount> tables, StopSignal& stop) override {
    postgres::count_rows(conn_.get(), tables, stop);
  }
  bool in_transaction() const override { return PQtransactionStatus(conn_.get()) == PQTRANS_INTRANS; }
  SiblingOpener sibling_opener() const override {
    return [settings = settings_of(conn_.get())] { return open_with(settings); };
  }
  model::QueryOutcome execute(std::string_view sql) override {
    return execute_statement(conn_.get(), types_, sql);
  }
  model::QueryOutcome stream(std::string_view sql, model::RowSink& sink) override {
    return execute_statement(conn_.get(), types_, sql, &sink);
  }
  std::shared_ptr<const CancelHandle> make_cancel_handle() override { return cancel_; }

 private:
  PgConn conn_;
  std::shared_ptr<const CancelHandle> cancel_;  // the token never changes during a connection
  TypeCache types_;
};

Result<std::unique_ptr<LiveConnection>> open_with(const ConnectionSettings& settings) {
  std::vector<const char*> keywords;
  std::vector<const char*> values;
  for (const auto& [keyword, value] : settings.options) {
    keywords.push_back(keyword.c_str());
    values.push_back(value.c_str());
  }
  if (!settings.password.empty()) {
    keywords.push_back("password");
    values.push_back(settings.password.c_str());
  }
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  PgConn conn(PQconnectdbParams(keywords.data(), values.data(), /*expand_dbname=*/0));
  if (conn == nullptr)
    return Error{"error connecting to server: out of memory"};
  if (PQstatus(conn.get()) != CONNECTION_OK)
    return Error{connect_error_text(PQerrorMessage(conn.get()))};
  PQsetNoticeProcessor(conn.get(), &ignore_notice, nullptr);
  std::shared_ptr<PGcancel> token(PQgetCancel(conn.get()), PgCancelDeleter());
  return std::unique_ptr<LiveConnection>(
      std::make_unique<PostgresConnection>(std::move(conn), std::move(token)));
}

}  // namespace

Result<std::unique_ptr<LiveConnection>> open(const model::ConnectionSpec& spec) {
  return open_with(connection_settings(spec));
}

}  // namespace dbc::engines::postgres
