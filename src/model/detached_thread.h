#pragma once

namespace dbc::model {

// Starts a thread running `body(argument)` that nobody joins. Returns 0, or the error number when
// no thread could start (the caller then still owns `argument`). A failure is a value, never an
// exception, so callers on cancel and shutdown paths need no handler. The thread counts as an
// unjoined one until `body` returns.
int start_detached_thread(void* (*body)(void*), void* argument);

// Threads nobody will join that are still running: those started above, and those whose owner
// gave up waiting for them (counted from add_unjoined_thread until their remove_unjoined_thread).
// Such a thread may be inside a client library, waiting on a server that stopped answering, so a
// process that ends while one runs must end without running static destructors under it.
int unjoined_threads_running();
void add_unjoined_thread();
void remove_unjoined_thread();

}  // namespace dbc::model
