#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "platform/toolkit/painter.h"
#include "platform/toolkit/text.h"
#include "platform/toolkit/theme.h"
#include "worker/client_session.h"

namespace dbc::ui {

using platform::toolkit::Point;
using platform::toolkit::Rect;

struct Snippet {
  std::string_view title;
  std::string_view sql;
};
extern const std::array<Snippet, 5> kSnippets;

// The Query tab's toolbar: the Run button, the Snippets button and, while open, its menu.
struct ToolbarGeometry {
  Rect toolbar;
  Rect run;
  Rect snippets;
  std::optional<Rect> cancel;  // while a query runs
  std::optional<Rect> menu;
  std::array<Rect, 5> menu_rows{};
};

ToolbarGeometry layout_toolbar(const Rect& toolbar, const platform::toolkit::TextRenderer& text, bool snippets_open,
                               bool running);
void paint_toolbar(platform::toolkit::Painter& painter, const platform::toolkit::TextRenderer& text,
                   const platform::toolkit::Theme& theme, const ToolbarGeometry& g, bool snippets_open, Point pointer);
// `cursor` is the entry the keyboard is on.
void paint_snippets_menu(platform::toolkit::Painter& painter, const platform::toolkit::TextRenderer& text,
                         const platform::toolkit::Theme& theme, const ToolbarGeometry& g, Point pointer,
                         std::size_t cursor);

// The one-line status under the editor, by the session's status kind. `elapsed` follows a busy
// status ("Running… 3.2 s"); an idle session after a cancelled query says so.
struct StripExtras {
  std::string elapsed;
  bool cancelled = false;
};
std::string status_strip_text(const worker::ClientSession& session, const StripExtras& extras);
void paint_status_strip(platform::toolkit::Painter& painter, const platform::toolkit::TextRenderer& text,
                        const platform::toolkit::Theme& theme, const Rect& strip, double content_x0,
                        const worker::ClientSession& session, const StripExtras& extras);

// The confirmation card for a destructive statement, centred in the window.
struct ConfirmationGeometry {
  Rect card;
  Rect box;
  Rect cancel;
  Rect run;
};
ConfirmationGeometry layout_confirmation(const Rect& window);
void paint_confirmation(platform::toolkit::Painter& painter, const platform::toolkit::TextRenderer& text,
                        const platform::toolkit::Theme& theme, const ConfirmationGeometry& g, const Rect& window,
                        std::string_view statement, const worker::ClientSession& session, Point pointer,
                        bool run_focused);

}  // namespace dbc::ui
