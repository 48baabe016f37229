/*
 * Runs a command palette: the typed query is matched against the actions of top-level resources
 * and the built-in appearance resource, then against the search catalog in pages, and each row
 * carries the address of the action it runs. Choosing a row walks a step machine: an action with a
 * text parameter first collects text, a destructive one asks for confirmation, and execution then
 * changes the theme, invokes a tracked operation, or dispatches the payload. A tracked operation
 * leaves the palette in the running step, and sync must be called each frame so poll can see it
 * finish, fail or refuse cancellation. The pending spec, payload, query, rows, cursor, selection
 * and invocation are shared state across these steps, and fail, close and back reset them.
 */
#include "platform/toolkit/palette.h"

#include <algorithm>

#include "platform/search/catalog.h"
#include "platform/search/search_text.h"
#include "platform/toolkit/appearance.h"
#include "platform/toolkit/text.h"
#include "platform/toolkit/widgets.h"

namespace dbc::platform::toolkit {

namespace {

constexpr std::string_view kSearchPlaceholder = "Search connections, tables, columns, history and actions…";
constexpr std::string_view kStaleEntry = "This entry is no longer available";

// Each word must occur somewhere as a substring; an empty word list matches everything, so an
// empty query lists every top-level action.
bool contains_every_word(std::string_view haystack, const std::vector<std::string>& words) {
  return std::all_of(words.begin(), words.end(),
                     [&](const std::string& w) { return haystack.find(w) != std::string_view::npos; });
}

// The row copies the label, unavailability and destructive flag so the list can show them without
// resolving the resource again.
PaletteRow row_for(const dispatch::ActionSpec& spec, std::string title, std::string subtitle,
                   dispatch::ActionAddress address) {
  PaletteRow row;
  row.title = std::move(title);
  row.subtitle = std::move(subtitle);
  row.action_label = spec.label();
  row.address = std::move(address);
  row.unavailable = spec.unavailability();
  row.destructive = spec.is_destructive();
  return row;
}

}  // namespace

CommandPalette::CommandPalette(PaletteServices services)
    : services_(std::move(services)), field_(std::string(kQueryId)) {
  field_.with_text_size(kFieldTextSize).with_placeholder(std::string(kSearchPlaceholder));
}

void CommandPalette::enter_step(Step step) {
  step_ = step;
  // The field takes keystrokes only while searching or collecting a parameter.
  field_.set_focused(step == Step::Searching || step == Step::Parameter);
}

void CommandPalette::open(FrameContext& ctx) {
  message_.clear();
  pending_spec_.reset();
  pending_payload_.reset();
  query_.clear();
  field_.with_placeholder(std::string(kSearchPlaceholder));
  field_.clear();
  // When tracking() holds, reopening shows the running step rather than a fresh search.
  enter_step(tracking() ? Step::Running : Step::Searching);
  refresh(ctx);
}

void CommandPalette::close() {
  field_.set_focused(false);
  step_ = Step::Closed;
  pending_spec_.reset();
  pending_payload_.reset();
}

// --- results

void CommandPalette::refresh(FrameContext& ctx) {
  rows_.clear();
  next_cursor_.clear();
  total_matches_ = 0;
  selected_ = 0;
  first_visible_ = 0;
  // Query and haystacks go through the same normalization, so words compare like for like.
  const std::string normalized = search::normalize_search_text(query_);
  const std::vector<std::string> words = search::index_tokens(normalized);
  std::vector<dispatch::Resource> top_level = services_.top_level ? services_.top_level(ctx)
                                                                    : std::vector<dispatch::Resource>{};
  // The appearance actions are searchable even when no top-level service is provided.
  top_level.push_back(appearance_resource());  // the runtime's own
  for (const dispatch::Resource& resource : top_level) {
    for (const dispatch::ActionSpec& spec : resource.actions) {
      // Label and resource title form one haystack, so the words "export orders" match an action
      // labelled Export on a resource titled Orders.
      const std::string haystack = search::normalize_search_text(spec.label() + " " + resource.title);
      if (contains_every_word(haystack, words))
        rows_.push_back(row_for(spec, spec.label(), resource.title, {resource.id, spec.verb()}));
    }
  }
  if (services_.catalog) {
    // Remembered so sync can tell when the catalog has been republished since these rows were
    // built.
    catalog_generation_ = services_.catalog->stats().generation;
    // The catalog is only queried for a non-empty query; an empty one lists top-level actions
    // alone.
    if (!words.empty())
      append_page({}, ctx);
  }
}

void CommandPalette::append_page(const std::string& cursor, FrameContext& ctx) {
  Result<search::SearchPage> page = services_.catalog->query_page(query_, cursor, kPageSize);
  // A failed page clears the cursor so loading stops; rows already listed stay.
  if (!page.ok()) {
    next_cursor_.clear();
    return;
  }
  total_matches_ = page->total_matches;
  next_cursor_ = page->next_cursor;
  for (const search::SearchResult& result : page->results) {
    const search::SearchEntry& entry = result.entry;
    const std::string subtitle = entry.subtitle.value_or(std::string());
    // Each entry is resolved again so its row reflects the resource's current actions and
    // availability.
    std::optional<dispatch::Resource> resource =
        services_.resolve ? services_.resolve(entry.address.resource, ctx) : std::nullopt;
    const dispatch::ActionSpec* primary = resource ? resource->find(entry.address.verb) : nullptr;
    if (primary == nullptr) {
      // Listed as found; choosing it says it has gone.
      rows_.push_back(PaletteRow{entry.title, subtitle, {}, entry.address, std::nullopt, false});
      continue;
    }
    rows_.push_back(row_for(*primary, entry.title, subtitle, entry.address));
    // The resource's other actions (export, commit, rename…) follow the entry they belong to.
    for (const dispatch::ActionSpec& spec : resource->actions) {
      if (spec.verb() != entry.address.verb)
        rows_.push_back(row_for(spec, spec.label(), entry.title, {entry.address.resource, spec.verb()}));
    }
  }
}

void CommandPalette::load_more(FrameContext& ctx) {
  // No cursor means the last page is already listed.
  if (next_cursor_.empty() || !services_.catalog)
    return;
  if (!services_.catalog->cursor_is_current(next_cursor_)) {
    // The entries were republished: start over and keep the place as far as it still exists.
    const std::size_t keep = selected_;
    refresh(ctx);
    // Pages are fetched until the row after the old selection exists or results run out: with keep
    // at 57, loading continues until there are at least 59 rows.
    while (!next_cursor_.empty() && rows_.size() <= keep + 1)
      append_page(std::string(next_cursor_), ctx);
    selected_ = rows_.empty() ? 0 : std::min(keep, rows_.size() - 1);
    keep_selection_visible();
    return;
  }
  append_page(std::string(next_cursor_), ctx);
}

void CommandPalette::select(std::size_t index, FrameContext& ctx) {
  if (rows_.empty())
    return;
  selected_ = std::min(index, rows_.size() - 1);
  // Reaching within three rows of the end prefetches the next page: with 20 rows, selecting index
  // 17 loads more.
  if (selected_ + 3 >= rows_.size())
    load_more(ctx);
  keep_selection_visible();
}

// Scrolls as little as possible: selecting one row past the visible window moves first_visible_
// forward by exactly one.
void CommandPalette::keep_selection_visible() {
  if (selected_ < first_visible_)
    first_visible_ = selected_;
  else if (selected_ >= first_visible_ + kVisibleRows)
    first_visible_ = selected_ + 1 - kVisibleRows;
}

void CommandPalette::set_text(std::string_view text, FrameContext& ctx) {
  field_.set_text(text);
  message_.clear();
  // In the parameter step the field holds the argument, not the query, so no search runs.
  if (step_ == Step::Searching) {
    query_ = std::string(field_.text());
    refresh(ctx);
  }
}

// --- invoking

void CommandPalette::submit(FrameContext& ctx) {
  switch (step_) {
    case Step::Searching:
      if (selected_ < rows_.size())
        activate(selected_, ctx);
      break;
    case Step::Parameter:
      proceed(ctx);
      break;
    case Step::Confirm:
      execute(ctx);
      break;
    case Step::Closed:
    case Step::Running:
      break;
  }
}

// Running requests cancellation with a retry budget and polls at once; parameter and confirm steps
// drop the pending action and restore the query text; searching closes.
void CommandPalette::back(FrameContext& ctx) {
  switch (step_) {
    case Step::Running:
      cancel_requested_ = true;
      cancel_retries_ = kCancelRetries;
      poll(ctx);
      break;
    case Step::Parameter:
    case Step::Confirm:
      pending_spec_.reset();
      pending_payload_.reset();
      enter_step(Step::Searching);
      field_.with_placeholder(std::string(kSearchPlaceholder));
      field_.set_text(query_);
      break;
    case Step::Searching:
      close();
      break;
    case Step::Closed:
      break;
  }
}

void CommandPalette::activate(std::size_t index, FrameContext& ctx) {
  message_.clear();
  // Callers pass an index already checked against rows_.size().
  invoke_address(rows_[index].address, ctx);
}

void CommandPalette::invoke_address(const dispatch::ActionAddress& address, FrameContext& ctx) {
  // The appearance resource is built locally; every other address goes through the resolve
  // service, and a missing service counts as a gone resource.
  std::optional<dispatch::Resource> resource = appearance_resource();
  if (address.resource != resource->id)
    resource = services_.resolve ? services_.resolve(address.resource, ctx) : std::nullopt;
  const dispatch::ActionSpec* spec = resource ? resource->find(address.verb) : nullptr;
  if (spec == nullptr) {
    fail(std::string(kStaleEntry));
    return;
  }
  start(*resource, *spec, ctx);
}

void CommandPalette::fail(std::string message) {
  // Leaving a later step returns to searching with the query the user had typed.
  if (step_ == Step::Parameter || step_ == Step::Confirm || step_ == Step::Running) {
    enter_step(Step::Searching);
    field_.with_placeholder(std::string(kSearchPlaceholder));
    field_.set_text(query_);
  }
  pending_spec_.reset();
  pending_payload_.reset();
  // When the palette is closed, as after an operation ran on behind it, the message goes to the
  // report service; it is also kept in message_ for display.
  if (!is_open() && services_.report)
    services_.report(message);
  message_ = std::move(message);
}

void CommandPalette::start(const dispatch::Resource& resource, const dispatch::ActionSpec& spec,
                           FrameContext& ctx) {
  // An unavailable action fails with its own explanation before anything is made pending.
  if (spec.unavailability()) {
    fail(spec.unavailability()->message);
    return;
  }
  pending_spec_ = spec;
  pending_subject_ = resource.title;
  pending_payload_.reset();
  // Text-parameter actions stop here; the field is emptied and shows the parameter's placeholder,
  // and Enter then reaches proceed.
  if (const std::optional<dispatch::TextParameter>& parameter = spec.text_parameter()) {
    enter_step(Step::Parameter);
    field_.with_placeholder(parameter->placeholder);
    field_.clear();
    message_.clear();
    return;
  }
  proceed(ctx);
}

void CommandPalette::proceed(FrameContext& ctx) {
  dispatch::ActionArgs args;
  if (pending_spec_->text_parameter())
    args.set(std::string(dispatch::kTextArgument), std::string(field_.text()));
  // Encoding failures, such as a rejected argument, return the user to searching with the error.
  Result<dispatch::EncodedAction> payload = pending_spec_->encode(args);
  if (!payload.ok()) {
    fail(payload.error());
    return;
  }
  pending_payload_ = std::move(*payload);
  if (pending_spec_->is_destructive()) {
    // For a destructive action with text, the confirmation names the typed text; otherwise it
    // names the resource title set in start.
    if (pending_spec_->text_parameter())
      pending_subject_ = std::string(field_.text());
    enter_step(Step::Confirm);
    return;
  }
  execute(ctx);
}

void CommandPalette::execute(FrameContext& ctx) {
  // Guards against a second Enter or click after the pending action was consumed.
  if (!pending_spec_ || !pending_payload_)
    return;
  // The pending action is taken and cleared before running, so whatever path follows cannot run it
  // twice.
  const dispatch::EncodedAction payload = std::move(*pending_payload_);
  running_label_ = pending_spec_->label();
  pending_spec_.reset();
  pending_payload_.reset();
  // Theme changes are applied by the frame through ctx.theme_request rather than by a service.
  if (payload.kind == kAppearanceKind) {
    ctx.theme_request = parse_theme_choice(payload.payload);
    close();
    return;
  }
  if (services_.operations != nullptr) {
    const dispatch::InvocationId invocation = dispatch::InvocationId::random();
    dispatch::EntryResponse response =
        services_.operations->invoke(payload.kind, payload.payload, invocation, dispatch::EntryMode::Tracked);
    switch (response.kind) {
      // NotHandled falls through to the plain dispatch below.
      case dispatch::EntryResponse::Kind::NotHandled:
        break;
      case dispatch::EntryResponse::Kind::Finished:
        if (response.outcome && response.outcome->kind == dispatch::OperationOutcome::Kind::Failure)
          fail(response.outcome->message);
        else
          close();
        return;
      case dispatch::EntryResponse::Kind::Started:
        // The invocation is kept for poll; the running step is only entered when the palette is
        // open.
        invocation_ = invocation;
        cancel_requested_ = false;
        message_.clear();
        if (is_open())
          enter_step(Step::Running);
        return;
    }
  }
  if (!services_.dispatch) {
    fail("This action cannot be run from here");
    return;
  }
  if (Status dispatched = services_.dispatch(payload, ctx); !dispatched.ok()) {
    fail(dispatched.error());
    return;
  }
  close();
}

void CommandPalette::poll(FrameContext& ctx) {
  if (!invocation_ || services_.operations == nullptr)
    return;
  // The cancel flag is consumed by each poll and only set again by a retry.
  const bool cancel = std::exchange(cancel_requested_, false);
  dispatch::PollResponse response = services_.operations->poll_completion(*invocation_, cancel);
  switch (response.kind) {
    case dispatch::PollResponse::Kind::Pending:
      // A pending answer with an outcome means the cancel request was refused; retries resend it
      // on up to kCancelRetries more polls before giving up.
      if (response.outcome) {
        // A statement the worker has not started yet cannot be interrupted: ask again on the next
        // frames for a while.
        if (cancel_retries_ > 0) {
          --cancel_retries_;
          cancel_requested_ = true;
          return;
        }
        // The operation cannot be cancelled (a file dialog waits for the user): it keeps running
        // behind the closed palette and reports through the status as usual.
        message_ = response.outcome->message;
        if (step_ == Step::Running)
          close();
        ctx.request_redraw();
      }
      return;
    case dispatch::PollResponse::Kind::Unknown:
      // The operation is no longer known, so there is nothing more to wait for.
      invocation_.reset();
      if (step_ == Step::Running)
        close();
      ctx.request_redraw();
      return;
    case dispatch::PollResponse::Kind::Finished:
      invocation_.reset();
      // If the user already closed the palette, the outcome is not reported here.
      if (step_ == Step::Running) {
        if (response.outcome && response.outcome->kind == dispatch::OperationOutcome::Kind::Failure)
          fail(response.outcome->message);
        else
          close();
      }
      ctx.request_redraw();
      return;
  }
}

// --- frame

void CommandPalette::sync(FrameContext& ctx) {
  poll(ctx);
  // Closes a running step that has nothing left to track.
  if (step_ == Step::Running && !tracking())
    close();
  if (step_ == Step::Searching && services_.catalog &&
      services_.catalog->stats().generation != catalog_generation_) {
    // After a republish while searching, the query is rerun and the same row index selected again,
    // clamped to the new list.
    const std::size_t keep = selected_;
    refresh(ctx);
    if (!rows_.empty())
      select(std::min(keep, rows_.size() - 1), ctx);
  }
}

std::optional<std::chrono::milliseconds> CommandPalette::needs_another_frame() const {
  // A file dialog answers from its own thread without waking the window: look again soon.
  if (tracking())
    return std::chrono::milliseconds(100);
  return std::nullopt;
}

EventResult CommandPalette::handle_event(const Event& event, FrameContext& ctx) {
  if (!is_open())
    return {};
  switch (event.kind) {
    case Event::Kind::PointerMove:
    case Event::Kind::PointerLeave:
      // Leaving moves the remembered pointer to (-1,-1), away from the panel.
      pointer_ = event.kind == Event::Kind::PointerLeave ? Point{-1, -1} : event.pos;
      if (!geometry_.field.empty())
        field_.handle_event(event, ctx.text);
      return {true, true};
    case Event::Kind::PointerUp:
      if (!geometry_.field.empty())
        field_.handle_event(event, ctx.text);
      return {true, false};
    case Event::Kind::PointerDown: {
      // A click outside the panel closes it in every step; a running operation goes on.
      if (!geometry_.panel.contains(event.pos)) {
        if (step_ != Step::Running)
          close();
        else
          close();  // the operation goes on; its end shows in the status
        return {true, true};
      }
      if (step_ == Step::Confirm) {
        if (geometry_.cancel.contains(event.pos))
          back(ctx);
        else if (geometry_.run.contains(event.pos))
          execute(ctx);
        return {true, true};
      }
      for (std::size_t k = 0; k < geometry_.rows.size(); ++k) {
        if (geometry_.rows[k].contains(event.pos) && event.button == PointerButton::Primary) {
          select(first_visible_ + k, ctx);
          activate(selected_, ctx);
          return {true, true};
        }
      }
      if (geometry_.field.contains(event.pos))
        field_.handle_event(event, ctx.text);
      return {true, true};
    }
    case Event::Kind::Wheel:
      if (step_ == Step::Searching && geometry_.list.contains(event.pos) && !rows_.empty()) {
        // Pixel deltas are turned into rows by dividing by the row height; positive steps scroll
        // towards the top, and the result is clamped so the last window is still full.
        const int steps = static_cast<int>(event.pixel_delta ? event.wheel_y / kRowHeight : event.wheel_y);
        const std::size_t last_first = rows_.size() > kVisibleRows ? rows_.size() - kVisibleRows : 0;
        const long moved = static_cast<long>(first_visible_) - steps;
        first_visible_ = static_cast<std::size_t>(std::clamp<long>(moved, 0, static_cast<long>(last_first)));
        // Scrolling near the end prefetches the next page, as selection does.
        if (first_visible_ + kVisibleRows + 3 >= rows_.size())
          load_more(ctx);
      }
      return {true, true};
    case Event::Kind::KeyDown:
      switch (event.key) {
        case Key::Dismiss:
          back(ctx);
          return {true, true};
        case Key::Enter:
          submit(ctx);
          return {true, true};
        case Key::Up:
        case Key::Down:
        case Key::PageUp:
        case Key::PageDown: {
          if (step_ != Step::Searching || rows_.empty())
            return {true, false};
          const std::size_t step = event.key == Key::Up || event.key == Key::Down ? 1 : kVisibleRows;
          if (event.key == Key::Up || event.key == Key::PageUp)
            select(selected_ >= step ? selected_ - step : 0, ctx);
          else
            select(selected_ + step, ctx);
          return {true, true};
        }
        case Key::Tab:
          // Tab is swallowed so focus stays in the palette.
          return {true, false};
        default:
          break;
      }
      // Keys not handled above go to the text field like text input.
      [[fallthrough]];
    case Event::Kind::TextCommit:
    case Event::Kind::Preedit:
    case Event::Kind::KeyUp: {
      if (step_ != Step::Searching && step_ != Step::Parameter)
        return {true, false};
      // Only a real change to the text clears the message and reruns the search.
      const std::string before(field_.text());
      EventResult result = field_.handle_event(event, ctx.text);
      if (field_.text() != before) {
        message_.clear();
        if (step_ == Step::Searching) {
          query_ = std::string(field_.text());
          refresh(ctx);
        }
        result.changed = true;
      }
      return {true, result.changed};
    }
    default:
      return {true, false};
  }
}

std::optional<CursorShape> CommandPalette::cursor_shape() const {
  if (!is_open())
    return std::nullopt;
  // The field is checked first, so it wins over any overlapping row.
  if (geometry_.field.contains(pointer_))
    return CursorShape::Text;
  for (const Rect& r : geometry_.rows)
    if (r.contains(pointer_))
      return CursorShape::Pointer;
  return CursorShape::Default;
}

std::optional<Rect> CommandPalette::ime_cursor_rect() const {
  if (step_ != Step::Searching && step_ != Step::Parameter)
    return std::nullopt;
  // The input method is placed at the field whenever the field takes text.
  return geometry_.field;
}

}  // namespace dbc::platform::toolkit
