/*
 * Opens sessions on the test PostgreSQL server and checks what the connect options decide: TLS,
 * certificate checks, the login, and settings that the client's environment must not change. The
 * tests start from the shared server options, alter a few, and then either read the failure's text
 * or ask the server itself what the session got. One test looks at the connection parameters alone
 * and needs no server. The last one puts failing statements, abandoned results and COPY through a
 * single session, so each step also depends on the previous one leaving the connection usable.
 */
#include "engines/postgres/pg_connection.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "pg_test_session.hpp"
#include "support/testenv.hpp"

namespace quorsql::engines::postgres {
namespace {

// Gives the error's text, or "" when the login works; that connection is dropped at once. Only
// Error is caught, so an exception of another type still fails the test.
std::string connect_error(const ConnectOptions& o) {
  try {
    Connection::connect(o);
  } catch (const Error& e) {
    return e.text();
  }
  return "";
}

// Asks the server about this very session, so the answer is what was negotiated and not what the
// options wished for.
bool uses_tls(Connection& c) {
  return c.query_value("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()") == "t";
}

TEST(PgConnection, SslModesConnectOrRefuseAsAsked) {
  QUORSQL_REQUIRE_SERVER(postgres);
  const auto& s = testenv::postgres_server();
  struct Case {
    const char* label;
    SslMode mode;
    std::string ca;
    std::string host;
    bool connects;
    bool tls;
  };
  const Case cases[] = {
      {"disable", SslMode::disable, "", s.host, true, false},
      {"prefer", SslMode::prefer, "", s.host, true, true},
      {"require", SslMode::require, "", s.host, true, true},
      {"require ignores a name mismatch", SslMode::require, "", "127.1", true, true},
      {"verify-ca", SslMode::verify_ca, s.ca_cert, s.host, true, true},
      {"verify-ca does not check the name", SslMode::verify_ca, s.ca_cert, "127.1", true, true},
      {"verify-ca with a wrong CA", SslMode::verify_ca, s.other_ca_cert, s.host, false, false},
      {"verify-full", SslMode::verify_full, s.ca_cert, s.host, true, true},
      {"verify-full by name", SslMode::verify_full, s.ca_cert, "localhost", true, true},
      {"verify-full with a wrong CA", SslMode::verify_full, s.other_ca_cert, s.host, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ConnectOptions o = test_server_options();
    o.ssl_mode = c.mode;
    o.host = c.host;
    // Without a CA in the case, the option stays as the shared options have it and is not
    // overwritten with an empty path.
    if (!c.ca.empty()) o.ca_cert = c.ca;
    if (!c.connects) {
      EXPECT_NE(connect_error(o), "");
      // A refused case has no session to ask, so its tls value is not looked at.
      continue;
    }
    auto conn = Connection::connect(o);
    EXPECT_EQ(uses_tls(*conn), c.tls);
  }
  // allow tries a plain login first, and this server accepts one.
  ConnectOptions allow = test_server_options();
  allow.ssl_mode = SslMode::allow;
  EXPECT_FALSE(uses_tls(*Connection::connect(allow))) << "the server takes plain logins";
}

// verify-full refuses a certificate that does not name the host, where
// verify-ca accepts it.
TEST(PgConnection, VerifyFullChecksTheHostName) {
  QUORSQL_REQUIRE_SERVER(postgres);
  const auto& s = testenv::postgres_server();
  // A name for this machine that reaches the server but is not in the
  // certificate (libpq matches "127.1" against the IP entry, so a short
  // address form does not do).
  char name[256] = {};
  // The last byte stays zero because a name cut to fit need not come back terminated.
  gethostname(name, sizeof name - 1);
  addrinfo hints{};
  // IPv4 alone, which is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  bool loopback = false;
  if (getaddrinfo(name, nullptr, &hints, &found) == 0) {
    for (auto* a = found; a; a = a->ai_next)
      loopback |= (ntohl(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr) >> 24) == 127;
    freeaddrinfo(found);
  }
  // The name "localhost" passes verify-full in the test above, so it could not show a mismatch.
  if (loopback && std::string(name) != "localhost") {
    ConnectOptions o = test_server_options();
    o.host = name;
    o.ca_cert = s.ca_cert;
    o.ssl_mode = SslMode::verify_ca;
    // Connecting with verify-ca first shows that the name reaches the server and the CA is
    // accepted, which leaves the host name as the reason for the refusal below.
    EXPECT_TRUE(uses_tls(*Connection::connect(o))) << name;
    o.ssl_mode = SslMode::verify_full;
    EXPECT_NE(connect_error(o).find("does not match host name"), std::string::npos)
        << connect_error(o);
  } else {
    GTEST_SKIP() << "this machine has no loopback host name other than localhost";
  }
}

TEST(PgConnection, ClientCertificateLogsInWithoutPassword) {
  QUORSQL_REQUIRE_SERVER(postgres);
  const auto& s = testenv::postgres_server();
  ConnectOptions o = test_server_options();
  o.user = s.cert_user;
  // With no password to offer, the login has to rest on the client certificate.
  o.password.reset();
  o.ssl_mode = SslMode::verify_full;
  o.ca_cert = s.ca_cert;
  o.client_cert = s.client_cert;
  o.client_key = s.client_key;
  auto conn = Connection::connect(o);
  EXPECT_EQ(conn->query_value("SELECT current_user"), s.cert_user);
}

// Environment variables of the standard PostgreSQL client, set for one test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied, since setenv may invalidate the pointer getenv returned. No value
    // at all is kept apart from an empty one, so the destructor knows whether to restore or unset.
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(PgConnection, ClientEnvironmentChangesNothing) {
  QUORSQL_REQUIRE_SERVER(postgres);
  const auto& s = testenv::postgres_server();
  // The password and the database are ones that work, so that leaning on them would let a login
  // through that should fail. The other values would break the connection or show up in the
  // settings read back.
  ScopedEnv password("PGPASSWORD", s.password.c_str());
  ScopedEnv database("PGDATABASE", s.database.c_str());
  ScopedEnv sslmode("PGSSLMODE", "disable");
  ScopedEnv options("PGOPTIONS", "-c TimeZone=Asia/Tokyo");
  ScopedEnv user("PGUSER", "nobody_here");
  ScopedEnv host("PGHOST", "/nonexistent");
  ScopedEnv appname("PGAPPNAME", "elsewhere");

  ConnectOptions o = test_server_options();
  // The opposite of PGSSLMODE above: a session with TLS shows that the option won.
  o.ssl_mode = SslMode::require;
  auto conn = Connection::connect(o);
  EXPECT_TRUE(uses_tls(*conn));
  EXPECT_EQ(conn->query_value("SHOW TimeZone"), "UTC");
  EXPECT_EQ(conn->query_value("SHOW DateStyle"), "ISO, MDY");
  EXPECT_EQ(conn->query_value("SHOW extra_float_digits"), "2");
  EXPECT_EQ(conn->query_value("SHOW client_encoding"), "UTF8");
  // The program names no application of its own, and the environment none.
  EXPECT_EQ(conn->query_value("SHOW application_name"), "");

  // No password in the profile: PGPASSWORD must not stand in for it, nor
  // even reach the server (a wrong one would then fail its authentication).
  ConnectOptions no_password = test_server_options();
  no_password.password.reset();
  EXPECT_NE(connect_error(no_password).find("no password supplied"), std::string::npos)
      << connect_error(no_password);
  {
    ScopedEnv wrong("PGPASSWORD", "not-the-password");
    // In libpq a hostaddr takes the place of the address the host name resolves to, so this one
    // would divert the connection. Both variables get their former state back at the end of the
    // block.
    ScopedEnv hostaddr("PGHOSTADDR", "127.0.0.2");
    const std::string err = connect_error(no_password);
    EXPECT_NE(err.find("fe_sendauth: no password supplied"), std::string::npos) << err;
    // Complete options still log in while the environment holds a wrong password and another
    // address.
    EXPECT_EQ(connect_error(test_server_options()), "");
  }

  // No database: the one named like the user, not PGDATABASE's.
  ConnectOptions no_db = test_server_options();
  no_db.database.reset();
  const std::string err = connect_error(no_db);
  // Whether a database named like the user exists is up to the server. Either way the user's name
  // shows which one was asked for: as the current database, or quoted in the error.
  if (err.empty()) {
    EXPECT_EQ(Connection::connect(no_db)->query_value("SELECT current_database()"), s.user);
  } else {
    EXPECT_NE(err.find("\"" + s.user + "\""), std::string::npos) << err;
  }
}

// libpq treats an empty parameter like a missing one and then looks to its environment variable or
// default, so each setting must be passed with a value.
TEST(PgConnection, ParamsNeverLeaveASettingToTheEnvironment) {
  ConnectOptions o;
  o.host = "db.example";
  o.port = 5433;
  o.user = "u";
  auto params = connect_params(o);
  std::map<std::string, std::string> m(params.begin(), params.end());
  for (const char* key :
       {"host", "port", "user", "dbname", "passfile", "sslmode", "sslrootcert", "sslcert", "sslkey",
        "sslcrl", "gssencmode", "connect_timeout", "client_encoding", "options"}) {
    // The lookup adds an empty entry for a missing key, so missing and empty both fail here. The
    // password is not among these keys, which keeps the count below meaningful.
    EXPECT_FALSE(m[key].empty()) << key;
  }
  // /dev/null is no directory, so no file can exist under this path and no stored password is
  // found.
  EXPECT_EQ(m["passfile"], "/dev/null/pgpass");
  EXPECT_EQ(m["dbname"], "u");
  EXPECT_EQ(m.count("password"), 0u);
  EXPECT_EQ(m["sslmode"], "prefer");
}

TEST(PgConnection, ErrorsAndStreamedRows) {
  QUORSQL_REQUIRE_SERVER(postgres);
  ConnectOptions bad = test_server_options();
  bad.password = "wrong";
  EXPECT_TRUE(connect_error(bad).starts_with("error returned from database: "));
  EXPECT_NE(connect_error(bad).find("password authentication failed"), std::string::npos);

  auto conn = Connection::connect(test_server_options());
  try {
    conn->execute("SELECT * FROM no_such_table_here");
    FAIL() << "no error";
  } catch (const Error& e) {
    // Positions count characters from 1: "SELECT * FROM " takes 14, so the table name starts at
    // 15.
    EXPECT_EQ(std::string(e.text()),
              "error returned from database: relation \"no_such_table_here\" does not exist\n"
              "POSITION: 15");
  }
  try {
    conn->execute("CREATE TEMP TABLE u(k int PRIMARY KEY); INSERT INTO u VALUES (1), (1)");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.text()),
              "error returned from database: duplicate key value violates unique constraint "
              "\"u_pkey\"\nDETAIL: Key (k)=(1) already exists.");
  }
  try {
    conn->execute("SELECT 1 +");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.text()),
              "error returned from database: syntax error at end of input\nPOSITION: 11");
  }
  try {
    conn->execute("SELECT length(1, 2, 3)");
    FAIL() << "no error";
  } catch (const Error& e) {
    const std::string text(e.text());
    EXPECT_NE(text.find("\nHINT: No function matches"), std::string::npos) << text;
    EXPECT_NE(text.find("\nPOSITION: 8"), std::string::npos) << text;
  }
  {
    // NULLIF turns each multiple of 3 into NULL: 20000 / 3 gives 6666 of them.
    auto r = conn->query("SELECT g, NULLIF(g % 3, 0) FROM generate_series(1, 20000) g");
    ASSERT_EQ(r.columns().size(), 2u);
    EXPECT_EQ(r.columns()[0].name, "g");
    uint64_t n = 0, nulls = 0;
    while (auto row = r.next()) {
      ++n;
      if (!row->value(1)) ++nulls;
    }
    EXPECT_EQ(n, 20000u);
    EXPECT_EQ(nulls, 6666u);
  }
  {
    auto r = conn->query("SELECT g FROM generate_series(1, 1000) g");
    r.next();  // abandoned: the rest is drained
  }
  {
    // Columns are known even when no row comes. This also runs right after the abandoned result,
    // whose unread rows would be in its way.
    auto r = conn->query("SELECT 1 WHERE false");
    EXPECT_EQ(r.columns().size(), 1u);
    EXPECT_FALSE(r.next());
  }
  try {
    // The division fails at g = 500, perhaps only after query() has returned, so reading the rows
    // belongs inside the try as well.
    auto r = conn->query("SELECT 1 / (g - 500) FROM generate_series(1, 1000) g");
    while (r.next()) {
    }
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.text()), "error returned from database: division by zero");
  }
  // The count is the two inserted rows; creating the table adds nothing to it.
  EXPECT_EQ(conn->execute("CREATE TEMP TABLE t(x int); INSERT INTO t VALUES (1), (2)"), 2u);
  // COPY puts the connection into a copy state that must be ended before another command can run.
  // The count after each shows that the session answers again and the table still has its two
  // rows.
  for (const char* copy : {"COPY t TO STDOUT", "COPY t FROM STDIN"}) {
    EXPECT_THROW(conn->execute(copy), Error) << copy;
    EXPECT_EQ(conn->query_value("SELECT count(*) FROM t"), "2") << "usable after " << copy;
  }
  EXPECT_TRUE(conn->ping());
}

}  // namespace
}  // namespace quorsql::engines::postgres
