/*
 * Turns presses, wheel turns, keys and accessibility actions in the navigator into either changes
 * to the pane's own tree state or NavigatorEffect values for the caller to act on. apply_layout
 * must run first, because it stores the connection-list geometry, tree metrics and tree geometry
 * that draw, press, wheel and the cursor queries all read. relayout_tree later reuses the stored
 * tree area after each toggle or scroll. The pane keeps two keyboard cursors apart: an optional
 * connection index that falls back to the session's selection, and an optional TreeRow that is
 * mapped back onto the current rows by catalog order. Accessibility identities use the prefixes
 * db.schema:, db.table: and db.connection:, and perform parses the first two back.
 */
#include "ui/navigator_pane.h"

#include <algorithm>
#include <tuple>

#include "ui/access_nodes.h"

namespace dbc::ui {

using platform::toolkit::AccessNode;
using platform::toolkit::AccessRole;
using platform::toolkit::Event;
using platform::toolkit::EventResult;
using platform::toolkit::Key;
using platform::toolkit::SemanticKind;
namespace state = platform::toolkit::access_state;

void NavigatorPane::apply_layout(const Rect& panel, const Rect& tree, const platform::toolkit::TextRenderer& text,
                                 Point pointer) {
  connection_list_ = layout_connection_list(panel, session_.connections(), pointer);
  tree_metrics_ = TreeMetrics::derive(text);
  tree_geometry_ = tree_.layout(tree, tree_metrics_, session_.catalog(), session_.catalog_generation());
}

void NavigatorPane::relayout_tree() {
  // Reuses the area and metrics stored by the last apply_layout, so it only gives a meaningful
  // result after that call.
  tree_geometry_ = tree_.layout(tree_geometry_.area, tree_metrics_, session_.catalog(), session_.catalog_generation());
}

void NavigatorPane::draw(platform::toolkit::Painter& painter, const platform::toolkit::TextRenderer& text,
                         const platform::toolkit::Theme& theme, Point pointer) const {
  paint_navigator(painter, text, theme, connection_list_, session_, pointer);
  paint_schema_tree(painter, text, theme, tree_geometry_, tree_.selected(), pointer);
}

NavigatorEffect NavigatorPane::press(Point pos) {
  // The connection list gets the first claim on a press, and the tree is tried only when this
  // reports None.
  const ConnectionListPress hit = press_connection_list(connection_list_, pos);
  // Only a Connect press moves the keyboard cursor, so that later arrow keys continue from the
  // clicked row; a Remove press leaves the cursor alone.
  if (hit.kind == ConnectionListPress::Kind::Connect)
    connection_cursor_ = hit.index;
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
  // Any tree hit, including Browse, puts the tree cursor on the pressed row.
  if (tree_hit.kind != TreePress::Kind::None)
    tree_cursor_ = tree_hit.row;
  switch (tree_hit.kind) {
    case TreePress::Kind::ToggleSchema:
      tree_.toggle_schema(tree_hit.schema);
      // A toggle changes which rows exist, so the geometry is rebuilt before the next draw or hit
      // test reads it.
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
  // The default effect has Kind::None, which tells the caller that the press was not the
  // navigator's.
  return {};
}

EventResult NavigatorPane::wheel(const platform::toolkit::Event& event) {
  // A wheel turn outside the tree area returns the default result and is left for others.
  if (!tree_geometry_.area.contains(event.pos))
    return {};
  const std::size_t first = wheel_schema_tree(tree_geometry_, event);
  // Compared before set_first_row, so the second field of the result is true only when the first
  // row actually changed.
  const bool moved = first != tree_.first_row();
  tree_.set_first_row(first);
  relayout_tree();
  return {true, moved};
}

// --- keyboard

namespace {

bool is_space(const Event& event) { return event.key == Key::Character && event.text == " "; }

// Sorts rows as the flattened tree lists them: a schema, then each relation followed by its columns.
std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> tree_order(const TreeRow& row) {
  // The +1 offsets keep each parent ahead of its children. For example, schema 2 gives (2,0,0),
  // its relation 3 gives (2,4,0) and that relation's column 1 gives (2,4,2).
  return {row.schema, row.kind == TreeRow::Kind::Schema ? 0U : row.relation + 1,
          row.kind == TreeRow::Kind::Column ? row.column + 1 : 0U};
}

const model::SchemaInfo& schema_of(const model::CatalogSnapshot& catalog, const TreeRow& row) {
  // Not bounds-checked: the row must index a schema in this catalog.
  return catalog.schemas[row.schema];
}

const model::RelationInfo& relation_of(const model::CatalogSnapshot& catalog, const TreeRow& row) {
  return catalog.schemas[row.schema].relations[row.relation];
}

}  // namespace

std::size_t NavigatorPane::connection_cursor() const {
  const std::size_t count = session_.connections().size();
  // The stored index can outlive a removed connection, so it is clamped. With 3 connections and a
  // stored 5, the cursor is 2. An empty list yields 0, which callers still compare against the
  // size.
  const std::size_t at = connection_cursor_.value_or(session_.selected());
  return count == 0 ? 0 : std::min(at, count - 1);
}

NavigatorEffect NavigatorPane::connections_key(const Event& event) {
  const std::vector<model::ConnectionSpec>& specs = session_.connections();
  // With no connections, every key falls through as None.
  if (specs.empty())
    return {};
  const std::size_t at = connection_cursor();
  switch (event.key) {
    case Key::Up:
    case Key::Down:
    case Key::Home:
    case Key::End: {
      std::size_t to = at;
      // Up and Down stop at the ends instead of wrapping: Up at 0 stays at 0, and Down on the last
      // row stays there.
      if (event.key == Key::Up)
        to = at == 0 ? 0 : at - 1;
      else if (event.key == Key::Down)
        to = std::min(at + 1, specs.size() - 1);
      else
        to = event.key == Key::Home ? 0 : specs.size() - 1;
      connection_cursor_ = to;
      return NavigatorEffect::of(NavigatorEffect::Kind::Handled);
    }
    case Key::Enter:
      return NavigatorEffect::of(NavigatorEffect::Kind::Connect, at);
    case Key::Delete:
      // Sample connections cannot be removed. Delete on one is still consumed as Handled so it
      // does not reach other handlers.
      if (specs[at].is_sample)
        return NavigatorEffect::of(NavigatorEffect::Kind::Handled);
      return NavigatorEffect::of(NavigatorEffect::Kind::Remove, at);
    default:
      // Space acts like Enter. Any other key returns None so the caller may use it.
      if (is_space(event))
        return NavigatorEffect::of(NavigatorEffect::Kind::Connect, at);
      return {};
  }
}

std::size_t NavigatorPane::tree_cursor_index(const std::vector<TreeRow>& rows) const {
  if (!tree_cursor_ || rows.empty())
    return 0;
  // The rows are in catalog order, so the last row at or before the cursor is the row itself or,
  // when the cursor's parent was collapsed, that parent.
  const auto after = std::upper_bound(rows.begin(), rows.end(), *tree_cursor_,
                                      [](const TreeRow& a, const TreeRow& b) { return tree_order(a) < tree_order(b); });
  // For example, say the cursor is column 4 of relation 2 in schema 0 (order (0,3,5)) and that
  // relation has been collapsed. upper_bound then lands just past the relation row (0,3,0), and
  // stepping back one selects the relation.
  return after == rows.begin() ? 0 : static_cast<std::size_t>(after - rows.begin()) - 1;
}

void NavigatorPane::move_tree_cursor(const std::vector<TreeRow>& rows, std::size_t index) {
  // The index must be below rows.size().
  tree_cursor_ = rows[index];
  // A visible_rows of 0 is treated as 1, so the scroll arithmetic below cannot underflow.
  const std::size_t shown = std::max<std::size_t>(1, tree_geometry_.visible_rows);
  if (index < tree_.first_row())
    tree_.set_first_row(index);
  else if (index >= tree_.first_row() + shown)
    tree_.set_first_row(index + 1 - shown);
  relayout_tree();
}

NavigatorEffect NavigatorPane::tree_key(const Event& event) {
  const model::CatalogSnapshot& catalog = session_.catalog();
  // Only a toggle rebuilds the rows, and nothing reads them after one.
  const std::vector<TreeRow>& rows = tree_.rows(catalog, session_.catalog_generation());
  if (rows.empty())
    return {};
  const std::size_t at = tree_cursor_index(rows);
  // Copied by value because a toggle rebuilds the rows that `rows` refers to.
  const TreeRow row = rows[at];
  const NavigatorEffect handled = NavigatorEffect::of(NavigatorEffect::Kind::Handled);
  const std::size_t page = std::max<std::size_t>(1, tree_geometry_.visible_rows);
  const std::string& schema = schema_of(catalog, row).name;
  const bool schema_open = tree_.expanded_schemas().contains(schema);
  // Expansion is looked up by name. Column rows take their relation's expanded state, which is why
  // only schema rows skip the relation lookup.
  const bool relation_open = row.kind != TreeRow::Kind::Schema &&
                             tree_.expanded_relations().contains({schema, relation_of(catalog, row).name});
  const bool open = row.kind == TreeRow::Kind::Schema ? schema_open : relation_open;
  auto toggle = [&] {
    if (row.kind == TreeRow::Kind::Schema)
      tree_.toggle_schema(schema);
    else
      tree_.toggle_relation(schema, relation_of(catalog, row).name);
    // Keeps the cursor on the toggled row itself, since its old index may no longer match the
    // rebuilt rows.
    tree_cursor_ = row;
    relayout_tree();
    return handled;
  };
  switch (event.key) {
    case Key::Up:
      move_tree_cursor(rows, at == 0 ? 0 : at - 1);
      return handled;
    case Key::Down:
      move_tree_cursor(rows, std::min(at + 1, rows.size() - 1));
      return handled;
    case Key::PageUp:
      // Subtracting min(at, page) avoids unsigned wrap-around: at 3 with a page of 10 goes to row
      // 0.
      move_tree_cursor(rows, at - std::min(at, page));
      return handled;
    case Key::PageDown:
      move_tree_cursor(rows, std::min(at + page, rows.size() - 1));
      return handled;
    case Key::Home:
      move_tree_cursor(rows, 0);
      return handled;
    case Key::End:
      move_tree_cursor(rows, rows.size() - 1);
      return handled;
    case Key::Right:
      // Right on a column has nothing to open, but is still consumed.
      if (row.kind == TreeRow::Kind::Column)
        return handled;
      if (!open)
        return toggle();
      // On an already open schema or relation, Right steps to the next row, which is its first
      // child.
      move_tree_cursor(rows, std::min(at + 1, rows.size() - 1));
      return handled;
    case Key::Left: {
      // Left first collapses an open schema or relation, and only otherwise moves the cursor to
      // the parent.
      if (row.kind != TreeRow::Kind::Column && open)
        return toggle();
      if (row.kind == TreeRow::Kind::Schema)
        return handled;
      std::size_t parent = at;
      // Walks upward to the first row whose kind compares lower than the cursor's. This relies on
      // the Kind enumerators being declared parent before child.
      while (parent > 0 && !(rows[parent].kind < row.kind))
        --parent;
      move_tree_cursor(rows, parent);
      return handled;
    }
    case Key::Enter:
      // Enter and Space share the action below: a schema toggles, and a relation or column browses
      // its relation.
      break;
    default:
      if (!is_space(event))
        return {};
      break;
  }
  if (row.kind == TreeRow::Kind::Schema)
    return toggle();
  return NavigatorEffect::browse(schema, relation_of(catalog, row).name);
}

std::optional<Rect> NavigatorPane::connection_cursor_rect() const {
  const std::size_t at = connection_cursor();
  // connection_cursor returns 0 even for an empty list, so the index is checked against the
  // laid-out rows.
  if (at >= connection_list_.rows.size())
    return std::nullopt;
  return connection_list_.rows[at];
}

std::string NavigatorPane::connection_cursor_identity() const {
  const std::vector<model::ConnectionSpec>& specs = session_.connections();
  const std::size_t at = connection_cursor();
  // Yields an empty string when there are no connections.
  return at < specs.size() ? "db.connection:" + specs[at].id.to_string() : std::string();
}

std::optional<Rect> NavigatorPane::tree_cursor_rect() const {
  if (tree_geometry_.shown.empty())
    return std::nullopt;
  // Without a cursor, the first shown row stands in. A cursor row scrolled out of view yields
  // nullopt.
  const TreeRow cursor = tree_cursor_.value_or(tree_geometry_.shown.front().row);
  for (const TreeRowView& view : tree_geometry_.shown)
    if (view.row == cursor)
      return view.band;
  return std::nullopt;
}

std::string NavigatorPane::tree_cursor_identity() const {
  const model::CatalogSnapshot& catalog = session_.catalog();
  if (catalog.schemas.empty())
    return {};
  // A default-constructed TreeRow stands in when no cursor has been set, and the size check below
  // guards its schema index.
  const TreeRow row = tree_cursor_.value_or(TreeRow{});
  if (row.schema >= catalog.schemas.size())
    return {};
  const model::SchemaInfo& schema = schema_of(catalog, row);
  // Columns have no node of their own; their relation stands for them.
  if (row.kind == TreeRow::Kind::Schema || row.relation >= schema.relations.size())
    return "db.schema:" + schema.name;
  // A single NUL byte separates the schema from the relation name, and perform splits the identity
  // at the first NUL.
  return "db.table:" + schema.name + std::string(1, '\0') + schema.relations[row.relation].name;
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
    // Either kind of activation asks to browse. An id with no NUL is ignored. The names are passed
    // on without checking them against the catalog.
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
    // position_in_set is one-based: (index + 1, total).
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
      // Selection is matched by schema and relation name, not by index.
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
  // The children appear in this order: the connection list, the new-connection button, then the
  // schema tree.
  navigator.with_children({std::move(list), std::move(new_connection), std::move(schemas)});
  return navigator;
}

}  // namespace dbc::ui
