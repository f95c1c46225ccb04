// SQL Server as source and as destination, on the scripted TDS server:
// the column catalogue read for the plan and the texts built from it, and
// the exact batches the executor sends.
#include <gtest/gtest.h>

#include "catalog/columns.hpp"
#include "engines/mssql/mssql_catalog.hpp"
#include "engines/tds_fixture.hpp"
#include "records/write.hpp"
#include "transfer/check_constraints.hpp"
#include "transfer/create_table.hpp"
#include "transfer/destination_defaults.hpp"
#include "transfer/exec_sql.hpp"
#include "transfer/index_statements.hpp"
#include "transfer/plan.hpp"

namespace quorsql::transfer {
namespace {

using quorsql::testing::bit;
using quorsql::testing::column_header;
using quorsql::testing::i32;
using quorsql::testing::int_col;
using quorsql::testing::nv;
using quorsql::testing::ScriptedMssql;
using quorsql::testing::text_col;
using quorsql::testing::Tokens;
using records::DbType;
using V = std::vector<std::string>;

// Checks the SQL built for SQL Server tables, in both directions, against a server that answers
// from a script. The helpers encode catalogue rows and register them under the column query's own
// text, so the code under test finds its answer when it sends that text. The source tests then
// turn the rows into CHECK expressions, CREATE TABLE texts and a plan. The destination test builds
// its statements first, scripts them and sends them, so a batch altered on the way would find no
// answer.
std::string column(const std::string& name, const std::string& type, bool nullable,
                   std::optional<std::string> def, bool key, std::optional<int32_t> len = {},
                   std::optional<int32_t> prec = {}, std::optional<int32_t> scale = {}) {
  return Tokens()
      .row({nv(name), nv(type), nv(nullable ? "YES" : "NO"), nv(def), bit(key), i32(len), i32(prec),
            i32(scale)})
      .bytes;
}

// Eleven columns, each chosen for a type or default that needs translating. A length of -1 is how
// SQL Server's catalogue reports (max), and the count given to done() has to follow the number of
// rows.
void script_orders(ScriptedMssql& ms) {
  ms.server.script(engines::mssql::mssql_columns_sql("Orders"),
                   column_header().bytes + column("id", "int", false, std::nullopt, true) +
                       column("qty", "tinyint", false, "((0))", false) +
                       column("note", "nvarchar", true, "(N'it''s')", false, -1) +
                       column("code", "nchar", true, std::nullopt, false, 4) +
                       column("price", "money", true, std::nullopt, false) +
                       column("ratio", "decimal", true, std::nullopt, false, {}, 10, 2) +
                       column("ref", "uniqueidentifier", true, "(newid())", false) +
                       column("at", "datetimeoffset", true, "(sysdatetimeoffset())", false) +
                       column("ver", "rowversion", false, std::nullopt, false) +
                       column("ok", "bit", false, "((1))", false) +
                       column("raw", "varbinary", true, std::nullopt, false, -1) +
                       Tokens().done(11, true).bytes);
}

// The source's CHECKs arrive like any engine's: read from sys.check_constraints,
// one added WITH NOCHECK marked, and written in another engine's words.
TEST(TransferMssqlSource, ChecksAreReadAndCarried) {
  // The name is split at the dot and each part bracketed, which doubles the ] inside it. The
  // result then sits in a string literal, which doubles the quote: O'rd]ers becomes [O'rd]]ers],
  // then [O''rd]]ers].
  EXPECT_EQ(mssql_check_constraints_sql("dbo.O'rd]ers"),
            "SELECT cc.name, cc.definition, CAST(cc.is_not_trusted AS int) FROM "
            "sys.check_constraints cc WHERE cc.parent_object_id = "
            "OBJECT_ID(N'[dbo].[O''rd]]ers]') ORDER BY cc.name");
  ScriptedMssql ms;
  ms.server.script(mssql_check_constraints_sql("Orders"),
                   Tokens()
                       .columns({text_col("name"), text_col("definition"), int_col("nocheck")})
                       .row({nv("CK_old"), nv("([price]<(100))"), i32(1)})
                       .row({nv("CK_qty"), nv("([qty]>=(0) AND [qty]<=(1000))"), i32(0)})
                       .done(2, true)
                       .bytes);
  const auto checks = table_check_constraints(ms.profile(), "shop", "Orders");
  // Only the parentheses around the whole definition are removed: ([price]<(100)) becomes
  // [price]<(100). The last field is true for CK_old, whose nocheck value is 1.
  EXPECT_EQ(checks, (std::vector<CheckConstraint>{
                        {"CK_old", "[price]<(100)", std::nullopt, true},
                        {"CK_qty", "[qty]>=(0) AND [qty]<=(1000)", std::nullopt, false}}));
  records::ColumnInfo qty;
  qty.name = "qty";
  const std::pair<DbType, const char*> carried[] = {
      {DbType::postgres, "\"qty\" >= (0) AND \"qty\" <= (1000)"},
      {DbType::mariadb, "`qty` >= (0) AND `qty` <= (1000)"},
      {DbType::sqlite, "\"qty\" >= (0) AND \"qty\" <= (1000)"}};
  // checks[1] is CK_qty. Its bracketed names take each destination's quotes, while the parentheses
  // around the numbers stay.
  for (const auto& [to, text] : carried)
    EXPECT_EQ(portable_check(checks[1].expression, DbType::mssql, to, {qty}),
              std::optional<std::string>(text));
}

TEST(TransferMssqlSource, ColumnsPlannedAndWrittenForEachDestination) {
  ScriptedMssql ms;
  script_orders(ms);
  const auto columns = catalog::table_columns(ms.profile(), "shop", "Orders");
  ASSERT_EQ(columns.size(), 11u);
  // nvarchar with length -1 must read as (max), which is what leads to LONGTEXT and TEXT below.
  EXPECT_EQ(columns[2].col_type, "nvarchar(max)");

  // SQL Server's tinyint runs from 0 to 255, so it becomes TINYINT UNSIGNED here and SMALLINT on
  // PostgreSQL, which has no one-byte integer. money has four decimals, hence DECIMAL(19,4). The
  // columns' defaults do not appear in the CREATE text; the plan below lists them as statements of
  // their own.
  EXPECT_EQ(transfer_create_table_sql("Orders", columns, DbType::mariadb, DbType::mssql,
                                      {true, true, false}, {}),
            "DROP TABLE IF EXISTS `Orders`;\n"
            "CREATE TABLE `Orders` (\n"
            "  `id` INT NOT NULL,\n"
            "  `qty` TINYINT UNSIGNED NOT NULL,\n"
            "  `note` LONGTEXT NULL,\n"
            "  `code` CHAR(4) NULL,\n"
            "  `price` DECIMAL(19,4) NULL,\n"
            "  `ratio` DECIMAL(10,2) NULL,\n"
            "  `ref` CHAR(36) NULL,\n"
            "  `at` DATETIME(6) NULL,\n"
            "  `ver` LONGBLOB NOT NULL,\n"
            "  `ok` TINYINT(1) NOT NULL,\n"
            "  `raw` LONGBLOB NULL,\n"
            "  PRIMARY KEY (`id`)\n"
            ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4");
  EXPECT_EQ(transfer_create_table_sql("Orders", columns, DbType::postgres, DbType::mssql, {}, {}),
            "CREATE TABLE \"Orders\" (\n"
            "  \"id\" INTEGER NOT NULL,\n"
            "  \"qty\" SMALLINT NOT NULL,\n"
            "  \"note\" TEXT,\n"
            "  \"code\" CHAR(4),\n"
            "  \"price\" NUMERIC(19,4),\n"
            "  \"ratio\" NUMERIC(10,2),\n"
            "  \"ref\" UUID,\n"
            "  \"at\" TIMESTAMP,\n"
            "  \"ver\" BYTEA NOT NULL,\n"
            "  \"ok\" BOOLEAN NOT NULL,\n"
            "  \"raw\" BYTEA,\n"
            "  PRIMARY KEY (\"id\")\n"
            ")");

  records::TransferOptions o;
  o.create_table = true;
  o.include_defaults = true;
  o.include_triggers = true;
  records::Connection pg;
  pg.db_type = DbType::postgres;
  // The destination profile carries only its type. This test scripts nothing but the column query,
  // and the plan must still come back without an error, with zero rows and no triggers.
  const auto plan = build_transfer_plan(ms.profile(), "shop", {"Orders"}, pg, o, {});
  ASSERT_EQ(plan.tables.size(), 1u);
  EXPECT_EQ(plan.src_engine, "SQL Server");
  EXPECT_EQ(plan.tables[0].error, std::nullopt);
  EXPECT_EQ(plan.tables[0].columns, 11u);
  EXPECT_EQ(plan.tables[0].rows, 0);
  EXPECT_EQ(plan.tables[0].triggers, V{});
  // Defaults lose their wrapping parentheses and the N prefix: ((0)) becomes 0 and (N'it''s')
  // becomes 'it''s'. Functions are replaced by PostgreSQL's own, such as newid() by
  // gen_random_uuid(). Five columns have a default but four statements are expected: the bit
  // column's ((1)) gives none.
  EXPECT_EQ(plan.tables[0].default_ddl,
            (V{"ALTER TABLE \"Orders\" ALTER COLUMN \"qty\" SET DEFAULT 0",
               "ALTER TABLE \"Orders\" ALTER COLUMN \"note\" SET DEFAULT 'it''s'",
               "ALTER TABLE \"Orders\" ALTER COLUMN \"ref\" SET DEFAULT gen_random_uuid()",
               "ALTER TABLE \"Orders\" ALTER COLUMN \"at\" SET DEFAULT CURRENT_TIMESTAMP"}));
}

TEST(TransferMssqlDestination, BatchesSentAsBuilt) {
  ScriptedMssql ms;
  std::vector<records::ColumnInfo> cols(3);
  // The values sit on the edges of the type mapping. An unsigned bigint reaches
  // 18446744073709551615, twenty digits and beyond SQL Server's bigint, so it becomes
  // DECIMAL(20,0). NVARCHAR(n) ends at 4000, so 4001 characters need NVARCHAR(MAX).
  cols[0].name = "id";
  cols[0].col_type = "bigint(20) unsigned";
  cols[0].primary_key = true;
  cols[0].auto_increment = true;
  cols[1].name = "na]me";
  cols[1].col_type = "varchar(4001)";
  cols[1].nullable = true;
  cols[1].default_value = "it's";
  cols[2].name = "flag";
  cols[2].col_type = "tinyint(1)";
  cols[2].default_value = "1";
  const std::string create = transfer_create_table_sql("o'rders]", cols, DbType::mssql,
                                                       DbType::mariadb, {true, true, false}, {});
  // The table name ends in ], so its quoted form ends in three: two for the doubled character and
  // one that closes. The single quote is doubled only inside the OBJECT_ID literal, not in the
  // bracketed names after it.
  EXPECT_EQ(create,
            "IF OBJECT_ID(N'[o''rders]]]', N'U') IS NOT NULL DROP TABLE [o'rders]]];\n"
            "CREATE TABLE [o'rders]]] (\n"
            "  [id] DECIMAL(20,0) NOT NULL,\n"
            "  [na]]me] NVARCHAR(MAX) NULL,\n"
            "  [flag] BIT NOT NULL,\n"
            "  PRIMARY KEY ([id])\n"
            ")");
  const auto defaults =
      transfer_default_statements("o'rders]", cols, DbType::mssql, DbType::mariadb);
  EXPECT_EQ(defaults, (V{"ALTER TABLE [o'rders]]] ADD DEFAULT 'it''s' FOR [na]]me]",
                         "ALTER TABLE [o'rders]]] ADD DEFAULT 1 FOR [flag]"}));
  // SQL Server has no prefix indexes, so the length of 10 is dropped and the whole column is
  // indexed; BTREE is not written either.
  const auto indexes = transfer_index_statements(
      "o'rders]", {{"ix_name", {"na]me"}, true, "BTREE", {std::optional<uint32_t>(10)}}},
      DbType::mariadb, DbType::mssql);
  EXPECT_EQ(indexes, V{"CREATE UNIQUE INDEX [ix_name] ON [o'rders]]] ([na]]me])"});

  for (const auto& text : {create, defaults[0], defaults[1], indexes[0]})
    ms.server.script(text, Tokens().done(0, true).bytes);
  transfer_exec_sql(ms.profile(), "shop", create);
  for (const auto& s : defaults) transfer_exec_sql(ms.profile(), "shop", s);
  transfer_exec_sql(ms.profile(), "shop", indexes[0]);
  const auto sent = ms.texts();
  // Guards the iterator arithmetic below, since end() - 4 is valid only with four or more texts.
  // Other batches may come before, so only the last four are compared.
  ASSERT_GE(sent.size(), 4u);
  EXPECT_EQ(V(sent.end() - 4, sent.end()), (V{create, defaults[0], defaults[1], indexes[0]}));

  // Shows that the scripted server rejects unknown text and that the failure reaches the caller as
  // an Error, which gives the four successful sends above their meaning.
  try {
    transfer_exec_sql(ms.profile(), "shop", "DROP TABLE [nope]");
    ADD_FAILURE() << "an unscripted batch succeeded";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("Unscripted statement: DROP TABLE [nope]"),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace quorsql::transfer
