#pragma once

#include <string>

#include "worker/client_session.h"

namespace dbc::ui {

// One line about the session: the connection (engine, name, number of tables) or "No
// connection", then the state ("ready", "working…", the success message, "error").
std::string status_summary(const worker::ClientSession& session);

}  // namespace dbc::ui
