/*
 * Tests dispatching database actions through a document host. A mutation must already be in the
 * CRDT document when dispatch_db_action returns, and the host keeps one report per dispatch with
 * its kind, context and document heads. A payload that cannot be decoded must be logged and change
 * nothing. The fixture registers the database actions and swaps in a log sink that collects
 * messages, putting the previous sink back in TearDown.
 */
#include "actions/db_action_dispatch.h"

#include <gtest/gtest.h>

#include "actions/provider.h"
#include "workspace/workspace_schema.h"
#include "model/connection_spec.h"
#include "platform/dispatch/log.h"

namespace dbc::actions {
namespace {

class DbActionDispatchTest : public testing::Test {
 protected:
  void SetUp() override {
    register_db_actions(registry_);
    // set_log_sink returns the sink it replaced; keeping it lets TearDown stop later tests logging
    // into this fixture's vector.
    previous_ = platform::set_log_sink(
        [this](platform::LogLevel, std::string_view text) { logged_.emplace_back(text); });
  }
  void TearDown() override { platform::set_log_sink(std::move(previous_)); }

  platform::crdt::Document document_;
  DocumentRegistry registry_;
  DocumentHost host_ = make_document_host(registry_, document_);
  std::vector<std::string> logged_;
  platform::LogSink previous_;
};

TEST_F(DbActionDispatchTest, MutationIsAppliedBeforeDispatchReturns) {
  model::ConnectionSpec spec = model::ConnectionSpec::create("Analytics", model::EngineKind::Postgres);
  // The password is set on the spec but reads back empty, so the stored connection does not carry
  // it.
  spec.password = "never-stored";
  ASSERT_TRUE(dispatch_db_action(host_, document_, workspace::add_connection_action(spec)).ok());
  std::vector<model::ConnectionSpec> read = workspace::read_connections(document_);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].id, spec.id);
  EXPECT_TRUE(read[0].password.empty());

  ASSERT_TRUE(dispatch_db_action(host_, document_, workspace::remove_connection_action(spec.id)).ok());
  EXPECT_TRUE(workspace::read_connections(document_).empty());

  // Two dispatches give two reports; index 1 is the removal.
  ASSERT_EQ(host_.reports().size(), 2u);
  const platform::dispatch::DispatchReport& report = host_.reports()[1];
  EXPECT_EQ(report.kind, "db_client.action");
  EXPECT_EQ(report.context.provider_title, "Database");
  EXPECT_EQ(report.context.provider_id, "org.dbclient.Database");
  EXPECT_EQ(report.context.label, "Remove connection");
  EXPECT_EQ(report.context.actor, platform::crdt::to_hex(document_.actor()));
  // The heads must move, and the after-heads must equal the document's current heads.
  EXPECT_NE(report.heads_before, report.heads_after);
  EXPECT_EQ(report.heads_after, heads_text(document_));
  // Successful dispatches log nothing.
  EXPECT_TRUE(logged_.empty());
}

TEST_F(DbActionDispatchTest, UndecodablePayloadIsLoggedAndChangesNothing) {
  std::string before = heads_text(document_);
  // The payload fails to decode, so dispatch must fail without touching the document.
  Status status = host_.dispatch_with_context(
      document_, {"db_client.action", R"({"AddConnection":{"id":"x","port":4294967296}})"},
      platform::dispatch::context_for_payload("org.dbclient.Database", "Database", "{}"));
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().starts_with("db_client.action: ")) << status.error();
  ASSERT_EQ(logged_.size(), 1u);
  // The log line is a fixed prefix plus the status error, which itself starts with the action
  // kind.
  EXPECT_EQ(logged_[0], "action dispatch failed: " + status.error());
  EXPECT_EQ(heads_text(document_), before);
  EXPECT_TRUE(workspace::read_connections(document_).empty());
}

}  // namespace
}  // namespace dbc::actions
