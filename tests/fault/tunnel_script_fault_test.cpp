// A script run through the HTTP tunnel whose request ran on the host but
// whose reply never came back: the run ends with an account of what stays,
// what cannot be known and what was not run, and nothing is sent twice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <fmt/core.h>

#include "core/error.hpp"
#include "core/events.hpp"
#include "fault/fault_db.hpp"
#include "fault/fault_servers.hpp"
#include "restore/run.hpp"
#include "support/tunnel_profile.hpp"

namespace quorsql::fault {
namespace {

// The restore-stmt-result events of a run: ok and text per statement.
class StatementEvents {
 public:
  struct One {
    bool ok;
    std::string error;
  };
  StatementEvents() {
    core::set_event_sink([this](std::string_view name, std::string_view payload) {
      if (name != "restore-stmt-result") return;
      const auto v = boost::json::parse(payload).as_object();
      const auto* error = v.if_contains("error");
      seen.push_back({v.at("ok").as_bool(), error && error->is_string()
                                                ? std::string(error->as_string())
                                                : std::string()});
    });
  }
  ~StatementEvents() { core::set_event_sink(nullptr); }
  std::vector<One> seen;
};

// An endpoint that runs a batch whose statements hold `mark` and then
// breaks its reply off, as a host whose connection drops does.
std::string reply_losing_url(const std::string& mark) {
  return testenv::patched_tunnel_url(
      "tunnel_lose_reply.php", "$quor_batch = null;",
      "if (strpos(json_encode($quor_batch), '" + mark +
          "') !== false) { header('Content-Length: 1000000'); echo '{'; flush(); exit; }");
}

TEST(TunnelScriptFault, LostReplySaysWhatRanAndWhatCannotBeKnown) {
  QUORSQL_REQUIRE_FAULT_SERVERS();
  QUORSQL_REQUIRE_SERVER(tunnel);
  FaultDb db(DbType::mariadb);
  db.admin_sql("CREATE TABLE k (id INT PRIMARY KEY, a LONGTEXT)");
  // Statements of 300 KB: a request carries about a dozen of them.
  const std::string filler(300 * 1024, 'z');
  std::string script;
  constexpr int kStatements = 40, kMarked = 20;
  for (int i = 1; i <= kStatements; ++i)
    script += fmt::format("INSERT INTO k VALUES ({}, '{}{}');\n", i, i == kMarked ? "lost-" : "",
                          filler);
  restore::RestoreRequest r;
  r.conn = testenv::tunnel_profile(reply_losing_url("lost-"));
  r.conn.id = "fault-lost-reply-" + db.name();
  r.database = db.name();
  r.sql = script;
  StatementEvents events;
  std::string answer;
  try {
    restore::run_restore(r);
  } catch (const Error& e) {
    answer = e.text();
  }
  // The endpoint ran the whole request whose reply was lost, and nothing
  // after it was sent.
  const uint64_t stored = db.number("SELECT COUNT(*) FROM k");
  const uint64_t last = db.number("SELECT MAX(id) FROM k");
  ASSERT_EQ(stored, last);
  ASSERT_GE(last, static_cast<uint64_t>(kMarked));
  ASSERT_LT(last, static_cast<uint64_t>(kStatements));
  // Those answered before it are done; the first of the lost request is
  // its failure; the rest of it are unknown.
  uint64_t done = 0;
  while (done < events.seen.size() && events.seen[done].ok) ++done;
  ASSERT_LT(done, static_cast<uint64_t>(kMarked));
  const uint64_t first = done + 1;
  EXPECT_EQ(events.seen.size(), last) << answer;
  for (uint64_t i = done + 1; i < events.seen.size(); ++i)
    EXPECT_NE(events.seen[i].error.find(fmt::format("Sent together with statement {}", first)),
              std::string::npos)
        << events.seen[i].error;
  EXPECT_TRUE(answer.starts_with(fmt::format(
      "The connection to the server was lost at statement {} of {} (Tunnel request failed: ",
      first, kStatements)))
      << answer;
  EXPECT_NE(answer.find(fmt::format("Before it, {} statements ran and stay; whether statements {} "
                                    "to {} took effect cannot be known",
                                    done, first, last)),
            std::string::npos)
      << answer;
  EXPECT_NE(answer.find(fmt::format("{} statements after them were not run.", kStatements - last)),
            std::string::npos)
      << answer;
}

}  // namespace
}  // namespace quorsql::fault
