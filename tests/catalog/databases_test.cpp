#include "catalog/databases.hpp"

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "catalog/charsets.hpp"
#include "catalog/properties.hpp"
#include "catalog/routines.hpp"
#include "catalog/row_count.hpp"
#include "catalog/sequences.hpp"
#include "catalog/snapshot.hpp"
#include "core/text.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::catalog {
namespace {

using test::MysqlScratch;
using test::PgScratch;

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(FirstCellRules, NamesDropNullAndEmptyTextsKeepEveryRow) {
  const TextRows rows{{"a", "b"},
                      {{"x", "1"}, {std::nullopt, "2"}, {"", "3"}, {}, {"x", "4"}, {"\xff", "5"}}};
  EXPECT_EQ(first_cell_names(rows), (std::vector<std::string>{"x", "x", "\xff"}));
  EXPECT_EQ(first_cell_texts(rows), (std::vector<std::string>{"x", "", "", "", "x", "\xff"}));
}

TEST(ListDatabases, SqliteAnswersMainWithoutOpeningTheFile) {
  Connection conn;
  conn.db_type = DbType::sqlite;
  conn.host = "/no/such/folder/none.db";
  EXPECT_EQ(list_databases(conn), (std::vector<std::string>{"main"}));
}

// SQL Server readers not built yet answer one clear text and touch nothing;
// a tunnel profile goes through its tunnel, whose key check answers before
// any request. The profiles point at a closed port, so any attempt on the
// pool would answer a driver error instead.
TEST(CatalogRefusals, SqlServerAndHttpTunnel) {
  Connection mssql;
  mssql.db_type = DbType::mssql;
  mssql.host = "127.0.0.1";
  mssql.port = 1;
  Connection tunnel;
  tunnel.db_type = DbType::mariadb;
  tunnel.host = "127.0.0.1";
  tunnel.port = 1;
  tunnel.http_tunnel = records::HttpTunnelConfig{};
  tunnel.http_tunnel->enabled = true;
  const std::string kMssql = "MSSQL not yet implemented";
  const std::string kTunnel = "Tunnel key must be 32 bytes (64 hex chars)";
  struct Case {
    const char* what;
    std::function<void(const Connection&)> run;
    bool mssql_refused;  // the others have a SQL Server path (tested with the scripted server)
  };
  const std::vector<Case> cases{
      {"list_databases", [](const Connection& c) { list_databases(c); }, false},
      {"list_functions", [](const Connection& c) { list_functions(c, "d"); }, false},
      {"list_triggers", [](const Connection& c) { list_triggers(c, "d"); }, false},
      {"count_table_rows", [](const Connection& c) { count_table_rows(c, "d", "t"); }, false},
      {"get_schema_snapshot", [](const Connection& c) { get_schema_snapshot(c, "d"); }, true},
      {"get_database_properties", [](const Connection& c) { get_database_properties(c, "d"); },
       false},
      {"get_server_charsets", [](const Connection& c) { get_server_charsets(c); }, true},
  };
  for (const auto& c : cases) {
    for (const auto& [conn, text] : {std::pair{&mssql, kMssql}, std::pair{&tunnel, kTunnel}}) {
      if (conn == &mssql && !c.mssql_refused) continue;
      try {
        c.run(*conn);
        ADD_FAILURE() << c.what << ": no error";
      } catch (const Error& e) {
        EXPECT_EQ(e.what(), text) << c.what;
      }
    }
  }
  // The sequence list has nothing to refuse where there are no sequences.
  EXPECT_TRUE(list_sequences(mssql, "d").empty());
  EXPECT_THROW(list_sequences(tunnel, "d"), Error);
}

TEST(MysqlListDatabases, EverySchemaSortedByName) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch db;
  Connection conn = db.profile();
  // A configured but disabled tunnel leaves the pool in charge.
  conn.http_tunnel = records::HttpTunnelConfig{};
  conn.http_tunnel->url = "http://127.0.0.1:1/tunnel.php";
  // Names whose order by bytes and by the server's case-free collation
  // differ, as other sessions' databases may: the server's order is kept.
  const std::string upper = db.name() + "_Z", lower = db.name() + "_a";
  db.sql("CREATE DATABASE `" + upper + "`");
  db.sql("CREATE DATABASE `" + lower + "`");
  const auto names = list_databases(conn);
  db.sql("DROP DATABASE `" + upper + "`");
  db.sql("DROP DATABASE `" + lower + "`");
  for (const char* s : {"information_schema", "mysql", "performance_schema", "sys"})
    EXPECT_TRUE(contains(names, s)) << s;
  EXPECT_TRUE(contains(names, db.name()));
  const auto at = [&](const std::string& n) { return std::find(names.begin(), names.end(), n); };
  EXPECT_LT(at(lower), at(upper));
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), [](const auto& a, const auto& b) {
    return core::ascii_upper(a) < core::ascii_upper(b);
  }));
  connections::close_pools(conn, "");
}

TEST(PgListDatabases, NoTemplatesAndAlwaysThroughPostgres) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch db;
  Connection conn = db.profile();
  conn.database = "no_such_database_here";
  const auto names = list_databases(conn);
  EXPECT_TRUE(contains(names, db.name()));
  EXPECT_TRUE(contains(names, "postgres"));
  EXPECT_FALSE(contains(names, "template0"));
  EXPECT_FALSE(contains(names, "template1"));
  connections::close_pools(conn, "postgres");

  conn.port = 1;
  conn.id += "-closed";
  EXPECT_THROW(list_databases(conn), Error);
}

}  // namespace
}  // namespace quorsql::catalog
