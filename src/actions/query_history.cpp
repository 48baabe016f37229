/*
 * Linear scans of the session's recent results that return pointers into the session's list, not
 * copies, so the results point at entries the session holds.
 */
#include "actions/query_history.h"

#include "actions/session_access.h"

namespace dbc::actions {

const worker::RecentResult* find_history_entry(const worker::ClientSession& session,
                                               const model::Uuid& connection_id, std::uint64_t generation) {
  for (const worker::RecentResult& item : session.recent_results()) {
    // The first match wins; later entries with the same connection and generation are never
    // returned.
    if (item.connection_id == connection_id && item.generation == generation)
      return &item;
  }
  return nullptr;
}

std::vector<const worker::RecentResult*> history_of_selected_connection(
    const worker::ClientSession& session) {
  std::vector<const worker::RecentResult*> items;
  const model::ConnectionSpec* selected = selected_connection(session);
  // No selection gives an empty list rather than an error.
  if (selected == nullptr)
    return items;
  for (const worker::RecentResult& item : session.recent_results()) {
    if (item.connection_id == selected->id)
      items.push_back(&item);
  }
  return items;
}

}  // namespace dbc::actions
