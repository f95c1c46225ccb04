// PostgreSQL through libpq: sslmode=verify-full against the test CA, scram
// logins, the certificate login and the restricted account's limits.
#include <libpq-fe.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/testenv.hpp"

namespace {

using quorsql::testenv::postgres_server;

// libpq hands back a connection object even when the login failed, and it still has to be
// finished. Owning it from the start covers both outcomes.
struct PgFinish {
  void operator()(PGconn* c) const { PQfinish(c); }
};
using Pg = std::unique_ptr<PGconn, PgFinish>;

// Keyword/value form, so passwords with quotes and spaces need no escaping.
Pg connect(std::map<std::string, std::string> params, std::string* error) {
  const auto& s = postgres_server();
  // emplace leaves an existing key alone, so these are defaults that a caller can override through
  // params.
  params.emplace("host", s.host);
  params.emplace("port", std::to_string(s.port));
  params.emplace("dbname", s.database);
  params.emplace("connect_timeout", "10");
  // The arrays hold pointers into params, which is a by-value copy that stays unchanged and alive
  // until the connect call returns.
  std::vector<const char*> keys, values;
  for (const auto& [k, v] : params) {
    keys.push_back(k.c_str());
    values.push_back(v.c_str());
  }
  // libpq finds the end of the lists by a null keyword, not by a count.
  keys.push_back(nullptr);
  values.push_back(nullptr);
  // The final 0 keeps dbname a plain name; otherwise libpq could expand it as a whole connection
  // string.
  Pg c(PQconnectdbParams(keys.data(), values.data(), 0));
  if (PQstatus(c.get()) != CONNECTION_OK) {
    // The message lives inside the connection, which is finished on return, so it is copied first.
    if (error) *error = PQerrorMessage(c.get());
    return nullptr;
  }
  PQsetNoticeProcessor(
      c.get(), [](void*, const char*) {}, nullptr);  // keep test output clean
  return c;
}

// Runs one statement; answers the first value, or the SQLSTATE prefixed by
// "error " when it fails.
std::optional<std::string> run(PGconn* c, const char* sql) {
  std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(c, sql), PQclear);
  const auto status = PQresultStatus(r.get());
  // Three outcomes stay distinct: an empty string for a command without rows, nothing for an empty
  // result or NULL, and text for a value or an error.
  if (status == PGRES_COMMAND_OK) return std::string();
  if (status != PGRES_TUPLES_OK) {
    // Errors raised by libpq itself, such as a lost connection, carry no SQLSTATE; they come back
    // as "error ?".
    const char* state = PQresultErrorField(r.get(), PG_DIAG_SQLSTATE);
    return std::string("error ") + (state ? state : "?");
  }
  if (PQntuples(r.get()) == 0 || PQgetisnull(r.get(), 0, 0)) return std::nullopt;
  return std::string(PQgetvalue(r.get(), 0, 0));
}

TEST(SmokePostgres, VerifyFullTlsAndQuery) {
  QUORSQL_REQUIRE_SERVER(postgres);
  const auto& s = postgres_server();
  std::string error;
  Pg c = connect({{"user", s.user},
                  {"password", s.password},
                  {"sslmode", "verify-full"},
                  {"sslrootcert", s.ca_cert}},
                 &error);
  ASSERT_TRUE(c) << error;
  EXPECT_EQ(PQsslInUse(c.get()), 1);
  EXPECT_NE(PQsslAttribute(c.get(), "cipher"), nullptr);
  // The version is major * 10000 + minor, so 150004 / 10000 gives 15 and any minor release passes.
  EXPECT_EQ(PQserverVersion(c.get()) / 10000, 15);
  // Asks the server about this very backend, so the TLS state is confirmed from both ends. The
  // cast to text spells the boolean "true" instead of "t".
  EXPECT_EQ(run(c.get(), "SELECT ssl::text FROM pg_stat_ssl WHERE pid = pg_backend_pid()"), "true");
  EXPECT_EQ(run(c.get(), "SELECT 6 * 7"), "42");
  EXPECT_EQ(run(c.get(), "SELECT rolsuper::text FROM pg_roles WHERE rolname = current_user"),
            "true");
  EXPECT_EQ(run(c.get(), "SHOW server_encoding"), "UTF8");
}

// Each case breaks one thing and expects its own message. With the wrong CA the password is right,
// and with the wrong password TLS is off, so the certificate cannot be the cause.
TEST(SmokePostgres, RefusedLogins) {
  QUORSQL_REQUIRE_SERVER(postgres);
  const auto& s = postgres_server();
  struct Case {
    const char* label;
    std::map<std::string, std::string> params;
    const char* error_part;
  };
  const std::vector<Case> cases = {
      {"server certificate from another CA",
       {{"user", s.user},
        {"password", s.password},
        {"sslmode", "verify-full"},
        {"sslrootcert", s.other_ca_cert}},
       "certificate verify failed"},
      {"wrong password",
       {{"user", s.user}, {"password", s.password + "x"}, {"sslmode", "disable"}},
       "password authentication failed"},
      {"certificate user without its certificate",
       {{"user", s.cert_user}, {"sslmode", "require"}},
       "valid client certificate"},
  };
  for (const auto& c : cases) {
    // Declared inside the loop, so a message from one case cannot satisfy the next.
    std::string error;
    EXPECT_FALSE(connect(c.params, &error)) << c.label;
    EXPECT_NE(error.find(c.error_part), std::string::npos) << c.label << ": " << error;
  }
}

// No password is given: the client certificate is what proves the user, and verify-full still
// checks the server.
TEST(SmokePostgres, ClientCertificateLogin) {
  QUORSQL_REQUIRE_SERVER(postgres);
  const auto& s = postgres_server();
  std::string error;
  Pg c = connect({{"user", s.cert_user},
                  {"sslmode", "verify-full"},
                  {"sslrootcert", s.ca_cert},
                  {"sslcert", s.client_cert},
                  {"sslkey", s.client_key}},
                 &error);
  ASSERT_TRUE(c) << error;
  EXPECT_EQ(run(c.get(), "SELECT current_user"), s.cert_user);
}

TEST(SmokePostgres, RestrictedAccount) {
  QUORSQL_REQUIRE_SERVER(postgres);
  const auto& s = postgres_server();
  std::string error;
  // Two connections stay open side by side: the owner creates and removes the table, and the
  // restricted account tries its rights on it.
  Pg owner = connect({{"user", s.user}, {"password", s.password}}, &error);
  ASSERT_TRUE(owner) << error;
  // PQexec runs both statements and returns the result of the last one, so the empty string stands
  // for a successful CREATE. The DROP clears what an interrupted run left.
  ASSERT_EQ(run(owner.get(),
                "DROP TABLE IF EXISTS smoke_restricted; CREATE TABLE smoke_restricted (id int)"),
            "");

  // No GRANT is issued in this test, so the access checked next has to come from rights the server
  // was set up with.
  Pg limited = connect({{"user", s.restricted_user}, {"password", s.restricted_password}}, &error);
  ASSERT_TRUE(limited) << error;
  // Tables the owner makes are open for reading and writing ...
  EXPECT_EQ(run(limited.get(), "INSERT INTO smoke_restricted VALUES (1)"), "");
  EXPECT_EQ(run(limited.get(), "SELECT count(*)::text FROM smoke_restricted"), "1");
  // ... but the account can neither create databases nor drop what it does not own.
  EXPECT_EQ(run(limited.get(), "CREATE DATABASE smoke_restricted_db"), "error 42501");
  EXPECT_EQ(run(limited.get(), "DROP TABLE smoke_restricted"), "error 42501");
  EXPECT_EQ(run(limited.get(), "SELECT rolsuper::text FROM pg_roles WHERE rolname = current_user"),
            "false");

  // Cleans up and also shows that the table survived the refused DROP, since this statement has no
  // IF EXISTS.
  EXPECT_EQ(run(owner.get(), "DROP TABLE smoke_restricted"), "");
}

}  // namespace
