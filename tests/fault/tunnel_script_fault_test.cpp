// The tunnel and a server that stops answering: a script run whose request
// ran on the host but whose reply never came back ends with an account of
// what stays, what cannot be known and what was not run, and nothing is
// sent twice; a query whose server froze stops at once at the user's
// cancel, on the direct road and through the tunnel.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <boost/json/parse.hpp>

#include "core/error.hpp"
#include "core/events.hpp"
#include "core/files.hpp"
#include "fault/fault_db.hpp"
#include "fault/fault_servers.hpp"
#include "query/query_fixture.hpp"
#include "query/query_run.hpp"
#include "query/result_cache.hpp"
#include "restore/run.hpp"
#include "support/build_paths.hpp"
#include "support/tunnel_profile.hpp"

namespace quorsql::fault {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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

// An endpoint that runs a batch whose statements hold "lost-" and then
// breaks its reply off, as a host whose connection drops does; `forget`:
// it loses its record of what the request did too.
std::string reply_losing_url(bool forget) {
  return testenv::patched_tunnel_url(
      forget ? "tunnel_lose_all.php" : "tunnel_lose_reply.php", "$quor_batch = null;",
      std::string("if (strpos(json_encode($quor_batch), 'lost-') !== false) { ") +
          (forget ? "@unlink(stream_get_meta_data($GLOBALS['quor_run'])['uri']); " : "") +
          "header('Content-Length: 1000000'); echo '{'; flush(); exit; }");
}

constexpr int kStatements = 40, kMarked = 20;

// What a run whose reply was lost left: its answer, its statements'
// outcomes, the rows stored and the last of them.
struct LostRun {
  const std::string& answer;
  const std::vector<StatementEvents::One>& seen;
  uint64_t stored, last;
};

// Asked after its lost reply, the endpoint told what ran: the run goes on,
// nothing twice (a second INSERT would fail on its key).
void learned(const LostRun& r) {
  EXPECT_EQ(r.answer, fmt::format("{} of {}", kStatements, kStatements));
  EXPECT_EQ(r.stored, static_cast<uint64_t>(kStatements));
  ASSERT_EQ(r.seen.size(), static_cast<size_t>(kStatements));
  for (const auto& e : r.seen) EXPECT_TRUE(e.ok) << e.error;
}

void cannot_be_known(const LostRun& r) {
  // The endpoint ran the whole request whose reply was lost, and nothing
  // after it was sent.
  ASSERT_GE(r.last, static_cast<uint64_t>(kMarked));
  ASSERT_LT(r.last, static_cast<uint64_t>(kStatements));
  // Those answered before it are done; the first of the lost request is
  // its failure; the rest of it are unknown.
  uint64_t done = 0;
  while (done < r.seen.size() && r.seen[done].ok) ++done;
  ASSERT_LT(done, static_cast<uint64_t>(kMarked));
  const uint64_t first = done + 1;
  EXPECT_EQ(r.seen.size(), r.last) << r.answer;
  for (uint64_t i = done + 1; i < r.seen.size(); ++i)
    EXPECT_NE(r.seen[i].error.find(fmt::format("Sent together with statement {}", first)),
              std::string::npos)
        << r.seen[i].error;
  EXPECT_TRUE(r.answer.starts_with(fmt::format(
      "The connection to the server was lost at statement {} of {} (The tunnel's reply was "
      "lost (",
      first, kStatements)))
      << r.answer;
  EXPECT_NE(r.answer.find(fmt::format("Before it, {} statements ran and stay; whether statements "
                                      "{} to {} took effect cannot be known",
                                      done, first, r.last)),
            std::string::npos)
      << r.answer;
  EXPECT_NE(
      r.answer.find(fmt::format("{} statements after them were not run.", kStatements - r.last)),
      std::string::npos)
      << r.answer;
}

TEST(TunnelScriptFault, LostReplyIsLearnedOrSaysWhatCannotBeKnown) {
  QUORSQL_REQUIRE_FAULT_SERVERS();
  QUORSQL_REQUIRE_SERVER(tunnel);
  // Statements of 300 KB: a request carries about a dozen of them.
  const std::string filler(300 * 1024, 'z');
  std::string script;
  for (int i = 1; i <= kStatements; ++i)
    script +=
        fmt::format("INSERT INTO k VALUES ({}, '{}{}');\n", i, i == kMarked ? "lost-" : "", filler);
  struct Case {
    const char* trace;
    bool forget;  // the endpoint loses its record of what the request did
    void (*check)(const LostRun&);
  };
  for (const Case& c : {Case{"the endpoint knows the outcome", false, learned},
                        Case{"the outcome cannot be learned", true, cannot_be_known}}) {
    SCOPED_TRACE(c.trace);
    FaultDb db(DbType::mariadb);
    db.admin_sql("CREATE TABLE k (id INT PRIMARY KEY, a LONGTEXT)");
    restore::RestoreRequest r;
    r.conn = testenv::tunnel_profile(reply_losing_url(c.forget));
    r.conn.id = "fault-lost-reply-" + db.name();
    r.database = db.name();
    r.sql = script;
    StatementEvents events;
    std::string answer;
    try {
      const restore::RestoreResult res = restore::run_restore(r);
      answer = fmt::format("{} of {}", res.success, res.total);
    } catch (const Error& e) {
      answer = e.text();
    }
    const uint64_t stored = db.number("SELECT COUNT(*) FROM k");
    const uint64_t last = db.number("SELECT MAX(id) FROM k");
    ASSERT_EQ(stored, last);
    c.check(LostRun{answer, events.seen, stored, last});
    EXPECT_TRUE(testenv::tunnel_patch_ran(r.conn.http_tunnel->url));
  }
}

// The fault instance's MariaDB frozen (SIGSTOP) while this lives.
class Frozen {
 public:
  Frozen() { frozen_ = freeze("stop"); }
  ~Frozen() { thaw(); }
  bool frozen() const { return frozen_; }
  void thaw() {
    if (frozen_) {
      EXPECT_TRUE(freeze("cont"));
    }
    frozen_ = false;
  }

 private:
  static bool freeze(const char* how) {
    const std::string cmd = std::string("'") + QUORSQL_TESTENV_SCRIPT + "' fault '" + fault_dir() +
                            "' mariadb " + how + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
  }
  bool frozen_ = false;
};

// Cache files in the private temp folder.
std::vector<std::string> cache_files() {
  std::vector<std::string> out;
  for (const auto& f : fs::directory_iterator(core::private_temp_dir()))
    if (f.path().filename().string().starts_with("quorsql_")) out.push_back(f.path().string());
  return out;
}

struct FrozenCase {
  const char* name;
  const Road* road;
  std::string_view stopped;  // the run's answer to the cancel
};

class FrozenServer : public ::testing::TestWithParam<FrozenCase> {};

TEST_P(FrozenServer, StopAnswersAtOnceAndSaysSo) {
  QUORSQL_REQUIRE_FAULT_SERVERS();
  const FrozenCase& c = GetParam();
  QUORSQL_REQUIRE_ROAD(*c.road);
  query::test::OwnTempFolder own;
  FaultDb db(DbType::mariadb);
  constexpr int kRows = 200000;
  db.admin_sql(
      "CREATE TABLE t ENGINE=InnoDB AS SELECT seq AS id, REPEAT('x', 80) AS v FROM "
      "seq_1_to_" +
      std::to_string(kRows));
  const records::Connection profile = c.road->profile(db, "fault-frozen-tunnel-");
  const std::string run_id = "frozen-" + db.name();
  auto run = std::async(std::launch::async, [&] {
    return query::execute_query(profile, db.name(),
                                "SELECT id, v, IF(id = 100001, SLEEP(5), 0) AS w FROM t",
                                std::nullopt, run_id);
  });
  const std::string sleeping =
      "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE '%SLEEP(5)%' AND ID "
      "<> CONNECTION_ID()";
  ASSERT_TRUE(db.wait_for(sleeping, 1, true)) << "the statement is not waiting half way";
  Frozen frozen;
  ASSERT_TRUE(frozen.frozen());
  const auto sent = std::chrono::steady_clock::now();
  auto cancel = std::async(std::launch::async, [&] { return query::cancel_query(run_id); });
  const bool cancel_answered = cancel.wait_for(3s) == std::future_status::ready;
  const bool run_answered = run.wait_for(3s) == std::future_status::ready;
  const auto took = std::chrono::steady_clock::now() - sent;
  frozen.thaw();
  ASSERT_TRUE(cancel_answered) << "the cancel waited for the frozen server";
  EXPECT_TRUE(cancel.get());
  ASSERT_TRUE(run_answered) << "the run waited for the frozen server";
  EXPECT_LT(took, 3s);  // the run waits a second for its reader at most
  std::string answer;
  try {
    const records::QueryResult r = run.get();
    answer = "answered " + std::to_string(r.rows_total) + " rows";
    if (r.query_id) query::close_query(*r.query_id);
  } catch (const Error& e) {
    answer = e.text();
  }
  EXPECT_EQ(answer, c.stopped);
  // Once the server goes on, the run's reader ends (on the direct road by
  // the server's cancel) and leaves no rows behind; the table is whole.
  bool gone = false;
  for (int i = 0; i < 300 && !gone; ++i) {
    if (i > 0) std::this_thread::sleep_for(100ms);
    gone = cache_files().empty() && db.try_admin_value(sleeping) == std::optional<uint64_t>(0);
  }
  EXPECT_TRUE(gone) << "the stopped run left its statement or rows behind";
  EXPECT_EQ(db.number("SELECT COUNT(*) FROM t"), static_cast<uint64_t>(kRows));
}

INSTANTIATE_TEST_SUITE_P(
    Roads, FrozenServer,
    ::testing::Values(FrozenCase{"mariadb_direct", &kMariadbRoad, query::kQueryStopped},
                      FrozenCase{"tunnel_road", &kTunnelRoad, query::kQueryStoppedOverTunnel}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorsql::fault
