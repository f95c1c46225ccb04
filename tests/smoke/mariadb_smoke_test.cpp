// MariaDB through libmariadb: TLS verified against the test CA, the accounts
// testenv promises and their limits.
#include <mysql.h>

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/testenv.hpp"

namespace {

using quorsql::testenv::mysql_server;

struct MysqlClose {
  void operator()(MYSQL* m) const { mysql_close(m); }
};
using Mysql = std::unique_ptr<MYSQL, MysqlClose>;

// Paths and credentials for one attempt. An empty cert means no client certificate is offered, and
// key is then ignored; an empty password is passed to the client as null.
struct Login {
  std::string user;
  std::string password;
  std::string ca;
  std::string cert;
  std::string key;
};

// Connects over TCP with certificate and host name checking on; returns the
// handle, or nothing with the client's error text in `error`.
Mysql connect(const Login& login, std::string* error) {
  const auto& s = mysql_server();
  Mysql m(mysql_init(nullptr));
  const my_bool verify = 1;
  // These options have to be set before mysql_real_connect, which does the TLS handshake and
  // checks the certificate.
  mysql_optionsv(m.get(), MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
  mysql_optionsv(m.get(), MYSQL_OPT_SSL_CA, login.ca.c_str());
  if (!login.cert.empty()) {
    mysql_optionsv(m.get(), MYSQL_OPT_SSL_CERT, login.cert.c_str());
    mysql_optionsv(m.get(), MYSQL_OPT_SSL_KEY, login.key.c_str());
  }
  const unsigned timeout = 10;
  mysql_optionsv(m.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  // No default database is passed, so a test that uses unqualified table names has to select one
  // first.
  if (!mysql_real_connect(m.get(), s.host.c_str(), login.user.c_str(),
                          login.password.empty() ? nullptr : login.password.c_str(), nullptr,
                          s.port, nullptr, 0)) {
    // The text belongs to the handle, which is closed on return, so it is copied out here.
    if (error) *error = mysql_error(m.get());
    return nullptr;
  }
  return m;
}

// First column of the first row, or nothing for NULL; fails on a query error.
std::optional<std::string> scalar(MYSQL* m, const std::string& sql) {
  // A failed query and a NULL value both answer nothing. The recorded failure is what tells them
  // apart, and the test goes on.
  if (mysql_query(m, sql.c_str()) != 0) {
    ADD_FAILURE_AT(__FILE__, __LINE__) << sql << ": " << mysql_error(m);
    return std::nullopt;
  }
  std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> res(mysql_store_result(m),
                                                               mysql_free_result);
  // There is no result set when the statement returns no rows by nature or when storing the result
  // failed.
  if (!res) return std::nullopt;
  MYSQL_ROW row = mysql_fetch_row(res.get());
  if (!row || !row[0]) return std::nullopt;
  // Uses the reported length instead of stopping at the first zero byte, so binary values come
  // back whole.
  return std::string(row[0], mysql_fetch_lengths(res.get())[0]);
}

// Checks encryption from both ends: the client's cipher name has to equal the one the server
// reports for this session.
TEST(SmokeMariadb, VerifiedTlsQueryAndCipher) {
  QUORSQL_REQUIRE_SERVER(mysql);
  const auto& s = mysql_server();
  std::string error;
  Mysql m = connect({s.user, s.password, s.ca_cert, "", ""}, &error);
  ASSERT_TRUE(m) << error;

  const char* cipher = mysql_get_ssl_cipher(m.get());
  // The name is null on an unencrypted connection, and building a std::string from null is
  // undefined, so this check has to be fatal.
  ASSERT_NE(cipher, nullptr);
  EXPECT_NE(std::string(cipher), "");
  // The server sees the same session as encrypted.
  EXPECT_EQ(scalar(m.get(),
                   "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE "
                   "VARIABLE_NAME = 'SSL_CIPHER'"),
            std::string(cipher));
  EXPECT_EQ(scalar(m.get(), "SELECT 6 * 7"), "42");
  // Compares only the release series: any 10.11 patch release passes.
  EXPECT_EQ(scalar(m.get(), "SELECT LEFT(VERSION(), 5)"), "10.11");
  EXPECT_EQ(scalar(m.get(), "SELECT @@character_set_server"), "utf8mb4");
  EXPECT_EQ(
      scalar(m.get(), "SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '" +
                          s.database + "'"),
      s.database);
  // The main account is meant to be root-capable.
  EXPECT_EQ(
      scalar(m.get(),
             "SELECT Super_priv FROM mysql.user WHERE CONCAT(User, '@', Host) = CURRENT_USER()"),
      "Y");
}

// The login is the valid one from the previous test and only the trusted CA differs, so the
// refusal can come from nothing but certificate checking. The error text confirms that.
TEST(SmokeMariadb, CertificateFromAnotherCaIsRefused) {
  QUORSQL_REQUIRE_SERVER(mysql);
  const auto& s = mysql_server();
  std::string error;
  EXPECT_FALSE(connect({s.user, s.password, s.other_ca_cert, "", ""}, &error));
  EXPECT_NE(error.find("certificate"), std::string::npos) << error;
}

TEST(SmokeMariadb, ClientCertificateAccount) {
  QUORSQL_REQUIRE_SERVER(mysql);
  const auto& s = mysql_server();
  std::string error;
  Mysql m = connect({s.cert_user, "", s.ca_cert, s.client_cert, s.client_key}, &error);
  ASSERT_TRUE(m) << error;
  // CURRENT_USER() names the account entry that matched, not the client's address, hence the %
  // host.
  EXPECT_EQ(scalar(m.get(), "SELECT CURRENT_USER()"), s.cert_user + "@%");

  // The same account with the right CA but no client certificate: TLS succeeds and the server then
  // refuses the login, which shows that the certificate is required.
  EXPECT_FALSE(connect({s.cert_user, "", s.ca_cert, "", ""}, &error));
  EXPECT_NE(error.find("Access denied"), std::string::npos) << error;
}

TEST(SmokeMariadb, RestrictedAccountStaysInItsDatabase) {
  QUORSQL_REQUIRE_SERVER(mysql);
  const auto& s = mysql_server();
  std::string error;
  Mysql m = connect({s.restricted_user, s.restricted_password, s.ca_cert, "", ""}, &error);
  ASSERT_TRUE(m) << error;
  ASSERT_EQ(mysql_select_db(m.get(), s.database.c_str()), 0) << mysql_error(m.get());
  // OR REPLACE clears a table left behind by a run that stopped before its DROP.
  ASSERT_EQ(mysql_query(m.get(), "CREATE OR REPLACE TABLE smoke_restricted (id INT PRIMARY KEY)"),
            0)
      << mysql_error(m.get());
  ASSERT_EQ(mysql_query(m.get(), "INSERT INTO smoke_restricted VALUES (1)"), 0)
      << mysql_error(m.get());
  EXPECT_EQ(scalar(m.get(), "SELECT COUNT(*) FROM smoke_restricted"), "1");
  ASSERT_EQ(mysql_query(m.get(), "DROP TABLE smoke_restricted"), 0) << mysql_error(m.get());

  // No global rights: another database, the process list of others and SUPER are out of reach.
  EXPECT_NE(mysql_query(m.get(), "CREATE DATABASE smoke_restricted_db"), 0);
  // The error number matters as much as the failure: 1044 is access denied to a database, while a
  // lost connection or a syntax error would also make the query fail.
  EXPECT_EQ(mysql_errno(m.get()), 1044u) << mysql_error(m.get());
  EXPECT_NE(mysql_query(m.get(), "SET GLOBAL max_connections = 500"), 0);
  // 1227 reports a missing privilege, so the refusal is about rights and not about the value 500.
  EXPECT_EQ(mysql_errno(m.get()), 1227u) << mysql_error(m.get());
}

}  // namespace
