#include "actions/db_action_dispatch.h"

#include <string>

#include "actions/provider.h"

namespace dbc::actions {

namespace {

Result<doc::DbAction> decode(std::string_view payload) {
  return doc::decode_db_action(payload);
}

Status apply(const doc::DbAction& action, platform::doc::Document& document) {
  Status status = doc::apply_db_action(action, document);
  document.commit();
  return status;
}

}  // namespace

void register_db_actions(DocumentRegistry& registry) {
  registry.register_typed<doc::DbAction>(std::string(doc::kDbActionKind), &decode, &apply);
}

DocumentHost make_document_host(const DocumentRegistry& registry, const platform::doc::Document& document) {
  return DocumentHost(registry, platform::doc::to_hex(document.actor()), &heads_text);
}

Status dispatch_db_action(DocumentHost& host, platform::doc::Document& document,
                          const doc::DbAction& action) {
  std::string payload = doc::encode_db_action(action);
  platform::actions::ActionContext context =
      platform::actions::context_for_payload(std::string(kProviderId), std::string(kSearchProvider), payload);
  return host.dispatch_with_context(document, {std::string(doc::kDbActionKind), std::move(payload)}, context);
}

}  // namespace dbc::actions
