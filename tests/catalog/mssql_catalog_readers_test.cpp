// The schema catalog on SQL Server, against the scripted TDS server, partly
// through the registered commands: the statements it receives, what the
// rows become and how failures come back.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "catalog/commands.hpp"
#include "catalog/foreign_keys.hpp"
#include "catalog/properties.hpp"
#include "catalog/routines.hpp"
#include "catalog/row_count.hpp"
#include "catalog/row_counts.hpp"
#include "catalog/sequences.hpp"
#include "catalog/triggers.hpp"
#include "command/args.hpp"
#include "core/error.hpp"
#include "engines/tds_fixture.hpp"
#include "records/write.hpp"
#include "support/command_call.hpp"

namespace quorsql::catalog {
namespace {

namespace t = quorsql::testing;
using t::Tokens;

// Runs a registered command by name with JSON argument text and returns its JSON reply, so a test
// covers argument parsing and output as well as the reader.
std::string call(const std::string& name, const std::string& args) {
  return test::call_command(test::commands_of<register_commands>(), name, args);
}

// Turns a thrown Error into its message so that failures can be compared as text. A call that
// succeeds gives "(no error)", which then shows up as a mismatch; exceptions of other types pass
// through to the test framework.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

// GoogleTest builds a new fixture for each test, so scripted statements and recorded logins do not
// carry over from one test to the next.
class MssqlCatalogReaders : public ::testing::Test {
 protected:
  // Builds the arguments for database shop. The extra text is pasted in before the closing brace,
  // so it must start with a comma, as in ,"table":"x".
  std::string args(const std::string& more = "") {
    return "{\"conn\":" + records::to_json(ms.profile()) + ",\"database\":\"shop\"" + more + "}";
  }
  t::ScriptedMssql ms;
};

TEST_F(MssqlCatalogReaders, ForeignKeysThroughTheCommand) {
  // The server answers by statement text, and a statement it has no script for comes back as an
  // error. Changing the reader's SQL therefore means changing this string too.
  const std::string sql =
      "SELECT tp.name AS table_name, cp.name AS column_name, tr.name AS referenced_table, "
      "cr.name AS referenced_column, fk.name AS constraint_name, fkc.constraint_column_id, "
      "fk.delete_referential_action_desc, fk.update_referential_action_desc FROM "
      "sys.foreign_keys fk JOIN sys.tables tp ON fk.parent_object_id = tp.object_id JOIN "
      "sys.tables tr ON fk.referenced_object_id = tr.object_id JOIN sys.foreign_key_columns fkc "
      "ON fk.object_id = fkc.constraint_object_id JOIN sys.columns cp ON fkc.parent_object_id = "
      "cp.object_id AND fkc.parent_column_id = cp.column_id JOIN sys.columns cr ON "
      "fkc.referenced_object_id = cr.object_id AND fkc.referenced_column_id = cr.column_id "
      "ORDER BY tp.name, fk.name, fkc.constraint_column_id";
  Tokens tk;
  tk.columns({t::text_col("table_name"), t::text_col("column_name"),
              t::text_col("referenced_table"), t::text_col("referenced_column"),
              t::text_col("constraint_name"), t::int_col("constraint_column_id"), t::text_col("d"),
              t::text_col("u")});
  // Rule words arrive in catalog form: SET_NULL becomes SET NULL, and NO_ACTION becomes null
  // because it is the default.
  tk.row({t::nv("lines"), t::nv("a"), t::nv("orders"), t::nv("x"), t::nv("fk_l"), t::i32(1),
          t::nv("SET_NULL"), t::nv("NO_ACTION")});
  // Rule words are also trimmed and put in upper case, so " cascade " becomes CASCADE.
  tk.row({t::nv("lines"), t::nv("b"), t::nv("orders"), t::nv("y"), t::nv("fk_l"), t::i32(2),
          t::nv(" cascade "), t::nv(std::nullopt)});
  // Nulls do not drop the row: the missing column name becomes an empty string and the missing
  // ordinal becomes 1. An empty update rule counts as none.
  tk.row({t::nv("notes"), t::nv(std::nullopt), t::nv("o"), t::nv("z"), t::nv("fk_n"),
          t::i32(std::nullopt), t::nv("SET_DEFAULT"), t::nv("")});
  ms.server.script(sql, tk.done(3, true).bytes);
  EXPECT_EQ(call("get_foreign_keys", args()),
            R"([{"table_name":"lines","column_name":"a","referenced_table":"orders",)"
            R"("referenced_column":"x","constraint_name":"fk_l","ordinal":1,)"
            R"("on_delete":"SET NULL","on_update":null},)"
            R"({"table_name":"lines","column_name":"b","referenced_table":"orders",)"
            R"("referenced_column":"y","constraint_name":"fk_l","ordinal":2,)"
            R"("on_delete":"CASCADE","on_update":null},)"
            R"({"table_name":"notes","column_name":"","referenced_table":"o",)"
            R"("referenced_column":"z","constraint_name":"fk_n","ordinal":1,)"
            R"("on_delete":"SET DEFAULT","on_update":null}])");
  // Foreign keys live in the catalog of each database, so the login has to name the requested one.
  EXPECT_EQ(ms.server.logins().back().database, "shop");
  EXPECT_EQ(error_of([&] {
              call("get_foreign_keys",
                   "{\"conn\":" + records::to_json(ms.profile("nope")) + ",\"database\":\"shop\"}");
            }),
            "MSSQL login: Login failed for user 'sa'. (error 18456)");
}

TEST_F(MssqlCatalogReaders, TriggerDetailsOfOneTableOrAll) {
  const std::string base =
      "SELECT t.name, OBJECT_NAME(t.parent_id), CASE WHEN t.is_instead_of_trigger = 1 THEN "
      "'INSTEAD OF' ELSE 'AFTER' END, STUFF((SELECT ',' + te.type_desc FROM sys.trigger_events "
      "te WHERE te.object_id = t.object_id ORDER BY te.type FOR XML PATH('')), 1, 1, '') FROM "
      "sys.triggers t WHERE t.parent_class_desc = 'OBJECT_OR_COLUMN' AND t.is_ms_shipped = 0";
  const std::string order = " ORDER BY OBJECT_NAME(t.parent_id), t.name";
  const auto cols =
      std::vector<Tokens::Col>{t::text_col(""), t::text_col(""), t::text_col(""), t::text_col("")};
  // The table filter goes between the fixed conditions and the ORDER BY, with the name as an N''
  // literal whose quote is doubled: o'x is sent as N'o''x'.
  ms.server.script(
      base + " AND OBJECT_NAME(t.parent_id) = N'o''x'" + order,
      Tokens()
          .columns(cols)
          .row({t::nv("tr1"), t::nv("o'x"), t::nv("INSTEAD OF"), t::nv("INSERT,UPDATE")})
          .row({t::nv("tr2"), t::nv("o'x"), t::nv("AFTER"), t::nv(std::nullopt)})
          .done(2, true)
          .bytes);
  // The statement without a table filter serves both calls below, since an empty table and a null
  // table each mean all tables.
  ms.server.script(base + order, Tokens().columns(cols).done(0, true).bytes);
  // The comma-joined event text is split into a list, and a null text gives an empty list rather
  // than one empty event.
  EXPECT_EQ(call("list_trigger_info", args(",\"table\":\"o'x\"")),
            R"([{"name":"tr1","table":"o'x","timing":"INSTEAD OF","events":["INSERT","UPDATE"]},)"
            R"({"name":"tr2","table":"o'x","timing":"AFTER","events":[]}])");
  EXPECT_EQ(call("list_trigger_info", args(",\"table\":\"\"")), "[]");
  EXPECT_EQ(call("list_trigger_info", args(",\"table\":null")), "[]");
}

TEST_F(MssqlCatalogReaders, DatabasesRoutinesAndTriggerNames) {
  ms.server.script("SELECT name FROM sys.databases WHERE state_desc = 'ONLINE' ORDER BY name",
                   Tokens()
                       .columns({t::text_col("name")})
                       .row({t::nv("master")})
                       .row({t::nv("shop")})
                       .done(2, true)
                       .bytes);
  // The type column is two characters wide, so a procedure arrives as "P " with a trailing space
  // and must still be recognised.
  ms.server.script(
      "SELECT name, type FROM sys.objects WHERE type IN ('FN','IF','TF','FS','FT','P','PC') AND "
      "is_ms_shipped = 0 ORDER BY type, name",
      Tokens()
          .columns({t::text_col("name"), {"type", t::ti_varchar(2, t::kLatin1Collation)}})
          .row({t::nv("f"), t::v_varchar("IF")})
          .row({t::nv("p"), t::v_varchar("P ")})
          .row({t::nv(std::nullopt), t::v_varchar("PC")})
          .done(3, true)
          .bytes);
  ms.server.script(
      "SELECT t.name FROM sys.triggers t WHERE t.parent_class_desc = 'OBJECT_OR_COLUMN' AND "
      "t.is_ms_shipped = 0 ORDER BY t.name",
      Tokens()
          .columns({t::text_col("name")})
          .row({t::nv("a")})
          .row({t::nv(std::nullopt)})
          .row({t::nv("")})
          .row({t::nv("b")})
          .done(4, true)
          .bytes);
  EXPECT_EQ(call("list_databases", args()), R"(["master","shop"])");
  // The database list is read through master although the arguments name shop. The check stands
  // right after the call because back() shows only the latest login.
  EXPECT_EQ(ms.server.logins().back().database, "master");
  // A routine whose name is null is kept with an empty name, so the list has as many entries as
  // there were rows.
  EXPECT_EQ(list_functions(ms.profile(), "shop"),
            (std::vector<FunctionInfo>{{"f", "FUNCTION"}, {"p", "PROCEDURE"}, {"", "PROCEDURE"}}));
  // Trigger names follow the other rule: the null and the empty one are both dropped, which leaves
  // two of four rows.
  EXPECT_EQ(list_triggers(ms.profile(), "shop"), (std::vector<std::string>{"a", "b"}));
  // No sequence statement is scripted, so the empty list has to come without a query that the
  // server would refuse.
  EXPECT_TRUE(list_sequences(ms.profile(), "shop").empty());
}

TEST_F(MssqlCatalogReaders, ExactCountOfOneTable) {
  // Each scripted count is the length of the table name, so 10, 3 and 5 show which statement was
  // answered. A name is split at its first dot only, which makes s.t.x the table t.x in schema s,
  // and a closing bracket is doubled inside the quotes.
  for (const auto& [table, sql] : std::vector<std::pair<std::string, std::string>>{
           {"dbo.Orders", "SELECT COUNT_BIG(*) FROM [dbo].[Orders]"},
           {"a]b", "SELECT COUNT_BIG(*) FROM [a]]b]"},
           {"s.t.x", "SELECT COUNT_BIG(*) FROM [s].[t.x]"}})
    ms.server.script(sql, t::one_count(table.size()));
  EXPECT_EQ(count_table_rows(ms.profile(), "shop", "dbo.Orders"), 10);
  EXPECT_EQ(call("count_table_rows", args(",\"table\":\"a]b\"")), "3");
  EXPECT_EQ(count_table_rows(ms.profile(), "shop", "s.t.x"), 5);
  // The server's message comes back with its error number appended, and the statement in it shows
  // that a name without a dot gets no schema prefix.
  EXPECT_EQ(error_of([&] { count_table_rows(ms.profile(), "shop", "missing"); }),
            "Unscripted statement: SELECT COUNT_BIG(*) FROM [missing] (error 2812)");
}

TEST_F(MssqlCatalogReaders, StatisticalCountsOfTheRequestedTables) {
  const std::string sql =
      "SELECT t.name AS table_name, SUM(p.rows) AS cnt FROM sys.tables t JOIN sys.partitions p "
      "ON t.object_id = p.object_id WHERE p.index_id IN (0, 1) GROUP BY t.name";
  // The columns arrive in the opposite order to the SELECT list, so the reader passes only if it
  // finds them by name.
  ms.server.script(sql, Tokens()
                            .columns({t::bigint_col("cnt"), t::text_col("table_name")})
                            .row({t::i64(12), t::nv("orders")})
                            .row({t::i64(3), t::nv("Lines")})
                            .row({t::i64(99), t::nv("other")})
                            .done(3, true)
                            .bytes);
  // Table names are matched by exact case, so Lines does not answer for lines, which is left out
  // rather than reported as 0. The unrequested other is dropped, and asking for orders twice gives
  // one key.
  EXPECT_EQ(call("get_table_row_counts", args(",\"tables\":[\"orders\",\"lines\",\"orders\"]")),
            R"({"orders":12})");
  // A login that fails is an error, not an empty answer.
  EXPECT_EQ(error_of([&] { get_table_row_counts(ms.profile("nope"), "shop", {"orders"}); }),
            "MSSQL login: Login failed for user 'sa'. (error 18456)");
  // An empty table list is answered before any login; with this profile a connection attempt would
  // raise the error checked above.
  EXPECT_TRUE(get_table_row_counts(ms.profile("nope"), "shop", {}).empty());
}

TEST_F(MssqlCatalogReaders, DatabasePropertiesFromMaster) {
  // The name is pasted in as it stands, so callers pass it already escaped, as with O''Neil below.
  const auto sql = [](const std::string& name) {
    return "SELECT CAST(collation_name AS NVARCHAR(256)), CAST(COLLATIONPROPERTY(collation_name, "
           "'CodePage') AS NVARCHAR(16)) FROM sys.databases WHERE name = N'" +
           name + "'";
  };
  const auto answer = [](const std::optional<std::string>& coll,
                         const std::optional<std::string>& cp) {
    return Tokens()
        .columns({t::text_col(""), t::text_col("")})
        .row({t::nv(coll), t::nv(cp)})
        .done(1, true)
        .bytes;
  };
  ms.server.script(sql("O''Neil"), answer("Latin1_General_100_CI_AS_SC_UTF8", "65001"));
  ms.server.script(sql("old"), answer("SQL_Latin1_General_CP1_CI_AS", "1252"));
  // Here the database exists but has no collation, which gives empty texts. That differs from the
  // next script, where no row at all means the database was not found.
  ms.server.script(sql("odd"), answer(std::nullopt, std::nullopt));
  ms.server.script(sql("none"),
                   Tokens().columns({t::text_col(""), t::text_col("")}).done(0, true).bytes);
  // Code page 65001 is spelled out as UTF-8 (CP65001), while others just get the prefix, as 1252
  // becomes CP1252.
  EXPECT_EQ(call("get_database_properties",
                 "{\"conn\":" + records::to_json(ms.profile()) + ",\"database\":\"O'Neil\"}"),
            R"x({"name":"O'Neil","charset":"UTF-8 (CP65001)",)x"
            R"("collation":"Latin1_General_100_CI_AS_SC_UTF8","editable":false,"tables":[]})");
  // As with the database list, the login goes to master and not to the database being described.
  EXPECT_EQ(ms.server.logins().back().database, "master");
  const auto old = get_database_properties(ms.profile(), "old");
  EXPECT_EQ(old.charset, "CP1252");
  EXPECT_EQ(old.collation, "SQL_Latin1_General_CP1_CI_AS");
  const auto odd = get_database_properties(ms.profile(), "odd");
  EXPECT_EQ(odd.charset, "");
  EXPECT_EQ(odd.collation, "");
  EXPECT_EQ(error_of([&] { get_database_properties(ms.profile(), "none"); }),
            "Database 'none' not found");
}

}  // namespace
}  // namespace quorsql::catalog
