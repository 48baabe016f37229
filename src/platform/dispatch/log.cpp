/*
 * Keeps one process-wide log sink behind a mutex. set_log_sink swaps it out; log_warning copies it
 * under the lock and calls it outside the lock, falling back to standard error when the sink is
 * empty.
 */
#include "platform/dispatch/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace dbc::platform {
namespace {

std::mutex sink_mu;
LogSink current_sink;  // guarded by sink_mu

}  // namespace

LogSink set_log_sink(LogSink sink) {
  std::lock_guard lock(sink_mu);
  LogSink previous = std::move(current_sink);
  current_sink = std::move(sink);
  return previous;
}

void log_warning(std::string_view text) {
  LogSink sink;
  {
    std::lock_guard lock(sink_mu);
    // Calling the copy outside the lock lets a sink itself log or replace the sink without
    // deadlocking.
    sink = current_sink;
  }
  if (sink) {
    sink(LogLevel::Warning, text);
    return;
  }
  // The whole line is built first so that it goes out in a single fputs call.
  std::string line = "warning: " + std::string(text) + "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace dbc::platform
