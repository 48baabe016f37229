// Catalogs arrive in two steps against a real MySQL-protocol server.

#include <gtest/gtest.h>

#include "engines/mysql/mysql_test_server.h"
#include "worker/client_session.h"
#include "worker/worker_handle.h"
#include "worker/worker_test_support.h"

namespace dbc::worker {
namespace {

using testing::counted;
using testing::counts_of_last_catalog;
using engines::mysql::testing::MysqlServerTest;


// The table `two` holds two rows and the view `seen` reads it, so the test database's one schema
// lists two relations; spec_ is built only after the base SetUp has started the server and chosen
// database_.
class RowCountsMysqlTest : public MysqlServerTest {
 protected:
  void SetUp() override {
    MysqlServerTest::SetUp();
    admin_sql("CREATE TABLE two (x int) ENGINE=InnoDB");
    admin_sql("INSERT INTO two VALUES (1), (2)");
    admin_sql("CREATE VIEW seen AS SELECT x FROM two");
    spec_ = server_.test_spec(database_);
  }
  model::ConnectionSpec spec_;
};

TEST_F(RowCountsMysqlTest, StructureArrivesFirstThenTheCountsFillIt) {
  ClientSession session;
  session.sync_connections({spec_});
  WorkerHandle worker;
  worker.send(OpenConnection{spec_});
  std::vector<WorkerReply> replies = worker.wait_all();
  // OpenConnection alone yields exactly two replies: first Connected with the structure and no
  // counts, then RowCounts for that same catalog.
  ASSERT_EQ(replies.size(), 2u);
  auto& connected = std::get<Connected>(replies[0]);
  const auto& relations = connected.catalog.schemas.at(0).relations;
  ASSERT_EQ(relations.size(), 2u);
  // Index 1 is the table `two`; its row_count stays empty until the RowCounts reply is applied.
  EXPECT_FALSE(relations[1].row_count.has_value());
  auto& counts = std::get<RowCounts>(replies[1]);
  EXPECT_EQ(counts.catalog_id, connected.catalog_id);
  EXPECT_TRUE(counts.complete);
  EXPECT_EQ(counted(counts, "two"), 2);

  // Applying Connected starts counting; the RowCounts with the matching catalog_id fills row_count
  // and ends counting.
  session.apply(std::move(replies[0]));
  EXPECT_TRUE(session.counting_rows());
  session.apply(std::move(replies[1]));
  EXPECT_FALSE(session.counting_rows());
  EXPECT_EQ(session.catalog().schemas.at(0).relations.at(1).row_count, 2);  // after the view "seen"
}

// Rows inserted by the open transaction are seen only on the user's connection.
TEST_F(RowCountsMysqlTest, CountsInsideATransactionUseTheUsersConnection) {
  // BEGIN leaves the transaction open, so the two inserted rows are uncommitted; a count of 4 (2
  // committed plus 2 new) shows the counts ran on the same connection.
  WorkerHandle worker;
  worker.send(OpenConnection{spec_});
  worker.send(ExecuteQuery{"BEGIN", {spec_.id, 1}});
  worker.send(ExecuteQuery{"INSERT INTO two VALUES (3), (4)", {spec_.id, 2}});
  std::vector<WorkerReply> replies = worker.wait_all();
  const RowCounts* counts = counts_of_last_catalog(replies);
  ASSERT_NE(counts, nullptr);
  EXPECT_EQ(counted(*counts, "two"), 4);
  // ROLLBACK discards the uncommitted rows, and wait_all collects its replies before the fixture
  // tears the server down.
  worker.send(ExecuteQuery{"ROLLBACK", {spec_.id, 3}});
  worker.wait_all();
}

}  // namespace
}  // namespace dbc::worker
