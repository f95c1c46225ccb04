// An import_rows request from a window that goes away before its frame
// ends, over the program's own IPC server and command table: cut off at
// 70% of its bytes, or broken by invalid UTF-8 inside a cell. The rows that
// did arrive were already being written; none of them may stay, and the
// program answers the next command on the same profile.
#include <gtest/gtest.h>

#include <chrono>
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

const std::string kToken(64, 'b');

class WindowCut : public ::testing::TestWithParam<std::string> {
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

  // An import_rows request as the wizard writes it (the rows last) of the
  // rows [first, first + count); `bad_at` puts a byte that is no UTF-8
  // inside the cell of that row.
  std::string request(int id, int first, int count, int bad_at = -1) const {
    std::string out = fmt::format(R"({{"id":{},"cmd":"import_rows","args":{{"conn":)", id);
    out += records::connection_to_json(t_.profile);
    out += R"(,"database":)";
    core::append_json_string(out, t_.database);
    out += R"(,"table":"t","columns":["id","v"],"onDuplicate":"insert","createTable":false,)"
           R"("newColumns":null,"rows":[)";
    for (int i = first; i < first + count; ++i) {
      out += fmt::format(R"({}["{}","a value of row {} long enough to matter)",
                         i > first ? "," : "", i, i);
      if (i == bad_at) out += "\xff\xfe";
      out += "\"]";
    }
    out += "]}}";
    return out;
  }

  std::uint64_t count() {
    return std::stoull(catalog::text_at(t_.rows("SELECT COUNT(*) FROM t").at(0), 0));
  }

  // The next import on the same profile is answered, and stored.
  void next_import_answers() {
    auto ws = channel();
    ws->write(request(2, 100000, 10));
    const auto answer = boost::json::parse(ws->read());
    ASSERT_TRUE(answer.as_object().contains("ok")) << answer;
    EXPECT_EQ(answer.at("ok").at("inserted").to_number<int>(), 10) << answer;
  }

  testing::Target t_;
  command::CommandTable table_;
  std::unique_ptr<IpcServer> server_;
};

constexpr int kRows = 60000;

TEST_P(WindowCut, AFrameCutOffStoresNothing) {
  const std::string frame = request(1, 1, kRows);
  auto ws = channel();
  ASSERT_TRUE(ws->write_part(std::string_view(frame).substr(0, frame.size() * 7 / 10), false));
  // The import writes what arrived before the window goes.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ws->drop();
  next_import_answers();
  EXPECT_EQ(count(), 11u);
}

TEST_P(WindowCut, InvalidUtf8InACellStoresNothing) {
  const std::string frame = request(1, 1, kRows, 40001);
  const std::size_t bad = frame.find("\xff");
  auto ws = channel();
  // The rows before the bad byte are being written when it comes.
  ws->write_part(std::string_view(frame).substr(0, bad - 10), false);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ws->write_part(std::string_view(frame).substr(bad - 10), true);
  // The program closes the socket at the byte that is no UTF-8.
  std::string answer;
  EXPECT_FALSE(ws->try_read(answer)) << answer;
  next_import_answers();
  EXPECT_EQ(count(), 11u);
}

INSTANTIATE_TEST_SUITE_P(Engines, WindowCut, ::testing::Values("mariadb", "postgres", "sqlite"));

}  // namespace
}  // namespace quorsql::import
