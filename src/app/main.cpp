#include <cstdio>
#include <cstdlib>

#include "model/detached_thread.h"
#include "platform/toolkit/launch.h"
#include "ui/launch.h"

int main(int argc, char** argv) {
  const int status = dbc::platform::toolkit::run_or_exit(dbc::ui::launch_descriptor(), argc, argv);
  // The window, the stores and the workers are closed by now. A thread still inside a client
  // library (a cancel or a connect to a server that stopped answering) must not meet the
  // libraries' static destructors, so then the process ends without running them.
  if (dbc::model::unjoined_threads_running() > 0) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}
