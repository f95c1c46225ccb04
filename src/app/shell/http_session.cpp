/*
 * Answers HTTP requests on one accepted connection and turns a valid upgrade into a window's
 * channel. A session reads a request and checks its host, then either takes an upgrade through
 * path, origin, token and label checks or looks up a packed asset. The completion of a reply
 * starts the next read or ends the connection, so requests are handled one at a time. The pending
 * read or write holds a shared pointer to the session, which keeps it alive; after an upgrade the
 * channel has the socket and no further read starts here.
 */
#include "app/shell/http_session.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "app/shell/access.hpp"
#include "app/shell/assets.hpp"
#include "app/shell/server_core.hpp"
#include "app/shell/window_channel.hpp"
#include "core/error.hpp"

namespace quorsql::app::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

void add_security_headers(http::fields& f, const ServerCore& core) {
  f.set(http::field::server, "QuorSQL");
  f.set("Content-Security-Policy", core.policy.content_security_policy());
  f.set("X-Content-Type-Options", "nosniff");
  f.set("Referrer-Policy", "no-referrer");
  f.set("Cross-Origin-Resource-Policy", "same-origin");
}

// `done` gets true when the whole reply was written. The write refers to the response instead of
// copying it, so the handler holds `res` until the write completes.
void respond_plain(beast::tcp_stream& stream, ServerCore& core, http::status status,
                   std::string text, unsigned version, std::function<void(bool)> done) {
  auto res = std::make_shared<http::response<http::string_body>>(status, version);
  add_security_headers(res->base(), core);
  res->set(http::field::content_type, "text/plain; charset=utf-8");
  res->set(http::field::cache_control, "no-store");
  res->body() = std::move(text);
  res->prepare_payload();
  http::async_write(stream, *res, [res, done = std::move(done)](beast::error_code ec, std::size_t) {
    done(!ec);
  });
}

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(ServerCore& core, tcp::socket socket) : core_(core), stream_(std::move(socket)) {}

  void run() { read_next(); }

 private:
  void read_next() {
    // A parser takes in one message, so each request gets a new one; buffer_ stays, as it may
    // already hold the start of the next request.
    parser_.emplace();
    // A body over 64 KiB makes the read fail, and the connection then ends without a reply.
    parser_->body_limit(64 * 1024);
    // One deadline covers the read and the reply after it: a reply begun 10 seconds in has 20
    // left. It also ends a kept connection that stays idle.
    stream_.expires_after(std::chrono::seconds(30));
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec) return self->close();
                       self->handle(self->parser_->release());
                     });
  }

  // Ends the sending side only; the socket itself closes when the last reference to the session
  // goes. The error is dropped, as the peer may have gone already.
  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  void finish(bool keep) {
    if (keep)
      read_next();
    else
      close();
  }

  void plain(http::status status, std::string text, unsigned version, bool keep) {
    respond_plain(stream_, core_, status, std::move(text), version,
                  [self = shared_from_this(), keep](bool ok) { self->finish(keep && ok); });
  }

  void handle(http::request<http::string_body> req) {
    if (!core_.policy.host_allowed(req[http::field::host]))
      return plain(http::status::forbidden, "Forbidden: unknown host\n", req.version(), false);

    std::string_view target = req.target();
    std::string_view path = target.substr(0, target.find_first_of("?#"));
    std::string_view query;
    // In "/a?x=1#f" the '?' is at 2 and the '#' at 6, so the query is 6 - 2 - 1 = 3 characters,
    // "x=1". With no '#' the count is huge and substr stops at the end of the target.
    if (const auto q = target.find('?'); q != std::string_view::npos)
      query = target.substr(q + 1, target.find('#', q) - q - 1);

    if (websocket::is_upgrade(req)) return open_channel(req, path, query);
    serve_asset(req, path);
  }

  // `path` and `query` are views of `req`'s target; `req` goes to the
  // channel last.
  void open_channel(http::request<http::string_body>& req, std::string_view path,
                    std::string_view query) {
    const unsigned version = req.version();
    if (path != "/ipc") return plain(http::status::not_found, "Not found\n", version, false);
    if (!core_.policy.origin_allowed(req[http::field::origin]))
      return plain(http::status::forbidden, "Forbidden: foreign origin\n", version, false);
    if (!core_.policy.token_allowed(query))
      return plain(http::status::forbidden, "Forbidden: missing or wrong token\n", version, false);
    std::string label = channel_window_label(query);
    if (label.empty())
      return plain(http::status::forbidden, "Forbidden: unreadable window label\n", version, false);
    // Lifts the 30-second deadline of read_next before the socket leaves this stream.
    stream_.expires_never();
    std::make_shared<WindowChannel>(core_, stream_.release_socket(), std::move(label))
        ->run(std::move(req));
  }

  void serve_asset(const http::request<http::string_body>& req, std::string_view path) {
    const unsigned version = req.version();
    const bool head = req.method() == http::verb::head;
    if (req.method() != http::verb::get && !head) {
      return plain(http::status::method_not_allowed, "Method not allowed\n", version, false);
    }
    const bool keep = req.keep_alive();
    const Asset* asset = find_asset(core_.options.assets, path);
    if (!asset) {
      if (core_.options.assets.empty())
        return plain(
            http::status::service_unavailable,
            "The user interface was not built: run npm run build in ui/, then build again.\n",
            version, keep);
      return plain(http::status::not_found, "Not found\n", version, keep);
    }

    auto res = std::make_shared<http::response<http::string_body>>(http::status::ok, version);
    add_security_headers(res->base(), core_);
    res->set(http::field::content_type, asset->content_type);
    res->set(http::field::vary, "Accept-Encoding");
    // Hashed bundle names never change content; the entry document may.
    res->set(http::field::cache_control,
             path.starts_with("/assets/") ? "public, max-age=31536000, immutable" : "no-cache");
    const bool gz = accepts_gzip(req[http::field::accept_encoding]);
    // Content-Length comes from the asset's record, not from the body, so HEAD reports the same
    // length as GET without unpacking anything. asset->size therefore has to match what gunzip
    // yields.
    std::size_t length = gz ? asset->gzip.size() : asset->size;
    if (gz) res->set(http::field::content_encoding, "gzip");
    if (!head) {
      // Unpacking comes before anything is sent, so a failure can still be answered with status
      // 500.
      try {
        res->body() = gz ? std::string(asset->gzip) : gunzip(asset->gzip);
      } catch (const Error& e) {
        return plain(http::status::internal_server_error, std::string(e.text()) + "\n", version,
                     false);
      }
    }
    res->keep_alive(keep);
    res->content_length(length);
    http::async_write(stream_, *res,
                      [self = shared_from_this(), res, keep](beast::error_code ec, std::size_t) {
                        self->finish(keep && !ec);
                      });
  }

  // Not owned: the core has to outlive the session.
  ServerCore& core_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

}  // namespace

// The shared pointer has to exist before run(), which leads to shared_from_this(); the first read
// then keeps the session alive.
void serve_http(ServerCore& server, tcp::socket socket) {
  std::make_shared<HttpSession>(server, std::move(socket))->run();
}

}  // namespace quorsql::app::shell
