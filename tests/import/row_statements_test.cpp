#include "import/row_statements.hpp"

#include <gtest/gtest.h>

#include "import/row_writer.hpp"

namespace quorsql::import {
namespace {

using records::DbType;

InsertTarget target(DbType engine, std::vector<std::string> columns) {
  InsertTarget t;
  t.engine = engine;
  t.table = engine == DbType::mysql ? "`db`.`t`" : "\"s\".\"t\"";
  t.columns = std::move(columns);
  return t;
}

TEST(RowStatements, OnlyExactWordsChoosePolicy) {
  EXPECT_EQ(duplicate_policy("skip"), DuplicatePolicy::skip);
  EXPECT_EQ(duplicate_policy("replace"), DuplicatePolicy::replace);
  for (const char* w : {"insert", "Skip", "SKIP", "Replace", "", "error"})
    EXPECT_EQ(duplicate_policy(w), DuplicatePolicy::insert) << w;
}

TEST(RowStatements, VerbsAndSuffixesPerEngineAndPolicy) {
  struct Case {
    DbType engine;
    DuplicatePolicy policy;
    std::vector<std::string> key;
    const char* sql;
  };
  const Case cases[] = {
      {DbType::mysql,
       DuplicatePolicy::insert,
       {},
       "INSERT INTO `db`.`t` (`a`, `b``c`) VALUES (?, ?), (?, ?)"},
      {DbType::mysql,
       DuplicatePolicy::skip,
       {},
       "INSERT IGNORE INTO `db`.`t` (`a`, `b``c`) VALUES (?, ?), (?, ?)"},
      {DbType::mysql,
       DuplicatePolicy::replace,
       {},
       "REPLACE INTO `db`.`t` (`a`, `b``c`) VALUES (?, ?), (?, ?)"},
      {DbType::sqlite,
       DuplicatePolicy::skip,
       {},
       "INSERT OR IGNORE INTO \"s\".\"t\" (\"a\", \"b`c\") VALUES (?, ?), (?, ?)"},
      {DbType::sqlite,
       DuplicatePolicy::replace,
       {},
       "INSERT OR REPLACE INTO \"s\".\"t\" (\"a\", \"b`c\") VALUES (?, ?), (?, ?)"},
      {DbType::postgres,
       DuplicatePolicy::insert,
       {},
       "INSERT INTO \"s\".\"t\" (\"a\", \"b`c\") VALUES ($1::integer, $2), ($3::integer, $4)"},
      {DbType::postgres,
       DuplicatePolicy::skip,
       {"a"},
       "INSERT INTO \"s\".\"t\" (\"a\", \"b`c\") VALUES ($1::integer, $2), ($3::integer, $4) ON "
       "CONFLICT DO NOTHING"},
      {DbType::postgres,
       DuplicatePolicy::replace,
       {"a"},
       "INSERT INTO \"s\".\"t\" (\"a\", \"b`c\") VALUES ($1::integer, $2), ($3::integer, $4) ON "
       "CONFLICT (\"a\") DO UPDATE SET \"a\" = EXCLUDED.\"a\", \"b`c\" = EXCLUDED.\"b`c\""},
      // Without a key nothing can be met, so nothing is replaced.
      {DbType::postgres,
       DuplicatePolicy::replace,
       {},
       "INSERT INTO \"s\".\"t\" (\"a\", \"b`c\") VALUES ($1::integer, $2), ($3::integer, $4) ON "
       "CONFLICT DO NOTHING"},
  };
  for (const auto& c : cases) {
    InsertTarget t = target(c.engine, {"a", "b`c"});
    if (c.engine == DbType::postgres) t.pg_types = {"integer", ""};
    t.pg_key = c.key;
    EXPECT_EQ(insert_rows_sql(t, c.policy, 2), c.sql);
  }
}

TEST(RowStatements, PgArrayInsertCastsEachColumnAndQuotesEveryText) {
  InsertTarget t = target(DbType::postgres, {"a", "b`c"});
  t.pg_types = {"integer", "character varying"};
  t.pg_key = {"a"};
  EXPECT_EQ(pg_unnest_insert_sql(t, DuplicatePolicy::replace),
            "INSERT INTO \"s\".\"t\" (\"a\", \"b`c\") SELECT c1::integer, c2::character varying "
            "FROM unnest($1::text[], $2::text[]) AS u(c1, c2) ON CONFLICT (\"a\") DO UPDATE SET "
            "\"a\" = EXCLUDED.\"a\", \"b`c\" = EXCLUDED.\"b`c\"");
  // A column of unknown type could not take a text: no array form.
  t.pg_types = {"integer", ""};
  EXPECT_FALSE(pg_unnest_insert_sql(t, DuplicatePolicy::insert));
  t.pg_types = {"integer"};
  EXPECT_FALSE(pg_unnest_insert_sql(t, DuplicatePolicy::insert));

  const std::vector<ImportRow> rows = {
      {"1", "say \"hi\", \\N {x}"}, {std::nullopt, ""}, {"3", "NULL"}, {"4", "not taken"}};
  const auto params = pg_unnest_params(rows, 0, 3, 2);
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(params[0], "{\"1\",NULL,\"3\"}");
  EXPECT_EQ(params[1], "{\"say \\\"hi\\\", \\\\N {x}\",\"\",\"NULL\"}");
}

TEST(RowStatements, StatementEndHonoursEveryLimit) {
  std::vector<ImportRow> rows(70000, ImportRow{"x", "y", "z"});
  StatementLimits limits;
  EXPECT_EQ(statement_end(rows, 0, 3, limits), 1000u);
  limits.max_rows = 100000;
  EXPECT_EQ(statement_end(rows, 0, 3, limits), 21845u);  // 65535 parameters
  EXPECT_EQ(statement_end(rows, 60000, 3, limits), 70000u);
  limits.max_bytes = 40;  // 4 bytes a cell with its quotes and comma
  EXPECT_EQ(statement_end(rows, 0, 3, limits), 3u);
  limits.max_bytes = 1;  // a row above the limit still goes alone
  EXPECT_EQ(statement_end(rows, 5, 3, limits), 6u);
  // A row of another width ends the statement before it.
  rows[10] = ImportRow{"x"};
  limits.max_bytes = 1u << 20;
  EXPECT_EQ(statement_end(rows, 0, 3, limits), 10u);
  EXPECT_EQ(statement_end(rows, 10, 3, limits), 11u);
}

// Where every cell at its most fits the byte limit the cut reads no cell;
// the rows it gives are those the cut by bytes gives (each cell its bytes
// and three, a NULL four: a row of "ab" and NULL counts 9).
TEST(RowStatements, StatementEndCutsAlikeWithAndWithoutReadingCells) {
  const std::vector<ImportRow> rows(3, ImportRow{"ab", std::nullopt});
  StatementLimits limits;
  for (const auto& [max_bytes, end] : std::vector<std::pair<std::size_t, std::size_t>>{
           {30, 3}, {27, 3}, {26, 2}, {18, 2}, {17, 1}, {1, 1}}) {
    limits.max_bytes = max_bytes;
    EXPECT_EQ(statement_end(rows, 0, 2, limits), end) << max_bytes;
  }
  // Rows and widths still cut where the bytes do not.
  std::vector<ImportRow> mixed(6, ImportRow{"a", "b"});
  mixed[4] = ImportRow{"a"};
  limits.max_bytes = 1u << 20;
  limits.max_rows = 3;
  EXPECT_EQ(statement_end(mixed, 0, 2, limits), 3u);
  EXPECT_EQ(statement_end(mixed, 3, 2, limits), 4u);
  EXPECT_EQ(statement_end(mixed, 4, 2, limits), 5u);
  EXPECT_EQ(statement_end(mixed, 5, 2, limits), 6u);
}

// Records what the driver loop hands a writer that stores every row.
class SpanRecorder : public RowWriter {
 public:
  bool batches() const override { return true; }
  ImportCounts write_together(const Rows&, const std::vector<Span>& spans) override {
    groups.push_back(spans);
    ImportCounts c;
    for (const auto& [b, e] : spans) c.add_statement(e - b, e - b);
    return c;
  }
  std::uint64_t write_one(const Rows&, std::size_t) override { return 1; }
  bool lost(const Error&) override { return false; }
  std::vector<std::vector<Span>> groups;
};

// Each transaction's first statement is cut at first_rows, the others at
// max_rows; every row goes once, in order.
TEST(RowStatements, EveryTransactionStartsWithItsSmallerStatement) {
  const std::vector<ImportRow> cells(250, ImportRow{"x"});
  const ImportRows rows = cells;
  StatementLimits limits;
  limits.max_rows = 10;
  limits.first_rows = 3;
  SpanRecorder w;
  Tally tally;
  write_rows(w, rows, 1, limits, tally);
  EXPECT_EQ(tally.so_far().inserted, 250u);
  // 20 statements a transaction: 3 + 19 * 10 rows, then 3 + 5 * 10 + 4.
  ASSERT_EQ(w.groups.size(), 2u);
  std::vector<Span> want;
  for (std::size_t group_start : {0u, 193u}) {
    want.emplace_back(group_start, group_start + 3);
    for (std::size_t b = group_start + 3; b < std::min<std::size_t>(group_start + 193, 250);
         b += 10)
      want.emplace_back(b, std::min<std::size_t>(b + 10, 250));
  }
  std::vector<Span> got;
  for (const auto& g : w.groups) got.insert(got.end(), g.begin(), g.end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(w.groups[0].size(), 20u);
  EXPECT_EQ(w.groups[1].front(), Span(193, 196));
  // Without first_rows every statement takes max_rows.
  SpanRecorder plain;
  Tally again;
  limits.first_rows = 0;
  write_rows(plain, rows, 1, limits, again);
  ASSERT_FALSE(plain.groups.empty());
  EXPECT_EQ(plain.groups[0].front(), Span(0, 10));
}

TEST(RowStatements, CountsTakeUncountedRowsAsSkipped) {
  ImportCounts c;
  c.add_statement(3, 5);  // INSERT IGNORE: two keys existed
  c.add_statement(4, 2);  // REPLACE: both rows replaced, two affected each
  c.add_statement(0, 1);
  EXPECT_EQ(c.inserted, 7u);
  EXPECT_EQ(c.skipped, 3u);
  EXPECT_EQ(row_error(0, "boom"), "Red 1: boom");
}

}  // namespace
}  // namespace quorsql::import
