// Who may talk to the loopback server: the checks every request passes
// before it is served. The server binds 127.0.0.1 only, yet any web page the
// user opens can aim requests at it, so
//  - the Host header must name this server (refuses DNS rebinding),
//  - a WebSocket upgrade must come from the server's own origin, and
//  - it must carry this launch's token, which only our own windows get.
// An AccessPolicy is immutable after construction; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorsql::app::shell {

// 32 random bytes from the system's secure source, as 64 hex digits.
// Throws quorsql::Error when the source fails.
std::string make_launch_token();

// Equal length and content, in time that does not depend on where they differ.
bool tokens_equal(std::string_view a, std::string_view b);

class AccessPolicy {
 public:
  // `extra_origins`: further page origins allowed to open the channel (the
  // development server), e.g. "http://127.0.0.1:1420".
  AccessPolicy(uint16_t port, std::string token, std::vector<std::string> extra_origins = {});

  bool host_allowed(std::string_view host) const;
  bool origin_allowed(std::string_view origin) const;
  // The token of a channel URL's query ("token=<hex>").
  bool token_allowed(std::string_view query) const;

  uint16_t port() const { return port_; }
  // Content-Security-Policy of the served pages: own origin and its ws: address only.
  const std::string& content_security_policy() const { return csp_; }

 private:
  uint16_t port_;
  std::string token_;
  std::vector<std::string> hosts_;
  std::vector<std::string> origins_;
  std::string csp_;
};

// The label of the window a channel URL's query names ("window=<label>",
// percent-encoded), which the shell puts in each window's address; "main"
// when none is named, as for the one page of browser mode. Answers the
// empty text for a query that names it twice or encodes it wrongly.
std::string channel_window_label(std::string_view query);

// Whether an Accept-Encoding header value admits gzip (q=0 refuses it).
bool accepts_gzip(std::string_view accept_encoding);

// An http(s) URL whose host is 127.0.0.1, localhost or [::1]; answers its
// origin ("http://127.0.0.1:1420"), or the empty text for anything else.
std::string loopback_origin(std::string_view url);

}  // namespace quorsql::app::shell
