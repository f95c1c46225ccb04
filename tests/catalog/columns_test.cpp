/*
 * Tests the two column readers, table_columns and list_columns, on MySQL-family, PostgreSQL and
 * SQLite databases, plus the row converter for MySQL. Fixtures build scratch tables with awkward
 * names, since the readers receive raw names and have to handle quoting themselves. On MySQL and
 * SQLite both readers are held to the same details, whereas on PostgreSQL table_columns gives full
 * type text and domains and list_columns the bare data type. A missing table yields an empty list,
 * not an error.
 */
#include "catalog/columns.hpp"

#include <gtest/gtest.h>

#include "records/write.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::catalog {
namespace {

using test::MysqlScratch;
using test::PgScratch;
using test::SqliteScratch;
constexpr std::nullopt_t N = std::nullopt;

// The result points into the vector passed in, so that vector must outlive it. Null means no such
// column, and the callers first assert the full list of names before they dereference.
const ColumnInfo* find(const std::vector<ColumnInfo>& cols, const std::string& name) {
  for (const auto& c : cols)
    if (c.name == name) return &c;
  return nullptr;
}

std::vector<std::string> names(const std::vector<ColumnInfo>& cols) {
  std::vector<std::string> out;
  for (const auto& c : cols) out.push_back(c.name);
  return out;
}

TEST(MysqlColumnDef, OnUpdateAutoIncrementAndEmptyTexts) {
  struct Case {
    const char* extra;
    std::optional<std::string> on_update;
    bool auto_increment;
    std::optional<std::string> extra_field;
  };
  // Text after "on update" becomes the on_update value. With nothing after it the value is empty
  // rather than null, which keeps "clause present" apart from "no clause". An empty extra, by
  // contrast, turns into null.
  const Case cases[] = {
      {"auto_increment", N, true, "auto_increment"},
      {"", N, false, N},
      {"DEFAULT_GENERATED on update CURRENT_TIMESTAMP", "CURRENT_TIMESTAMP", false,
       "DEFAULT_GENERATED on update CURRENT_TIMESTAMP"},
      {"on update current_timestamp()", "current_timestamp()", false,
       "on update current_timestamp()"},
      {"on update", "", false, "on update"},
  };
  for (const auto& c : cases) {
    const std::map<std::string, std::string> row{{"COLUMN_NAME", "c"},
                                                 {"COLUMN_TYPE", "int"},
                                                 {"IS_NULLABLE", "yes"},
                                                 {"COLUMN_KEY", "MUL"},
                                                 {"EXTRA", c.extra}};
    // Stands in for a result row: a column that is not in the map reads as empty text. That is how
    // the comment arrives empty and is expected to come out as null.
    auto cell = [&](std::string_view k) {
      auto it = row.find(std::string(k));
      return it == row.end() ? std::string() : it->second;
    };
    // The default is passed separately from the row, because an empty default is a real value and
    // must stay "" while an empty comment becomes null.
    const ColumnInfo got = mysql_column_def_from_row(cell, "");
    EXPECT_EQ(got.on_update, c.on_update) << c.extra;
    EXPECT_EQ(got.auto_increment, c.auto_increment) << c.extra;
    EXPECT_EQ(got.extra, c.extra_field) << c.extra;
    // Only the exact words count: "yes" and "MUL" are neither nullable nor key.
    EXPECT_FALSE(got.nullable);
    EXPECT_FALSE(got.primary_key);
    EXPECT_EQ(got.default_value, "");
    EXPECT_EQ(got.comment, N);
  }
}

class MysqlColumns : public ::testing::Test {
 protected:
  // The scratch database is created after the server check, hence the pointer member: a plain
  // member would be constructed before SetUp runs. GoogleTest builds a new fixture for each test,
  // so tests do not share tables.
  void SetUp() override {
    QUORSQL_REQUIRE_SERVER(mysql);
    db_ = std::make_unique<MysqlScratch>();
    db_->sql(
        "CREATE TABLE `we``ird \"t\"` ("
        " id INT AUTO_INCREMENT,"
        " `sp ace` VARCHAR(50) COLLATE utf8mb4_bin COMMENT 'surname',"
        " blank VARCHAR(10) NOT NULL DEFAULT '',"
        " ts TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,"
        " doubled INT AS (id * 2) VIRTUAL,"
        " secret INT INVISIBLE,"
        " kind ENUM('a','b') NOT NULL,"
        " k2 INT UNSIGNED NOT NULL,"
        " PRIMARY KEY (id, k2))");
  }
  std::unique_ptr<MysqlScratch> db_;
  // This is the name as stored, with one backtick. The CREATE statement doubles it only because it
  // is quoted there.
  const std::string table_ = "we`ird \"t\"";
};

TEST_F(MysqlColumns, DetailsAsTheServerReportsThem) {
  const auto cols = list_columns(db_->profile(), db_->name(), table_);
  // Names come in table order, including the invisible and the generated column. The assertion
  // stops the test on a mismatch, which protects the lookups below.
  ASSERT_EQ(names(cols), (std::vector<std::string>{"id", "sp ace", "blank", "ts", "doubled",
                                                   "secret", "kind", "k2"}));
  const ColumnInfo& id = *find(cols, "id");
  EXPECT_TRUE(id.primary_key);
  // Both parts of the composite key are flagged, not just the first.
  EXPECT_TRUE(find(cols, "k2")->primary_key);
  EXPECT_TRUE(id.auto_increment);
  EXPECT_FALSE(id.nullable);
  EXPECT_EQ(id.default_value, N);
  EXPECT_EQ(id.extra, "auto_increment");
  EXPECT_EQ(id.collation, N);

  const ColumnInfo& sp = *find(cols, "sp ace");
  EXPECT_EQ(sp.col_type, "varchar(50)");
  EXPECT_TRUE(sp.nullable);
  EXPECT_EQ(sp.collation, "utf8mb4_bin");
  EXPECT_EQ(sp.comment, "surname");

  // The server reports this default as an SQL literal, so an empty-string default is two quote
  // characters, while id, which has no default, gives null.
  EXPECT_EQ(find(cols, "blank")->default_value, "''");
  const ColumnInfo& ts = *find(cols, "ts");
  // The server rewrites CURRENT_TIMESTAMP in its own spelling, so the expected text differs from
  // the CREATE statement. The same goes for the display width in int(10) unsigned below.
  EXPECT_EQ(ts.on_update, "current_timestamp()");
  EXPECT_FALSE(ts.auto_increment);
  EXPECT_EQ(find(cols, "doubled")->extra, "VIRTUAL GENERATED");
  EXPECT_EQ(find(cols, "secret")->extra, "INVISIBLE");
  EXPECT_EQ(find(cols, "kind")->col_type, "enum('a','b')");
  EXPECT_EQ(find(cols, "k2")->col_type, "int(10) unsigned");
  for (const auto& c : cols) EXPECT_EQ(c.domain, N) << c.name;
}

// One reader for every road and every caller: what other features read is
// the whole record, collation and ON UPDATE included.
TEST_F(MysqlColumns, TableColumnsIsTheDetailedReader) {
  const auto detailed = list_columns(db_->profile(), db_->name(), table_);
  // Guards the comparison that follows, which two empty lists would also satisfy.
  ASSERT_FALSE(detailed.empty());
  EXPECT_EQ(table_columns(db_->profile(), db_->name(), table_), detailed);
  EXPECT_TRUE(list_columns(db_->profile(), db_->name(), "missing").empty());
}

TEST_F(MysqlColumns, JsonFormKeepsEveryKey) {
  const auto cols = list_columns(db_->profile(), db_->name(), table_);
  // The raw strings use the delimiter j because int(11) is followed by a quote, and that pair of
  // characters would end a plain raw string. Null fields are written out rather than left out.
  EXPECT_EQ(records::to_json(cols[0]),
            R"j({"name":"id","col_type":"int(11)","nullable":false,"primary_key":true,)j"
            R"j("default_value":null,"comment":null,"auto_increment":true,"collation":null,)j"
            R"j("on_update":null,"extra":"auto_increment","domain":null})j");
}

class PgColumns : public ::testing::Test {
 protected:
  // The domain and the enum must exist before the table that uses them. The scratch database comes
  // after the server check, as in the MySQL fixture.
  void SetUp() override {
    QUORSQL_REQUIRE_SERVER(postgres);
    db_ = std::make_unique<PgScratch>();
    db_->sql("CREATE DOMAIN posint AS integer CHECK (VALUE > 0)");
    db_->sql("CREATE TYPE mood AS ENUM ('ok', 'sad')");
    db_->sql(
        "CREATE TABLE \"we\"\"ird t\" ("
        " id serial, name character varying(255) NOT NULL, free varchar,"
        " amount numeric(10,2), whole numeric(12), anynum numeric, flags bit(8),"
        " tags text[], m mood, qty posint, k2 int, PRIMARY KEY (id, k2))");
    // The same table name in another schema must never lend its columns.
    db_->sql("CREATE SCHEMA other");
    // The twin table has an extra column zzz and gives name another type, so a reader that forgets
    // to filter by schema would change the list of names or the types.
    db_->sql("CREATE TABLE other.\"we\"\"ird t\" (zzz int PRIMARY KEY, name int)");
  }
  std::unique_ptr<PgScratch> db_;
  const std::string table_ = "we\"ird t";
};

TEST_F(PgColumns, TypesDomainsAndKeysOfTheCurrentSchema) {
  const auto cols = table_columns(db_->profile(), db_->name(), table_);
  // The column checks below use fixed positions, so a wrong list has to end the test here.
  ASSERT_EQ(names(cols), (std::vector<std::string>{"id", "name", "free", "amount", "whole",
                                                   "anynum", "flags", "tags", "m", "qty", "k2"}));
  // Length, precision and scale are folded into the type: numeric(12) reads as numeric(12,0), and
  // numeric without limits stays bare. An array shows as _text, its element type with an
  // underscore, and the domain column qty shows the base type integer.
  const std::vector<std::string> types{"integer",
                                       "character varying(255)",
                                       "character varying",
                                       "numeric(10,2)",
                                       "numeric(12,0)",
                                       "numeric",
                                       "bit(8)",
                                       "_text",
                                       "mood",
                                       "integer",
                                       "integer"};
  for (size_t i = 0; i < cols.size(); ++i) EXPECT_EQ(cols[i].col_type, types[i]) << cols[i].name;
  EXPECT_TRUE(cols[0].primary_key);
  EXPECT_TRUE(cols[10].primary_key);
  EXPECT_FALSE(cols[1].primary_key);
  EXPECT_FALSE(cols[1].nullable);
  EXPECT_TRUE(cols[2].nullable);
  // A serial column is an integer with a sequence default. It is recognised by its nextval( text,
  // and auto_increment stays false.
  EXPECT_TRUE(cols[0].default_value && cols[0].default_value->starts_with("nextval("));
  // The domain's name travels in its own field because the type already holds the base type.
  // Columns of ordinary types have null there.
  EXPECT_EQ(cols[9].domain, "posint");
  EXPECT_EQ(cols[1].domain, N);
  EXPECT_FALSE(cols[0].auto_increment);
}

// Same table, other reader: the length is dropped, an array is just ARRAY, and the domain is not
// reported. Code that needs the full type has to use table_columns.
TEST_F(PgColumns, DetailsKeepTheBareDataType) {
  const auto cols = list_columns(db_->profile(), db_->name(), table_);
  ASSERT_EQ(cols.size(), 11u);
  EXPECT_EQ(cols[1].col_type, "character varying");
  EXPECT_EQ(cols[7].col_type, "ARRAY");
  EXPECT_EQ(cols[9].domain, N);
  EXPECT_TRUE(cols[0].primary_key);
  EXPECT_TRUE(list_columns(db_->profile(), db_->name(), "missing").empty());
}

TEST(SqliteColumns, PragmaTableInfo) {
  SqliteScratch db;
  db.sql(
      "CREATE TABLE \"we\"\"ird\" (a INTEGER, b, c TEXT NOT NULL DEFAULT 'x', "
      "d REAL DEFAULT NULL, PRIMARY KEY (a, c))");
  using Reader =
      std::vector<ColumnInfo> (*)(const Connection&, const std::string&, const std::string&);
  // Naming the function pointer type lets both readers run through one loop, so SQLite results
  // cannot drift apart between them.
  for (const Reader reader : std::initializer_list<Reader>{&table_columns, &list_columns}) {
    // The database argument has no effect on SQLite: "ignored" is no real database name, and an
    // empty one is accepted further down.
    const auto cols = reader(db.profile(), "ignored", "we\"ird");
    ASSERT_EQ(names(cols), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(cols[0].col_type, "INTEGER");
    // SQLite permits a column without a type, which reads as empty text.
    EXPECT_EQ(cols[1].col_type, "");
    EXPECT_TRUE(cols[0].primary_key);
    EXPECT_FALSE(cols[1].primary_key);
    EXPECT_TRUE(cols[2].primary_key);
    EXPECT_FALSE(cols[2].nullable);
    EXPECT_TRUE(cols[1].nullable);
    EXPECT_EQ(cols[2].default_value, "'x'");
    // DEFAULT NULL is kept as the text NULL, while a column with no DEFAULT clause has no value.
    // Text defaults keep their quotes, as 'x' does.
    EXPECT_EQ(cols[3].default_value, "NULL");
    EXPECT_EQ(cols[1].default_value, N);
  }
  // Dropping the quote from the name makes it a different table, which does not exist, so the list
  // is empty.
  EXPECT_TRUE(table_columns(db.profile(), "", "weird").empty());
}

}  // namespace
}  // namespace quorsql::catalog

namespace quorsql::catalog {
namespace {

// Guards against cut-off cells: values longer than the reader's initial buffer must still come
// back whole, through both readers.
TEST(MysqlLongCells, CommentsAndTypesBeyondTheFirstBuffer) {
  QUORSQL_REQUIRE_SERVER(mysql);
  test::MysqlScratch db;
  const std::string comment(900, 'c');
  std::string members;
  // Builds a quoted, comma-separated list: 10 members of 10 characters, 50 of 11 and 59 commas
  // make 709 characters, long enough to force a second fetch for the type as the 900 characters do
  // for the comment.
  for (int i = 0; i < 60; ++i)
    members += (i ? ",'" : "'") + std::string("member_") + std::to_string(i) + "'";
  db.sql("CREATE TABLE t (e ENUM(" + members + ") COMMENT '" + comment + "')");
  const auto cols = list_columns(db.profile(), db.name(), "t");
  ASSERT_EQ(cols.size(), 1u);
  EXPECT_EQ(cols[0].comment, comment);
  EXPECT_EQ(cols[0].col_type, "enum(" + members + ")");
  EXPECT_EQ(table_columns(db.profile(), db.name(), "t")[0].col_type, "enum(" + members + ")");
}

}  // namespace
}  // namespace quorsql::catalog
