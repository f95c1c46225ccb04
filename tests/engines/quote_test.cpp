/*
 * Checks how identifiers, qualified names and MySQL string literals are quoted, first as plain
 * text against tables of expected output, then by running statements built from quoted names. The
 * text cases need no database. The last test works on an in-memory SQLite database before it
 * requires the MySQL server, so its SQLite half has already run by then.
 */
#include "engines/quote.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "engines/mysql/mysql_connection.hpp"
#include "engines/postgres/pg_connection.hpp"
#include "engines/sqlite/sqlite_db.hpp"
#include "support/testenv.hpp"

namespace quorsql::engines {
namespace {

using records::DbType;

TEST(QuoteIdent, DoublesTheQuoteCharacterOfEachEngine) {
  struct Case {
    DbType engine;
    std::string name;
    std::string quoted;
  };
  // Only the closing delimiter is doubled: for mssql "a]b" becomes [a]]b] while "a[b" keeps its
  // single bracket. A dot stays inside the quotes, so "db.table" is one identifier, and an empty
  // name gives the bare pair of delimiters.
  const Case cases[] = {
      {DbType::mysql, "users", "`users`"},
      {DbType::mariadb, "a`b", "`a``b`"},
      {DbType::mysql, "db.table", "`db.table`"},
      {DbType::mysql, "", "``"},
      {DbType::mysql, "x\"y", "`x\"y`"},
      {DbType::postgres, "a\"b", "\"a\"\"b\""},
      {DbType::sqlite, "\"", "\"\"\"\""},
      {DbType::postgres, "Mixed Case", "\"Mixed Case\""},
      {DbType::mssql, "a]b", "[a]]b]"},
      {DbType::mssql, "a[b", "[a[b]"},
      {DbType::mssql, "", "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_ident(c.engine, c.name), c.quoted) << c.name;
}

TEST(QuoteQualified, QuotesEachPartAndLeavesOutAnEmptyQualifier) {
  struct Case {
    DbType engine;
    std::string qualifier, name, quoted;
  };
  // The separating dot is the only one outside quotes: "a`b" and "c.d" give `a``b`.`c.d`. With an
  // empty qualifier the dot goes too.
  const Case cases[] = {
      {DbType::mariadb, "shop", "orders", "`shop`.`orders`"},
      {DbType::mysql, "a`b", "c.d", "`a``b`.`c.d`"},
      {DbType::postgres, "s\"x", "t", "\"s\"\"x\".\"t\""},
      {DbType::mssql, "dbo", "a]b", "[dbo].[a]]b]"},
      {DbType::mysql, "", "orders", "`orders`"},
      {DbType::postgres, "", "t", "\"t\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quote_qualified(c.engine, c.qualifier, c.name), c.quoted) << c.qualifier;
}

// A CR and a NUL are escaped: the stock client drops a CR that ends an
// input line and refuses a NUL.
TEST(MysqlQuoteLiteral, DoublesEveryQuoteAndBackslashAndEscapesCrAndNul) {
  // Each character is handled by itself, so an already doubled quote becomes four. A line feed
  // stays raw while the CR before it turns into backslash and r. The NUL case passes its length,
  // 5, since the string would otherwise end at the NUL.
  const std::pair<std::string, std::string> cases[] = {
      {"", "''"},
      {"plain", "'plain'"},
      {"'", "''''"},
      {"\\", "'\\\\'"},
      {"'\\", "'''\\\\'"},
      {"\\'", "'\\\\'''"},
      {"a''b\\\\c", "'a''''b\\\\\\\\c'"},
      {"x'y\\z'", "'x''y\\\\z'''"},
      {std::string("nul\0'", 5), "'nul\\0'''"},
      {"a\r\nb\r", "'a\\r\nb\\r'"},
      {"\r'\\\r", "'\\r''\\\\\\r'"},
  };
  for (const auto& [text, quoted] : cases) {
    EXPECT_EQ(mysql_quote_literal(text), quoted) << text;
    // Starting from a non-empty string shows that appending keeps what is there.
    std::string out = "head ";
    append_mysql_quote_literal(out, text);
    EXPECT_EQ(out, "head " + quoted) << text;
  }
}

// A quoted odd name must reach exactly that table on the real engines.
TEST(QuoteIdent, NameWithQuoteReachesItsOwnTable) {
  auto db = sqlite::Database::open(":memory:");
  // The second name is the first without its quote character: if quoting dropped that character,
  // both would name one table and the second CREATE would fail.
  const std::string odd = "a\"b", plain = "ab";
  db->execute("CREATE TABLE " + quote_ident(DbType::sqlite, odd) + " (v TEXT)");
  db->execute("CREATE TABLE " + quote_ident(DbType::sqlite, plain) + " (v TEXT)");
  db->execute("INSERT INTO " + quote_ident(DbType::sqlite, odd) + " VALUES ('odd')");
  EXPECT_EQ(db->query_value("SELECT v FROM " + quote_ident(DbType::sqlite, odd)), "odd");
  EXPECT_EQ(db->query_value("SELECT count(*) FROM " + quote_ident(DbType::sqlite, plain)), "0");

  QUORSQL_REQUIRE_SERVER(mysql);
  const auto& s = testenv::mysql_server();
  mysql::ConnectOptions o;
  o.host = s.host;
  o.port = static_cast<uint16_t>(s.port);
  o.user = s.user;
  o.password = s.password;
  o.database = s.database;
  auto conn = mysql::Connection::connect(o);
  // The same pairing for MySQL, with its own delimiter, the backtick, inside the name.
  const std::string tick = "q`t", bare = "qt";
  // Temporary tables: private to this session, gone when it ends.
  conn->execute("CREATE TEMPORARY TABLE " + quote_ident(DbType::mysql, tick) + " (v INT)");
  conn->execute("CREATE TEMPORARY TABLE " + quote_ident(DbType::mysql, bare) + " (v INT)");
  conn->execute("INSERT INTO " + quote_ident(DbType::mysql, tick) + " VALUES (7)");
  EXPECT_EQ(conn->query_value("SELECT v FROM " + quote_ident(DbType::mysql, tick)), "7");
  EXPECT_EQ(conn->query_value("SELECT COUNT(*) FROM " + quote_ident(DbType::mysql, bare)), "0");
  for (const auto& n : {tick, bare}) conn->execute("DROP TABLE " + quote_ident(DbType::mysql, n));
}

}  // namespace
}  // namespace quorsql::engines
