// The table copy's reads through the HTTP tunnel, which come in pages, each
// a request of its own: a table that another session changes between two
// pages, paged by its key, loses no row and copies none twice; a table
// without a key says in its report that it was read by place with no
// snapshot; a page that fails names its table; and the Chinook sample's
// tables, one keyed by one column and one by two, arrive whole at a page
// size of a few dozen rows.
#include <gtest/gtest.h>

#include <fstream>

#include "catalog/sources.hpp"
#include "restore/run.hpp"
#include "support/build_paths.hpp"
#include "support/scratch_db.hpp"
#include "transfer/progress_events.hpp"
#include "transfer/table_copy.hpp"

namespace quorsql::transfer {
namespace {

using test::MysqlScratch;
using Rows = std::vector<std::vector<std::optional<std::string>>>;

std::vector<long> ids_of(const MysqlScratch& db, const std::string& table) {
  std::vector<long> out;
  for (const auto& row :
       catalog::mysql_rows(db.profile(), db.name(), "SELECT id FROM `" + table + "` ORDER BY id")
           .rows)
    out.push_back(std::stol(row.at(0).value_or("0")));
  return out;
}

// A host that answers 40 rows at most, and where another session runs
// `change` ahead of every page of `table`.
records::Connection changing_host(const MysqlScratch& db, const std::string& table,
                                  const std::string& change) {
  records::Connection c = db.tunnel_profile();
  c.http_tunnel->url = testenv::patched_tunnel_url(
      "tunnel_live_copy_" + table + ".php", "$quor_start = microtime(true);",
      "$quor_max_rows = min($quor_max_rows, 40);\n"
      "$quor_j = json_encode($quor_req);\n"
      "if (strpos($quor_j, '`" +
          table +
          "`') !== false && strpos($quor_j, ' LIMIT ') !== false) "
          "{ $quor_c->query('" +
          change + "'); }");
  return c;
}

TEST(TunnelPagesServers, ALiveKeyedTableLosesAndDoublesNoRow) {
  QUORSQL_REQUIRE_SERVER(tunnel);
  MysqlScratch src, dst;
  struct Case {
    const char* what;
    std::string table, columns, change;
  };
  const std::string one_key = "id INT PRIMARY KEY, v VARCHAR(10)";
  // Rows the earlier pages read are taken away, or rows come in ahead of
  // them: by place the next page would pass over rows or read some again.
  // The copy reads a DECIMAL and a DATE as text: its pages go on from the
  // values themselves.
  const std::vector<Case> cases = {
      {"deleted", "gone", one_key,
       "DELETE FROM `" + src.name() + "`.gone WHERE id > 0 ORDER BY id LIMIT 7"},
      {"inserted", "come", one_key,
       "INSERT INTO `" + src.name() + "`.come SELECT LEAST(MIN(id), 0) - 1, \\'new\\' FROM `" +
           src.name() + "`.come"},
      {"deleted, a key read as text", "wide",
       "id DECIMAL(30,0), day DATE, v VARCHAR(10), PRIMARY KEY (id, day)",
       "DELETE FROM `" + src.name() + "`.wide WHERE id > 0 ORDER BY id, day LIMIT 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    src.sql("CREATE TABLE `" + c.table + "` (" + c.columns + ")");
    src.sql("INSERT INTO `" + c.table + "` SELECT seq, " +
            (c.table == "wide" ? "'2024-02-29' - INTERVAL seq % 3 DAY, " : "") +
            "CONCAT('v', seq) FROM seq_1_to_300");
    const records::Connection host = changing_host(src, c.table, c.change);
    const auto out = transfer_tables(host, src.name(), {c.table}, dst.profile(), dst.name(),
                                     testing::full_copy(50), [](const auto&) {});
    ASSERT_EQ(out.size(), 1u);
    ASSERT_FALSE(out[0].error) << *out[0].error;
    for (const auto& w : out[0].warnings) ADD_FAILURE() << w;
    std::vector<long> copied = ids_of(dst, c.table);
    std::erase_if(copied, [](long id) { return id <= 0; });  // rows that came meanwhile
    ASSERT_FALSE(copied.empty());
    // Those taken before the first page were never there to read; of the
    // rest each arrives once.
    EXPECT_EQ(copied.back(), 300);
    EXPECT_EQ(static_cast<long>(copied.size()), 300 - copied.front() + 1);
    if (std::string(c.what) == "inserted") {
      EXPECT_EQ(copied.front(), 1);
    }
    EXPECT_EQ(out[0].rows_transferred, ids_of(dst, c.table).size());
    EXPECT_TRUE(testenv::tunnel_patch_ran(host.http_tunnel->url));
  }
}

TEST(TunnelPagesServers, AKeylessTableSaysItWasReadByPlace) {
  QUORSQL_REQUIRE_SERVER(tunnel);
  MysqlScratch src, dst;
  src.sql("CREATE TABLE loose (id INT, v VARCHAR(10))");
  src.sql("CREATE TABLE tight (id INT PRIMARY KEY, v VARCHAR(10))");
  for (const char* t : {"loose", "tight"})
    src.sql(std::string("INSERT INTO ") + t + " SELECT seq, 'x' FROM seq_1_to_100");
  records::Connection host = src.tunnel_profile();
  host.http_tunnel->url = testenv::capped_tunnel_url(40);
  const auto out = transfer_tables(host, src.name(), {"loose", "tight"}, dst.profile(), dst.name(),
                                   testing::full_copy(50), [](const auto&) {});
  ASSERT_EQ(out.size(), 2u);
  for (const auto& r : out) {
    SCOPED_TRACE(r.table);
    ASSERT_FALSE(r.error) << *r.error;
    EXPECT_EQ(r.rows_transferred, 100u);
    EXPECT_EQ(ids_of(dst, r.table).size(), 100u);
    const bool noted = std::any_of(r.warnings.begin(), r.warnings.end(), [](const std::string& w) {
      return w.find("no snapshot") != std::string::npos &&
             w.find("copied twice") != std::string::npos;
    });
    EXPECT_EQ(noted, r.table == "loose");
  }
  EXPECT_TRUE(testenv::tunnel_patch_ran(host.http_tunnel->url));
}

// A page that fails over the tunnel names its table: one the host cuts
// at every size down to one row, and one dropped before its first page.
TEST(TunnelPagesServers, AFailedPageNamesItsTable) {
  QUORSQL_REQUIRE_SERVER(tunnel);
  MysqlScratch src, dst;
  src.sql("CREATE TABLE cut (id INT PRIMARY KEY, v VARCHAR(10))");
  src.sql("CREATE TABLE dropped (id INT PRIMARY KEY, v VARCHAR(10))");
  for (const char* t : {"cut", "dropped"})
    src.sql(std::string("INSERT INTO ") + t + " SELECT seq, 'x' FROM seq_1_to_20");
  struct Case {
    std::string table, code, says;
  };
  const std::string page = "strpos(json_encode($quor_req), ' LIMIT ') !== false";
  const std::vector<Case> cases = {
      {"cut", "if (" + page + ") { $quor_max_rows = 0; }",
       "`cut`: A single row is too large for one request over the HTTP tunnel (raise the "
       "script's memory_limit)."},
      {"dropped",
       "if (" + page + ") { $quor_c->query('DROP TABLE IF EXISTS `" + src.name() + "`.dropped'); }",
       "`dropped`: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    records::Connection host = src.tunnel_profile();
    host.http_tunnel->url = testenv::patched_tunnel_url("tunnel_failed_page_" + c.table + ".php",
                                                        "$quor_start = microtime(true);", c.code);
    const auto out = transfer_tables(host, src.name(), {c.table}, dst.profile(), dst.name(),
                                     testing::full_copy(50), [](const auto&) {});
    ASSERT_EQ(out.size(), 1u);
    ASSERT_TRUE(out[0].error);
    EXPECT_TRUE(out[0].error->starts_with(c.says)) << *out[0].error;
    // Named once, not again by a layer above.
    EXPECT_EQ(out[0].error->find("`" + c.table + "`", 1), std::string::npos) << *out[0].error;
    if (c.table == "dropped") {
      EXPECT_NE(out[0].error->find("1146"), std::string::npos) << *out[0].error;
    }
    EXPECT_TRUE(testenv::tunnel_patch_ran(host.http_tunnel->url));
  }
}

TEST(TunnelPagesServers, ChinookTablesArriveWholeInSmallPages) {
  QUORSQL_REQUIRE_SERVER(tunnel);
  MysqlScratch src, dst;
  std::ifstream in(std::string(QUORSQL_CHINOOK_DIR) + "/Chinook_MySql.sql", std::ios::binary);
  std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(script.size(), 500000u);
  // The script makes and enters a database of its own: here it is the
  // scratch one.
  for (const std::string line :
       {"DROP DATABASE IF EXISTS `Chinook`;", "CREATE DATABASE `Chinook`;", "USE `Chinook`;"}) {
    const size_t at = script.find(line);
    ASSERT_NE(at, std::string::npos) << line;
    script.erase(at, line.size());
  }
  restore::RestoreRequest r;
  r.conn = src.profile();
  r.database = src.name();
  r.sql = script;
  const auto restored = restore::run_restore(r);
  ASSERT_EQ(restored.success, restored.total);

  records::Connection host = src.tunnel_profile();
  host.http_tunnel->url = testenv::capped_tunnel_url(40);
  auto o = testing::full_copy(200);
  o.include_foreign_keys = false;  // their tables are not in this copy
  const std::vector<std::string> tables = {"InvoiceLine", "PlaylistTrack"};
  const auto out =
      transfer_tables(host, src.name(), tables, dst.profile(), dst.name(), o, [](const auto&) {});
  ASSERT_EQ(out.size(), 2u);
  const auto rows = [](const MysqlScratch& db, const std::string& sql) {
    return catalog::mysql_rows(db.profile(), db.name(), sql).rows;
  };
  for (const auto& [table, sql] : std::vector<std::pair<std::string, std::string>>{
           {"InvoiceLine",
            "SELECT COUNT(*), COUNT(DISTINCT InvoiceLineId), SUM(InvoiceId), SUM(TrackId), "
            "SUM(UnitPrice * Quantity) FROM InvoiceLine"},
           {"PlaylistTrack",
            "SELECT COUNT(*), COUNT(DISTINCT PlaylistId, TrackId), SUM(PlaylistId), "
            "SUM(TrackId), BIT_XOR(CRC32(CONCAT(PlaylistId, ',', TrackId))) FROM PlaylistTrack"}}) {
    SCOPED_TRACE(table);
    const auto report =
        std::find_if(out.begin(), out.end(), [&](const auto& x) { return x.table == table; });
    ASSERT_NE(report, out.end());
    ASSERT_FALSE(report->error) << *report->error;
    const Rows want = rows(src, sql);
    EXPECT_EQ(rows(dst, sql), want);
    EXPECT_EQ(std::to_string(report->rows_transferred), want.at(0).at(0).value_or(""));
  }
  EXPECT_EQ(rows(dst, "SELECT COUNT(*) FROM InvoiceLine"), (Rows{{"2240"}}));
  EXPECT_EQ(rows(dst, "SELECT COUNT(*) FROM PlaylistTrack"), (Rows{{"8715"}}));
  EXPECT_TRUE(testenv::tunnel_patch_ran(host.http_tunnel->url));
}

}  // namespace
}  // namespace quorsql::transfer
