#pragma once

// Engine tests run against the throw-away servers that scripts/test-servers starts; these read the
// settings it exports and help fixtures clean up and explain failures.

#include <cstdint>
#include <string>
#include <string_view>

#include "model/result.h"

namespace dbc::testing {

struct ServerSettings {
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  std::string password;
  std::string database;
  std::string admin_user;
  std::string admin_password;
  std::string log;
};

// The DBC_TEST_<prefix>_* settings ("PG", "MYSQL"), or a message naming the missing ones and how to
// start the servers.
Result<ServerSettings> server_settings(std::string_view prefix);

// A database name no other test process uses.
std::string unique_database_name();

// Prints the last lines of a server log to stderr (called by fixtures when a test failed).
void print_log_tail(const std::string& path);

}  // namespace dbc::testing
