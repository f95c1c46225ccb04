// Writes through the HTTP tunnel whose reply is lost after the endpoint ran
// them: a gateway in front of the endpoint answers 502 or closes the
// connection once the endpoint has answered, or PHP is killed while the
// request runs. An import, a grid save, a table copy and a query tab's
// write each must answer
// what the table holds: every row once when the outcome can be learned,
// and, when it cannot, the rows that may or may not be stored.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include "core/error.hpp"
#include "core/events.hpp"
#include "fault/fault_db.hpp"
#include "fault/fault_files.hpp"
#include "fault/fault_servers.hpp"
#include "grid/grid_ops.hpp"
#include "import/row_import.hpp"
#include "query/query_run.hpp"
#include "query/result_cache.hpp"
#include "restore/run.hpp"
#include "support/build_paths.hpp"
#include "support/small_disk.hpp"
#include "support/testenv.hpp"
#include "support/tunnel_profile.hpp"
#include "transfer/table_copy.hpp"
#include "tunnels/http/envelope.hpp"
#include "tunnels/http/transport.hpp"

namespace quorsql::fault {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

// What the gateway does with one request.
enum class Gateway { pass, bad_gateway, close, twice, timeout };

// A gateway on loopback in front of the endpoint: each request is sent on
// to the endpoint and its whole answer read, then passed back, replaced by
// a 502, dropped with the connection, or sent on a second time and that
// copy's answer passed back (a retrying balancer), or answered 504 while
// the endpoint still runs it (a gateway's own time limit), as `plan` says
// from the request's opened JSON. One thread per connection; stopped when
// it goes.
class ReplyGateway {
 public:
  using Plan = std::function<Gateway(const json::object& request)>;
  ReplyGateway(const std::string& endpoint_url, const std::string& key, Plan plan)
      : key_(tunnels::http::parse_tunnel_key(key)), plan_(std::move(plan)) {
    const std::regex url(R"(http://([0-9.]+):(\d+)(/.*))");
    std::smatch m;
    if (!std::regex_match(endpoint_url, m, url))
      throw std::runtime_error("odd URL " + endpoint_url);
    host_ = m[1];
    port_ = std::stoi(m[2]);
    path_ = m[3];
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), n) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
      throw std::runtime_error("gateway cannot listen");
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + path_;
    accepting_ = std::thread([this] { accept_loop(); });
  }
  ~ReplyGateway() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    accepting_.join();
    std::lock_guard l(mutex_);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    for (auto& t : connections_) t.join();
  }
  const std::string& url() const { return url_; }
  // Sends the requests `to_second` picks to the script at `second_path` of
  // the same web server instead: a balancer over two copies of the script.
  using Route = std::function<bool(const json::object& request)>;
  void route(std::string second_path, Route to_second) {
    std::lock_guard l(mutex_);
    second_path_ = std::move(second_path);
    to_second_ = std::move(to_second);
  }
  // Requests the plan did not pass, by op.
  std::vector<std::string> spoiled() {
    std::lock_guard l(mutex_);
    return spoiled_;
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::lock_guard l(mutex_);
      open_.push_back(fd);
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  }
  static bool read_some(int fd, std::string& into) {
    char buf[65536];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    into.append(buf, static_cast<size_t>(n));
    return true;
  }
  static void write_all(int fd, std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      data.remove_prefix(static_cast<size_t>(n));
    }
  }
  // Each request of a kept-alive connection in turn.
  void serve(int fd) {
    std::string in;
    for (;;) {
      size_t head_end;
      while ((head_end = in.find("\r\n\r\n")) == std::string::npos)
        if (!read_some(fd, in)) return (void)::close(fd);
      std::string head = in.substr(0, head_end + 2);
      size_t length = 0;
      std::smatch m;
      if (std::regex_search(head, m, std::regex(R"(\r\n[Cc]ontent-[Ll]ength:\s*(\d+))")))
        length = std::stoul(m[1]);
      while (in.size() < head_end + 4 + length)
        if (!read_some(fd, in)) return (void)::close(fd);
      const std::string body = in.substr(head_end + 4, length);
      in.erase(0, head_end + 4 + length);
      Gateway what = Gateway::pass;
      std::string path = path_;
      try {
        const json::object request =
            json::parse(tunnels::http::tunnel_decrypt(key_, body)).as_object();
        what = plan_(request);
        std::lock_guard l(mutex_);
        if (to_second_ && to_second_(request)) path = second_path_;
      } catch (const std::exception&) {
      }
      if (what == Gateway::timeout) {
        std::thread up([this, body, path] { forward(body, path); });
        std::this_thread::sleep_for(300ms);
        {
          std::lock_guard l(mutex_);
          spoiled_.push_back("504");
        }
        write_all(fd,
                  "HTTP/1.1 504 Gateway Timeout\r\nContent-Type: text/html\r\nContent-Length: "
                  "28\r\nConnection: close\r\n\r\n<h1>504 Gateway Timeout</h1>");
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        return up.join();
      }
      std::string answer = forward(body, path);
      if (what == Gateway::twice) {
        answer = forward(body, path);
        std::lock_guard l(mutex_);
        spoiled_.push_back("twice");
      }
      if (what == Gateway::pass || what == Gateway::twice) {
        write_all(fd, answer);
        // The endpoint's answer ends its connection (Connection: close).
        ::shutdown(fd, SHUT_RDWR);
        return (void)::close(fd);
      }
      {
        std::lock_guard l(mutex_);
        spoiled_.push_back(what == Gateway::close ? "closed" : "502");
      }
      if (what == Gateway::bad_gateway)
        write_all(fd,
                  "HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/html\r\nContent-Length: "
                  "24\r\nConnection: close\r\n\r\n<h1>502 Bad Gateway</h1>");
      ::shutdown(fd, SHUT_RDWR);
      return (void)::close(fd);
    }
  }
  // The whole answer of the script at `path` to the request with `body`.
  std::string forward(const std::string& body, const std::string& path) {
    const int up = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    ::inet_pton(AF_INET, host_.c_str(), &a.sin_addr);
    std::string answer;
    if (::connect(up, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      write_all(up, "POST " + path + " HTTP/1.1\r\nHost: " + host_ + ":" + std::to_string(port_) +
                        "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
      while (read_some(up, answer)) {
      }
    }
    ::close(up);
    return answer;
  }

  std::string key_;
  Plan plan_;
  std::string host_, path_, url_;
  int port_ = 0;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread accepting_;
  std::mutex mutex_;
  std::vector<int> open_;
  std::vector<std::thread> connections_;
  std::vector<std::string> spoiled_;
  std::string second_path_;
  Route to_second_;
};

// The statements a request carries, as text.
std::vector<std::string> statements_of(const json::object& request) {
  std::vector<std::string> out;
  if (const json::value* b = request.if_contains("batch"); b && b->is_array())
    for (const json::value& s : b->as_array())
      if (s.is_string()) out.emplace_back(s.as_string());
  if (const json::value* s = request.if_contains("sql"); s && s->is_string())
    out.emplace_back(s->as_string());
  return out;
}

bool writes(const json::object& request) {
  for (const std::string& s : statements_of(request))
    if (s.starts_with("INSERT") || s.starts_with("UPDATE")) return true;
  return false;
}

// Spoils the `nth` request that writes, and with `status_too` every status
// request after it, so that its outcome cannot be learned.
ReplyGateway::Plan spoil_write(int nth, Gateway how, bool status_too = false) {
  auto seen = std::make_shared<std::atomic<int>>(0);
  return [=](const json::object& r) {
    const bool status = r.contains("op") && r.at("op") == "status";
    if (status) return status_too && *seen >= nth ? how : Gateway::pass;
    if (!writes(r)) return Gateway::pass;
    return ++*seen == nth ? how : Gateway::pass;
  };
}

// Spoils each request that carries `needle` (a request refused as stale is
// sent again as a new one, so counting writes could miss the one meant),
// and with `status_too` every status request after it.
ReplyGateway::Plan spoil_carrying(std::string needle, Gateway how, bool status_too) {
  auto seen = std::make_shared<std::atomic<bool>>(false);
  return [=](const json::object& r) {
    if (r.contains("op") && r.at("op") == "status")
      return status_too && *seen ? how : Gateway::pass;
    for (const std::string& s : statements_of(r))
      if (s.find(needle) != std::string::npos) return *seen = true, how;
    return Gateway::pass;
  };
}

// A php -S of the test's own serving the fault servers' endpoint folder,
// so that a worker the test kills is not one the other cases need; with
// two workers, the one left answers after the other was killed.
class OwnPhp {
 public:
  OwnPhp() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ::bind(probe, reinterpret_cast<sockaddr*>(&a), n);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    ::close(probe);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      ::setenv("PHP_CLI_SERVER_WORKERS", "2", 1);
      const std::string at = "127.0.0.1:" + std::to_string(port_);
      const std::string log = (dir_ / "php.log").string();
      std::freopen(log.c_str(), "w", stdout);
      std::freopen(log.c_str(), "a", stderr);
      ::execlp("php", "php", "-d", "display_errors=stderr", "-S", at.c_str(), "-t",
               testenv::php_server().dir.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 100; ++i) {
      const int s = ::socket(AF_INET, SOCK_STREAM, 0);
      a.sin_port = htons(static_cast<uint16_t>(port_));
      const bool up = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(s);
      if (up) return;
      std::this_thread::sleep_for(50ms);
    }
  }
  ~OwnPhp() {
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::string url(const std::string& script) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + script;
  }

 private:
  testenv::TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// Rows enough for several requests (a request carries a few MiB), so that
// the spoiled one has some before it.
constexpr int kRows = 6000;
const std::string kPadding(1000, 'x');

core::TextTable rows_from(int first, int count) {
  core::TextTable t;
  for (int id = first; id < first + count; ++id) {
    t.start_row();
    t.add_cell(std::to_string(id));
    t.add_cell("row " + std::to_string(id) + kPadding);
  }
  return t;
}

// The place in the endpoint's script where it kills its own PHP, and the
// script that does it: `mark` is the line the test's `code` goes before.
struct KillAt {
  std::string script, mark, code;
};

// The script kills its own PHP once, at the first write after the mark is
// made: `kill` is the PHP that does it, once it removed the mark.
// `one_statement`: the work's requests carry one statement each.
using Killing = std::function<KillAt(bool one_statement, const std::string& kill)>;

const std::string kInTransaction = "is_array($quor_batch) && end($quor_batch) === 'COMMIT'";
const std::string kInserts =
    "is_array($quor_batch) && count(preg_grep('/^INSERT/', array_filter($quor_batch, "
    "'is_string'))) > 0";

// Once it ran whole, just before its reply (for a grid save's or a query's
// one statement, once the statement's answer is kept where the script
// keeps it).
KillAt after_commit(bool one_statement, const std::string& kill) {
  if (!one_statement) {
    return {"tunnel_killed_after_commit.php", "    $quor_batch = null;",
            "if (" + kInserts + ") { " + kill + " }"};
  }
  // The exec's reply goes out at one of these, on this script or on one
  // that keeps no outcome.
  std::string exec_reply = "    quor_finish($quor_out, $quor_key);";
  std::ifstream in(fs::path(testenv::php_server().dir) / "tunnel.php");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.find(exec_reply) == std::string::npos)
    exec_reply = "    quor_respond_var($quor_out, $quor_key);";
  return {"tunnel_killed_after_save.php", exec_reply,
          "if (strncmp($quor_sql, 'INSERT', 6) === 0) { " + kill + " }"};
}

// As a transaction's COMMIT has just run, the script not yet on to note it.
KillAt at_commit(bool, const std::string& kill) {
  return {"tunnel_killed_at_commit.php", "        $quor_ran++;",
          "if (" + kInTransaction + " && $quor_ran === count($quor_batch) - 1) { " + kill + " }"};
}

// As a transaction's first INSERT has run.
KillAt in_transaction(bool, const std::string& kill) {
  return {"tunnel_killed_in_transaction.php", "        $quor_ran++;",
          "if (" + kInTransaction + " && $quor_ran === 1) { " + kill + " }"};
}

// As the 101st single-row INSERT of a batch has run.
KillAt in_singles(bool, const std::string& kill) {
  return {"tunnel_killed_in_singles.php", "        $quor_ran++;",
          "if (" + kInserts + " && $quor_ran === 100) { " + kill + " }"};
}

// How the reply is lost.
struct ReplyFault {
  const char* name;
  Gateway gateway;  // what the gateway does with the spoiled request; pass: nothing
  bool status_too;  // the status requests after it are spoiled too
  Killing killing;  // empty: the endpoint's PHP is not killed
  // No key: a table that cannot roll back takes its rows one statement at
  // a time, each stored as it runs.
  const char* table_engine;
  bool learned;  // the outcome can be learned from the endpoint
};

// clang-format off
const ReplyFault kBadGateway{"bad_gateway", Gateway::bad_gateway, false, {}, "InnoDB", true};
const ReplyFault kClosed{"closed", Gateway::close, false, {}, "InnoDB", true};
const ReplyFault kUnknown{"unknown", Gateway::bad_gateway, true, {}, "InnoDB", false};
const ReplyFault kKilledAfterCommit{"killed_after_commit", Gateway::pass, false, after_commit,
                                    "InnoDB", true};
const ReplyFault kKilledAtCommit{"killed_at_commit", Gateway::pass, false, at_commit, "InnoDB",
                                 false};
const ReplyFault kKilledInTransaction{"killed_in_transaction", Gateway::pass, false,
                                      in_transaction, "InnoDB", true};
const ReplyFault kKilledInSingles{"killed_in_singles", Gateway::pass, false, in_singles, "MyISAM",
                                  false};
// Its status requests too, so the answer that comes back is the second copy's.
const ReplyFault kSentTwice{"sent_twice", Gateway::twice, true, {}, "InnoDB", true};
// clang-format on

// The outcome could not be learned: the rows said stored are, and those
// said to be uncertain are the ones the lost request carried.
void rows_maybe_stored(FaultDb& db, const std::string& answer, std::uint64_t count) {
  const std::regex said(
      R"(The tunnel's reply was lost [\s\S]+\. (\d+) rows were stored; (\d+) rows \(rows (\d+) to (\d+)\) may or may not be stored: read the table again before importing them again; (\d+) rows were not tried\.)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(answer, m, said)) << answer;
  EXPECT_EQ(answer.find(".."), std::string::npos) << answer;
  const std::uint64_t stored = std::stoull(m[1]), maybe = std::stoull(m[2]),
                      from = std::stoull(m[3]), to = std::stoull(m[4]), untried = std::stoull(m[5]);
  EXPECT_EQ(stored + maybe + untried, static_cast<std::uint64_t>(kRows)) << answer;
  EXPECT_EQ(to - from + 1, maybe) << answer;
  EXPECT_EQ(from, stored + 1) << answer;
  EXPECT_GT(maybe, 0u) << answer;
  // The reply was lost after the endpoint had committed.
  EXPECT_EQ(count, stored + maybe) << answer;
  EXPECT_EQ(db.number("SELECT COUNT(*) FROM t WHERE id BETWEEN 1 AND " + std::to_string(to)), to);
}

// The statement whose reply was lost is said to be uncertain; it ran
// once, after the first.
void statement_maybe_run(FaultDb& db, const std::string& answer, std::uint64_t count) {
  EXPECT_NE(answer.find("may or may not have run"), std::string::npos) << answer;
  EXPECT_EQ(count, static_cast<std::uint64_t>(kRows)) << answer;
  EXPECT_EQ(db.number("SELECT COUNT(*) FROM t WHERE id BETWEEN 1 AND " + std::to_string(kRows)),
            static_cast<std::uint64_t>(kRows));
}

// A write through the tunnel whose reply is lost.
struct ReplyWork {
  const char* name;
  // The act, on `profile` into `db`'s table t, calling `begin` just before
  // it writes: its account of what it did.
  std::function<std::string(FaultDb& db, const records::Connection& profile,
                            const std::function<void()>& begin)>
      run;
  // Spoils the request whose reply is lost as `how`, and with
  // `status_too` every status request after it.
  std::function<ReplyGateway::Plan(Gateway how, bool status_too)> spoil;
  bool one_statement;  // each request carries one statement
  const char* done;    // the account once every row is stored once
  std::uint64_t rows;  // the rows it writes
  // What the answer and the table say when the outcome cannot be learned.
  void (*uncertain)(FaultDb& db, const std::string& answer, std::uint64_t count);
};

// The second write whose reply is lost.
ReplyGateway::Plan second_write(Gateway how, bool status_too) {
  return spoil_write(2, how, status_too);
}

// An import's account of what it did.
std::string imported(import::ImportRowsRequest r) {
  const records::ImportRowsResult result = import::import_rows_run(std::move(r));
  return "inserted " + std::to_string(result.inserted) + ", " +
         std::to_string(result.errors.size()) + " errors";
}

std::string import_all(FaultDb& db, const records::Connection& profile,
                       const std::function<void()>& begin) {
  import::ImportRowsRequest r;
  r.conn = profile;
  r.database = db.name();
  r.table = "t";
  r.columns = {"id", "v"};
  r.on_duplicate = "insert";
  r.rows = rows_from(1, kRows);
  begin();
  return imported(std::move(r));
}

std::string save_two(FaultDb& db, const records::Connection& profile,
                     const std::function<void()>& begin) {
  begin();
  for (int id : {1, 2})
    grid::save_row(profile, db.name(), "t", {"id", "v"},
                   {std::to_string(id), "row " + std::to_string(id)}, {}, {}, true);
  return "saved 2";
}

// Two writes of the editor, the second one's reply lost.
std::string query_twice(FaultDb& db, const records::Connection& profile,
                        const std::function<void()>& begin) {
  begin();
  std::uint64_t affected = 0;
  for (int first : {1, kRows / 2 + 1}) {
    const records::QueryResult r = query::execute_query(
        profile, db.name(),
        "INSERT INTO t SELECT seq, CONCAT('row ', seq) FROM seq_" + std::to_string(first) + "_to_" +
            std::to_string(first + kRows / 2 - 1),
        std::nullopt, std::nullopt, nullptr);
    affected += std::stoull(r.rows.at(0).at(0).value());
  }
  return "affected " + std::to_string(affected);
}

// The query's second statement is the one spoiled.
ReplyGateway::Plan second_statement(Gateway how, bool status_too) {
  return spoil_carrying("seq_" + std::to_string(kRows / 2 + 1) + "_to_", how, status_too);
}

std::string copy_table(FaultDb& db, const records::Connection& profile,
                       const std::function<void()>& begin) {
  FaultDb src(DbType::mariadb);
  src.admin_sql("CREATE TABLE t (id INT PRIMARY KEY, v TEXT)");
  src.admin_sql("INSERT INTO t SELECT seq, CONCAT('row ', seq, REPEAT('x', 1000)) FROM seq_1_to_" +
                std::to_string(kRows));
  records::TransferOptions options;
  options.create_records = true;
  options.batch_size = 500;
  begin();
  const auto reports = transfer::transfer_tables(src.profile(), src.name(), {"t"}, profile,
                                                 db.name(), options, [](const auto&) {});
  return "copied " + std::to_string(reports.at(0).rows_transferred) +
         (reports.at(0).error ? ", " + *reports.at(0).error : std::string());
}

std::string restore_all(FaultDb& db, const records::Connection& profile,
                        const std::function<void()>& begin) {
  restore::RestoreRequest r;
  r.conn = profile;
  r.database = db.name();
  std::string script;
  for (int id = 1; id <= kRows; ++id)
    script += fmt::format("INSERT INTO t VALUES ({}, 'row {}');\n", id, id);
  r.sql = std::move(script);
  r.continue_on_error = true;
  begin();
  const restore::RestoreResult res = restore::run_restore(r);
  return fmt::format("ran {} of {}", res.success, res.total);
}

// Every row deleted by key in one transaction. A first write goes before
// it, so that a request refused as stamped before the endpoint's record
// began is not the one spoiled.
std::string delete_all(FaultDb& db, const records::Connection& profile,
                       const std::function<void()>& begin) {
  db.admin_sql("INSERT INTO t SELECT seq, CONCAT('row ', seq) FROM seq_1_to_" +
               std::to_string(kRows));
  query::execute_query(profile, db.name(), "DO 1", std::nullopt, std::nullopt, nullptr);
  grid::Tuples keys;
  for (int id = 1; id <= kRows; ++id) keys.push_back({std::to_string(id)});
  begin();
  return fmt::format("deleted {}", grid::delete_rows(profile, db.name(), "t", {"id"}, keys).rows);
}

ReplyGateway::Plan the_delete(Gateway how, bool status_too) {
  return spoil_carrying("DELETE", how, status_too);
}

// For works whose every case learns the outcome.
void never_uncertain(FaultDb&, const std::string& answer, std::uint64_t) {
  ADD_FAILURE() << "the outcome was not learned: " << answer;
}

// clang-format off
const ReplyWork kImport{"import", import_all, second_write, false, "inserted 6000, 0 errors",
                        kRows, rows_maybe_stored};
const ReplyWork kGridSave{"grid_save", save_two, second_write, true, "saved 2", 2,
                          rows_maybe_stored};
const ReplyWork kQuery{"query", query_twice, second_statement, true, "affected 6000", kRows,
                       statement_maybe_run};
const ReplyWork kTransfer{"transfer", copy_table, second_write, false, "copied 6000", kRows,
                          rows_maybe_stored};
const ReplyWork kRestore{"restore", restore_all, second_write, false, "ran 6000 of 6000", kRows,
                         never_uncertain};
const ReplyWork kDelete{"delete", delete_all, the_delete, false, "deleted 6000", 0,
                        never_uncertain};
// clang-format on

struct ReplyCase {
  const ReplyWork* work;
  const ReplyFault* fault;
};

using TunnelReplyFault = FaultCases<ReplyCase>;
using TunnelTwoCopiesFault = FaultCases<const ReplyWork*>;

TEST_P(TunnelReplyFault, TheAnswerSaysWhatTheTableHolds) {
  QUORSQL_REQUIRE_FAULT_SERVERS();
  QUORSQL_REQUIRE_SERVER(tunnel);
  const ReplyWork& work = *GetParam().work;
  const ReplyFault& fault = *GetParam().fault;
  FaultDb db(DbType::mariadb);
  // No key, so a row written twice shows as two.
  db.admin_sql(std::string("CREATE TABLE t (id INT, v TEXT) ENGINE=") + fault.table_engine);

  std::string endpoint = testenv::tunnel_endpoint().url;
  std::optional<OwnPhp> php;
  testenv::TempDir marks;
  const fs::path mark = marks / "kill";
  if (fault.killing) {
    const KillAt at = fault.killing(
        work.one_statement, "if (@unlink('" + mark.string() + "')) { posix_kill(getmypid(), 9); }");
    const std::string script = testenv::patched_tunnel_url(at.script, at.mark, at.code);
    php.emplace();
    endpoint = php->url(fs::path(script.substr(script.rfind('/') + 1)).string());
  }
  ReplyGateway gateway(endpoint, testenv::tunnel_endpoint().key,
                       work.spoil(fault.gateway, fault.status_too));
  const records::Connection profile = db.tunnel_profile("fault-reply-", gateway.url());

  std::string answer;
  try {
    answer = work.run(db, profile, [&] {
      if (fault.killing) std::ofstream(mark) << "";
    });
  } catch (const Error& e) {
    answer = e.text();
  }
  if (fault.killing) {
    EXPECT_FALSE(fs::exists(mark)) << "PHP was not killed";
  }
  const std::uint64_t count = db.number("SELECT COUNT(*) FROM t");
  const std::uint64_t distinct = db.number("SELECT COUNT(DISTINCT id) FROM t");
  EXPECT_EQ(count, distinct) << answer;  // no row twice
  if (!fault.learned) {
    work.uncertain(db, answer, count);
    return;
  }
  EXPECT_FALSE(gateway.spoiled().empty() && !fault.killing) << answer;
  // The lost reply was learned: every row once, and said so.
  EXPECT_EQ(answer, work.done);
  EXPECT_EQ(count, work.rows) << answer;
  EXPECT_EQ(db.number("SELECT COUNT(*) FROM t WHERE id BETWEEN 1 AND " + std::to_string(work.rows)),
            work.rows);
}

// A query tab's write that answers rows goes as the write it is: its reply
// lost after it ran, the outcome is learned and its rows are the answer,
// with every row stored once.
TEST(TunnelReplyFaultReturning, AWriteWithReturningWhoseReplyIsLostAnswersItsRows) {
  QUORSQL_REQUIRE_FAULT_SERVERS();
  QUORSQL_REQUIRE_SERVER(tunnel);
  FaultDb db(DbType::mariadb);
  db.admin_sql("CREATE TABLE t (id INT, v TEXT)");  // no key: a second run shows
  ReplyGateway gateway(testenv::tunnel_endpoint().url, testenv::tunnel_endpoint().key,
                       spoil_carrying("RETURNING", Gateway::bad_gateway, false));
  const records::Connection profile = db.tunnel_profile("fault-reply-returning-", gateway.url());
  // A write first, so that the endpoint's record of requests has begun: a
  // request stamped before it is refused and sent again, which the spoiled
  // refusal would hide.
  query::execute_query(profile, db.name(), "DELETE FROM t", std::nullopt, std::nullopt, nullptr);
  std::vector<records::Row> rows;
  std::string answer = "rows";
  try {
    const records::QueryResult r = query::execute_query(
        profile, db.name(),
        "INSERT INTO t SELECT seq, CONCAT('row ', seq) FROM seq_1_to_3 RETURNING id, v",
        std::nullopt, std::nullopt, nullptr);
    rows = r.rows;
    if (r.query_id) query::close_query(*r.query_id);
  } catch (const Error& e) {
    answer = e.text();
  }
  EXPECT_FALSE(gateway.spoiled().empty()) << answer;
  EXPECT_EQ(answer, "rows");
  EXPECT_EQ(rows, (std::vector<records::Row>{{"1", "row 1"}, {"2", "row 2"}, {"3", "row 3"}}));
  EXPECT_EQ(db.number("SELECT COUNT(*) FROM t"), 3u) << answer;
  EXPECT_EQ(db.number("SELECT COUNT(DISTINCT id) FROM t"), 3u) << answer;
}

// The published Chinook script, loaded by the mariadb client once for the
// whole program into a database of its own (its own DROP, CREATE and USE
// lines left out); empty when it could not be loaded, with the client's
// output in `failure`.
struct ChinookSource {
  std::string name = test::unique_name("qchinook_");
  std::string failure;
  static std::string quoted(const std::string& word) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }
  static std::string client() {
    const auto& s = testenv::mysql_server();
    return "MYSQL_PWD=" + quoted(s.password) + " mariadb --protocol=TCP -h " + s.host + " -P " +
           std::to_string(s.port) + " -u " + quoted(s.user) + " ";
  }
  static int run(const std::string& command, std::string& out) {
    out.clear();
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return -1;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    return ::pclose(p);
  }
  ChinookSource() {
    std::ifstream in(fs::path(QUORSQL_CHINOOK_DIR) / "Chinook_MySql.sql", std::ios::binary);
    std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const std::string line :
         {"DROP DATABASE IF EXISTS `Chinook`;", "CREATE DATABASE `Chinook`;", "USE `Chinook`;"}) {
      const size_t at = script.find(line);
      if (at == std::string::npos) {
        failure = "no line " + line;
        return;
      }
      script.erase(at, line.size());
    }
    const fs::path file = dir / "chinook.sql";
    std::ofstream(file, std::ios::binary) << script;
    std::string out;
    if (run(client() + "-e " + quoted("CREATE DATABASE `" + name + "`") + " && " + client() + name +
                " < " + quoted(file.string()),
            out) != 0)
      failure = out.empty() ? "the mariadb client failed" : out;
  }
  ~ChinookSource() {
    std::string out;
    run(client() + "-e " + quoted("DROP DATABASE IF EXISTS `" + name + "`"), out);
  }
  testenv::TempDir dir;
};

const ChinookSource& chinook_source() {
  static const ChinookSource source;
  return source;
}

// An import of Chinook's Track rows whose first write's reply is lost after
// the endpoint ran it: the outcome is learned, and the answer says what the
// table holds, every row once as the source has it.
TEST(TunnelReplyFaultChinook, ImportOfTracksWhoseReplyIsLost) {
  QUORSQL_REQUIRE_FAULT_SERVERS();
  QUORSQL_REQUIRE_SERVER(tunnel);
  const ChinookSource& source = chinook_source();
  ASSERT_EQ(source.failure, "");
  FaultDb db(DbType::mariadb);
  // No key, so a row written twice shows as two.
  db.admin_sql("CREATE TABLE t AS SELECT * FROM `" + source.name + "`.Track LIMIT 0");
  const std::string columns =
      "TrackId, Name, AlbumId, MediaTypeId, GenreId, Composer, Milliseconds, Bytes, UnitPrice";
  const std::string sum = "SELECT CONCAT(COUNT(*), ':', SUM(CRC32(CONCAT_WS('|', " + columns +
                          ", ISNULL(Composer), ISNULL(AlbumId), ISNULL(GenreId))))) FROM ";
  const records::QueryResult tracks = query::execute_query(
      db.profile(), db.name(),
      "SELECT " + columns + " FROM `" + source.name + "`.Track ORDER BY TrackId", std::nullopt,
      std::nullopt, nullptr);
  ASSERT_TRUE(tracks.query_id);
  core::TextTable rows;
  for (const records::Row& row : query::fetch_query_rows(*tracks.query_id, 0, 10000)) {
    rows.start_row();
    for (const auto& cell : row) {
      if (cell)
        rows.add_cell(*cell);
      else
        rows.add_null();
    }
  }
  query::close_query(*tracks.query_id);
  ASSERT_EQ(rows.rows(), 3503u);

  ReplyGateway gateway(testenv::tunnel_endpoint().url, testenv::tunnel_endpoint().key,
                       spoil_write(1, Gateway::bad_gateway));
  const records::Connection profile = db.tunnel_profile("fault-reply-chinook-", gateway.url());
  import::ImportRowsRequest r;
  r.conn = profile;
  r.database = db.name();
  r.table = "t";
  r.columns = {"TrackId",  "Name",         "AlbumId", "MediaTypeId", "GenreId",
               "Composer", "Milliseconds", "Bytes",   "UnitPrice"};
  r.on_duplicate = "insert";
  r.rows = std::move(rows);
  std::string answer;
  try {
    answer = imported(std::move(r));
  } catch (const Error& e) {
    answer = e.text();
  }
  EXPECT_FALSE(gateway.spoiled().empty()) << answer;
  EXPECT_EQ(answer, "inserted 3503, 0 errors");
  EXPECT_EQ(db.number("SELECT COUNT(DISTINCT TrackId) FROM t"), 3503u) << answer;
  const auto source_sum =
      query::execute_query(db.profile(), db.name(), sum + "`" + source.name + "`.Track",
                           std::nullopt, std::nullopt, nullptr);
  const auto held_sum =
      query::execute_query(db.profile(), db.name(), sum + "t", std::nullopt, std::nullopt, nullptr);
  ASSERT_EQ(source_sum.rows.size(), 1u);
  EXPECT_EQ(held_sum.rows, source_sum.rows) << answer;
}

// A script's parent row, then 1,200 children holding LAST_INSERT_ID(), the
// first request's reply lost after the endpoint ran it whole. Learned from
// the endpoint's record, the request's read of LAST_INSERT_ID() at its end
// came with it, and the children of the next request hold the parent's id
// as on a direct connection. With the script stopped on the host as that
// read ran, or the request cut off by the host's time limit just before
// it, the value is not known: the run goes on, and the children after it
// are refused, never stored with a fresh session's 0.
// The endpoint the gateway sends a case's requests on to; `php`: a PHP of
// the test's own for it.
using EndpointOf = std::function<std::string(std::optional<OwnPhp>& php)>;

std::string shared_endpoint(std::optional<OwnPhp>&) { return testenv::tunnel_endpoint().url; }

// The script stopped on the host as it reads LAST_INSERT_ID() back.
std::string killed_at_read(std::optional<OwnPhp>& php) {
  const std::string script_name =
      fs::path(
          testenv::patched_tunnel_url(
              "tunnel_killed_at_last_insert_id.php",
              "        $quor_one = quor_run_one($quor_c, quor_sql($quor_s)",
              "if (is_string($quor_s) && strpos($quor_s, '@@SESSION.last_insert_id') !== false && "
              "strpos(json_encode($quor_batch), 'lost-') !== false) { posix_kill(getmypid(), 9); "
              "}"))
          .filename()
          .string();
  php.emplace();
  return php->url(script_name);
}

// The request cut off by the host's time limit just before the read.
std::string cut_at_read(std::optional<OwnPhp>&) {
  return testenv::patched_tunnel_url(
      "tunnel_cut_at_last_insert_id.php",
      "        $quor_one = quor_run_one($quor_c, quor_sql($quor_s)",
      "if (is_string($quor_s) && strpos($quor_s, '@@SESSION.last_insert_id') !== false) { "
      "$quor_out['stopped'] = 'time'; break; }");
}

struct LastIdCase {
  const char* name;
  EndpointOf endpoint;
  Gateway gateway;  // what the gateway does with the parent's request
  const char* answer;
  const char* held;  // the children: all, those with the parent's id, those with 0
  // The requests the gateway spoiled, where the case knows them.
  std::optional<std::vector<std::string>> spoiled;
  // The first statement refused for its LAST_INSERT_ID(), counting from
  // 0, where the children after it are refused.
  std::optional<std::size_t> refused_from;
};

using TunnelLastInsertIdFault = FaultCases<LastIdCase>;

TEST_P(TunnelLastInsertIdFault, ChildrenHoldTheParentsIdOrAreRefused) {
  QUORSQL_REQUIRE_FAULT_SERVERS();
  QUORSQL_REQUIRE_SERVER(tunnel);
  const LastIdCase& c = GetParam();
  FaultDb db(DbType::mariadb);
  db.admin_sql(
      "CREATE TABLE parent (id INT AUTO_INCREMENT PRIMARY KEY, tag TEXT) AUTO_INCREMENT=41");
  db.admin_sql("CREATE TABLE child (i INT PRIMARY KEY, pid BIGINT)");
  // The first request takes the parent and 999 children (1000 statements).
  std::string script = "INSERT INTO parent (tag) VALUES ('lost-');\n";
  for (int i = 1; i <= 1200; ++i)
    script += fmt::format("INSERT INTO child VALUES ({}, LAST_INSERT_ID());\n", i);

  std::optional<OwnPhp> php;
  const std::string endpoint = c.endpoint(php);
  ReplyGateway gateway(endpoint, testenv::tunnel_endpoint().key,
                       spoil_carrying("lost-", c.gateway, false));
  restore::RestoreRequest r;
  r.conn = testenv::tunnel_profile(gateway.url());
  r.conn.id = "fault-last-insert-id-" + db.name();
  r.database = db.name();
  r.sql = script;
  r.continue_on_error = true;
  std::vector<std::string> errors;  // per statement, empty when it ran
  core::set_event_sink([&](std::string_view name, std::string_view payload) {
    if (name != "restore-stmt-result") return;
    const json::object v = json::parse(payload).as_object();
    const json::value* e = v.if_contains("error");
    errors.push_back(e && e->is_string() ? std::string(e->as_string()) : std::string());
  });
  std::string answer;
  try {
    const restore::RestoreResult res = restore::run_restore(r);
    answer = fmt::format("{} of {}", res.success, res.total);
  } catch (const Error& e) {
    answer = e.text();
  }
  core::set_event_sink(nullptr);
  const std::string held =
      "SELECT CONCAT_WS(':', COUNT(*), SUM(pid = 41), SUM(pid = 0)) FROM child";
  const auto value = [&](const std::string& sql) {
    const records::QueryResult q =
        query::execute_query(db.profile(), db.name(), sql, std::nullopt, std::nullopt, nullptr);
    return q.rows.size() == 1 && q.rows[0].size() == 1 ? q.rows[0][0].value_or("NULL") : "?";
  };
  EXPECT_EQ(db.number("SELECT COUNT(*) FROM parent"), 1u) << answer;
  ASSERT_EQ(errors.size(), 1201u) << answer;
  if (c.spoiled) {
    EXPECT_EQ(gateway.spoiled(), *c.spoiled);
  }
  EXPECT_EQ(answer, c.answer);
  EXPECT_EQ(value(held), c.held);
  if (!c.refused_from) return;
  for (size_t k = 0; k < errors.size(); ++k) {
    SCOPED_TRACE(k);
    const std::string want =
        k < *c.refused_from
            ? std::string()
            : fmt::format(
                  "Not run: statement #{} uses LAST_INSERT_ID(), whose value is not "
                  "known over the HTTP tunnel: the request that last changed it "
                  "ended before it could be read back.",
                  k + 1);
    EXPECT_EQ(errors[k], want);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lost, TunnelLastInsertIdFault,
    ::testing::Values(LastIdCase{"reply_lost", shared_endpoint, Gateway::bad_gateway,
                                 "1201 of 1201", "1200:1200:0", std::vector<std::string>{"502"},
                                 std::nullopt},
                      LastIdCase{"read_killed", killed_at_read, Gateway::pass, "1000 of 1201",
                                 "999:999:0", std::nullopt, 1000},
                      LastIdCase{"read_cut", cut_at_read, Gateway::pass, "1000 of 1201",
                                 "999:999:0", std::nullopt, 1000}),
    [](const auto& info) { return std::string("tunnel_") + info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Lost, TunnelReplyFault,
    ::testing::Values(ReplyCase{&kImport, &kBadGateway}, ReplyCase{&kImport, &kClosed},
                      ReplyCase{&kImport, &kUnknown}, ReplyCase{&kImport, &kKilledAfterCommit},
                      ReplyCase{&kImport, &kKilledAtCommit},
                      ReplyCase{&kImport, &kKilledInTransaction},
                      ReplyCase{&kImport, &kKilledInSingles}, ReplyCase{&kGridSave, &kBadGateway},
                      ReplyCase{&kGridSave, &kClosed}, ReplyCase{&kGridSave, &kKilledAfterCommit},
                      ReplyCase{&kQuery, &kBadGateway}, ReplyCase{&kQuery, &kClosed},
                      ReplyCase{&kQuery, &kUnknown}, ReplyCase{&kQuery, &kKilledAfterCommit},
                      ReplyCase{&kTransfer, &kBadGateway}, ReplyCase{&kTransfer, &kClosed},
                      ReplyCase{&kTransfer, &kKilledAfterCommit}, ReplyCase{&kImport, &kSentTwice},
                      ReplyCase{&kGridSave, &kSentTwice}, ReplyCase{&kQuery, &kSentTwice},
                      ReplyCase{&kTransfer, &kSentTwice}, ReplyCase{&kRestore, &kSentTwice},
                      ReplyCase{&kDelete, &kSentTwice}),
    [](const auto& info) {
      return std::string("tunnel_") + info.param.work->name + "_" + info.param.fault->name;
    });

// A write whose answer is too large for the endpoint's record to keep,
// its reply lost after it committed: the answer says it ran and its rows
// were lost, and every row is stored once.
TEST(TunnelReplyFaultReturning, ALargeAnswerLostAfterItRanIsSaidAsRunWithItsRowsLost) {
  QUORSQL_REQUIRE_FAULT_SERVERS();
  QUORSQL_REQUIRE_SERVER(tunnel);
  FaultDb db(DbType::mariadb);
  db.admin_sql("CREATE TABLE t (id INT, v TEXT)");
  ReplyGateway gateway(testenv::tunnel_endpoint().url, testenv::tunnel_endpoint().key,
                       spoil_carrying("RETURNING", Gateway::bad_gateway, false));
  const records::Connection profile = db.tunnel_profile("fault-reply-large-", gateway.url());
  query::execute_query(profile, db.name(), "DELETE FROM t", std::nullopt, std::nullopt, nullptr);
  std::string answer = "rows";
  try {
    const records::QueryResult r = query::execute_query(
        profile, db.name(),
        "INSERT INTO t SELECT seq, CONCAT('row ', seq, REPEAT('x', 100)) FROM seq_1_to_2000 "
        "RETURNING id, v",
        std::nullopt, std::nullopt, nullptr);
    if (r.query_id) query::close_query(*r.query_id);
  } catch (const Error& e) {
    answer = e.text();
  }
  EXPECT_EQ(gateway.spoiled(), std::vector<std::string>{"502"}) << answer;
  EXPECT_NE(answer.find("ran to its end and was committed"), std::string::npos) << answer;
  EXPECT_NE(answer.find("too large to keep"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("memory_limit"), std::string::npos) << answer;
  EXPECT_EQ(db.number("SELECT COUNT(*) FROM t"), 2000u) << answer;
  EXPECT_EQ(db.number("SELECT COUNT(DISTINCT id) FROM t"), 2000u) << answer;
}

// The endpoint's record folder on a small file system that fills up after
// the first request, with a gateway that answers 502 once a write ran: a
// write whose outcome cannot be kept must not look rolled back and run
// again. Each work says what it stored, which the table is held to.
struct DiskFullWork {
  const char* name;
  // Fills the table the work starts from.
  const char* setup;
  std::function<std::string(FaultDb& db, const records::Connection& profile)> run;
  // The request whose reply the gateway loses.
  std::function<ReplyGateway::Plan()> spoil;
  // The rows the table should hold by the work's account, or none when the
  // account says nothing of them (the test then fails).
  std::optional<std::uint64_t> (*held)(const std::string& answer);
};

std::optional<std::uint64_t> number_after(const std::string& answer, const std::string& word) {
  std::smatch m;
  if (!std::regex_search(answer, m, std::regex(word + R"(\s*(\d+))"))) return std::nullopt;
  return std::stoull(m[1]);
}

constexpr int kDiskRows = 2000;

const DiskFullWork kDiskImport{
    "import", "",
    [](FaultDb& db, const records::Connection& profile) {
      import::ImportRowsRequest r;
      r.conn = profile;
      r.database = db.name();
      r.table = "t";
      r.columns = {"id", "v"};
      r.on_duplicate = "insert";
      r.rows = rows_from(1, kDiskRows);
      return imported(std::move(r));
    },
    [] { return spoil_write(1, Gateway::bad_gateway); },
    [](const std::string& answer) -> std::optional<std::uint64_t> {
      if (answer.find("may or may not") != std::string::npos) return std::nullopt;
      if (const auto n = number_after(answer, "inserted")) return n;
      std::smatch m;
      if (std::regex_search(answer, m, std::regex(R"((\d+) rows were stored)")))
        return std::stoull(m[1]);
      return std::nullopt;
    }};

const DiskFullWork kDiskRestore{
    "restore", "",
    [](FaultDb& db, const records::Connection& profile) {
      restore::RestoreRequest r;
      r.conn = profile;
      r.database = db.name();
      std::string script;
      for (int id = 1; id <= 1500; ++id)
        script += fmt::format("INSERT INTO t VALUES ({}, 'row {}');\n", id, id);
      r.sql = script;
      r.continue_on_error = true;
      const restore::RestoreResult res = restore::run_restore(r);
      return fmt::format("ran {} of {}", res.success, res.total);
    },
    [] { return spoil_write(1, Gateway::bad_gateway); },
    [](const std::string& answer) -> std::optional<std::uint64_t> {
      if (answer.find("cannot be known") != std::string::npos) return std::nullopt;
      if (const auto n = number_after(answer, "ran")) return n;
      // Each statement before the one the run stopped at stored its row.
      if (const auto n = number_after(answer, "The run stopped at statement #")) return *n - 1;
      return std::nullopt;
    }};

const DiskFullWork kDiskDelete{
    "delete", "INSERT INTO t SELECT seq, CONCAT('row ', seq) FROM seq_1_to_2000",
    [](FaultDb& db, const records::Connection& profile) {
      grid::Tuples keys;
      for (int id = 1; id <= kDiskRows; ++id) keys.push_back({std::to_string(id)});
      const grid::SavedRows gone = grid::delete_rows(profile, db.name(), "t", {"id"}, keys);
      return fmt::format("deleted {}", gone.rows);
    },
    [] { return spoil_carrying("DELETE", Gateway::bad_gateway, false); },
    [](const std::string& answer) -> std::optional<std::uint64_t> {
      if (const auto n = number_after(answer, "deleted")) return kDiskRows - *n;
      if (answer.find("Nothing was deleted") != std::string::npos) return kDiskRows;
      return std::nullopt;
    }};

// The account of a work that says how many rows it stored, unless it says
// some may or may not be.
std::optional<std::uint64_t> stored_by(const std::string& answer, const std::string& word) {
  if (answer.find("may or may not") != std::string::npos) return std::nullopt;
  return number_after(answer, word);
}

const DiskFullWork kDiskGridSave{
    "grid_save", "",
    [](FaultDb& db, const records::Connection& profile) {
      int saved = 0;
      try {
        for (int id = 1; id <= 2; ++id, ++saved)
          grid::save_row(profile, db.name(), "t", {"id", "v"},
                         {std::to_string(id), "row " + std::to_string(id)}, {}, {}, true);
      } catch (const Error& e) {
        return fmt::format("saved {}: {}", saved, e.text());
      }
      return fmt::format("saved {}", saved);
    },
    [] { return spoil_write(1, Gateway::bad_gateway); },
    [](const std::string& answer) { return stored_by(answer, "saved"); }};

const DiskFullWork kDiskTransfer{
    "transfer", "",
    [](FaultDb& db, const records::Connection& profile) {
      FaultDb src(DbType::mariadb);
      src.admin_sql("CREATE TABLE t (id INT PRIMARY KEY, v TEXT)");
      src.admin_sql("INSERT INTO t SELECT seq, CONCAT('row ', seq) FROM seq_1_to_2000");
      records::TransferOptions options;
      options.create_records = true;
      options.batch_size = 500;
      const auto reports = transfer::transfer_tables(src.profile(), src.name(), {"t"}, profile,
                                                     db.name(), options, [](const auto&) {});
      return "copied " + std::to_string(reports.at(0).rows_transferred) +
             (reports.at(0).error ? ", " + *reports.at(0).error : std::string());
    },
    [] { return spoil_write(1, Gateway::bad_gateway); },
    [](const std::string& answer) { return stored_by(answer, "copied"); }};

struct DiskFullCase {
  const DiskFullWork* work;
  const char* name;
  int spare_pages;  // pages left free on the record's disk after the first request
};

using TunnelDiskFullFault = FaultCases<DiskFullCase>;

TEST_P(TunnelDiskFullFault, TheAnswerSaysWhatTheTableHolds) {
  QUORSQL_REQUIRE_FAULT_SERVERS();
  QUORSQL_REQUIRE_SERVER(tunnel);
  const DiskFullCase& c = GetParam();
  test::SmallDisk disk("64k");
  if (!disk.mounted()) {
    if (testenv::in_ci()) FAIL() << "cannot mount a tmpfs (the fault suite runs as root)";
    GTEST_SKIP() << "cannot mount a tmpfs";
  }
  FaultDb db(DbType::mariadb);
  db.admin_sql("CREATE TABLE t (id INT PRIMARY KEY, v TEXT)");
  if (*c.work->setup) db.admin_sql(c.work->setup);
  const std::string script = testenv::patched_tunnel_url(
      std::string("tunnel_record_on_small_disk_") + c.work->name + "_" + c.name + ".php",
      "define('QUOR_PROTOCOL'", "$QUOR_RECORD_DIR = '" + disk.path().string() + "';");
  ReplyGateway gateway(script, testenv::tunnel_endpoint().key, c.work->spoil());
  const records::Connection profile = db.tunnel_profile("fault-disk-full-", gateway.url());
  // The first requests make the record (a write: one stamped before the
  // record began is refused once, which the gateway's 502 would hide);
  // then the disk fills.
  query::execute_query(profile, db.name(), "DO 1", std::nullopt, std::nullopt, nullptr);
  ASSERT_FALSE(names_in(disk.path()).empty());
  {
    std::ofstream fill(disk.path() / "fill", std::ios::binary);
    const std::string page(4096, 'f');
    while (fill.write(page.data(), static_cast<std::streamsize>(page.size())) && fill.flush()) {
    }
  }
  const std::uintmax_t filled = fs::file_size(disk.path() / "fill");
  fs::resize_file(disk.path() / "fill",
                  filled - std::min<std::uintmax_t>(filled, 4096u * c.spare_pages));

  std::string answer;
  try {
    answer = c.work->run(db, profile);
  } catch (const Error& e) {
    answer = e.text();
  }
  EXPECT_FALSE(gateway.spoiled().empty()) << answer;
  const std::uint64_t count = db.number("SELECT COUNT(*) FROM t");
  EXPECT_EQ(count, db.number("SELECT COUNT(DISTINCT id) FROM t")) << answer;
  const std::optional<std::uint64_t> held = c.work->held(answer);
  ASSERT_TRUE(held) << answer;
  EXPECT_EQ(count, *held) << answer;
  // A request the script refused is said as that, not as a lost connection.
  EXPECT_EQ(answer.find("connection to the server was lost"), std::string::npos) << answer;
}

INSTANTIATE_TEST_SUITE_P(
    Full, TunnelDiskFullFault,
    ::testing::Values(
        DiskFullCase{&kDiskImport, "full", 0}, DiskFullCase{&kDiskImport, "nearly", 2},
        DiskFullCase{&kDiskRestore, "full", 0}, DiskFullCase{&kDiskRestore, "nearly", 2},
        DiskFullCase{&kDiskDelete, "full", 0}, DiskFullCase{&kDiskDelete, "nearly", 2},
        DiskFullCase{&kDiskGridSave, "full", 0}, DiskFullCase{&kDiskGridSave, "nearly", 2},
        DiskFullCase{&kDiskTransfer, "full", 0}, DiskFullCase{&kDiskTransfer, "nearly", 2}),
    [](const auto& info) {
      return std::string("tunnel_") + info.param.work->name + "_" + info.param.name;
    });

// The name of the record of requests a copy of the script with `key`
// keeps, as the script names it.
std::string record_file_name(const std::string& key) {
  std::string seen_name;
  FILE* p = ::popen(
      ("php -r \"echo substr(hash('sha256', 'quor-seen:' . hex2bin('" + key + "')), 0, 24);\"")
          .c_str(),
      "r");
  if (p == nullptr) return "";
  char buf[64];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) seen_name.append(buf, n);
  ::pclose(p);
  return "quor_seen_" + seen_name;
}

// A restore whose second request the balancer in front of two copies of
// the script sends to the other copy, and its copy sealed for that one
// back to the first: each copy refuses what was sealed for the other
// before any of it ran. The run stops there and says that nothing of that
// request ran (not that what it did cannot be known), and the table holds
// what the first request stored.
TEST(TunnelRefusedByAnotherCopy, SaysThatNothingOfTheRefusedRequestRan) {
  QUORSQL_REQUIRE_FAULT_SERVERS();
  QUORSQL_REQUIRE_SERVER(tunnel);
  FaultDb db(DbType::mariadb);
  db.admin_sql("CREATE TABLE t (id INT)");
  const std::string key = testenv::tunnel_endpoint().key;
  // The second copy's record, on its own disk, began twenty minutes ago.
  testenv::TempDir second_record;
  const std::string seen = record_file_name(key);
  ASSERT_EQ(seen.size(), 34u) << seen;
  std::ofstream(second_record / seen)
      << "quor-record " << std::time(nullptr) - 1200 << " " << std::string(32, 'b') << "\n";
  const std::string second =
      testenv::patched_tunnel_url("tunnel_refusing_copy.php", "define('QUOR_PROTOCOL'",
                                  "$QUOR_RECORD_DIR = '" + second_record.path().string() + "';");
  ReplyGateway gateway(testenv::tunnel_endpoint().url, key,
                       [](const json::object&) { return Gateway::pass; });
  // The request that starts at statement 1001 reaches the second copy
  // once; sent again, sealed for it, the first.
  auto routed = std::make_shared<std::atomic<int>>(0);
  gateway.route(second.substr(second.rfind('/')), [routed](const json::object& r) {
    for (const std::string& s : statements_of(r))
      if (s == "INSERT INTO t VALUES (1001)") return ++*routed == 1;
    return false;
  });
  std::string script;
  for (int i = 1; i <= 1500; ++i) script += fmt::format("INSERT INTO t VALUES ({});\n", i);
  restore::RestoreRequest r;
  r.conn = db.tunnel_profile("fault-refused-copy-", gateway.url());
  r.database = db.name();
  r.sql = script;
  std::string answer;
  try {
    const restore::RestoreResult res = restore::run_restore(r);
    answer = fmt::format("ran {} of {}", res.success, res.total);
  } catch (const Error& e) {
    answer = e.text();
  }
  EXPECT_EQ(routed->load(), 2) << answer;
  const std::uint64_t stored = db.number("SELECT COUNT(*) FROM t");
  EXPECT_EQ(answer,
            fmt::format("The run stopped at statement #{}: its request over the HTTP tunnel was "
                        "refused before any of it ran (Request refused: it was sealed for another "
                        "copy of the tunnel script (another folder or web server at this address), "
                        "so it did not run. The tunnel's address reaches more than one copy of the "
                        "script (a load balancer over several web servers, or copies in two "
                        "folders), whose records of requests cannot tell what the other ran: point "
                        "the profile at one copy.); it and the statements after it were not run.",
                        stored + 1));
  EXPECT_EQ(stored, db.number("SELECT COUNT(DISTINCT id) FROM t"));
  EXPECT_EQ(stored, 1000u) << answer;
}

// Two copies of the script behind one address (a balancer over two web
// servers), each with its own record of requests: the write's reply is
// lost after it ran on the first, and the first status request reaches
// the second, whose record began long before. That copy cannot have seen
// the request and must not answer that it did not run; asked again, the
// first copy tells the outcome, and every row is stored once.
TEST_P(TunnelTwoCopiesFault, AStatusFromTheOtherCopyIsNotTakenAsNotRun) {
  QUORSQL_REQUIRE_FAULT_SERVERS();
  QUORSQL_REQUIRE_SERVER(tunnel);
  const ReplyWork& work = *GetParam();
  FaultDb db(DbType::mariadb);
  db.admin_sql("CREATE TABLE t (id INT, v TEXT)");  // no key: a second run shows
  // The second copy's record, on its own disk, began twenty minutes ago.
  testenv::TempDir second_record;
  const std::string key = testenv::tunnel_endpoint().key;
  // Named from the key as the script names it.
  const std::string seen = record_file_name(key);
  ASSERT_EQ(seen.size(), 34u) << seen;
  std::ofstream(second_record / seen)
      << "quor-record " << std::time(nullptr) - 1200 << " " << std::string(32, 'b') << "\n";
  const std::string second =
      testenv::patched_tunnel_url("tunnel_second_copy.php", "define('QUOR_PROTOCOL'",
                                  "$QUOR_RECORD_DIR = '" + second_record.path().string() + "';");

  ReplyGateway gateway(testenv::tunnel_endpoint().url, key,
                       work.spoil(Gateway::bad_gateway, false));
  auto statuses = std::make_shared<std::atomic<int>>(0);
  gateway.route(second.substr(second.rfind('/')), [statuses](const json::object& r) {
    return r.contains("op") && r.at("op") == "status" && ++*statuses == 1;
  });
  const records::Connection profile = db.tunnel_profile("fault-two-copies-", gateway.url());
  std::string answer;
  try {
    answer = work.run(db, profile, [] {});
  } catch (const Error& e) {
    answer = e.text();
  }
  EXPECT_EQ(gateway.spoiled(), std::vector<std::string>{"502"}) << answer;
  EXPECT_GE(statuses->load(), 2) << answer;
  const std::uint64_t count = db.number("SELECT COUNT(*) FROM t");
  EXPECT_EQ(count, db.number("SELECT COUNT(DISTINCT id) FROM t")) << answer;
  EXPECT_EQ(answer, work.done);
  EXPECT_EQ(count, work.rows) << answer;
}

INSTANTIATE_TEST_SUITE_P(Lost, TunnelTwoCopiesFault,
                         ::testing::Values(&kImport, &kGridSave, &kQuery, &kTransfer, &kRestore,
                                           &kDelete),
                         [](const auto& info) {
                           return std::string("tunnel_") + info.param->name;
                         });

// A gateway that gives up (504) while the script still runs the write:
// asked after, the script says it still runs, and the answer names the
// gateway's time limit, not PHP's.
TEST(TunnelGatewayTimeout, AGatewayThatGivesUpWhileTheScriptRunsIsNamed) {
  QUORSQL_REQUIRE_FAULT_SERVERS();
  QUORSQL_REQUIRE_SERVER(tunnel);
  FaultDb db(DbType::mariadb);
  db.admin_sql("CREATE TABLE t (id INT)");
  ReplyGateway gateway(testenv::tunnel_endpoint().url, testenv::tunnel_endpoint().key,
                       spoil_carrying("SLEEP(60)", Gateway::timeout, false));
  records::Connection profile = db.tunnel_profile("fault-gateway-timeout-", gateway.url());
  // Each status request waits a second for the write, not ten.
  profile.http_tunnel->php_time_limit = "1";
  query::execute_query(profile, db.name(), "DO 1", std::nullopt, std::nullopt, nullptr);
  std::string answer = "ran";
  try {
    query::execute_query(profile, db.name(), "INSERT INTO t SELECT 1 FROM (SELECT SLEEP(60)) s",
                         std::nullopt, std::nullopt, nullptr);
  } catch (const Error& e) {
    answer = e.text();
  }
  // The write is let go of, so the gateway's way to the script ends.
  const std::optional<std::uint64_t> sleeping = db.try_admin_value(
      "SELECT ID FROM information_schema.PROCESSLIST WHERE INFO LIKE '%SLEEP(60)) s' LIMIT 1");
  if (sleeping) db.admin_sql("KILL QUERY " + std::to_string(*sleeping), false);
  EXPECT_TRUE(sleeping) << "the write was not running";
  EXPECT_EQ(gateway.spoiled(), std::vector<std::string>{"504"}) << answer;
  EXPECT_NE(answer.find("HTTP 504 Gateway Timeout"), std::string::npos) << answer;
  EXPECT_NE(answer.find("still ran on the server"), std::string::npos) << answer;
  EXPECT_NE(answer.find("may or may not have run"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("memory_limit"), std::string::npos) << answer;
}

}  // namespace
}  // namespace quorsql::fault
