#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/toolkit/event.h"
#include "platform/toolkit/painter.h"
#include "platform/toolkit/text.h"
#include "platform/toolkit/theme.h"
#include "worker/client_session.h"

namespace dbc::ui {

using platform::toolkit::Point;
using platform::toolkit::Rect;

// The connection list at the top of the navigator, laid out from the session's connections.
struct ConnectionListGeometry {
  Rect panel;
  std::vector<Rect> rows;                              // one per connection
  std::vector<std::pair<std::size_t, Rect>> removers;  // remove buttons of hovered rows
  Rect new_connection;
};

// What a press on the connection list asks for.
struct ConnectionListPress {
  enum class Kind { None, Connect, Remove, NewConnection };
  Kind kind = Kind::None;
  std::size_t index = 0;
};

ConnectionListGeometry layout_connection_list(const Rect& navigator, const std::vector<model::ConnectionSpec>& specs,
                                              Point pointer);
void paint_navigator(platform::toolkit::Painter& painter, const platform::toolkit::TextRenderer& text,
                     const platform::toolkit::Theme& theme, const ConnectionListGeometry& geometry,
                     const worker::ClientSession& session, Point pointer);
ConnectionListPress press_connection_list(const ConnectionListGeometry& geometry, Point pos);

// --- the schema tree

// One row of the flattened tree, naming its schema, relation and column by their positions in
// the catalog it was built from.
struct TreeRow {
  enum class Kind : std::uint8_t { Schema, Relation, Column };
  Kind kind = Kind::Schema;
  std::uint32_t schema = 0;
  std::uint32_t relation = 0;
  std::uint32_t column = 0;
  bool operator==(const TreeRow&) const = default;
};

using RelationKey = std::pair<std::string, std::string>;  // (schema, relation)

// Every schema in catalog order; after an expanded schema its relations; after an expanded
// relation its columns.
std::vector<TreeRow> flatten_schema_tree(const model::CatalogSnapshot& catalog,
                                         const std::set<std::string>& schemas,
                                         const std::set<RelationKey>& relations);

// A column row's text: the name, "  PK" for a key column or " ·" for one that is NOT NULL, then
// two spaces and the declared type.
std::string column_row_text(const model::ColumnInfo& column);

// Row and header heights, from the text sizes.
struct TreeMetrics {
  double row_height = 24;
  double header_height = 26;

  static TreeMetrics derive(const platform::toolkit::TextRenderer& text);
  bool operator==(const TreeMetrics&) const = default;
};

// One drawn row with what it shows.
struct TreeRowView {
  TreeRow row;
  Rect band;
  RelationKey key;                   // schema and relation (relation empty on schema rows)
  std::string text;                  // the schema or relation name, or the column row's text
  std::optional<std::string> count;  // relations of a schema; rows of a counted relation
  bool expanded = false;             // schema and relation rows
  bool is_view = false;
  model::TypeClass type_class = model::TypeClass::Other;  // column rows
};

// The tree area for one frame: the header band and the rows shown.
struct TreeGeometry {
  Rect area;
  Rect header;
  double row_height = 24;
  std::size_t first_row = 0;
  std::size_t visible_rows = 0;
  std::size_t row_count = 0;
  std::vector<TreeRowView> shown;  // rows first_row, first_row + 1, … that are drawn
};

// `first_row` is kept within [0, max(0, row count - visible rows)].
TreeGeometry layout_schema_tree(const Rect& area, const TreeMetrics& metrics,
                                const std::vector<TreeRow>& rows, const model::CatalogSnapshot& catalog,
                                const std::set<std::string>& schemas, const std::set<RelationKey>& relations,
                                std::size_t first_row);

// What a press on the tree asks for.
struct TreePress {
  enum class Kind : std::uint8_t { None, ToggleSchema, ToggleRelation, Browse };
  Kind kind = Kind::None;
  std::string schema;
  std::string relation;
  TreeRow row;  // the row pressed
};

// Presses left of this offset on a relation row expand or collapse it instead of browsing.
inline constexpr double kRelationToggleZone = 30.8;

TreePress press_schema_tree(const TreeGeometry& geometry, Point pos);
// The first row after a wheel event over the tree: three rows per line, clamped.
std::size_t wheel_schema_tree(const TreeGeometry& geometry, const platform::toolkit::Event& event);

// The navigator's tree state: expanded schemas and relations, the selected relation, the scroll
// position, and the flattened rows, rebuilt only when the catalog or the expansion changed.
class NavigatorTree {
 public:
  // Returns whether the schema is now expanded.
  bool toggle_schema(const std::string& schema);
  void expand_schema(std::string schema);
  bool toggle_relation(const std::string& schema, const std::string& relation);
  const std::set<std::string>& expanded_schemas() const { return schemas_; }
  const std::set<RelationKey>& expanded_relations() const { return relations_; }

  void select(std::string schema, std::string relation) {
    selected_ = RelationKey{std::move(schema), std::move(relation)};
  }
  const std::optional<RelationKey>& selected() const { return selected_; }

  std::size_t first_row() const { return first_row_; }
  void set_first_row(std::size_t row) { first_row_ = row; }

  // The rows for `catalog`, whose generation is `catalog_generation`; the same as
  // flatten_schema_tree gives, reused while neither the generation nor the expansion changed.
  const std::vector<TreeRow>& rows(const model::CatalogSnapshot& catalog, std::uint64_t catalog_generation);
  // Lays the tree out in `area` and keeps the scroll position within the rows.
  TreeGeometry layout(const Rect& area, const TreeMetrics& metrics, const model::CatalogSnapshot& catalog,
                      std::uint64_t catalog_generation);
  std::uint64_t rebuilds() const { return rebuilds_; }

 private:
  std::set<std::string> schemas_;
  std::set<RelationKey> relations_;
  std::optional<RelationKey> selected_;
  std::size_t first_row_ = 0;
  std::uint64_t expansion_version_ = 0;

  std::vector<TreeRow> rows_;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> rows_key_;  // (catalog generation, expansion)
  std::uint64_t rebuilds_ = 0;
};

// `selected` is the tree's selected relation.
void paint_schema_tree(platform::toolkit::Painter& painter, const platform::toolkit::TextRenderer& text,
                       const platform::toolkit::Theme& theme, const TreeGeometry& geometry,
                       const std::optional<RelationKey>& selected, Point pointer);

// Type-class badges, shared with the structure view.
platform::toolkit::Color type_class_color(const platform::toolkit::Colors& colors, model::TypeClass type_class);
std::string_view type_class_glyph(model::TypeClass type_class);
// Dark or light text, whichever reads on `fill`.
platform::toolkit::Color readable_on(platform::toolkit::Color fill);
// A square badge of the theme's badge size from x, centred on y.
void paint_type_badge(platform::toolkit::Painter& painter, const platform::toolkit::TextRenderer& text,
                      const platform::toolkit::Theme& theme, double x, double center_y,
                      model::TypeClass type_class);

}  // namespace dbc::ui
