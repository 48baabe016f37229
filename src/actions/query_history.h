#pragma once

#include <cstdint>
#include <vector>

#include "model/uuid.h"
#include "worker/client_session.h"

namespace dbc::actions {

// The local query history is the session's list of recent successful queries: memory only,
// never written to the workspace document or any file. These are its lookups.

// The first entry with this connection and generation, or null when it fell out of the window.
const worker::RecentResult* find_history_entry(const worker::ClientSession& session,
                                               const model::Uuid& connection_id, std::uint64_t generation);

// The entries of the selected connection, oldest first (empty when none is selected).
std::vector<const worker::RecentResult*> history_of_selected_connection(const worker::ClientSession& session);

}  // namespace dbc::actions
