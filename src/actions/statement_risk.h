#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace dbc::actions {

// Whether SQL text could change data, schema or permissions. Purely textual and coarse: quoted
// sections and comments are blanked first, then anything that is not exactly one statement,
// starts with WITH, or contains one of the destructive keywords as a word counts as destructive.
bool is_destructive(std::string_view text);

// The text with quoted sections and comments replaced as the classifier sees it (exposed for
// tests and diagnostics).
std::string clean_statement_text(std::string_view text);

// A destructive statement waiting for the user's confirmation: the editor text exactly as it
// stood when the user asked to run it. Owned by the shell; lives on the UI thread.
class PendingConfirmation {
 public:
  void set(std::string statement) { statement_ = std::move(statement); }
  // Removes and returns the pending statement, leaving none.
  std::optional<std::string> take() { return std::exchange(statement_, std::nullopt); }
  void discard() { statement_.reset(); }

  bool has_value() const { return statement_.has_value(); }
  const std::optional<std::string>& statement() const { return statement_; }

 private:
  std::optional<std::string> statement_;
};

}  // namespace dbc::actions
