#include "ipc_client.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace quorsql::ipc_client {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

bool same_name(std::string_view a, std::string_view b) {
  // The four-iterator form makes names of different lengths unequal; the casts are needed because
  // tolower is undefined for negative chars.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

tcp::endpoint loopback(std::uint16_t port) {
  return tcp::endpoint(asio::ip::make_address("127.0.0.1"), port);
}

}  // namespace

std::string HttpReply::header(std::string_view name) const {
  // When a header is repeated, the first one received wins.
  for (const auto& [k, v] : headers)
    if (same_name(k, name)) return v;
  return {};
}

bool HttpReply::has(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return same_name(h.first, name); });
}

HttpReply http_request(std::uint16_t port, std::string_view method, const std::string& target,
                       const std::string& host, const std::string& encoding) {
  asio::io_context io;
  beast::tcp_stream s(io);
  s.connect(loopback(port));
  const http::verb verb = http::string_to_verb(method);
  http::request<http::empty_body> req(verb, target, 11);
  req.set(http::field::host, host);
  if (!encoding.empty()) req.set(http::field::accept_encoding, encoding);
  http::write(s, req);
  beast::flat_buffer buf;
  http::response_parser<http::string_body> parser;
  // A HEAD reply may state a Content-Length yet carries no body; without this the read would wait
  // for bytes that never come.
  parser.skip(verb == http::verb::head);
  http::read(s, buf, parser);
  auto res = parser.release();
  HttpReply r{res.result_int(), {}, res.body()};
  for (const auto& f : res) r.headers.emplace_back(f.name_string(), f.value());
  return r;
}

struct Channel::Impl {
  // Declared before ws, which is built on it and must be destroyed first.
  asio::io_context io;
  websocket::stream<beast::tcp_stream> ws{io};
};

Channel::Channel() : impl_(std::make_unique<Impl>()) {}
Channel::~Channel() = default;

unsigned Channel::open(std::uint16_t port, const std::string& host, const std::string& target,
                       const std::string& origin) {
  auto& ws = impl_->ws;
  beast::get_lowest_layer(ws).connect(loopback(port));
  // Has to be set before the handshake, since it edits the upgrade request as that is built.
  ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
    if (!origin.empty()) req.set(http::field::origin, origin);
  }));
  websocket::response_type res;
  beast::error_code ec;
  ws.handshake(res, host, target, ec);
  if (ec) return res.result_int();  // 0 when no answer came
  // 0 lifts Beast's limit on the size of an incoming message.
  ws.read_message_max(0);
  ws.text(true);
  return 101;
}

// Delegating first means impl_ exists before open(), and the destructor still runs if the body
// throws.
Channel::Channel(std::uint16_t port, const std::string& token) : Channel() {
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const unsigned status = open(port, host, "/ipc?token=" + token, "http://" + host);
  if (status != 101)
    throw std::runtime_error("the program refused the channel (" + std::to_string(status) + ")");
}

namespace {
std::uint16_t port_of(const std::string& address) {
  const auto host_at = address.find("//") + 2;
  const auto port_at = address.find(':', host_at) + 1;
  return static_cast<std::uint16_t>(
      std::stoul(address.substr(port_at, address.find('/', port_at) - port_at)));
}
}  // namespace

Channel::Channel(const std::string& address)
    : Channel(port_of(address), address.substr(address.find("token=") + 6)) {}

unsigned Channel::upgrade(std::uint16_t port, const std::string& host, const std::string& target,
                          const std::string& origin, std::unique_ptr<Channel>* keep) {
  // The default constructor is private, so make_unique could not call it.
  std::unique_ptr<Channel> c(new Channel());
  const unsigned status = c->open(port, host, target, origin);
  // On any other status `keep` is left as it was and the channel is destroyed here.
  if (status == 101 && keep) *keep = std::move(c);
  return status;
}

void Channel::write(std::string_view frame) {
  impl_->ws.write(asio::buffer(frame.data(), frame.size()));
}

bool Channel::write_part(std::string_view piece, bool last) {
  beast::error_code ec;
  // Pieces sent with `last` false continue the same message, which the peer sees as complete only
  // after one with `last` true.
  impl_->ws.write_some(last, asio::buffer(piece.data(), piece.size()), ec);
  return !ec;
}

std::string Channel::read() {
  beast::flat_buffer buf;
  impl_->ws.read(buf);
  return beast::buffers_to_string(buf.data());
}

bool Channel::try_read(std::string& out) {
  beast::flat_buffer buf;
  beast::error_code ec;
  impl_->ws.read(buf, ec);
  // `out` keeps its old value on failure.
  if (ec) return false;
  out = beast::buffers_to_string(buf.data());
  return true;
}

void Channel::drop() {
  beast::error_code ec;
  beast::get_lowest_layer(impl_->ws).socket().close(ec);
}

bool accepts(const std::string& address, std::uint16_t port) {
  asio::io_context io;
  tcp::socket probe(io);
  beast::error_code ec;
  probe.connect(tcp::endpoint(asio::ip::make_address(address), port), ec);
  return !ec;
}

struct HeldPort::Impl {
  asio::io_context io;
  // Port 0 lets the system pick a free port; this constructor also binds and listens, so the real
  // number can be read afterwards.
  tcp::acceptor acceptor{io, loopback(0)};
};

HeldPort::HeldPort() : impl_(std::make_unique<Impl>()) {
  port_ = impl_->acceptor.local_endpoint().port();
}
HeldPort::~HeldPort() = default;

}  // namespace quorsql::ipc_client
