// Catalog queries and the table script, assembled from scripted rows.
#include "engines/mssql/mssql_catalog.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "tds_server.hpp"

namespace quorsql::engines::mssql {
namespace {

namespace t = quorsql::testing;
using t::Tokens;

// nv, in and bt encode one cell for the columns that tc, ic and bc declare. The pairs must match,
// because the client reads a value's length in the form its column type announces, and NULL is
// part of that form.
std::string nv(const std::optional<std::string>& s) {
  return s ? t::v_nvarchar(*s) : t::v_null_short();
}
// The cast keeps the bit pattern of a negative number, so -1, the length of a max column, goes out
// as four bytes with all bits set.
std::string in(std::optional<int32_t> v) {
  return v ? t::v_bytelen(t::v_le(static_cast<uint32_t>(*v), 4)) : t::v_null_bytelen();
}
std::string bt(std::optional<bool> v) {
  return v ? t::v_bytelen(t::v_le(*v, 1)) : t::v_null_bytelen();
}
Tokens::Col tc(const char* n) { return {n, t::ti_nvarchar(256)}; }
Tokens::Col ic(const char* n) { return {n, t::ti_bytelen(0x26, 4)}; }
Tokens::Col bc(const char* n) { return {n, t::ti_bytelen(0x68, 1)}; }

// Each test gets its own server, and with it its own scripts, recorded requests and port. The
// certificate is self-signed, which the profile below accepts because it sets no SSL options.
class MssqlCatalog : public ::testing::Test {
 protected:
  MssqlCatalog()
      : server_([] {
          t::TdsServer::Options o;
          o.cert_file = t::TestCerts::get().self_cert;
          o.key_file = t::TestCerts::get().self_key;
          return o;
        }()) {}
  // Builds the profile on each call, with the port that the running server actually got.
  records::Connection p() {
    records::Connection c;
    c.db_type = records::DbType::mssql;
    c.host = "127.0.0.1";
    c.port = server_.port();
    c.username = "sa";
    c.password = "Secret'1 x";
    return c;
  }
  t::TdsServer server_;
};

TEST_F(MssqlCatalog, ListsAndDefinitions) {
  // Answers are looked up by the exact SQL text, so scripting with the production constant also
  // checks that the client sends that text. The NULL name in the middle must be skipped: three
  // rows give two databases.
  server_.script(kMssqlDatabasesSql, Tokens()
                                         .columns({tc("name")})
                                         .row({nv("master")})
                                         .row({nv(std::nullopt)})
                                         .row({nv("shop")})
                                         .done(3, true)
                                         .bytes);
  server_.script(kMssqlViewsSql, Tokens().columns({tc("")}).done(0, true).bytes);
  // The quote in the name is doubled inside the literal. A NULL definition, the answer for an
  // object that is missing or unreadable, comes back as empty text.
  server_.script(mssql_definition_sql("dbo.v'x"),
                 Tokens().columns({tc("")}).row({nv(std::nullopt)}).done(1, true).bytes);
  server_.script(
      mssql_definition_sql("dbo.v"),
      Tokens().columns({tc("")}).row({nv("CREATE VIEW v AS SELECT 1")}).done(1, true).bytes);
  EXPECT_EQ(mssql_list_databases(p()), (std::vector<std::string>{"master", "shop"}));
  // Listing databases takes no database argument, so the login goes to master.
  EXPECT_EQ(server_.logins().back().database, "master");
  EXPECT_TRUE(mssql_list_views(p(), "shop").empty());
  EXPECT_EQ(mssql_view_definition(p(), "shop", "dbo.v'x"), "");
  EXPECT_EQ(mssql_routine_definition(p(), "shop", "dbo.v"), "CREATE VIEW v AS SELECT 1");
  EXPECT_EQ(server_.requests().back().sql, "SELECT OBJECT_DEFINITION(OBJECT_ID(N'dbo.v'))");
  EXPECT_EQ(mssql_definition_sql("dbo.v'x"), "SELECT OBJECT_DEFINITION(OBJECT_ID(N'dbo.v''x'))");
}

// Same-named tables in two schemas: each lookup stays in its own schema.
TEST_F(MssqlCatalog, ColumnAndIndexQueriesKeepTheSchema) {
  // The name is quoted twice over: brackets for the identifier, then a string literal around it.
  // Only the literal doubles the apostrophe.
  const std::string sales = mssql_columns_sql("sales.O'Brien");
  EXPECT_NE(sales.find("c.TABLE_SCHEMA = OBJECT_SCHEMA_NAME(OBJECT_ID(N'[sales].[O''Brien]')) AND "
                       "c.TABLE_NAME = N'O''Brien'"),
            std::string::npos)
      << sales;
  EXPECT_NE(sales.find("tc.TABLE_SCHEMA = OBJECT_SCHEMA_NAME(OBJECT_ID(N'[sales].[O''Brien]')) AND "
                       "tc.TABLE_NAME = N'O''Brien'"),
            std::string::npos);
  // Without a schema just the table name is bracketed, and OBJECT_ID resolves it by the login's
  // default schema.
  EXPECT_NE(mssql_columns_sql("Orders").find("OBJECT_ID(N'[Orders]')"), std::string::npos);
  // A closing bracket inside a name is doubled, or it would end the identifier early.
  EXPECT_NE(
      mssql_indexes_sql("sales.Order]s")
          .find("WHERE t.object_id = OBJECT_ID(N'[sales].[Order]]s]') AND i.name IS NOT NULL"),
      std::string::npos);

  // The rows mix plain values with the awkward ones: a type name with spaces around it, NULL
  // flags, and lengths or precisions that do not apply to the type.
  server_.script(
      mssql_columns_sql("sales.Orders"),
      Tokens()
          .columns({tc("COLUMN_NAME"), tc("DATA_TYPE"), tc("IS_NULLABLE"), tc("COLUMN_DEFAULT"),
                    bc("IS_PK"), ic("CHAR_LEN"), ic("NUM_PREC"), ic("NUM_SCALE")})
          .row({nv("id"), nv("int"), nv("NO"), nv(std::nullopt), bt(true), in(std::nullopt), in(10),
                in(0)})
          .row({nv("note"), nv(" nvarchar "), nv(std::nullopt), nv("(N'')"), bt(false), in(-1),
                in(std::nullopt), in(std::nullopt)})
          .row({nv("price"), nv("decimal"), nv("YES"), nv("((0))"), bt(std::nullopt),
                in(std::nullopt), in(10), in(2)})
          .done(3, true)
          .bytes);
  auto cols = mssql_list_columns(p(), "shop", "sales.Orders");
  ASSERT_EQ(cols.size(), 3u);
  // The precision of 10 that arrives with an int is not written into the type.
  EXPECT_EQ(cols[0].col_type, "int");
  EXPECT_FALSE(cols[0].nullable);
  EXPECT_TRUE(cols[0].primary_key);
  EXPECT_FALSE(cols[0].default_value);
  EXPECT_FALSE(cols[0].auto_increment);
  // The spaces are trimmed and the length of -1 becomes max.
  EXPECT_EQ(cols[1].col_type, "nvarchar(max)");
  // IS_NULLABLE was NULL in this row, and only a clear NO makes a column NOT NULL.
  EXPECT_TRUE(cols[1].nullable);
  EXPECT_EQ(cols[1].default_value, "(N'')");
  // Precision 10 and scale 2 both belong to a decimal's type, unlike the 10 of the int above.
  EXPECT_EQ(cols[2].col_type, "decimal(10,2)");
  // A NULL key flag counts as false.
  EXPECT_FALSE(cols[2].primary_key);

  server_.script(mssql_indexes_sql("sales.Orders"),
                 Tokens()
                     .columns({tc("idx_name"), bc("is_unique"), tc("type_desc"), tc("cols")})
                     .row({nv("PK_O"), bt(true), nv("CLUSTERED"), nv("a,b")})
                     .row({nv("IX_amp"), bt(std::nullopt), nv(std::nullopt), nv("a&amp;b,c,d")})
                     .row({nv("IX_none"), bt(false), nv("NONCLUSTERED"), nv(std::nullopt)})
                     .done(3, true)
                     .bytes);
  auto idx = mssql_list_indexes(p(), "shop", "sales.Orders");
  ASSERT_EQ(idx.size(), 3u);
  EXPECT_EQ(idx[0].columns, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(idx[0].unique);
  // The list is split at commas only, and the entity inside the first name stays as received.
  EXPECT_EQ(idx[1].columns, (std::vector<std::string>{"a&amp;b", "c", "d"}));
  EXPECT_FALSE(idx[1].unique);
  EXPECT_EQ(idx[1].index_type, "");
  // NULL columns give an empty list, not a list with one empty name.
  EXPECT_TRUE(idx[2].columns.empty());

  // One row stands for one column of a key, so the first two rows together form the constraint FK.
  server_.script(
      kMssqlForeignKeysSql,
      Tokens()
          .columns({tc("t"), tc("c"), tc("rt"), tc("rc"), tc("n"), ic("o")})
          .row({nv("dbo.L"), nv("a"), nv("dbo.H"), nv("x"), nv("FK"), in(1)})
          .row({nv("dbo.L"), nv("b"), nv("dbo.H"), nv("y"), nv("FK"), in(2)})
          .row({nv("dbo.M"), nv(std::nullopt), nv("dbo.H"), nv("x"), nv("FK2"), in(std::nullopt)})
          .done(3, true)
          .bytes);
  auto fks = mssql_list_foreign_keys(p(), "shop");
  ASSERT_EQ(fks.size(), 3u);
  EXPECT_EQ(fks[1].ordinal, 2u);
  EXPECT_EQ(fks[1].constraint_name, "FK");
  // A NULL ordinal becomes 1, and in the same row a NULL column name becomes empty text.
  EXPECT_EQ(fks[2].ordinal, 1u);
  EXPECT_EQ(fks[2].column_name, "");
  // The scripted answer has no column for a delete rule, so the field stays unset.
  EXPECT_FALSE(fks[0].on_delete);
}

TEST_F(MssqlCatalog, TableScriptFromScriptedRows) {
  const std::string table = "dbo.O'Neil";
  // The position in this list tells what a query asks for: columns, key constraints, checks,
  // indexes, foreign keys, triggers. The size is asserted first because the entries are indexed
  // below.
  const auto q = mssql_table_script_queries(table);
  ASSERT_EQ(q.size(), 6u);
  EXPECT_NE(q[0].find("WHERE c.object_id = OBJECT_ID(N'[dbo].[O''Neil]') ORDER BY c.column_id"),
            std::string::npos);
  // This order must match the order in which the col lambda below emits its cells, since rows
  // carry values without names.
  std::vector<Tokens::Col> ccols = {tc("name"),      tc("type"),     ic("len"),      ic("prec"),
                                    ic("scale"),     bc("nullable"), bc("identity"), bc("computed"),
                                    tc("coll"),      tc("seed"),     tc("inc"),      tc("def"),
                                    bc("persisted"), tc("dname"),    tc("ddef")};
  // Seed and increment are NULL in every row, so the IDENTITY(1, 1) expected below comes from the
  // fallback values.
  auto col = [&](const char* n, const char* ty, int len, int prec, int sc, std::optional<bool> nul,
                 bool ident, bool comp, std::optional<std::string> coll,
                 std::optional<std::string> def, bool pers, std::optional<std::string> dn,
                 std::optional<std::string> dd) {
    return std::vector<std::string>{
        nv(n),     nv(ty),   in(len),  in(prec),         in(sc),           bt(nul),
        bt(ident), bt(comp), nv(coll), nv(std::nullopt), nv(std::nullopt), nv(def),
        bt(pers),  nv(dn),   nv(dd)};
  };
  // Length counts bytes, so nvarchar with 100 becomes nvarchar(50). The computed column Net is
  // written as its expression without a type, timestamp turns into rowversion, and DF_x has a name
  // but no text, so no default is written.
  server_.script(q[0], Tokens()
                           .columns(ccols)
                           .row(col("a", "int", 4, 10, 0, false, true, false, std::nullopt,
                                    std::nullopt, false, std::nullopt, std::nullopt))
                           .row(col("b", "nvarchar", 100, 0, 0, std::nullopt, false, false,
                                    "Latin1_General_BIN", std::nullopt, false, "DF_b", "(N'x')"))
                           .row(col("Net", "int", 4, 10, 0, true, false, true, std::nullopt,
                                    "([a]*(2))", true, std::nullopt, std::nullopt))
                           .row(col("rv", "timestamp", 8, 0, 0, false, false, false, std::nullopt,
                                    std::nullopt, false, "DF_x", std::nullopt))
                           .done(4, true)
                           .bytes);
  // The two PK_T rows merge into one constraint, with its columns in row order and the flag
  // choosing ASC or DESC.
  server_.script(q[1], Tokens()
                           .columns({tc("n"), tc("k"), tc("d"), tc("c"), bc("desc")})
                           .row({nv("PK_T"), nv("PK"), nv("CLUSTERED"), nv("a"), bt(false)})
                           .row({nv("PK_T"), nv("PK"), nv("CLUSTERED"), nv("b"), bt(true)})
                           .row({nv("UQ"), nv("UQ"), nv("NONCLUSTERED"), nv("b"), bt(false)})
                           .done(3, true)
                           .bytes);
  // A check with neither name nor text still gives a line: empty brackets and the condition 1=1.
  server_.script(q[2], Tokens()
                           .columns({tc("n"), tc("d")})
                           .row({nv(std::nullopt), nv(std::nullopt)})
                           .done(1, true)
                           .bytes);
  // The include flag divides the rows: a is the key, b and Net go into INCLUDE. The filter arrives
  // on each row and is written once.
  server_.script(q[3],
                 Tokens()
                     .columns({tc("n"), bc("u"), tc("d"), tc("c"), bc("desc"), bc("inc"), tc("f")})
                     .row({nv("IX_T"), bt(true), nv("NONCLUSTERED"), nv("a"), bt(false), bt(false),
                           nv("([a]>(0))")})
                     .row({nv("IX_T"), bt(true), nv("NONCLUSTERED"), nv("b"), bt(false), bt(true),
                           nv("([a]>(0))")})
                     .row({nv("IX_T"), bt(true), nv("NONCLUSTERED"), nv("Net"), bt(false), bt(true),
                           nv("([a]>(0))")})
                     .done(3, true)
                     .bytes);
  // The missing schema of the referenced table comes out as dbo. NO_ACTION is the default and is
  // left out, while SET_NULL loses its underscore.
  server_.script(
      q[4], Tokens()
                .columns({tc("n"), tc("s"), tc("t"), tc("p"), tc("r"), tc("del"), tc("upd")})
                .row({nv("FK_H"), nv(std::nullopt), nv("H"), nv("a"), nv("id"), nv("NO_ACTION"),
                      nv("SET_NULL")})
                .done(1, true)
                .bytes);
  // The second trigger has no readable text, so only an SQL comment is left of it. The line break
  // in its name must become a space, or DROP TABLE x would stand on a line of its own and run with
  // the script.
  server_.script(
      q[5],
      Tokens()
          .columns({tc("n"), tc("d"), bc("dis")})
          .row({nv("trg"), nv("  CREATE TRIGGER trg ON t AFTER INSERT AS SELECT 1\n"), bt(true)})
          .row({nv("enc\nDROP TABLE x"), nv(std::nullopt), bt(true)})
          .done(2, true)
          .bytes);
  const TableDdl d = mssql_table_script(p(), "shop", table);
  // Both create scripts share this body, so a difference between them can only lie in the lines
  // around it.
  const std::string body =
      "    [a] int IDENTITY(1, 1) NOT NULL,\n"
      "    [b] nvarchar(50) COLLATE Latin1_General_BIN NULL CONSTRAINT [DF_b] DEFAULT (N'x'),\n"
      "    [Net] AS ([a]*(2)) PERSISTED,\n"
      "    [rv] rowversion NOT NULL,\n"
      "    CONSTRAINT [PK_T] PRIMARY KEY CLUSTERED ([a] ASC, [b] DESC),\n"
      "    CONSTRAINT [UQ] UNIQUE NONCLUSTERED ([b] ASC),\n"
      "    CONSTRAINT [] CHECK (1=1)";
  EXPECT_EQ(d.create_sql, "CREATE TABLE [dbo].[O'Neil] (\n" + body + "\n);\n");
  // CREATE SCHEMA must be alone in its batch, hence the EXEC behind the IF. The table name doubles
  // its apostrophe inside the N'' literal but not in the plain bracketed form.
  EXPECT_EQ(d.drop_create_sql,
            "IF SCHEMA_ID(N'dbo') IS NULL EXEC(N'CREATE SCHEMA [dbo]');\nGO\n"
            "IF OBJECT_ID(N'[dbo].[O''Neil]', N'U') IS NOT NULL DROP TABLE [dbo].[O'Neil];\nGO\n"
            "CREATE TABLE [dbo].[O'Neil] (\n" +
                body + "\n);\nGO\n");
  EXPECT_EQ(d.post_data_sql,
            "CREATE UNIQUE NONCLUSTERED INDEX [IX_T] ON [dbo].[O'Neil] ([a] ASC) INCLUDE ([b], "
            "[Net]) WHERE ([a]>(0));\n");
  EXPECT_EQ(d.foreign_keys_sql,
            "ALTER TABLE [dbo].[O'Neil] ADD CONSTRAINT [FK_H] FOREIGN KEY ([a]) REFERENCES "
            "[dbo].[H] ([id]) ON UPDATE SET NULL;\n");
  EXPECT_EQ(d.triggers_sql,
            "CREATE TRIGGER trg ON t AFTER INSERT AS SELECT 1\nGO\n"
            "DISABLE TRIGGER [dbo].[trg] ON [dbo].[O'Neil];\nGO\n"
            "-- Trigger enc DROP TABLE x is encrypted; its definition cannot be read.\n");
  // Net is computed and rv is set by the server, so neither takes a value in an INSERT and both
  // are left out.
  EXPECT_EQ(d.insert_columns, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(d.pk_columns, (std::vector<std::string>{"a", "b"}));
  // Column a is an identity and is among the inserted columns, so SQL Server needs IDENTITY_INSERT
  // switched on. The other flag stands for a PostgreSQL clause.
  EXPECT_TRUE(d.identity_insert);
  EXPECT_FALSE(d.overriding_system_value);
  // All six queries ran on one connection.
  EXPECT_EQ(server_.requests().size(), 6u);
  EXPECT_EQ(server_.connections(), 1);
}

TEST_F(MssqlCatalog, MissingTableRunsNoFurtherQuery) {
  const auto q = mssql_table_script_queries("x.y");
  // A column query without rows means that the table does not exist. Only this query is scripted,
  // and the request count below proves that the other five were not sent.
  server_.script(q[0], Tokens().columns({tc("name")}).done(0, true).bytes);
  try {
    mssql_table_script(p(), "shop", "x.y");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.text(), "Table 'x.y' not found");
  }
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_NE(q[0].find("OBJECT_ID(N'[x].[y]')"), std::string::npos);
}

}  // namespace
}  // namespace quorsql::engines::mssql
