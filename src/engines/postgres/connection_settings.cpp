/*
 * Builds libpq connection keywords from a connection spec. It fills in defaults for an empty host
 * and a zero port, and leaves user and database out when they are empty so libpq's own defaults
 * apply. The password travels beside the options rather than among them.
 */
#include "engines/postgres/connection_settings.h"

namespace dbc::engines::postgres {

ConnectionSettings connection_settings(const model::ConnectionSpec& spec) {
  ConnectionSettings settings{{}, spec.password};
  auto& options = settings.options;
  options.emplace_back("host", spec.host.empty() ? "localhost" : spec.host);
  options.emplace_back("port", std::to_string(spec.port == 0 ? 5432 : spec.port));
  if (!spec.user.empty())
    options.emplace_back("user", spec.user);
  if (!spec.database.empty())
    options.emplace_back("dbname", spec.database);
  options.emplace_back("connect_timeout", std::to_string(kConnectTimeoutSeconds));
  options.emplace_back("application_name", "dova-db-client");
  options.emplace_back("sslmode", "prefer");
  options.emplace_back("client_encoding", "UTF8");
  return settings;
}

}  // namespace dbc::engines::postgres
