// Two windows of one program, each restoring a script, over the program's
// own IPC server and command table: the cancel one window sends stops its
// own run and no other's.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <boost/json.hpp>

#include "app/shell/ipc_server.hpp"
#include "command/command_table.hpp"
#include "core/events.hpp"
#include "core/json_writer.hpp"
#include "ipc_client.hpp"
#include "records/connection.hpp"
#include "restore/commands.hpp"
#include "support/testenv.hpp"

namespace quorsql::restore {
namespace {

namespace json = boost::json;
using app::shell::IpcServer;
using app::shell::ServerOptions;
using ipc_client::Channel;

const std::string kToken(64, 'c');

// `n` statements of some 50 ms each, on SQLite.
std::string slow_script(int n) {
  std::string script = "CREATE TABLE t (n INTEGER);\n";
  for (int i = 1; i < n; ++i)
    script +=
        "INSERT INTO t WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < "
        "200000) SELECT count(*) FROM c;\n";
  return script;
}

std::string restore_frame(int id, const testenv::TempDir& dir, const std::string& file, int n) {
  records::Connection c;
  c.id = "window-cancel-" + file;
  c.name = file;
  c.db_type = records::DbType::sqlite;
  c.host = (dir.path() / file).string();
  std::ofstream(c.host, std::ios::app).flush();  // an empty file is an empty database
  std::string out = fmt::format(R"({{"id":{},"cmd":"restore_database","args":{{"conn":)", id);
  out += records::connection_to_json(c);
  out += R"(,"database":"main","sql":)";
  core::append_json_string(out, slow_script(n));
  out += "}}";
  return out;
}

// The answer to the one request a channel sent.
json::object answer(Channel& ws) {
  for (;;) {
    json::object frame = json::parse(ws.read()).as_object();
    if (frame.contains("id")) return frame;
  }
}

TEST(RestoreWindowCancel, StopsTheRunOfTheWindowThatSentItAlone) {
  command::CommandTable table;
  register_commands(table);
  ServerOptions o;
  o.token = kToken;
  o.dispatch = [&table](command::Invocation& inv) { return command::dispatch_command(table, inv); };
  IpcServer server(std::move(o));
  server.start();
  // Which runs have reported a statement, by their totals.
  std::mutex mutex;
  std::set<std::uint64_t> reporting;
  core::set_event_sink([&](std::string_view name, std::string_view payload) {
    if (name != "restore-stmt-result") return;
    std::lock_guard held(mutex);
    reporting.insert(json::parse(payload).at("total").to_number<std::uint64_t>());
  });
  testenv::TempDir dir;
  Channel a(server.port(), kToken), b(server.port(), kToken);
  a.write(restore_frame(1, dir, "a.db", 400));
  b.write(restore_frame(1, dir, "b.db", 30));
  const auto both_run = [&] {
    std::lock_guard held(mutex);
    return reporting.count(400) == 1 && reporting.count(30) == 1;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!both_run() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(both_run());
  a.write(R"({"id":2,"cmd":"cancel_restore_database","args":{}})");
  std::set<std::string> a_answers;
  for (int i = 0; i < 2; ++i) a_answers.insert(json::serialize(answer(a)));
  EXPECT_EQ(a_answers,
            (std::set<std::string>{R"({"id":1,"err":"cancelled"})", R"({"id":2,"ok":null})"}));
  EXPECT_EQ(json::serialize(answer(b)), R"({"id":1,"ok":{"success":30,"total":30}})");
  core::set_event_sink(nullptr);
  server.stop();
}

}  // namespace
}  // namespace quorsql::restore
