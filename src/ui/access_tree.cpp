// The window described for assistive technology and automation: rebuilt from current state on
// every request, nothing kept between requests.
#include <array>

#include "ui/access_nodes.h"
#include "ui/db_client_app.h"
#include "ui/status_summary.h"

namespace dbc::ui {

using platform::toolkit::AccessNode;
using platform::toolkit::AccessRole;
using platform::toolkit::node_identity;
namespace state = platform::toolkit::access_state;

std::optional<AccessNode> DbClientApp::accessibility() const {
  if (dialog_.is_open())
    return dialog_.access_node();
  if (!has_connections())
    return std::nullopt;

  AccessNode root = container(AccessRole::Application, "Database Client", "db.window");
  root.description = "Collaborative database connections and SQL workspace";
  root.bounds = window_;

  const bool connected = session_->connected();
  const bool running = session_->running_query().has_value();
  AccessNode navigator = navigator_.access_node();

  // The workspace: tabs and the panel, whose children stay those of the Query tab.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kTabs = {
      {{"Query", "db.tab:query"}, {"Data", "db.tab:data"}, {"Structure", "db.tab:structure"}}};
  const auto active = static_cast<std::size_t>(session_->active_tab());
  AccessNode tabs = container(AccessRole::TabList, "Workspace views", "db.tabs");
  tabs.description = "Shortcut: Control Page Down, Control Page Up";
  for (std::size_t i = 0; i < kTabs.size(); ++i)
    tabs.children.push_back(control(AccessRole::Tab, std::string(kTabs[i].first), std::string(kTabs[i].second),
                                    state_if(i == active, state::kSelected)));
  AccessNode panel = container(AccessRole::TabPanel, std::string(kTabs[active].first), "db.tab-panel");

  AccessNode toolbar = container(AccessRole::Toolbar, "Query tools", "db.query-toolbar");
  AccessNode run = control(AccessRole::Button, "Run query", "db.query.run", state_if(!connected || running, state::kDisabled));
  run.description = "Shortcut: Control Enter";
  toolbar.children.push_back(std::move(run));
  toolbar.children.push_back(
      control(AccessRole::Button, "SQL snippets", "db.query.snippets", state_if(snippets_open_, state::kExpanded)));
  if (running)
    toolbar.children.push_back(control(AccessRole::Button, "Cancel query", "db.query.cancel"));
  panel.children.push_back(std::move(toolbar));

  // The code editor describes itself; here it gets the workspace's name and control.
  AccessNode editor = *editor_child_.editor().accessibility();
  editor.id = node_identity("db.editor.sql");
  editor.name = "SQL query";
  editor.control_id = "db.editor.sql";
  editor.bounds = {};
  panel.children.push_back(std::move(editor));

  if (const std::optional<model::ResultSet>& result = session_->query_result()) {
    AccessNode results = container(AccessRole::Table, "Query results", std::string(kQueryResultsId));
    results.control_id = kQueryResultsId;  // its menu action opens the grid's menu
    results.value = result->summary();
    add_visible_cells(results, kQueryResultsId, query_grid_, *result);
    panel.children.push_back(std::move(results));
  }
  if (session_->active_tab() == worker::WorkspaceTab::Data)
    for (AccessNode& node : data_pane_.access_nodes())
      panel.children.push_back(std::move(node));

  AccessNode status = container(AccessRole::Status, status_summary(*session_), "db.status");
  status.live = platform::toolkit::LiveRegion::Polite;
  // The summary says only "error", "working…" or "ready"; the strip's words say which error, what
  // is being done, or that a query was cancelled. A success is in the summary already, and the
  // running time is left out: it would change the node on every frame.
  StripExtras extras = strip_extras();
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
  if (grid_menu_.is_open())
    root.children.push_back(grid_menu_.access_node(kGridMenuId, "Result actions"));
  if (snippets_open_ && toolbar_.menu) {
    AccessNode menu = container(AccessRole::Menu, "SQL snippets", "db.query.snippets-menu");
    menu.bounds = *toolbar_.menu;
    for (std::size_t i = 0; i < kSnippets.size(); ++i) {
      AccessNode item = control(AccessRole::MenuItem, std::string(kSnippets[i].title),
                                std::string(kSnippetPrefix) + std::to_string(i + 1));
      item.position_in_set = std::make_pair(static_cast<int>(i + 1), static_cast<int>(kSnippets.size()));
      item.bounds = toolbar_.menu_rows[i];
      menu.children.push_back(std::move(item));
    }
    root.children.push_back(std::move(menu));
  }
  return root;
}

}  // namespace dbc::ui
