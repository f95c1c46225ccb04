// SQL Server objects as golden text from scripted catalog rows: functions
// before views before procedures as dependencies allow, encrypted objects
// as comments, names quoted in the DROP and in its literal.
#include <gtest/gtest.h>

#include "engines/tds_fixture.hpp"
#include "scripting/objects_ddl.hpp"

namespace quorsql::scripting {
namespace {

namespace t = quorsql::testing;
using t::Tokens;

// A missing value becomes the short null cell. For the definition column that is what SQL Server
// returns for an encrypted object.
std::string nv(const std::optional<std::string>& s) {
  return s ? t::v_nvarchar(*s) : t::v_null_short();
}
// The cell carries four data bytes, which must agree with the length of 4 that ic declares for its
// column.
std::string in(int32_t v) { return t::v_bytelen(t::v_le(static_cast<uint32_t>(v), 4)); }
Tokens::Col tc(const char* n) { return {n, t::ti_nvarchar(4000)}; }
Tokens::Col ic(const char* n) { return {n, t::ti_bytelen(0x26, 4)}; }

// The type column is char(2), so without RTRIM 'V' and 'P' would arrive padded with a blank and
// match no one-letter type.
constexpr const char* kObjectsSql =
    "SELECT o.object_id, OBJECT_SCHEMA_NAME(o.object_id), o.name, RTRIM(o.type), "
    "OBJECT_DEFINITION(o.object_id) FROM sys.objects o WHERE o.type IN ('V', 'P', 'FN', 'IF', "
    "'TF') AND o.is_ms_shipped = 0 ORDER BY OBJECT_SCHEMA_NAME(o.object_id), o.name";
// References that the server cannot resolve have a NULL referenced_id. Self-references are left
// out because a recursive routine would otherwise wait on itself.
constexpr const char* kPairsSql =
    "SELECT DISTINCT referencing_id, referenced_id FROM sys.sql_expression_dependencies WHERE "
    "referenced_id IS NOT NULL AND referencing_id <> referenced_id";

TEST(MssqlObjectScript, RankedDependencyOrderAsGoldenText) {
  t::ScriptedMssql ms;
  auto obj = [](int id, const char* schema, const char* name, const char* type,
                std::optional<std::string> def) {
    return std::vector<std::string>{in(id), nv(schema), nv(name), nv(type), nv(def)};
  };
  // The rows come in schema and name order, as the ORDER BY would give them. A_proc is therefore
  // first although it needs v_mid, which needs z_tvf.
  ms.server.script(
      kObjectsSql,
      Tokens()
          .columns({ic("id"), tc("s"), tc("n"), tc("t"), tc("d")})
          .row(obj(1, "dbo", "A_proc", "P", "\n CREATE PROCEDURE A_proc AS SELECT * FROM v_mid \n"))
          .row(obj(2, "dbo", "O'Brien", "P", std::nullopt))
          .row(obj(3, "dbo", "v_mid", "V", "CREATE VIEW v_mid AS SELECT * FROM z_tvf()"))
          .row(obj(4, "dbo", "z_tvf", "IF",
                   "CREATE FUNCTION z_tvf() RETURNS TABLE AS RETURN SELECT 1 AS x"))
          .row(obj(5, "s]x", "Z", "FN",
                   "CREATE FUNCTION [s]]x].Z() RETURNS int AS BEGIN RETURN 1 END"))
          .done(5, true)
          .bytes);
  // Object 1 needs 3, and 3 needs 4. Id 99 is not among the scripted objects, so that pair must
  // not hold back v_mid.
  ms.server.script(kPairsSql, Tokens()
                                  .columns({ic("a"), ic("b")})
                                  .row({in(1), in(3)})
                                  .row({in(3), in(4)})
                                  .row({in(3), in(99)})
                                  .done(3, true)
                                  .bytes);
  // A closing bracket in a name is doubled, so s]x becomes [s]]x]. The blanks and line breaks
  // around A_proc's definition are trimmed. O'Brien has no definition to recreate it from, so it
  // gets a comment and no DROP.
  EXPECT_EQ(dump_objects_ddl(ms.profile(), "shop"),
            "-- Routines and views\n"
            "IF OBJECT_ID(N'[dbo].[z_tvf]') IS NOT NULL DROP FUNCTION [dbo].[z_tvf];\nGO\n"
            "CREATE FUNCTION z_tvf() RETURNS TABLE AS RETURN SELECT 1 AS x\nGO\n"
            "IF OBJECT_ID(N'[s]]x].[Z]') IS NOT NULL DROP FUNCTION [s]]x].[Z];\nGO\n"
            "CREATE FUNCTION [s]]x].Z() RETURNS int AS BEGIN RETURN 1 END\nGO\n"
            "IF OBJECT_ID(N'[dbo].[v_mid]') IS NOT NULL DROP VIEW [dbo].[v_mid];\nGO\n"
            "CREATE VIEW v_mid AS SELECT * FROM z_tvf()\nGO\n"
            "IF OBJECT_ID(N'[dbo].[A_proc]') IS NOT NULL DROP PROCEDURE [dbo].[A_proc];\nGO\n"
            "CREATE PROCEDURE A_proc AS SELECT * FROM v_mid\nGO\n"
            "-- PROCEDURE [dbo].[O'Brien] is encrypted; its definition cannot be read.\n");
}

TEST(MssqlObjectScript, EmptyDatabaseRunsOneQuery) {
  t::ScriptedMssql ms;
  ms.server.script(
      kObjectsSql,
      Tokens().columns({ic("id"), tc("s"), tc("n"), tc("t"), tc("d")}).done(0, true).bytes);
  // With no objects even the heading is left out, and the dependency query is not sent.
  EXPECT_EQ(dump_objects_ddl(ms.profile(), "shop"), "");
  EXPECT_EQ(ms.texts().size(), 1u);
}

}  // namespace
}  // namespace quorsql::scripting
