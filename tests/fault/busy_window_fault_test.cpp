// A window whose large import waits at the server (its table locked) goes
// on being answered: the rest of the import's frame is read into the
// program's spool while the command waits, so a request sent after it on
// the same channel is answered while the lock is still held, and the
// import then stores every row.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <fmt/core.h>
#include <boost/json.hpp>

#include "app/all_commands.hpp"
#include "app/shell/ipc_server.hpp"
#include "command/command_table.hpp"
#include "engines/mysql/mysql_connection.hpp"
#include "fault/window_requests.hpp"
#include "ipc_client.hpp"
#include "support/scratch_db.hpp"
#include "support/testenv.hpp"

namespace quorsql::fault {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

constexpr int kBusyRows = 200000;

TEST(BusyWindowFault, AnImportWaitingOnALockedTableLeavesItsChannelAnswering) {
  QUORSQL_REQUIRE_SERVER(mysql);
  test::MysqlScratch db;
  db.sql("CREATE TABLE t (id INTEGER PRIMARY KEY, v VARCHAR(80)) ENGINE=InnoDB");
  const std::string token(64, 'b');
  const command::CommandTable& table = app::app_command_table();
  app::shell::ServerOptions o;
  o.token = token;
  o.dispatch = [&table](command::Invocation& inv) { return command::dispatch_command(table, inv); };
  o.table_args = app::shell::table_args_of(table);
  app::shell::IpcServer server(std::move(o));
  server.start();

  auto locker = engines::mysql::Connection::connect(test::mysql_server_options());
  locker->execute(fmt::format("LOCK TABLES `{}`.t WRITE", db.name()));
  std::atomic<bool> locked{true};
  auto unlock = [&] {
    if (locked.exchange(false)) locker->execute("UNLOCK TABLES");
  };

  ipc_client::Channel ws(server.port(), token);
  const std::string import = import_head(db.profile(), 1) + rows_json(1, kBusyRows) + "]}}";
  ASSERT_GT(import.size(), 8u << 20) << "the frame must be far above what is held in memory";
  // The writes may block on the socket; they go on a thread of their own.
  auto sent = std::async(std::launch::async, [&] {
    ws.write(import);
    ws.write(R"({"id":2,"cmd":"get_app_version","args":{}})");
  });
  auto answers = std::async(std::launch::async, [&] {
    std::vector<json::object> got;
    while (got.size() < 2) {
      std::string frame;
      if (!ws.try_read(frame)) break;
      auto v = json::parse(frame).as_object();
      if (v.contains("id")) got.push_back(v);
      // The version is answered first, while the import waits on the lock.
      if (got.size() == 1) unlock();
    }
    return got;
  });
  // Generous: a channel that is not read answers never, not late.
  const bool in_time = answers.wait_for(60s) == std::future_status::ready;
  if (!in_time) unlock();  // lets everything drain before the test ends
  const auto got = answers.get();
  sent.get();
  ASSERT_TRUE(in_time) << "the channel answered nothing while its import waited";
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].at("id").as_int64(), 2) << "the version waited for the import";
  EXPECT_TRUE(got[0].contains("ok")) << json::serialize(got[0]);
  ASSERT_EQ(got[1].at("id").as_int64(), 1);
  ASSERT_TRUE(got[1].contains("ok")) << json::serialize(got[1]);
  EXPECT_EQ(got[1].at("ok").at("inserted").to_number<std::uint64_t>(),
            static_cast<std::uint64_t>(kBusyRows));
  auto reader = engines::mysql::Connection::connect(test::mysql_server_options());
  EXPECT_EQ(reader->query_value(fmt::format("SELECT COUNT(*) FROM `{}`.t", db.name())),
            std::optional<std::string>(std::to_string(kBusyRows)));
  EXPECT_EQ(
      reader->query_value(fmt::format("SELECT v FROM `{}`.t WHERE id = {}", db.name(), kBusyRows)),
      std::optional<std::string>(
          fmt::format("row {} of a file long enough to stream its request", kBusyRows)));
  server.stop();
}

}  // namespace
}  // namespace quorsql::fault
