#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/painter.h"
#include "platform/ui/text.h"
#include "platform/ui/theme.h"
#include "worker/client_session.h"

namespace dbc::ui {

using platform::ui::Point;
using platform::ui::Rect;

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
void paint_navigator(platform::ui::Painter& painter, const platform::ui::TextRenderer& text,
                     const platform::ui::Theme& theme, const ConnectionListGeometry& geometry,
                     const worker::ClientSession& session, Point pointer);
ConnectionListPress press_connection_list(const ConnectionListGeometry& geometry, Point pos);

}  // namespace dbc::ui
