#pragma once

#include <string>
#include <string_view>

#include "platform/crdt/document.h"

namespace dbc::actions {

// The title under which the client publishes and dispatches ("Database") and its
// reverse-domain provider identifier.
inline constexpr std::string_view kSearchProvider = "Database";
inline constexpr std::string_view kProviderId = "org.dbclient.Database";

// The document heads as text: the hexadecimal change hashes joined by ",".
std::string heads_text(const platform::crdt::Document& document);

}  // namespace dbc::actions
