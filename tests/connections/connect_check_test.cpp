#include <filesystem>

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include "command/args.hpp"
#include "command/command_table.hpp"
#include "connections/commands.hpp"
#include "connections/connect_options.hpp"
#include "connections/connection_test.hpp"
#include "connections/pool_registry.hpp"
#include "connections/server_version.hpp"
#include "core/error.hpp"
#include "support/command_call.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::connections {
namespace {

using test::mysql_profile;
using test::pg_profile;
using test::ssl;

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.text();
  }
  return "";
}

TEST(TestConnection, MysqlDropsTheCachedPoolOfItsKey) {
  QUORSQL_REQUIRE_SERVER(mysql);
  auto conn = mysql_profile("test-conn-mysql");
  const std::string db = *conn.database;
  auto before = get_mysql_pool(conn, db);
  auto other_db = get_mysql_pool(conn, "");
  EXPECT_EQ(test_connection(conn), "Connected successfully");
  EXPECT_EQ(cached_mysql_pool(conn, db), nullptr);
  EXPECT_FALSE(before->is_closed()) << "holders go on using it";
  EXPECT_EQ(before->acquire()->query_value("SELECT 1"), "1");
  EXPECT_EQ(cached_mysql_pool(conn, ""), other_db) << "other databases stay cached";

  // A failed test removes the entry too; absent database is the empty name.
  auto no_db = conn;
  no_db.database.reset();
  EXPECT_EQ(cached_mysql_pool(no_db, ""), other_db);
  no_db.password = "wrong";
  EXPECT_TRUE(error_of([&] {
                test_connection(no_db);
              }).starts_with("error returned from database: 1045 (28000): "));
  EXPECT_EQ(cached_mysql_pool(no_db, ""), nullptr);

  // A disabled HTTP tunnel is ignored.
  conn.http_tunnel = records::HttpTunnelConfig{};
  EXPECT_EQ(test_connection(conn), "Connected successfully");
  close_pools(conn, "");
}

TEST(TestConnection, SslRowsAgainstTheRealServers) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  const auto& my = testenv::mysql_server();
  const auto& pg = testenv::postgres_server();
  struct Case {
    const char* mode;
    std::string ca;
    bool connects;
  };
  const Case cases[] = {
      {"disable", "", true},
      {"prefer", "", true},
      {"require", "", true},
      {"verify-ca", my.ca_cert, true},
      {"verify-full", my.ca_cert, true},
      {"verify-ca", my.other_ca_cert, false},
      {"verify-full", my.other_ca_cert, false},
      {"Verify-Full", my.ca_cert, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << c.ca);
    auto m = mysql_profile("ssl-rows");
    m.ssl = ssl(c.mode, c.ca);
    auto p = pg_profile("ssl-rows");
    p.ssl = ssl(c.mode, c.ca == my.ca_cert ? pg.ca_cert : c.ca == "" ? "" : pg.other_ca_cert);
    if (c.connects) {
      EXPECT_EQ(test_connection(m), "Connected successfully");
      EXPECT_EQ(test_connection(p), "Connected successfully");
    } else {
      EXPECT_NE(error_of([&] { test_connection(m); }), "");
      EXPECT_NE(error_of([&] { test_connection(p); }), "");
    }
  }
  // Ruled out by the engine: verify-identity is a MySQL word only.
  auto p = pg_profile("ssl-rows");
  p.ssl = ssl("verify-identity", pg.ca_cert);
  EXPECT_NE(error_of([&] { test_connection(p); }).find("Unknown SSL mode"), std::string::npos);
  auto m = mysql_profile("ssl-rows");
  m.ssl = ssl("verify-identity", my.ca_cert);
  EXPECT_EQ(test_connection(m), "Connected successfully");
}

TEST(TestConnection, PostgresDatabaseDefaults) {
  QUORSQL_REQUIRE_SERVER(postgres);
  auto conn = pg_profile("test-conn-pg");
  conn.database.reset();
  auto cached = get_pg_pool(conn, "postgres");
  EXPECT_EQ(test_connection(conn), "Connected successfully");
  EXPECT_EQ(cached_pg_pool(conn, "postgres"), nullptr) << "absent database means postgres";

  // Present but empty: no database name, so the server's default one.
  conn.database = "";
  const std::string err = error_of([&] { test_connection(conn); });
  if (!err.empty()) {
    EXPECT_NE(err.find("database \"" + conn.username + "\" does not exist"), std::string::npos)
        << err;
  }
  conn.database = "no_such_db";
  EXPECT_NE(error_of([&] { test_connection(conn); }).find("\"no_such_db\""), std::string::npos);
}

TEST(TestConnection, SqliteAndSqlServer) {
  testenv::TempDir dir;
  records::Connection conn;
  conn.db_type = records::DbType::sqlite;
  conn.host = (dir / "missing.db").string();
  EXPECT_NE(error_of([&] { test_connection(conn); }), "");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.db"));
  engines::sqlite::Database::open(conn.host, engines::sqlite::OpenMode::read_write_create);
  EXPECT_EQ(test_connection(conn), "Connected successfully");
  EXPECT_EQ(get_server_version(conn), std::string("SQLite ") + sqlite3_libversion());

  records::Connection mssql;
  mssql.db_type = records::DbType::mssql;
  mssql.host = "127.0.0.1";
  mssql.port = 1;  // nothing listens: the version answer needs no server
  EXPECT_EQ(get_server_version(mssql), "SQL Server");
  std::string seen_db;
  set_mssql_login_test([&](const records::Connection&, const std::string& db) { seen_db = db; });
  EXPECT_EQ(test_connection(mssql), "Connected successfully");
  EXPECT_EQ(seen_db, "master");
  mssql.database = "";
  test_connection(mssql);
  EXPECT_EQ(seen_db, "");
  set_mssql_login_test(nullptr);
}

// Runs before HttpTunnelBranch, which replaces the tunnel operations.
TEST(TestConnection, HttpTunnelAgainstTheGeneratedEndpoint) {
  QUORSQL_REQUIRE_SERVER(tunnel);
  records::Connection conn = mysql_profile("tunnel-test");
  records::HttpTunnelConfig t;
  t.enabled = true;
  t.url = testenv::tunnel_endpoint().url;
  t.key = testenv::tunnel_endpoint().key;
  conn.http_tunnel = t;
  const std::string answer = test_connection(conn);
  EXPECT_TRUE(answer.starts_with("Connected through HTTP tunnel (PHP 8.")) << answer;
  EXPECT_NE(answer.find(", server 10."), std::string::npos) << answer;
  EXPECT_NE(get_server_version(conn).find("MariaDB"), std::string::npos);
  EXPECT_TRUE(detect_server_version(conn).is_mariadb);
  // The same server as the direct road sees.
  const auto direct = mysql_profile("tunnel-test-direct");
  EXPECT_EQ(get_server_version(conn), get_server_version(direct));
  EXPECT_EQ(detect_server_version(conn), detect_server_version(direct));
  close_pools(direct, "");
  // The endpoint's database login failure is the answer, and the version
  // reader then knows no version.
  records::Connection wrong = conn;
  wrong.password = "wrong";
  EXPECT_NE(error_of([&] { test_connection(wrong); }).find("Access denied"), std::string::npos);
  EXPECT_EQ(detect_server_version(wrong), (MysqlVersion{0, false}));
  conn.http_tunnel->key = std::string(64, '0');
  EXPECT_TRUE(error_of([&] { test_connection(conn); }).starts_with("Endpoint returned 404"));
}

TEST(TestConnection, HttpTunnelBranch) {
  std::vector<std::string> queries;
  uint32_t protocol = 2;
  std::optional<std::string> version = "10.11.6-MariaDB";
  HttpTunnelOps ops;
  ops.handshake = [&](const records::HttpTunnelConfig&) {
    return HttpTunnelOps::Handshake{"8.2.1", protocol};
  };
  ops.outdated_message = [](const HttpTunnelOps::Handshake& h) -> std::optional<std::string> {
    if (h.protocol > 2) return std::nullopt;
    return "outdated v" + std::to_string(h.protocol);
  };
  ops.query_value = [&](const records::Connection&, const std::string& db, const std::string& sql) {
    queries.push_back(db + "|" + sql);
    return version;
  };
  set_http_tunnel_ops(ops);

  records::Connection conn;
  conn.db_type = records::DbType::mysql;
  conn.http_tunnel = records::HttpTunnelConfig{};
  conn.http_tunnel->enabled = true;
  EXPECT_EQ(error_of([&] { test_connection(conn); }), "outdated v2");
  EXPECT_TRUE(queries.empty()) << "no query to an outdated script";

  protocol = 3;
  conn.database = "shop";
  EXPECT_EQ(test_connection(conn),
            "Connected through HTTP tunnel (PHP 8.2.1, server 10.11.6-MariaDB)");
  EXPECT_EQ(get_server_version(conn), "10.11.6-MariaDB");
  EXPECT_EQ(detect_server_version(conn), (MysqlVersion{101106, true}));
  version.reset();
  EXPECT_EQ(test_connection(conn), "Connected through HTTP tunnel (PHP 8.2.1, server )");
  EXPECT_EQ(get_server_version(conn), "");
  EXPECT_EQ(detect_server_version(conn), (MysqlVersion{0, false}));
  EXPECT_EQ(queries, (std::vector<std::string>{"shop|SELECT VERSION()", "|SELECT VERSION()",
                                               "|SELECT VERSION()", "shop|SELECT VERSION()",
                                               "|SELECT VERSION()", "|SELECT VERSION()"}));
  set_http_tunnel_ops({});
  EXPECT_NE(error_of([&] { test_connection(conn); }), "");
}

TEST(TestConnection, CommandsAnswerJsonStrings) {
  const command::CommandTable& table = test::commands_of<register_commands>();
  const auto* cmd = table.find("get_server_version");
  ASSERT_NE(cmd, nullptr);
  EXPECT_EQ(cmd->mode, command::Mode::task);
  ASSERT_NE(table.find("test_connection"), nullptr);

  EXPECT_EQ(test::call_command(
                table, "get_server_version",
                R"({"conn": {"db_type": "mssql", "host": "h", "port": 1433, "username": "sa"}})"),
            "\"SQL Server\"");
  EXPECT_NE(error_of([&] { test::call_command(table, "get_server_version", "{}"); }), "");
}

TEST(ServerVersion, FromTheRealServers) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  auto my = mysql_profile("version-mysql");
  const std::string text = get_server_version(my);
  EXPECT_NE(text.find("MariaDB"), std::string::npos) << text;
  EXPECT_NE(cached_mysql_pool(my, ""), nullptr) << "the empty-name pool stays cached";
  auto v = detect_server_version(my);
  EXPECT_TRUE(v.is_mariadb);
  EXPECT_GE(v.number, 101100u);
  EXPECT_LT(v.number, 101200u);

  auto pg = pg_profile("version-pg");
  pg.database = "quorsql_elsewhere";
  EXPECT_TRUE(get_server_version(pg).starts_with("PostgreSQL 15")) << "connects to postgres";
  EXPECT_NE(cached_pg_pool(pg, "postgres"), nullptr);
  EXPECT_EQ(detect_server_version(pg), (MysqlVersion{0, false}));

  my.password = "wrong";
  my.id = "version-wrong";
  EXPECT_EQ(detect_server_version(my), (MysqlVersion{0, false}));
  close_pools(mysql_profile("version-mysql"), "");
  close_pools(pg, "postgres");
}

}  // namespace
}  // namespace quorsql::connections
