// The endpoint's guard against replayed requests, the refusals it answers
// and the server errors it passes on, against scripts/testenv's php -S and
// MariaDB. Each test serves its own copy of the generated script, with its
// own key and record folder and a clock the test sets: the copy reads a
// file of the test's where the shipped script reads time(). The shipped
// script has no such door: the test rewrites its own copy.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "core/error.hpp"
#include "core/http_client.hpp"
#include "engines/mysql/mysql_connection.hpp"
#include "support/testenv.hpp"
#include "support/tunnel_profile.hpp"
#include "tunnel_support.hpp"
#include "tunnels/http/endpoint_script.hpp"
#include "tunnels/http/envelope.hpp"
#include "tunnels/http/operations.hpp"
#include "tunnels/http/transport.hpp"

namespace quorsql::tunnels::http {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;

int64_t now() { return std::time(nullptr); }

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The files under `dir` that hold `mark`. Other cases add and remove files
// in the same web root meanwhile: a walk that meets one going away starts
// again.
std::vector<fs::path> files_holding(const fs::path& dir, const std::string& mark) {
  for (int attempt = 0;; ++attempt) {
    try {
      std::vector<fs::path> found;
      for (const auto& f : fs::recursive_directory_iterator(dir))
        if (f.is_regular_file() && slurp(f.path()).find(mark) != std::string::npos)
          found.push_back(f.path());
      return found;
    } catch (const fs::filesystem_error&) {
      if (attempt == 20) throw;
    }
  }
}

// Written whole under its name, as php -S may read it at any moment.
void put(const fs::path& p, const std::string& text) {
  const fs::path part = p.string() + ".part";
  std::ofstream(part, std::ios::binary) << text;
  fs::rename(part, p);
}

void replace_once(std::string& text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

// Every call of PHP's time() in `script` reads the test's clock instead; a
// second reading within one request reads a second later, as a request that
// runs across the turn of a second does.
// A script the clock cannot be put into is an error, never one on the
// real clock.
std::string with_test_clock(std::string script, const fs::path& clock_file) {
  if (!script.starts_with("<?php\n"))
    throw std::runtime_error("the script does not open with <?php");
  std::string out;
  size_t from = 0, calls = 0;
  for (size_t at; (at = script.find("time()", from)) != std::string::npos; from = at + 6) {
    const bool part_of_name = at > 0 && (std::isalnum(static_cast<unsigned char>(script[at - 1])) ||
                                         script[at - 1] == '_');
    out.append(script, from, at - from);
    out += part_of_name ? "time()" : "quor_test_clock()";
    calls += part_of_name ? 0 : 1;
  }
  if (calls == 0) throw std::runtime_error("the script reads no time()");
  out.append(script, from, std::string::npos);
  const std::string clock =
      "<?php\nfunction quor_test_clock() { static $n = 0; return (int)file_get_contents('" +
      clock_file.string() + "') + $n++; }\n";
  out.replace(0, 6, clock);
  return out;
}

// A copy of the generated endpoint served by testenv's php -S.
class PrivateEndpoint {
 public:
  // `record_dir`: the script's record setting (empty leaves the default).
  explicit PrivateEndpoint(const std::string& name, bool own_record_dir = true)
      : key_(new_tunnel_key()) {
    const fs::path www = testenv::php_server().dir;
    const std::string file = name + "_" + std::to_string(::getpid()) + ".php";
    script_ = www / file;
    url_ = testenv::php_server().url + "/" + file;
    clock_file_ = dir_ / "clock";
    set_clock(now());
    std::string script = build_tunnel_script(key_, std::nullopt, std::nullopt);
    if (own_record_dir) {
      record_dir_ = dir_ / "record";
      replace_once(script, "$QUOR_RECORD_DIR = '';",
                   "$QUOR_RECORD_DIR = '" + record_dir_.string() + "';");
    }
    put(script_, with_test_clock(script, clock_file_));
    // A record that begins now: a new one begins as far ahead as a stamp
    // may be, so it is begun by a ping a window earlier. Its answer names
    // this copy, which the requests that run are sealed for.
    const int64_t t = now();
    set_clock(t - kClockWindow);
    record_ =
        std::string(open(post(capture("ping", "", t - kClockWindow))).at("record").as_string());
    set_clock(t);
  }
  ~PrivateEndpoint() {
    std::error_code ec;
    fs::remove(script_, ec);
  }

  void set_clock(int64_t t) { put(clock_file_, std::to_string(t)); }
  const std::string& key() const { return key_; }
  const std::string& url() const { return url_; }
  const fs::path& record_dir() const { return record_dir_; }
  // The id of this copy's record of requests, as its first answer named it.
  const std::string& record() const { return record_; }
  const fs::path& script() const { return script_; }

  records::Connection profile() const {
    records::Connection c = testenv::tunnel_profile(url_);
    c.http_tunnel->key = key_;
    return c;
  }

  // A request as the program seals it, stamped `ts`: what an onlooker
  // captures and can send again.
  // `record`: the copy of the script it is sealed for (this one's when
  // empty, none for kNoCopy); a ping and a status request name none.
  static constexpr std::string_view kNoCopy = "-";
  std::string capture(std::string_view op, std::string_view sql, int64_t ts,
                      std::string* nonce = nullptr, std::string_view record = {}) const {
    const records::Connection c = profile();
    json::object o =
        tunnel_request_body(c, *c.http_tunnel, testenv::mysql_server().database, op, sql);
    o["v"] = kTunnelProtocol;
    o["ts"] = ts;
    o["nonce"] = random_hex(16);
    if (record.empty() && op != "ping" && op != "status") record = record_;
    if (!record.empty() && record != kNoCopy) o["record"] = record;
    if (nonce) *nonce = std::string(o["nonce"].as_string());
    return tunnel_encrypt(parse_tunnel_key(key_), json::serialize(o));
  }

  core::HttpResponse post(const std::string& body) const {
    core::HttpRequest r;
    r.method = "POST";
    r.url = url_;
    r.body = body;
    return core::tunnel_http_client().send(r);
  }
  json::object open(const core::HttpResponse& r) const {
    EXPECT_EQ(r.status, 200);
    return json::parse(tunnel_decrypt(parse_tunnel_key(key_), r.body)).as_object();
  }

  // The record file itself (not its lock), or an empty path when none.
  fs::path record_file() const {
    for (const auto& e : fs::directory_iterator(record_dir_)) {
      const std::string n = e.path().filename().string();
      if (n.starts_with("quor_seen_") && !n.ends_with(".lock")) return e.path();
    }
    return {};
  }

 private:
  testenv::TempDir dir_;
  std::string key_;
  fs::path script_;
  std::string url_;
  fs::path clock_file_;
  fs::path record_dir_;
  std::string record_;
};

std::string refused_as(const json::object& reply) {
  if (reply.at("ok").as_bool()) return "<ran>";
  const json::value* why = reply.if_contains("refused");
  return why != nullptr && why->is_string() ? std::string(why->as_string()) : "<no reason>";
}

// The direct road's own session, to read back what the server holds.
std::unique_ptr<engines::mysql::Connection> direct(std::optional<std::string> password = {}) {
  const auto& s = testenv::mysql_server();
  engines::mysql::ConnectOptions o;
  o.host = s.host;
  o.port = static_cast<uint16_t>(s.port);
  o.user = s.user;
  o.password = password.value_or(s.password);
  o.database = s.database;
  o.session_statement = engines::mysql::kSessionStatement;
  return engines::mysql::Connection::connect(o);
}

class TunnelReplay : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORSQL_REQUIRE_SERVER(tunnel);
    db_ = direct();
    table_ = "tunnel_replay_" + std::to_string(::getpid());
    db_->execute("DROP TABLE IF EXISTS " + table_);
    db_->execute("CREATE TABLE " + table_ + " (id INT AUTO_INCREMENT PRIMARY KEY, v INT)");
  }
  void TearDown() override {
    if (db_) db_->execute("DROP TABLE IF EXISTS " + table_);
  }
  std::string rows() { return db_->query_value("SELECT COUNT(*) FROM " + table_).value_or("?"); }
  std::string insert() const { return "INSERT INTO " + table_ + " (v) VALUES (1)"; }

  std::unique_ptr<engines::mysql::Connection> db_;
  std::string table_;
};

TEST_F(TunnelReplay, ACapturedRequestRunsOnceAtTheWindowsEdgeAndAfterTheRecordIsLost) {
  PrivateEndpoint ep("tunnel_edge");
  const int64_t t0 = now();
  ep.set_clock(t0);
  const std::string captured = ep.capture("exec", insert(), t0);
  EXPECT_EQ(refused_as(ep.open(ep.post(captured))), "<ran>");

  struct Case {
    const char* what;
    int64_t clock;
    bool lose_record;
    const char* refused;
  };
  const std::vector<Case> cases = {
      {"the window's last second", t0 + 300, false, "replay"},
      {"just past the window", t0 + 301, false, "clock"},
      {"well before the stamp", t0 - 300, false, "replay"},
      {"record file removed", t0 + 10, true, "before_record"},
      {"record removed at the window's edge", t0 + 300, true, "before_record"},
  };
  std::set<size_t> lengths;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.lose_record) fs::remove(ep.record_file());
    ep.set_clock(c.clock);
    const core::HttpResponse r = ep.post(captured);
    const json::object reply = ep.open(r);
    EXPECT_EQ(refused_as(reply), c.refused);
    EXPECT_EQ(reply.at("server_time").as_int64(), c.clock);
    lengths.insert(r.body.size());
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
  }
  // The whole folder gone, as a cleaner of temporary files leaves it.
  fs::remove_all(ep.record_dir());
  ep.set_clock(t0 + 20);
  const json::object reply = ep.open(ep.post(captured));
  EXPECT_EQ(refused_as(reply), "before_record");
  EXPECT_EQ(reply.at("record_start").as_int64(), t0 + 20 + kClockWindow);
  EXPECT_EQ(rows(), "1");
  // What an onlooker sees of a replay and of a stale request: one length.
  EXPECT_EQ(lengths.size(), 1u);
}

// A record lost while this computer's clock is ahead of the host's: the
// request may be stamped up to a window ahead, so the new record begins
// that far ahead and the copy sent again is refused.
TEST_F(TunnelReplay, ARequestStampedAheadRunsOnceAfterTheRecordIsLost) {
  for (const int64_t ahead : {60, 120}) {
    SCOPED_TRACE(ahead);
    PrivateEndpoint ep("tunnel_ahead" + std::to_string(ahead));
    const int64_t t0 = now();
    ep.set_clock(t0);
    const std::string captured = ep.capture("exec", insert(), t0 + ahead);
    ASSERT_EQ(refused_as(ep.open(ep.post(captured))), "<ran>");
    fs::remove_all(ep.record_dir());
    ep.set_clock(t0 + 10);
    const json::object reply = ep.open(ep.post(captured));
    EXPECT_EQ(refused_as(reply), "before_record");
    EXPECT_EQ(reply.at("record_start").as_int64(), t0 + 10 + kClockWindow);
    // The record's lines are added, the first one kept as it was; the new
    // record is another copy's, as the refusal names it.
    const std::string first = slurp(ep.record_file());
    ep.set_clock(t0 + 10 + kClockWindow);
    const std::string anew(reply.at("record").as_string());
    EXPECT_NE(anew, ep.record());
    ASSERT_EQ(refused_as(ep.open(
                  ep.post(ep.capture("exec", insert(), t0 + 10 + kClockWindow, nullptr, anew)))),
              "<ran>");
    const std::string after = slurp(ep.record_file());
    EXPECT_TRUE(after.starts_with(first)) << first << "\n" << after;
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n'),
              std::count(first.begin(), first.end(), '\n') + 1);
  }
  EXPECT_EQ(rows(), "4");
}

// The outcome of a request, asked for as a client whose reply was lost asks:
// the reply of one that ran, "not run" for one that never came (which then
// can never run), unknown once the record that knew it is gone.
TEST_F(TunnelReplay, TheStatusOfARequestIsItsRecordedOutcome) {
  PrivateEndpoint ep("tunnel_status");
  const records::HttpTunnelConfig cfg = *ep.profile().http_tunnel;
  const int64_t t0 = now();
  std::string ran, never;
  const std::string sent = ep.capture("exec", insert(), t0, &ran);
  const std::string held = ep.capture("exec", insert(), t0, &never);
  ASSERT_EQ(refused_as(ep.open(ep.post(sent))), "<ran>");

  const TunnelOutcome done = tunnel_request_status(cfg, ran, t0);
  ASSERT_EQ(done.kind, TunnelOutcome::Kind::done);
  EXPECT_EQ(done.reply.at("affected").as_int64(), 1);
  EXPECT_EQ(tunnel_request_status(cfg, never, t0).kind, TunnelOutcome::Kind::not_run);
  // Asked again, it stays so; and the request, should it still come, is
  // refused as seen.
  EXPECT_EQ(tunnel_request_status(cfg, never, t0).kind, TunnelOutcome::Kind::not_run);
  EXPECT_EQ(refused_as(ep.open(ep.post(held))), "replay");
  EXPECT_EQ(rows(), "1");

  // A batch's reply comes back with each statement's answer.
  const records::Connection c = ep.profile();
  json::object batch = tunnel_request_body(c, cfg, testenv::mysql_server().database, "batch", "");
  batch["batch"] =
      json::array{json::value(insert()), json::value("SELECT COUNT(*) FROM " + table_)};
  batch["v"] = kTunnelProtocol;
  batch["ts"] = t0;
  const std::string batch_nonce = random_hex(16);
  batch["nonce"] = batch_nonce;
  batch["record"] = ep.record();
  ASSERT_EQ(refused_as(ep.open(
                ep.post(tunnel_encrypt(parse_tunnel_key(ep.key()), json::serialize(batch))))),
            "<ran>");
  const TunnelOutcome both = tunnel_request_status(cfg, batch_nonce, t0);
  ASSERT_EQ(both.kind, TunnelOutcome::Kind::done);
  const json::array& results = both.reply.at("results").as_array();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].at("affected").as_int64(), 1);
  EXPECT_EQ(results[1].at("rows").as_array()[0].as_array()[0].as_string(), "2");
  EXPECT_EQ(rows(), "2");

  // The record's folder removed on the host: asked as the program asks,
  // for the copy it sealed the request for, the answer names that cause,
  // not another copy of the script.
  fs::remove_all(ep.record_dir());
  for (const std::string& record : {std::string(), ep.record()}) {
    const TunnelOutcome lost = tunnel_request_status(cfg, ran, t0, record);
    EXPECT_EQ(lost.kind, TunnelOutcome::Kind::unknown);
    EXPECT_EQ(lost.why,
              "the tunnel script's record of requests began anew since the request was sent (its "
              "folder was removed or emptied on the host)");
    EXPECT_FALSE(lost.other_copy);
  }
}

TEST_F(TunnelReplay, ABurstOfConcurrentCopiesRunsOnce) {
  PrivateEndpoint ep("tunnel_burst");
  const int64_t t0 = now();
  ep.set_clock(t0);
  const std::string captured = ep.capture("exec", insert(), t0);
  for (const int64_t clock : {t0, t0 + 300}) {
    SCOPED_TRACE(clock - t0);
    ep.set_clock(clock);
    std::atomic<int> ran{0}, replays{0}, other{0};
    std::mutex said_lock;
    std::string said;  // what the odd answers were
    std::vector<std::thread> threads;
    for (int i = 0; i < 30; ++i)
      threads.emplace_back([&] {
        std::string why;
        // A copy the loaded machine's web server dropped unanswered is sent
        // once more: one more copy of the same request, which must not run.
        for (int attempt = 0; attempt < 2 && why.empty(); ++attempt) {
          try {
            why = refused_as(ep.open(ep.post(captured)));
          } catch (const std::exception& e) {
            std::lock_guard l(said_lock);
            said += std::string(e.what()) + "; ";
          }
        }
        (why == "<ran>" ? ran : why == "replay" ? replays : other)++;
        if (!why.empty() && why != "<ran>" && why != "replay") {
          std::lock_guard l(said_lock);
          said += why + "; ";
        }
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ran + replays, 30) << said;
    EXPECT_EQ(other, 0) << said;
    EXPECT_EQ(ran, clock == t0 ? 1 : 0);
  }
  EXPECT_EQ(rows(), "1");
  // The record holds the one nonce and nothing was left half-written.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(ep.record_dir())) names.insert(e.path().filename());
  // The record, its lock, .htaccess and the outcome of the one that ran.
  EXPECT_EQ(names.size(), 4u);
  EXPECT_EQ(names.count(".htaccess"), 1u);
}

TEST_F(TunnelReplay, ARecordThatIsALinkOrAnotherUsersIsRefused) {
  PrivateEndpoint ep("tunnel_record_file");
  ASSERT_EQ(refused_as(ep.open(ep.post(ep.capture("exec", insert(), now())))), "<ran>");
  const fs::path record = ep.record_file();
  ASSERT_FALSE(record.empty());
  struct stat st {};
  ASSERT_EQ(::stat(ep.record_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const fs::path elsewhere = ep.record_dir().parent_path() / "elsewhere";
  put(elsewhere, "not a record\n");
  const std::string saved = slurp(record);
  fs::remove(record);
  fs::create_symlink(elsewhere, record);
  const json::object linked = ep.open(ep.post(ep.capture("exec", insert(), now())));
  EXPECT_EQ(refused_as(linked), "record");
  EXPECT_NE(std::string_view(linked.at("error").as_string())
                .find("cannot keep its record of requests in " + ep.record_dir().string()),
            std::string_view::npos);
  EXPECT_EQ(slurp(elsewhere), "not a record\n");
  fs::remove(record);

  if (::geteuid() == 0) {  // only root can give a file away
    put(record, saved);
    ASSERT_EQ(::chown(record.c_str(), 65534, 65534), 0);
    EXPECT_EQ(refused_as(ep.open(ep.post(ep.capture("exec", insert(), now())))), "record");
    ASSERT_EQ(::chown(record.c_str(), 0, 0), 0);
    EXPECT_EQ(refused_as(ep.open(ep.post(ep.capture("exec", insert(), now())))), "<ran>");
    EXPECT_EQ(rows(), "2");
  } else {
    EXPECT_EQ(rows(), "1");
  }
}

TEST_F(TunnelReplay, TheDefaultRecordIsAPrivateFolderBesideTheScript) {
  PrivateEndpoint ep("tunnel_default_record", false);
  ASSERT_EQ(refused_as(ep.open(ep.post(ep.capture("exec", insert(), now())))), "<ran>");
  // Named from the key, so only the key's holder can name it.
  const test::CommandResult name =
      test::sh("php -r \"echo substr(hash('sha256', 'quor-record-dir:' . hex2bin('" + ep.key() +
               "')), 0, 32);\"");
  ASSERT_EQ(name.status, 0) << name.out;
  const fs::path dir = ep.script().parent_path() / (".quor_" + name.out);
  struct stat st {};
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0) << dir;
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_NE(slurp(dir / ".htaccess").find("Require all denied"), std::string::npos);
  bool recorded = false;
  for (const auto& f : fs::directory_iterator(dir))
    recorded = recorded || (f.path().filename().string().starts_with("quor_seen_") &&
                            slurp(f.path()).starts_with("quor-record "));
  EXPECT_TRUE(recorded);
  EXPECT_EQ(rows(), "1");

  // A link in the folder's place is refused, not followed nor passed over.
  fs::remove_all(dir);
  testenv::TempDir elsewhere;
  fs::create_directory_symlink(elsewhere.path(), dir);
  EXPECT_EQ(refused_as(ep.open(ep.post(ep.capture("exec", insert(), now())))), "record");
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  fs::remove(dir);
  EXPECT_EQ(rows(), "1");
}

// What requests leave beside the script: outcomes of writes only, with no
// value a statement read or returned in the clear, and none once it can
// no longer be asked about.
TEST_F(TunnelReplay, NoFileBesideTheScriptHoldsARowInTheClear) {
  PrivateEndpoint ep("tunnel_clear_rows", false);
  const records::Connection c = ep.profile();
  const std::string db = testenv::mysql_server().database;
  const std::string mark = "qclear" + random_hex(8);
  tunnel_batch_read(c, db, {"SELECT '" + mark + "-read'"});
  tunnel_batch(c, db, {insert(), "SELECT '" + mark + "-batch'", "SELECT '" + mark + "' + 0"});
  const TunnelResult returned = tunnel_exec(
      c, db, "INSERT INTO " + table_ + " (v) VALUES (1) RETURNING id, '" + mark + "-exec'");
  ASSERT_EQ(returned.rows.size(), 1u);
  EXPECT_EQ(rows(), "2");

  const fs::path www = ep.script().parent_path();
  EXPECT_EQ(files_holding(www, mark), std::vector<fs::path>{});
  // The two writes kept their outcomes, the read none.
  const test::CommandResult name =
      test::sh("php -r \"echo substr(hash('sha256', 'quor-record-dir:' . hex2bin('" + ep.key() +
               "')), 0, 32);\"");
  ASSERT_EQ(name.status, 0) << name.out;
  std::vector<fs::path> outcomes;
  for (const auto& f : fs::directory_iterator(www / (".quor_" + name.out)))
    if (f.path().filename().string().starts_with("quor_run_")) outcomes.push_back(f.path());
  ASSERT_EQ(outcomes.size(), 2u);

  // An outcome older than the record's window goes with the next write.
  const int64_t later = now() + 2 * kClockWindow + 5;
  ep.set_clock(later);
  ASSERT_EQ(refused_as(ep.open(ep.post(ep.capture("exec", insert(), later)))), "<ran>");
  for (const fs::path& f : outcomes) EXPECT_FALSE(fs::exists(f)) << f;
}

// A second copy of the script (another folder, another web server) keeps
// a record of its own: a request sealed for the first copy, captured, is
// refused by the second, one sealed for none by both, and each copy names
// its own record.
TEST_F(TunnelReplay, ARequestSealedForOneCopyIsRefusedByAnother) {
  PrivateEndpoint ep("tunnel_copy_a");
  testenv::TempDir other;
  std::string text = slurp(ep.script());
  replace_once(text, ep.record_dir().string(), (other.path() / "record").string());
  const std::string file = "tunnel_copy_b_" + std::to_string(::getpid()) + ".php";
  const fs::path copy = ep.script().parent_path() / file;
  put(copy, text);
  struct Gone {
    fs::path p;
    ~Gone() {
      std::error_code ec;
      fs::remove(p, ec);
    }
  } gone{copy};
  const std::string copy_url = testenv::php_server().url + "/" + file;
  const auto post_to = [&](const std::string& url, const std::string& body) {
    core::HttpRequest r;
    r.method = "POST";
    r.url = url;
    r.body = body;
    return ep.open(core::tunnel_http_client().send(r));
  };
  // The second copy's record begins a window before now, as one in use.
  const int64_t t = now();
  ep.set_clock(t - kClockWindow);
  const json::object b_ping = post_to(copy_url, ep.capture("ping", "", t - kClockWindow));
  ep.set_clock(t);
  const json::object a_ping = ep.open(ep.post(ep.capture("ping", "", t)));
  const std::string a(a_ping.at("record").as_string()), b(b_ping.at("record").as_string());
  EXPECT_NE(a, b);

  const std::string captured = ep.capture("exec", insert(), t, nullptr, a);
  EXPECT_EQ(refused_as(ep.open(ep.post(captured))), "<ran>");
  const json::object at_b = post_to(copy_url, captured);
  EXPECT_EQ(refused_as(at_b), "elsewhere");
  EXPECT_EQ(at_b.at("record").as_string(), b);
  // Sealed for no copy, a request runs at none: each refuses it and names
  // itself, so only the copy the program seals it for next runs it.
  for (const std::string& url : {ep.url(), copy_url}) {
    const json::object unnamed =
        post_to(url, ep.capture("exec", insert(), t, nullptr, PrivateEndpoint::kNoCopy));
    EXPECT_EQ(refused_as(unnamed), "unnamed") << url;
    EXPECT_EQ(unnamed.at("record").as_string(), url == ep.url() ? a : b);
  }
  EXPECT_EQ(rows(), "1");
}

// An outcome whose last line was cut as it was written (a disk that filled)
// tells only what it holds whole: the statement ended, the reply is not
// known.
TEST_F(TunnelReplay, AnOutcomeCutShortTellsOnlyItsWholeLines) {
  PrivateEndpoint ep("tunnel_cut_outcome");
  const records::HttpTunnelConfig cfg = *ep.profile().http_tunnel;
  const int64_t t0 = now();
  std::string nonce;
  ASSERT_EQ(refused_as(ep.open(ep.post(ep.capture("exec", insert(), t0, &nonce)))), "<ran>");
  const fs::path outcome = ep.record_dir() / ("quor_run_" + nonce);
  const std::string text = slurp(outcome);
  const size_t reply_at = text.rfind("\ne ");
  ASSERT_NE(reply_at, std::string::npos) << text;
  fs::resize_file(outcome, reply_at + 1 + (text.size() - reply_at - 1) / 2);

  const TunnelOutcome cut = tunnel_request_status(cfg, nonce, t0);
  ASSERT_EQ(cut.kind, TunnelOutcome::Kind::died);
  ASSERT_EQ(cut.results.size(), 1u);
  EXPECT_EQ(cut.results[0].at("affected").as_int64(), 1);
  EXPECT_EQ(rows(), "1");
}

TEST_F(TunnelReplay, ARequestStampedBeforeANewRecordIsSentOnceMore) {
  PrivateEndpoint ep("tunnel_restart");
  // The host's clock a few seconds ahead: a fresh record begins after this
  // computer's stamp, and the one repeat is stamped from the record's start.
  ep.set_clock(now() + 5);
  TunnelResult r = tunnel_exec(ep.profile(), testenv::mysql_server().database, insert());
  EXPECT_EQ(r.affected, 1u);
  EXPECT_EQ(rows(), "1");
  fs::remove(ep.record_file());
  TunnelBatchReply b =
      tunnel_batch(ep.profile(), testenv::mysql_server().database, {insert(), insert()});
  EXPECT_EQ(b.results.size(), 2u);
  EXPECT_EQ(rows(), "3");
}

TEST_F(TunnelReplay, AClockOutsideTheWindowIsNamedWithTheDifference) {
  PrivateEndpoint ep("tunnel_skew");
  struct Case {
    int64_t host_ahead;
    const char* which;
  };
  for (const Case& c :
       {Case{1000, "the host's is ahead"}, Case{-7200, "this computer's is ahead"}}) {
    SCOPED_TRACE(c.host_ahead);
    ep.set_clock(now() + c.host_ahead);
    const int64_t before = now();
    for (const std::function<void()>& run : std::vector<std::function<void()>>{
             [&] { tunnel_exec(ep.profile(), testenv::mysql_server().database, insert()); },
             [&] { tunnel_test_connection(ep.profile()); }}) {
      std::string text;
      try {
        run();
      } catch (const Error& e) {
        text = e.text();
      }
      const int64_t after = now();
      const int64_t lo = std::abs(c.host_ahead) - (after - before) - 1;
      const int64_t hi = std::abs(c.host_ahead) + (after - before) + 1;
      bool named = false;
      for (int64_t n = lo; n <= hi; ++n)
        named = named || text == fmt::format(
                                     "The request was refused and did not run: the host's clock "
                                     "differs from this computer's by {} s ({}), more than the 300 "
                                     "s the tunnel allows; set the wrong clock right.",
                                     n, c.which);
      EXPECT_TRUE(named) << text;
    }
  }
  EXPECT_EQ(rows(), "0");
}

// Server errors through the tunnel and on the direct road: the same kind,
// number, SQLSTATE and text, also for a statement inside a batch.
TEST_F(TunnelReplay, ServerErrorsKeepTheirKindAndCodeOnBothRoads) {
  db_->execute("INSERT INTO " + table_ + " (id, v) VALUES (1, 1)");
  const records::Connection tunnel = testenv::tunnel_profile();
  const std::string& dbname = testenv::mysql_server().database;
  const std::string dup = "INSERT INTO " + table_ + " (id, v) VALUES (1, 2)";
  struct Case {
    const char* what;
    std::string sql;
    int code;
    const char* sqlstate;
  };
  const std::vector<Case> cases = {
      {"duplicate key", dup, 1062, "23000"},
      {"syntax", "SELEC 1", 1064, "42000"},
      {"no such table", "SELECT * FROM no_such_table_here", 1146, "42S02"},
      {"out of range", "SELECT CAST(1 AS UNSIGNED) - 2", 1690, "22003"},
  };
  auto caught = [](const std::function<void()>& f) -> std::optional<Error> {
    try {
      f();
    } catch (const Error& e) {
      return e;
    }
    return std::nullopt;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<Error> direct_error = caught([&] { db_->execute(c.sql); });
    ASSERT_TRUE(direct_error);
    EXPECT_EQ(direct_error->kind(), ErrorKind::mysql);
    EXPECT_EQ(direct_error->code(), c.code);
    EXPECT_EQ(direct_error->sqlstate(), c.sqlstate);
    std::vector<std::pair<const char*, std::optional<Error>>> tunnel_errors = {
        {"exec", caught([&] { tunnel_exec(tunnel, dbname, c.sql); })},
        {"query", caught([&] { tunnel_query(tunnel, dbname, c.sql); })},
        {"checked batch", caught([&] {
           tunnel_batch_checked(tunnel, dbname, {"SELECT 1", c.sql});
         })},
    };
    const TunnelBatchReply batch = tunnel_batch(tunnel, dbname, {"SELECT 1", c.sql, "SELECT 3"});
    ASSERT_EQ(batch.results.size(), 2u);
    ASSERT_EQ(batch.errors.size(), 2u);
    EXPECT_FALSE(batch.errors[0]);
    tunnel_errors.emplace_back("batch entry", batch.errors[1]);
    EXPECT_EQ(std::get<std::string>(batch.results[1]), direct_error->text());
    for (const auto& [road, e] : tunnel_errors) {
      SCOPED_TRACE(road);
      ASSERT_TRUE(e);
      EXPECT_EQ(e->kind(), direct_error->kind());
      EXPECT_EQ(e->code(), direct_error->code());
      EXPECT_EQ(e->sqlstate(), direct_error->sqlstate());
      EXPECT_EQ(std::string(e->text()), std::string(direct_error->text()));
    }
  }
  // A refused login keeps its kind and number; PHP's mysqli keeps no
  // SQLSTATE for a failed connect, so the tunnel's text goes without it.
  records::Connection wrong = tunnel;
  wrong.password = "not the password";
  const std::optional<Error> login = caught([&] { tunnel_query(wrong, dbname, "SELECT 1"); });
  const std::optional<Error> direct_login = caught([&] { direct("not the password"); });
  ASSERT_TRUE(login);
  ASSERT_TRUE(direct_login);
  EXPECT_EQ(direct_login->code(), 1045);
  EXPECT_EQ(login->kind(), direct_login->kind());
  EXPECT_EQ(login->code(), direct_login->code());
  EXPECT_EQ(direct_login->sqlstate(), "28000");
  EXPECT_EQ(login->sqlstate(), "");
  std::string without_state = direct_login->text();
  without_state.replace(without_state.find(" (28000)"), 8, "");
  EXPECT_EQ(std::string(login->text()), without_state);
  EXPECT_EQ(rows(), "1");
}

}  // namespace
}  // namespace quorsql::tunnels::http
