#pragma once

#include <memory>

#include "engines/engine.h"
#include "model/connection_spec.h"
#include "model/result.h"

namespace dbc::engines::postgres {

// Opens a PostgreSQL connection for `spec` (blocking, at most 10 seconds per address). The
// returned connection belongs to the worker thread; its cancel handle may be used from any
// thread. Fails with the connection error text and leaves nothing open.
Result<std::unique_ptr<LiveConnection>> open(const model::ConnectionSpec& spec);

}  // namespace dbc::engines::postgres
