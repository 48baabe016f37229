#include "engines/postgres/postgres_engine.h"

#include <pthread.h>
#include <sys/socket.h>

#include <functional>
#include <new>
#include <utility>
#include <vector>

#include "engines/postgres/catalog.h"
#include "engines/postgres/connection_settings.h"
#include "engines/postgres/execute.h"
#include "engines/postgres/pg_errors.h"
#include "engines/postgres/pg_handles.h"
#include "engines/postgres/row_counts.h"
#include "engines/postgres/type_cache.h"
#include "model/secret_text.h"

namespace dbc::engines::postgres {
namespace {

// Sends the protocol's cancel request for the connection's server process from a detached
// "db-pg-cancel" thread; the outcome is never reported.
class PgCancelHandle final : public CancelHandle {
 public:
  PgCancelHandle(std::shared_ptr<PGcancel> token, int socket) : token_(std::move(token)), socket_(socket) {}

  using CancelHandle::cancel;
  void cancel(std::function<void()> done) const override {
    auto* job = token_ != nullptr ? new (std::nothrow) Job{token_, std::move(done)} : nullptr;
    if (job == nullptr) {
      if (done)
        done();
      return;
    }
    pthread_attr_t attributes;
    pthread_t thread;
    bool started = pthread_attr_init(&attributes) == 0;
    if (started) {
      pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
      started = pthread_create(&thread, &attributes, &send_cancel, job) == 0;
      pthread_attr_destroy(&attributes);
    }
    if (!started) {
      std::unique_ptr<Job> dropped(job);
      if (dropped->done)
        dropped->done();
    }
  }
  void sever() const override {
    if (socket_ >= 0)
      ::shutdown(socket_, SHUT_RDWR);
  }

 private:
  struct Job {
    std::shared_ptr<PGcancel> token;
    std::function<void()> done;
  };

  static void* send_cancel(void* argument) {
    std::unique_ptr<Job> job(static_cast<Job*>(argument));
    pthread_setname_np(pthread_self(), "db-pg-cancel");
    char error[256];
    // Returns once the server has taken the request (and signalled its process) or refused it.
    PQcancel(job->token.get(), error, sizeof error);
    if (job->done)
      job->done();
    return nullptr;
  }

  std::shared_ptr<PGcancel> token_;
  int socket_;  // the connection's; libpq keeps it for the connection's whole life
};

void ignore_notice(void*, const char*) {}

using SettingList = std::vector<std::pair<std::string, std::string>>;

// Connection settings (the password among them), wiped when they go.
struct Settings : SettingList {
  using SettingList::SettingList;
  Settings(SettingList list) : SettingList(std::move(list)) {}
  Settings(const Settings&) = default;
  Settings(Settings&&) = default;
  ~Settings() {
    for (auto& [keyword, value] : *this)
      model::wipe(value);
  }
};

Result<std::unique_ptr<LiveConnection>> open_with(const Settings& settings);

// The settings a connection was made with, as the client library reports them (password included).
Settings settings_of(PGconn* conn) {
  Settings settings;
  PQconninfoOption* options = PQconninfo(conn);
  if (options == nullptr)
    return settings;
  for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (option->val != nullptr)
      settings.emplace_back(option->keyword, option->val);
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

Result<std::unique_ptr<LiveConnection>> open_with(const Settings& settings) {
  std::vector<const char*> keywords;
  std::vector<const char*> values;
  for (const auto& [keyword, value] : settings) {
    keywords.push_back(keyword.c_str());
    values.push_back(value.c_str());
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
  return open_with(Settings(connection_settings(spec)));
}

}  // namespace dbc::engines::postgres
