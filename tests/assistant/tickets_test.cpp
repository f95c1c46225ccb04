// Support tickets against a loopback stub of the ticket service, with the
// clock, the pauses and the log taken over so nothing waits for real.
#include "assistant/tickets.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "app/http_stub.hpp"
#include "core/error.hpp"
#include "support/testenv.hpp"

namespace quorsql::assistant {
namespace {

using namespace std::chrono_literals;
using test::http_response;
using test::HttpStub;
using test::StubRequest;

unsigned closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

const NewTicket kTicket{
    "Crash \"on\" save", "Steps:\n1. save", "ana@example.com", "Ana", "high", "bug",
    std::nullopt,        "1.0.113",         "Debian 12"};

// 2024-01-02T03:04:05.678Z
const auto kNow = std::chrono::system_clock::time_point(1704164645678ms);

class TicketTest : public ::testing::Test {
 protected:
  core::HttpClient client_{core::ticket_http_settings()};
  std::vector<std::string> lines_;
  std::vector<std::chrono::milliseconds> pauses_;

  TicketRuntime runtime(const core::HttpClient* client = nullptr) {
    TicketRuntime rt;
    rt.client = client != nullptr ? client : &client_;
    rt.now = [] { return kNow; };
    rt.pause = [this](std::chrono::milliseconds d) { pauses_.push_back(d); };
    rt.log = [this](const std::string& line) { lines_.push_back(line); };
    return rt;
  }
  static TicketSettings at(const HttpStub& stub) {
    return {"http://127.0.0.1:" + std::to_string(stub.port()),
            "qs_0123456789abcdef0123456789abcdef01234567"};
  }
  std::string failure(const TicketSettings& s, const TicketRuntime& rt) {
    try {
      submit_ticket(kTicket, s, rt);
    } catch (const Error& e) {
      return e.text();
    }
    ADD_FAILURE() << "the ticket went through";
    return {};
  }
};

TEST_F(TicketTest, TheRequestOnTheWire) {
  HttpStub stub([](const StubRequest&) {
    return http_response(201, R"({"ticket_id":"T-7","url":null,"status":"new","extra":[1]})");
  });
  TicketResponse r = submit_ticket(kTicket, at(stub), runtime(&core::ticket_http_client()));
  EXPECT_EQ(r, (TicketResponse{"T-7", std::nullopt, "new"}));
  EXPECT_EQ(ticket_response_json(r), R"({"ticket_id":"T-7","url":null,"status":"new"})");
  ASSERT_EQ(stub.requests().size(), 1u);
  const StubRequest req = stub.requests()[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/api/v1/tickets");
  EXPECT_EQ(req.header("content-type"), "application/json");
  EXPECT_EQ(req.header("authorization"), "Bearer qs_0123456789abcdef0123456789abcdef01234567");
  EXPECT_EQ(req.header("user-agent"), "QuorSQL/1.0.113");
  EXPECT_EQ(
      req.body,
      R"({"project_key":"quorsql","title":"Crash \"on\" save","description":"Steps:\n1. save",)"
      R"("reporter_name":"Ana","reporter_email":"ana@example.com","priority":"high",)"
      R"("category":"bug","external_reference":"QUORSQL-1704164645678",)"
      R"("custom_fields":{"app_version":"1.0.113","os":"Debian 12"}})");
  EXPECT_TRUE(lines_.empty());
  EXPECT_TRUE(pauses_.empty());
}

TEST_F(TicketTest, PayloadFieldsAndTheClock) {
  NewTicket t = kTicket;
  t.title = "";
  t.reporter_email = "";
  t.view_used = "";
  const std::string body = ticket_payload(t, std::chrono::system_clock::time_point(-5s));
  EXPECT_NE(body.find(R"("title":"",)"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("reporter_email":"",)"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("external_reference":"QUORSQL-0",)"), std::string::npos) << body;
  EXPECT_TRUE(body.ends_with(
      R"("custom_fields":{"app_version":"1.0.113","os":"Debian 12","view_used":""}})"))
      << body;
}

TEST_F(TicketTest, AnUnreachableServiceIsTriedThreeTimes) {
  const TicketSettings s{"http://127.0.0.1:" + std::to_string(closed_port()), "tok"};
  const auto start = std::chrono::steady_clock::now();
  const std::string text = failure(s, runtime());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  ASSERT_EQ(lines_.size(), 3u);
  const std::regex line(
      R"(\[ticket\] attempt ([123]) failed after [0-9.]+(s|ms|µs|ns) \(connect=true, timeout=false\): (.+))");
  std::smatch m;
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(std::regex_match(lines_[i], m, line)) << lines_[i];
    EXPECT_EQ(m[1].str(), std::to_string(i + 1));
  }
  EXPECT_EQ(pauses_, (std::vector<std::chrono::milliseconds>{1000ms, 2000ms}));
  EXPECT_EQ(text, "Network error: " + m[3].str());
  EXPECT_NE(text.find("onnect"), std::string::npos) << text;
}

TEST_F(TicketTest, AFailedAttemptThenAnHttpErrorIsNotRetriedAgain) {
  std::atomic<int> n{0};
  HttpStub stub([&](const StubRequest&) {
    if (++n == 1) {
      std::this_thread::sleep_for(600ms);  // past the client's limit below
      return std::string();
    }
    return http_response(503, "down for maintenance");
  });
  core::HttpClientSettings quick = core::ticket_http_settings();
  quick.request_timeout = 300ms;
  core::HttpClient client(quick);
  EXPECT_EQ(failure(at(stub), runtime(&client)), "Server error 503: down for maintenance");
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_TRUE(lines_[0].starts_with("[ticket] attempt 1 failed after ")) << lines_[0];
  EXPECT_NE(lines_[0].find("(connect=false, timeout=true): "), std::string::npos) << lines_[0];
  EXPECT_EQ(pauses_, (std::vector<std::chrono::milliseconds>{1000ms}));
  auto reqs = stub.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, reqs[1].body);
}

TEST_F(TicketTest, HowRepliesRead) {
  const TicketResponse open{std::nullopt, std::nullopt, "open"};
  struct Case {
    int status;
    std::string body;
    std::optional<TicketResponse> answer;  // nullopt: "Server error {status}: {body}"
  };
  const std::vector<Case> cases = {
      {200, "", open},
      {409, "<html>exists</html>", open},
      {200, R"({"url":"https://t/1"})", open},
      {201, R"({"ticket_id":"A","ticket_id":"B"})", open},
      {201, R"({"status":"queued","url":"https://t/2"})",
       TicketResponse{std::nullopt, "https://t/2", "queued"}},
      {202, R"(["T-9",null,"new"] )", TicketResponse{"T-9", std::nullopt, "new"}},
      // An error reply is no ticket, whatever its body says.
      {401, R"({"status":"error","message":"invalid token"})", std::nullopt},
      {500, R"({"status":"error"})", std::nullopt},
      {503, R"({"ticket_id":"T-1","status":"new"})", std::nullopt},
      {400, R"({"error":"bad"})", std::nullopt},
      {500, R"({"ticket_id":7,"status":"x"})", std::nullopt},
      {500, R"(["T-9",null])", std::nullopt},
      {500, "", std::nullopt},
      {502, "bad \xff gateway", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    HttpStub stub([&](const StubRequest&) { return http_response(c.status, c.body); });
    if (c.answer) {
      EXPECT_EQ(submit_ticket(kTicket, at(stub), runtime()), *c.answer);
    } else {
      std::string body = c.body == "bad \xff gateway" ? "bad \xEF\xBF\xBD gateway" : c.body;
      EXPECT_EQ(failure(at(stub), runtime()),
                "Server error " + std::to_string(c.status) + ": " + body);
    }
    EXPECT_EQ(stub.requests().size(), 1u);
  }
}

TEST_F(TicketTest, WarmUp) {
  HttpStub stub([](const StubRequest&) { return http_response(401, ""); });
  warm_ticket_endpoint(at(stub), runtime());
  ASSERT_EQ(stub.requests().size(), 1u);
  EXPECT_EQ(stub.requests()[0].method, "HEAD");
  EXPECT_EQ(stub.requests()[0].target, "/api/v1/tickets");
  EXPECT_EQ(stub.requests()[0].header("authorization"),
            "Bearer qs_0123456789abcdef0123456789abcdef01234567");
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      lines_[0], std::regex(R"(\[ticket\] warmup ok \(401 Unauthorized\) in [0-9.]+(s|ms|µs|ns))")))
      << lines_[0];

  lines_.clear();
  warm_ticket_endpoint({"http://127.0.0.1:" + std::to_string(closed_port()), "tok"}, runtime());
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_TRUE(lines_[0].starts_with("[ticket] warmup failed after ")) << lines_[0];
}

TEST_F(TicketTest, ARedirectTakesNoTokenToAnotherHost) {
  HttpStub other(
      [](const StubRequest&) { return http_response(201, R"({"ticket_id":"X","status":"new"})"); });
  HttpStub first([&](const StubRequest&) {
    return http_response(
        307, "",
        "Location: http://localhost:" + std::to_string(other.port()) + "/api/v1/tickets\r\n");
  });
  submit_ticket(kTicket, at(first), runtime());
  warm_ticket_endpoint(at(first), runtime());
  ASSERT_EQ(other.requests().size(), 2u);
  for (const auto& r : other.requests()) EXPECT_FALSE(r.has_header("authorization")) << r.method;
}

TEST(TicketText, ElapsedTimes) {
  const std::vector<std::pair<std::chrono::nanoseconds, std::string>> cases = {
      {2s, "2s"},          {1250ms, "1.25s"}, {350500us, "350.5ms"}, {800us, "800µs"},
      {1001ns, "1.001µs"}, {999ns, "999ns"},  {0ns, "0ns"},          {61s + 5ns, "61.000000005s"},
  };
  for (const auto& [d, text] : cases) EXPECT_EQ(elapsed_text(d), text) << d.count();
}

class TicketSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"XDG_DATA_HOME", "QUORSQL_TICKET_URL", "QUORSQL_TICKET_TOKEN"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(name);
    }
    ::setenv("XDG_DATA_HOME", tmp_.path().c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, v] : saved_)
      if (v)
        ::setenv(name.c_str(), v->c_str(), 1);
      else
        ::unsetenv(name.c_str());
  }
  void settings_file(const std::string& text) {
    std::filesystem::create_directories(tmp_.path() / "com.quorsql.app");
    std::ofstream(tmp_.path() / "com.quorsql.app" / "ticket_service.json") << text;
  }
  testenv::TempDir tmp_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(TicketSettingsTest, FromTheEnvironmentOrTheSettingsFile) {
  EXPECT_FALSE(ticket_settings());
  settings_file(R"({"base_url":"https://tickets.example.com/","token":"qs_file"})");
  auto s = ticket_settings();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->tickets_url(), "https://tickets.example.com/api/v1/tickets");
  EXPECT_EQ(s->token, "qs_file");

  ::setenv("QUORSQL_TICKET_URL", "https://env.example.com", 1);
  ::setenv("QUORSQL_TICKET_TOKEN", "qs_env", 1);
  s = ticket_settings();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->base_url, "https://env.example.com");
  EXPECT_EQ(s->token, "qs_env");

  ::setenv("QUORSQL_TICKET_URL", "http://tickets.example.com", 1);
  try {
    ticket_settings();
    ADD_FAILURE() << "a token would go in clear";
  } catch (const Error& e) {
    EXPECT_TRUE(std::string(e.text()).starts_with(
        "The ticket service address http://tickets.example.com cannot be used: "))
        << e.text();
  }
}

TEST_F(TicketSettingsTest, EmptyOrBrokenSettings) {
  settings_file(R"({"base_url":"https://t.example.com","token":""})");
  EXPECT_FALSE(ticket_settings());
  settings_file(R"({"base_url":"https://t.example.com","token":5})");
  EXPECT_THROW(ticket_settings(), Error);
  settings_file("[");
  EXPECT_THROW(ticket_settings(), Error);
}

}  // namespace
}  // namespace quorsql::assistant
