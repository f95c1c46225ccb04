// The program's own files when something else has them: two instances
// saving into one app-data folder at once, a key file that cannot be read,
// and a desktop keyring that is locked when the program starts. Each case
// runs the real program (browser mode) as processes of their own, drives
// them through their IPC channel as a window would, and then reads what the
// folder holds.
#include <fcntl.h>
#include <gio/gio.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <boost/json.hpp>

#include "fault/program_process.hpp"
#include "ipc_client.hpp"
#include "records/connection.hpp"
#include "records/scheduled_task.hpp"
#include "records/write.hpp"
#include "support/build_paths.hpp"
#include "support/server_profiles.hpp"
#include "support/testenv.hpp"

extern char** environ;

namespace quorsql::fault {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

void write_text(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// A folder of the test's own, removed afterwards.
class Scratch {
 public:
  Scratch() {
    char tmpl[] = "/tmp/quorsql-own-files-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path app_dir() const { return path_ / "data" / "com.quorsql.app"; }

 private:
  fs::path path_;
};

// The answers of `frames` (each with a distinct "id"), all sent before the
// first answer is read, so the program works on them at once. Keyed by id.
std::map<int64_t, json::object> calls(ipc_client::Channel& ws,
                                      const std::vector<std::string>& frames) {
  for (const auto& f : frames) ws.write(f);
  std::map<int64_t, json::object> answers;
  while (answers.size() < frames.size()) {
    auto v = json::parse(ws.read()).as_object();
    if (v.contains("id")) answers[v.at("id").as_int64()] = v;
  }
  return answers;
}

json::object call(ipc_client::Channel& ws, int64_t id, const std::string& cmd,
                  const std::string& args) {
  return calls(ws, {fmt::format(R"({{"id":{},"cmd":"{}","args":{}}})", id, cmd, args)}).at(id);
}

records::Connection profile(const std::string& id, const std::string& password) {
  records::Connection c;
  c.id = id;
  c.name = "profile " + id;
  c.host = "127.0.0.1";
  c.port = 3306;
  c.username = "app";
  c.password = password;
  return c;
}

std::string save_frame(int64_t id, const records::Connection& c) {
  return fmt::format(R"({{"id":{},"cmd":"save_connection","args":{{"conn":{}}}}})", id,
                     records::to_json(c));
}

records::ScheduledTask task(const std::string& id) {
  records::ScheduledTask t;
  t.id = id;
  t.name = "task " + id;
  t.conn_id = "nowhere";
  t.database = "db";
  t.action = "query";
  t.sql = "SELECT 1";
  t.interval_minutes = 60;
  t.enabled = false;  // never due: the scheduler leaves it alone
  return t;
}

// The profiles a program answers, by id.
std::map<std::string, records::Connection> loaded_profiles(ipc_client::Channel& ws, int64_t id) {
  const auto answer = call(ws, id, "load_connections", "{}");
  if (!answer.contains("ok")) throw std::runtime_error(json::serialize(answer));
  std::map<std::string, records::Connection> out;
  for (auto& c : records::connection_list_from_json_text(json::serialize(answer.at("ok"))))
    out[c.id] = c;
  return out;
}

std::string error_of(const json::object& answer) {
  return answer.contains("err") ? std::string(answer.at("err").as_string()) : "";
}

// A private folder and no display; `bus` the session bus to use (an
// address nothing listens on leaves the program without a keyring).
std::map<std::string, std::string> program_env(const Scratch& s, const std::string& bus) {
  return {{"XDG_DATA_HOME", (s.path() / "data").string()},
          {"HOME", s.path().string()},
          {"DISPLAY", ""},
          {"WAYLAND_DISPLAY", ""},
          {"QUORSQL_PORT", ""},
          {"DBUS_SESSION_BUS_ADDRESS", bus},
          {"QUORSQL_SHELL", "browser"}};
}

std::string no_bus(const Scratch& s) { return "unix:path=" + (s.path() / "no-bus").string(); }

// Two programs on one app-data folder (`dir` holds their output), each
// saving 20 profiles with passwords and 10 tasks from its window at once;
// then a third reads every one of them.
void two_instances_save_at_once(const fs::path& dir,
                                const std::map<std::string, std::string>& env) {
  constexpr int kProfiles = 20;
  constexpr int kTasks = 10;
  constexpr int kAi = 10;
  {
    ProgramProcess a(dir, "a", env, false);
    ProgramProcess b(dir, "b", env, false);
    ASSERT_NE(a.address(), "") << a.errors();
    ASSERT_NE(b.address(), "") << b.errors();
    ASSERT_NE(a.address(), b.address());
    std::map<std::string, std::map<int64_t, json::object>> answers;
    // Each window sends all its saves before it reads the first answer.
    auto save_all = [](const ProgramProcess& p, const std::string& name) {
      auto ws = p.window();
      std::vector<std::string> frames;
      for (int i = 0; i < kProfiles; ++i)
        frames.push_back(save_frame(
            i, profile(fmt::format("{}-{}", name, i), fmt::format("pw {} {} ✓", name, i))));
      for (int i = 0; i < kTasks; ++i)
        frames.push_back(
            fmt::format(R"({{"id":{},"cmd":"save_scheduled_task","args":{{"task":{}}}}})", 100 + i,
                        records::to_json(task(fmt::format("{}-{}", name, i)))));
      for (int i = 0; i < kAi; ++i)
        frames.push_back(fmt::format(
            R"({{"id":{},"cmd":"save_ai_connection","args":{{"conn":{{"id":"{}-{}","token":"tk {} {}"}}}}}})",
            200 + i, name, i, name, i));
      return calls(*ws, frames);
    };
    std::map<int64_t, json::object> from_a, from_b;
    std::vector<std::thread> windows;
    windows.emplace_back([&] { from_a = save_all(a, "a"); });
    windows.emplace_back([&] { from_b = save_all(b, "b"); });
    for (auto& t : windows) t.join();
    answers = {{"a", from_a}, {"b", from_b}};
    for (const auto& [name, mine] : answers) {
      ASSERT_EQ(mine.size(), static_cast<size_t>(kProfiles + kTasks + kAi));
      for (const auto& [id, answer] : mine)
        EXPECT_EQ(json::serialize(answer), fmt::format(R"({{"id":{},"ok":null}})", id)) << name;
    }
    EXPECT_EQ(a.stop(), 0) << a.errors();
    EXPECT_EQ(b.stop(), 0) << b.errors();
  }

  const fs::path app = fs::path(env.at("XDG_DATA_HOME")) / "com.quorsql.app";
  const auto stored = records::connection_list_from_json_text(read_text(app / "connections.json"));
  EXPECT_EQ(stored.size(), static_cast<size_t>(2 * kProfiles));
  for (const auto& c : stored) EXPECT_TRUE(c.password.starts_with("enc:v1:")) << c.id;

  // A third instance reads everything with the one key of the folder.
  ProgramProcess c(dir, "c", env, false);
  ASSERT_NE(c.address(), "") << c.errors();
  auto ws = c.window();
  const auto loaded = loaded_profiles(*ws, 1);
  std::set<std::string> lost, unreadable;
  for (const char* name : {"a", "b"})
    for (int i = 0; i < kProfiles; ++i) {
      const std::string id = fmt::format("{}-{}", name, i);
      auto it = loaded.find(id);
      if (it == loaded.end())
        lost.insert(id);
      else if (it->second.password != fmt::format("pw {} {} ✓", name, i))
        unreadable.insert(id);
    }
  EXPECT_EQ(loaded.size(), static_cast<size_t>(2 * kProfiles));
  EXPECT_TRUE(lost.empty()) << lost.size() << " profiles are lost, e.g. " << *lost.begin();
  EXPECT_TRUE(unreadable.empty()) << unreadable.size() << " passwords cannot be read, e.g. "
                                  << *unreadable.begin();

  const auto tasks = call(*ws, 2, "list_scheduled_tasks", "{}");
  ASSERT_TRUE(tasks.contains("ok")) << json::serialize(tasks);
  std::set<std::string> task_ids;
  for (const auto& t : tasks.at("ok").as_array())
    task_ids.insert(std::string(t.at("id").as_string()));
  EXPECT_EQ(task_ids.size(), static_cast<size_t>(2 * kTasks));

  const auto ai = call(*ws, 3, "load_ai_connections", "{}");
  ASSERT_TRUE(ai.contains("ok")) << json::serialize(ai);
  std::map<std::string, std::string> tokens;
  for (const auto& r : ai.at("ok").as_array())
    tokens[std::string(r.at("id").as_string())] = std::string(r.at("token").as_string());
  EXPECT_EQ(tokens.size(), static_cast<size_t>(2 * kAi));
  for (const char* name : {"a", "b"})
    for (int i = 0; i < kAi; ++i)
      EXPECT_EQ(tokens[fmt::format("{}-{}", name, i)], fmt::format("tk {} {}", name, i));
  EXPECT_EQ(c.stop(), 0);
}

TEST(OwnFilesFault, TwoInstancesSavingIntoOneFolderAtOnceLoseNothing) {
  Scratch scratch;
  two_instances_save_at_once(scratch.path(), program_env(scratch, no_bus(scratch)));
  // Without a keyring the one key is the file's.
  EXPECT_TRUE(fs::exists(scratch.app_dir() / "secret.key"));
}

// The files under `dir` (links not followed) with their contents, but the
// programs' own output.
std::map<fs::path, std::string> files_under(const fs::path& dir) {
  std::map<fs::path, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string ext = e.path().extension().string();
    if (e.is_regular_file() && ext != ".out" && ext != ".err") out[e.path()] = read_text(e.path());
  }
  return out;
}

// Runs the program with `folder` bind-mounted read-only in a mount
// namespace of its own, as after the disk's file system was remounted.
std::vector<std::string> read_only_mount_of(const fs::path& folder) {
  return {"/usr/bin/unshare",
          "--mount",
          "--map-root-user",
          "/bin/sh",
          "-c",
          R"(mount --bind "$1" "$1" && mount -o remount,ro,bind "$1" && shift && exec "$@")",
          "sh",
          folder.string()};
}

TEST(OwnFilesFault, AReadOnlyFolderRefusesEverySaveNamingItAndLosesNothing) {
  Scratch scratch;
  const auto env = program_env(scratch, no_bus(scratch));
  const fs::path app = scratch.app_dir();
  {
    ProgramProcess first(scratch.path(), "first", env, false);
    ASSERT_NE(first.address(), "") << first.errors();
    auto ws = first.window();
    int64_t id = 1;
    for (const char* p : {"keep", "rename", "delete"})
      ASSERT_EQ(error_of(call(*ws, id++, "save_connection",
                              fmt::format(R"({{"conn":{}}})",
                                          records::to_json(profile(p, "pw-" + std::string(p)))))),
                "");
    ASSERT_EQ(error_of(call(*ws, id++, "save_scheduled_task",
                            fmt::format(R"({{"task":{}}})", records::to_json(task("t1"))))),
              "");
    ASSERT_EQ(error_of(call(*ws, id++, "save_ai_connection",
                            R"({"conn":{"id":"ai1","name":"first","token":"tk-1"}})")),
              "");
    EXPECT_EQ(first.stop(), 0);
  }
  const auto before = files_under(scratch.path());
  ASSERT_EQ(before.count(app / "connections.json"), 1u);

  if (!fs::exists("/usr/bin/unshare")) {
    if (testenv::in_ci()) FAIL() << "/usr/bin/unshare is missing";
    GTEST_SKIP() << "/usr/bin/unshare is missing";
  }
  {
    ProgramProcess ro(scratch.path(), "ro", env, false, read_only_mount_of(app));
    ASSERT_NE(ro.address(), "") << ro.errors();
    auto ws = ro.window();
    // Reading goes on: the list, the passwords, the tasks.
    const auto loaded = loaded_profiles(*ws, 1);
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded.at("keep").password, "pw-keep");
    const auto tasks = call(*ws, 2, "list_scheduled_tasks", "{}");
    ASSERT_TRUE(tasks.contains("ok")) << json::serialize(tasks);
    EXPECT_EQ(tasks.at("ok").as_array().size(), 1u);

    const std::string refused = fmt::format(
        "Cannot save in the folder {}: Read-only file system. Nothing was changed.", app.string());
    records::Connection renamed = profile("rename", "pw-rename");
    renamed.name = "renamed";
    struct Save {
      const char* what;
      std::string cmd, args;
    };
    const std::vector<Save> saves = {
        {"new profile", "save_connection",
         fmt::format(R"({{"conn":{}}})", records::to_json(profile("new", "pw-new")))},
        {"rename", "save_connection", fmt::format(R"({{"conn":{}}})", records::to_json(renamed))},
        {"delete", "delete_connection", R"({"id":"delete"})"},
        {"task", "save_scheduled_task",
         fmt::format(R"({{"task":{}}})", records::to_json(task("t2")))},
        {"task deleted", "delete_scheduled_task", R"({"id":"t1"})"},
        {"AI connections", "save_ai_connections",
         R"({"conns":[{"id":"ai2","name":"second","token":"tk-2"}]})"},
        {"AI connection", "save_ai_connection", R"({"conn":{"id":"ai3","token":"tk-3"}})"},
        {"AI connection deleted", "delete_ai_connection", R"({"id":"ai1"})"},
    };
    int64_t id = 10;
    for (const auto& save : saves)
      EXPECT_EQ(error_of(call(*ws, id++, save.cmd, save.args)), refused) << save.what;
    EXPECT_EQ(loaded_profiles(*ws, id++).size(), 3u);
    EXPECT_EQ(ro.stop(), 0) << ro.errors();
  }
  // Nothing was written anywhere: not in the folder, not in the working folder.
  const auto after = files_under(scratch.path());
  std::vector<std::string> changed;
  for (const auto& [path, text] : after)
    if (before.count(path) == 0 || before.at(path) != text) changed.push_back(path.string());
  EXPECT_TRUE(changed.empty()) << changed.size() << " files written, e.g. " << changed.front();

  // Writable again: everything saved before is there as it was.
  ProgramProcess again(scratch.path(), "again", env, false);
  ASSERT_NE(again.address(), "") << again.errors();
  auto ws = again.window();
  const auto loaded = loaded_profiles(*ws, 1);
  ASSERT_EQ(loaded.size(), 3u);
  EXPECT_EQ(loaded.at("rename").name, "profile rename");
  EXPECT_EQ(loaded.count("delete"), 1u);
  const auto ai = call(*ws, 2, "load_ai_connections", "{}");
  ASSERT_TRUE(ai.contains("ok")) << json::serialize(ai);
  ASSERT_EQ(ai.at("ok").as_array().size(), 1u);
  EXPECT_EQ(ai.at("ok").as_array()[0].at("token"), "tk-1");
}

// A home folder that is not there (a network home not mounted yet): the
// program makes no look-alike of it, says so to every command that needs
// its data, and saves nothing.
TEST(OwnFilesFault, AMissingHomeIsSaidAndNothingIsMadeOrSaved) {
  Scratch scratch;
  const fs::path home = scratch.path() / "net" / "home";
  auto env = program_env(scratch, no_bus(scratch));
  env["HOME"] = home.string();
  env["XDG_DATA_HOME"] = "";
  ProgramProcess program(scratch.path(), "program", env, false);
  ASSERT_NE(program.address(), "") << program.errors();
  auto ws = program.window();
  const std::string missing = fmt::format(
      "The folder {} is not there, so the program's data folder {} cannot be made in it (a home "
      "folder on a network not mounted yet?). Nothing is read or saved there; start QuorSQL "
      "again once the folder is there.",
      home.string(), (home / ".local" / "share" / "com.quorsql.app").string());
  EXPECT_EQ(error_of(call(*ws, 1, "load_connections", "{}")), missing);
  EXPECT_EQ(error_of(call(*ws, 2, "save_connection",
                          fmt::format(R"({{"conn":{}}})", records::to_json(profile("p", "pw"))))),
            missing);
  EXPECT_EQ(error_of(call(*ws, 3, "save_scheduled_task",
                          fmt::format(R"({{"task":{}}})", records::to_json(task("t"))))),
            missing);
  EXPECT_EQ(program.stop(), 0) << program.errors();
  EXPECT_FALSE(fs::exists(scratch.path() / "net"));
}

// The app-data folder or the profiles' file made read-only by the user
// keeps its mode at start and after a save, and the save is refused as on
// a read-only mount. The program runs as the test user, for whom rights
// count.
struct ReadOnly {
  const char* name;
  bool folder;  // else the file
};

void PrintTo(const ReadOnly& c, std::ostream* os) { *os << c.name; }

class OwnFilesReadOnly : public ::testing::TestWithParam<ReadOnly> {};

TEST_P(OwnFilesReadOnly, KeepsItsModeAndRefusesTheSave) {
  const ReadOnly& c = GetParam();
  passwd* user = ::getpwnam(kTestUser);
  if (user == nullptr) {
    if (testenv::in_ci()) FAIL() << "no user " << kTestUser << " (scripts/testenv creates it)";
    GTEST_SKIP() << "no user " << kTestUser << " (scripts/testenv creates it)";
  }
  Scratch scratch;
  fs::create_directories(scratch.app_dir());
  for (const fs::path& p : {scratch.path(), scratch.path() / "data", scratch.app_dir()})
    ASSERT_EQ(::chown(p.c_str(), user->pw_uid, user->pw_gid), 0) << p;
  const auto env = program_env(scratch, no_bus(scratch));
  const fs::path app = scratch.app_dir();
  const fs::path profiles = app / "connections.json";
  {
    ProgramProcess first(scratch.path(), "first", env, true);
    ASSERT_NE(first.address(), "") << first.errors();
    auto ws = first.window();
    ASSERT_EQ(
        error_of(call(*ws, 1, "save_connection",
                      fmt::format(R"({{"conn":{}}})", records::to_json(profile("p1", "pw"))))),
        "");
    EXPECT_EQ(first.stop(), 0);
  }
  const fs::path held = c.folder ? app : profiles;
  const unsigned mode = c.folder ? 0500 : 0400;
  ASSERT_EQ(::chmod(held.c_str(), mode), 0);
  const std::string before = read_text(profiles);
  {
    ProgramProcess next(scratch.path(), "next", env, true);
    ASSERT_NE(next.address(), "") << next.errors();
    auto ws = next.window();
    EXPECT_EQ(mode_of(held), mode) << "changed at start";
    EXPECT_EQ(loaded_profiles(*ws, 1).at("p1").password, "pw");
    const std::string refused =
        c.folder ? fmt::format(
                       "Cannot save in the folder {}: Permission denied. Nothing was "
                       "changed.",
                       app.string())
                 : fmt::format("Cannot save {}: the file is read-only. Nothing was changed.",
                               profiles.string());
    EXPECT_EQ(
        error_of(call(*ws, 2, "save_connection",
                      fmt::format(R"({{"conn":{}}})", records::to_json(profile("p2", "pw"))))),
        refused);
    EXPECT_EQ(next.stop(), 0) << next.errors();
  }
  EXPECT_EQ(mode_of(held), mode);
  EXPECT_EQ(read_text(profiles), before);
  ::chmod(app.c_str(), 0700);  // so the scratch folder can be removed
}

INSTANTIATE_TEST_SUITE_P(Held, OwnFilesReadOnly,
                         ::testing::Values(ReadOnly{"Folder", true}, ReadOnly{"File", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// How a key file is made unusable, and how the user puts it right.
struct BrokenKey {
  const char* name;
  bool as_test_user;  // the program runs as the test user, for whom rights count
  void (*spoil)(const fs::path& key);
  void (*mend)(const fs::path& key, const std::string& original);
  const char* reason;  // in the error's parentheses
};

void PrintTo(const BrokenKey& c, std::ostream* os) { *os << c.name; }

class OwnFilesUnreadableKey : public ::testing::TestWithParam<BrokenKey> {};

TEST_P(OwnFilesUnreadableKey, IsAnErrorThatNamesTheFileAndNeverReplacesTheKey) {
  const BrokenKey& c = GetParam();
  Scratch scratch;
  fs::create_directories(scratch.app_dir());
  if (c.as_test_user) {
    passwd* user = ::getpwnam(kTestUser);
    if (user == nullptr) {
      if (testenv::in_ci()) FAIL() << "no user " << kTestUser << " (scripts/testenv creates it)";
      GTEST_SKIP() << "no user " << kTestUser << " (scripts/testenv creates it)";
    }
    for (const fs::path& p : {scratch.path(), scratch.path() / "data", scratch.app_dir()})
      ASSERT_EQ(::chown(p.c_str(), user->pw_uid, user->pw_gid), 0) << p;
  }
  const auto env = program_env(scratch, no_bus(scratch));
  const fs::path key = scratch.app_dir() / "secret.key";
  const fs::path profiles = scratch.app_dir() / "connections.json";
  {
    ProgramProcess first(scratch.path(), "first", env, c.as_test_user);
    ASSERT_NE(first.address(), "") << first.errors();
    auto ws = first.window();
    const auto saved =
        call(*ws, 1, "save_connection",
             fmt::format(R"({{"conn":{}}})", records::to_json(profile("p1", "pw-1"))));
    ASSERT_EQ(error_of(saved), "");
    EXPECT_EQ(first.stop(), 0);
  }
  const std::string original = read_text(key);
  ASSERT_EQ(original.size(), 44u);
  const std::string profiles_before = read_text(profiles);
  const std::string sealed =
      records::connection_list_from_json_text(profiles_before).at(0).password;
  ASSERT_TRUE(sealed.starts_with("enc:v1:"));

  c.spoil(key);
  const std::string spoiled = read_text(key);
  const unsigned spoiled_mode = mode_of(key);
  {
    ProgramProcess next(scratch.path(), "next", env, c.as_test_user);
    ASSERT_NE(next.address(), "") << next.errors();
    auto ws = next.window();
    // The profile is there, its password as it was stored.
    const auto loaded = loaded_profiles(*ws, 1);
    ASSERT_EQ(loaded.count("p1"), 1u);
    EXPECT_EQ(loaded.at("p1").password, sealed);
    // A new password cannot be sealed; the answer says which file and what to do.
    const std::string error =
        error_of(call(*ws, 2, "save_connection",
                      fmt::format(R"({{"conn":{}}})", records::to_json(profile("p2", "pw-2")))));
    EXPECT_EQ(error, fmt::format(
                         "The key file {} cannot be read ({}). The saved passwords are sealed with "
                         "the key in it and stay as they are; nothing was changed. Give the file "
                         "back its read rights for this user (or restore it from a backup) and "
                         "restart QuorSQL.",
                         key.string(), c.reason));
    EXPECT_EQ(next.stop(), 0);
  }
  EXPECT_EQ(read_text(key), spoiled) << "the key file was replaced";
  EXPECT_EQ(mode_of(key), spoiled_mode);
  EXPECT_EQ(read_text(profiles), profiles_before);

  // Put right as the answer said, and started again: the password is back.
  c.mend(key, original);
  ProgramProcess again(scratch.path(), "again", env, c.as_test_user);
  ASSERT_NE(again.address(), "") << again.errors();
  auto ws = again.window();
  EXPECT_EQ(loaded_profiles(*ws, 1).at("p1").password, "pw-1");
  EXPECT_EQ(read_text(key), original);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, OwnFilesUnreadableKey,
    ::testing::Values(
        BrokenKey{"NoReadRights", true, [](const fs::path& k) { ::chmod(k.c_str(), 0); },
                  [](const fs::path& k, const std::string&) { ::chmod(k.c_str(), 0600); },
                  "Permission denied"},
        BrokenKey{"Garbage", false, [](const fs::path& k) { write_text(k, "this is no key\n"); },
                  [](const fs::path& k, const std::string& original) { write_text(k, original); },
                  "it does not hold a key"}),
    [](const auto& info) { return std::string(info.param.name); });

// The desktop keyring of the private session bus, through its own D-Bus
// calls: its default collection locked, or unlocked with its password as
// the desktop's unlock prompt does. Answers the bus's error text, empty
// when done.
std::string keyring_call(bool lock, const std::string& password = "") {
  GError* e = nullptr;
  auto failed = [&e] {
    std::string text = e != nullptr ? e->message : "no reply";
    if (e != nullptr) g_error_free(e);
    return text;
  };
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (bus == nullptr) return failed();
  auto service_call = [&](const char* iface, const char* method, GVariant* args,
                          const GVariantType* reply) {
    return g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                       iface, method, args, reply, G_DBUS_CALL_FLAGS_NONE, 10000,
                                       nullptr, &e);
  };
  constexpr const char* kService = "org.freedesktop.Secret.Service";
  GVariant* alias =
      service_call(kService, "ReadAlias", g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"));
  if (alias == nullptr) {
    g_object_unref(bus);
    return failed();
  }
  const char* collection = nullptr;
  g_variant_get(alias, "(&o)", &collection);
  std::string error;
  if (lock) {
    GVariantBuilder paths;
    g_variant_builder_init(&paths, G_VARIANT_TYPE("ao"));
    g_variant_builder_add(&paths, "o", collection);
    GVariant* r =
        service_call(kService, "Lock", g_variant_new("(ao)", &paths), G_VARIANT_TYPE("(aoo)"));
    if (r == nullptr)
      error = failed();
    else
      g_variant_unref(r);
  } else {
    // A plain session: the password travels as it is, on this one connection.
    GVariant* opened = service_call(kService, "OpenSession",
                                    g_variant_new("(sv)", "plain", g_variant_new_string("")),
                                    G_VARIANT_TYPE("(vo)"));
    if (opened == nullptr) {
      error = failed();
    } else {
      GVariant* ignored = nullptr;
      const char* session = nullptr;
      g_variant_get(opened, "(v&o)", &ignored, &session);
      GVariant* secret = g_variant_new(
          "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1),
          "text/plain");
      GVariant* r = service_call("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                                 "UnlockWithMasterPassword",
                                 g_variant_new("(o@(oayays))", collection, secret), nullptr);
      if (r == nullptr)
        error = failed();
      else
        g_variant_unref(r);
      g_variant_unref(ignored);
      g_variant_unref(opened);
    }
  }
  g_variant_unref(alias);
  g_object_unref(bus);
  return error;
}

std::string self_path() {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  self[n] = '\0';
  return self;
}

// Runs `inner` (a hidden case below) inside a real Secret Service:
// gnome-keyring-daemon in a private D-Bus session with a throw-away keyring
// whose password the case knows, and a fresh app-data folder.
void in_a_keyring_session(const std::string& inner) {
  for (const char* tool : {"/usr/bin/dbus-run-session", "/usr/bin/gnome-keyring-daemon"}) {
    if (!fs::exists(tool)) {
      if (testenv::in_ci()) FAIL() << tool << " is missing";
      GTEST_SKIP() << tool << " is missing";
    }
  }
  Scratch scratch;
  fs::create_directories(scratch.path() / "run");
  fs::permissions(scratch.path() / "run", fs::perms::owner_all);
  const std::string password = "keyring-" + std::to_string(::getpid());
  const std::string h = scratch.path().string();
  const std::string cmd =
      "env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY HOME='" + h +
      "' XDG_DATA_HOME='" + h + "/data' XDG_RUNTIME_DIR='" + h + "/run' QUORSQL_TEST_SCRATCH='" +
      h + "' QUORSQL_TEST_KEYRING_PASSWORD='" + password +
      "' dbus-run-session -- sh -c '"
      "printf %s \"$QUORSQL_TEST_KEYRING_PASSWORD\" | "
      "gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec \"$0\" "
      "--gtest_also_run_disabled_tests --gtest_filter=OwnFilesKeyringInner.DISABLED_" +
      inner + "' '" + self_path() + "' 2>&1";
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = ::pclose(p);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

TEST(OwnFilesFault, AKeyringLockedAtStartIsAnErrorAndKeepsItsKey) {
  in_a_keyring_session("LockedAtStartThenUnlocked");
}

TEST(OwnFilesFault, AKeyringLockedAtStartIsAskedToUnlockByEveryRoadThatNeedsTheKey) {
  in_a_keyring_session("EveryRoadAsksTheKeyringToUnlock");
}

TEST(OwnFilesFault, TwoInstancesOnAFreshFolderKeepOneKeyInTheKeyring) {
  in_a_keyring_session("TwoInstancesMakeOneKey");
}

// The session of a hidden case: its folder, its keyring's password and the
// program's environment on its bus.
struct KeyringSession {
  fs::path dir, app;
  std::string password;
  std::map<std::string, std::string> env;
};

std::optional<KeyringSession> keyring_session() {
  const char* scratch_dir = std::getenv("QUORSQL_TEST_SCRATCH");
  const char* password = std::getenv("QUORSQL_TEST_KEYRING_PASSWORD");
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (scratch_dir == nullptr || password == nullptr || bus == nullptr) return std::nullopt;
  KeyringSession s;
  s.dir = scratch_dir;
  s.app = s.dir / "data" / "com.quorsql.app";
  s.password = password;
  s.env = {{"XDG_DATA_HOME", (s.dir / "data").string()},
           {"HOME", s.dir.string()},
           {"DISPLAY", ""},
           {"WAYLAND_DISPLAY", ""},
           {"QUORSQL_PORT", ""},
           {"DBUS_SESSION_BUS_ADDRESS", bus},
           {"QUORSQL_SHELL", "browser"}};
  return s;
}

// Both instances find no key at once; the one that makes it stores it in
// the keyring, and the other takes that one.
TEST(OwnFilesKeyringInner, DISABLED_TwoInstancesMakeOneKey) {
  const auto session = keyring_session();
  ASSERT_TRUE(session.has_value());
  two_instances_save_at_once(session->dir, session->env);
  EXPECT_TRUE(fs::exists(session->app / "secret.os"));
  EXPECT_FALSE(fs::exists(session->app / "secret.key"));
}

// The Unlock calls the program makes of the Secret Service, counted by a
// monitor of the session bus from its start to its end.
class UnlockCalls {
 public:
  explicit UnlockCalls(const fs::path& file) : file_(file) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args = {
        "/usr/bin/dbus-monitor", "--session",
        "type='method_call',interface='org.freedesktop.Secret.Service',member='Unlock'"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    // Listening once it has said so.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (read_text(file_).find("NameAcquired") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(20ms);
  }
  ~UnlockCalls() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // The calls seen so far; the monitor prints each one as it comes, so a
  // call made just before is waited for a moment.
  std::size_t seen(std::size_t at_least) const {
    const auto until = std::chrono::steady_clock::now() + 5s;
    for (;;) {
      const std::string text = read_text(file_);
      std::size_t n = 0;
      for (auto at = text.find("member=Unlock"); at != std::string::npos;
           at = text.find("member=Unlock", at + 1))
        ++n;
      if (n >= at_least || std::chrono::steady_clock::now() > until) return n;
      std::this_thread::sleep_for(20ms);
    }
  }

 private:
  fs::path file_;
  pid_t pid_ = -1;
};

// Runs only inside the session that in_a_keyring_session starts. A profile
// of the test server saved while the keyring was open, then the keyring
// locked as after a login that did not unlock it: the profile's Test, a
// connection of it and the editor's Save of its re-typed password each ask
// the Secret Service to unlock, and once it is, work.
TEST(OwnFilesKeyringInner, DISABLED_EveryRoadAsksTheKeyringToUnlock) {
  const auto session = keyring_session();
  ASSERT_TRUE(session.has_value());
  records::Connection saved = test::server_profile(records::DbType::mariadb, "keyring-locked");
  saved.name = "Shop";
  const std::string saved_json = fmt::format(R"({{"conn":{}}})", records::to_json(saved));
  {
    ProgramProcess first(session->dir, "first", session->env, false);
    ASSERT_NE(first.address(), "") << first.errors();
    auto ws = first.window();
    ASSERT_EQ(error_of(call(*ws, 1, "save_connection", saved_json)), "");
    EXPECT_EQ(first.stop(), 0);
  }
  const fs::path profiles = session->app / "connections.json";
  const std::string stored = read_text(profiles);
  ASSERT_EQ(keyring_call(true), "");
  UnlockCalls unlocks(session->dir / "asked.txt");
  ProgramProcess next(session->dir, "next", session->env, false);
  ASSERT_NE(next.address(), "") << next.errors();
  auto ws = next.window();
  // As the window has it: the password still sealed.
  records::Connection loaded = loaded_profiles(*ws, 1).at(saved.id);
  ASSERT_TRUE(loaded.password.starts_with("enc:v1:"));
  const std::string loaded_json = fmt::format(R"({{"conn":{}}})", records::to_json(loaded));
  records::Connection retyped = loaded;
  retyped.password = saved.password;
  const std::string locked =
      "The system keyring is locked (QuorSQL/master-key is in a locked collection), and it holds "
      "the master key of the saved passwords. Unlock it and try again.";
  struct Road {
    const char* what;
    std::string cmd, args;
  };
  const std::vector<Road> roads = {
      {"Test", "test_connection", loaded_json},
      {"connect", "list_databases", loaded_json},
      {"Save of the re-typed password", "save_connection",
       fmt::format(R"({{"conn":{}}})", records::to_json(retyped))},
  };
  int64_t id = 10;
  for (const Road& road : roads) {
    SCOPED_TRACE(road.what);
    const std::size_t before = unlocks.seen(0);
    EXPECT_EQ(error_of(call(*ws, id++, road.cmd, road.args)), locked);
    EXPECT_GT(unlocks.seen(before + 1), before) << "no unlock was asked";
  }
  EXPECT_EQ(read_text(profiles), stored);

  ASSERT_EQ(keyring_call(false, session->password), "");
  for (const Road& road : roads) {
    SCOPED_TRACE(road.what);
    EXPECT_EQ(error_of(call(*ws, id++, road.cmd, road.args)), "");
  }
  EXPECT_EQ(loaded_profiles(*ws, id++).at(saved.id).password, saved.password);
  EXPECT_EQ(next.stop(), 0) << next.errors();
}

// Runs only inside the session that in_a_keyring_session starts.
TEST(OwnFilesKeyringInner, DISABLED_LockedAtStartThenUnlocked) {
  const auto session = keyring_session();
  ASSERT_TRUE(session.has_value());
  const fs::path& dir = session->dir;
  const fs::path& app = session->app;
  const std::string& password = session->password;
  const auto& env = session->env;
  auto save = [](ipc_client::Channel& ws, int64_t id, const records::Connection& c) {
    return error_of(
        call(ws, id, "save_connection", fmt::format(R"({{"conn":{}}})", records::to_json(c))));
  };
  {
    ProgramProcess first(dir, "first", env, false);
    ASSERT_NE(first.address(), "") << first.errors();
    auto ws = first.window();
    ASSERT_EQ(save(*ws, 1, profile("p1", "pw-1")), "");
    EXPECT_EQ(first.stop(), 0);
  }
  // The key went to the keyring, not to a file.
  ASSERT_TRUE(fs::exists(app / "secret.os"));
  ASSERT_FALSE(fs::exists(app / "secret.key"));
  const std::string profiles_before = read_text(app / "connections.json");
  const std::string sealed =
      records::connection_list_from_json_text(profiles_before).at(0).password;

  ASSERT_EQ(keyring_call(true), "");
  // What the program asks of the Secret Service: an unlock, which brings
  // the desktop's prompt for the keyring's password (none can show here).
  const fs::path asked = dir / "asked.txt";
  pid_t monitor = -1;
  {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, asked.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args = {
        "/usr/bin/dbus-monitor", "--session",
        "type='method_call',interface='org.freedesktop.Secret.Service',member='Unlock'"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&monitor, argv[0], &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    // Listening once it has said so.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (read_text(asked).find("NameAcquired") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(20ms);
  }
  ProgramProcess next(dir, "next", env, false);
  ASSERT_NE(next.address(), "") << next.errors();
  auto ws = next.window();
  EXPECT_EQ(loaded_profiles(*ws, 1).at("p1").password, sealed);
  EXPECT_EQ(save(*ws, 2, profile("p2", "pw-2")),
            "The system keyring is locked (QuorSQL/master-key is in a locked collection), and it "
            "holds the master key of the saved passwords. Unlock it and try again.");
  ::kill(monitor, SIGTERM);
  ::waitpid(monitor, nullptr, 0);
  EXPECT_NE(read_text(asked).find("member=Unlock"), std::string::npos)
      << "the program never asked the keyring to unlock: " << read_text(asked);
  EXPECT_EQ(read_text(app / "connections.json"), profiles_before);
  EXPECT_FALSE(fs::exists(app / "secret.key"));

  // The user unlocks it; the program that asked takes the key from it.
  EXPECT_NE(keyring_call(false, "not the password"), "");
  ASSERT_EQ(keyring_call(false, password), "");
  EXPECT_EQ(loaded_profiles(*ws, 3).at("p1").password, "pw-1");
  EXPECT_EQ(save(*ws, 4, profile("p2", "pw-2")), "");
  EXPECT_EQ(next.stop(), 0);
  EXPECT_EQ(next.errors().find("removed from the OS store"), std::string::npos) << next.errors();

  // And every start after that finds the same key.
  ProgramProcess later(dir, "later", env, false);
  ASSERT_NE(later.address(), "") << later.errors();
  auto again = later.window();
  const auto loaded = loaded_profiles(*again, 1);
  EXPECT_EQ(loaded.at("p1").password, "pw-1");
  EXPECT_EQ(loaded.at("p2").password, "pw-2");
  EXPECT_FALSE(fs::exists(app / "secret.key"));
}

}  // namespace
}  // namespace quorsql::fault
