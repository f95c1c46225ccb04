#include <gtest/gtest.h>

#include "core/error.hpp"
#include "query/query_run.hpp"
#include "query_fixture.hpp"
#include "support/tunnel_profile.hpp"

namespace quorsql::query {
namespace {

std::string error_of(const records::Connection& conn, const std::string& sql) {
  try {
    execute_query(conn, *conn.database, sql, {}, {});
  } catch (const Error& e) {
    return e.text();
  }
  return "(no error)";
}

// The pool, or the HTTP tunnel, where the retry is a second request.
class DefinerRetry : public ::testing::TestWithParam<bool> {
 protected:
  bool tunnel() const { return GetParam(); }
  records::Connection profile(bool restricted) const {
    if (!tunnel()) return test::mysql_profile(restricted);
    auto c = testenv::tunnel_profile();
    if (restricted) {
      c.id = "tunnel-profile-limited";
      c.username = testenv::mysql_server().restricted_user;
      c.password = testenv::mysql_server().restricted_password;
    }
    return c;
  }
};

// The restricted account has CREATE VIEW but neither SUPER nor SET USER.
TEST_P(DefinerRetry, RefusedDefinerIsDroppedOnce) {
  QUORSQL_REQUIRE_SERVER(mysql);
  if (tunnel()) QUORSQL_REQUIRE_SERVER(tunnel);
  auto limited = profile(true);
  auto admin = profile(false);
  auto exec = [&](const records::Connection& c, const std::string& sql) {
    return execute_query(c, *c.database, sql, {}, {});
  };
  // ctest runs both roads at once on one database: each has its own view.
  const std::string v = tunnel() ? "q_definer_tv" : "q_definer_pv";
  exec(admin, "DROP VIEW IF EXISTS " + v);

  auto r = exec(limited, "CREATE DEFINER=`root`@`localhost` VIEW " + v + " AS SELECT 1 AS a");
  EXPECT_EQ(r.columns, (std::vector<std::string>{"rows_affected", "notice"}));
  EXPECT_EQ(r.column_types, (std::vector<std::string>{"INT", "TEXT"}));
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0][0], "0");
  EXPECT_EQ(r.rows[0][1], std::string(kDefinerNotice));
  EXPECT_EQ(kDefinerNotice.size(), 108u);
  auto definer =
      exec(admin, "SELECT DEFINER FROM information_schema.VIEWS WHERE TABLE_NAME = '" + v + "'");
  EXPECT_EQ(definer.rows[0][0], testenv::mysql_server().restricted_user + "@%");

  // The retry fails too (the view exists now): the first error is answered.
  const std::string again =
      error_of(limited, "CREATE DEFINER=`root`@`localhost` VIEW " + v + " AS SELECT 2 AS a");
  // The tunnel answers the server's text without its number.
  EXPECT_NE(again.find(tunnel() ? "SUPER" : "error returned from database: 1227 (42000)"),
            std::string::npos)
      << again;

  // Another failure is never retried.
  const std::string missing = error_of(
      limited, "CREATE DEFINER=`root`@`localhost` VIEW " + v + "w AS SELECT * FROM no_such_t");
  EXPECT_NE(missing.find(tunnel() ? "no_such_t" : "1146"), std::string::npos) << missing;
  EXPECT_EQ(missing.find("SUPER"), std::string::npos) << missing;
  exec(admin, "DROP VIEW " + v);
}

INSTANTIATE_TEST_SUITE_P(Roads, DefinerRetry, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "tunnel" : "pool"; });

}  // namespace
}  // namespace quorsql::query
