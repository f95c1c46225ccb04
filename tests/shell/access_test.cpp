/*
 * Checks how a local server decides whom to answer and how. A policy built from a port, a launch
 * token and optional further origins judges the Host value, the Origin value and the query string
 * separately, each with a yes or no. Free functions make the token, read the window label from the
 * same query string, choose gzip and reduce a dev server address to an origin. The two that return
 * text report refused input as an empty string.
 */
#include "app/shell/access.hpp"

#include <gtest/gtest.h>

namespace quorsql::app::shell {
namespace {

TEST(Access, TokensAreFreshAndLong) {
  const auto a = make_launch_token();
  const auto b = make_launch_token();
  // At four bits per hex digit, 64 digits hold 256 bits.
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

TEST(Access, HostMustNameThisServer) {
  AccessPolicy p(5123, "t0k");
  for (const char* ok : {"127.0.0.1:5123", "localhost:5123", "LOCALHOST:5123"})
    EXPECT_TRUE(p.host_allowed(ok)) << ok;
  for (const char* bad :
       {"", "127.0.0.1", "127.0.0.1:5124", "evil.example:5123", "127.0.0.1:5123.evil.example",
        "localhost", "[::1]:5123", "127.0.0.2:5123"})
    EXPECT_FALSE(p.host_allowed(bad)) << bad;
}

TEST(Access, OriginMustBeOurOwnOrTheDevServer) {
  AccessPolicy p(5123, "t0k", {"http://127.0.0.1:1420"});
  for (const char* ok : {"http://127.0.0.1:5123", "http://localhost:5123", "http://127.0.0.1:1420"})
    EXPECT_TRUE(p.origin_allowed(ok)) << ok;
  // Browsers send the word null for a page without a usable origin, so it counts as foreign.
  for (const char* bad : {"", "null", "https://127.0.0.1:5123", "http://127.0.0.1:5124",
                          "http://evil.example", "http://127.0.0.1:5123.evil.example", "file://"})
    EXPECT_FALSE(p.origin_allowed(bad)) << bad;
}

TEST(Access, TokenComesFromTheQueryExactlyOnce) {
  AccessPolicy p(5123, "abc123");
  EXPECT_TRUE(p.token_allowed("token=abc123"));
  EXPECT_TRUE(p.token_allowed("x=1&token=abc123"));
  for (const char* bad : {"", "token=", "token=abc12", "token=abc1234", "token=ABC123",
                          "tokenx=abc123", "token=abc123&token=abc123", "token=zzz&token=abc123"})
    EXPECT_FALSE(p.token_allowed(bad)) << bad;
  // Two empty strings count as unequal, so an empty token can never match an absent one.
  EXPECT_FALSE(tokens_equal("", ""));
}

TEST(Access, WindowLabelOfAChannel) {
  EXPECT_EQ(channel_window_label("token=abc"), "main");  // browser mode names none
  EXPECT_EQ(channel_window_label("token=abc&window=tab-0a1b2c3d4e5f"), "tab-0a1b2c3d4e5f");
  EXPECT_EQ(channel_window_label("window=a%2Fb%3Ac&token=abc"), "a/b:c");
  // The bytes C4 8D are the UTF-8 form of U+010D.
  EXPECT_EQ(channel_window_label("window=tab-%C4%8D"), "tab-\u010D");
  for (const char* bad : {"window=main&window=main", "window=tab-%2", "window=tab-%zz", "window=%"})
    EXPECT_EQ(channel_window_label(bad), "") << bad;
}

TEST(Access, GzipOnlyWhenTheClientTakesIt) {
  for (const char* yes : {"gzip", "deflate, gzip", "gzip;q=0.5", "br, GZIP ; q=1", "*", "x-gzip"})
    EXPECT_TRUE(accepts_gzip(yes)) << yes;
  // A quality of zero means the client refuses the coding, however many decimals it is written
  // with.
  for (const char* no : {"", "identity", "br, deflate", "gzip;q=0", "gzip; q=0.000", "gzipx"})
    EXPECT_FALSE(accepts_gzip(no)) << no;
}

TEST(Access, DevServerMustBeOnLoopback) {
  // The path and the final slash are dropped, since an Origin header has neither.
  EXPECT_EQ(loopback_origin("http://127.0.0.1:1420/"), "http://127.0.0.1:1420");
  EXPECT_EQ(loopback_origin("http://localhost:1420"), "http://localhost:1420");
  EXPECT_EQ(loopback_origin("http://[::1]:1420/x"), "http://[::1]:1420");
  for (const char* bad :
       {"http://192.168.1.4:1420", "http://evil.example:1420", "http://127.0.0.1.evil.example",
        "http://user@127.0.0.1:1420", "ftp://127.0.0.1", "127.0.0.1:1420", "http://127.0.0.1:14x0"})
    EXPECT_EQ(loopback_origin(bad), "") << bad;
}

}  // namespace
}  // namespace quorsql::app::shell
