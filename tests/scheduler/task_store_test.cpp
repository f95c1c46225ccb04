// The scheduled-task store in a temporary app-data folder: the exact bytes
// of the file, the rules of each change, concurrent saves, and an
// unreadable file kept aside and reported instead of being overwritten.
#include "scheduler/task_store.hpp"

#include <sys/stat.h>

#include <thread>

#include <set>

#include <gtest/gtest.h>

#include "command_call.hpp"
#include "core/files.hpp"
#include "records/write.hpp"
#include "scheduler/scheduler_loop.hpp"
#include "scheduler_fixture.hpp"

namespace quorsql::scheduler {
namespace {

using records::ScheduledTask;
using testing::call;

// The tests here change the scheduled-task list through the store's functions and through named
// commands, then check it by reading the file's text or loading the list again. A change goes to
// disk at once, so no test needs a flush between a write and a read. The fixture supplies the
// folder, the file path and sample tasks, and the class adds only the suite's name. Steps inside a
// test build on each other: later checks count on the ids, run fields and files that earlier ones
// left.
class TaskStore : public testing::SchedulerFixture {};

// Keeps the list's order and repeated ids, so comparing the result checks the tasks' places as
// well as their presence.
std::vector<std::string> ids(const std::vector<ScheduledTask>& list) {
  std::vector<std::string> out;
  for (const auto& t : list) out.push_back(t.id);
  return out;
}

TEST_F(TaskStore, WritesTheExactFileAtomicallyAsAPrivateFile) {
  // These two checks must come before the first change: loading with no file gives an empty list
  // and must not create the file.
  EXPECT_TRUE(load_scheduled_tasks().empty());
  EXPECT_FALSE(std::filesystem::exists(store_file()));
  // Removing an id that is not there still writes the file, which is how an empty list reaches the
  // disk as "[]".
  remove_scheduled_task("none");
  EXPECT_EQ(read_text(store_file()), "[]");

  ScheduledTask t = task("t1");
  // The quotes and the line break make the expected text below cover JSON escaping.
  t.sql = "SELECT \"x\"\n";
  upsert_scheduled_task(t);
  // Two spaces of indent, unset optional fields written as null, and no line break at the end.
  EXPECT_EQ(read_text(store_file()),
            "[\n  {\n    \"id\": \"t1\",\n    \"name\": \"name of t1\",\n    \"conn_id\": "
            "\"nowhere\",\n    \"database\": \"db\",\n    \"action\": \"query\",\n    \"sql\": "
            "\"SELECT \\\"x\\\"\\n\",\n    \"output_path\": null,\n    \"interval_minutes\": 5,\n "
            "   \"last_run_at\": null,\n    \"last_status\": null,\n    \"enabled\": true\n  }\n]");
  struct stat st {};
  ASSERT_EQ(::stat(store_file().c_str(), &st), 0);
  // The mask drops the file-type bits of st_mode and leaves the permissions: read and write for
  // the owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(app_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Nothing but the file itself and its lock file is left in the folder.
  std::set<std::string> entries;
  for (const auto& e : std::filesystem::directory_iterator(app_dir()))
    entries.insert(e.path().filename().string());
  // A temporary file left behind by the write would show up here as a third entry.
  EXPECT_EQ(entries, (std::set<std::string>{"scheduled_tasks.json", "scheduled_tasks.json.lock"}));
  // The answer of the list is the compact form of the same record.
  EXPECT_EQ(call("list_scheduled_tasks", "{}"),
            (testing::Answer{true, records::to_json(std::vector<ScheduledTask>{t})}));
}

TEST_F(TaskStore, ChangesFollowTheirRules) {
  ScheduledTask a = task("a"), b = task("b");
  a.last_run_at = 5;
  a.last_status = "OK: 1 rows affected";
  upsert_scheduled_task(a);
  // The id b is new, so its run time is stored as given; the 9 is checked after the edit of a.
  b.last_run_at = 9;
  upsert_scheduled_task(b);
  // A save keeps the stored run fields and the task's place.
  ScheduledTask edited = task("a");
  edited.name = "renamed";
  // The edit brings its own status and no run time; neither may replace the stored "OK: 1 rows
  // affected" and 5.
  edited.last_status = "from the window";
  upsert_scheduled_task(edited);
  auto list = load_scheduled_tasks();
  ASSERT_EQ(ids(list), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(list[0].name, "renamed");
  EXPECT_EQ(list[0].last_run_at, 5u);
  EXPECT_EQ(list[0].last_status, "OK: 1 rows affected");
  EXPECT_EQ(list[1].last_run_at, 9u);

  // With a repeated id only the first is changed, and deletion takes both.
  write_text(store_file(), records::to_json(std::vector<ScheduledTask>{a, b, task("a")}, true));
  record_task_start("a", 70);
  // The result's time replaces the start's, so last_run_at goes from 70 to 80.
  record_task_result("a", 80, "ERR: x");
  list = load_scheduled_tasks();
  EXPECT_EQ(list[0].last_run_at, 80u);
  EXPECT_EQ(list[0].last_status, "ERR: x");
  // The third entry also has the id a, and its run time stays unset.
  EXPECT_EQ(list[2].last_run_at, std::nullopt);
  ScheduledTask renamed = task("c", "backup", "conn");
  renamed.database = "Db";
  upsert_scheduled_task(renamed);
  // Connection and database must both match, and the answer is the number of tasks changed: here
  // just c, since a and b are on another connection.
  EXPECT_EQ(retarget_scheduled_tasks("conn", "Db", "Db2"), 1u);
  EXPECT_EQ(retarget_scheduled_tasks("conn", "db", "x"), 0u);
  EXPECT_EQ(load_scheduled_tasks().back().database, "Db2");
  EXPECT_EQ(call("delete_scheduled_task", R"({"id":"a"})"), (testing::Answer{true, "null"}));
  EXPECT_EQ(ids(load_scheduled_tasks()), (std::vector<std::string>{"b", "c"}));
  // An id that is a number is refused, not turned into text.
  EXPECT_EQ(call("delete_scheduled_task", R"({"id":7})").ok, false);
}

TEST_F(TaskStore, ConcurrentSavesAreAllKept) {
  std::vector<std::thread> threads;
  for (int th = 0; th < 8; ++th)
    threads.emplace_back([th] {
      // Eight threads with 25 ids each give 200 tasks. The start records are mixed in so that two
      // kinds of read-change-write cycle overlap; if one worked on a stale list, it would drop
      // another thread's task.
      for (int i = 0; i < 25; ++i) {
        upsert_scheduled_task(task("t" + std::to_string(th) + "-" + std::to_string(i)));
        // Task 0 of this thread was saved in the first round, so the record finds its task in each
        // round.
        record_task_start("t" + std::to_string(th) + "-0", static_cast<uint64_t>(i));
      }
    });
  for (auto& t : threads) t.join();
  const auto list = load_scheduled_tasks();
  EXPECT_EQ(list.size(), 200u);
  std::set<std::string> unique;
  for (const auto& t : list) unique.insert(t.id);
  // The size alone could hide one lost task behind one stored twice; the distinct ids rule that
  // out.
  EXPECT_EQ(unique.size(), 200u);
}

// Finds the file set aside by the start of its name, since the rest varies. It returns an empty
// path when there is none, and a second match fails the test without stopping it.
std::filesystem::path only_aside(const std::filesystem::path& dir) {
  std::filesystem::path found;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().rfind("scheduled_tasks.json.unreadable-", 0) == 0) {
      EXPECT_TRUE(found.empty()) << "two files kept aside";
      found = e.path();
    }
  return found;
}

TEST_F(TaskStore, AnUnreadableFileIsKeptAsideAndShown) {
  const std::string broken = "[{\"id\": \"kept\", \"name\": \"\"}]";  // keys missing
  write_text(store_file(), broken);
  const auto saved =
      call("save_scheduled_task", "{\"task\":" + records::to_json(task("new")) + "}");
  EXPECT_FALSE(saved.ok) << "saved over an unreadable file";
  EXPECT_NE(saved.text.find("missing field `conn_id`"), std::string::npos) << saved.text;
  EXPECT_NE(saved.text.find("The file was kept as "), std::string::npos) << saved.text;
  const auto aside = only_aside(app_dir());
  ASSERT_FALSE(aside.empty());
  EXPECT_EQ(read_text(aside), broken);
  // The bad file was moved and not copied, so its old place is free for a new list.
  EXPECT_FALSE(std::filesystem::exists(store_file()));
  // The one who met it has shown it; the next list is the fresh, empty one.
  EXPECT_EQ(call("list_scheduled_tasks", "{}"), (testing::Answer{true, "[]"}));
  EXPECT_EQ(call("save_scheduled_task", "{\"task\":" + records::to_json(task("new")) + "}"),
            (testing::Answer{true, "null"}));
  EXPECT_EQ(ids(load_scheduled_tasks()), std::vector<std::string>{"new"});
  // Clears the first kept file, because only_aside accepts just one and the second half makes
  // another.
  std::filesystem::remove(aside);

  // Met by the scheduler first: the next list shows it once.
  write_text(store_file(), "not json");
  SchedulerHooks hooks;
  hooks.now = [] { return uint64_t{1}; };
  int started = 0;
  // Counts the jobs handed over and does not run them, so a start would be noticed without any
  // task work.
  hooks.start = [&](std::function<void()>) { ++started; };
  // The scan has no caller to answer, so it returns normally and leaves the error for the next
  // list command.
  scan_scheduled_tasks(hooks);
  EXPECT_EQ(started, 0);
  const auto shown = call("list_scheduled_tasks", "{}");
  EXPECT_FALSE(shown.ok);
  EXPECT_NE(shown.text.find("The scheduled tasks could not be read ("), std::string::npos)
      << shown.text;
  EXPECT_EQ(read_text(only_aside(app_dir())), "not json");
  // The error was given once; asking again answers with an empty list.
  EXPECT_EQ(call("list_scheduled_tasks", "{}"), (testing::Answer{true, "[]"}));
}

}  // namespace
}  // namespace quorsql::scheduler
