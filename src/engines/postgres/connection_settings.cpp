#include "engines/postgres/connection_settings.h"

namespace dbc::engines::postgres {

std::vector<std::pair<std::string, std::string>> connection_settings(const model::ConnectionSpec& spec) {
  std::vector<std::pair<std::string, std::string>> settings;
  settings.emplace_back("host", spec.host.empty() ? "localhost" : spec.host);
  settings.emplace_back("port", std::to_string(spec.port == 0 ? 5432 : spec.port));
  if (!spec.user.empty())
    settings.emplace_back("user", spec.user);
  if (!spec.password.empty())
    settings.emplace_back("password", spec.password);
  if (!spec.database.empty())
    settings.emplace_back("dbname", spec.database);
  settings.emplace_back("connect_timeout", std::to_string(kConnectTimeoutSeconds));
  settings.emplace_back("application_name", "dova-db-client");
  settings.emplace_back("sslmode", "prefer");
  settings.emplace_back("client_encoding", "UTF8");
  return settings;
}

}  // namespace dbc::engines::postgres
