// A row import on a Galera node while another node alters the table: the
// cluster runs the ALTER on every node at once and aborts the import's open
// transaction to do so. Whatever the import answers, what it says was
// stored is what every node holds.
#include "import/row_import.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "connections/pool_registry.hpp"
#include "core/error.hpp"
#include "engines/mysql/mysql_connection.hpp"
#include "records/connection.hpp"
#include "support/galera_nodes.hpp"
#include "support/scratch_db.hpp"
#include "support/testenv.hpp"

namespace quorsql::import {
namespace {

using namespace std::chrono_literals;

// Races a large import on the first node against an ALTER sent through the second, then checks the
// import's answer against the row counts of all three nodes. The import runs on its own thread
// while the test polls the table with dirty reads, and the ALTER goes out once a tenth of the rows
// are visible. Either outcome is accepted: a result must match the stored count exactly, and an
// error must give bounds that contain it.
constexpr int kRows = 200000;

// The name becomes the suffix of the test's name, so it has to be a valid identifier part.
struct Shape {
  const char* name;
  const char* table_sql;  // after the table's name
};

class GaleraDdlImport : public ::testing::TestWithParam<Shape> {};

TEST_P(GaleraDdlImport, AnotherNodesAlterLeavesAnAnswerThatSaysWhatWasStored) {
  QUORSQL_REQUIRE_SERVER(galera);
  ASSERT_EQ(testenv::galera_cluster().ports.size(), 3u);
  const std::string db = test::unique_name("qgal_");
  // The new database does not exist yet, so this connection starts in the cluster's configured
  // one.
  auto admin = engines::mysql::Connection::connect(
      test::galera_node_options(0, testenv::galera_cluster().database));
  admin->execute("CREATE DATABASE `" + db + "`");
  admin->execute("CREATE TABLE `" + db + "`.t " + GetParam().table_sql);
  const records::Connection profile = test::galera_node_profile(0, db);

  ImportRowsRequest r;
  r.conn = profile;
  r.database = db;
  r.table = "t";
  r.columns = {"id", "v"};
  for (int i = 1; i <= kRows; ++i)
    r.rows.add_row(ImportRow{std::to_string(i), "import row " + std::to_string(i)});
  r.on_duplicate = "insert";

  struct Answer {
    std::optional<records::ImportRowsResult> result;
    std::optional<std::string> error;
  };
  // launch::async starts the import at once; a deferred task would not run until get() and the
  // polling would see no rows. The lambda is mutable so that the request can be moved on instead
  // of copied.
  auto running = std::async(std::launch::async, [r = std::move(r)]() mutable {
    Answer a;
    try {
      a.result = import_rows_run(std::move(r));
    } catch (const Error& e) {
      a.error = e.text();
    }
    return a;
  });

  // Once the import has written some rows (its open transaction shows
  // them to a dirty read only), node 2 alters the table.
  auto watcher = engines::mysql::Connection::connect(test::galera_node_options(0, db));
  watcher->execute("SET SESSION TRANSACTION ISOLATION LEVEL READ UNCOMMITTED");
  bool altered = false;
  const auto until = std::chrono::steady_clock::now() + 120s;
  // The zero wait only polls the future, so an import that ends early stops the loop at once
  // instead of after 120 seconds.
  while (std::chrono::steady_clock::now() < until &&
         running.wait_for(0ms) != std::future_status::ready) {
    const auto n = watcher->query_value("SELECT COUNT(*) FROM t");
    if (n && std::stoll(*n) >= kRows / 10) {
      // Changing only the table comment leaves the row count alone, so the counts below reflect
      // the import.
      engines::mysql::Connection::connect(test::galera_node_options(1, db))
          ->execute("ALTER TABLE t COMMENT 'altered on node 2'");
      altered = true;
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  const Answer answer = running.get();
  ASSERT_TRUE(altered) << "the import ended before node 2 could alter the table";

  std::vector<long long> held;
  for (std::size_t node = 0; node < 3; ++node) {
    auto c = engines::mysql::Connection::connect(test::galera_node_options(node, db));
    // Makes the read wait until this node has applied what the cluster committed before it;
    // otherwise a lagging node could show an old count.
    c->execute("SET SESSION wsrep_sync_wait = 1");
    held.push_back(std::stoll(c->query_value("SELECT COUNT(*) FROM t").value_or("-1")));
  }
  EXPECT_EQ(held[1], held[0]);
  EXPECT_EQ(held[2], held[0]);
  if (answer.result) {
    EXPECT_EQ(static_cast<long long>(answer.result->inserted), held[0])
        << "answered " << answer.result->inserted << " inserted, " << answer.result->errors.size()
        << " failed, " << answer.result->not_tried << " not tried; every node holds " << held[0];
    // Each row sent must be accounted for once, as inserted, failed or not tried.
    EXPECT_EQ(static_cast<long long>(answer.result->inserted + answer.result->errors.size() +
                                     answer.result->not_tried),
              kRows);
  } else {
    // Stored for sure, and the rows that may or may not be.
    std::smatch m;
    // The -1 means that no known wording was found, which the assertion below turns into a failure
    // showing the error text.
    long long said = -1, maybe = 0;
    if (std::regex_search(*answer.error, m, std::regex(R"((\d+) rows were stored)")))
      said = std::stoll(m[1]);
    else if (std::regex_search(*answer.error, std::regex("No row (before row \\d+ )?was stored")))
      said = 0;
    if (std::regex_search(*answer.error, m,
                          std::regex(R"(rows (\d+) to (\d+) may or may not be stored)")))
      maybe = std::stoll(m[2]) - std::stoll(m[1]) + 1;
    ASSERT_GE(said, 0) << *answer.error;
    EXPECT_GE(held[0], said) << *answer.error;
    EXPECT_LE(held[0], said + maybe) << *answer.error;
  }
  connections::close_pools(profile, db);
  admin->execute("DROP DATABASE IF EXISTS `" + db + "`");
}

// Runs the same race with and without a primary key, as the answer must hold for both.
INSTANTIATE_TEST_SUITE_P(
    Cluster, GaleraDdlImport,
    ::testing::Values(Shape{"Keyed", "(id INT PRIMARY KEY, v VARCHAR(40) NOT NULL) ENGINE=InnoDB"},
                      Shape{"Keyless", "(id INT NOT NULL, v VARCHAR(40) NOT NULL) ENGINE=InnoDB"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorsql::import
