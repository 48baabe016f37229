#pragma once

#include <string>
#include <utility>
#include <vector>

#include "model/connection_spec.h"

namespace dbc::engines::postgres {

// How long libpq may take to open a connection (per address).
inline constexpr int kConnectTimeoutSeconds = 10;

// The keyword/value pairs handed to libpq for a spec: host ("localhost" when empty; a host
// starting with "/" is a socket directory), port (5432 when 0), user, password and database only
// when not empty, a 10-second connect timeout, the application name, TLS when the server offers
// it, and UTF-8 as the client encoding so every text arrives as UTF-8.
std::vector<std::pair<std::string, std::string>> connection_settings(const model::ConnectionSpec& spec);

}  // namespace dbc::engines::postgres
