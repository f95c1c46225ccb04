#include "app/shell/ipc_server.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <fmt/core.h>
#include <boost/json.hpp>

#include "app/shell/assets.hpp"
#include "app/shell/commands.hpp"
#include "app/shell/shell_commands.hpp"
#include "command/args.hpp"
#include "core/error.hpp"
#include "ipc_client.hpp"

namespace quorsql::app::shell {
namespace {

using ipc_client::Channel;
using ipc_client::HttpReply;

const std::string kToken(64, 'a');

// The packed files of a tiny interface.
struct TestAssets {
  std::string page =
      "<!doctype html><title>QuorSQL</title><script type=module src=/assets/app.js></script>";
  std::string script = "console.log('ready');";
  std::string page_gz = gzip_compress(page), script_gz = gzip_compress(script);
  std::vector<Asset> list = {
      {"/index.html", "text/html; charset=utf-8", page_gz, page.size()},
      {"/assets/app.js", "text/javascript; charset=utf-8", script_gz, script.size()},
  };
};

// A server with a small command table of its own: "echo" answers at once,
// "later" answers from another thread, "fail" answers an error.
class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerOptions o;
    o.token = kToken;
    o.assets = assets.list;
    o.dispatch = dispatch();
    o.table_args = table_args();
    if (max_request_bytes) o.max_request_bytes = max_request_bytes;
    o.plugins["plugin:opener|open_url"] = [](command::Args& args) -> std::string {
      args.required<std::string>("url");
      throw Error("refused");
    };
    server = std::make_unique<IpcServer>(std::move(o));
    server->start();
    host = "127.0.0.1:" + std::to_string(server->port());
    origin = "http://" + host;
  }
  void TearDown() override { server->stop(); }

  virtual TableArgs table_args() { return {}; }
  std::size_t max_request_bytes = 0;  // the server's default when 0
  virtual Dispatch dispatch() {
    return [](command::Invocation& inv) {
      if (inv.name == "echo") {
        inv.respond(command::Answer{true, boost::json::serialize(*inv.payload)});
      } else if (inv.name == "later") {
        std::thread([r = inv.respond] {
          std::this_thread::sleep_for(std::chrono::milliseconds(30));
          r(command::Answer{true, "\"late\""});
        }).detach();
      } else if (inv.name == "fail") {
        inv.respond(command::Answer{false, "Table 'shop.x' doesn't exist"});
      } else if (inv.name == "throws") {
        throw Error("invalid args `key` for command `throws`: missing field `key`");
      } else {
        return false;
      }
      return true;
    };
  }

  HttpReply get(const std::string& target, const std::string& host_header,
                const std::string& encoding = "", std::string_view method = "GET") {
    return ipc_client::http_request(server->port(), method, target, host_header, encoding);
  }

  // The status of a channel upgrade: 101 when admitted.
  unsigned upgrade(const std::string& target, const std::string& host_header,
                   const std::string& origin_header, std::unique_ptr<Channel>* keep = nullptr) {
    return Channel::upgrade(server->port(), host_header, target, origin_header, keep);
  }

  std::unique_ptr<Channel> channel() {
    std::unique_ptr<Channel> ws;
    EXPECT_EQ(upgrade("/ipc?token=" + kToken, host, origin, &ws), 101u);
    return ws;
  }

  static boost::json::object read_frame(Channel& ws) {
    return boost::json::parse(ws.read()).as_object();
  }
  // The next `n` events, alone or merged, as the page hands them on.
  static std::vector<boost::json::object> read_events(Channel& ws, size_t n) {
    std::vector<boost::json::object> out;
    while (out.size() < n) {
      auto f = read_frame(ws);
      if (!f.contains("events")) {
        out.push_back(std::move(f));
        continue;
      }
      for (auto& e : f.at("events").as_array()) out.push_back(e.as_object());
    }
    return out;
  }

  TestAssets assets;
  std::unique_ptr<IpcServer> server;
  std::string host, origin;
};

TEST_F(ServerFixture, ServesPackedFilesWithTheirTypesAndSafetyHeaders) {
  auto page = get("/", host);
  EXPECT_EQ(page.status, 200u);
  EXPECT_EQ(page.body, assets.page);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.header("X-Content-Type-Options"), "nosniff");
  const std::string csp = page.header("Content-Security-Policy");
  EXPECT_NE(csp.find("default-src 'none'"), std::string::npos) << csp;
  EXPECT_NE(csp.find("script-src 'self'"), std::string::npos) << csp;
  EXPECT_NE(csp.find("ws://127.0.0.1:" + std::to_string(server->port())), std::string::npos) << csp;
  for (const char* cors : {"Access-Control-Allow-Origin", "Access-Control-Allow-Credentials"})
    EXPECT_FALSE(page.has(cors)) << cors;

  // Sent compressed to a client that takes gzip, inflated for one that does not.
  auto gz = get("/assets/app.js?v=1", "localhost:" + std::to_string(server->port()), "gzip, br");
  EXPECT_EQ(gz.status, 200u);
  EXPECT_EQ(gz.header("Content-Encoding"), "gzip");
  EXPECT_EQ(gunzip(gz.body), assets.script);
  EXPECT_EQ(gz.header("Content-Type"), "text/javascript; charset=utf-8");
  auto plain = get("/assets/app.js", host, "gzip;q=0");
  EXPECT_FALSE(plain.has("Content-Encoding"));
  EXPECT_EQ(plain.body, assets.script);

  auto head = get("/index.html", host, "", "HEAD");
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.header("Content-Length"), std::to_string(assets.page.size()));

  EXPECT_EQ(get("/assets/missing.js", host).status, 404u);
  EXPECT_EQ(get("/", host, "", "POST").status, 405u);
}

TEST_F(ServerFixture, RefusesAForeignHost) {
  const std::string port = std::to_string(server->port());
  for (const std::string& h : std::vector<std::string>{"evil.example:" + port, "127.0.0.1",
                                                       "127.0.0.1:1", "rebind.evil.example"}) {
    auto r = get("/", h);
    EXPECT_EQ(r.status, 403u) << h;
    EXPECT_EQ(r.body.find("QuorSQL</title>"), std::string::npos);
  }
  EXPECT_EQ(upgrade("/ipc?token=" + kToken, "evil.example:" + port, origin), 403u);
}

TEST_F(ServerFixture, ChannelNeedsOurOriginAndThisLaunchesToken) {
  const std::string wrong(64, 'b');
  EXPECT_EQ(upgrade("/ipc", host, origin), 403u);                                 // no token
  EXPECT_EQ(upgrade("/ipc?token=", host, origin), 403u);                          // empty token
  EXPECT_EQ(upgrade("/ipc?token=" + wrong, host, origin), 403u);                  // wrong token
  EXPECT_EQ(upgrade("/ipc?token=" + kToken.substr(1), host, origin), 403u);       // a prefix of it
  EXPECT_EQ(upgrade("/ipc?token=" + kToken, host, "http://evil.example"), 403u);  // foreign origin
  EXPECT_EQ(upgrade("/ipc?token=" + kToken, host, ""), 403u);  // no origin at all
  EXPECT_EQ(upgrade("/other?token=" + kToken, host, origin), 404u);
  EXPECT_EQ(upgrade("/ipc?token=" + kToken, host, origin), 101u);
  EXPECT_EQ(upgrade("/ipc?token=" + kToken, "localhost:" + std::to_string(server->port()),
                    "http://localhost:" + std::to_string(server->port())),
            101u);
}

TEST_F(ServerFixture, CommandsAnswerToTheirIds) {
  auto ws = channel();
  // Frames that are no JSON (also one with text after its value) are dropped unanswered.
  ws->write("not json");
  ws->write(R"({"id":10,"cmd":"echo"} x)");
  ws->write(R"({"id":1,"cmd":"later"})");
  ws->write(R"({"id":"two","cmd":"echo","args":{"b":[1,2],"a":"x"}})");
  ws->write(R"({"id":3,"cmd":"fail","args":{}})");
  ws->write(R"({"id":4,"cmd":"no_such_command"})");
  ws->write(R"({"id":5,"cmd":"Echo"})");
  ws->write(R"({"id":6,"cmd":"throws"})");
  ws->write(std::string(R"({"id":7,"cmd":"plugin:opener|open_url","args":{"url":"file:///"}})"));
  ws->write(R"({"id":8,"args":{}})");
  ws->write(R"({"id":9,"cmd":"plugin:opener|open_url","args":{}})");
  // One nested too deeply is refused to its id, which came first.
  ws->write(R"({"id":11,"cmd":"echo","args":{"a":)" + std::string(40, '[') + std::string(40, ']') +
            "}}");

  std::map<std::string, boost::json::object> answers;
  for (int i = 0; i < 10; ++i) {
    auto f = read_frame(*ws);
    answers[boost::json::serialize(f.at("id"))] = f;
  }
  EXPECT_EQ(boost::json::serialize(answers["\"two\""]), R"({"id":"two","ok":{"a":"x","b":[1,2]}})");
  EXPECT_EQ(boost::json::serialize(answers["3"]),
            R"({"id":3,"err":"Table 'shop.x' doesn't exist"})");
  EXPECT_EQ(answers["4"].at("err"), "Command no_such_command not found");
  EXPECT_EQ(answers["5"].at("err"), "Command Echo not found");
  EXPECT_EQ(answers["6"].at("err"), "invalid args `key` for command `throws`: missing field `key`");
  EXPECT_EQ(answers["7"].at("err"), "refused");
  EXPECT_EQ(answers["9"].at("err"),
            "invalid args `url` for command `open_url`: command open_url missing required key url");
  EXPECT_EQ(answers["8"].at("err"), "request has no text `cmd`");
  EXPECT_EQ(answers["1"].at("ok"), "late");
  EXPECT_EQ(answers.count("10"), 0u);
  EXPECT_EQ(answers["11"].at("err"), "request is nested more than 32 levels deep");
}

TEST_F(ServerFixture, ShellOperationsOnlyFromMainAndTabWindows) {
  // The fixture's open_url refuses every address: "refused" means it ran.
  const std::string call = R"({"id":1,"cmd":"plugin:opener|open_url","args":{"url":"https://x"}})";
  const std::string echo = R"({"id":2,"cmd":"echo","args":{"a":1}})";
  for (const std::string& query :
       {std::string(), std::string("&window=main"), std::string("&window=tab-0a1b2c3d4e5f")}) {
    std::unique_ptr<Channel> ws;
    ASSERT_EQ(upgrade("/ipc?token=" + kToken + query, host, origin, &ws), 101u) << query;
    ws->write(call);
    EXPECT_EQ(read_frame(*ws).at("err"), "refused") << query;
  }
  std::unique_ptr<Channel> other;
  ASSERT_EQ(upgrade("/ipc?token=" + kToken + "&window=report%2F1", host, origin, &other), 101u);
  other->write(call);
  EXPECT_EQ(read_frame(*other).at("err"),
            "the window `report/1` may not call `plugin:opener|open_url`: the shell's own "
            "operations are open only to the windows \"main\" and \"tab-*\"");
  // The program's own commands answer any window of ours.
  other->write(echo);
  EXPECT_EQ(boost::json::serialize(read_frame(*other)), R"({"id":2,"ok":{"a":1}})");
  // A label that cannot be read opens no channel.
  EXPECT_EQ(upgrade("/ipc?token=" + kToken + "&window=%zz", host, origin), 403u);
}

TEST_F(ServerFixture, EventsReachEveryWindowInOrder) {
  auto a = channel();
  auto b = channel();
  // Sent from several threads one after another, as emit_event serialises them.
  for (int i = 0; i < 200; ++i) {
    std::thread([&, i] {
      server->send_event("query_progress", "{\"n\":" + std::to_string(i) + "}");
    }).join();
  }
  for (auto* ws : {a.get(), b.get()}) {
    const auto events = read_events(*ws, 200);
    ASSERT_EQ(events.size(), 200u);
    for (int i = 0; i < 200; ++i) {
      ASSERT_EQ(events[i].at("event"), "query_progress");
      ASSERT_EQ(events[i].at("payload").at("n").as_int64(), i);
    }
  }
}

// "hold" answers, then keeps the IPC thread, where it is dispatched, until
// it is let go.
class HoldFixture : public ServerFixture {
 protected:
  Dispatch dispatch() override {
    auto base = ServerFixture::dispatch();
    return [this, base](command::Invocation& inv) {
      if (inv.name != "hold") return base(inv);
      // Answered first, so its frame is written before any event.
      inv.respond(command::Answer{true, "\"held\""});
      held.set_value();
      go.get_future().wait();
      return true;
    };
  }
  std::promise<void> held, go;
};

TEST_F(HoldFixture, EventsThatWaitForTheSocketGoTogetherInOrderAndAnswersStayApart) {
  auto ws = channel();
  ws->write(R"({"id":1,"cmd":"hold","args":{}})");
  held.get_future().wait();
  // Every event waits behind the held thread, then behind a write.
  const int small = 1000;
  for (int i = 0; i < small; ++i)
    server->send_event("restore-stmt-result", "{\"index\":" + std::to_string(i) + "}");
  // Each of these alone is over half of what one merged frame may hold.
  const std::string big(600 * 1024, 'x');
  for (int i = 0; i < 3; ++i)
    server->send_event("restore-stmt-result",
                       "{\"index\":" + std::to_string(small + i) + ",\"t\":\"" + big + "\"}");
  go.set_value();
  // The second request is sent once every event was: its answer comes last.
  ws->write(R"({"id":2,"cmd":"echo","args":{"after":"events"}})");

  std::vector<boost::json::object> events;
  std::vector<std::string> answers;
  size_t frames = 0, merged_bytes = 0;
  while (answers.size() < 2) {
    const std::string text = ws->read();
    auto f = boost::json::parse(text).as_object();
    if (f.contains("id")) {
      // An answer is a frame of its own, never inside a merged one.
      answers.push_back(boost::json::serialize(f));
      continue;
    }
    ++frames;
    if (!f.contains("events")) {
      events.push_back(std::move(f));
      continue;
    }
    merged_bytes = std::max(merged_bytes, text.size());
    for (auto& e : f.at("events").as_array()) events.push_back(e.as_object());
  }
  ASSERT_EQ(events.size(), static_cast<size_t>(small + 3));
  for (int i = 0; i < small + 3; ++i) ASSERT_EQ(events[i].at("payload").at("index").as_int64(), i);
  // At most the first alone, the small ones and a big one together, and the
  // two big ones that do not fit beside another.
  EXPECT_LE(frames, 4u);
  EXPECT_GE(frames, 3u);
  EXPECT_LE(merged_bytes, (1u << 20) + small + 16);
  EXPECT_EQ(answers[1], R"({"id":2,"ok":{"after":"events"}})");
  EXPECT_EQ(answers[0], R"({"id":1,"ok":"held"})");
}

// The real get_app_version and a task that counts the rows it was sent.
class BigRequestFixture : public ServerFixture {
 protected:
  Dispatch dispatch() override {
    register_commands(table);
    table.add("count_rows", command::Mode::task, [](command::Args& args) {
      const auto& rows = args.lookup("rows")->as_array();
      return fmt::format(R"({{"rows":{},"last":{}}})", rows.size(),
                         boost::json::serialize(rows.back()));
    });
    return [this](command::Invocation& inv) { return command::dispatch_command(table, inv); };
  }
  command::CommandTable table;
};

TEST_F(BigRequestFixture, AnotherWindowIsAnsweredWhileABigRequestIsReadAndParsed) {
  constexpr int kRows = 1'000'000;
  std::string frame = R"({"id":"big","cmd":"count_rows","args":{"rows":[)";
  frame.reserve(101u * kRows + 64);
  for (int i = 0; i < kRows; ++i) {
    if (i > 0) frame += ',';
    frame += fmt::format(
        R"(["{:07}","a cell of text that fills the row to about the size the import wizard sends",null,"{}"])",
        i, i % 1000);
  }
  frame += "]}}";
  ASSERT_GT(frame.size(), 100'000'000u);

  auto big = channel();
  auto small = channel();
  std::atomic<bool> big_answered{false};
  boost::json::object big_answer;
  const auto started = std::chrono::steady_clock::now();
  std::thread sender([&] {
    big->write(frame);
    big_answer = read_frame(*big);
    big_answered = true;
  });

  // Asked again and again from the other window until the big one is answered.
  const std::string version = get_app_version();
  int asked = 0;
  std::chrono::steady_clock::duration slowest{};
  while (!big_answered) {
    const auto sent = std::chrono::steady_clock::now();
    small->write(fmt::format(R"({{"id":{},"cmd":"get_app_version"}})", asked));
    auto f = read_frame(*small);
    slowest = std::max(slowest, std::chrono::steady_clock::now() - sent);
    if (boost::json::serialize(f) != fmt::format(R"({{"id":{},"ok":{}}})", asked, version)) {
      ADD_FAILURE() << boost::json::serialize(f);
      break;
    }
    ++asked;
  }
  sender.join();
  // Reading or parsing the big request on the IPC thread stalls the other
  // window for most of the big request's own time. Under ctest on fifteen
  // busy cores the scheduler alone held one answer 100 ms of a 0.9 s
  // request, so the bound is a quarter of that time, and never under 200 ms.
  using std::chrono::milliseconds;
  const auto whole = std::chrono::steady_clock::now() - started;
  const auto bound = std::max<std::chrono::steady_clock::duration>(milliseconds(200), whole / 4);
  EXPECT_LT(slowest, bound) << "slowest answer "
                            << std::chrono::duration_cast<milliseconds>(slowest).count()
                            << " ms while the big request took "
                            << std::chrono::duration_cast<milliseconds>(whole).count() << " ms";
  EXPECT_GT(asked, 10);
  EXPECT_EQ(
      boost::json::serialize(big_answer),
      R"({"id":"big","ok":{"rows":1000000,"last":["0999999","a cell of text that fills the row to about the size the import wizard sends",null,"999"]}})");
}

// A command whose table comes after its other argument: its body reports
// what it saw of the rows and when.
class StreamFixture : public ServerFixture {
 protected:
  TableArgs table_args() override {
    return [this](std::string_view cmd, std::string_view key) {
      const auto* c = table.find(cmd);
      if (c == nullptr || !table.takes_table(cmd, key)) return TableArg{};
      return TableArg{true, c->streams_after};
    };
  }
  Dispatch dispatch() override {
    table.add("stream_rows", command::Mode::task,
              [this](command::Args& args) {
                args.required<std::string>("a");
                auto feed = args.take_feed("rows");
                std::size_t rows = 0;
                std::string fault;
                try {
                  while (auto block = feed->next()) {
                    if (rows == 0) first_block.set_value();
                    rows += block->rows();
                  }
                } catch (const Error& e) {
                  fault = e.text();
                }
                seen.set_value(fmt::format("{} {}", rows, fault));
                return fmt::format("{}", rows);
              },
              {"rows"}, {"a"});
    // Takes its first block, then waits for `release` before the others.
    table.add("held_rows", command::Mode::task,
              [this](command::Args& args) {
                args.required<std::string>("a");
                auto feed = args.take_feed("rows");
                std::size_t rows = 0;
                while (auto block = feed->next()) {
                  if (rows == 0) {
                    first_block.set_value();
                    release.get_future().wait();
                  }
                  rows += block->rows();
                }
                return fmt::format("{}", rows);
              },
              {"rows"}, {"a"});
    return [this](command::Invocation& inv) { return command::dispatch_command(table, inv); };
  }
  // The first part of a frame of `rows` rows, all but its end.
  static std::string head(int rows) {
    std::string out = R"({"id":3,"cmd":"stream_rows","args":{"a":"x","rows":[)";
    for (int i = 0; i < rows; ++i)
      out += fmt::format(R"({}["{:06}","a row long enough to fill the frame quickly"])",
                         i ? "," : "", i);
    return out;
  }
  command::CommandTable table;
  std::promise<void> first_block, release;
  std::promise<std::string> seen;
};

TEST_F(StreamFixture, RowsReachTheCommandBeforeTheirFrameEnds) {
  auto ws = channel();
  const std::string first = head(20000) + ",";
  ASSERT_GT(first.size(), 512u * 1024);
  ASSERT_TRUE(ws->write_part(first, false));
  // The frame is not finished, yet the command has its first rows.
  ASSERT_EQ(first_block.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  ASSERT_TRUE(ws->write_part(R"(["last","row"]]}})", true));
  EXPECT_EQ(boost::json::serialize(read_frame(*ws)), R"({"id":3,"ok":20001})");
  EXPECT_EQ(seen.get_future().get(), "20001 ");
}

TEST_F(StreamFixture, AWindowClosedMidFrameFailsItsRows) {
  auto ws = channel();
  ASSERT_TRUE(ws->write_part(head(20000), false));
  ASSERT_EQ(first_block.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  ws->drop();
  auto got = seen.get_future();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const std::string what = got.get();
  EXPECT_NE(what.find(" the window closed before the request's rows were all sent"),
            std::string::npos)
      << what;
  // Only whole rows were passed on.
  EXPECT_LE(std::stoul(what), 20000u);
}

// The channel refuses a text frame that is no UTF-8, the reading of its
// request trusting it: a small frame read at once is not answered, and the
// rows of a streamed one stop before the row that holds the bad byte. The
// window's next channel is answered.
TEST_F(StreamFixture, ATextFrameThatIsNoUtf8IsRefused) {
  {
    auto ws = channel();
    ws->write(
        "{\"id\":1,\"cmd\":\"stream_rows\",\"args\":{\"a\":\"x\",\"rows\":[[\"\xc3\x28\"]]}}");
    std::string answer;
    EXPECT_FALSE(ws->try_read(answer)) << answer;
  }
  {
    auto ws = channel();
    ASSERT_TRUE(ws->write_part(head(20000) + ",", false));
    ASSERT_EQ(first_block.get_future().wait_for(std::chrono::seconds(20)),
              std::future_status::ready);
    // A lone continuation byte, then rows that would be whole.
    ws->write_part(R"(["bad)"
                   "\x80"
                   R"(","row"],["000001","after"]]}})",
                   true);
    // Read first: the channel waits for the window's part of its close.
    std::string answer;
    EXPECT_FALSE(ws->try_read(answer)) << answer;
    auto got = seen.get_future();
    ASSERT_EQ(got.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const std::string what = got.get();
    EXPECT_NE(what.find(" the window closed before the request's rows were all sent"),
              std::string::npos)
        << what;
    EXPECT_LE(std::stoul(what), 20000u);
  }
  auto ws = channel();
  ws->write("{\"id\":2,\"cmd\":\"no_such_command\",\"args\":{\"a\":\"\xc3\xa9\"}}");
  EXPECT_EQ(read_frame(*ws).at("id"), 2);
}

// A command that hangs a hook on the session of the window that called it.
class WindowFixture : public ServerFixture {
 protected:
  Dispatch dispatch() override {
    return [this](command::Invocation& inv) {
      if (inv.name != "watch") return false;
      ids.push_back(inv.window ? inv.window->id() : 0);
      hooks.push_back(inv.window->on_end([this, id = inv.window->id()] {
        ended.push_back(id);
        ++ended_count;
      }));
      inv.respond(command::Answer{true, "null"});
      return true;
    };
  }
  // Touched on the IPC thread while the server runs, read after it stopped.
  std::vector<uint64_t> ids, ended;
  std::vector<core::WindowHook> hooks;
  std::atomic<int> ended_count{0};
};

TEST_F(WindowFixture, AWindowsSessionEndsWhenItsChannelCloses) {
  auto first = channel(), second = channel();
  for (auto* ws : {first.get(), second.get(), first.get()}) {
    ws->write(R"({"id":1,"cmd":"watch"})");
    read_frame(*ws);
  }
  first->drop();
  // The second window still answers, so the first one's end has been seen.
  for (int i = 0; i < 200; ++i) {
    second->write(R"({"id":2,"cmd":"watch"})");
    read_frame(*second);
    if (ended_count > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  server->stop();
  ASSERT_GE(ids.size(), 4u);
  EXPECT_NE(ids[0], 0u);
  EXPECT_EQ(ids[0], ids[2]);  // one session per window, for all its calls
  EXPECT_NE(ids[0], ids[1]);
  ASSERT_GE(ended.size(), 3u);
  EXPECT_EQ(ended[0], ids[0]);  // the first window's hooks, both of them
  EXPECT_EQ(ended[1], ids[0]);
  // Stopping the server ends the other window too.
  EXPECT_EQ(ended.back(), ids[1]);
}

// What the allocator hands out now, from its heaps and its own mappings.
std::size_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// While its command holds, the rest of a streamed request's frame goes to
// the program's spool file, not its memory: the page sends the whole frame,
// the channel answers the window's next request meanwhile, and the
// command then takes every row.
TEST_F(StreamFixture, AStreamedRequestIsSpooledWhileItsCommandHolds) {
  std::string frame = R"({"id":4,"cmd":"held_rows","args":{"a":"x","rows":[)";
  constexpr int kRows = 1'500'000;  // about 100 MB, far more than the queues hold
  for (int i = 0; i < kRows; ++i)
    frame += fmt::format(R"({}["{:07}","a row long enough to fill the frame quickly"])",
                         i ? "," : "", i);
  frame += "]}}";
  auto ws = channel();
  const std::size_t before = heap_in_use();
  std::promise<void> sent;
  std::thread writer([&] {
    ws->write(frame);
    ws->write(R"({"id":5,"cmd":"no_such_command","args":{}})");
    sent.set_value();
  });
  ASSERT_EQ(first_block.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const bool all_sent =
      sent.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  std::string echoed;
  if (all_sent) echoed = boost::json::serialize(read_frame(*ws));
  const std::size_t now = heap_in_use();
  release.set_value();
  writer.join();
  ASSERT_TRUE(all_sent) << "the frame waited for its command instead of its spool";
  EXPECT_EQ(echoed, R"({"id":5,"err":"Command no_such_command not found"})");
  // The command's first block and the queue's buffers, not the 100 MB.
  EXPECT_LT(now > before ? now - before : 0, 48u << 20);
  EXPECT_EQ(boost::json::serialize(read_frame(*ws)), fmt::format(R"({{"id":4,"ok":{}}})", kRows));
}

// While its command holds, a streamed request's frame waits in buffers
// counted as buffers, not by the bytes read into them: a page whose frame
// comes a few hundred bytes at a read (as a busy socket brings it) costs
// the program no more than one read in large pieces.
TEST_F(StreamFixture, AFrameReadInSmallPiecesHoldsFewBuffers) {
  std::string frame = R"({"id":5,"cmd":"held_rows","args":{"a":"x","rows":[)";
  constexpr int kRows = 400'000;  // about 26 MB
  for (int i = 0; i < kRows; ++i)
    frame += fmt::format(R"({}["{:07}","a row long enough to fill the frame quickly"])",
                         i ? "," : "", i);
  frame += "]}}";
  auto ws = channel();
  const std::size_t before = heap_in_use();
  std::atomic<std::size_t> sent{0};
  std::thread writer([&] {
    // Each part is a frame of its own on the socket, and a read of its own.
    constexpr std::size_t kPart = 512;
    for (std::size_t at = 0; at < frame.size(); at += kPart) {
      const std::string_view part = std::string_view(frame).substr(at, kPart);
      if (!ws->write_part(part, at + kPart >= frame.size())) return;
      sent = at + part.size();
    }
  });
  ASSERT_EQ(first_block.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // Until the page has sent it all: past its queue of pieces the program
  // spools the rest.
  for (std::size_t last = 0;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (sent == last) break;
    last = sent;
  }
  const std::size_t now = heap_in_use();
  const std::size_t held = now > before ? now - before : 0;
  const std::size_t stalled_at = sent;
  release.set_value();
  writer.join();
  EXPECT_EQ(boost::json::serialize(read_frame(*ws)), fmt::format(R"({{"id":5,"ok":{}}})", kRows));
  EXPECT_EQ(stalled_at, frame.size()) << "the frame waited for its command instead of its spool";
  // The command's blocks (a few MB each) and the queue's 2 MB of buffers;
  // one buffer per read would be 64 KB for every 512 bytes queued.
  EXPECT_LT(held, 48u << 20) << "held " << (held >> 20) << " MB";
}

class SmallRequestFixture : public ServerFixture {
 protected:
  SmallRequestFixture() { max_request_bytes = 1u << 20; }
};

// A request over the limit is refused to its id, and the window's channel
// goes on answering.
TEST_F(SmallRequestFixture, ARequestTooLargeIsRefusedToItsId) {
  auto ws = channel();
  ws->write(R"({"id":9,"cmd":"echo","args":{"x":")" + std::string(3u << 20, 'x') + R"("}})");
  EXPECT_EQ(
      boost::json::serialize(read_frame(*ws)),
      R"({"id":9,"err":"The request is larger than 1 MiB, more than the program reads in one request; nothing of it was run."})");
  ws->write(R"({"id":10,"cmd":"echo","args":{"y":1}})");
  EXPECT_EQ(boost::json::serialize(read_frame(*ws)), R"({"id":10,"ok":{"y":1}})");
}

TEST(IpcServer, BindsLoopbackOnlyAndFallsBackToAFreePort) {
  const ipc_client::HeldPort taken;
  const uint16_t busy = taken.port();

  ServerOptions fixed;
  fixed.ports = {busy};
  EXPECT_THROW(IpcServer{std::move(fixed)}, Error);

  ServerOptions fallback;
  fallback.token = kToken;
  fallback.ports = {busy, 0};
  IpcServer s(std::move(fallback));
  EXPECT_NE(s.port(), busy);
  EXPECT_NE(s.port(), 0);
  // Nothing answers on another address of this machine.
  EXPECT_FALSE(ipc_client::accepts("127.0.0.2", s.port()));
  EXPECT_EQ(s.page_url("?detached=k"),
            "http://127.0.0.1:" + std::to_string(s.port()) + "/?detached=k#token=" + kToken);
}

}  // namespace
}  // namespace quorsql::app::shell
