/*
 * Implements QueryPane, which the shell drives each frame through its sync steps
 * (apply_height_command, follow_running_query, sync_grid), then apply_layout, then draw and the
 * overlay draws, with input sent to the press, key and semantic-action handlers. Height requests
 * from the divider and its menu are drained into pending_height_ by take_height_commands and
 * change the height state only when apply_height_command runs; drags are the exception and set the
 * manual height directly. Edits reach the editor by writing the shared document and rebinding.
 * While a destructive statement is pending, confirmation_event and perform_confirmation take its
 * input. The elapsed clock and the cancel retries are tied to the identity of the session's
 * running query.
 */
#include "ui/query_pane.h"

#include <QString>
#include <charconv>

#include "actions/client_operations.h"
#include "ui/access_nodes.h"
#include "ui/status_summary.h"
#include "workspace/workspace_schema.h"

namespace dbc::ui {

using platform::toolkit::AccessNode;
using platform::toolkit::AccessRole;
using platform::toolkit::Event;
using platform::toolkit::EventResult;
using platform::toolkit::FrameContext;
using platform::toolkit::Key;
using platform::toolkit::node_identity;
using platform::toolkit::SemanticAction;
using platform::toolkit::SemanticKind;
namespace state = platform::toolkit::access_state;

namespace {

// "3.2 s": the running time shown after a busy status.
std::string elapsed_text(Clock::duration elapsed) {
  // Truncates to whole tenths of a second: 3270 ms gives 32 tenths, which prints as "3.2 s".
  const long tenths = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 100);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

}  // namespace

// --- sync

void QueryPane::apply_height_command() {
  // Exchanging clears the pending command, so a command is applied on one frame only.
  const std::optional<HeightCommand> command = std::exchange(pending_height_, std::nullopt);
  if (!command)
    return;
  switch (command->kind) {
    case HeightCommand::Kind::Adjust: {
      // Starts from the manual height if there is one, otherwise from the last laid-out height.
      // For example, an automatic 180 px with a delta of -24 becomes a manual 156 px, and a delta
      // of -200 clamps to 0.
      const double current = manual_height_ ? manual_height_px_ : editor_height_;
      manual_height_ = true;
      manual_height_px_ = std::max(0.0, current + command->delta);
      break;
    }
    // manual_height_px_ is kept as it was, but the next Adjust starts from the laid-out height
    // because manual_height_ is now false.
    case HeightCommand::Kind::Reset:
      manual_height_ = false;
      break;
    case HeightCommand::Kind::OpenMenu:
      // content_ and window_ come from the last apply_layout; the following layout reanchors the
      // menu to the divider.
      height_menu_.open(content_, window_);
      break;
  }
}

void QueryPane::bind_editor(platform::crdt::Document& document) {
  // The editor is bound to the text place_editor_text returns before pull, so pull reads from the
  // newly bound text.
  editor_child_.editor().bind_text(document, workspace::place_editor_text(document));
  editor_child_.editor().pull(document);
}

void QueryPane::follow_running_query() {
  // A deferred cancel is retried only while the same query is still running; if it ended or
  // another query started, the request is dropped. The retry either succeeds and clears
  // cancel_wanted_, or stores it again.
  if (cancel_wanted_ && cancel_wanted_ == session_.running_query())
    cancel_running();
  else
    cancel_wanted_.reset();
  // A new query, or the end of one (nullopt), restarts the clock; when none runs, strip_extras
  // stops showing the elapsed time.
  if (session_.running_query() != timed_query_) {
    timed_query_ = session_.running_query();
    query_started_ = clock_();
  }
}

void QueryPane::sync_grid(const platform::toolkit::TextRenderer& text) {
  grid_.prepare(text);
  // Passes the session's result, or null when there is none, together with the session's result
  // generation.
  grid_.sync(session_.query_result() ? &*session_.query_result() : nullptr, session_.result_generation(), text);
}

// --- layout and paint

EditorHeightInput QueryPane::height_input() const {
  // Bundles the editor's measurements with the manual-height state for the shell's layout;
  // manual_height is the stored pixel height even when manual is false.
  EditorHeightInput in;
  in.line_height = editor_child_.editor().line_height();
  in.content_height = editor_child_.editor().content_height();
  in.manual = manual_height_;
  in.manual_height = manual_height_px_;
  return in;
}

// Stores the editor height, content rect and window so that later height commands and the
// confirmation card can use them between layouts.
void QueryPane::apply_layout(const ShellGeometry& geometry, const Rect& window, FrameContext& ctx) {
  editor_height_ = geometry.editor_height;
  content_ = geometry.content;
  window_ = window;
  // The toolbar layout depends on whether a query is running, which decides if the Cancel button
  // is shown.
  toolbar_ = layout_toolbar(geometry.toolbar, ctx.text, snippets_open_, session_.running_query().has_value());
  editor_child_.apply_layout(geometry.editor, ctx);
  divider_.apply_layout(geometry.divider, ctx);
  // The divider is automatic exactly when the pane has no manual height.
  divider_.set_editor_height(geometry.editor_height, !manual_height_);
  // Called on every layout so that an open menu follows the divider when the editor height or the
  // window changes.
  height_menu_.reanchor(geometry.divider, window);
  grid_.set_rect(geometry.results);
}

void QueryPane::draw(platform::toolkit::Painter& painter, FrameContext& ctx, const ShellGeometry& geometry,
                     Point pointer) {
  paint_toolbar(painter, ctx.text, ctx.theme, toolbar_, snippets_open_, pointer);
  editor_child_.draw(painter, ctx);
  divider_.draw(painter, ctx);
  paint_status_strip(painter, ctx.text, ctx.theme, geometry.status_strip, geometry.content.x0, session_,
                     strip_extras());
  // The grid is drawn only when there is a result and the results area has size.
  if (session_.query_result() && !geometry.results.empty())
    grid_.draw(painter, ctx.text, ctx.theme, *session_.query_result());
}

void QueryPane::draw_snippets_menu(platform::toolkit::Painter& painter, const platform::toolkit::TextRenderer& text,
                                   const platform::toolkit::Theme& theme, Point pointer) const {
  paint_snippets_menu(painter, text, theme, toolbar_, pointer, snippet_cursor_);
}

void QueryPane::draw_height_menu(platform::toolkit::Painter& painter, FrameContext& ctx) {
  if (height_menu_.is_open())
    height_menu_.draw(painter, ctx);
}

void QueryPane::draw_confirmation(platform::toolkit::Painter& painter, const platform::toolkit::TextRenderer& text,
                                  const platform::toolkit::Theme& theme, Point pointer) const {
  // The statement is dereferenced only after pending_ reports that it holds one.
  if (pending_.has_value())
    paint_confirmation(painter, text, theme, layout_confirmation(window_), window_, *pending_.statement(), session_,
                       pointer, confirm_run_focused_);
}

std::optional<std::chrono::milliseconds> QueryPane::needs_another_frame() const {
  // A cancel retry takes priority over the slower elapsed-time tick; with neither, no extra frame
  // is requested.
  if (cancel_wanted_)
    return std::chrono::milliseconds(20);  // retrying the cancel
  if (session_.running_query())
    return std::chrono::milliseconds(250);  // the elapsed time in the status strip
  return std::nullopt;
}

std::vector<platform::toolkit::Widget*> QueryPane::children() {
  // The height menu is listed only while it is open.
  std::vector<platform::toolkit::Widget*> list{&editor_child_, &divider_};
  if (height_menu_.is_open())
    list.push_back(&height_menu_);
  return list;
}

// --- input

EventResult QueryPane::pointer_move(const Event& event, FrameContext& ctx) {
  // Returns an empty result when no drag is under way, so the move goes to other handlers.
  if (!divider_.dragging())
    return {};
  divider_.handle_event(event, ctx);
  // A drag height switches to manual mode immediately, without going through pending_height_; the
  // move counts as consumed and changed even if no height came out.
  if (std::optional<double> height = divider_.take_drag_height()) {
    manual_height_ = true;
    manual_height_px_ = *height;
  }
  return {true, true};
}

EventResult QueryPane::pointer_up(const Event& event, FrameContext& ctx) {
  // Only a release that ends a drag is handled here, and the divider's own result is returned.
  if (divider_.dragging())
    return divider_.handle_event(event, ctx);
  return {};
}

EventResult QueryPane::divider_key(const Event& event, FrameContext& ctx) {
  if (!divider_.focused())
    return {};
  // Any command the key produced is drained, but applied only on the next apply_height_command; a
  // consumed key is also reported as changed.
  const EventResult result = divider_.handle_event(event, ctx);
  take_height_commands();
  return result.consumed ? EventResult{true, true} : EventResult{};
}

EventResult QueryPane::height_menu_event(const Event& event, FrameContext& ctx) {
  // Handles events while the height menu is open; a menu pick is drained into pending_height_ the
  // same way as divider input.
  const EventResult result = height_menu_.handle_event(event, ctx);
  take_height_commands();
  return result.consumed ? EventResult{true, true} : EventResult{};
}

bool QueryPane::press_snippets_menu(Point pos, bool primary, FrameContext& ctx) {
  if (!snippets_open_)
    return false;
  // Only a primary press on a row picks a snippet, and only when the toolbar has menu geometry;
  // the rows are indexed in step with kSnippets.
  for (std::size_t i = 0; i < kSnippets.size(); ++i)
    if (primary && toolbar_.menu && toolbar_.menu_rows[i].contains(pos)) {
      pick_snippet(i, ctx);
      return true;
    }
  // Any other press closes the menu and returns false, so the press continues to the other
  // handlers.
  snippets_open_ = false;
  return false;
}

EventResult QueryPane::press(const Event& event, FrameContext& ctx) {
  const Point pos = event.pos;
  const bool primary = event.button == platform::toolkit::PointerButton::Primary;
  // The divider is checked first and takes any button, and its commands are drained before
  // returning.
  if (divider_.rect().contains(pos)) {
    divider_.handle_event(event, ctx);
    take_height_commands();
    return {true, true};
  }
  // Every target after the divider reacts only to the primary button.
  if (!primary)
    return {};
  if (toolbar_.run.contains(pos)) {
    run_editor_query();
    return {true, true};
  }
  if (toolbar_.snippets.contains(pos)) {
    toggle_snippets();
    return {true, true};
  }
  if (toolbar_.cancel && toolbar_.cancel->contains(pos)) {
    cancel_running();
    return {true, true};
  }
  // Handled only if the press is inside the grid and the grid reports that it acted on it.
  if (grid_.rect().contains(pos) && grid_.press(pos, session_.query_result()))
    return {true, true};
  return {};
}

EventResult QueryPane::editor_event(const Event& event, FrameContext& ctx) {
  const EventResult result = editor_child_.handle_event(event, ctx);
  // take_dirty also clears the flag, so each edit is reported once; an edit counts as a change
  // even when the editor itself did not report one.
  const bool edited = editor_child_.editor().take_dirty();
  return {result.consumed, result.changed || edited};
}

bool QueryPane::perform(std::string_view id, const SemanticAction& action, FrameContext& ctx) {
  const bool activate = action.kind == SemanticKind::Activate;
  // Checked in order: the toolbar ids, the divider, the editor's key actions, the open height
  // menu, the snippets toggle and entries, and the editor's SetValue; the first match decides.
  if (id == "db.query.run") {
    if (!activate)
      return false;
    run_editor_query();
    return true;
  }
  if (id == "db.query.cancel")
    return activate && cancel_running();
  if (id == QueryDivider::kControlId) {
    const bool handled = divider_.perform_semantic_action(id, action, ctx);
    take_height_commands();
    return handled;
  }
  if (id.starts_with(QueryEditorChild::kKeyActionPrefix))
    return editor_child_.perform_semantic_action(id, action, ctx);
  // The height menu is consulted only while it is open, and it claims only ids it handles.
  if (height_menu_.is_open() && height_menu_.perform_semantic_action(id, action, ctx)) {
    take_height_commands();
    return true;
  }
  if (id == "db.query.snippets") {
    if (!activate)
      return false;
    toggle_snippets();
    return true;
  }
  if (id.starts_with(kSnippetPrefix)) {
    const std::string_view number = id.substr(kSnippetPrefix.size());
    std::size_t index = 0;
    // Parses the 1-based number after the prefix: "db.query.snippet:2" gives 2 and picks entry 1.
    // An empty number, a trailing character as in "2x", 0, or a number above the entry count are
    // all rejected, and so is any entry while the menu is closed.
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), index);
    if (!activate || !snippets_open_ || error != std::errc{} || end != number.data() + number.size() || index < 1 ||
        index > kSnippets.size())
      return false;
    pick_snippet(index - 1, ctx);
    return true;
  }
  // SetValue on the editor's id replaces the whole text through the document.
  if (id == kEditorId && action.kind == SemanticKind::SetValue) {
    replace_editor_text(action.text, ctx);
    return true;
  }
  return false;
}

// --- intentions

void QueryPane::toggle_snippets() {
  snippets_open_ = !snippets_open_;
  // Both opening and closing put the key cursor back on the first entry.
  snippet_cursor_ = 0;
}

EventResult QueryPane::snippets_key(const Event& event, FrameContext& ctx) {
  const std::size_t last = kSnippets.size() - 1;
  switch (event.key) {
    case Key::Up:
      // Up and Down wrap around: with three entries, Up from 0 goes to 2 and Down from 2 goes to
      // 0.
      snippet_cursor_ = snippet_cursor_ == 0 ? last : snippet_cursor_ - 1;
      return {true, true};
    case Key::Down:
      snippet_cursor_ = snippet_cursor_ == last ? 0 : snippet_cursor_ + 1;
      return {true, true};
    case Key::Home:
    case Key::End:
      snippet_cursor_ = event.key == Key::Home ? 0 : last;
      return {true, true};
    case Key::Enter:
      pick_snippet(snippet_cursor_, ctx);
      return {true, true};
    default:
      // Space arrives as a Character key with the text " "; other keys are not consumed, so they
      // pass on.
      if (event.key == Key::Character && event.text == " ") {
        pick_snippet(snippet_cursor_, ctx);
        return {true, true};
      }
      return {};
  }
}

bool QueryPane::dismiss_overlay() {
  // Only the snippets menu is dismissed here; false lets Escape go on to the shell's next step.
  if (snippets_open_) {
    snippets_open_ = false;
    return true;
  }
  return false;
}

// Returns true whenever a query is running, even when the cancel has to be retried later.
bool QueryPane::cancel_running() {
  if (!session_.running_query())
    return false;
  if (session_.cancel_running_query()) {
    // Recording the cancelled query lets strip_extras mark it as cancelled once it stops.
    cancelled_query_ = session_.running_query();
    cancel_wanted_.reset();
  } else {
    // The worker has not started the statement yet, so there is nothing to interrupt: try again
    // on the next frames until it runs or ends.
    cancel_wanted_ = session_.running_query();
  }
  return true;
}

void QueryPane::focus_editor(bool focused) {
  editor_child_.editor().set_focused(focused);
  // Focusing the editor removes focus from the divider; unfocusing the editor leaves the divider
  // as it is.
  if (focused)
    divider_.set_focused(false);
}

void QueryPane::replace_editor_text(std::string_view text, FrameContext& ctx) {
  // UTF-16 never needs more code units than UTF-8 needs bytes, so most texts skip the count.
  if (const qsizetype bytes = static_cast<qsizetype>(text.size()); bytes > platform::toolkit::CodeEditor::kMaxPaste) {
    // Counts UTF-16 code units only when the byte length is over the limit, because only then can
    // the unit count be over it too; a multibyte text with more bytes than the limit may still
    // pass.
    const qsizetype length = QString::fromUtf8(text.data(), bytes).size();
    if (length > platform::toolkit::CodeEditor::kMaxPaste) {
      session_.set_status(worker::SessionStatus::error(platform::toolkit::CodeEditor::paste_refusal(length)));
      return;
    }
  }
  // If the document refuses the text, the error goes to the status and the editor is not rebound.
  if (Status replaced = workspace::replace_editor_text(ctx.document, text); !replaced.ok()) {
    session_.set_status(worker::SessionStatus::error(replaced.error()));
    return;
  }
  // Rebinding after the write makes the editor show the new document text.
  bind_editor(ctx.document);
}

// The menu is read after the divider, so if both produced a command the menu's wins; only one
// pending command is kept, and a newer one replaces an older one.
void QueryPane::take_height_commands() {
  if (std::optional<HeightCommand> command = divider_.take_command())
    pending_height_ = command;
  if (std::optional<HeightCommand> command = height_menu_.take_command())
    pending_height_ = command;
}

void QueryPane::run_editor_query() {
  const platform::toolkit::CodeEditor& editor = editor_child_.editor();
  // A selection takes precedence over the whole text; run_editor_text receives pending_, where it
  // can hold a statement for confirmation.
  actions::run_editor_text(session_, pending_, editor.has_selection() ? editor.selected_text_utf8() : editor.text_utf8());
  // Each new confirmation starts with focus on Cancel.
  confirm_run_focused_ = false;
}

void QueryPane::set_pending_confirmation(std::string statement) {
  pending_.set(std::move(statement));
  confirm_run_focused_ = false;
}

// --- the confirmation

EventResult QueryPane::confirmation_event(const Event& event) {
  using K = Event::Kind;
  // Every event is consumed so nothing reaches the tab underneath while a confirmation is pending.
  switch (event.kind) {
    case K::PointerDown: {
      const ConfirmationGeometry confirm = layout_confirmation(window_);
      // Only a primary press on one of the two buttons acts; any other press is swallowed.
      if (event.button == platform::toolkit::PointerButton::Primary) {
        if (confirm.cancel.contains(event.pos))
          pending_.discard();
        else if (confirm.run.contains(event.pos))
          confirm_pending();
      }
      return {true, true};
    }
    case K::KeyDown:
      switch (event.key) {
        case Key::Tab:
        case Key::Left:
        case Key::Right:
          confirm_run_focused_ = !confirm_run_focused_;
          return {true, true};
        case Key::Enter:
          // Enter runs only when Run has focus or the command modifier is held; otherwise Enter
          // cancels.
          if (confirm_run_focused_ || event.has(platform::toolkit::modifier::kCommand))
            confirm_pending();
          else
            pending_.discard();
          return {true, true};
        case Key::Dismiss:
          pending_.discard();
          return {true, true};
        case Key::Character:
          if (event.text == " ") {
            if (confirm_run_focused_)
              confirm_pending();
            else
              pending_.discard();
            return {true, true};
          }
          // Other characters are consumed but cause no change.
          return {true, false};
        default:
          return {true, false};
      }
    case K::PointerMove:
    case K::PointerLeave:
      return {true, true};  // the buttons' hover
    default:
      return {true, false};
  }
}

bool QueryPane::perform_confirmation(std::string_view id, const SemanticAction& action) {
  // Only Activate is accepted, on the two button ids.
  if (action.kind != SemanticKind::Activate)
    return false;
  if (id == kConfirmRunId) {
    confirm_pending();
    return true;
  }
  if (id == kConfirmCancelId) {
    pending_.discard();
    return true;
  }
  return false;
}

AccessNode QueryPane::confirmation_node() const {
  const ConfirmationGeometry g = layout_confirmation(window_);
  // The header documents this node as the entire accessibility tree while a confirmation is
  // pending.
  AccessNode dialog = container(AccessRole::Alert, "Run destructive statement?", "db.confirm");
  dialog.description = "This cannot be undone by the database client.";
  dialog.states = state::kModal;
  dialog.bounds = g.card;
  std::string connection = "No active connection";
  // Names the selected connection so the user can see where the statement would run.
  if (const model::ConnectionSpec* spec = session_.selected_spec())
    connection = "Connection: " + spec->name + " · " + spec->location_text();
  AccessNode where = container(AccessRole::Label, std::move(connection), "db.confirm.connection");
  AccessNode statement = container(AccessRole::Label, "Statement", "db.confirm.statement");
  // Like draw_confirmation, this assumes a statement is pending.
  statement.value = *pending_.statement();
  // Labels expose no value over AT-SPI: the description is what a screen reader reads out.
  statement.description = *pending_.statement();
  statement.bounds = g.box;
  AccessNode cancel = control(AccessRole::Button, "Cancel", std::string(kConfirmCancelId),
                              state::kFocusable | (confirm_run_focused_ ? 0 : state::kFocused));
  cancel.bounds = g.cancel;
  AccessNode run = control(AccessRole::Button, "Run", std::string(kConfirmRunId),
                           state::kFocusable | (confirm_run_focused_ ? state::kFocused : 0));
  run.bounds = g.run;
  return dialog.with_children({std::move(where), std::move(statement), std::move(cancel), std::move(run)});
}

void QueryPane::confirm_pending() {
  // Without a selected connection, the pending statement is discarded and an error is shown
  // instead of running it.
  if (!session_.selected_spec()) {
    pending_.discard();
    session_.set_status(worker::SessionStatus::error("Connect to a database before running SQL"));
    return;
  }
  actions::confirm_pending(session_, pending_);
}

void QueryPane::pick_snippet(std::size_t index, FrameContext& ctx) {
  // The menu closes before the text is replaced; callers pass an index below kSnippets.size(),
  // from the row loop, the parsed id, or the key cursor.
  snippets_open_ = false;
  replace_editor_text(kSnippets[index].sql, ctx);
}

// --- accessibility

StripExtras QueryPane::strip_extras() const {
  StripExtras extras;
  // The elapsed time is shown from the moment follow_running_query sees a query until it sees
  // none.
  if (timed_query_)
    extras.elapsed = elapsed_text(clock_() - query_started_);
  // Until another query starts.
  extras.cancelled = !session_.running_query() && cancelled_query_ &&
                     cancelled_query_->query_id == session_.query_counter();
  return extras;
}

void QueryPane::add_access_nodes(AccessNode& panel) const {
  const bool connected = session_.connected();
  const bool running = session_.running_query().has_value();
  AccessNode toolbar = container(AccessRole::Toolbar, "Query tools", "db.query-toolbar");
  // Run is disabled while disconnected or while a query is already running.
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
  editor.id = node_identity(kEditorId);
  editor.name = "SQL query";
  editor.control_id = kEditorId;
  editor.bounds = {};
  panel.children.push_back(std::move(editor));

  if (const std::optional<model::ResultSet>& result = session_.query_result()) {
    AccessNode results = container(AccessRole::Table, "Query results", std::string(kQueryResultsId));
    results.control_id = kQueryResultsId;  // its menu action opens the grid's menu
    results.value = result->summary();
    add_visible_cells(results, kQueryResultsId, grid_, *result);
    panel.children.push_back(std::move(results));
  }
}

std::optional<AccessNode> QueryPane::snippets_menu_node() const {
  // There is no node while the menu is closed or while the toolbar has no menu geometry.
  if (!snippets_open_ || !toolbar_.menu)
    return std::nullopt;
  AccessNode menu = container(AccessRole::Menu, "SQL snippets", "db.query.snippets-menu");
  menu.bounds = *toolbar_.menu;
  // Item ids are numbered from 1 to match the parser in perform; position_in_set reports (i + 1,
  // total), and the key cursor's entry is the one marked selected.
  for (std::size_t i = 0; i < kSnippets.size(); ++i) {
    AccessNode item = control(AccessRole::MenuItem, std::string(kSnippets[i].title),
                              std::string(kSnippetPrefix) + std::to_string(i + 1));
    item.position_in_set = std::make_pair(static_cast<int>(i + 1), static_cast<int>(kSnippets.size()));
    item.bounds = toolbar_.menu_rows[i];
    item.states = state_if(i == snippet_cursor_, state::kSelected);
    menu.children.push_back(std::move(item));
  }
  return menu;
}

}  // namespace dbc::ui
