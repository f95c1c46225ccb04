/*
 * Runs the HTTP client against local sockets to pin down which failures it reports, when it reuses
 * a connection and what it carries across a redirect. Apart from two cases that use bare sockets,
 * an HttpStub plays the server: the client sends to the stub's URL, and the checks compare the
 * response with the stub's own record of requests and connections. Failures arrive as HttpError,
 * whose request_sent() separates a request that may already have taken effect from one that did
 * not reach the server.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/http_client.hpp"
#include "http_stub.hpp"

namespace quorsql::core {
namespace {

using namespace std::chrono_literals;
using test::http_response;
using test::HttpStub;
using test::StubRequest;

// Joins method, target and body with single spaces, so a GET of /a without a body comes back as
// "GET /a " with a trailing space.
HttpStub::Handler echo() {
  return [](const StubRequest& r) {
    return http_response(200, r.method + " " + r.target + " " + r.body);
  };
}

// Starts from the tunnel settings and replaces just the three time limits. The 300 s idle default
// keeps connections reusable for the length of a test unless the test passes a shorter one.
HttpClientSettings quick(std::chrono::milliseconds request, std::chrono::seconds idle = 300s) {
  HttpClientSettings s = tunnel_http_settings();
  s.connect_timeout = 500ms;
  s.request_timeout = request;
  s.idle_timeout = idle;
  return s;
}

TEST(SharedHttpClients, SendTheUserAgentAndReuseTheConnection) {
  HttpStub stub(echo());
  // Each shared client sends one GET first, so the stub sees the tunnel client as request 0 and
  // the ticket client as request 1.
  for (HttpClient* client : {&tunnel_http_client(), &ticket_http_client()}) {
    HttpResponse r = client->send({"GET", stub.url("/a"), {}, ""});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "GET /a ");
  }
  for (int i = 0; i < 3; ++i) {
    HttpResponse r = tunnel_http_client().send(
        {"POST", stub.url("/p"), {{"Content-Type", "text/plain"}}, "b" + std::to_string(i)});
    EXPECT_EQ(r.body, "POST /p b" + std::to_string(i));
  }
  // The sends run one after another, so the order is fixed: 0 and 1 are the GETs, 2 to 4 are the
  // tunnel client's POSTs.
  auto reqs = stub.requests();
  ASSERT_EQ(reqs.size(), 5u);
  for (const auto& r : reqs) EXPECT_EQ(r.header("user-agent"), "QuorSQL/1.0.113");
  EXPECT_FALSE(reqs[2].has_header("expect"));
  // One connection per client: the three tunnel requests went over the first one.
  EXPECT_EQ(stub.connections(), 2);
  // Comparing connection numbers shows which connection was reused; the total of 2 alone would
  // not.
  EXPECT_EQ(reqs[2].connection, reqs[0].connection);
  EXPECT_EQ(reqs[4].connection, reqs[0].connection);
}

TEST(HttpClient, StatusAndHeadersOfTheResponse) {
  HttpStub stub(
      [](const StubRequest&) { return http_response(503, "busy", "X-Reason: maintenance\r\n"); });
  HttpClient client(quick(5s));
  HttpResponse r = client.send({"GET", stub.url(), {}, ""});
  EXPECT_EQ(r.status, 503) << "an HTTP error status is a response, not a failure";
  EXPECT_EQ(r.body, "busy");
  EXPECT_EQ(r.header("x-reason"), "maintenance");
  EXPECT_EQ(r.header("missing"), std::nullopt);
}

TEST(HttpClient, WholeRequestTimeout) {
  // The handler sleeps far longer than the client's 200 ms limit but still answers, so only the
  // client's own limit can end the call early.
  HttpStub stub([](const StubRequest&) {
    std::this_thread::sleep_for(1500ms);
    return http_response(200, "late");
  });
  HttpClient client(quick(200ms));
  auto start = std::chrono::steady_clock::now();
  try {
    client.send({"POST", stub.url(), {}, "x"});
    FAIL() << "a slow response must time out";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpError::Kind::timeout) << e.what();
    EXPECT_TRUE(e.request_sent()) << "the server had the request";
  }
  // The bound lies below the handler's 1500 ms, which proves that the client did not wait for the
  // answer. It is checked before the stub is destroyed, since that waits for the sleeping handler.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1200ms);
}

TEST(HttpClient, TimeoutOnAReusedConnectionCountsAsSent) {
  HttpStub stub([](const StubRequest& r) {
    if (r.target == "/slow") std::this_thread::sleep_for(1500ms);
    return http_response(200, "ok");
  });
  HttpClient client(quick(300ms));
  // The fast request leaves an open connection behind for the slow one to reuse.
  client.send({"GET", stub.url("/fast"), {}, ""});
  try {
    client.send({"POST", stub.url("/slow"), {}, "exec"});
    FAIL() << "a slow response must time out";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpError::Kind::timeout) << e.what();
    EXPECT_TRUE(e.request_sent()) << "repeating it would run the statement twice";
  }
  // One connection means two things: the slow request did go over the reused connection, and the
  // client did not repeat it on a new one.
  EXPECT_EQ(stub.connections(), 1);
}

TEST(HttpClient, ConnectTimeoutWhenTheServerNeverAccepts) {
  // A listener with a full accept queue drops further SYNs, so the
  // connection attempt hangs until the client's own limit.
  int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // A backlog of 0 leaves almost no room in the accept queue, so a few connections that are not
  // accepted fill it.
  ASSERT_EQ(::listen(lfd, 0), 0);
  socklen_t len = sizeof addr;
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    // Non-blocking sockets let connect() return at once; a blocking one would hang the test itself
    // as soon as the queue is full.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(fd);
  }
  // Gives the fillers' handshakes time to settle before the client tries.
  std::this_thread::sleep_for(100ms);
  // The request limit of 10 s is set far above the 500 ms connect limit, so finishing within 3 s
  // shows that the connect limit was the one that fired.
  HttpClient client(quick(10s));
  auto start = std::chrono::steady_clock::now();
  try {
    client.send({"GET", "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/", {}, ""});
    ADD_FAILURE() << "the connection must not succeed";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpError::Kind::timeout) << e.what();
    EXPECT_FALSE(e.request_sent());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  for (int fd : fillers) ::close(fd);
  ::close(lfd);
}

TEST(HttpClient, RefusedConnectionNeverReachedTheServer) {
  // Binding to port 0 lets the system pick a free port. Closing the socket afterwards leaves a
  // port number that refuses connections at once, so the error kind is connect and not timeout.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);  // nothing listens there now
  HttpClient client(quick(5s));
  try {
    client.send(
        {"POST", "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/", {}, "x"});
    FAIL();
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpError::Kind::connect) << e.what();
    EXPECT_FALSE(e.request_sent());
  }
}

TEST(HttpClient, IdleConnectionsAreNotReusedPastTheIdleTimeout) {
  HttpStub stub(echo());
  HttpClient client(quick(5s, 1s));
  client.send({"GET", stub.url("/1"), {}, ""});
  client.send({"GET", stub.url("/2"), {}, ""});
  EXPECT_EQ(stub.connections(), 1);
  // Waits well past the 1 s idle limit, so the third request has to open a second connection.
  std::this_thread::sleep_for(2200ms);
  client.send({"GET", stub.url("/3"), {}, ""});
  EXPECT_EQ(stub.connections(), 2);
}

TEST(HttpClient, RedirectToAnotherHostDropsCredentials) {
  // The target is declared first because the other stub's handler holds a reference to it and must
  // be destroyed before it.
  HttpStub target(echo());
  HttpStub first([&](const StubRequest&) {
    return http_response(
        302, "", "Location: http://localhost:" + std::to_string(target.port()) + "/next\r\n");
  });
  HttpClient client(quick(5s));
  HttpResponse r = client.send({"GET",
                                first.url("/start"),
                                {{"Authorization", "Bearer secret"},
                                 {"Cookie", "s=1"},
                                 {"Proxy-Authorization", "Basic cA=="},
                                 {"x-api-key", "k-secret"},
                                 {"Accept", "application/json"}},
                                ""});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "GET /next ");
  ASSERT_EQ(first.requests().size(), 1u);
  EXPECT_EQ(first.requests()[0].header("authorization"), "Bearer secret");
  ASSERT_EQ(target.requests().size(), 1u);
  EXPECT_FALSE(target.requests()[0].has_header("authorization"));
  EXPECT_FALSE(target.requests()[0].has_header("cookie"));
  EXPECT_FALSE(target.requests()[0].has_header("proxy-authorization"));
  EXPECT_FALSE(target.requests()[0].has_header("x-api-key"));
  // Accept still arrives, so the client removes particular headers and not the whole set.
  EXPECT_EQ(target.requests()[0].header("accept"), "application/json");
}

TEST(HttpClient, RedirectOnTheSameHostKeepsHeadersAndTurnsPostIntoGetAfter303) {
  HttpStub stub([](const StubRequest& r) {
    if (r.target == "/start") return http_response(303, "", "Location: /next\r\n");
    return http_response(200,
                         r.method + " " + r.target + " " + r.body + " " + r.header("x-api-key"));
  });
  HttpClient client(quick(5s));
  HttpResponse r = client.send({"POST", stub.url("/start"), {{"x-api-key", "k"}}, "payload"});
  EXPECT_EQ(r.status, 200);
  // The two spaces surround an empty body: the payload was dropped with the change to GET, while
  // x-api-key was kept.
  EXPECT_EQ(r.body, "GET /next  k");
}

TEST(HttpClient, ConcurrentRequestsOnOneClient) {
  HttpStub stub(echo());
  HttpClient client(quick(10s));
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  const std::string big(1 << 20, 'z');  // large bodies go without waiting for 100 Continue
  for (int t = 0; t < 12; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 4; ++i) {
        // Every body starts with its own thread and round, such as "3:0", so an answer handed to
        // the wrong thread would not match. The first round of each thread adds 1 MiB.
        std::string body = std::to_string(t) + ":" + std::to_string(i) + (i == 0 ? big : "");
        HttpResponse r = client.send({"POST", stub.url("/c"), {}, body});
        if (r.status == 200 && r.body == "POST /c " + body) good++;
      }
    });
  for (auto& th : threads) th.join();
  // 12 threads with 4 requests each make 48. The threads only count matches, and the check waits
  // until all are joined.
  EXPECT_EQ(good.load(), 48);
  EXPECT_LE(stub.connections(), 12) << "connections are reused between a thread's requests";
}

}  // namespace
}  // namespace quorsql::core
