// The row import on a Galera cluster whose other node commits a row the
// import has written while the import's transaction is open: the cluster
// aborts that transaction (the other node's write wins), the connection
// stays alive, and the import must end with the server's error and store
// nothing, on any node.
#include "import/row_import.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "connections/pool_registry.hpp"
#include "core/error.hpp"
#include "core/table_feed.hpp"
#include "engines/mysql/mysql_connection.hpp"
#include "records/connection.hpp"
#include "support/galera_nodes.hpp"
#include "support/scratch_db.hpp"
#include "support/testenv.hpp"

namespace quorsql::import {
namespace {

using namespace std::chrono_literals;

constexpr int kFirstBlock = 2000;
constexpr int kSecondBlock = 2000;
// A key of the first block, which node 2 commits first.
constexpr int kClash = 1500;

core::TextTable rows(int from, int to) {
  core::TextTable t;
  for (int i = from; i <= to; ++i)
    t.add_row(ImportRow{std::to_string(i), "import " + std::to_string(i)});
  return t;
}

// When the other node's row reaches the import's transaction: while rows
// are still coming, or once the last has come and the import commits.
enum class Rest { more_rows, commit };

class GaleraImport : public ::testing::TestWithParam<Rest> {
 protected:
  void SetUp() override {
    QUORSQL_REQUIRE_SERVER(galera);
    ASSERT_EQ(testenv::galera_cluster().ports.size(), 3u);
    db_ = test::unique_name("qgal_");
    auto admin = engines::mysql::Connection::connect(
        test::galera_node_options(0, testenv::galera_cluster().database));
    admin->execute("CREATE DATABASE `" + db_ + "`");
    admin->execute("CREATE TABLE `" + db_ +
                   "`.t (id INT PRIMARY KEY, v VARCHAR(40) NOT NULL) ENGINE=InnoDB");
    profile_ = test::galera_node_profile(0, db_);
  }
  void TearDown() override {
    if (db_.empty()) return;
    connections::close_pools(profile_, db_);
    engines::mysql::Connection::connect(
        test::galera_node_options(0, testenv::galera_cluster().database))
        ->execute("DROP DATABASE IF EXISTS `" + db_ + "`");
  }

  // The table's row count and its first rows ("id=v") as `node` holds
  // them once it has applied everything the cluster committed before.
  std::vector<std::string> held(std::size_t node) {
    auto c = engines::mysql::Connection::connect(test::galera_node_options(node, db_));
    c->execute("SET SESSION wsrep_sync_wait = 1");
    const auto count = c->query_value("SELECT COUNT(*) FROM `" + db_ + "`.t");
    std::vector<std::string> out{"count=" + count.value_or("?")};
    if (const auto first = c->query_value(
            "SELECT GROUP_CONCAT(id, '=', v ORDER BY id SEPARATOR ', ') FROM (SELECT id, v FROM `" +
            db_ + "`.t ORDER BY id LIMIT 3) f"))
      out.push_back(*first);
    return out;
  }

  // Waits until the import's open transaction on node 1 has written `n`
  // rows, which only a dirty read sees.
  bool import_wrote(int n) {
    auto watcher = engines::mysql::Connection::connect(test::galera_node_options(0, db_));
    watcher->execute("SET SESSION TRANSACTION ISOLATION LEVEL READ UNCOMMITTED");
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
      const auto found = watcher->query_value("SELECT COUNT(*) FROM `" + db_ + "`.t");
      if (found && std::stoi(*found) >= n) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  std::string db_;
  records::Connection profile_;
};

TEST_P(GaleraImport, AnotherNodesCommitEndsTheImportWithTheServersErrorAndNothingStored) {
  ImportRowsRequest r;
  r.conn = profile_;
  r.database = db_;
  r.table = "t";
  r.columns = {"id", "v"};
  r.rows = rows(1, kFirstBlock);
  r.on_duplicate = "insert";
  auto feed = std::make_shared<core::TableFeed>();
  r.more_rows = feed;

  struct Answer {
    std::optional<records::ImportRowsResult> result;
    std::optional<std::string> error;
  };
  auto running = std::async(std::launch::async, [r = std::move(r)]() mutable {
    Answer a;
    try {
      a.result = import_rows_run(std::move(r));
    } catch (const Error& e) {
      a.error = e.text();
    }
    return a;
  });
  // However the test leaves, the rows end first, so the import never waits
  // for them while the test waits for the import.
  struct EndRows {
    core::TableFeed& feed;
    bool ended = false;
    ~EndRows() {
      if (!ended) feed.fail("the test ended early");
    }
  } end_rows{*feed};
  // The first block is written, in one open transaction on node 1, which
  // now waits for the rest of the rows.
  const bool wrote = import_wrote(kFirstBlock);
  ASSERT_TRUE(wrote) << "the import's first block never showed in a transaction on node 1";

  // Node 2 commits a key of that block: it knows nothing of node 1's open
  // transaction, so its commit passes, and node 1 aborts the import's
  // transaction to apply it.
  engines::mysql::Connection::connect(test::galera_node_options(1, db_))
      ->execute("INSERT INTO t (id, v) VALUES (" + std::to_string(kClash) + ", 'node 2')");
  // Node 1 has applied node 2's row, so the import's transaction is gone.
  const std::string node2_row = std::to_string(kClash) + "=node 2";
  const std::vector<std::string> only_node2{"count=1", node2_row};
  const bool aborted = held(0) == only_node2;
  if (GetParam() == Rest::more_rows) feed->push(rows(kFirstBlock + 1, kFirstBlock + kSecondBlock));
  feed->finish();
  end_rows.ended = true;
  const Answer answer = running.get();
  ASSERT_TRUE(aborted) << "node 1 did not apply node 2's row before the import went on";

  const std::string said =
      answer.error ? *answer.error
                   : "no error; inserted " + std::to_string(answer.result->inserted) + ", " +
                         std::to_string(answer.result->errors.size()) + " failed rows";
  const auto on_node1 = held(0);
  EXPECT_TRUE(answer.error) << said << "; the cluster holds " << on_node1[0];
  // The server's own text, and that nothing of the import stayed.
  EXPECT_TRUE(std::regex_search(said, std::regex(R"(1213 \(40001\): Deadlock found|1180 )")))
      << said;
  EXPECT_TRUE(std::regex_search(said, std::regex("no row was stored", std::regex::icase))) << said;
  // Every node holds node 2's row and none of the import's.
  for (std::size_t node = 0; node < 3; ++node)
    EXPECT_EQ(node == 0 ? on_node1 : held(node), only_node2) << "node " << node + 1 << "; " << said;
}

INSTANTIATE_TEST_SUITE_P(Cluster, GaleraImport, ::testing::Values(Rest::more_rows, Rest::commit),
                         [](const auto& info) {
                           return info.param == Rest::more_rows ? "WhileRowsStillCome"
                                                                : "AtTheCommit";
                         });

}  // namespace
}  // namespace quorsql::import
