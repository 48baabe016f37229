// The palette's layout and paint: a card over the window with the field (or the step's prompt),
// the rows in view and a footer; painting only reads what the layout placed.
#include <algorithm>

#include "platform/toolkit/painter.h"
#include "platform/toolkit/palette.h"
#include "platform/toolkit/text.h"
#include "platform/toolkit/widgets.h"

namespace dbc::platform::toolkit {

namespace {

constexpr double kPad = 16;
constexpr double kFieldHeight = 44;
constexpr double kFooterHeight = 30;
constexpr double kHintSize = 11;

// Rows listed so far; "+" while the catalog has further pages.
std::string count_text(std::size_t rows, bool more) {
  if (rows == 0)
    return {};
  return std::to_string(rows) + (more ? "+" : "") + (rows == 1 && !more ? " result" : " results");
}

}  // namespace

void CommandPalette::apply_layout(const Rect& window, FrameContext& ctx) {
  // rect_ is updated even while closed. The geometry is then left empty except for the window, so
  // nothing is hit or drawn.
  rect_ = window;
  PaletteGeometry g;
  g.window = window;
  if (!is_open()) {
    geometry_ = g;
    return;
  }
  // The card is at most 640 wide, keeps 24 free on each side of a narrow window, and is centred.
  // Its top sits min(96, 12% of the height) down. Example: a 1000×700 window gives width 640, x0
  // 180 and y0 84.
  const double width = std::min(640.0, window.width() - 48);
  const double x0 = window.x0 + (window.width() - width) / 2;
  const double y0 = window.y0 + std::min(96.0, window.height() * 0.12);
  double y = y0 + kPad;
  switch (step_) {
    case Step::Searching: {
      g.field = {x0 + kPad, y, x0 + width - kPad, y + kFieldHeight};
      y = g.field.y1 + 8;
      // At most kVisibleRows rows are shown from first_visible_. The inner min keeps the
      // subtraction from wrapping when first_visible_ is past the end. Example: with 12 rows and
      // first_visible_ 6, 6 rows are shown and the list is 264 tall.
      const std::size_t shown = std::min(kVisibleRows, rows_.size() - std::min(first_visible_, rows_.size()));
      // An empty list still takes 56 px, which is where draw centres its "Type to search" or "No
      // matches" hint.
      const double list_height = shown == 0 ? 56 : static_cast<double>(shown) * kRowHeight;
      g.list = {x0 + 8, y, x0 + width - 8, y + list_height};
      for (std::size_t i = 0; i < shown; ++i)
        g.rows.push_back({g.list.x0, y + static_cast<double>(i) * kRowHeight, g.list.x1,
                          y + static_cast<double>(i + 1) * kRowHeight});
      y = g.list.y1 + 6;
      break;
    }
    case Step::Parameter:
      // These 46 px hold the two lines that draw writes in this step, at kPad and at kPad + 24.
      y += 24 + 22;  // the action's label, then the parameter's
      g.field = {x0 + kPad, y, x0 + width - kPad, y + kFieldHeight};
      y = g.field.y1 + 10;
      break;
    case Step::Confirm:
      // 58 px hold the title and the "Action:" line. The 42 px below the box hold the warning
      // drawn at box.y1 + 12, and the buttons are right-aligned: Cancel 88 wide, then a 10 gap,
      // then Run 76 wide.
      y += 58;
      g.confirm_box = {x0 + 24, y, x0 + width - 24, y + 70};
      y = g.confirm_box.y1 + 42;
      g.cancel = {x0 + width - 194, y, x0 + width - 106, y + 32};
      g.run = {x0 + width - 96, y, x0 + width - 20, y + 32};
      y += 32 + 10;
      break;
    case Step::Running:
      // This space holds the running label and the progress line, which draw places at kPad and
      // kPad + 26.
      y += 24 + 24;
      break;
    case Step::Closed:
      break;
  }
  g.footer = {x0 + kPad, y, x0 + width - kPad, y + kFooterHeight};
  // The footer always follows the step's content, and the panel ends 6 px below it, so the card's
  // height depends on the step.
  g.panel = {x0, y0, x0 + width, g.footer.y1 + 6};
  geometry_ = std::move(g);
  // Only Searching and Parameter set a field box, so the text input is laid out just then, 12 px
  // in from each side.
  if (!geometry_.field.empty())
    field_.apply_layout_external(geometry_.field.inset(12, 0), ctx.text);
}

void CommandPalette::draw(Painter& painter, FrameContext& ctx) {
  if (!is_open())
    return;
  const Colors& c = ctx.theme.colors;
  const TextRenderer& text = ctx.text;
  const PaletteGeometry& g = geometry_;
  painter.fill_rect(g.window, 0, with_alpha(c.scrim, 96));
  paint_panel(painter, ctx.theme, g.panel, 12);
  const double inner = g.panel.width() - 2 * kPad;

  if (step_ == Step::Searching || step_ == Step::Parameter) {
    if (step_ == Step::Parameter && pending_spec_) {
      text.draw_text(painter, text.elide_to_width(pending_spec_->label(), 15, inner, Weight::Medium),
                     {g.panel.x0 + kPad, g.panel.y0 + kPad}, 15, c.on_surface, Weight::Medium);
      const std::string& label = pending_spec_->text_parameter()->label;
      text.draw_text(painter, text.elide_to_width(label + " · " + pending_subject_, 12, inner),
                     {g.panel.x0 + kPad, g.panel.y0 + kPad + 24}, 12, c.muted);
    }
    paint_card(painter, ctx.theme, g.field, 8);
    painter.stroke_rect(g.field, pill_radius(g.field, 8), c.accent, 1.5);
    field_.draw(painter, text, ctx.theme);
  }

  if (step_ == Step::Searching) {
    // Visible row k is rows_[first_visible_ + k] as placed by the last layout. The selection fill
    // takes precedence over the hover fill.
    for (std::size_t k = 0; k < g.rows.size(); ++k) {
      const std::size_t i = first_visible_ + k;
      const PaletteRow& row = rows_[i];
      const Rect& r = g.rows[k];
      if (i == selected_)
        painter.fill_rect(r, 6, c.selection);
      else if (r.contains(pointer_))
        painter.fill_rect(r, 6, c.hover);
      // The action's label on the right, unless the title already says it; then only a warning.
      std::string right = row.action_label;
      // Example: a destructive row titled "Drop table" with the label "Drop table" shows "Asks to
      // confirm" on the right. The same row without the destructive flag shows nothing there.
      if (right == row.title)
        right = row.destructive ? "Asks to confirm" : "";
      const double label_width = right.empty() ? 0 : text.measure(right, kSubtitleSize).width;
      // Titles and subtitles keep 12 px on each side, plus room for the right-hand label and a 16
      // px gap when there is one.
      const double text_width = r.width() - 24 - (label_width > 0 ? label_width + 16 : 0);
      const Color title_color = row.unavailable ? c.muted : c.on_surface;
      text.draw_text(painter, text.elide_to_width(row.title, kTitleSize, text_width), {r.x0 + 12, r.y0 + 6},
                     kTitleSize, title_color);
      const std::string subtitle =
          row.unavailable ? "Unavailable: " + row.unavailable->message : row.subtitle;
      text.draw_text(painter, text.elide_to_width(subtitle, kSubtitleSize, text_width),
                     {r.x0 + 12, r.y0 + 24}, kSubtitleSize, c.muted);
      if (label_width > 0)
        text.draw_centered_v(painter, right, r.x1 - 12 - label_width, r.y0, r.y1, kSubtitleSize,
                             row.unavailable ? c.muted : (row.destructive ? c.danger : c.muted));
    }
    if (g.rows.empty()) {
      const std::string_view hint = query_.empty() ? "Type to search" : "No matches";
      text.draw_centered_v(painter, hint, g.list.x0 + 12, g.list.y0, g.list.y1, 12.5, c.muted);
    }
  }

  if (step_ == Step::Confirm) {
    // An action that asks for text reads as a statement, so it gets a fixed title. Other actions
    // get their label with a question mark.
    const bool statement = pending_spec_ && pending_spec_->text_parameter();
    const std::string title = statement ? "Run destructive statement?"
                                        : (pending_spec_ ? pending_spec_->label() + "?" : std::string());
    text.draw_text(painter, text.elide_to_width(title, 18, inner), {g.panel.x0 + 24, g.panel.y0 + 22}, 18,
                   c.on_surface);
    if (pending_spec_)
      text.draw_text(painter, text.elide_to_width("Action: " + pending_spec_->label(), 12, inner),
                     {g.panel.x0 + 24, g.panel.y0 + 50}, 12, c.muted);
    painter.fill_rect(g.confirm_box, pill_radius(g.confirm_box, 6), c.card);
    painter.stroke_rect(g.confirm_box, pill_radius(g.confirm_box, 6), c.edge_on, 1);
    painter.push_clip(g.confirm_box);
    // The subject is cut to its first 600 bytes and clipped to the box, so a long statement cannot
    // spill over the buttons.
    text.draw_wrapped(painter, pending_subject_.substr(0, 600),
                      {g.confirm_box.x0 + 10, g.confirm_box.y0 + 10}, g.confirm_box.width() - 20, 12, c.text);
    painter.pop_clip();
    text.draw_text(painter, "This cannot be undone by the database client.",
                   {g.panel.x0 + 24, g.confirm_box.y1 + 12}, 11.5, c.error);
    Button::paint(painter, text, ctx.theme, g.cancel, "Cancel", ButtonStyle::Plain,
                  g.cancel.contains(pointer_), 12, 6);
    Button::paint(painter, text, ctx.theme, g.run, "Run", ButtonStyle::Danger, g.run.contains(pointer_), 12,
                  6);
  }

  if (step_ == Step::Running) {
    text.draw_text(painter, text.elide_to_width(running_label_, 15, inner, Weight::Medium),
                   {g.panel.x0 + kPad, g.panel.y0 + kPad}, 15, c.on_surface, Weight::Medium);
    const std::string progress = services_.progress ? services_.progress() : std::string("Running…");
    text.draw_text(painter, text.elide_to_width(progress, 12.5, inner),
                   {g.panel.x0 + kPad, g.panel.y0 + kPad + 26}, 12.5, c.text);
  }

  // Footer: a refusal or failure, else the keys that work here; the count on the right.
  const Rect& f = g.footer;
  painter.line({f.x0, f.y0 + 0.5}, {f.x1, f.y0 + 0.5}, c.separator, 1);
  std::string right;
  // The count shows only while searching. Its width is measured first so that the hint on the left
  // can be elided around it.
  if (step_ == Step::Searching)
    right = count_text(rows_.size(), has_more());
  const double right_width = right.empty() ? 0 : text.measure(right, kHintSize).width;
  if (!right.empty())
    text.draw_centered_v(painter, right, f.x1 - right_width, f.y0, f.y1, kHintSize, c.muted);
  std::string left;
  Color left_color = c.muted;
  // A message replaces the key hints, in the error colour, for as long as message_ is non-empty.
  if (!message_.empty()) {
    left = message_;
    left_color = c.error;
  } else {
    switch (step_) {
      case Step::Searching:
        left = "↑↓ Move   Enter Run   Esc Close";
        break;
      case Step::Parameter:
        left = "Enter Continue   Esc Back";
        break;
      case Step::Confirm:
        left = "Enter Run   Esc Back";
        break;
      case Step::Running:
        left = "Esc Cancel";
        break;
      case Step::Closed:
        break;
    }
  }
  text.draw_centered_v(painter, text.elide_to_width(left, kHintSize, f.width() - right_width - 16), f.x0,
                       f.y0, f.y1, kHintSize, left_color);
}

}  // namespace dbc::platform::toolkit
