// A tiny HTTP/1.1 server on 127.0.0.1 for client tests: keeps connections
// open between requests, records every request with the connection it came
// on, and answers through a handler (which may sleep to play a slow server).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorsql::test {

// One request as read from the wire. The connection number starts at 1 and is shared by the
// requests that came over the same connection.
struct StubRequest {
  int connection = 0;
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  // A missing header and an empty one both give an empty string; has_header() tells them apart.
  // Names must be passed in lower case, as they are stored.
  std::string header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool has_header(const std::string& lower_name) const { return headers.count(lower_name) != 0; }
};

// Content-Length marks the end of the body, which the client needs because the connection stays
// open. Each extra header must bring its own "\r\n"; the blank line is added here.
inline std::string http_response(int status, const std::string& body,
                                 const std::string& extra_headers = "") {
  return "HTTP/1.1 " + std::to_string(status) +
         " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra_headers + "\r\n" +
         body;
}

// One thread accepts connections and each connection gets its own worker, so a sleeping handler
// holds up only its own client. The handler can therefore run on several threads at once and must
// cope with that.
class HttpStub {
 public:
  using Handler = std::function<std::string(const StubRequest&)>;

  explicit HttpStub(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port is left at 0 so that the system picks a free one; getsockname() then reads it back
    // for url().
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, in the constructor body, when the socket is listening and the members declared
    // after the thread already exist.
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  // The order matters. Joining the acceptor first means that no more descriptors or workers are
  // added. Shutting the connections down then wakes workers blocked in read(). Descriptors are
  // closed only after the joins, so a number cannot be reused while a worker still holds it. A
  // handler that is sleeping delays the destructor until it returns.
  ~HttpStub() {
    stop_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    {
      // Held just for the loop: a worker may still need the mutex to record a request, so joining
      // under the lock could deadlock.
      std::lock_guard lk(mu_);
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : workers_) t.join();
    for (int fd : fds_) ::close(fd);
    ::close(listen_fd_);
  }

  unsigned port() const { return port_; }
  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int connections() const { return connections_.load(); }
  // Returns a copy, because workers may append while the caller reads.
  std::vector<StubRequest> requests() const {
    std::lock_guard lk(mu_);
    return requests_;
  }

 private:
  void accept_loop() {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      // The 100 ms limit makes the loop look at stop_ regularly even when nobody connects.
      if (::poll(&p, 1, 100) <= 0) continue;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      int id = ++connections_;
      std::lock_guard lk(mu_);
      fds_.push_back(fd);
      workers_.emplace_back([this, fd, id] { serve(fd, id); });
    }
  }

  // Serves one connection until the client closes it or an error occurs. Bytes read beyond one
  // request stay in buf and begin the next one.
  void serve(int fd, int id) {
    std::string buf;
    char chunk[65536];
    for (;;) {
      auto end = buf.find("\r\n\r\n");
      while (end == std::string::npos) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) return;
        buf.append(chunk, static_cast<size_t>(n));
        end = buf.find("\r\n\r\n");
      }
      StubRequest req;
      req.connection = id;
      std::string head = buf.substr(0, end);
      buf.erase(0, end + 4);
      auto line_end = head.find("\r\n");
      std::string first = head.substr(0, line_end);
      // For "POST /p HTTP/1.1" the spaces are at 4 and 7, so the target takes 7 - 4 - 1 = 2
      // characters: "/p".
      auto sp1 = first.find(' '), sp2 = first.rfind(' ');
      req.method = first.substr(0, sp1);
      req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
      size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
      while (pos < head.size()) {
        auto e = head.find("\r\n", pos);
        // The last header has no line end of its own, since the head was cut before the blank
        // line.
        if (e == std::string::npos) e = head.size();
        std::string h = head.substr(pos, e - pos);
        auto colon = h.find(':');
        if (colon != std::string::npos) {
          std::string name = h.substr(0, colon);
          for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          size_t v = colon + 1;
          while (v < h.size() && h[v] == ' ') ++v;
          req.headers[name] = h.substr(v);
        }
        pos = e + 2;
      }
      // A body is recognised by Content-Length only; without that header it counts as empty.
      size_t want = req.has_header("content-length") ? std::stoul(req.header("content-length")) : 0;
      while (buf.size() < want) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) return;
        buf.append(chunk, static_cast<size_t>(n));
      }
      req.body = buf.substr(0, want);
      buf.erase(0, want);
      {
        // Recorded before the handler runs, so a request shows up even if its client gives up
        // waiting, and is on record before its answer arrives.
        std::lock_guard lk(mu_);
        requests_.push_back(req);
      }
      std::string out = handler_(req);
      size_t off = 0;
      while (off < out.size()) {
        // A client that timed out may have closed its end. MSG_NOSIGNAL turns that into an error
        // return instead of a SIGPIPE that would end the test program.
        ssize_t n = ::send(fd, out.data() + off, out.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += static_cast<size_t>(n);
      }
    }
  }

  Handler handler_;
  int listen_fd_ = -1;
  unsigned port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  // Guards fds_, workers_ and requests_; mutable so that requests() can lock it while const.
  mutable std::mutex mu_;
  std::vector<int> fds_;
  std::vector<std::thread> workers_;
  std::vector<StubRequest> requests_;
};

}  // namespace quorsql::test
