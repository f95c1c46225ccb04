#include "engines/mysql/mysql_stream.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "engines/mysql/mysql_connection.hpp"
#include "mysql_test_session.hpp"
#include "support/testenv.hpp"

namespace quorsql::engines::mysql {
namespace {

// Writes down every call as text, one string a row. With `any_thread` the
// stream may hand the rows over from a thread of its own.
class RecordingSink final : public RowSink {
 public:
  explicit RecordingSink(bool any_thread, size_t fail_at_row = 0)
      : any_thread_(any_thread), fail_at_row_(fail_at_row) {}

  void set_columns(std::vector<std::string> names, std::vector<std::string> types) override {
    if (named_) return;
    names_ = std::move(names);
    types_ = std::move(types);
    named_ = true;
  }
  bool has_columns() const override { return named_; }
  void begin_row() override {
    if (fail_at_row_ != 0 && rows_.size() + 1 == fail_at_row_) throw Error("the sink is full");
    rows_.emplace_back();
  }
  void cell(std::optional<std::string_view> text) override {
    rows_.back() += text ? "t:" + std::string(*text) + "|" : "null|";
  }
  void plain_cell(std::string_view text) override {
    rows_.back() += "t:" + std::string(text) + "|";
  }
  void bytes_cell(size_t n) override { rows_.back() += "bytes:" + std::to_string(n) + "|"; }
  void end_row() override { rows_.back() += "end"; }
  uint64_t rows_total() const override { return rows_.size(); }
  BytesText bytes_text() const override { return BytesText::size_only; }
  bool takes_rows_on_any_thread() const override { return any_thread_; }

  const std::vector<std::string>& rows() const { return rows_; }
  const std::vector<std::string>& names() const { return names_; }
  const std::vector<std::string>& types() const { return types_; }

 private:
  bool any_thread_;
  size_t fail_at_row_;
  bool named_ = false;
  std::vector<std::string> names_, types_, rows_;
};

class MysqlStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORSQL_REQUIRE_SERVER(mysql);
    conn_ = Connection::connect(test_server_options());
  }
  std::unique_ptr<Connection> conn_;
};

// Rows handed over from the stream's own thread are the rows it hands over
// one by one: every type's text, NULLs, byte values by their size, across
// batches cut by count and by bytes, with one long value far into the
// result growing its buffer.
TEST_F(MysqlStreamTest, RowsFromItsOwnThreadAreTheRowsOneByOne) {
  const std::string sql =
      "SELECT seq, -CAST(seq AS SIGNED) AS neg, CAST(seq AS UNSIGNED) * 1000000007 AS big, "
      "IF(seq % 7 = 0, NULL, seq / 8) AS q, seq * 0.25e0 AS d, CAST(seq AS FLOAT) / 3 AS f, "
      "TIMESTAMP'2024-02-29 13:14:15.5' + INTERVAL seq SECOND "
      "AS ts, SEC_TO_TIME(CAST(seq AS SIGNED) - 9000) AS tm, IF(seq = 9500, REPEAT('long ', "
      "100000), "
      "CONCAT('r\"', seq, '\\\\')) AS t, UNHEX(HEX(seq)) AS b, IF(seq % 3 = 0, NULL, "
      "CAST(seq AS CHAR)) AS c FROM seq_1_to_12000";
  RecordingSink direct(false), apart(true);
  const StatementAnswer a = stream_mysql_rows(*conn_, sql, direct);
  const StatementAnswer b = stream_mysql_rows(*conn_, sql, apart);
  EXPECT_TRUE(a.result_set);
  EXPECT_TRUE(b.result_set);
  ASSERT_EQ(direct.rows().size(), 12000u);
  EXPECT_EQ(apart.names(), direct.names());
  EXPECT_EQ(apart.types(), direct.types());
  ASSERT_EQ(apart.rows().size(), direct.rows().size());
  for (size_t r = 0; r < direct.rows().size(); ++r)
    ASSERT_EQ(apart.rows()[r], direct.rows()[r]) << "row " << r + 1;
  // The texts are the engine's: spot checks of a plain and a NULL row.
  EXPECT_EQ(direct.rows()[0].substr(0, 30), "t:1|t:-1|t:1000000007|t:0.1250");
  EXPECT_NE(direct.rows()[6].find("|null|"), std::string::npos) << direct.rows()[6];
  EXPECT_NE(direct.rows()[0].find("|bytes:1|"), std::string::npos) << direct.rows()[0];
}

// A failure on either side ends the stream with its own error and leaves
// the connection ready: the sink's on the stream's thread, the server's
// after the rows it sent before it, which all reach the sink.
TEST_F(MysqlStreamTest, AFailureOnEitherSideEndsTheStreamWithItsError) {
  RecordingSink full(true, 9000);
  try {
    stream_mysql_rows(*conn_, "SELECT seq FROM seq_1_to_100000", full);
    FAIL() << "a sink that throws was given every row";
  } catch (const Error& e) {
    EXPECT_STREQ(e.text(), "the sink is full");
  }
  EXPECT_EQ(full.rows().size(), 8999u);
  EXPECT_EQ(conn_->query_value("SELECT 7"), "7");

  RecordingSink rows(true);
  try {
    stream_mysql_rows(
        *conn_, "SELECT seq, IF(seq < 6000, seq, (SELECT seq FROM seq_1_to_2)) FROM seq_1_to_10000",
        rows);
    FAIL() << "a statement that fails halfway answered";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.text()).find("1242"), std::string::npos) << e.text();
  }
  EXPECT_EQ(rows.rows().size(), 5999u);
  EXPECT_EQ(conn_->query_value("SELECT 8"), "8");
}

}  // namespace
}  // namespace quorsql::engines::mysql
