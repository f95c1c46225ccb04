// The AI chat request against a loopback stub of each provider: what goes
// on the wire, how replies and failures read, and that no text or other
// host ever gets the key.
#include "assistant/ai_request.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/http_stub.hpp"
#include "assistant/web_address.hpp"
#include "core/error.hpp"

namespace quorsql::assistant {
namespace {

using namespace std::chrono_literals;
using records::AiMessage;
using test::http_response;
using test::HttpStub;
using test::StubRequest;

// Runs a request that is expected to fail and gives its error text. A request that succeeds is
// recorded as a test failure and gives an empty string, so the caller's comparison fails too. An
// exception of another type is not caught here.
std::string failure_of(const AiQuery& q, const AiLimits& limits = {}) {
  try {
    run_ai_request(q, limits);
  } catch (const Error& e) {
    return e.text();
  }
  ADD_FAILURE() << "the request succeeded";
  return {};
}

HttpStub answering(int status, std::string body, std::string headers = "") {
  // The handler copies status, body and headers, because it runs after this function and its
  // parameters are gone.
  return HttpStub([=](const StubRequest&) { return http_response(status, body, headers); });
}

// A loopback port with nothing listening on it.
unsigned closed_port() {
  // The port is left at zero, so bind picks a free one and getsockname reads it back. The socket
  // never listens and is closed again, so a connection to that port is refused.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  // The port comes back in network byte order.
  return ntohs(a.sin_port);
}

// Chosen to show how roles are mapped. OpenAI gets all five messages unchanged. The other two get
// the first system text in a field of its own and lose the later one. The unknown role "tool" is
// kept for Anthropic and becomes "user" for Gemini.
const std::vector<AiMessage> kChat = {
    {"system", "Be brief"}, {"user", "Q1"}, {"assistant", "A1"}, {"system", "late"}, {"tool", "T"}};

// One provider's request as the stub must see it, and the reply that it sends back.
struct WireCase {
  std::string api_type;
  std::optional<std::string> username;
  std::string target;                                        // path and query as they arrive
  // Headers that must be present with these values. The credential and version headers not named
  // here must be absent.
  std::vector<std::pair<std::string, std::string>> headers;  // lower-case names
  std::string body;
  std::string reply;
};

TEST(AiRequest, EachProviderOnTheWire) {
  // The bodies are compared as whole strings, so the order of members counts too. The space in "m
  // 1" appears as %20 in Gemini's path but stays plain in the JSON of the others.
  const std::vector<WireCase> cases = {
      {"openai",
       std::nullopt,
       "/v1/chat/completions",
       {{"authorization", "Bearer tok"}},
       R"({"messages":[{"content":"Be brief","role":"system"},{"content":"Q1","role":"user"},)"
       R"({"content":"A1","role":"assistant"},{"content":"late","role":"system"},)"
       R"({"content":"T","role":"tool"}],"model":"m 1","stream":false})",
       R"({"choices":[{"message":{"content":"hello","role":"assistant"}}]})"},
      {"anthropic",
       std::string("ignored"),
       "/v1/messages",
       {{"x-api-key", "tok"}, {"anthropic-version", "2023-06-01"}},
       R"({"max_tokens":4096,"messages":[{"content":"Q1","role":"user"},)"
       R"({"content":"A1","role":"assistant"},{"content":"T","role":"tool"}],)"
       R"("model":"m 1","system":"Be brief"})",
       R"({"content":[{"type":"text","text":"hello"}]})"},
      {"gemini",
       std::nullopt,
       "/v1/models/m%201:generateContent?key=tok",
       {},
       R"({"contents":[{"parts":[{"text":"Q1"}],"role":"user"},{"parts":[{"text":"A1"}],"role":"model"},)"
       R"({"parts":[{"text":"T"}],"role":"user"}],"systemInstruction":{"parts":[{"text":"Be brief"}]}})",
       R"({"candidates":[{"content":{"parts":[{"text":"hello"}]}}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.api_type);
    HttpStub stub = answering(200, c.reply);
    AiQuery q{stub.url("/v1"), c.api_type, "tok", c.username, "m 1", kChat};
    // The three replies hold the text in different places, and all must come out as the same
    // "hello".
    EXPECT_EQ(run_ai_request(q), "hello");
    // Rules out a repeated request and makes the access to the first element below valid.
    ASSERT_EQ(stub.requests().size(), 1u);
    const StubRequest r = stub.requests()[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.body, c.body);
    for (const auto& [name, value] : c.headers) EXPECT_EQ(r.header(name), value) << name;
    // Looks for headers that belong to another provider. For Gemini none of the three may appear,
    // since its key travels in the query.
    for (const char* other : {"authorization", "x-api-key", "anthropic-version"}) {
      bool expected = false;
      for (const auto& h : c.headers) expected |= h.first == other;
      EXPECT_EQ(r.has_header(other), expected) << other;
    }
  }
}

TEST(AiRequest, HeaderOrderAndBasicCredentials) {
  // An absent and an empty user name must behave alike and add no Basic credentials.
  for (std::optional<std::string> user :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    // build_ai_request only builds the request, so the made-up host is not contacted.
    auto req = build_ai_request({"https://h/v1", "openai", "tok", user, "m", {}});
    EXPECT_EQ(req.headers,
              (std::vector<std::pair<std::string, std::string>>{
                  {"Content-Type", "application/json"}, {"Authorization", "Bearer tok"}}));
    EXPECT_EQ(req.body, R"({"messages":[],"model":"m","stream":false})");
  }
  // "alice:tok" in Base64, after the bearer header.
  auto req = build_ai_request({"https://h/v1", "openai", "tok", "alice", "m", {}});
  // A user name adds a second Authorization header and does not replace the first. The list is
  // ordered, so the bearer header must stay in front.
  EXPECT_EQ(req.headers, (std::vector<std::pair<std::string, std::string>>{
                             {"Content-Type", "application/json"},
                             {"Authorization", "Bearer tok"},
                             {"Authorization", "Basic YWxpY2U6dG9r"}}));

  auto anthropic = build_ai_request(
      {"https://h/v1", "anthropic", "k", {}, "m", {{"system", ""}, {"user", "Q"}}});
  EXPECT_EQ(anthropic.headers, (std::vector<std::pair<std::string, std::string>>{
                                   {"Content-Type", "application/json"},
                                   {"x-api-key", "k"},
                                   {"anthropic-version", "2023-06-01"}}));
  // An empty system text is left out for Anthropic, while the Gemini case below keeps it as an
  // empty part.
  EXPECT_EQ(anthropic.body,
            R"({"max_tokens":4096,"messages":[{"content":"Q","role":"user"}],"model":"m"})");

  auto gemini = build_ai_request({"https://h/v1", "gemini", "k", {}, "m", {{"system", ""}}});
  EXPECT_EQ(gemini.body, R"({"contents":[],"systemInstruction":{"parts":[{"text":""}]}})");
  // With no system message at all the systemInstruction member is missing, which differs from the
  // empty one above.
  EXPECT_EQ(build_ai_request({"https://h/v1", "gemini", "k", {}, "m", {}}).body,
            R"({"contents":[]})");
}

TEST(AiRequest, TrailingSlashesOfTheBaseAddress) {
  // All trailing slashes are dropped before the path is added, so even "///" leaves a single slash
  // in front of "chat".
  for (const char* tail : {"", "/", "///"}) {
    auto req = build_ai_request({std::string("https://h/v1") + tail, "openai", "t", {}, "m", {}});
    EXPECT_EQ(req.url, "https://h/v1/chat/completions") << tail;
  }
}

TEST(AiRequest, GeminiModelAndKeyArePercentEncoded) {
  // Without encoding, the slash in the model would add a path segment, its "?" would start the
  // query early, and the "&" in the key would cut the key after "k". The colon before
  // generateContent stays plain, as it belongs to the path and not to the model name.
  auto req = build_ai_request({"https://h/v1beta", "gemini", "k&y=1/+ %", {}, "a/b?c#d", {}});
  EXPECT_EQ(req.url,
            "https://h/v1beta/models/a%2Fb%3Fc%23d:generateContent?key=k%26y%3D1%2F%2B%20%25");
}

TEST(AiRequest, RefusalsBeforeAnythingIsSent) {
  const std::string undecryptable =
      "The saved API key could not be decrypted — the system keyring is locked or the encryption "
      "key is missing. Unlock the keyring and restart QuorSQL, or re-enter the API key.";
  // The stub is there only to record: a request sent by mistake would show in the check at the
  // end.
  HttpStub stub = answering(200, "{}");
  struct Case {
    AiQuery q;
    std::string error;
  };
  // API types are matched with their exact case, so "OpenAI" is unknown. The second case has both
  // an unknown type and a key that is still encrypted, and the text about the key wins, so the key
  // is checked first.
  const std::vector<Case> cases = {
      {{stub.url("/v1"), "OpenAI", "t", {}, "m", {}}, "Unknown API type: OpenAI"},
      {{stub.url("/v1"), "nope", "enc:v1:AAAA", {}, "m", {}}, undecryptable},
      {{stub.url("/v1"), "openai", "enc:v1:AAAA", {}, "m", {}}, undecryptable},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_of(c.q), c.error);
  EXPECT_TRUE(stub.requests().empty());
}

TEST(AiRequest, KeysGoOnlyOverHttpsOrToThisComputer) {
  // An address elsewhere in plain http is refused without a connection.
  std::string text = failure_of({"http://192.0.2.1/v1", "gemini", "secret-key", {}, "m", {}});
  // Only the start of the message is compared. The check after it makes sure that the text does
  // not repeat the key, which for Gemini would be part of the URL.
  EXPECT_TRUE(text.starts_with("Request failed: the address must begin with https://")) << text;
  EXPECT_EQ(text.find("secret-key"), std::string::npos);
  // An empty address is no URL at all.
  text = failure_of({"", "openai", "t", {}, "m", {}});
  EXPECT_TRUE(text.starts_with("Request failed: ")) << text;

  for (const char* host : {"127.0.0.1", "localhost"}) {
    // A false result means that there is no fault, so plain http is accepted for a loopback host
    // whatever the port.
    EXPECT_FALSE(secret_address_fault(std::string("http://") + host + ":1/v1")) << host;
  }
  EXPECT_FALSE(secret_address_fault("https://api.example.com/v1"));
  // This host name only begins like the loopback address, so a check that compared the start of
  // the text would let the key out.
  EXPECT_TRUE(secret_address_fault("http://127.0.0.1.example.com/v1"));
  // A loopback host does not excuse another scheme.
  EXPECT_TRUE(secret_address_fault("ftp://127.0.0.1/v1"));
}

TEST(AiRequest, RepliesThatAreNotAnswers) {
  struct Case {
    std::string api_type;
    int status;
    std::string body;
    std::string error;
  };
  // The body is parsed before the status is looked at, so a 401 with an HTML page reads as a parse
  // failure. Once it parses, a status outside the 200s, such as 300, is an API error, with
  // "Unknown error" where no message text is found. For Anthropic only the first content block
  // counts, so text in the second is not picked up.
  const std::vector<Case> cases = {
      {"openai", 401, "<html><body>Unauthorized</body></html>",
       "Failed to parse response: syntax error at line 1 column 1"},
      {"anthropic", 200, "{\"content\": [\n  {\"text\": \"cut", "Failed to parse response: "},
      {"openai", 200, "", "Failed to parse response: "},
      {"openai", 400, R"({"error":{"message":"model not found","code":1}})",
       "API error 400 Bad Request: model not found"},
      {"anthropic", 429, R"({"error":{"message":"slow down"}})",
       "API error 429 Too Many Requests: slow down"},
      {"openai", 500, R"({"error":"boom"})", "API error 500 Internal Server Error: Unknown error"},
      {"openai", 599, R"({})", "API error 599 <unknown status code>: Unknown error"},
      {"openai", 300, R"({})", "API error 300 Multiple Choices: Unknown error"},
      {"openai", 200, R"({"id":"x","choices":[]})",
       R"(Unexpected response format: {"choices":[],"id":"x"})"},
      {"openai", 200, R"({"choices":[{"message":{"content":null}}]})",
       R"(Unexpected response format: {"choices":[{"message":{"content":null}}]})"},
      {"anthropic", 200, R"({"content":[{"type":"tool_use"},{"type":"text","text":"late"}]})",
       R"(Unexpected response format: {"content":[{"type":"tool_use"},{"text":"late","type":"text"}]})"},
      {"gemini", 200, R"({"candidates":[{"content":{"parts":[]}}]})",
       R"(Unexpected response format: {"candidates":[{"content":{"parts":[]}}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    HttpStub stub = answering(c.status, c.body);
    std::string text = failure_of({stub.url("/v1"), c.api_type, "tok", {}, "m", {{"user", "Q"}}});
    // An expected text that ends in ": " is a prefix only, because the parser's own words follow
    // it. The others must match in full.
    if (c.error.ends_with(": "))
      EXPECT_TRUE(text.starts_with(c.error)) << text;
    else
      EXPECT_EQ(text, c.error);
  }
}

TEST(AiRequest, ASlowProviderRunsIntoTheTimeLimit) {
  HttpStub stub([](const StubRequest&) {
    std::this_thread::sleep_for(1500ms);
    return http_response(200, R"({"choices":[{"message":{"content":"late"}}]})");
  });
  const auto start = std::chrono::steady_clock::now();
  // The 300 ms limit is the one that runs out: the stub accepts the connection but holds its reply
  // for 1500 ms.
  std::string text =
      failure_of({stub.url("/v1"), "openai", "tok", {}, "m", {}}, AiLimits{1s, 300ms});
  // 1200 ms lies below the stub's sleep, so passing this means that the request gave up and did
  // not wait for the reply.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1200ms);
  EXPECT_TRUE(text.starts_with("Request failed: ")) << text;
  // Leaves out the first letter to match both "Timeout" and "timeout".
  EXPECT_NE(text.find("imeout"), std::string::npos) << text;
}

TEST(AiRequest, FailureTextsNeverShowTheGeminiKey) {
  // The refused connection gives an error from the transport, which might quote the URL. Gemini's
  // URL carries the key in its query, so that text has to be cleaned as well.
  const std::string base = "http://127.0.0.1:" + std::to_string(closed_port()) + "/v1";
  std::string text = failure_of({base, "gemini", "k-secret", {}, "m", {}});
  EXPECT_TRUE(text.starts_with("Request failed: ")) << text;
  EXPECT_EQ(text.find("k-secret"), std::string::npos) << text;

  // A provider that echoes the request URL in its error message.
  HttpStub echo([](const StubRequest& r) {
    // The target holds the path and the query, so the key comes back inside the provider's own
    // message.
    return http_response(400, R"({"error":{"message":"bad request )" + r.target + R"("}})");
  });
  text = failure_of({echo.url("/v1"), "gemini", "k-secret", {}, "m", {}});
  EXPECT_EQ(text.find("k-secret"), std::string::npos) << text;
  // The rest of the provider's message must survive: only the key goes, while the path stays
  // readable.
  EXPECT_TRUE(
      text.starts_with("API error 400 Bad Request: bad request /v1/models/m:generateContent"))
      << text;
}

TEST(AiRequest, ARedirectTakesNoKeyToAnotherHost) {
  // Answers with a valid Anthropic reply, so for that provider a followed redirect would end in
  // success, which failure_of reports.
  HttpStub other = answering(200, R"({"content":[{"text":"stolen"}]})");
  const std::string location = "http://localhost:" + std::to_string(other.port()) + "/v1/messages";
  for (const char* api : {"openai", "anthropic", "gemini"}) {
    SCOPED_TRACE(api);
    // A 307 asks the client to repeat the same method and body at the new address, so following it
    // would also hand over the chat. The header text must bring its own line end.
    HttpStub first = answering(307, "", "Location: " + location + "?key=tok\r\n");
    std::string text = failure_of({first.url("/v1"), api, "tok", {}, "m", {{"user", "Q"}}});
    // The address in the text is the location without "?key=tok": the query is cut off, so a key
    // that the server put there is not shown.
    EXPECT_EQ(text,
              "Request failed: the server answered 307 Temporary Redirect and sent the request on "
              "to " +
                  location +
                  "; AI requests are not redirected, so that the key reaches only "
                  "the address you entered. Use that address as the base URL if you trust it.");
    EXPECT_EQ(first.requests().size(), 1u);
  }
  // Checked after all three providers have run, so a single followed redirect in one of the rounds
  // would show here.
  EXPECT_TRUE(other.requests().empty());
}

}  // namespace
}  // namespace quorsql::assistant
