#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engines/engine.h"
#include "engines/mysql/mysql_client.h"
#include "engines/severable_socket.h"
#include "model/connection_spec.h"

namespace dbc::engines::mysql {

// The cancel connection's read and write timeout once logged in: the lookup and the kill are a
// few small packets.
inline constexpr unsigned int kCancelStepTimeoutSeconds = 5;
// How long a cancel exchange takes at most when the server stops answering at any one point: a
// login step that was slow but answered, then one later step waited out. The first wait that runs
// out loses the connection and ends the exchange.
inline constexpr std::chrono::seconds kCancelLimit{kConnectTimeoutSeconds + kCancelStepTimeoutSeconds};

// Opens a MySQL or MariaDB connection for `spec` over plain TCP. No statement is sent. Fails with
// the client library's error text ("MySqlError { ... }", "IoError { ... }", ...).
Result<std::unique_ptr<LiveConnection>> open(const model::ConnectionSpec& spec);

// Stops the statement running under one server connection id over a second connection made with
// the same settings: on MariaDB by the id of the query running at that moment ("KILL QUERY ID"),
// so a request that arrives late cannot stop a later statement; elsewhere by "KILL QUERY <id>".
// `cancel` returns at once: the exchange runs on a detached thread named "db-mysql-cancel", and
// every failure there is ignored. Each wait of the login gives up after kConnectTimeoutSeconds
// and each later read or write after kCancelStepTimeoutSeconds, so a server that stalls anywhere
// ends the exchange, and `done` comes, within kCancelLimit.
class MysqlCancelHandle final : public CancelHandle {
 public:
  MysqlCancelHandle(ConnectionSettings settings, std::uint64_t connection_id, int socket = -1)
      : settings_(std::move(settings)), connection_id_(connection_id), socket_(socket) {}

  using CancelHandle::cancel;
  void cancel(std::function<void()> done) const override;
  void sever() const override { socket_.sever(); }
  std::uint64_t connection_id() const { return connection_id_; }

 private:
  ConnectionSettings settings_;
  std::uint64_t connection_id_;
  SeverableSocket socket_;  // of the connection whose statements this handle stops
};

// The kill that stops what runs under `connection_id`: "KILL QUERY ID <query>" when the server
// named the running query (`query_id` as it reported it), else "KILL QUERY <connection>". Both
// are built from numbers, so nothing the server sent becomes statement text; a query id that is
// not a number gives nothing.
std::optional<std::string> kill_statement_for(std::uint64_t connection_id,
                                              std::optional<std::string_view> query_id);

}  // namespace dbc::engines::mysql
