/*
 * Checks how index rows become one entry per index, first on hand-built rows and then against
 * MySQL, Postgres and SQLite scratch databases. An expected entry holds the name, the columns in
 * key order, the unique flag, the index type, the prefix lengths and a last flag that is set here
 * only for primary keys. MySQL entries carry one prefix length per column, null for a whole
 * column, while the other two engines leave that list empty.
 */
#include "catalog/indexes.hpp"

#include <gtest/gtest.h>

#include "records/write.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::catalog {
namespace {

using test::MysqlScratch;
using test::PgScratch;
using test::SqliteScratch;
using Indexes = std::vector<IndexInfo>;
using Strings = std::vector<std::string>;
constexpr std::nullopt_t N = std::nullopt;

TEST(MysqlIndexRows, CellsFoundByNameAndReadLeniently) {
  const TextRows rows{{"key_name", "column_name", "non_unique", "sub_part", "index_type"},
                      {{"b", "x", " 0 ", "letters", "HASH"},
                       {"a", "y", "z", N, N},
                       {"b", "w", "1", "+7", "BTREE"},
                       {"c", "v", N, "-1", ""}}};
  // The rows of b are not adjacent, yet they form one entry, and the result is sorted by name.
  // Index b has the unique flag and type of its first row: " 0 " is trimmed and means unique, and
  // HASH wins over the later BTREE. A non_unique that is null or no number means not unique.
  // Prefix lengths "letters" and "-1" become null while "+7" becomes 7. A null type falls back to
  // BTREE, but an empty one stays empty.
  EXPECT_EQ(mysql_index_rows(rows), (Indexes{{"a", {"y"}, false, "BTREE", {N}},
                                             {"b", {"x", "w"}, true, "HASH", {N, 7}},
                                             {"c", {"v"}, false, "", {N}}}));
}

TEST(CollectNameColumn, SkipsRowsWithoutName) {
  EXPECT_EQ(collect_name_column({{"seqno", "cid", "name"}, {{"0", "1", "a"}, {"1", "-2", N}}}),
            (Strings{"a"}));
  // Rows without a name column give an empty list, not an error.
  EXPECT_TRUE(collect_name_column({{"x"}, {{"a"}}}).empty());
}

TEST(MysqlIndexes, PrefixesPrimaryFirstAndQuotedNames) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch db;
  db.sql(
      "CREATE TABLE `a``b t` (id INT, k2 INT, last_name VARCHAR(50), first_name VARCHAR(50),"
      " code VARCHAR(10), PRIMARY KEY (id, k2), KEY idx_name (last_name(10), first_name),"
      " UNIQUE KEY Zed (code), KEY alpha (first_name))");
  const Indexes got = list_indexes(db.profile(), db.name(), "a`b t");
  // Names sort by bytes, so Zed precedes alpha; a case-free order would put alpha first. Only
  // last_name(10) has a prefix length.
  EXPECT_EQ(got, (Indexes{{"PRIMARY", {"id", "k2"}, true, "BTREE", {N, N}, true},
                          {"Zed", {"code"}, true, "BTREE", {N}},
                          {"alpha", {"first_name"}, false, "BTREE", {N}},
                          {"idx_name", {"last_name", "first_name"}, false, "BTREE", {10, N}}}));
  EXPECT_EQ(records::to_json(got[3]),
            R"j({"name":"idx_name","columns":["last_name","first_name"],"unique":false,)j"
            R"j("index_type":"BTREE","sub_parts":[10,null]})j");
  // A missing table is an error on MySQL, whereas the Postgres reader answers an empty list.
  EXPECT_THROW(list_indexes(db.profile(), db.name(), "missing"), Error);
}

TEST(PgIndexes, ExpressionsAndOneSchemaOnly) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch db;
  db.sql("CREATE TABLE \"we\"\"ird\" (a int, b text, email text, PRIMARY KEY (a, b))");
  db.sql("CREATE INDEX idx_lower ON \"we\"\"ird\" (lower(email))");
  db.sql("CREATE INDEX idx_mixed ON \"we\"\"ird\" (a, lower(b))");
  db.sql("CREATE UNIQUE INDEX \"Uq\" ON \"we\"\"ird\" USING btree (email)");
  db.sql("CREATE INDEX idx_hash ON \"we\"\"ird\" USING hash (b)");
  db.sql("CREATE SCHEMA other");
  db.sql("CREATE TABLE other.\"we\"\"ird\" (z int PRIMARY KEY)");
  db.sql("CREATE INDEX other_idx ON other.\"we\"\"ird\" (z)");
  // An expression has no column name, so it holds its place as an empty string: (a, lower(b))
  // gives {"a", ""}.
  EXPECT_EQ(list_indexes(db.profile(), db.name(), "we\"ird"),
            (Indexes{{"Uq", {"email"}, true, "BTREE", {}},
                     {"idx_hash", {"b"}, false, "HASH", {}},
                     {"idx_lower", {""}, false, "BTREE", {}},
                     {"idx_mixed", {"a", ""}, false, "BTREE", {}},
                     {"we\"ird_pkey", {"a", "b"}, true, "BTREE", {}, true}}));
  EXPECT_TRUE(list_indexes(db.profile(), db.name(), "missing").empty());
}

TEST(SqliteIndexes, OwnIndexesAndExpressions) {
  SqliteScratch db;
  // The primary key spans two columns on purpose: a lone INTEGER PRIMARY KEY is the rowid itself
  // and gets no index to list.
  db.sql(
      "CREATE TABLE \"or'ders\" (id INTEGER, code TEXT UNIQUE, note TEXT, k INTEGER,"
      " PRIMARY KEY (id, k));"
      "CREATE INDEX \"ix'expr\" ON \"or'ders\" (lower(note), k);"
      "CREATE TABLE plain (x);");
  const Indexes got = list_indexes(db.profile(), "ignored", "or'ders");
  ASSERT_EQ(got.size(), 3u);
  // Unlike on Postgres, the expression lower(note) is left out altogether, so only k remains.
  EXPECT_EQ(got[0], (IndexInfo{"ix'expr", {"k"}, false, "BTREE", {}}));
  EXPECT_EQ(got[1],
            (IndexInfo{"sqlite_autoindex_or'ders_2", {"id", "k"}, true, "BTREE", {}, true}));
  EXPECT_EQ(got[2], (IndexInfo{"sqlite_autoindex_or'ders_1", {"code"}, true, "BTREE", {}}));
  EXPECT_TRUE(list_indexes(db.profile(), "", "plain").empty());
}

}  // namespace
}  // namespace quorsql::catalog
