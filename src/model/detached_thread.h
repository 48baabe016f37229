#pragma once

namespace dbc::model {

// Starts a thread running `body(argument)` that nobody joins. Returns 0, or the error number when
// no thread could start (the caller then still owns `argument`). A failure is a value, never an
// exception, so callers on cancel and shutdown paths need no handler.
int start_detached_thread(void* (*body)(void*), void* argument);

}  // namespace dbc::model
