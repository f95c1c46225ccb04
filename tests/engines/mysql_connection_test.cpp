/*
 * Runs a MariaDB connection against a live server to check which TLS modes connect or refuse, how
 * server errors are worded, what the session statement sets and how a streamed result leaves the
 * connection. Each test asks for the server first, then connects with test_server_options(),
 * changed where the case needs it, so no connection is shared between tests. Small helpers turn
 * the outcome of an attempt into something to compare: the cipher in use, the set of SQL modes, or
 * the text of the error.
 */
#include "engines/mysql/mysql_connection.hpp"

#include <malloc.h>

#include <set>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "mysql_test_session.hpp"
#include "support/testenv.hpp"

namespace quorsql::engines::mysql {
namespace {

// Tells TLS from plain sessions: the server reports an empty Ssl_cipher on an unencrypted one. The
// status row is name then value, hence column 1, and the loop reads to the end so that no row is
// left pending on the connection.
std::string cipher(Connection& c) {
  auto r = c.query("SHOW SESSION STATUS LIKE 'Ssl_cipher'");
  std::string out;
  while (auto row = r.next()) out = std::string(row->value(1).value_or(""));
  return out;
}

// Splits sql_mode at its commas into a set, so that comparisons do not depend on the order in
// which the server lists the modes.
std::set<std::string> modes(Connection& c) {
  std::set<std::string> out;
  std::string text = c.query_value("SELECT @@SESSION.sql_mode").value_or("");
  size_t start = 0;
  // The bound is inclusive, and the last piece ends the loop by moving start to size + 1. For
  // "A,BC" (size 4) the pieces are 0..1 and 2..4, then start is 5. An empty text makes one pass
  // with start and comma both 0, inserts nothing and stops.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (comma > start) out.insert(text.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

// Gives the error text of a refused connection, or "" when it succeeds; the new connection is then
// dropped at once. Exceptions other than Error are not caught and fail the test.
std::string connect_error(const ConnectOptions& o) {
  try {
    Connection::connect(o);
  } catch (const Error& e) {
    return e.text();
  }
  return "";
}

TEST(MysqlConnection, SslModesConnectOrRefuseAsAsked) {
  QUORSQL_REQUIRE_SERVER(mysql);
  const auto& s = testenv::mysql_server();
  struct Case {
    const char* label;
    SslMode mode;
    std::string ca;
    std::string host;
    bool connects;
    bool tls;
  };
  const Case cases[] = {
      {"disabled", SslMode::disabled, "", s.host, true, false},
      {"preferred", SslMode::preferred, "", s.host, true, true},
      {"required", SslMode::required, "", s.host, true, true},
      {"required ignores a name mismatch", SslMode::required, "", "127.1", true, true},
      {"verify-ca with the right CA", SslMode::verify_ca, s.ca_cert, s.host, true, true},
      {"verify-ca does not check the name", SslMode::verify_ca, s.ca_cert, "127.1", true, true},
      {"verify-ca with a wrong CA", SslMode::verify_ca, s.other_ca_cert, s.host, false, false},
      {"verify-ca without a CA", SslMode::verify_ca, "", s.host, false, false},
      {"verify-identity", SslMode::verify_identity, s.ca_cert, s.host, true, true},
      {"verify-identity by name", SslMode::verify_identity, s.ca_cert, "localhost", true, true},
      {"verify-identity, name mismatch", SslMode::verify_identity, s.ca_cert, "127.1", false,
       false},
      {"verify-identity without a CA: system roots", SslMode::verify_identity, "", s.host, false,
       false},
      {"verify-identity with a wrong CA", SslMode::verify_identity, s.other_ca_cert, s.host, false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ConnectOptions o = test_server_options();
    o.ssl_mode = c.mode;
    o.host = c.host;
    // An empty ca in the table leaves ca_cert as the options gave it instead of setting an empty
    // path, which is a case of its own in the next test.
    if (!c.ca.empty()) o.ca_cert = c.ca;
    // A refused case has no session to ask for a cipher, so its tls value is not looked at.
    if (!c.connects) {
      EXPECT_NE(connect_error(o), "");
      continue;
    }
    auto conn = Connection::connect(o);
    EXPECT_EQ(!cipher(*conn).empty(), c.tls);
  }
}

TEST(MysqlConnection, EmptyCaPathNeverPassesForVerification) {
  QUORSQL_REQUIRE_SERVER(mysql);
  for (SslMode mode : {SslMode::verify_ca, SslMode::verify_identity}) {
    ConnectOptions o = test_server_options();
    o.ssl_mode = mode;
    o.ca_cert = "";
    EXPECT_NE(connect_error(o), "") << static_cast<int>(mode);
  }
}

TEST(MysqlConnection, ClientCertificateLogsInTheX509Account) {
  QUORSQL_REQUIRE_SERVER(mysql);
  const auto& s = testenv::mysql_server();
  ConnectOptions o = test_server_options();
  o.user = s.cert_user;
  o.password.reset();
  o.database.reset();
  o.ssl_mode = SslMode::verify_identity;
  o.ca_cert = s.ca_cert;
  // The attempt without a certificate comes first: it shows that the account really demands one,
  // so that the success below is owed to client_cert and client_key and not to a lax account.
  EXPECT_NE(connect_error(o), "") << "REQUIRE X509 must refuse a login without certificate";
  o.client_cert = s.client_cert;
  o.client_key = s.client_key;
  auto conn = Connection::connect(o);
  // CURRENT_USER() is the account the server matched, as user@host; the part before the '@' is
  // compared with the requested user.
  EXPECT_EQ(conn->query_value("SELECT SUBSTRING_INDEX(CURRENT_USER(), '@', 1)"), s.cert_user);
}

// Heap bytes in use in every arena.
size_t heap_in_use() { return mallinfo2().uordblks; }

TEST(MysqlConnection, TlsWithoutCertificateCheckHoldsNoCaBundle) {
  QUORSQL_REQUIRE_SERVER(mysql);
  for (SslMode mode : {SslMode::preferred, SslMode::required}) {
    SCOPED_TRACE(static_cast<int>(mode));
    ConnectOptions o = test_server_options();
    o.ssl_mode = mode;
    // The first connection pays the TLS library's one-time costs.
    auto first = Connection::connect(o);
    // The first connection stays open past the measurement. Closing it in between would free its
    // memory and hide what the second one holds.
    const size_t before = heap_in_use();
    auto conn = Connection::connect(o);
    // The difference is unsigned: if the heap shrank meanwhile, it would wrap to a huge number and
    // fail the limit below, not pass it.
    const size_t held = heap_in_use() - before;
    // The system CA bundle alone is about 700 KB; a TLS session about 100.
    EXPECT_LT(held, 400u * 1024) << held;
    EXPECT_FALSE(cipher(*conn).empty());
    // The session still reads and writes past the first TLS records.
    EXPECT_EQ(conn->query_value("SELECT LENGTH('" + std::string(2000000, 'x') + "')"), "2000000");
    // The small second column shows that the reader finds the right place again after a
    // 2,000,000-byte cell.
    auto big = conn->query("SELECT REPEAT('y', 2000000), 7");
    auto row = big.next();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->value(0).value_or("").size(), 2000000u);
    EXPECT_EQ(row->value(1), "7");
  }
}

TEST(MysqlConnection, ErrorsCarryTheServerNumber) {
  QUORSQL_REQUIRE_SERVER(mysql);
  ConnectOptions o = test_server_options();
  o.password = "wrong";
  EXPECT_TRUE(connect_error(o).starts_with("error returned from database: 1045 (28000): "))
      << connect_error(o);

  auto conn = Connection::connect(test_server_options());
  try {
    conn->execute("SELECT * FROM no_such_table_here");
    // FAIL() returns from the test and throws nothing, so the catch below sees only the server's
    // error.
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_TRUE(std::string(e.text()).starts_with("error returned from database: 1146 (42S02): "))
        << e.text();
  }
  // The connection stays usable after a failed statement.
  EXPECT_EQ(conn->query_value("SELECT 1"), "1");
}

TEST(MysqlConnection, SessionStatementFixesModeZoneAndCharset) {
  QUORSQL_REQUIRE_SERVER(mysql);
  // The statement builds on the mode the session starts with; start from a
  // hostile one (set per session, so other clients of the server see
  // nothing of it).
  ConnectOptions raw = test_server_options();
  // With no statement run at connect time, the test itself decides which mode the session
  // statement finds.
  raw.session_statement.clear();
  auto conn = Connection::connect(raw);
  conn->execute("SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES,ANSI_QUOTES,STRICT_TRANS_TABLES'");
  conn->execute(kSessionStatement);
  // Of the three modes set above, only NO_BACKSLASH_ESCAPES is taken away; the other two survive
  // and two more are added.
  EXPECT_EQ(modes(*conn), (std::set<std::string>{"STRICT_TRANS_TABLES", "ANSI_QUOTES",
                                                 "PIPES_AS_CONCAT", "NO_ENGINE_SUBSTITUTION"}));
  // Without PIPES_AS_CONCAT the server would read || as a logical OR.
  EXPECT_EQ(conn->query_value("SELECT 'a' || 'b'"), "ab");
  // The C++ literal sends 'x\\y' with two backslashes. The server reads them as one escaped
  // backslash; under NO_BACKSLASH_ESCAPES both would come back.
  EXPECT_EQ(conn->query_value("SELECT 'x\\\\y'"), "x\\y");
  EXPECT_EQ(conn->query_value("SELECT @@SESSION.time_zone"), "+00:00");
  EXPECT_EQ(conn->query_value("SELECT @@character_set_client"), "utf8mb4");
  EXPECT_EQ(conn->query_value("SELECT @@character_set_results"), "utf8mb4");

  conn->execute("SET SESSION sql_mode = ''");
  conn->execute(kSessionStatement);
  // Starting from no modes leaves just the two added ones, so the statement does not bring in
  // strictness or ANSI_QUOTES by itself.
  EXPECT_EQ(modes(*conn), (std::set<std::string>{"PIPES_AS_CONCAT", "NO_ENGINE_SUBSTITUTION"}));

  // A connection made with the statement has it applied from the start.
  auto pooled = Connection::connect(test_server_options());
  EXPECT_EQ(pooled->query_value("SELECT @@SESSION.time_zone"), "+00:00");
  EXPECT_EQ(modes(*pooled).count("PIPES_AS_CONCAT"), 1u);
  EXPECT_EQ(modes(*pooled).count("NO_BACKSLASH_ESCAPES"), 0u);
}

TEST(MysqlConnection, ReaderStreamsRowsAndLeavesTheConnectionReusable) {
  QUORSQL_REQUIRE_SERVER(mysql);
  auto conn = Connection::connect(test_server_options());
  {
    auto r = conn->query("SELECT seq, REPEAT('x', seq % 7) FROM seq_1_to_50000");
    ASSERT_EQ(r.columns().size(), 2u);
    EXPECT_EQ(r.columns()[0].name, "seq");
    uint64_t n = 0, sum = 0;
    while (auto row = r.next()) {
      ++n;
      sum += std::stoull(std::string(*row->value(0)));
      // Row n is expected to hold seq n, so its text has n % 7 characters. For every seventh row
      // that is an empty string, which must arrive as a value and not as NULL, since the optional
      // is dereferenced.
      EXPECT_EQ(row->value(1)->size(), n % 7);
    }
    EXPECT_EQ(n, 50000u);
    // The sum, 1250025000, catches a row given twice in place of another, which the count alone
    // would miss.
    EXPECT_EQ(sum, 50000ull * 50001 / 2);
  }
  {
    // Abandoned half way: the rest is drained so the next statement works.
    auto r = conn->query("SELECT seq FROM seq_1_to_1000");
    r.next();
  }
  EXPECT_EQ(conn->query_value("SELECT 42"), "42");
  EXPECT_EQ(conn->query_value("SELECT NULL"), std::nullopt);
  // DO returns no rows and changes none, so the affected count is 0.
  EXPECT_EQ(conn->execute("DO 1"), 0u);
  EXPECT_TRUE(conn->ping());
}

}  // namespace
}  // namespace quorsql::engines::mysql
