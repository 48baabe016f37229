#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/connection_spec.h"
#include "model/result.h"
#include "model/uuid.h"
#include "platform/crdt/document.h"

namespace dbc::workspace {

// The workspace document's schema: at the root, "connections" (a list of connection maps),
// "saved_queries" (a list of saved-query maps) and "editor" (a map whose "sql" is the shared
// editor text). Entries are never deleted; "removed" true hides them. Readers never fail:
// malformed entries are skipped or defaulted, and lists are re-read on every call because merges
// can reorder them. All calls run on the UI thread with the document of the current frame.
//
// The three root containers and the editor text are placed objects, so replicas that create them
// at the same time share them. Workspaces written before that may hold one container per such
// replica, of which only one stands at its key; place_editor_text, run on every sync, gathers
// the content of the hidden ones into the standing ones as a normal edit.

struct SavedQuery {
  model::Uuid id;
  std::string name;
  std::string sql;
  bool operator==(const SavedQuery&) const = default;
};

// Connections not removed, in list order. Passwords are empty and `connected` false; an entry
// without a valid id gets a fresh random one on every read.
std::vector<model::ConnectionSpec> read_connections(const platform::crdt::Document& doc);
// Saved queries not removed and with a valid id, in list order.
std::vector<SavedQuery> read_saved_queries(const platform::crdt::Document& doc);
// The editor text, or empty when "editor"/"sql" is missing or of another kind.
std::string read_editor_text(const platform::crdt::Document& doc);

// The "editor"/"sql" text object, created (replacing whatever stood there) when missing. First
// gathers hidden entries into the standing "connections" and "saved_queries" lists, and the
// characters of hidden editor texts to the end of the standing one.
platform::crdt::ObjId place_editor_text(platform::crdt::Document& doc);
// Makes the editor text equal to `text`, editing only the span that differs.
Status replace_editor_text(platform::crdt::Document& doc, std::string_view text);

}  // namespace dbc::workspace
