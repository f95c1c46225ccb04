// The assistant's commands through the real dispatcher: argument keys,
// modes and the answers' JSON.
#include "assistant/commands.hpp"

#include <gtest/gtest.h>

#include "app/http_stub.hpp"
#include "assistant/tickets.hpp"
#include "connections/secrets_fixture.hpp"
#include "support/command_call.hpp"

namespace quorsql::assistant {
namespace {

using test::http_response;
using test::HttpStub;
using test::StubRequest;

class AssistantCommandsTest : public connections::testing::SecretsFixture {
 protected:
  void SetUp() override {
    SecretsFixture::SetUp();
    register_commands(table_);
    for (const char* name : {"QUORSQL_TICKET_URL", "QUORSQL_TICKET_TOKEN"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    for (const auto& [name, v] : saved_)
      if (v) ::setenv(name.c_str(), v->c_str(), 1);
    SecretsFixture::TearDown();
  }
  test::Outcome run(const std::string& name, const std::string& args) {
    return test::run_command(table_, name, args);
  }
  command::CommandTable table_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(AssistantCommandsTest, AiQueryAnswersTheReplyText) {
  HttpStub stub([](const StubRequest&) {
    return http_response(200, R"({"choices":[{"message":{"content":"SELECT \"1\";"}}]})");
  });
  auto o = run("ai_query", R"({"baseUrl":")" + stub.url("/v1/") +
                               R"(","apiType":"openai","token":"t","username":null,"model":"m",)"
                               R"("messages":[{"role":"user","content":"Q","extra":1}]})");
  EXPECT_EQ(test::ok_value(o), "SELECT \"1\";");
  ASSERT_EQ(stub.requests().size(), 1u);
  EXPECT_EQ(stub.requests()[0].body,
            R"({"messages":[{"content":"Q","role":"user"}],"model":"m","stream":false})");

  o = run(
      "ai_query",
      R"({"baseUrl":"x","apiType":"openai","token":"t","model":"m","messages":[{"role":"user"}]})");
  EXPECT_FALSE(o.answer.ok);
  EXPECT_NE(o.answer.text.find("messages"), std::string::npos) << o.answer.text;
  EXPECT_EQ(stub.requests().size(), 1u);
}

TEST_F(AssistantCommandsTest, SaveThenLoadAiConnections) {
  auto o = run("save_ai_connections", R"({"conns":[{"id":"1","token":"sk-1","name":"n"}]})");
  ASSERT_TRUE(o.answer.ok) << o.answer.text;
  EXPECT_TRUE(o.answered_before_return);
  EXPECT_EQ(o.answer.text, "null");
  EXPECT_EQ(read_text(app_dir() / "ai_connections.json").find("sk-1"), std::string::npos);
  o = run("load_ai_connections", "{}");
  EXPECT_TRUE(o.answered_before_return);
  EXPECT_EQ(o.answer.text, R"([{"id":"1","name":"n","token":"sk-1"}])");

  o = run("save_ai_connections", R"({"conns":{"id":"1"}})");
  EXPECT_FALSE(o.answer.ok);
  EXPECT_EQ(run("load_ai_connections", "{}").answer.text,
            R"([{"id":"1","name":"n","token":"sk-1"}])");
}

TEST_F(AssistantCommandsTest, TicketsWithoutSettings) {
  auto o = run(
      "submit_ticket",
      R"({"title":"t","description":"d","reporterEmail":"e","reporterName":"n",)"
      R"("priority":"low","category":"bug","viewUsed":null,"appVersion":"1","osName":"Linux"})");
  EXPECT_FALSE(o.answer.ok);
  EXPECT_EQ(o.answer.text, kTicketNotConfigured);
  ::testing::internal::CaptureStderr();
  o = run("warm_ticket_endpoint", "{}");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[ticket] warmup skipped: the ticket service is not configured\n");
  EXPECT_TRUE(o.answer.ok);
  EXPECT_EQ(o.answer.text, "null");
}

TEST_F(AssistantCommandsTest, SubmitTicketThroughTheSettings) {
  HttpStub stub([](const StubRequest&) {
    return http_response(201, R"({"ticket_id":"T-1","status":"new"})");
  });
  ::setenv("QUORSQL_TICKET_URL", stub.url("/").c_str(), 1);
  ::setenv("QUORSQL_TICKET_TOKEN", "qs_x", 1);
  auto o = run(
      "submit_ticket",
      R"({"title":"t","description":"d","reporterEmail":"e","reporterName":"n",)"
      R"("priority":"low","category":"bug","viewUsed":"grid","appVersion":"1","osName":"Linux"})");
  ASSERT_TRUE(o.answer.ok) << o.answer.text;
  EXPECT_EQ(o.answer.text, R"({"ticket_id":"T-1","url":null,"status":"new"})");
  ASSERT_EQ(stub.requests().size(), 1u);
  EXPECT_EQ(stub.requests()[0].target, "/api/v1/tickets");
  EXPECT_EQ(stub.requests()[0].header("authorization"), "Bearer qs_x");
  EXPECT_NE(stub.requests()[0].body.find(R"("view_used":"grid")"), std::string::npos);

  o = run("submit_ticket", R"({"title":"t"})");
  EXPECT_FALSE(o.answer.ok);
  EXPECT_EQ(stub.requests().size(), 1u);
}

}  // namespace
}  // namespace quorsql::assistant
