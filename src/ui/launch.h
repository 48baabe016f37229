#pragma once

#include <memory>
#include <string_view>

#include "platform/toolkit/launch.h"
#include "ui/db_client_app.h"

namespace dbc::ui {

inline constexpr std::string_view kApplicationId = "dev.dbclient.DatabaseClient";
inline constexpr std::string_view kWindowTitle = "Database Client";

// The launch descriptor of the program: flags, factories, configuration and the workspace.
platform::toolkit::LaunchDescriptor launch_descriptor();

// Builds the app for the launch arguments: "--empty" gives a session whose connections come from
// the document; every other launch the demo workspace, adjusted by the flag and the DB_CLIENT_*
// environment presets. The navigator starts open on a wide window and closed on a narrow one.
std::unique_ptr<DbClientApp> build_app(const platform::toolkit::LaunchArgs& args);

}  // namespace dbc::ui
