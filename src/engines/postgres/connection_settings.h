#pragma once

#include <string>
#include <utility>
#include <vector>

#include "model/connection_spec.h"
#include "model/secret_text.h"

namespace dbc::engines::postgres {

// How long libpq may take to open a connection (per address).
inline constexpr int kConnectTimeoutSeconds = 10;

// What libpq is handed to connect: keyword/value pairs, and the password apart in a buffer of its
// own (handed over as "password" when not empty), so it is never left in a std::string.
struct ConnectionSettings {
  std::vector<std::pair<std::string, std::string>> options;
  model::SecretText password;

  bool operator==(const ConnectionSettings&) const = default;
};

// The settings for a spec: host ("localhost" when empty; a host starting with "/" is a socket
// directory), port (5432 when 0), user and database only when not empty, a 10-second connect
// timeout, the application name, TLS when the server offers it, and UTF-8 as the client encoding
// so every text arrives as UTF-8; and the spec's password.
ConnectionSettings connection_settings(const model::ConnectionSpec& spec);

}  // namespace dbc::engines::postgres
