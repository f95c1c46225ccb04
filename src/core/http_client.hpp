// HTTP(S) client on libcurl, shared by every request of one feature so that
// connections are kept and reused. TLS goes through OpenSSL with the system's
// certificate store; peers are verified (libcurl's default).
//
// Concurrency: an HttpClient has internal synchronization; send() may be
// called from many threads at once. Each call runs on its own easy handle
// and blocks its thread until the response has been read or a limit hits.
// The handles share one connection cache, DNS cache and TLS session cache.
//
// Redirects are followed (at most 10, http and https only; none when the
// settings turn follow_redirects off). A hop to another scheme, host or port
// carries only Accept, Accept-Language, Content-Type and User-Agent of the
// caller's headers, so no credential header reaches a host it was not meant
// for.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace quorsql::core {

// Every request of the two shared clients carries this User-Agent.
inline constexpr std::string_view kHttpUserAgent = "QuorSQL/1.0.113";

struct HttpClientSettings {
  // nullopt: libcurl's default for that setting.
  std::optional<std::string> user_agent;
  std::optional<std::chrono::milliseconds> connect_timeout;  // one connection attempt
  std::optional<std::chrono::milliseconds> request_timeout;  // connect to last body byte
  std::optional<std::chrono::seconds> idle_timeout;  // unused pooled connection kept this long
  // False: a 3xx is answered as it came, for callers whose own headers carry
  // credentials that no redirect may take elsewhere.
  bool follow_redirects = true;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent when non-empty or when method is not GET/HEAD
};

struct HttpResponse {
  long status = 0;
  // In the order received, names as sent by the server; of the final
  // response only when redirects were followed.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The value of the first header named `name` (letter case ignored).
  std::optional<std::string> header(std::string_view name) const;
};

// A request that got no response. The text is libcurl's description.
class HttpError : public Error {
 public:
  enum class Kind {
    connect,  // no connection was made: the request never reached the server
    timeout,  // a time limit ran out (connect or whole request)
    other,
  };
  HttpError(Kind kind, bool sent, const std::string& text, bool answered = false)
      : Error(text), kind_(kind), sent_(sent), answered_(answered) {}
  Kind kind() const { return kind_; }
  // False only when nothing of the request went out, so repeating it is safe.
  bool request_sent() const { return sent_; }
  // True when the response had begun (its status line came) before the
  // failure: reading the answer failed, not sending the request.
  bool answer_begun() const { return answered_; }

 private:
  Kind kind_;
  bool sent_;
  bool answered_;
};

// Takes a response body as it arrives instead of holding it whole. `take`
// is asked once, before the first body byte of each response, with its
// status and headers; when it answers true every piece of that body goes to
// `piece` (and HttpResponse::body stays empty), else the body is held as
// usual. Both run on the thread of send(); what they throw ends the
// transfer and is thrown by send() as it was.
struct HttpBodyReader {
  std::function<bool(long status, const std::vector<std::pair<std::string, std::string>>& headers)>
      take;
  std::function<void(std::string_view piece)> piece;
};

class HttpClient {
 public:
  explicit HttpClient(const HttpClientSettings& settings);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends one request and reads the whole response. Any HTTP status is a
  // response, not an error. Throws HttpError when no response came.
  // `timeout`, when given, replaces the client's whole-request timeout.
  HttpResponse send(const HttpRequest& request,
                    std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;
  // send() that hands each body `reader` takes to it as it arrives.
  HttpResponse send(const HttpRequest& request, std::optional<std::chrono::milliseconds> timeout,
                    const HttpBodyReader& reader) const;

  const HttpClientSettings& settings() const;

  struct Shared;  // opaque: the share handle and its locks

 private:
  std::unique_ptr<Shared> shared_;
};

// The two process-wide clients, built on first use (from any thread; the
// build runs once) and kept until the process ends. Both: User-Agent
// kHttpUserAgent, connect timeout 20 s, idle pooled connections kept 300 s;
// the whole request may take 120 s (tunnel) or 45 s (ticket service).
HttpClient& tunnel_http_client();
HttpClient& ticket_http_client();

HttpClientSettings tunnel_http_settings();
HttpClientSettings ticket_http_settings();

}  // namespace quorsql::core
