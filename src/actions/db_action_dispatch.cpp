/*
 * Connects DbAction to the dispatch framework. The registry gets the decoder and applier for the
 * action kind, and dispatch_db_action encodes an action and sends it through the host with a
 * context naming this provider.
 */
#include "actions/db_action_dispatch.h"

#include <string>

#include "actions/provider.h"

namespace dbc::actions {

namespace {

Result<workspace::DbAction> decode(std::string_view payload) {
  return workspace::decode_db_action(payload);
}

// The document is committed whatever the status, so any change apply made is closed into a commit.
Status apply(const workspace::DbAction& action, platform::crdt::Document& document) {
  Status status = workspace::apply_db_action(action, document);
  document.commit();
  return status;
}

}  // namespace

void register_db_actions(DocumentRegistry& registry) {
  registry.register_typed<workspace::DbAction>(std::string(workspace::kDbActionKind), &decode, &apply);
}

DocumentHost make_document_host(const DocumentRegistry& registry, const platform::crdt::Document& document) {
  // The document's actor is given to the host as hex text.
  return DocumentHost(registry, platform::crdt::to_hex(document.actor()), &heads_text);
}

Status dispatch_db_action(DocumentHost& host, platform::crdt::Document& document,
                          const workspace::DbAction& action) {
  // One encoded payload serves both the context and the dispatched action, so the two always
  // agree.
  std::string payload = workspace::encode_db_action(action);
  platform::dispatch::ActionContext context =
      platform::dispatch::context_for_payload(std::string(kProviderId), std::string(kSearchProvider), payload);
  return host.dispatch_with_context(document, {std::string(workspace::kDbActionKind), std::move(payload)}, context);
}

}  // namespace dbc::actions
