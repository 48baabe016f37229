// The navigator: the saved connections with the new-connection button, and the schema tree of the
// connected database. It keeps the tree's expansion, selection and scroll; what a press asks of
// the rest of the window (connect, remove, browse, the dialog) it returns as an effect.
#pragma once

#include <string>
#include <string_view>

#include "platform/toolkit/widget.h"
#include "ui/navigator.h"
#include "worker/client_session.h"

namespace dbc::ui {

// What a press or an activation in the navigator asks the shell to do.
struct NavigatorEffect {
  enum class Kind : std::uint8_t { None, Handled, NewConnection, Connect, Remove, Browse };
  Kind kind = Kind::None;
  std::size_t index = 0;  // the connection, for Connect and Remove
  std::string schema;     // the relation, for Browse
  std::string relation;

  static NavigatorEffect of(Kind kind, std::size_t index = 0) {
    NavigatorEffect effect;
    effect.kind = kind;
    effect.index = index;
    return effect;
  }
  static NavigatorEffect browse(std::string schema, std::string relation) {
    NavigatorEffect effect = of(Kind::Browse);
    effect.schema = std::move(schema);
    effect.relation = std::move(relation);
    return effect;
  }
};

class NavigatorPane {
 public:
  explicit NavigatorPane(const worker::ClientSession& session) : session_(session) {}

  // `panel` is the whole navigator; `tree` the schema tree's part of it.
  void apply_layout(const Rect& panel, const Rect& tree, const platform::toolkit::TextRenderer& text, Point pointer);
  void draw(platform::toolkit::Painter& painter, const platform::toolkit::TextRenderer& text,
            const platform::toolkit::Theme& theme, Point pointer) const;
  // A primary press inside the navigator. Expanding or collapsing happens here (Handled).
  NavigatorEffect press(Point pos);
  // Scrolls the tree when the wheel turns over it.
  platform::toolkit::EventResult wheel(const platform::toolkit::Event& event);
  // Keys while the connection list has focus: Up, Down, Home and End move its cursor, Enter or
  // Space connect, Delete removes a saved connection.
  NavigatorEffect connections_key(const platform::toolkit::Event& event);
  // Keys while the schema tree has focus: the arrows, Home, End and the page keys move its cursor
  // (Right expands or steps in, Left collapses or steps out), Enter or Space expand a schema and
  // browse a relation.
  NavigatorEffect tree_key(const platform::toolkit::Event& event);
  // Where the keyboard cursors are, for the focus ring and the focused accessibility node.
  std::optional<Rect> connection_cursor_rect() const;
  std::string connection_cursor_identity() const;
  std::optional<Rect> tree_cursor_rect() const;
  std::string tree_cursor_identity() const;
  bool tree_has_rows() const { return tree_geometry_.row_count > 0; }

  // "db.schema:<name>" toggles the schema here; "db.table:<schema>\0<relation>" asks for Browse.
  NavigatorEffect perform(std::string_view id, const platform::toolkit::SemanticAction& action);
  // The "Database navigator" group: connections, the new-connection button, the schema tree.
  platform::toolkit::AccessNode access_node() const;

  void expand_schema(std::string schema) { tree_.expand_schema(std::move(schema)); }
  void select(std::string schema, std::string relation) { tree_.select(std::move(schema), std::move(relation)); }

  const NavigatorTree& tree() const { return tree_; }
  const TreeGeometry& tree_geometry() const { return tree_geometry_; }
  const ConnectionListGeometry& connection_list() const { return connection_list_; }

 private:
  void relayout_tree();
  std::size_t connection_cursor() const;
  // The tree cursor's row in `rows`: the row itself, or the nearest one still shown above it.
  std::size_t tree_cursor_index(const std::vector<TreeRow>& rows) const;
  void move_tree_cursor(const std::vector<TreeRow>& rows, std::size_t index);

  const worker::ClientSession& session_;
  NavigatorTree tree_;
  TreeMetrics tree_metrics_;
  TreeGeometry tree_geometry_;
  ConnectionListGeometry connection_list_;
  std::optional<std::size_t> connection_cursor_;  // the session's connection until a key moves it
  std::optional<TreeRow> tree_cursor_;
};

}  // namespace dbc::ui
