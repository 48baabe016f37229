#pragma once

#include <chrono>
#include <memory>

#include "engines/engine.h"
#include "engines/postgres/connection_settings.h"
#include "model/connection_spec.h"
#include "model/result.h"

namespace dbc::engines::postgres {

// How long a cancel request may take to reach the server (as long as opening a connection may)
// before whoever waits for it gives it up. libpq's blocking send may go on after that, on its
// own thread; it ends when the server or the network finally answers.
inline constexpr std::chrono::seconds kCancelWait{kConnectTimeoutSeconds};

// Opens a PostgreSQL connection for `spec` (blocking, at most 10 seconds per address). The
// returned connection belongs to the worker thread; its cancel handle may be used from any
// thread. Fails with the connection error text and leaves nothing open.
Result<std::unique_ptr<LiveConnection>> open(const model::ConnectionSpec& spec);

}  // namespace dbc::engines::postgres
