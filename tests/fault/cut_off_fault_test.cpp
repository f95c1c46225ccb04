// The real program killed (SIGKILL) while it works, and started again. A
// dump or an export cut off half way leaves its hidden partial file in the
// user's folder; the next start removes it and says what was cut off, where, and
// that the earlier file was kept. An outcome that no window heard before
// the kill (an import whose window went away) is told to the first window
// of the next run.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include <fmt/core.h>
#include <boost/json.hpp>

#include "core/files.hpp"
#include "fault/fault_db.hpp"
#include "fault/fault_servers.hpp"
#include "fault/window_requests.hpp"
#include "ipc_client.hpp"
#include "records/write.hpp"
#include "support/build_paths.hpp"

extern char** environ;

namespace quorsql::fault {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The cases of this program that keep outcomes in process (a window that
// goes away) keep them in an app-data folder of the run's own, not in the
// user's, where another run of the suite could take them.
struct PrivateAppData {
  PrivateAppData() {
    if (std::getenv("XDG_DATA_HOME")) return;
    char tmpl[] = "/tmp/quorsql-fault-data-XXXXXX";
    if (mkdtemp(tmpl)) {
      dir = tmpl;
      ::setenv("XDG_DATA_HOME", tmpl, 1);
    }
  }
  ~PrivateAppData() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
  fs::path dir;
} private_app_data;

// One run of the real program in browser mode, on an app-data folder of
// the test's own; its standard error goes to a file.
class ProgramRun {
 public:
  ProgramRun(const fs::path& data_home, const fs::path& err_file) : err_file_(err_file) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
      const std::string kv = *e;
      const auto eq = kv.find('=');
      if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    vars["XDG_DATA_HOME"] = data_home.string();
    vars["QUORSQL_SHELL"] = "browser";
    // No keyring under test: the key goes to its file at once.
    vars["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (data_home / "no-bus").string();
    vars.erase("QUORSQL_PORT");
    vars.erase("DISPLAY");
    vars.erase("WAYLAND_DISPLAY");
    std::vector<std::string> env_text;
    for (const auto& [k, v] : vars) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string binary = QUORSQL_BINARY;
    char* argv[] = {binary.data(), nullptr};

    int out[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    EXPECT_GE(err, 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err, 2);
    EXPECT_EQ(posix_spawn(&pid_, binary.c_str(), &fa, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(err);
    out_ = out[0];

    // The address is printed once start-up is done and the server serves.
    const std::regex printed(R"(http://127\.0\.0\.1:\d+/#token=[0-9a-f]{64})");
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (address_.empty() && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
      std::smatch m;
      if (std::regex_search(text, m, printed)) address_ = m.str();
    }
  }
  ~ProgramRun() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  const std::string& address() const { return address_; }
  std::string err() const { return core::read_file(err_file_); }
  // Ends the program as a crash or the OOM killer does: nothing of it runs.
  void kill_now() {
    ASSERT_EQ(::kill(pid_, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid_, &status, 0), pid_);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    pid_ = -1;
  }

 private:
  fs::path err_file_;
  pid_t pid_ = -1;
  int out_ = -1;
  std::string address_;
};

std::vector<std::string> take_outcomes(ipc_client::Channel& ws) {
  const auto answer = call(ws, R"({"id":90,"cmd":"take_unheard_outcomes","args":{}})");
  EXPECT_TRUE(answer.contains("ok")) << boost::json::serialize(answer);
  std::vector<std::string> out;
  if (answer.contains("ok"))
    for (const auto& t : answer.at("ok").as_array()) out.emplace_back(t.as_string());
  return out;
}

// A private folder for the test, with the app data and the user's files.
struct Folder {
  Folder() {
    char tmpl[] = "/tmp/quorsql-cut-off-XXXXXX";
    EXPECT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    fs::create_directories(root / "user");
  }
  ~Folder() { fs::remove_all(root); }
  fs::path root;
};

// The hidden partial files of `target` in its folder.
std::vector<fs::path> partials_of(const fs::path& target) {
  std::vector<fs::path> out;
  const std::string head = "." + target.filename().string() + ".part-";
  for (const auto& e : fs::directory_iterator(target.parent_path()))
    if (e.path().filename().string().starts_with(head)) out.push_back(e.path());
  return out;
}

TEST(CutOffFault, DumpOrExportKilledHalfWayIsSaidAtTheNextStartAndItsPartialFileGoes) {
  QUORSQL_REQUIRE_FAULT_SERVERS();
  FaultDb db(DbType::mariadb);
  db.admin_sql("CREATE TABLE big (id INT PRIMARY KEY, v VARCHAR(200))");
  // About 60 MB of text either way: long enough to be cut off while written.
  db.admin_sql("INSERT INTO big SELECT seq, REPEAT('x', 180) FROM seq_1_to_300000");
  struct Case {
    const char* file;
    const char* what;
    const char* command;  // the request's command and its arguments after "conn"
  };
  const Case cases[] = {
      {"shop.sql", "A dump",
       R"("dump_database","args":{{"conn":{},"database":{},"path":{},"includeData":true}})"},
      {"big.csv", "An export",
       R"("export_table","args":{{"conn":{},"database":{},"path":{},"table":"big","format":"csv"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Folder folder;
    const fs::path target = folder.root / "user" / c.file;
    std::ofstream(target) << "the file of yesterday\n";

    std::uintmax_t cut_at = 0;
    {
      ProgramRun first(folder.root / "data", folder.root / "first.err");
      ASSERT_NE(first.address(), "") << first.err();
      ipc_client::Channel ws(first.address());
      ws.write(R"({"id":1,"cmd":)" +
               fmt::format(fmt::runtime(c.command), records::to_json(db.profile()),
                           records::to_json(db.name()), records::to_json(target.string())) +
               "}");
      const auto deadline = std::chrono::steady_clock::now() + 60s;
      while (cut_at < (8u << 20) && std::chrono::steady_clock::now() < deadline) {
        for (const fs::path& p : partials_of(target)) {
          std::error_code ec;
          cut_at = std::max(cut_at, fs::file_size(p, ec));
        }
        std::this_thread::sleep_for(5ms);
      }
      ASSERT_GE(cut_at, 8u << 20) << "the partial file did not grow\n" << first.err();
      first.kill_now();
    }
    // What the kill leaves: the hidden file beside the earlier one.
    const std::vector<fs::path> left = partials_of(target);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(core::read_file(target), "the file of yesterday\n");

    ProgramRun second(folder.root / "data", folder.root / "second.err");
    ASSERT_NE(second.address(), "") << second.err();
    EXPECT_EQ(partials_of(target), std::vector<fs::path>{}) << "the partial file is still there";
    EXPECT_EQ(core::read_file(target), "the file of yesterday\n");
    const std::string said_prefix = fmt::format(
        "{} to {} was cut off: the program ended before the work was complete. The file at {} "
        "is as it was before the work began; its partial file {} (",
        c.what, target.string(), target.string(), left[0].string());
    const std::string err = second.err();
    const auto at = err.find("[start] " + said_prefix);
    ASSERT_NE(at, std::string::npos) << err;
    const std::string said = err.substr(at + 8, err.find('\n', at) - at - 8);
    EXPECT_TRUE(said.ends_with(" MB) was removed.")) << said;

    // The window of the next run is told the same, once.
    ipc_client::Channel ws(second.address());
    EXPECT_EQ(take_outcomes(ws), std::vector<std::string>{said});
    EXPECT_EQ(take_outcomes(ws), std::vector<std::string>{});
  }
}

TEST(CutOffFault, AnOutcomeNoWindowHeardIsToldAfterTheProgramWasKilled) {
  QUORSQL_REQUIRE_FAULT_SERVERS();
  FaultDb db(DbType::mariadb);
  // MyISAM keeps each row as it is written.
  db.admin_sql("CREATE TABLE t (id INTEGER PRIMARY KEY, v VARCHAR(80)) ENGINE=MyISAM");
  records::Connection profile = db.profile();
  profile.name = "Shop";
  Folder folder;
  const fs::path kept = folder.root / "data" / "com.quorsql.app" / "unheard_outcomes.json";
  const fs::path journal = folder.root / "data" / "com.quorsql.app" / "running_work.json";
  // The run is in the record of running work until it has told its outcome.
  const auto run_listed = [&] {
    std::ifstream in(journal);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find("An import of rows") != std::string::npos;
  };
  {
    ProgramRun first(folder.root / "data", folder.root / "first.err");
    ASSERT_NE(first.address(), "") << first.err();
    {
      ipc_client::Channel ws(first.address());
      // A request without its end, and the window goes.
      ASSERT_TRUE(ws.write_part(import_head(profile, 1) + rows_json(1, 15000) + ",", false));
      ASSERT_TRUE(db.wait_for("SELECT COUNT(*) FROM t", 1, true)) << "no row arrived";
      ws.drop();
    }
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while ((!fs::exists(kept) || run_listed()) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::exists(kept)) << "the outcome was not kept on the disk\n" << first.err();
    ASSERT_FALSE(run_listed()) << "the run stayed in the record of running work\n" << first.err();
    first.kill_now();
  }
  const std::uint64_t stored = db.number("SELECT COUNT(*) FROM t");
  EXPECT_GT(stored, 0u);

  ProgramRun second(folder.root / "data", folder.root / "second.err");
  ASSERT_NE(second.address(), "") << second.err();
  ipc_client::Channel ws(second.address());
  EXPECT_EQ(take_outcomes(ws),
            std::vector<std::string>{fmt::format(
                "The import into t of {} (Shop) did not receive all of its rows (the window "
                "closed before the request's rows were all sent). {} rows were stored; the rows "
                "after them did not arrive and were not stored.",
                db.name(), stored)});
  EXPECT_EQ(take_outcomes(ws), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(kept));
}

}  // namespace
}  // namespace quorsql::fault
