// Large bytea literals of a PostgreSQL restore sent as binary parameters:
// which literals are taken out of a statement and which stay in its text,
// and, on the real server, that every statement loads what its text says,
// whichever road it goes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "restore/bytea_params.hpp"
#include "restore_support.hpp"
#include "support/scratch_db.hpp"
#include "support/testenv.hpp"

namespace quorsql::restore {
namespace {

// Literals of 8 bytes and more count as large here, so the cases stay short.
constexpr std::size_t kLeast = 8;

TEST(ByteaParams, TypedHexLiteralsBecomeParameters) {
  struct Case {
    std::string sql, want_sql;
    std::vector<std::string_view> want_values;
  };
  const Case cases[] = {
      {R"(INSERT INTO t VALUES (1, '\x0a0B41'::bytea))",
       "INSERT INTO t VALUES (1, $1::bytea)",
       {"\x0a\x0b\x41"}},
      {R"(INSERT INTO t VALUES ('\x4142'  ::  "bytea"))",
       R"(INSERT INTO t VALUES ($1  ::  "bytea"))",
       {"AB"}},
      {R"(UPDATE t SET v = '\x4142'::pg_catalog.bytea, w = '\x00ff'::BYTEA;)",
       "UPDATE t SET v = $1::pg_catalog.bytea, w = $2::BYTEA;",
       {"AB", std::string_view("\0\xff", 2)}},
      // A comment or a literal that only looks like one is left as it is.
      {"INSERT INTO t VALUES (/* '\\x4142'::bytea */ '\\x4344'::bytea, 'a''\\x4546''::bytea')",
       "INSERT INTO t VALUES (/* '\\x4142'::bytea */ $1::bytea, 'a''\\x4546''::bytea')",
       {"CD"}},
      // Only the untyped one of two stays.
      {R"(INSERT INTO t SELECT 1, '\x4142'::bytea)", "INSERT INTO t SELECT 1, $1::bytea", {"AB"}},
      {R"(INSERT INTO t SELECT '\x4142'::bytea)", "INSERT INTO t SELECT $1::bytea", {"AB"}},
      {R"(INSERT INTO t VALUES ('\x4142', '\x4344'::bytea))",
       R"(INSERT INTO t VALUES ('\x4142', $1::bytea))",
       {"CD"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    std::string sql = c.sql;
    const auto taken = take_bytea_literals(sql, kLeast);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->sql, c.want_sql);
    EXPECT_EQ(taken->values(), c.want_values);
  }
}

TEST(ByteaParams, EveryOtherLiteralKeepsTheText) {
  const char* cases[] = {
      R"(INSERT INTO t VALUES ('\x41424344'))",           // untyped
      R"(INSERT INTO t VALUES (E'\x41424344'::bytea))",   // escape string
      R"(INSERT INTO t VALUES (U&'\x41424344'::bytea))",  // Unicode escapes
      R"(INSERT INTO t VALUES ($$\x41424344$$::bytea))",  // dollar-quoted
      R"(INSERT INTO t VALUES ('\x4142434'::bytea))",     // odd digit count
      R"(INSERT INTO t VALUES ('\x4142 4344'::bytea))",   // not digits alone
      R"(INSERT INTO t VALUES ('\X41424344'::bytea))",    // not the hex mark
      R"(INSERT INTO t VALUES ('\x41424344'::text))",     // another type
      R"(INSERT INTO t VALUES ('\x41424344'::bytea[]))",  // an array of it
      R"(INSERT INTO t VALUES ('\x41424344'::bytea ARRAY))",
      R"(INSERT INTO t VALUES ('\x41424344'::bytea.x))",  // a type under a schema "bytea"
      R"(INSERT INTO t VALUES ('\x41424344'::my.bytea))",
      R"(INSERT INTO t VALUES ('\x41'::bytea))",            // short
      R"(INSERT INTO t VALUES ($1, '\x41424344'::bytea))",  // a parameter of its own
      // Joined to the literal before it across the line end.
      "INSERT INTO t VALUES ('\\x4142'\n'41424344'::bytea)",
      "INSERT INTO t VALUES ('ab'\n'\\x41424344'::bytea)",
      "INSERT INTO t VALUES (1) -- '\\x41424344'::bytea",
      // A typed literal: a parameter cannot follow the type's name.
      R"(INSERT INTO t SELECT text '\x41424344'::bytea)",
  };
  for (const char* text : cases) {
    std::string sql = text;
    EXPECT_FALSE(take_bytea_literals(sql, kLeast)) << text;
    EXPECT_EQ(sql, text);  // left as it was, to be sent as it is
  }
}

TEST(ByteaParams, AFailureDropsOnlyTheServersPosition) {
  EXPECT_EQ(without_position("error returned from database: column \"x\" does not exist\n"
                             "HINT: look\nPOSITION: 1234"),
            "error returned from database: column \"x\" does not exist\nHINT: look");
  const std::string kept = "error returned from database: duplicate key\nDETAIL: Key (id)=(1)";
  EXPECT_EQ(without_position(kept), kept);
}

// A value of 600 KiB, over the size that goes as a parameter: the bytes
// "AB" repeated.
constexpr std::size_t kPairs = 300 << 10;
std::string ab_hex() {
  std::string hex;
  hex.reserve(4 * kPairs);
  for (std::size_t i = 0; i < kPairs; ++i) hex += "4142";
  return hex;
}

TEST(ByteaParamsOnServer, EachRoadLoadsWhatTheTextSays) {
  QUORSQL_REQUIRE_SERVER(postgres);
  const std::string hex = ab_hex();
  const std::string ab = "repeat('AB', " + std::to_string(kPairs) + ")";
  struct Case {
    const char* name;
    std::string script;
    std::string want;  // a query over the table t giving 't' when it holds what the text says
  };
  const Case cases[] = {
      {"typed, as a parameter", "INSERT INTO t (id, v) VALUES (1, '\\x" + hex + "'::bytea);",
       "SELECT v = convert_to(" + ab + ", 'UTF8') FROM t"},
      // Alone, not in a pipeline: the script's own transaction.
      {"typed, in the script's transaction",
       "BEGIN;\nINSERT INTO t (id, v) VALUES (1, '\\x" + hex + "'::bytea);\nCOMMIT;",
       "SELECT v = convert_to(" + ab + ", 'UTF8') FROM t"},
      {"untyped into bytea", "INSERT INTO t (id, v) VALUES (1, '\\x" + hex + "');",
       "SELECT v = convert_to(" + ab + ", 'UTF8') FROM t"},
      // With the setting off, \x41 is an escape of one byte and the rest
      // of the digits are text.
      {"after the strings setting went off",
       "SET standard_conforming_strings = off;\nINSERT INTO t (id, v) VALUES (1, '\\x" + hex +
           "'::bytea);",
       "SELECT v = convert_to('A42' || repeat('4142', " + std::to_string(kPairs - 1) +
           "), 'UTF8') FROM t"},
      {"an E'' literal with the setting off",
       "SET standard_conforming_strings = off;\nINSERT INTO t (id, v) VALUES (1, E'\\\\x" + hex +
           "'::bytea);",
       "SELECT v = convert_to(" + ab + ", 'UTF8') FROM t"},
      {"untyped into text", "INSERT INTO t (id, s) VALUES (1, '\\x" + hex + "');",
       "SELECT s = '\\x" + hex + "' FROM t"},
      {"typed into text", "INSERT INTO t (id, s) VALUES (1, '\\x" + hex + "'::bytea);",
       "SELECT s = '\\x" + hex + "' FROM t"},
      {"in a comment",
       "INSERT INTO t (id, v) VALUES (1, /* '\\x" + hex + "'::bytea */ '\\x0102'::bytea);",
       "SELECT v = '\\x0102'::bytea FROM t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::PgScratch db;
    db.sql("CREATE TABLE t (id int PRIMARY KEY, v bytea, s text)");
    RestoreRequest r = fixtures::request(db.profile(), db.name());
    r.sql = c.script;
    const records::RestoreResult res = run_restore(r);
    EXPECT_EQ(res.success, res.total);
    EXPECT_EQ(fixtures::pg_value(db, c.want), "t");
  }
}

// A statement sent with its value as a parameter is reported by its own
// text, and its failure carries no position within a text the user never
// sees.
TEST(ByteaParamsOnServer, AFailureIsReportedByTheScriptsText) {
  QUORSQL_REQUIRE_SERVER(postgres);
  test::PgScratch db;
  db.sql("CREATE TABLE t (id int PRIMARY KEY, v bytea)");
  const std::string first = "INSERT INTO t (id, v) VALUES (2, '\\x" + ab_hex() + "'::bytea)";
  const std::string statement = "INSERT INTO t (id, nope) VALUES (1, '\\x" + ab_hex() + "'::bytea)";
  fixtures::Events events;
  RestoreRequest r = fixtures::request(db.profile(), db.name());
  r.sql = first + ";\n" + statement + ";\n";
  try {
    run_restore(r);
    FAIL() << "the unknown column was stored";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.text()).find("\"nope\""), std::string::npos) << e.text();
    EXPECT_EQ(std::string(e.text()).find("POSITION"), std::string::npos) << e.text();
  }
  const auto seen = events.parsed();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].ok);
  EXPECT_EQ(seen[0].stmt, first.substr(0, 300));
  EXPECT_FALSE(seen[1].ok);
  EXPECT_EQ(seen[1].stmt, statement.substr(0, 100000));
  EXPECT_EQ(fixtures::pg_value(db, "SELECT count(*) FROM t"), "1");
}

}  // namespace
}  // namespace quorsql::restore
