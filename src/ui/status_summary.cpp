/*
 * Builds the one-line status text from the session's selected connection, its catalogue and its
 * state, joining the parts with a spaced middle dot.
 */
#include "ui/status_summary.h"

namespace dbc::ui {

std::string status_summary(const worker::ClientSession& session) {
  static constexpr const char* kSeparator = "  ·  ";
  std::string line;
  if (const model::ConnectionSpec* spec = session.selected_spec()) {
    std::size_t relations = 0;
    // The count is of every relation the catalogue lists, summed over all schemas.
    for (const model::SchemaInfo& schema : session.catalog().schemas)
      relations += schema.relations.size();
    line = std::string(model::label(spec->engine)) + kSeparator + spec->name + kSeparator +
           std::to_string(relations) + " tables";
  } else {
    line = "No connection";
  }
  line += kSeparator;
  const worker::SessionStatus& status = session.status();
  switch (status.kind) {
    case worker::SessionStatus::Kind::Idle:
      line += "ready";
      break;
    case worker::SessionStatus::Kind::Busy:
      line += "working…";
      break;
    case worker::SessionStatus::Kind::Success:
      // Only a success shows the session's own text; an error shows just the fixed word.
      line += status.text;
      break;
    case worker::SessionStatus::Kind::Error:
      line += "error";
      break;
  }
  return line;
}

}  // namespace dbc::ui
