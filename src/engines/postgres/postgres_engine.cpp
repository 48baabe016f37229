#include "engines/postgres/postgres_engine.h"

#include <pthread.h>

#include <utility>
#include <vector>

#include "engines/postgres/catalog.h"
#include "engines/postgres/connection_settings.h"
#include "engines/postgres/execute.h"
#include "engines/postgres/pg_errors.h"
#include "engines/postgres/pg_handles.h"
#include "engines/postgres/row_counts.h"
#include "engines/postgres/type_cache.h"

namespace dbc::engines::postgres {
namespace {

// Sends the protocol's cancel request for the connection's server process from a detached
// "db-pg-cancel" thread; the outcome is never reported.
class PgCancelHandle final : public CancelHandle {
 public:
  explicit PgCancelHandle(std::shared_ptr<PGcancel> token) : token_(std::move(token)) {}

  void cancel() const override {
    if (token_ == nullptr)
      return;
    auto* owned = new std::shared_ptr<PGcancel>(token_);
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
      delete owned;
      return;
    }
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    if (pthread_create(&thread, &attributes, &send_cancel, owned) != 0)
      delete owned;
    pthread_attr_destroy(&attributes);
  }

 private:
  static void* send_cancel(void* argument) {
    std::unique_ptr<std::shared_ptr<PGcancel>> token(static_cast<std::shared_ptr<PGcancel>*>(argument));
    pthread_setname_np(pthread_self(), "db-pg-cancel");
    char error[256];
    PQcancel(token->get(), error, sizeof error);
    return nullptr;
  }

  std::shared_ptr<PGcancel> token_;
};

void ignore_notice(void*, const char*) {}

using Settings = std::vector<std::pair<std::string, std::string>>;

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
      : conn_(std::move(conn)), cancel_(std::make_shared<PgCancelHandle>(std::move(token))) {}

  model::EngineKind kind() const override { return model::EngineKind::Postgres; }
  Result<model::CatalogSnapshot> load_structure() override { return postgres::load_structure(conn_.get()); }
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
  return open_with(connection_settings(spec));
}

}  // namespace dbc::engines::postgres
