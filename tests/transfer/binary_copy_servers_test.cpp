// The table copy into PostgreSQL on the real servers: rows whose every
// value has its binary spelling go in COPY's binary form, and a table
// stores exactly what the text form stores, whichever form carried its
// rows: from the first value in another spelling the rest go as text, and a
// column of a type with no binary form (a domain) keeps the table on text.
// A row trigger on the destination logs the form of each row's COPY.
#include <gtest/gtest.h>

#include "catalog/sources.hpp"
#include "support/scratch_db.hpp"
#include "transfer/progress_events.hpp"
#include "transfer/table_copy.hpp"

namespace quorsql::transfer {
namespace {
// Apart from the helpers of the other tests built in the same unit.
namespace binary_copy {

using test::MysqlScratch;
using test::PgScratch;

// Source rows of every type with a binary form, big values, NULLs,
// unicode; `wide_key` puts a key of nineteen digits in the third row, a
// spelling of bigint written only as text.
void fill_source(MysqlScratch& my, bool wide_key) {
  my.sql(
      "CREATE TABLE kinds (id BIGINT PRIMARY KEY, i INT, s SMALLINT, n DECIMAL(30,10), f DOUBLE, "
      "d DATE, ts DATETIME(6), ts0 DATETIME(6), vc VARCHAR(20), tx LONGTEXT, bl LONGBLOB)");
  my.sql(
      "INSERT INTO kinds VALUES "
      "(1, -2147483648, -32768, -12345678901234567890.0123456789, -1.5e300, '0001-01-01', "
      "'1999-12-31 23:59:59.999999', '1999-12-31 23:59:59.999999', 'é€😀', "
      "'line\\nfeed\\ttab\\\\ back \\\\N', X'00FF0A27225C'), "
      "(2, 2147483647, 32767, 0, 0.1, '9999-12-31', '2038-01-19 03:14:08', "
      "'2024-02-29 12:00:00.5', '', '', X''), "
      "(3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL), "
      "(4, 0, -1, 0.0000000001, 2.2250738585072014e-308, '2024-02-29', '2024-02-29 "
      "00:00:00.000001', "
      "'2000-01-01 00:00:00', 'x', REPEAT('é😀\\t', 200000), "
      "UNHEX(REPEAT('000102FE0A0D5C7F', 150000))), "
      "(5, 7, 8, -0.5, 1.7976931348623157e308, '1970-01-01', '1970-01-01 00:00:00.1', "
      "'1970-01-01 00:00:00', 'O''Brien', '\\\\x41', X'5C78')");
  if (wide_key) my.sql("UPDATE kinds SET id = 9223372036854775807 WHERE id = 3");
}

// The destination table in schema "w s", the database's search path; the
// key a domain where `domain_key`.
void make_destination(PgScratch& pg, bool domain_key) {
  pg.sql("CREATE SCHEMA \"w s\"");
  pg.sql("ALTER DATABASE \"" + pg.name() + "\" SET search_path = \"w s\"");
  pg.sql("CREATE DOMAIN \"w s\".key_t AS bigint CHECK (VALUE > 0)");
  pg.sql("CREATE TABLE \"w s\".road (q text)");
  pg.sql(
      "CREATE FUNCTION \"w s\".note() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN INSERT INTO "
      "\"w s\".road VALUES (CASE WHEN current_query() ~ 'FORMAT binary' THEN 'binary' ELSE "
      "split_part(ltrim(current_query()), ' ', 1) END); RETURN NEW; END $$");
  pg.sql(std::string("CREATE TABLE \"w s\".kinds (id ") +
         (domain_key ? "\"w s\".key_t" : "bigint") +
         " PRIMARY KEY, i integer, s smallint, n numeric(30,10), f double precision, d date, ts "
         "timestamp(6), ts0 timestamp(0), vc varchar(20), tx text, bl bytea)");
  pg.sql(
      "CREATE TRIGGER note BEFORE INSERT ON \"w s\".kinds FOR EACH ROW EXECUTE FUNCTION "
      "\"w s\".note()");
}

records::TransferOptions into_existing() {
  auto o = testing::full_copy(2);
  o.create_table = false;
  o.drop_if_exists = false;
  return o;
}

engines::TextRows pg_select(const PgScratch& pg, std::string_view sql) {
  return catalog::pg_rows(pg.profile(), pg.name(), sql);
}

TEST(TransferBinaryCopyServers, EitherFormStoresWhatTheTextFormStores) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  struct Case {
    const char* name;
    bool wide_key;
    const char* road;  // of the table with a plain key
  };
  const Case cases[] = {
      {"every value in its binary spelling", false, "binary"},
      {"a key of another spelling in the second chunk", true, "COPY,binary"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MysqlScratch my;
    fill_source(my, c.wide_key);
    PgScratch plain, domain;
    make_destination(plain, false);
    make_destination(domain, true);
    std::vector<std::string> stored[2], roads[2];
    PgScratch* dbs[2] = {&plain, &domain};
    for (int k = 0; k < 2; ++k) {
      testing::Events events;
      const auto out = transfer_tables(my.profile(), my.name(), {"kinds"}, dbs[k]->profile(),
                                       dbs[k]->name(), into_existing(), events.sink());
      ASSERT_EQ(out.size(), 1u);
      ASSERT_FALSE(out[0].error) << *out[0].error;
      EXPECT_EQ(out[0].rows_transferred, 5u);
      for (const auto& r :
           pg_select(*dbs[k], "SELECT t::text FROM \"w s\".kinds t ORDER BY id").rows)
        stored[k].push_back(r.at(0).value_or("(none)"));
      roads[k].push_back(
          pg_select(*dbs[k], "SELECT string_agg(DISTINCT q, ',' ORDER BY q) FROM \"w s\".road")
              .rows.at(0)
              .at(0)
              .value_or(""));
    }
    EXPECT_EQ(roads[0].at(0), c.road);
    EXPECT_EQ(roads[1].at(0), "COPY");
    ASSERT_EQ(stored[0].size(), 5u);
    EXPECT_EQ(stored[0], stored[1]);

    // The values in PostgreSQL's own words, where a form could slip.
    const auto rows = pg_select(
        plain,
        "SELECT id::text, f::text, ts::text, ts0::text, vc, length(tx), md5(tx), length(bl), "
        "md5(bl), encode(substr(bl, 1, 6), 'hex'), tx FROM \"w s\".kinds ORDER BY i NULLS LAST");
    ASSERT_EQ(rows.rows.size(), 5u);
    const auto& first = rows.rows[0];
    EXPECT_EQ(first[1], "-1.5e+300");
    EXPECT_EQ(first[2], "1999-12-31 23:59:59.999999");
    EXPECT_EQ(first[3], "2000-01-01 00:00:00");  // rounded to the column's precision
    EXPECT_EQ(first[4], "é€😀");
    EXPECT_EQ(first[9], "00ff0a27225c");
    EXPECT_EQ(first[10], "line\nfeed\ttab\\ back \\N");
    const auto& big = rows.rows[1];  // i = 0
    EXPECT_EQ(big[1], "2.2250738585072014e-308");
    EXPECT_EQ(big[2], "2024-02-29 00:00:00.000001");
    EXPECT_EQ(big[5], "600000");
    EXPECT_EQ(big[6], pg_select(plain, "SELECT md5(repeat(E'é😀\\t', 200000))").rows[0][0]);
    EXPECT_EQ(big[7], "1200000");
    EXPECT_EQ(big[8], pg_select(plain,
                                "SELECT md5(decode(repeat('000102fe0a0d5c7f', 150000), "
                                "'hex'))")
                          .rows[0][0]);
    const auto& last = rows.rows[2];  // i = 7
    EXPECT_EQ(last[1], "1.7976931348623157e+308");
    EXPECT_EQ(last[4], "O'Brien");
    EXPECT_EQ(last[9], "5c78");
    EXPECT_EQ(last[10], "\\x41");
    const auto& nulls = rows.rows[4];
    EXPECT_EQ(nulls[0], c.wide_key ? "9223372036854775807" : "3");
    for (size_t i = 1; i < nulls.size(); ++i) EXPECT_FALSE(nulls[i]) << i;
  }
}

}  // namespace binary_copy
}  // namespace
}  // namespace quorsql::transfer
