#include "catalog/commands.hpp"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include "command/args.hpp"
#include "core/json_writer.hpp"
#include "scratch.hpp"

namespace quorsql::catalog {
namespace {

// Runs one registered command body with `args` (JSON object text).
std::string call(const std::string& name, const std::string& args) {
  static const command::CommandTable table = [] {
    command::CommandTable t;
    register_commands(t);
    return t;
  }();
  const command::CommandTable::Command* cmd = table.find(name);
  if (cmd == nullptr) throw std::runtime_error("no command " + name);
  EXPECT_EQ(cmd->mode, command::Mode::task);
  const std::optional<boost::json::value> payload = boost::json::parse(args);
  command::Args a(name, payload);
  return cmd->body(a);
}

std::string sqlite_conn(const testing::SqliteScratch& db) {
  std::string path;
  core::append_json_string(path, db.profile().host);
  return R"({"db_type":"sqlite","host":)" + path + R"(,"port":0,"username":""})";
}

TEST(CatalogCommands, AnswerJsonOnSqlite) {
  testing::SqliteScratch db;
  db.sql(
      "CREATE TABLE orders (id INTEGER PRIMARY KEY, n TEXT);"
      "CREATE TABLE orders_copy1 (id INTEGER);"
      "INSERT INTO orders (n) VALUES ('a'), ('b');"
      "CREATE VIEW \"v\"\"1\" AS SELECT n FROM orders;"
      "CREATE INDEX ix ON orders (n);"
      "CREATE TRIGGER tr AFTER INSERT ON orders BEGIN SELECT 1; END;");
  const std::string c = R"({"conn":)" + sqlite_conn(db) + R"(,"database":"main")";
  EXPECT_EQ(call("list_tables", c + "}"), R"(["orders","orders_copy1"])");
  EXPECT_EQ(call("list_views", c + "}"), R"(["v\"1"])");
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
  EXPECT_EQ(call("list_trigger_info", c + R"(,"table":null})"),
            R"([{"name":"tr","table":"orders","timing":"AFTER","events":["INSERT"]}])");
  EXPECT_EQ(call("get_table_row_counts", c + R"(,"tables":["orders","nope"]})"), R"({"orders":2})");
  EXPECT_EQ(call("get_table_row_counts", c + R"(,"tables":[]})"), "{}");
  EXPECT_EQ(call("table_name_available", c + R"(,"table":"v\"1"})"), "true");
  EXPECT_EQ(call("table_name_available", c + R"(,"table":"orders"})"), "false");
  EXPECT_EQ(call("find_paste_name", c + R"(,"baseName":"orders"})"), R"("orders_copy2")");
}

TEST(CatalogCommands, RefuseMissingArgumentsAndUnreachableFiles) {
  testing::SqliteScratch db;
  try {
    call("list_columns", R"({"conn":)" + sqlite_conn(db) + R"(,"database":"main"})");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(),
                 "invalid args `table` for command `list_columns`: command list_columns missing "
                 "required key table");
  }
  EXPECT_THROW(call("list_tables", R"({"conn":{"db_type":"sqlite","host":"/no/such/dir/x.db",)"
                                   R"("port":0,"username":""},"database":""})"),
               Error);
}

}  // namespace
}  // namespace quorsql::catalog
