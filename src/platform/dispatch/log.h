#pragma once

#include <functional>
#include <string_view>

namespace dbc::platform {

enum class LogLevel { Warning };

// Receives the runtime's log lines. The default sink writes "warning: <text>" to standard error.
using LogSink = std::function<void(LogLevel, std::string_view)>;

// Installs `sink` (an empty function restores the default) and returns the previous one. Safe
// to call from any thread.
LogSink set_log_sink(LogSink sink);

void log_warning(std::string_view text);

}  // namespace dbc::platform
