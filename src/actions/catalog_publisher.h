#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "actions/catalog_outline.h"
#include "actions/provider.h"
#include "workspace/workspace_schema.h"
#include "model/result.h"
#include "platform/dispatch/action.h"
#include "platform/crdt/document.h"
#include "platform/search/catalog.h"
#include "worker/client_session.h"

namespace dbc::actions {

// The workspace resource: "Run SQL" and, while the editor holds text, "Save current query".
platform::dispatch::Resource workspace_resource(const worker::ClientSession& session,
                                               std::string_view editor_text);

// The identifier of the resource published for the query result of this generation.
std::string query_result_resource_id(std::string_view connection_id, std::uint64_t generation);

// What one refresh publishes: the search entries in publishing order, and the resources kept for
// resolving action addresses, except those of the catalog's schemas, relations and columns,
// which `catalog_resource` makes from the catalog when asked.
struct Publication {
  std::vector<platform::dispatch::Resource> resources;
  std::vector<platform::search::SearchEntry> entries;
  std::string catalog_connection;  // the connection whose catalog was published; empty: none
  CatalogOutline outline;          // of the session's catalog, published or not
};

// Builds the resources and entries for the session's connections, the live connection's
// catalog, result, transaction and local history, and the document's saved queries.
Publication build_publication(const worker::ClientSession& session,
                              const std::vector<workspace::SavedQuery>& saved_queries, bool mutations_allowed);

// The resource of a schema, relation or column published from a catalog of this outline for the
// connection `connection_id`: the first one in publishing order with this identifier. None for
// any other identifier.
std::optional<platform::dispatch::Resource> catalog_resource(std::string_view id,
                                                            const std::string& connection_id,
                                                            const CatalogOutline& outline);

// Publishes the client's resources and search entries to the runtime's search catalog, and
// resolves action addresses against what it published. Lives on the UI thread; its state is
// shared with the runtime's search calls behind a read-write lock.
//
// A refresh rebuilds only when its inputs changed. The inputs are split in three: the document
// heads, which move on every keystroke in the editor; the catalog outline (schemas, relations,
// column names and types), compared with the last published one record by record only when the
// session's catalog generation says it was replaced; and a
// fingerprint text of the rest (connections, result, history, saved queries with their SQL, the
// mutation flag). When only the heads moved, the entries would come out identical, so they are
// kept and only the heads are stored; the workspace resource is built afresh on every request.
class CatalogPublisher {
 public:
  explicit CatalogPublisher(std::shared_ptr<platform::search::SearchCatalog> catalog);

  // Refreshes the entries of the provider "Database". Fails with "Database search index
  // refresh failed: " + the catalog's error; the previous entries and fingerprint then stay,
  // so the next refresh tries again.
  Status refresh(const worker::ClientSession& session, const platform::crdt::Document& document,
                 bool mutations_allowed);

  // "database" gives the workspace resource built afresh; any other identifier is looked up
  // among the resources of the last successful refresh.
  std::optional<platform::dispatch::Resource> resolve(std::string_view id,
                                                     const worker::ClientSession& session,
                                                     const platform::crdt::Document& document) const;

  // How many times the entries were rebuilt and replaced.
  std::uint64_t rebuild_count() const;
  std::optional<std::string> last_error() const;

 private:
  struct State {
    mutable std::shared_mutex mu;
    bool published = false;                              // guarded by mu
    std::string heads;                                   // guarded by mu
    std::string fingerprint;                             // guarded by mu; without heads and catalog
    CatalogOutline outline;                              // guarded by mu; as last published
    std::string catalog_connection;                      // guarded by mu; see Publication
    std::uint64_t catalog_generation = 0;                // guarded by mu; the session's, when published
    std::vector<platform::dispatch::Resource> resources;  // guarded by mu
    std::unordered_map<std::string, std::size_t> by_id;  // guarded by mu
    std::optional<std::string> last_error;               // guarded by mu
    std::uint64_t rebuilds = 0;                          // guarded by mu
  };

  std::shared_ptr<platform::search::SearchCatalog> catalog_;
  std::shared_ptr<State> state_;
};

}  // namespace dbc::actions
