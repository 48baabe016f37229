/*
 * Reads test-server settings from DBC_TEST_<prefix>_<key> environment variables, names databases
 * uniquely and prints the end of a server log. server_settings reads every key before deciding, so
 * one error names all the unset or empty variables at once; the port is parsed only after that,
 * and a result of 0 is refused.
 */
#include "support/server_settings.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iostream>

#include "model/connection_spec.h"

namespace dbc::testing {

Result<ServerSettings> server_settings(std::string_view prefix) {
  std::string missing;
  // An empty value counts as missing, like an unset one; missing names are joined with ", ".
  auto variable = [&](std::string_view key) -> std::string {
    std::string name = "DBC_TEST_" + std::string(prefix) + "_" + std::string(key);
    const char* value = std::getenv(name.c_str());
    if (value == nullptr || *value == '\0') {
      missing += (missing.empty() ? "" : ", ") + name;
      return {};
    }
    return value;
  };
  ServerSettings settings;
  settings.host = variable("HOST");
  const std::string port = variable("PORT");
  settings.user = variable("USER");
  settings.password = variable("PASSWORD");
  settings.database = variable("DATABASE");
  settings.admin_user = variable("ADMIN_USER");
  settings.admin_password = variable("ADMIN_PASSWORD");
  settings.log = variable("LOG");
  if (!missing.empty()) {
    return Error{"test server settings missing (" + missing +
                 "): run the tests under `scripts/test-servers run ctest --test-dir build`, or start the "
                 "servers with `scripts/test-servers start DIR` and source DIR/env"};
  }
  // A parse result of 0 is rejected just below, naming the variable and the text as given.
  settings.port = model::parse_port_field(port, 0);
  if (settings.port == 0)
    return Error{"DBC_TEST_" + std::string(prefix) + "_PORT is not a port number: " + port};
  return settings;
}

std::string unique_database_name() {
  static std::atomic<int> counter{0};
  // The pid keeps processes apart and the atomic counter keeps calls within one apart, e.g.
  // "dbc_t_4242_0", then "dbc_t_4242_1".
  return "dbc_t_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

void print_log_tail(const std::string& path) {
  // Keeps only the last 30 lines in a deque, dropping the oldest as it reads; a file that cannot
  // be opened prints only the header line.
  constexpr std::size_t kLines = 30;
  std::ifstream log(path);
  std::deque<std::string> tail;
  for (std::string line; std::getline(log, line);) {
    tail.push_back(line);
    if (tail.size() > kLines)
      tail.pop_front();
  }
  std::cerr << "--- last lines of the server log " << path << "\n";
  for (const std::string& line : tail)
    std::cerr << line << "\n";
}

}  // namespace dbc::testing
