// The palette as assistive technology and automation see it: a dialog holding the text field and
// the list of results, and the semantic actions on them.
#include <charconv>
#include <map>

#include "platform/toolkit/palette.h"

namespace dbc::platform::toolkit {

namespace {

// The caret as assistive technology counts it: UTF-16 code units before the byte offset.
std::size_t utf16_units(std::string_view text, std::size_t bytes) {
  // Counts only lead bytes, skipping continuation bytes of the form 10xxxxxx. A lead byte of 0xF0
  // or more starts a four-byte sequence, which UTF-16 stores as a surrogate pair, so it counts 2.
  // Example: "é" (C3 A9) then "x" with bytes = 3 gives 2 units, and one emoji (F0 9F 98 80) gives
  // 2. Offsets past the text's end are clamped.
  std::size_t units = 0;
  for (std::size_t i = 0; i < bytes && i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80)
      units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

}  // namespace

// There is no node while closed. Otherwise it builds a modal dialog whose children depend on the
// step: the field, the result list, the confirmation, and a status line.
std::optional<AccessNode> CommandPalette::accessibility() const {
  if (!is_open())
    return std::nullopt;
  AccessNode node;
  node.id = node_identity(kControlId);
  node.role = AccessRole::Dialog;
  node.control_id = std::string(kControlId);
  node.name = "Command palette";
  // The dialog reports busy for as long as a tracked invocation exists, which also covers the
  // moments after the step has left Running.
  node.states = access_state::kModal | (tracking() ? access_state::kBusy : 0);
  node.bounds = geometry_.panel;
  std::vector<AccessNode> children;

  if (step_ == Step::Searching || step_ == Step::Parameter) {
    AccessNode field;
    field.id = node_identity(kQueryId);
    field.role = AccessRole::TextInput;
    field.control_id = std::string(kQueryId);
    // In the Parameter step the field takes the pending action's parameter label as its name, so a
    // screen reader announces what is being asked for. Otherwise the field is named "Search".
    field.name =
        step_ == Step::Parameter && pending_spec_ ? pending_spec_->text_parameter()->label : "Search";
    field.description = field_.placeholder();
    field.value = field_.accessible_value();
    // The text field keeps its caret as a byte offset, and it is converted here to the UTF-16
    // count that assistive technology expects.
    field.caret = utf16_units(field_.text(), field_.caret());
    field.states = access_state::kFocusable | access_state::kFocused;
    field.bounds = geometry_.field;
    children.push_back(std::move(field));
  }
  if (step_ == Step::Searching) {
    AccessNode list;
    list.id = node_identity("db.palette.results");
    list.role = AccessRole::List;
    list.name = "Results";
    list.bounds = geometry_.list;
    // An entry's identity follows the action it stands for, not its row, so assistive technology
    // keeps its place when a search reorders the list; a repeated address is told apart by count.
    std::map<std::string, int> seen;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      const PaletteRow& row = rows_[i];
      AccessNode item;
      // The control id follows the row index, because perform_semantic_action parses that index
      // back and control_action_bindings lists the same ids. Only the node id follows the address.
      item.control_id = std::string(kEntryPrefix) + std::to_string(i);
      const std::string address = row.address.encode();
      // Example: two rows with address A get the ids ".../A/0" and ".../A/1", and these stay
      // stable however far the rows move in the list.
      item.id = node_identity("db.palette.entry/" + address + "/" + std::to_string(seen[address]++));
      item.role = AccessRole::ListItem;
      item.name = row.title;
      item.description = row.unavailable ? "Unavailable: " + row.unavailable->message : row.subtitle;
      item.value = row.action_label;
      item.states = access_state::kFocusable | (i == selected_ ? access_state::kSelected : 0) |
                    (row.unavailable ? access_state::kDisabled : 0);
      item.position_in_set = std::make_pair(static_cast<int>(i + 1), static_cast<int>(rows_.size()));
      // Only rows inside the visible window get bounds. The check i >= first_visible_ comes first,
      // so the subtraction cannot wrap below zero.
      if (i >= first_visible_ && i - first_visible_ < geometry_.rows.size())
        item.bounds = geometry_.rows[i - first_visible_];
      list.children.push_back(std::move(item));
    }
    children.push_back(std::move(list));
  }
  // In the confirmation, the label carries the action's label as its name and the subject as its
  // value. The Cancel and Run buttons follow in that order.
  if (step_ == Step::Confirm) {
    AccessNode statement;
    statement.id = node_identity("db.palette.statement");
    statement.role = AccessRole::Label;
    statement.name = pending_spec_ ? pending_spec_->label() : std::string();
    statement.value = pending_subject_;
    statement.bounds = geometry_.confirm_box;
    children.push_back(std::move(statement));
    for (auto [id, name, rect] :
         {std::tuple{kCancelId, "Cancel", geometry_.cancel}, std::tuple{kConfirmId, "Run", geometry_.run}}) {
      AccessNode button;
      button.id = node_identity(id);
      button.role = AccessRole::Button;
      button.control_id = std::string(id);
      button.name = name;
      button.states = access_state::kFocusable;
      button.bounds = rect;
      children.push_back(std::move(button));
    }
  }
  if (step_ == Step::Running || !message_.empty()) {
    AccessNode status;
    status.id = node_identity("db.palette.status");
    status.role = AccessRole::Status;
    status.live = LiveRegion::Polite;
    // A refusal or failure message wins over progress. The host's progress text comes next, and
    // running_label_ is used only when the host gives no progress callback.
    status.name = !message_.empty() ? message_ : (services_.progress ? services_.progress() : running_label_);
    status.states = tracking() ? access_state::kBusy : 0;
    status.bounds = geometry_.footer;
    children.push_back(std::move(status));
  }
  return node.with_children(std::move(children));
}

// Routes a semantic action by control id and returns true only when it handled it. The palette's
// own id works while closed, and all other ids need it open.
bool CommandPalette::perform_semantic_action(std::string_view id, const SemanticAction& action,
                                             FrameContext& ctx) {
  const bool activate_kind = action.kind == SemanticKind::Activate;
  if (id == kControlId) {
    // Activate toggles the palette: it opens it when closed and calls back when open. back may
    // step back from a parameter or confirmation, or cancel a run, instead of closing.
    if (activate_kind) {
      if (is_open())
        back(ctx);
      else
        open(ctx);
      return true;
    }
    if (action.kind == SemanticKind::SetValue) {
      // SetValue on the palette id opens it first, so automation can open and type in one action.
      if (!is_open())
        open(ctx);
      set_text(action.text, ctx);
      return true;
    }
    return false;
  }
  if (!is_open())
    return false;
  if (id == kQueryId) {
    if (action.kind == SemanticKind::SetValue && (step_ == Step::Searching || step_ == Step::Parameter)) {
      set_text(action.text, ctx);
      return true;
    }
    if (activate_kind) {
      // Activate on the field acts like Enter in any step, including Confirm and Running.
      submit(ctx);
      return true;
    }
    return false;
  }
  if (id.substr(0, kEntryPrefix.size()) == kEntryPrefix && step_ == Step::Searching && activate_kind) {
    const std::string_view digits = id.substr(kEntryPrefix.size());
    std::size_t index = 0;
    // The suffix must be a plain decimal index with nothing after it and must be inside rows_.
    // Example: "db.palette.entry:3" with 5 rows activates row 3, while ":3x" or ":7" is refused.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    if (error != std::errc() || end != digits.data() + digits.size() || index >= rows_.size())
      return false;
    // Selecting first makes the selection, its scrolling and any further page fetched match the
    // row that is activated.
    select(index, ctx);
    activate(index, ctx);
    return true;
  }
  if (id == kConfirmId && step_ == Step::Confirm && activate_kind) {
    execute(ctx);
    return true;
  }
  if (id == kCancelId && step_ == Step::Confirm && activate_kind) {
    back(ctx);
    return true;
  }
  return false;
}

std::vector<SemanticBinding> CommandPalette::control_action_bindings() const {
  std::vector<SemanticBinding> bindings{
      {std::string(kControlId), {SemanticKind::Activate, SemanticKind::SetValue}}};
  if (!is_open())
    return bindings;
  bindings.push_back({std::string(kQueryId), {SemanticKind::Activate, SemanticKind::SetValue}});
  // Entry bindings are listed whenever the palette is open. Confirm and Cancel are added only in
  // the Confirm step.
  for (std::size_t i = 0; i < rows_.size(); ++i)
    bindings.push_back({std::string(kEntryPrefix) + std::to_string(i), {SemanticKind::Activate}});
  if (step_ == Step::Confirm) {
    bindings.push_back({std::string(kConfirmId), {SemanticKind::Activate}});
    bindings.push_back({std::string(kCancelId), {SemanticKind::Activate}});
  }
  return bindings;
}

}  // namespace dbc::platform::toolkit
