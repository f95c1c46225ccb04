#include "tunnels/ssh/ssh_tunnel.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <libssh/libssh.h>
#include <libssh/server.h>  // ssh_send_keepalive, which clients may use too

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <thread>

#include <fmt/core.h>

#include "core/error.hpp"
#include "records/sealed_secret.hpp"
#include "tunnels/ssh/ssh_session.hpp"

namespace quorsql::tunnels {
namespace {

using Clock = std::chrono::steady_clock;

// Copy buffer of each direction.
constexpr size_t kCopyBuffer = 8192;
// Bytes from the server kept for a local client that is slow to read;
// beyond it the channel is left unread so its window stops the server.
constexpr size_t kMaxPending = 1 << 20;

struct TunnelTarget {
  records::SshConfig ssh;
  std::string remote_host;
  uint16_t remote_port = 0;
};

struct ChannelFree {
  void operator()(ssh_channel c) const {
    if (ssh_channel_is_open(c)) ssh_channel_close(c);
    ssh_channel_free(c);
  }
};
using Channel = std::unique_ptr<std::remove_pointer_t<ssh_channel>, ChannelFree>;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

void log_connection_error(std::string_view text) {
  std::cerr << fmt::format("[SSH tunnel] connection error: {}\n", text);
}

std::string os_error(int err) { return std::strerror(err); }

// A keepalive request the server must answer; sent without waiting, the
// answer shows up as traffic on the session's socket.
void send_keepalive(ssh_session s) {
  ssh_set_blocking(s, 0);
  ssh_send_keepalive(s);
  ssh_set_blocking(s, 1);
}

// Copies both directions between the local socket (non-blocking) and the
// channel until the server's side has ended and everything it sent is
// delivered, or either side fails. Answers an error text for the log, or
// empty when the connection simply ended.
std::string pump(const records::SshConfig& ssh, ssh_session s, ssh_channel ch, int local) {
  const int sfd = ssh_get_fd(s);
  std::string pending;
  size_t sent = 0;
  bool local_eof = false, remote_eof = false;
  char buf[kCopyBuffer];
  auto last_heard = Clock::now();
  int unanswered = 0;
  const auto interval = std::chrono::seconds(kKeepaliveIntervalSeconds);

  for (;;) {
    while (!remote_eof && pending.size() - sent < kMaxPending) {
      const int n = ssh_channel_read_nonblocking(ch, buf, sizeof buf, 0);
      if (n > 0) {
        pending.append(buf, static_cast<size_t>(n));
      } else if (n == 0) {
        if (ssh_channel_is_eof(ch) || ssh_channel_is_closed(ch)) remote_eof = true;
        break;
      } else if (n == SSH_EOF) {
        remote_eof = true;
      } else if (n == SSH_AGAIN) {
        break;
      } else {
        return ssh_get_error(s);
      }
    }
    while (sent < pending.size()) {
      const ssize_t w = ::send(local, pending.data() + sent, pending.size() - sent, MSG_NOSIGNAL);
      if (w > 0) {
        sent += static_cast<size_t>(w);
      } else if (w < 0 && errno == EINTR) {
        continue;
      } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        break;
      } else {
        return {};  // the local client has gone
      }
    }
    if (sent == pending.size()) {
      pending.clear();
      sent = 0;
    }
    if (remote_eof && pending.empty()) {
      // Everything the server sent has been delivered.
      ::shutdown(local, SHUT_WR);
      return {};
    }

    const auto now = Clock::now();
    if (now - last_heard >= interval) {
      if (++unanswered > kKeepaliveLimit)
        return fmt::format("no answer from {}:{} to {} keepalive probes", ssh.host, ssh.port,
                           kKeepaliveLimit);
      send_keepalive(s);
      last_heard = now;
    }
    const auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(last_heard + interval - Clock::now());

    pollfd fds[2] = {};
    fds[0].fd = local;
    fds[0].events = static_cast<short>((local_eof ? 0 : POLLIN) | (pending.empty() ? 0 : POLLOUT));
    fds[1].fd = sfd;
    fds[1].events = (pending.size() - sent < kMaxPending) ? POLLIN : 0;
    const int r = ::poll(fds, 2, static_cast<int>(std::max<int64_t>(1, wait.count())));
    if (r < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      last_heard = Clock::now();
      unanswered = 0;
    }
    if (!local_eof && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = ::recv(local, buf, sizeof buf, 0);
      if (n > 0) {
        if (ssh_channel_write(ch, buf, static_cast<uint32_t>(n)) != n) return ssh_get_error(s);
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        // The client is done sending; the server's answer may still come.
        local_eof = true;
        ssh_channel_send_eof(ch);
      }
    }
  }
}

void ssh_forward_connection(int accepted, TunnelTarget t) {
  Fd local(accepted);
  try {
    SshSession session = open_ssh_session(t.ssh);
    ssh_session s = session.get();
    Channel channel(ssh_channel_new(s));
    if (!channel) throw Error(ssh_get_error(s));
    if (ssh_channel_open_forward(channel.get(), t.remote_host.c_str(), t.remote_port, "127.0.0.1",
                                 0) != SSH_OK)
      throw Error::format("SSH: cannot open a channel to {}:{} — {}", t.remote_host, t.remote_port,
                          ssh_get_error(s));
    // Past the login the keepalive decides when the server is gone; the
    // library's timeout then only bounds a write waiting for the window.
    const long forward_timeout = 3600;
    ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &forward_timeout);
    // Answers are written as they arrive; Nagle would hold back their tails.
    const int one = 1;
    ::setsockopt(local.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const int flags = ::fcntl(local.get(), F_GETFL);
    if (flags < 0 || ::fcntl(local.get(), F_SETFL, flags | O_NONBLOCK) < 0)
      throw Error(os_error(errno));
    const std::string failure = pump(t.ssh, s, channel.get(), local.get());
    if (!failure.empty()) log_connection_error(failure);
  } catch (const Error& e) {
    log_connection_error(e.text());
  }
}

void ssh_accept_loop(int listener, TunnelTarget t) {
  Fd fd(listener);
  for (;;) {
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p.revents & POLLNVAL) return;
    const int c = ::accept4(fd.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
        continue;
      return;  // the listener is dead; the registry's probe will notice
    }
    try {
      std::thread(ssh_forward_connection, c, t).detach();
    } catch (const std::system_error& e) {
      ::close(c);
      log_connection_error(e.what());
    }
  }
}

}  // namespace

uint16_t start_ssh_tunnel(records::SshConfig given, const std::string& remote_host,
                          uint16_t remote_port) {
  // Secrets still sealed (a keyring locked at load) are opened now.
  records::SshConfig ssh = records::clear_ssh_secrets(std::move(given));

  // Verifies host and login once so the caller gets the reason now; every
  // forwarded connection logs in again with its own session.
  open_ssh_session(ssh).reset();

  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener.get() < 0) throw Error(os_error(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 ||
      ::listen(listener.get(), SOMAXCONN) < 0)
    throw Error(os_error(errno));
  socklen_t len = sizeof addr;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) < 0)
    throw Error(os_error(errno));
  const uint16_t port = ntohs(addr.sin_port);

  TunnelTarget target{std::move(ssh), remote_host, remote_port};
  std::thread(ssh_accept_loop, listener.get(), std::move(target)).detach();
  listener.release();
  return port;
}

}  // namespace quorsql::tunnels
