// Shared pieces of the tunnel tests: a private app-data folder for the
// whole binary (our known_hosts lives there), shell commands for puttygen
// and ssh-keygen fixtures, profiles for testenv's SSH server, and the
// loopback listeners this process holds.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "records/connection.hpp"
#include "support/testenv.hpp"

namespace quorsql::tunnels::test {

// Removes the binary's app-data folder when the tests are done.
class AppDataCleanup : public ::testing::Environment {
 public:
  explicit AppDataCleanup(std::filesystem::path dir) : dir_(std::move(dir)) {}
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::filesystem::path dir_;
};

// XDG_DATA_HOME of the whole binary; set before any test thread runs.
inline const std::filesystem::path& app_data_home() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() /
             ("quorsql-tunnels-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    ::setenv("XDG_DATA_HOME", d.c_str(), 1);
    ::testing::AddGlobalTestEnvironment(new AppDataCleanup(d));
    return d;
  }();
  return dir;
}

struct CommandResult {
  int status = -1;
  std::string out;
};

// Runs a shell command; standard error goes with standard output.
inline CommandResult sh(const std::string& command) {
  CommandResult r;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  r.status = ::pclose(p);
  return r;
}

// A path quoted for the shell.
inline std::string shq(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

inline std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_all(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// The text of the Error that `f` throws, or "" when it throws none.
template <typename F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.text();
  }
  return "";
}

inline records::SshConfig password_login(const std::string& password) {
  const auto& s = testenv::ssh_server();
  records::SshConfig c;
  c.enabled = true;
  c.host = s.host;
  c.port = static_cast<uint16_t>(s.port);
  c.username = s.user;
  c.auth_method = "password";
  c.password = password;
  return c;
}

inline records::SshConfig key_login(const std::string& path,
                                    std::optional<std::string> passphrase = std::nullopt) {
  auto c = password_login("");
  c.password.reset();
  c.auth_method = "key";
  c.private_key_path = path;
  c.passphrase = std::move(passphrase);
  return c;
}

// Ports of the IPv4 sockets this process is listening on.
inline std::set<uint16_t> listening_ports() {
  std::set<uint16_t> ports;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::atoi(e.path().filename().c_str());
    int listening = 0;
    socklen_t len = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening) continue;
    sockaddr_in addr{};
    len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
        addr.sin_family == AF_INET)
      ports.insert(ntohs(addr.sin_port));
  }
  return ports;
}

// Breaks this process's listener on `port` the way a failing socket would:
// its accept starts failing. Answers false when there is none.
inline bool break_listener(uint16_t port) {
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::atoi(e.path().filename().c_str());
    int listening = 0;
    socklen_t len = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening) continue;
    sockaddr_in addr{};
    len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
        addr.sin_family == AF_INET && ntohs(addr.sin_port) == port) {
      ::shutdown(fd, SHUT_RDWR);
      return true;
    }
  }
  return false;
}

}  // namespace quorsql::tunnels::test
