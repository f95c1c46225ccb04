// A streamed import whose window goes away half way through its request,
// into a table that cannot take one transaction (MyISAM): the rows that
// arrived stay, and since no window hears the answer, the next window that
// asks is told, once, how many were stored. The table holds exactly that
// many, and the same profile takes the next import.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include <fmt/core.h>
#include <boost/json.hpp>

#include "app/all_commands.hpp"
#include "app/shell/ipc_server.hpp"
#include "command/command_table.hpp"
#include "fault/fault_db.hpp"
#include "fault/fault_servers.hpp"
#include "fault/window_requests.hpp"
#include "ipc_client.hpp"
#include "records/write.hpp"

namespace quorsql::fault {
namespace {

using ipc_client::Channel;
using namespace std::chrono_literals;

const std::string kToken(64, 'f');
// Rows sent before the window goes: enough for the request to stream.
constexpr int kSent = 15000;

// The program's IPC server with its own command table, as start-up sets it.
class Program {
 public:
  Program() {
    const command::CommandTable& table = app::app_command_table();
    app::shell::ServerOptions o;
    o.token = kToken;
    o.dispatch = [&table](command::Invocation& inv) {
      return command::dispatch_command(table, inv);
    };
    o.table_args = app::shell::table_args_of(table);
    server_ = std::make_unique<app::shell::IpcServer>(std::move(o));
    server_->start();
  }
  ~Program() { server_->stop(); }

  // A window's channel.
  std::unique_ptr<Channel> window() { return std::make_unique<Channel>(server_->port(), kToken); }

 private:
  std::unique_ptr<app::shell::IpcServer> server_;
};

TEST(WindowFault, AnImportCutOffWithItsWindowIsToldToTheNextWindowOnce) {
  QUORSQL_REQUIRE_FAULT_SERVERS();
  FaultDb db(DbType::mariadb);
  db.admin_sql("CREATE TABLE t (id INTEGER PRIMARY KEY, v VARCHAR(80)) ENGINE=MyISAM");
  records::Connection profile = db.profile();
  profile.name = "Shop";
  Program program;
  {
    auto ws = program.window();
    // A request without its end; MyISAM keeps each row as it is written.
    const std::string first = import_head(profile, 1) + rows_json(1, kSent) + ",";
    ASSERT_TRUE(ws->write_part(first, false));
    ASSERT_TRUE(db.wait_for("SELECT COUNT(*) FROM t", 1, true)) << "no row arrived";
    ws->drop();
  }
  auto next = program.window();
  std::vector<std::string> told;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (told.empty() && std::chrono::steady_clock::now() < deadline) {
    const auto answer = call(*next, R"({"id":1,"cmd":"take_unheard_outcomes","args":{}})");
    ASSERT_TRUE(answer.contains("ok")) << boost::json::serialize(answer);
    for (const auto& t : answer.at("ok").as_array()) told.emplace_back(t.as_string());
    if (told.empty()) std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(told.size(), 1u) << "the next window was not told";
  const std::uint64_t stored = db.number("SELECT COUNT(*) FROM t");
  EXPECT_GT(stored, 0u);
  EXPECT_LE(stored, static_cast<std::uint64_t>(kSent));
  EXPECT_EQ(told[0], fmt::format("The import into t of {} (Shop) did not receive all of its rows "
                                 "(the window closed before the request's rows were all sent). "
                                 "{} rows were stored; the rows after them did not arrive and "
                                 "were not stored.",
                                 db.name(), stored));
  // Told once.
  EXPECT_EQ(
      boost::json::serialize(call(*next, R"({"id":2,"cmd":"take_unheard_outcomes","args":{}})")),
      R"({"id":2,"ok":[]})");

  // The same profile takes the next import, from the window still open.
  const auto again =
      call(*next, import_head(profile, 3) + R"(["100001","next"],["100002","next"]]}})");
  ASSERT_TRUE(again.contains("ok")) << boost::json::serialize(again);
  EXPECT_EQ(again.at("ok").at("inserted").to_number<std::uint64_t>(), 2u);
  EXPECT_EQ(db.number("SELECT COUNT(*) FROM t WHERE id > 100000"), 2u);
  EXPECT_EQ(db.number("SELECT COUNT(*) FROM t"), stored + 2);
}

}  // namespace
}  // namespace quorsql::fault
