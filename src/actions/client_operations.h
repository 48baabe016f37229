#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/csv_export.h"
#include "actions/operation.h"
#include "actions/statement_risk.h"
#include "model/result.h"
#include "platform/dispatch/operation.h"
#include "worker/client_session.h"

namespace dbc::actions {

// What operations ask of the views, drained by the shell on its next frame.
struct ViewRequests {
  std::vector<std::string> expand_schemas;  // schemas to show expanded in the navigator
  bool reveal_navigator = false;
  bool repaint = false;
};

// Performs DbClientOperations against the session, and is the client's operation entry for the
// runtime: one operation at a time is tracked under the runtime's invocation id and its end is
// reported by the completion poll. Owned by the shell; UI thread only.
class ClientOperations : public platform::dispatch::OperationHandler {
 public:
  ClientOperations(worker::ClientSession& session, std::shared_ptr<platform::portal::PickBackend> picker);

  // Validates the operation against the current state and acts; a stale or invalid operation
  // fails with a short message and changes nothing.
  Status perform(const DbClientOperation& operation);

  platform::dispatch::EntryResponse invoke(std::string_view kind, std::string_view payload,
                                          const platform::dispatch::InvocationId& invocation,
                                          platform::dispatch::EntryMode mode) override;
  platform::dispatch::PollResponse poll_completion(const platform::dispatch::InvocationId& invocation,
                                                  bool cancel_requested) override;

  bool is_tracking() const { return tracked_.has_value(); }
  bool export_in_progress() const { return exporter_.in_progress(); }
  ViewRequests& views() { return views_; }
  worker::ClientSession& session() { return session_; }

 private:
  struct Tracked {
    platform::dispatch::InvocationId invocation;
    bool long_running = false;
  };

  Status perform_focus(const model::Uuid& id, const DbClientOperation::FocusCatalog& op);
  Status perform_browse(const model::Uuid& id, const DbClientOperation::BrowseTable& op);
  Status perform_export(const model::Uuid& id, const DbClientOperation::ExportCsv& op);
  Status perform_run_history(const model::Uuid& id, const DbClientOperation::RunHistory& op);
  bool selected_matches(const model::Uuid& id) const;
  void service_export();

  worker::ClientSession& session_;
  CsvExport exporter_;
  ViewRequests views_;
  std::optional<Tracked> tracked_;
};

// Runs editor text the way the Run button does, straight on the session: destructive text becomes
// the pending confirmation; anything else runs at once for the selected connection, and failures
// go to the session status.
void run_editor_text(worker::ClientSession& session, PendingConfirmation& pending, std::string text);
// Runs the pending statement without classifying it again (nothing happens when none is pending).
void confirm_pending(worker::ClientSession& session, PendingConfirmation& pending);

}  // namespace dbc::actions
