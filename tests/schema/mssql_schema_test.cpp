// SQL Server statement texts as golden text on the scripted TDS server:
// what each schema command sends, in order, on one login.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "engines/tds_fixture.hpp"
#include "schema/columns.hpp"
#include "schema/copies.hpp"
#include "schema/creates.hpp"
#include "schema/definitions.hpp"
#include "schema/drops.hpp"
#include "schema/renames.hpp"

namespace quorsql::schema {
namespace {

namespace t = quorsql::testing;
using Strings = std::vector<std::string>;

// One command with its golden texts. The texts do double duty: they are scripted on the server
// before the call, and the list of texts the server received must equal them afterwards, so their
// order counts too.
struct Case {
  std::string name;
  std::function<void(const records::Connection&)> call;
  Strings texts;
  std::string login_database;
};

TEST(MssqlSchema, StatementTextsAsGolden) {
  // A default constraint blocks DROP COLUMN and most type changes on its column, and an unnamed
  // one gets a generated name, so the batch looks the name up first. Two quotings meet here:
  // OBJECT_ID takes a bracketed path inside a literal, so s'a.t]x becomes [s''a].[t]]x], while
  // c.name is compared with the bare column name, where just the quote is doubled: N'c]''1'.
  const std::string drop_default =
      "DECLARE @df SYSNAME; SELECT @df = dc.name FROM sys.default_constraints dc JOIN sys.columns "
      "c ON dc.parent_object_id = c.object_id AND dc.parent_column_id = c.column_id WHERE "
      "c.object_id = OBJECT_ID(N'[s''a].[t]]x]') AND c.name = N'c]''1'; IF @df IS NOT NULL "
      "EXEC(N'ALTER TABLE [s''a].[t]]x] DROP CONSTRAINT ' + QUOTENAME(@df));";
  const std::vector<Case> cases = {
      {"create_table",
       [](const auto& c) {
         // The command returns the text it sent, so the text is checked here and again on the
         // server. The empty default of a]b yields no DEFAULT clause, and as a key column it stays
         // out of the UNIQUE list despite its flag.
         EXPECT_EQ(
             create_table(c, "shop", "dbo.items",
                          {{"id", "INT", false, true, true, std::nullopt, false},
                           {"code", "NVARCHAR(20)", true, false, false, std::string("'x'"), true},
                           {"a]b", "INT", true, true, false, std::string(""), true}},
                          std::string("ignored"), std::nullopt),
             "CREATE TABLE [dbo].[items] ([id] INT IDENTITY(1,1) NOT NULL, [code] "
             "NVARCHAR(20) NULL DEFAULT 'x', [a]]b] INT NULL, PRIMARY KEY ([id], [a]]b]), "
             "UNIQUE ([code]))");
       },
       {"CREATE TABLE [dbo].[items] ([id] INT IDENTITY(1,1) NOT NULL, [code] NVARCHAR(20) NULL "
        "DEFAULT 'x', [a]]b] INT NULL, PRIMARY KEY ([id], [a]]b]), UNIQUE ([code]))"},
       "shop"},
      {"modify_column",
       [](const auto& c) {
         // The order of the four texts matters: the old default goes first because it could block
         // the change, the type is altered under the old name, then the column is renamed, and the
         // new default comes last, under the new name [c'2]. sp_rename wants the old name as a
         // bracketed path but the new one bare, since brackets there would become part of the
         // name. "x" and "FIRST" leave no trace in the texts.
         modify_column(c, "shop", "s'a.t]x",
                       {"c]'1", "c'2", "NVARCHAR(10)", false, std::string("N'z'"), true,
                        std::string("x"), std::string("FIRST")});
       },
       {drop_default, "ALTER TABLE [s'a].[t]]x] ALTER COLUMN [c]]'1] NVARCHAR(10) NOT NULL",
        "EXEC sp_rename N'[s''a].[t]]x].[c]]''1]', N'c''2', N'COLUMN'",
        "ALTER TABLE [s'a].[t]]x] ADD DEFAULT N'z' FOR [c'2]"},
       "shop"},
      {"drop_column",
       [](const auto& c) { drop_column(c, "shop", "s'a.t]x", "c]'1"); },
       {drop_default, "ALTER TABLE [s'a].[t]]x] DROP COLUMN [c]]'1]"},
       "shop"},
      {"add_column",
       [](const auto& c) {
         // The first dot alone parts schema from table, so x.y.z becomes [x].[y.z]. The last two
         // arguments leave no trace in the text.
         add_column(c, "shop", "x.y.z", "n]w", "INT", true, std::string("0"), true,
                    std::string("c"), std::string("FIRST"));
       },
       {"ALTER TABLE [x].[y.z] ADD [n]]w] INT NULL DEFAULT 0"},
       "shop"},
      {"create_index",
       [](const auto& c) {
         // A clustered columnstore index holds the whole table, so the columns and the unique flag
         // passed here drop out of its text.
         create_index(c, "shop", "sales.orders", "i]x", {"a", "b]"}, true,
                      std::string("clustered_columnstore"));
         create_index(c, "shop", "orders", "i]x", {"a", "b]"}, true, std::string("clustered"));
         // Without a type the index is spelled out as NONCLUSTERED.
         create_index(c, "shop", "orders", "i2", {"a"}, true, std::nullopt);
       },
       {"CREATE CLUSTERED COLUMNSTORE INDEX [i]]x] ON [sales].[orders]",
        "CREATE UNIQUE CLUSTERED INDEX [i]]x] ON [orders] ([a], [b]]])",
        "CREATE UNIQUE NONCLUSTERED INDEX [i2] ON [orders] ([a])"},
       "shop"},
      {"drop_index",
       [](const auto& c) { drop_index(c, "shop", "sales.orders", "i]x"); },
       {"DROP INDEX [i]]x] ON [sales].[orders]"},
       "shop"},
      {"drop_view",
       [](const auto& c) { drop_view(c, "shop", "dbo.v]1"); },
       {"DROP VIEW IF EXISTS [dbo].[v]]1]"},
       "shop"},
      {"drop_trigger",
       [](const auto& c) { drop_trigger(c, "shop", "dbo.t]r"); },
       {"DROP TRIGGER IF EXISTS [dbo.t]]r]"},
       "shop"},
      {"rename_table",
       [](const auto& c) { rename_table(c, "shop", "dbo.O'Brien", "O'Neil"); },
       {"EXEC sp_rename N'[dbo].[O''Brien]', N'O''Neil'"},
       "shop"},
      {"create_database",
       [](const auto& c) { create_database(c, "n`e\"w]", std::string("x"), {}); },
       {"CREATE DATABASE [n`e\"w]]]"},
       "master"},
      {"drop_database",
       [](const auto& c) { drop_database(c, "o'ld]"); },
       {"ALTER DATABASE [o'ld]]] SET SINGLE_USER WITH ROLLBACK IMMEDIATE",
        "DROP DATABASE [o'ld]]]"},
       "master"},
  };
  for (const auto& k : cases) {
    // A fresh server for each case keeps texts and logins of one command from mixing with those of
    // another.
    t::ScriptedMssql ms;
    for (const auto& sql : k.texts) ms.server.script(sql, t::Tokens().done().bytes);
    k.call(ms.profile());
    EXPECT_EQ(ms.texts(), k.texts) << k.name;
    // Creating and dropping a database goes through master: the new database does not exist yet,
    // and the old one cannot be dropped while the session itself is using it.
    for (const auto& login : ms.server.logins())
      EXPECT_EQ(login.database, k.login_database) << k.name;
  }
}

TEST(MssqlSchema, FailedStepStopsTheSequence) {
  t::ScriptedMssql ms;
  // SINGLE_USER comes first because it throws out the other sessions, which would block the DROP.
  // Here the server answers that step with an error.
  ms.server.script("ALTER DATABASE [d] SET SINGLE_USER WITH ROLLBACK IMMEDIATE",
                   t::Tokens().error(5011, "no permission").done().bytes);
  try {
    drop_database(ms.profile(), "d");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("no permission"), std::string::npos) << e.what();
  }
  // DROP DATABASE must be absent: once the first step fails, nothing more may be sent.
  EXPECT_EQ(ms.texts(), Strings{"ALTER DATABASE [d] SET SINGLE_USER WITH ROLLBACK IMMEDIATE"});
}

TEST(MssqlSchema, DefinitionsAndRefusals) {
  // One server serves the whole test, so the check of its texts at the end also shows that the
  // refused calls and the empty drop sent nothing.
  t::ScriptedMssql ms;
  ms.server.script(
      "SELECT OBJECT_DEFINITION(OBJECT_ID(N'dbo.O''Trig'))",
      t::Tokens().columns({t::text_col("d")}).row({t::nv("CREATE TRIGGER x")}).done(1, true).bytes);
  EXPECT_EQ(get_trigger_ddl(ms.profile(), "shop", "dbo.O'Trig"), "CREATE TRIGGER x");
  // Turns a refusal into its message, and a call that goes through into "(no error)", so a plain
  // comparison covers both and prints what happened.
  const auto refused = [&](const std::function<void()>& f) {
    try {
      f();
    } catch (const Error& e) {
      return std::string(e.what());
    }
    return std::string("(no error)");
  };
  EXPECT_EQ(refused([&] { drop_tables(ms.profile(), "shop", {"a"}); }),
            "MSSQL not yet implemented");
  // An empty list is answered with 0, ahead of the refusal that {"a"} meets above.
  EXPECT_EQ(drop_tables(ms.profile(), "shop", {}), 0u);
  EXPECT_EQ(refused([&] { copy_table(ms.profile(), "a", "t", "a", "u"); }),
            "MSSQL not yet implemented");
  EXPECT_EQ(refused([&] { set_primary_key(ms.profile(), "shop", "t", false, {}, {}); }),
            "Changing the primary key is not supported for SQL Server.");
  EXPECT_EQ(ms.texts(), Strings{"SELECT OBJECT_DEFINITION(OBJECT_ID(N'dbo.O''Trig'))"});
}

}  // namespace
}  // namespace quorsql::schema
