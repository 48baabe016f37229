#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "engines/engine.h"
#include "engines/mysql/mysql_client.h"
#include "model/connection_spec.h"

namespace dbc::engines::mysql {

// Opens a MySQL or MariaDB connection for `spec` over plain TCP. No statement is sent. Fails with
// the client library's error text ("MySqlError { ... }", "IoError { ... }", ...).
Result<std::unique_ptr<LiveConnection>> open(const model::ConnectionSpec& spec);

// Stops the statement running under one server connection id over a second connection made with
// the same settings: on MariaDB by the id of the query running at that moment ("KILL QUERY ID"),
// so a request that arrives late cannot stop a later statement; elsewhere by "KILL QUERY <id>".
// `cancel` returns at once: the exchange runs on a detached thread named "db-mysql-cancel", and
// every failure there is ignored.
class MysqlCancelHandle final : public CancelHandle {
 public:
  MysqlCancelHandle(ConnectionSettings settings, std::uint32_t connection_id, int socket = -1)
      : settings_(std::move(settings)), connection_id_(connection_id), socket_(socket) {}

  using CancelHandle::cancel;
  void cancel(std::function<void()> done) const override;
  void sever() const override;
  std::uint32_t connection_id() const { return connection_id_; }

 private:
  ConnectionSettings settings_;
  std::uint32_t connection_id_;
  int socket_;  // of the connection whose statements this handle stops
};

}  // namespace dbc::engines::mysql
