// The window described for assistive technology and automation: rebuilt from current state on
// every request, nothing kept between requests.
#include <array>

#include "ui/access_nodes.h"
#include "ui/db_client_app.h"
#include "ui/status_summary.h"

namespace dbc::ui {

using platform::toolkit::AccessNode;
using platform::toolkit::AccessRole;
namespace state = platform::toolkit::access_state;

std::optional<AccessNode> DbClientApp::accessibility() const {
  if (dialog_.is_open())
    return dialog_.access_node();
  if (query_.confirming())
    return query_.confirmation_node();
  if (!has_connections())
    return std::nullopt;

  AccessNode root = container(AccessRole::Application, "Database Client", "db.window");
  root.description = "Collaborative database connections and SQL workspace";
  root.bounds = window_;

  AccessNode navigator = navigator_.access_node();

  // The workspace: tabs and the panel, whose children stay those of the Query tab.
  const auto active = static_cast<std::size_t>(session_->active_tab());
  AccessNode tabs = container(AccessRole::TabList, "Workspace views", "db.tabs");
  tabs.description = "Shortcut: Control Page Down, Control Page Up";
  for (std::size_t i = 0; i < kTabLabels.size(); ++i)
    tabs.children.push_back(control(AccessRole::Tab, kTabLabels[i], std::string(kTabControlIds[i]),
                                    state_if(i == active, state::kSelected)));
  AccessNode panel = container(AccessRole::TabPanel, kTabLabels[active], "db.tab-panel");

  query_.add_access_nodes(panel);
  if (session_->active_tab() == worker::WorkspaceTab::Data)
    for (AccessNode& node : data_pane_.access_nodes())
      panel.children.push_back(std::move(node));
  if (session_->active_tab() == worker::WorkspaceTab::Structure)
    panel.children.push_back(structure_pane_.access_node());

  AccessNode status = container(AccessRole::Status, status_summary(*session_), "db.status");
  status.live = platform::toolkit::LiveRegion::Polite;
  // The summary says only "error", "working…" or "ready"; the strip's words say which error, what
  // is being done, or that a query was cancelled. A success is in the summary already, and the
  // running time is left out: it would change the node on every frame.
  StripExtras extras = query_.strip_extras();
  extras.elapsed.clear();
  const worker::SessionStatus::Kind kind = session_->status().kind;
  if (kind == worker::SessionStatus::Kind::Error || kind == worker::SessionStatus::Kind::Busy ||
      (kind == worker::SessionStatus::Kind::Idle && extras.cancelled))
    status.description = status_strip_text(*session_, extras);
  panel.children.push_back(std::move(status));

  AccessNode workspace = container(AccessRole::Group, "Database workspace", "db.workspace");
  workspace.with_children({std::move(tabs), std::move(panel)});

  root.children.push_back(std::move(navigator));
  root.children.push_back(std::move(workspace));
  if (geometry_.toggle)
    root.children.push_back(
        control(AccessRole::ToggleButton, "Toggle database navigator", "db.sidebar.toggle",
                state_if(navigator_open(), state::kChecked)));
  // The search pill of the tab bar: every command of the window, by name.
  AccessNode palette = control(AccessRole::Button, "Command palette", "db.palette");
  palette.description = "Shortcut: Control K";
  root.children.push_back(std::move(palette));
  if (std::optional<AccessNode> menu = grid_menu_.access_node())
    root.children.push_back(std::move(*menu));
  if (std::optional<AccessNode> menu = query_.snippets_menu_node())
    root.children.push_back(std::move(*menu));
  mark_focused(root, platform::toolkit::node_identity(focused_identity()));
  return root;
}

}  // namespace dbc::ui
