#include "actions/catalog_publisher.h"

#include <mutex>

#include "actions/fingerprint.h"
#include "actions/session_access.h"
#include "workspace/workspace_schema.h"

namespace dbc::actions {
namespace {

// Everything the entries are made of except the document heads and the catalog. Saved queries
// contribute their SQL too, because a saved query's "run" carries it; with that, equal
// fingerprints and catalog outlines mean equal entries whatever the heads say.
void write_fingerprint(FingerprintBuilder& out, const worker::ClientSession& session,
                       const std::vector<workspace::SavedQuery>& saved_queries, bool mutations_allowed) {
  const model::ConnectionSpec* selected = selected_connection(session);
  out << "active:" << (selected ? std::string_view(selected->id.to_string()) : std::string_view("none"));
  out << ":connected:" << session.connected() << "\n";
  for (const model::ConnectionSpec& spec : session.connections()) {
    out << "connection:" << spec.id.to_string() << ":" << spec.name << ":" << spec.location_text() << ":"
        << spec.database << ":" << spec.connected << "\n";
  }
  for (const workspace::SavedQuery& query : saved_queries) {
    out << "saved-query:" << query.id.to_string() << ":" << query.name << ":"
        << std::uint64_t{query.sql.size()} << ":" << query.sql << "\n";
  }
  if (const auto& result = session.query_result(); result) {
    out << "query-result:" << session.result_generation() << ":" << result->summary() << ":"
        << result->returns_rows << "\n";
  }
  for (const worker::RecentResult& item : session.recent_results()) {
    out << "history:" << item.connection_id.to_string() << ":" << item.generation << ":" << item.summary
        << "\n";
  }
  out << "connection-mutations:" << mutations_allowed;
}

}  // namespace

CatalogPublisher::CatalogPublisher(std::shared_ptr<platform::search::SearchCatalog> catalog)
    : catalog_(std::move(catalog)), state_(std::make_shared<State>()) {}

Status CatalogPublisher::refresh(const worker::ClientSession& session,
                                 const platform::crdt::Document& document, bool mutations_allowed) {
  std::string heads = heads_text(document);
  std::vector<workspace::SavedQuery> saved_queries = workspace::read_saved_queries(document);
  std::string fingerprint;
  bool same_entries = false;
  {
    std::shared_lock lock(state_->mu);
    FingerprintBuilder builder(state_->published ? &state_->fingerprint : nullptr);
    write_fingerprint(builder, session, saved_queries, mutations_allowed);
    // The generation says the catalog was not replaced; a replaced one may still publish the same
    // entries (a reconnect reloads an identical catalog).
    bool same_generation = state_->published && session.catalog_generation() == state_->catalog_generation;
    bool same_catalog = same_generation || (state_->published && state_->outline.same_as(session.catalog()));
    if (same_catalog && builder.unchanged()) {
      if (same_generation && heads == state_->heads)
        return {};
      same_entries = true;
    } else {
      fingerprint = std::move(builder).take();
    }
  }
  if (same_entries) {
    // Only the heads moved (a keystroke in the editor) or an identical catalog was reloaded: the
    // entries would come out the same, so only the new inputs are noted.
    std::unique_lock lock(state_->mu);
    state_->heads = std::move(heads);
    state_->catalog_generation = session.catalog_generation();
    return {};
  }
  Publication publication = build_publication(session, saved_queries, mutations_allowed);
  Status replaced = catalog_->replace_provider(kSearchProvider, std::move(publication.entries));
  std::unique_lock lock(state_->mu);
  if (!replaced.ok()) {
    state_->last_error = "Database search index refresh failed: " + replaced.error();
    return Error{*state_->last_error};
  }
  state_->published = true;
  state_->heads = std::move(heads);
  state_->fingerprint = std::move(fingerprint);
  std::swap(state_->outline, publication.outline);  // the previous one is freed outside the lock
  state_->catalog_generation = session.catalog_generation();
  state_->catalog_connection = std::move(publication.catalog_connection);
  state_->resources = std::move(publication.resources);
  state_->by_id.clear();
  for (std::size_t i = 0; i < state_->resources.size(); ++i)
    state_->by_id.emplace(state_->resources[i].id, i);
  state_->last_error.reset();
  ++state_->rebuilds;
  return {};
}

std::optional<platform::dispatch::Resource> CatalogPublisher::resolve(
    std::string_view id, const worker::ClientSession& session,
    const platform::crdt::Document& document) const {
  if (id == "database")
    return workspace_resource(session, workspace::read_editor_text(document));
  std::shared_lock lock(state_->mu);
  auto it = state_->by_id.find(std::string(id));
  if (it == state_->by_id.end())
    return catalog_resource(id, state_->catalog_connection, state_->outline);
  return state_->resources[it->second];
}

std::uint64_t CatalogPublisher::rebuild_count() const {
  std::shared_lock lock(state_->mu);
  return state_->rebuilds;
}

std::optional<std::string> CatalogPublisher::last_error() const {
  std::shared_lock lock(state_->mu);
  return state_->last_error;
}

}  // namespace dbc::actions
