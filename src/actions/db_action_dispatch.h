#pragma once

#include "doc/db_action.h"
#include "model/result.h"
#include "platform/actions/dispatch.h"
#include "platform/doc/document.h"

namespace dbc::actions {

using DocumentRegistry = platform::actions::ActionRegistry<platform::doc::Document>;
using DocumentHost = platform::actions::ActionHost<platform::doc::Document>;

// Registers "db_client.action": payloads decode to a DbAction that the framework applies to the
// workspace document when it is dispatched. Called once by the configuration callback.
void register_db_actions(DocumentRegistry& registry);

// A host that dispatches to the document through the local transport, naming the document's
// own actor in every context.
DocumentHost make_document_host(const DocumentRegistry& registry, const platform::doc::Document& document);

// Dispatches a collaborative mutation with the context "Database" and a label made from its
// variant ("Remove connection"). The action has been applied to the document when this returns;
// a rejected dispatch is logged as "action dispatch failed" and changes nothing.
Status dispatch_db_action(DocumentHost& host, platform::doc::Document& document, const doc::DbAction& action);

}  // namespace dbc::actions
