// The Structure tab: the browsed relation's columns, keys and indexes, scrolled by the wheel.
#pragma once

#include "platform/toolkit/widget.h"
#include "ui/structure_view.h"
#include "worker/client_session.h"

namespace dbc::ui {

class StructurePane {
 public:
  explicit StructurePane(const worker::ClientSession& session) : session_(session) {}

  void apply_layout(const Rect& area, const platform::toolkit::TextRenderer& text);
  void draw(platform::toolkit::Painter& painter, const platform::toolkit::TextRenderer& text,
            const platform::toolkit::Theme& theme) const;
  // Scrolls when the wheel turns over the pane; consumed whenever it is over it.
  platform::toolkit::EventResult wheel(const platform::toolkit::Event& event);
  // Up, Down, the page keys, Home and End scroll while the pane has focus.
  platform::toolkit::EventResult key(const platform::toolkit::Event& event);

  // "db.structure": the relation's title, then its columns, keys and indexes as tables (a heading
  // per column, a cell per heading on every row); the prompt while nothing is browsed.
  platform::toolkit::AccessNode access_node() const;
  static constexpr std::string_view kControlId = "db.structure";

  const StructureGeometry& geometry() const { return geometry_; }

 private:
  const worker::ClientSession& session_;
  StructureMetrics metrics_;
  StructureScroll scroll_;
  StructureGeometry geometry_;
};

}  // namespace dbc::ui
