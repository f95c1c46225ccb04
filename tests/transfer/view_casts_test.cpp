// PostgreSQL's "::" casts of a view written as CAST() for the MySQL family,
// and the casts that stay as written.
#include "transfer/view_casts.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quorsql::transfer {
namespace {

// One rewrite: the PostgreSQL text given and the whole text that must come back.
struct Case {
  std::string text;
  std::string expected;
};

// The operand of a cast is the single piece that ends right at the "::": a name, a literal, a call
// or a parenthesis. A chain is wrapped from the inside out, so x::text::int4 becomes a CHAR cast
// inside a SIGNED one. In -2::smallint the minus stays outside, since "::" binds tighter than the
// sign.
TEST(ViewCasts, CastsOfOnePieceAndATypeThatMapsBecomeCast) {
  for (const auto& c : std::vector<Case>{
           {"SELECT t.id::text AS x FROM t", "SELECT CAST(t.id AS CHAR) AS x FROM t"},
           {"SELECT (t.a + t.b)::numeric(10,2) AS s",
            "SELECT CAST((t.a + t.b) AS DECIMAL(10,2)) AS s"},
           {"SELECT (m.surname)::character varying(20)", "SELECT CAST((m.surname) AS CHAR(20))"},
           {"SELECT \"Weird name\".\"x\"\"y\"::bigint",
            "SELECT CAST(\"Weird name\".\"x\"\"y\" AS SIGNED)"},
           {"WHERE b.starttime >= '2012-07-03'::date",
            "WHERE b.starttime >= CAST('2012-07-03' AS DATE)"},
           {"SELECT count(*)::integer, pg_catalog.sum(x)::double precision",
            "SELECT CAST(count(*) AS SIGNED), CAST(pg_catalog.sum(x) AS DOUBLE)"},
           {"SELECT x::text::int4", "SELECT CAST(CAST(x AS CHAR) AS SIGNED)"},
           {"SELECT 1.5::real, -2::smallint", "SELECT CAST(1.5 AS FLOAT), -CAST(2 AS SIGNED)"},
           {"SELECT b.starttime::timestamp(0) without time zone, b.t::time",
            "SELECT CAST(b.starttime AS DATETIME(0)), CAST(b.t AS TIME(6))"},
           {"SELECT ((b.bookid)::text || ':'::text) || (b.slots)::text",
            "SELECT (CAST((b.bookid) AS CHAR) || CAST(':' AS CHAR)) || CAST((b.slots) AS CHAR)"},
           // Literals and comments keep their "::".
           {"SELECT 'a::int', x::varchar -- y::int\n",
            "SELECT 'a::int', CAST(x AS CHAR) -- y::int\n"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(pg_casts_as_mysql(c.text), c.expected);
  }
}

// A cast is left alone when its type has no target or its operand is not one plain piece touching
// the "::". In x::jsonb::text the second cast maps, but its operand is a cast that stayed, so both
// stay.
TEST(ViewCasts, EveryOtherCastStaysAsWritten) {
  for (const std::string text : {
           // Types the MySQL family's CAST does not give as PostgreSQL does.
           "SELECT x::jsonb",
           "SELECT x::boolean",
           "SELECT x::interval",
           "SELECT x::timestamp with time zone",
           "SELECT x::character(3)",
           "SELECT x::money",
           "SELECT x::float",
           "SELECT x::mood",
           "SELECT x::numeric(100,2)",
           "SELECT x::time(9)",
           // Arrays, qualified and quoted types.
           "SELECT x::text[]",
           "SELECT x::pg_catalog.text",
           "SELECT x::\"char\"",
           // Operands of more than one piece.
           "SELECT a[1]::text",
           "SELECT CASE WHEN a THEN 1 END::text",
           "SELECT E'a\\\\b'::text",
           "SELECT DATE '2020-01-01'::text",
           "SELECT (a).b::text",
           "SELECT x::jsonb::text",
           "SELECT x ::int",
           "SELECT $$a$$::text",
       }) {
    // The whole text must come back unchanged, not only the part around the cast.
    EXPECT_EQ(pg_casts_as_mysql(text), text);
  }
}

// A bare timestamp becomes DATETIME(6), because MySQL's DATETIME without a precision drops the
// fraction of a second. A numeric with only a precision gets scale 0, so numeric(7) becomes
// DECIMAL(7,0). A type without a target gives nullopt.
TEST(ViewCasts, TargetsOfTheMappedTypes) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"int8", "SIGNED"},
      {"float8", "DOUBLE"},
      {"numeric(7)", "DECIMAL(7,0)"},
      {"varchar", "CHAR"},
      {"timestamp", "DATETIME(6)"},
      {"time(3) without time zone", "TIME(3)"},
      {"uuid", std::nullopt},
      {"bytea", std::nullopt},
  };
  for (const auto& [type, target] : cases) EXPECT_EQ(mysql_cast_target(type), target) << type;
}

}  // namespace
}  // namespace quorsql::transfer
