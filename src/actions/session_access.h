#pragma once

#include <string>

#include "model/connection_spec.h"
#include "worker/client_session.h"

namespace dbc::actions {

// The selected connection, or null when the selection lies outside the connection list.
inline const model::ConnectionSpec* selected_connection(const worker::ClientSession& session) {
  return session.selected_spec();
}

// The selected connection's id as UUID text, or empty when none is selected.
inline std::string selected_connection_id(const worker::ClientSession& session) {
  const model::ConnectionSpec* spec = selected_connection(session);
  return spec == nullptr ? std::string() : spec->id.to_string();
}

}  // namespace dbc::actions
