/*
 * Runs the catalog commands the way a client would, from JSON argument text to JSON answer text,
 * so argument decoding, the catalog call and the output format are tested together. The call
 * helper finds a command in the registered table and invokes it with the given arguments. SQLite
 * scratch files serve most tests, and one uses a MySQL-family server for stored routines. Wrong
 * arguments must fail with a message naming the command, before a connection is tried.
 */
#include "catalog/commands.hpp"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include "command/args.hpp"
#include "core/json_writer.hpp"
#include "support/command_call.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::catalog {
namespace {

// Runs one registered command body with `args` (JSON object text).
std::string call(const std::string& name, const std::string& args) {
  // Commands reached through here are also expected to be registered in task mode. A mismatch is
  // recorded as a failure, but the call still goes ahead.
  const command::CommandTable& table = test::commands_of<register_commands>();
  EXPECT_EQ(test::find_command(table, name).mode, command::Mode::task);
  return test::call_command(table, name, args);
}

// The path is written by the JSON helper, quotes included, because characters such as backslashes
// would otherwise break the argument text.
std::string sqlite_conn(const std::string& path) {
  std::string quoted;
  core::append_json_string(quoted, path);
  return R"({"db_type":"sqlite","host":)" + quoted + R"(,"port":0,"username":""})";
}

TEST(CatalogCommands, AnswerJsonOnSqlite) {
  test::SqliteScratch db;
  db.sql(
      "CREATE TABLE orders (id INTEGER PRIMARY KEY, n TEXT);"
      "CREATE TABLE orders_copy1 (id INTEGER);"
      "INSERT INTO orders (n) VALUES ('a'), ('b');"
      "CREATE VIEW \"v\"\"1\" AS SELECT n FROM orders;"
      "CREATE INDEX ix ON orders (n);"
      "CREATE TRIGGER tr AFTER INSERT ON orders BEGIN SELECT 1; END;");
  // The closing brace is left off on purpose, so each call can append its own arguments before
  // ending the object.
  const std::string c = R"({"conn":)" + sqlite_conn(db.profile().host) + R"(,"database":"main")";
  EXPECT_EQ(call("list_tables", c + "}"), R"(["orders","orders_copy1"])");
  // The view is named v"1, so the quote has to be escaped in the JSON answer.
  EXPECT_EQ(call("list_views", c + "}"), R"(["v\"1"])");
  // The primary key column is reported as nullable because SQLite shows a column as not null only
  // when it was declared so. The key order in this text is part of what is checked.
  EXPECT_EQ(call("list_columns", c + R"(,"table":"orders"})"),
            R"([{"name":"id","col_type":"INTEGER","nullable":true,"primary_key":true,)"
            R"("default_value":null,"comment":null,"auto_increment":false,"collation":null,)"
            R"("on_update":null,"extra":null,"domain":null},)"
            R"({"name":"n","col_type":"TEXT","nullable":true,"primary_key":false,)"
            R"("default_value":null,"comment":null,"auto_increment":false,"collation":null,)"
            R"("on_update":null,"extra":null,"domain":null}])");
  EXPECT_EQ(
      call("list_indexes", c + R"(,"table":"orders"})"),
      R"([{"name":"ix","columns":["n"],"unique":false,"index_type":"BTREE","sub_parts":[]}])");
  EXPECT_EQ(call("get_foreign_keys", c + "}"), "[]");
  // A null table means triggers of the whole database, unlike the table arguments above, which
  // name one table.
  EXPECT_EQ(call("list_trigger_info", c + R"(,"table":null})"),
            R"([{"name":"tr","table":"orders","timing":"AFTER","events":["INSERT"]}])");
  // A table that cannot be counted is left out of the answer, so "nope" neither fails the call nor
  // shows up as 0.
  EXPECT_EQ(call("get_table_row_counts", c + R"(,"tables":["orders","nope"]})"), R"({"orders":2})");
  EXPECT_EQ(call("get_table_row_counts", c + R"(,"tables":[]})"), "{}");
  EXPECT_EQ(call("table_name_available", c + R"(,"table":"v\"1"})"), "true");
  EXPECT_EQ(call("table_name_available", c + R"(,"table":"orders"})"), "false");
  // The name orders_copy1 is already taken by the setup, so the search moves on to the next
  // number.
  EXPECT_EQ(call("find_paste_name", c + R"(,"baseName":"orders"})"), R"("orders_copy2")");
}

TEST(CatalogCommands, RefuseMissingArgumentsAndUnreachableFiles) {
  test::SqliteScratch db;
  try {
    // The database is valid and only the table is missing, so the error can come from nothing but
    // the argument check. Its exact wording is compared.
    call("list_columns", R"({"conn":)" + sqlite_conn(db.profile().host) + R"(,"database":"main"})");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(),
                 "invalid args `table` for command `list_columns`: command list_columns missing "
                 "required key table");
  }
  // SQLite can create a missing file but not a missing folder, so opening this path fails and the
  // error must reach the caller.
  EXPECT_THROW(call("list_tables", R"({"conn":{"db_type":"sqlite","host":"/no/such/dir/x.db",)"
                                   R"("port":0,"username":""},"database":""})"),
               Error);
}

TEST(CatalogDatabaseCommands, AnswerJsonOnSqlite) {
  test::SqliteScratch db;
  db.sql(
      "CREATE TABLE t (id INTEGER PRIMARY KEY, n TEXT);"
      "INSERT INTO t (n) VALUES ('a'), ('b'), ('c');"
      "CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END;");
  // Kept apart from the longer prefix below, since some commands take a connection and no
  // database.
  const std::string conn = sqlite_conn(db.profile().host);
  const std::string c = R"({"conn":)" + conn + R"(,"database":"main")";
  EXPECT_EQ(call("list_databases", R"({"conn":)" + conn + "}"), R"(["main"])");
  EXPECT_EQ(call("list_functions", c + "}"), "[]");
  EXPECT_EQ(call("list_triggers", c + "}"), R"(["tr"])");
  EXPECT_EQ(call("list_sequences", c + "}"), "[]");
  EXPECT_EQ(call("count_table_rows", c + R"(,"table":"t"})"), "3");
  // Each table in the snapshot carries the same column records that list_columns returns, together
  // with its indexes.
  EXPECT_EQ(call("get_schema_snapshot", c + "}"),
            R"({"database":"main","tables":[{"name":"t","columns":[)"
            R"({"name":"id","col_type":"INTEGER","nullable":true,"primary_key":true,)"
            R"("default_value":null,"comment":null,"auto_increment":false,"collation":null,)"
            R"("on_update":null,"extra":null,"domain":null},)"
            R"({"name":"n","col_type":"TEXT","nullable":true,"primary_key":false,)"
            R"("default_value":null,"comment":null,"auto_increment":false,"collation":null,)"
            R"("on_update":null,"extra":null,"domain":null}],"indexes":[]}]})");
  EXPECT_EQ(call("get_database_properties", c + "}"),
            R"({"name":"main","charset":"UTF-8","collation":"BINARY","editable":false,)"
            R"("tables":[]})");
  // SQLite has no character sets to list, so the command passes on the error instead of answering
  // with an empty list.
  EXPECT_THROW(call("get_server_charsets", R"({"conn":)" + conn + "}"), Error);
}

TEST(CatalogDatabaseCommands, MysqlRoutinesAsRecords) {
  QUORSQL_REQUIRE_SERVER(mysql);
  test::MysqlScratch db;
  // The procedure is created before the function, yet the answer is expected with f first, so
  // creation order does not decide the result.
  db.sql("CREATE PROCEDURE p() SELECT 1");
  db.sql("CREATE FUNCTION f() RETURNS INT DETERMINISTIC RETURN 1");
  const auto& s = testenv::mysql_server();
  std::string conn = R"({"id":")" + db.profile().id + R"(","db_type":"mariadb","host":")" + s.host +
                     R"(","port":)" + std::to_string(s.port) + R"(,"username":)";
  // User name and password may contain quotes or backslashes, so they go through the JSON helper,
  // which also adds the surrounding quotes.
  core::append_json_string(conn, s.user);
  conn += R"(,"password":)";
  core::append_json_string(conn, s.password);
  conn += "}";
  EXPECT_EQ(call("list_functions", R"({"conn":)" + conn + R"(,"database":")" + db.name() + "\"}"),
            R"([{"name":"f","kind":"FUNCTION"},{"name":"p","kind":"PROCEDURE"}])");
}

// Wrong arguments are refused before any file or server is touched.
TEST(CatalogDatabaseCommands, RefuseBadArguments) {
  const std::string conn = sqlite_conn("/no/such/folder/none.db");
  // The cases cover a number where text is needed, null for a required text, a missing table, a
  // missing database and a missing connection.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"list_functions", R"({"conn":)" + conn + R"(,"database":7})"},
      {"list_triggers", R"({"conn":)" + conn + R"(,"database":null})"},
      {"count_table_rows", R"({"conn":)" + conn + R"(,"database":"main"})"},
      {"get_schema_snapshot", R"({"conn":)" + conn + "}"},
      {"list_databases", R"({"database":"main"})"},
  };
  for (const auto& [name, args] : cases) {
    try {
      call(name, args);
      // Records the failure without leaving the test, so the remaining cases still run. FAIL would
      // return at once.
      ADD_FAILURE() << name << ": no error";
    } catch (const Error& e) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // An error from opening the impossible path would not begin this way, which shows that the
      // arguments were checked first.
      EXPECT_EQ(std::string(e.what()).rfind("invalid args `", 0), 0u) << e.what();
      EXPECT_NE(std::string(e.what()).find("for command `" + name + "`"), std::string::npos)
          << e.what();
    }
  }
}

}  // namespace
}  // namespace quorsql::catalog
