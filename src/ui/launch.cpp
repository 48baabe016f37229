/*
 * Builds the root widget for a launch and describes the program to the toolkit runtime. build_app
 * picks an empty session or the demo workspace. On the demo path it applies at most one of
 * --status, --connect and --confirm, in that priority. build_demo first applies the DB_CLIENT_*
 * environment presets. launch_descriptor bundles the declared flags, the root factory, a configure
 * hook, the default size and the workspace opener. The configure hook registers the database
 * actions and sets the title.
 */
#include "ui/launch.h"

#include "actions/db_action_dispatch.h"
#include "platform/store/workspace_store.h"

namespace dbc::ui {

using platform::toolkit::env_text;

namespace {

std::unique_ptr<DbClientApp> build_demo(platform::toolkit::Services& services) {
  std::unique_ptr<worker::ClientSession> session = worker::ClientSession::demo(services.wake);
  if (std::optional<std::string> table = env_text("DB_CLIENT_TABLE"))
    session->browse_by_name(*table);
  if (std::optional<std::string> tab = env_text("DB_CLIENT_TAB")) {
    // Only "data" and "structure" are recognised; any other value leaves the session's tab
    // unchanged.
    if (*tab == "data")
      session->set_active_tab(worker::WorkspaceTab::Data);
    else if (*tab == "structure")
      session->set_active_tab(worker::WorkspaceTab::Structure);
  }
  session->wait();
  auto app = std::make_unique<DbClientApp>(std::move(session), true, services);
  // These presets test only whether the variable is set, not its text. They are independent, so
  // several can apply together, and the launch flags in build_app act afterwards.
  if (env_text("DB_CLIENT_MODAL"))
    app->open_connection_dialog();
  if (env_text("DB_CLIENT_ERROR"))
    app->session().set_status(
        worker::SessionStatus::error("Connection refused — retry when the server is reachable"));
  if (env_text("DB_CLIENT_CONFIRM"))
    app->set_pending_confirmation("DELETE FROM tracks");
  return app;
}

std::unique_ptr<DbClientApp> build_empty(platform::toolkit::Services& services) {
  return std::make_unique<DbClientApp>(std::make_unique<worker::ClientSession>(services.wake), false, services);
}

}  // namespace

std::unique_ptr<DbClientApp> build_app(const platform::toolkit::LaunchArgs& args) {
  platform::toolkit::Services& services = *args.services;
  std::unique_ptr<DbClientApp> app;
  if (args.has("--empty")) {
    app = build_empty(services);
  } else {
    app = build_demo(services);
    // The chain makes these flags exclusive: the first present wins. With --empty none of them is
    // consulted.
    if (args.has("--status"))
      app->pin_status_bubble();
    else if (args.has("--connect"))
      app->open_connection_dialog();
    else if (args.has("--confirm"))
      app->set_pending_confirmation("DROP TABLE albums;");
  }
  // A launch without a window width is judged as 1280 wide, the same as the descriptor's default
  // width.
  app->set_navigator_open(args.window_width.value_or(1280) >= kWideLayoutMin);
  return app;
}

platform::toolkit::LaunchDescriptor launch_descriptor() {
  platform::toolkit::LaunchDescriptor d;
  d.application_id = std::string(kApplicationId);
  // "--automation" is read by the runtime: it opens the automation endpoint.
  d.flags = {"--empty", "--status", "--connect", "--confirm", "--automation"};
  d.root = [](const platform::toolkit::LaunchArgs& args) -> std::unique_ptr<platform::toolkit::Widget> { return build_app(args); };
  d.configure = [](platform::toolkit::App& app) {
    actions::register_db_actions(app.action_registry_mut());
    app.set_window_title(std::string(kWindowTitle));
  };
  d.default_size = {1280, 800};
  // "--workspace" names the location; otherwise DB_CLIENT_WORKSPACE or the default folder.
  d.open_document = [](const std::string& location) { return platform::store::open_workspace(location); };
  return d;
}

}  // namespace dbc::ui
