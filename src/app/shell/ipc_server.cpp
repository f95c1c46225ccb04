/*
 * Runs the loopback listener and its IPC thread, and carries work from other threads onto it.
 * Construction binds a port and builds the access policy from it; starting queues the first accept
 * and launches the thread, whose loop runs the accept chain and the sessions that get its sockets.
 * Events wait in a list under a mutex until a posted handler delivers them, and shutdown is posted
 * too, so channels are closed on the IPC thread while the caller waits for it to end.
 */
#include "app/shell/ipc_server.hpp"

#include <chrono>
#include <iostream>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/error.hpp>

#include "app/shell/http_session.hpp"
#include "app/shell/server_core.hpp"
#include "app/shell/window_channel.hpp"
#include "app/shell/wire.hpp"
#include "command/command_table.hpp"
#include "core/error.hpp"

namespace quorsql::app::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

// Events go out at most once a display frame: a window draws no more often,
// so it cannot tell them from events sent one by one.
constexpr std::chrono::milliseconds kEventFrameGap{16};

// Keeps one accept pending by calling itself again after each connection or logged error. Closing
// the acceptor in stop() completes the pending accept with operation_aborted, which ends the
// chain.
void accept_next(ServerCore& core) {
  core.acceptor.async_accept([&core](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (ec == asio::error::operation_aborted || core.stopped) return;
      std::cerr << "[shell] accept failed: " << ec.message() << "\n";
    } else {
      // A message longer than one segment goes out in several writes; with
      // Nagle's rule each later write would wait for the page's delayed ACK.
      beast::error_code opt;
      socket.set_option(tcp::no_delay(true), opt);
      serve_http(core, std::move(socket));
    }
    accept_next(core);
  });
}

}  // namespace

TableArgs table_args_of(const command::CommandTable& table) {
  return [&table](std::string_view cmd, std::string_view key) {
    TableArg arg;
    if (!table.takes_table(cmd, key)) return arg;
    arg.table = true;
    arg.streams_after = table.find(cmd)->streams_after;
    return arg;
  };
}

IpcServer::IpcServer(ServerOptions options)
    : core_(std::make_shared<ServerCore>(std::move(options))) {
  core_->weak_self = core_;
  const auto loopback = asio::ip::make_address_v4("127.0.0.1");
  std::string last_error = "no port to try";
  uint16_t tried = 0;
  for (uint16_t port : core_->options.ports) {
    tried = port;
    beast::error_code ec;
    tcp::acceptor& a = core_->acceptor;
    // A failed bind or listen leaves the acceptor open, and opening an open one fails, so it is
    // closed before the next port is tried.
    if (a.is_open()) a.close(ec);
    a.open(tcp::v4(), ec);
    if (!ec) a.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) a.bind(tcp::endpoint(loopback, port), ec);
    if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) {
      // Port 0 lets the system choose, so the real number is read back; the policy needs the port
      // that pages will use.
      const uint16_t bound = a.local_endpoint().port();
      core_->policy = AccessPolicy(bound, core_->options.token, core_->options.extra_origins);
      return;
    }
    last_error = ec.message();
  }
  throw Error::format("cannot listen on 127.0.0.1:{}: {}", tried, last_error);
}

IpcServer::~IpcServer() { stop(); }

uint16_t IpcServer::port() const { return core_->policy.port(); }
const AccessPolicy& IpcServer::policy() const { return core_->policy; }
asio::io_context& IpcServer::io_context() { return core_->io; }

void IpcServer::start() {
  ServerCore& core = *core_;
  core.started = true;
  accept_next(core);
  core.thread = std::thread([&core] {
    // Handlers that throw would end the thread and leave windows unanswered.
    for (;;) {
      try {
        core.io.run();
        return;
      } catch (const std::exception& e) {
        std::cerr << "[shell] IPC thread: " << e.what() << "\n";
      }
    }
  });
}

// Call from a thread other than the IPC thread, which would otherwise join itself. A second call
// returns at once, even if the first is still waiting.
void IpcServer::stop() {
  ServerCore& core = *core_;
  if (core.stopped.exchange(true)) return;
  if (core.started) {
    asio::post(core.io, [&core] {
      beast::error_code ec;
      core.acceptor.close(ec);
      // Copy: closing a channel may free it.
      std::vector<WindowChannel*> open(core.channels.begin(), core.channels.end());
      for (auto* s : open)
        if (s->close_when_written()) ++core.draining;
      if (core.draining == 0) return core.io.stop();
      // A window that does not take its answers is not waited for long.
      core.drain_timer.expires_after(std::chrono::seconds(2));
      // Channels still open after 2 seconds are closed and the loop is stopped, which lets the
      // join below return.
      core.drain_timer.async_wait([&core](beast::error_code ec) {
        if (ec) return;
        std::vector<WindowChannel*> left(core.channels.begin(), core.channels.end());
        for (auto* s : left) s->close();
        core.io.stop();
      });
    });
    if (core.thread.joinable()) core.thread.join();
  }
}

// Three quick calls make one post: the first sets events_posted, the other two only append their
// frames. Once stop() has begun, events are dropped.
void IpcServer::send_event(std::string_view name, std::string_view payload_json) {
  if (core_->stopped) return;
  std::string frame = event_frame(name, payload_json);
  {
    std::lock_guard lock(core_->events_mu);
    core_->events_waiting.push_back(std::move(frame));
    // A post is already on its way and takes this frame too.
    if (std::exchange(core_->events_posted, true)) return;
  }
  asio::post(core_->io, [weak = std::weak_ptr<ServerCore>(core_)] {
    auto core = weak.lock();
    if (!core) return;
    // With the last delivery at 100 ms, `due` is 116: a handler running at 105 waits 11 ms, one
    // running at 120 delivers at once.
    const auto due = core->events_delivered + kEventFrameGap;
    if (std::chrono::steady_clock::now() >= due) return deliver_events(*core);
    core->events_timer.expires_at(due);
    core->events_timer.async_wait([weak](beast::error_code) {
      if (auto c = weak.lock()) deliver_events(*c);
    });
  });
}

// One leading slash is dropped, so "/a" and "a" give the same address. Browsers do not send the
// fragment to the server, so the token stays out of the page request.
std::string page_address(uint16_t port, std::string_view relative, std::string_view token) {
  if (relative.starts_with("/")) relative.remove_prefix(1);
  return fmt::format("http://127.0.0.1:{}/{}#token={}", port, relative, token);
}

std::string IpcServer::page_url(std::string_view relative) const {
  return page_address(port(), relative, core_->options.token);
}

}  // namespace quorsql::app::shell
