// An import whose rows a window sends in parts (import_rows_open, then
// import_rows with its rowsFeed, import_rows_part per part and
// import_rows_close), over the program's own IPC server and command table:
// every part stored once the rows are closed as complete; nothing stored
// when the window goes before that or stops sending; a window cannot send
// into another's rows.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <boost/json.hpp>

#include "app/shell/ipc_server.hpp"
#include "command/command_table.hpp"
#include "core/json_writer.hpp"
#include "import/commands.hpp"
#include "import/test_targets.hpp"
#include "ipc_client.hpp"
#include "records/connection.hpp"

namespace quorsql::import {
namespace {

using app::shell::IpcServer;
using app::shell::ServerOptions;
using app::shell::TableArg;
using ipc_client::Channel;

const std::string kToken(64, 'c');

class RowParts : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    t_ = testing::make_target(GetParam());
    t_.sql("CREATE TABLE t (id INTEGER PRIMARY KEY, v VARCHAR(100))");
    t_.sql("INSERT INTO t (id, v) VALUES (0, 'old')");
    register_commands(table_);
    ServerOptions o;
    o.token = kToken;
    o.dispatch = [this](command::Invocation& inv) {
      return command::dispatch_command(table_, inv);
    };
    o.table_args = [this](std::string_view cmd, std::string_view key) {
      const auto* c = table_.find(cmd);
      if (c == nullptr || !table_.takes_table(cmd, key)) return TableArg{};
      return TableArg{true, c->streams_after};
    };
    server_ = std::make_unique<IpcServer>(std::move(o));
    server_->start();
  }
  // SetUp may have failed before the server was made.
  void TearDown() override {
    if (server_) server_->stop();
  }

  std::unique_ptr<Channel> channel() { return std::make_unique<Channel>(server_->port(), kToken); }

  // Reads frames until the answer to `id`; the others are kept by id.
  boost::json::value answer(Channel& ws, int id) {
    if (auto it = early_.find(id); it != early_.end()) return it->second;
    for (;;) {
      auto frame = boost::json::parse(ws.read());
      const int got = frame.at("id").to_number<int>();
      if (got == id) return frame;
      early_[got] = std::move(frame);
    }
  }

  std::string open(Channel& ws, int id) {
    ws.write(fmt::format(R"({{"id":{},"cmd":"import_rows_open","args":{{}}}})", id));
    const auto a = answer(ws, id);
    EXPECT_TRUE(a.as_object().contains("ok")) << a;
    return std::string(a.at("ok").as_string());
  }

  void start_import(Channel& ws, int id, const std::string& feed) {
    std::string out = fmt::format(R"({{"id":{},"cmd":"import_rows","args":{{"conn":)", id);
    out += records::connection_to_json(t_.profile);
    out += R"(,"database":)";
    core::append_json_string(out, t_.database);
    out += R"(,"table":"t","columns":["id","v"],"onDuplicate":"insert","createTable":false,)"
           R"("newColumns":null,"rowsFeed":)";
    core::append_json_string(out, feed);
    out += "}}";
    ws.write(out);
  }

  // Rows [first, first + count) as one part.
  void part(Channel& ws, int id, const std::string& feed, int first, int count) {
    std::string out = fmt::format(R"({{"id":{},"cmd":"import_rows_part","args":{{"feed":)", id);
    core::append_json_string(out, feed);
    out += R"(,"rows":[)";
    for (int i = first; i < first + count; ++i)
      out += fmt::format(R"({}["{}","row {} of the parts"])", i > first ? "," : "", i, i);
    out += "]}}";
    ws.write(out);
  }

  void close(Channel& ws, int id, const std::string& feed, bool complete) {
    std::string out = fmt::format(R"({{"id":{},"cmd":"import_rows_close","args":{{"feed":)", id);
    core::append_json_string(out, feed);
    out += fmt::format(R"(,"complete":{}}}}})", complete ? "true" : "false");
    ws.write(out);
  }

  std::uint64_t count() {
    return std::stoull(catalog::text_at(t_.rows("SELECT COUNT(*) FROM t").at(0), 0));
  }

  testing::Target t_;
  command::CommandTable table_;
  std::unique_ptr<IpcServer> server_;
  std::map<int, boost::json::value> early_;
};

TEST_P(RowParts, EveryPartIsStoredOnceTheRowsAreComplete) {
  auto ws = channel();
  const std::string feed = open(*ws, 1);
  start_import(*ws, 2, feed);
  for (int p = 0; p < 4; ++p) {
    part(*ws, 10 + p, feed, 1 + p * 5000, 5000);
    EXPECT_EQ(answer(*ws, 10 + p),
              boost::json::parse(fmt::format(R"({{"id":{},"ok":true}})", 10 + p)));
  }
  close(*ws, 20, feed, true);
  const auto result = answer(*ws, 2);
  ASSERT_TRUE(result.as_object().contains("ok")) << result;
  EXPECT_EQ(result.at("ok").at("inserted").to_number<int>(), 20000) << result;
  EXPECT_EQ(count(), 20001u);
  EXPECT_EQ(t_.rows("SELECT v FROM t WHERE id = 15001").at(0),
            (testing::Cells{"row 15001 of the parts"}));
}

TEST_P(RowParts, RowsThatStopShortStoreNothing) {
  {
    // The window stops sending: its rows are never taken as all of them.
    auto ws = channel();
    const std::string feed = open(*ws, 1);
    start_import(*ws, 2, feed);
    part(*ws, 3, feed, 1, 3000);
    EXPECT_TRUE(answer(*ws, 3).as_object().contains("ok"));
    close(*ws, 4, feed, false);
    const auto result = answer(*ws, 2);
    ASSERT_TRUE(result.as_object().contains("err")) << result;
    EXPECT_NE(std::string(result.at("err").as_string()).find("the window stopped sending the rows"),
              std::string::npos)
        << result;
    EXPECT_EQ(count(), 1u);
  }
  {
    // The window goes between two parts.
    auto ws = channel();
    const std::string feed = open(*ws, 5);
    start_import(*ws, 6, feed);
    part(*ws, 7, feed, 1, 3000);
    EXPECT_TRUE(answer(*ws, 7).as_object().contains("ok"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ws->drop();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  // The run ends with the window, letting go of the rows it had written: the
  // next import writes the same keys and is answered.
  auto ws = channel();
  const std::string feed = open(*ws, 30);
  start_import(*ws, 31, feed);
  part(*ws, 32, feed, 1, 10);
  (void)answer(*ws, 32);
  close(*ws, 33, feed, true);
  const auto result = answer(*ws, 31);
  ASSERT_TRUE(result.as_object().contains("ok")) << result;
  EXPECT_EQ(result.at("ok").at("inserted").to_number<int>(), 10) << result;
  EXPECT_EQ(count(), 11u);
}

// A worker may take the import up only after the window has sent and closed
// its rows (a loaded machine): the import still reads how they ended. The
// import request goes last here to make that order certain.
TEST_P(RowParts, RowsClosedBeforeTheImportTakesThemEndAsTheWindowSaid) {
  struct Case {
    bool complete;
    std::uint64_t count_after;
  };
  int id = 1;
  for (const Case c : {Case{false, 1}, Case{true, 11}}) {
    SCOPED_TRACE(c.complete ? "complete" : "stopped");
    auto ws = channel();
    const std::string feed = open(*ws, id++);
    const int part_id = id++;
    part(*ws, part_id, feed, 1, 10);
    EXPECT_TRUE(answer(*ws, part_id).as_object().contains("ok"));
    close(*ws, id++, feed, c.complete);
    const int run = id++;
    start_import(*ws, run, feed);
    const auto result = answer(*ws, run);
    if (c.complete) {
      ASSERT_TRUE(result.as_object().contains("ok")) << result;
      EXPECT_EQ(result.at("ok").at("inserted").to_number<int>(), 10) << result;
    } else {
      ASSERT_TRUE(result.as_object().contains("err")) << result;
      EXPECT_NE(
          std::string(result.at("err").as_string()).find("the window stopped sending the rows"),
          std::string::npos)
          << result;
    }
    EXPECT_EQ(count(), c.count_after);
    // Taken once: the same rows are not there to import again.
    const int again = id++;
    start_import(*ws, again, feed);
    const auto second = answer(*ws, again);
    ASSERT_TRUE(second.as_object().contains("err")) << second;
    EXPECT_NE(std::string(second.at("err").as_string()).find("No import is waiting for these rows"),
              std::string::npos)
        << second;
  }
}

TEST_P(RowParts, AWindowCannotSendIntoAnothersRows) {
  auto a = channel();
  auto b = channel();
  const std::string feed = open(*a, 1);
  part(*b, 2, feed, 1, 10);
  const auto refused = answer(*b, 2);
  ASSERT_TRUE(refused.as_object().contains("err")) << refused;
  EXPECT_EQ(std::string(refused.at("err").as_string()),
            "No import is waiting for these rows (" + feed + ").");
  close(*a, 3, feed, false);
  EXPECT_TRUE(answer(*a, 3).as_object().contains("ok"));
  EXPECT_EQ(count(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Engines, RowParts, ::testing::Values("mariadb", "postgres", "sqlite"));

}  // namespace
}  // namespace quorsql::import
