#pragma once

#include "workspace/db_action.h"
#include "model/result.h"
#include "platform/dispatch/dispatch.h"
#include "platform/crdt/document.h"

namespace dbc::actions {

using DocumentRegistry = platform::dispatch::ActionRegistry<platform::crdt::Document>;
using DocumentHost = platform::dispatch::ActionHost<platform::crdt::Document>;

// Registers "db_client.action": payloads decode to a DbAction that the framework applies to the
// workspace document when it is dispatched. Called once by the configuration callback.
void register_db_actions(DocumentRegistry& registry);

// A host that dispatches to the document through the local transport, naming the document's
// own actor in every context.
DocumentHost make_document_host(const DocumentRegistry& registry, const platform::crdt::Document& document);

// Dispatches a collaborative mutation with the context "Database" and a label made from its
// variant ("Remove connection"). The action has been applied to the document when this returns;
// a rejected dispatch is logged as "action dispatch failed" and changes nothing.
Status dispatch_db_action(DocumentHost& host, platform::crdt::Document& document, const workspace::DbAction& action);

}  // namespace dbc::actions
