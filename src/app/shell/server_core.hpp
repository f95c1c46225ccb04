// The loopback server's state, shared by its HTTP sessions and window
// channels (ipc_server.hpp is its face). Who may touch what, from which
// thread, is said at each member; everything not said is the IPC
// thread's.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "app/shell/access.hpp"
#include "app/shell/server_options.hpp"

namespace quorsql::app::shell {

class WindowChannel;

struct ServerCore {
  explicit ServerCore(ServerOptions o) : options(std::move(o)), policy(0, "") {}

  // Set before the IPC thread starts, only read afterwards.
  ServerOptions options;
  AccessPolicy policy;
  // Declared before io so that channels freed while io is destroyed can
  // still unregister.
  std::unordered_set<WindowChannel*> channels;
  boost::asio::io_context io{1};
  boost::asio::ip::tcp::acceptor acceptor{io};
  // The IpcServer's, on the thread that starts and stops it.
  std::thread thread;
  bool started = false;
  std::atomic<bool> stopped{false};  // any thread
  std::weak_ptr<ServerCore> weak_self;
  // Event frames sent from any thread wait here for the IPC thread, which
  // takes them at most once a display frame (or before an answer): a burst
  // of events costs it one wake-up and the window one frame
  // (IpcServer::send_event, deliver_events).
  std::mutex events_mu;
  std::vector<std::string> events_waiting;  // under events_mu
  bool events_posted = false;               // under events_mu
  boost::asio::steady_timer events_timer{io};
  std::chrono::steady_clock::time_point events_delivered{};
  // At the stop: windows still writing their answers.
  std::size_t draining = 0;
  boost::asio::steady_timer drain_timer{io};
};

// Any thread: `work` runs on the IPC thread, unless the server is gone or
// stopping, when it is dropped.
template <typename Work>
void post_to_ipc(const std::weak_ptr<ServerCore>& server, Work&& work) {
  auto alive = server.lock();
  if (!alive || alive->stopped) return;
  boost::asio::post(alive->io, std::forward<Work>(work));
}

}  // namespace quorsql::app::shell
