#pragma once

// How our accessibility nodes read through Qt's accessibility interfaces: roles, states, the text
// a node may show, and the actions it offers. Pure functions, used by the accessibility bridge.
#include <QAccessible>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/toolkit/access.h"
#include "platform/toolkit/widget.h"

namespace dbc::platform::toolkit {

// The nearest Qt role.
QAccessible::Role qt_role(AccessRole role);
QAccessible::State qt_state(const AccessNode& node);
// The state bits that differ between two sets of states.
QAccessible::State changed_states(std::uint32_t before, std::uint32_t after);

bool is_editable(AccessRole role);
// Nodes whose value is read through the text interface: fields, the editor, and the table's summary.
bool has_text(AccessRole role);
bool is_protected(const AccessNode& node);
// The text assistive technology may read of a node's value: never a protected field's.
QString visible_value(const AccessNode& node);
// The length of the visible value and a range of it, read without copying a long text whole.
int visible_length(const AccessNode& node);
QString visible_range(const AccessNode& node, int start, int end);
// The first whole number in a value text ("Manual, 120 pixels" → 120).
double number_in(const std::string& text);

struct NamedAction {
  const QString& name;
  SemanticKind kind;
};
// The actions a node offers, by role; only controls (nodes with an identifier) act.
std::vector<NamedAction> actions_of(const AccessNode& node);

// The part of two texts that differs.
struct TextDelta {
  int position;
  QString removed;
  QString inserted;
};
TextDelta text_delta(const QString& before, const QString& after);

}  // namespace dbc::platform::toolkit
