#include "ui/navigator_pane.h"

#include "ui/access_nodes.h"

namespace dbc::ui {

using platform::toolkit::AccessNode;
using platform::toolkit::AccessRole;
using platform::toolkit::EventResult;
using platform::toolkit::SemanticKind;
namespace state = platform::toolkit::access_state;

void NavigatorPane::apply_layout(const Rect& panel, const Rect& tree, const platform::toolkit::TextRenderer& text,
                                 Point pointer) {
  connection_list_ = layout_connection_list(panel, session_.connections(), pointer);
  tree_metrics_ = TreeMetrics::derive(text);
  tree_geometry_ = tree_.layout(tree, tree_metrics_, session_.catalog(), session_.catalog_generation());
}

void NavigatorPane::relayout_tree() {
  tree_geometry_ = tree_.layout(tree_geometry_.area, tree_metrics_, session_.catalog(), session_.catalog_generation());
}

void NavigatorPane::draw(platform::toolkit::Painter& painter, const platform::toolkit::TextRenderer& text,
                         const platform::toolkit::Theme& theme, Point pointer) const {
  paint_navigator(painter, text, theme, connection_list_, session_, pointer);
  paint_schema_tree(painter, text, theme, tree_geometry_, tree_.selected(), pointer);
}

NavigatorEffect NavigatorPane::press(Point pos) {
  const ConnectionListPress hit = press_connection_list(connection_list_, pos);
  switch (hit.kind) {
    case ConnectionListPress::Kind::NewConnection:
      return NavigatorEffect::of(NavigatorEffect::Kind::NewConnection);
    case ConnectionListPress::Kind::Remove:
      return NavigatorEffect::of(NavigatorEffect::Kind::Remove, hit.index);
    case ConnectionListPress::Kind::Connect:
      return NavigatorEffect::of(NavigatorEffect::Kind::Connect, hit.index);
    case ConnectionListPress::Kind::None:
      break;
  }
  const TreePress tree_hit = press_schema_tree(tree_geometry_, pos);
  switch (tree_hit.kind) {
    case TreePress::Kind::ToggleSchema:
      tree_.toggle_schema(tree_hit.schema);
      relayout_tree();
      return NavigatorEffect::of(NavigatorEffect::Kind::Handled);
    case TreePress::Kind::ToggleRelation:
      tree_.toggle_relation(tree_hit.schema, tree_hit.relation);
      relayout_tree();
      return NavigatorEffect::of(NavigatorEffect::Kind::Handled);
    case TreePress::Kind::Browse:
      return NavigatorEffect::browse(tree_hit.schema, tree_hit.relation);
    case TreePress::Kind::None:
      break;
  }
  return {};
}

EventResult NavigatorPane::wheel(const platform::toolkit::Event& event) {
  if (!tree_geometry_.area.contains(event.pos))
    return {};
  const std::size_t first = wheel_schema_tree(tree_geometry_, event);
  const bool moved = first != tree_.first_row();
  tree_.set_first_row(first);
  relayout_tree();
  return {true, moved};
}

NavigatorEffect NavigatorPane::perform(std::string_view id, const platform::toolkit::SemanticAction& action) {
  const bool activate = action.kind == SemanticKind::Activate;
  if (id.starts_with("db.schema:")) {
    const std::string schema(id.substr(std::string_view("db.schema:").size()));
    for (const model::SchemaInfo& s : session_.catalog().schemas)
      if (activate && s.name == schema) {
        tree_.toggle_schema(schema);
        return NavigatorEffect::of(NavigatorEffect::Kind::Handled);
      }
  } else if (id.starts_with("db.table:")) {
    const std::string_view rest = id.substr(std::string_view("db.table:").size());
    const std::size_t nul = rest.find('\0');
    if ((activate || action.kind == SemanticKind::SecondaryActivate) && nul != std::string_view::npos)
      return NavigatorEffect::browse(std::string(rest.substr(0, nul)), std::string(rest.substr(nul + 1)));
  }
  return {};
}

AccessNode NavigatorPane::access_node() const {
  const bool connected = session_.connected();
  const bool running = session_.running_query().has_value();
  const std::vector<model::ConnectionSpec>& connections = session_.connections();
  AccessNode list = container(AccessRole::List, "Connections", "db.connections");
  for (std::size_t i = 0; i < connections.size(); ++i) {
    const model::ConnectionSpec& spec = connections[i];
    const std::string id = spec.id.to_string();
    AccessNode item = container(AccessRole::ListItem, spec.name, id);
    item.position_in_set = std::make_pair(static_cast<int>(i + 1), static_cast<int>(connections.size()));
    const bool chosen = i == session_.selected();
    AccessNode button = control(AccessRole::Button, spec.name, "db.connection:" + id,
                                state_if(chosen && connected, state::kSelected) | state_if(chosen && running, state::kBusy));
    button.description = spec.location_text();
    item.children.push_back(std::move(button));
    if (!spec.is_sample)
      item.children.push_back(control(AccessRole::Button, "Remove " + spec.name, "db.connection.remove:" + id));
    list.children.push_back(std::move(item));
  }
  AccessNode new_connection = control(AccessRole::Button, "New connection", "db.new-connection");
  new_connection.description = "Shortcut: Control N";
  AccessNode schemas = container(AccessRole::Tree, "Schema", "db.schema-tree");
  const std::optional<RelationKey>& selected = tree_.selected();
  for (const model::SchemaInfo& schema : session_.catalog().schemas) {
    // Reported expanded whatever the navigator shows: every relation is listed.
    AccessNode item = control(AccessRole::TreeItem, schema.name, "db.schema:" + schema.name, state::kExpanded);
    for (const model::RelationInfo& relation : schema.relations) {
      const bool is_selected = selected && selected->first == schema.name && selected->second == relation.name;
      AccessNode leaf = control(AccessRole::TreeItem, relation.name,
                                "db.table:" + schema.name + std::string(1, '\0') + relation.name,
                                state_if(is_selected, state::kSelected));
      leaf.description = relation.is_view ? "View" : "Table";
      item.children.push_back(std::move(leaf));
    }
    schemas.children.push_back(std::move(item));
  }
  AccessNode navigator = container(AccessRole::Group, "Database navigator", "db.sidebar");
  navigator.with_children({std::move(list), std::move(new_connection), std::move(schemas)});
  return navigator;
}

}  // namespace dbc::ui
