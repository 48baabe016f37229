#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/result.h"
#include "platform/dispatch/action.h"
#include "platform/dispatch/operation.h"
#include "platform/toolkit/text_input.h"
#include "platform/toolkit/widget.h"

namespace dbc::platform::search {
class SearchCatalog;
}

namespace dbc::platform::toolkit {

// What the command palette borrows from its host. Every call happens on the UI thread during an
// event, a semantic action or the frame's sync, with that moment's context.
struct PaletteServices {
  std::shared_ptr<search::SearchCatalog> catalog;
  // The host's top-level resources (their actions are offered without a search entry).
  std::function<std::vector<dispatch::Resource>(FrameContext&)> top_level;
  // Follows an action address's resource; none when it no longer exists.
  std::function<std::optional<dispatch::Resource>(std::string_view, FrameContext&)> resolve;
  // The operation entry; payloads it does not handle go to `dispatch`.
  dispatch::OperationHandler* operations = nullptr;
  std::function<Status(const dispatch::EncodedAction&, FrameContext&)> dispatch;
  // What the host's status says while a tracked operation runs ("Running…").
  std::function<std::string()> progress;
  // Tells the user about a refusal or failure while the palette is closed (an action started
  // from elsewhere, such as the grid's menu).
  std::function<void(const std::string&)> report;
};

// One line of the palette: an action of a resource, found through a search entry or offered by
// the host at the top level.
struct PaletteRow {
  std::string title;
  std::string subtitle;
  std::string action_label;
  dispatch::ActionAddress address;
  std::optional<dispatch::Unavailability> unavailable;
  bool destructive = false;
};

// Where a palette is drawn and hit; recomputed on every layout.
struct PaletteGeometry {
  Rect window;
  Rect panel;
  Rect field;  // the text field's box
  Rect list;   // the visible rows
  Rect footer;
  Rect confirm_box;
  Rect cancel;  // confirmation buttons
  Rect run;
  std::vector<Rect> rows;  // visible rows, from first_visible
};

// A keyboard-first command search inside the window (Ctrl+K): a text field over the search
// catalog and the host's top-level actions. Typing filters on every keystroke, arrows move,
// Enter invokes, Escape goes back or closes. Actions with a text parameter ask for it; destructive
// ones are confirmed first; unavailable ones say why and do not run. Operations are invoked through
// the host's operation entry as tracked invocations and polled from `sync`, also after the palette
// was closed, so an export or a query started here ends properly. UI thread only.
class CommandPalette : public Widget {
 public:
  static constexpr std::string_view kControlId = "db.palette";
  static constexpr std::string_view kQueryId = "db.palette.query";
  static constexpr std::string_view kEntryPrefix = "db.palette.entry:";
  static constexpr std::string_view kConfirmId = "db.palette.confirm";
  static constexpr std::string_view kCancelId = "db.palette.cancel";
  static constexpr std::size_t kPageSize = 20;
  static constexpr std::size_t kVisibleRows = 8;
  static constexpr double kRowHeight = 44;
  static constexpr double kFieldTextSize = 14;
  static constexpr double kTitleSize = 13;
  static constexpr double kSubtitleSize = 11.5;
  // How many more frames a refused cancel is asked again (about a second while tracking).
  static constexpr int kCancelRetries = 10;

  enum class Step : std::uint8_t { Closed, Searching, Parameter, Confirm, Running };

  explicit CommandPalette(PaletteServices services);

  void open(FrameContext& ctx);
  void close();
  bool is_open() const { return step_ != Step::Closed; }
  Step step() const { return step_; }
  bool tracking() const { return invocation_.has_value(); }

  // Replaces the text of the field in use (the query, or the parameter) as if typed.
  void set_text(std::string_view text, FrameContext& ctx);
  std::string_view text() const { return field_.text(); }
  // Moves the selection; further pages are fetched when it nears the end of the loaded rows.
  void select(std::size_t index, FrameContext& ctx);
  // Enter: invokes the selected row, submits the parameter or confirms.
  void submit(FrameContext& ctx);
  // Escape: cancels a running operation, steps back from a parameter or confirmation, or closes.
  void back(FrameContext& ctx);
  // Invokes one action by address, as choosing a row does (the grid's menu uses it too).
  void invoke_address(const dispatch::ActionAddress& address, FrameContext& ctx);

  const std::vector<PaletteRow>& rows() const { return rows_; }
  std::size_t selected() const { return selected_; }
  std::size_t total_matches() const { return total_matches_; }
  bool has_more() const { return !next_cursor_.empty(); }
  // The last refusal or failure, shown in the footer until the next keystroke.
  const std::string& message() const { return message_; }
  const PaletteGeometry& geometry() const { return geometry_; }
  // The action waiting for a parameter or confirmation.
  const std::optional<dispatch::ActionSpec>& pending_action() const { return pending_spec_; }

  // Widget
  std::string_view type_name() const override { return "CommandPalette"; }
  void sync(FrameContext& ctx) override;
  void apply_layout(const Rect& window, FrameContext& ctx) override;
  void draw(Painter& painter, FrameContext& ctx) override;
  EventResult handle_event(const Event& event, FrameContext& ctx) override;
  std::optional<CursorShape> cursor_shape() const override;
  std::optional<Rect> ime_cursor_rect() const override;
  std::optional<AccessNode> accessibility() const override;
  bool perform_semantic_action(std::string_view id, const SemanticAction& action, FrameContext& ctx) override;
  std::vector<SemanticBinding> control_action_bindings() const override;
  bool has_pending_work() const override { return tracking(); }
  std::optional<std::chrono::milliseconds> needs_another_frame() const override;

 private:
  void refresh(FrameContext& ctx);
  void load_more(FrameContext& ctx);
  void append_page(const std::string& cursor, FrameContext& ctx);
  void activate(std::size_t index, FrameContext& ctx);
  void start(const dispatch::Resource& resource, const dispatch::ActionSpec& spec, FrameContext& ctx);
  void proceed(FrameContext& ctx);
  void execute(FrameContext& ctx);
  void poll(FrameContext& ctx);
  void fail(std::string message);
  void keep_selection_visible();
  void enter_step(Step step);

  PaletteServices services_;
  Step step_ = Step::Closed;
  TextInput field_;
  std::string query_;  // kept while a parameter is asked for, so Escape returns to the results
  std::vector<PaletteRow> rows_;
  std::size_t selected_ = 0;
  std::size_t first_visible_ = 0;
  std::size_t total_matches_ = 0;
  std::string next_cursor_;
  std::uint64_t catalog_generation_ = 0;
  std::string message_;

  std::optional<dispatch::ActionSpec> pending_spec_;
  std::string pending_subject_;  // what the action acts on, for the confirmation
  std::optional<dispatch::EncodedAction> pending_payload_;
  std::optional<dispatch::InvocationId> invocation_;
  std::string running_label_;
  bool cancel_requested_ = false;
  int cancel_retries_ = 0;

  PaletteGeometry geometry_;
  Point pointer_{-1, -1};
};

}  // namespace dbc::platform::toolkit
