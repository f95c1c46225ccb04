/*
 * Drives the real dispatcher with a small table of made-up commands and checks what comes back
 * through the responder. A call is matched by name, its arguments are read one by one inside the
 * command body, and the returned text or the thrown error becomes the answer. The mode given at
 * registration decides whether that happens on the calling thread or on a worker. Most tests use
 * run_command, which waits for the answer, while a few build an Invocation by hand to inspect it
 * or to attach table data.
 */
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "command/args.hpp"
#include "core/error.hpp"
#include "support/command_call.hpp"

namespace quorsql::command {
namespace {

using test::run_command;

// A table with commands shaped like the real ones, so every argument rule
// can be driven through the real dispatcher.
CommandTable fixture_table() {
  // The commands answer with hand-built JSON, so expected answers can be compared as plain
  // strings.
  CommandTable t;
  // list_tables(conn, database): answers what it read.
  t.add("list_tables", Mode::task, [](Args& a) {
    // Arguments are checked in the order the body asks for them. With both of them bad, the error
    // is about conn, because it is read first.
    auto conn = a.required<std::string>("conn");
    auto database = a.required<std::string>("database");
    return "[\"" + conn + "\",\"" + database + "\"]";
  });
  // execute_query(sql, maxRows?, tags?): reports which optionals were given.
  t.add("execute_query", Mode::task, [](Args& a) {
    auto sql = a.required<std::string>("sql");
    // An optional argument may be absent or null, but a value of the wrong type is still an error.
    auto max_rows = a.optional<uint32_t>("maxRows");
    auto tags = a.optional<std::vector<std::string>>("tags");
    return "{\"sql\":\"" + sql +
           "\",\"maxRows\":" + (max_rows ? std::to_string(*max_rows) : "null") +
           ",\"tags\":" + (tags ? std::to_string(tags->size()) : "null") + "}";
  });
  // This and the next command throw different exception types, to show that the dispatcher turns
  // both into a failed answer.
  t.add("save_row", Mode::task,
        [](Args&) -> std::string { throw Error("PK vrijednost je potrebna za UPDATE"); });
  t.add("failing_std", Mode::at_once,
        [](Args&) -> std::string { throw std::runtime_error("plain failure"); });
  t.add("thread_at_once", Mode::at_once, [](Args&) { return std::string("1"); });
  t.add("thread_short", Mode::short_task, [](Args&) { return std::string("2"); });
  t.add("thread_task", Mode::task, [](Args&) { return std::string("3"); });
  // keep_rows(rows): takes its rows out of the request; answers them and what
  // the request still holds under that key.
  t.add("keep_rows", Mode::task, [](Args& a) {
    // Taking moves the value out but leaves the key in place with null, which is why the lookup
    // afterwards can be dereferenced.
    const boost::json::value rows = a.take("rows");
    return "[" + boost::json::serialize(rows) + "," + boost::json::serialize(*a.lookup("rows")) +
           "]";
  });
  // table_rows(rows as a table): answers its rows' widths and first cells.
  t.add("table_rows", Mode::task,
        [](Args& a) {
          const core::TextTable rows = a.take_table("rows");
          std::string out;
          for (std::size_t r = 0; r < rows.rows(); ++r) {
            // Rows may differ in width, and an empty one has no cell 0 to ask for. An empty row
            // and a null first cell both print a dash, and the width in front tells them apart:
            // 0:- against 1:-.
            const auto first = rows.width(r) ? rows.cell(r, 0) : std::nullopt;
            out += std::to_string(rows.width(r)) + ":" + (first ? std::string(*first) : "-") + ";";
          }
          return "\"" + out + "\"";
        },
        {"rows"});
  return t;
}

// One table serves all the tests that need these commands. It is built on first use and, being
// static, is still there for work that runs on other threads.
const CommandTable& fixture() {
  static const CommandTable t = fixture_table();
  return t;
}

TEST(Dispatch, NamesMatchOnlyWhenWholeAndExact) {
  // The list varies letter case, blanks, a trailing newline, a shortened name, a longer name and
  // an empty one. None of them may be trimmed or folded into save_row.
  for (std::string name :
       {"Save_row", "SAVE_ROW", "save_row ", " save_row", "save", "save_rows", "", "save_row\n"}) {
    Invocation inv;
    inv.name = name;
    inv.payload = boost::json::object();
    bool responded = false;
    inv.respond = [&](Answer) { responded = true; };
    EXPECT_FALSE(dispatch_command(fixture(), inv)) << "[" << name << "]";
    EXPECT_FALSE(responded);
    // Refusing must not move anything out of the invocation, so that the caller can still use the
    // name and the responder to report the unknown command.
    EXPECT_EQ(inv.name, name) << "a declined invocation stays untouched";
    EXPECT_TRUE(inv.respond) << "a declined invocation keeps its responder";
    EXPECT_EQ(not_found_text(inv.name), "Command " + name + " not found");
  }
  // A control: the exact name is accepted, so the refusals above are due to the spelling. The
  // command itself fails, but it was dispatched.
  EXPECT_TRUE(run_command(fixture(), "save_row", "{}").dispatched);
}

TEST(Dispatch, ArgumentErrors) {
  struct Case {
    const char* command;
    std::optional<std::string> args;  // nullopt: bytes payload
    std::string error;
  };
  // The texts are compared in full, so their wording is fixed by these cases. An absent key, a
  // null and a wrong type give three different reasons for a required argument. An array payload
  // such as [1,2] counts as lacking the key, while a bytes payload has its own text. With maxRows
  // -1 and tags 7 the error names maxRows, and once maxRows is 3 the one about tags appears.
  const Case cases[] = {
      {"list_tables", R"({"conn":"c"})",
       "invalid args `database` for command `list_tables`: command list_tables missing required "
       "key database"},
      // snake_case and other spellings count as absent
      {"list_tables", R"({"conn":"c","Database":"d","data_base":"d"})",
       "invalid args `database` for command `list_tables`: command list_tables missing required "
       "key database"},
      {"list_tables", R"({"conn":"c","database":5})",
       "invalid args `database` for command `list_tables`: invalid type: integer `5`, expected a "
       "string"},
      {"list_tables", R"({"conn":"c","database":null})",
       "invalid args `database` for command `list_tables`: invalid type: null, expected a string"},
      // the first failing argument in parameter order wins, whatever the key order
      {"list_tables", R"({"database":[],"conn":true})",
       "invalid args `conn` for command `list_tables`: invalid type: boolean `true`, expected a "
       "string"},
      {"list_tables", std::nullopt,
       "invalid args `conn` for command `list_tables`: command list_tables expected a value for "
       "key conn but the "
       "IPC call used a bytes payload"},
      {"list_tables", "[1,2]",
       "invalid args `conn` for command `list_tables`: command list_tables missing required key "
       "conn"},
      {"execute_query", R"({"sql":"x","maxRows":-1,"tags":7})",
       "invalid args `maxRows` for command `execute_query`: invalid value: integer `-1`, expected "
       "u32"},
      {"keep_rows", R"({"Rows":[]})",
       "invalid args `rows` for command `keep_rows`: command keep_rows missing required key rows"},
      {"keep_rows", std::nullopt,
       "invalid args `rows` for command `keep_rows`: command keep_rows expected a value for key "
       "rows but the IPC call used a bytes payload"},
      {"execute_query", R"({"sql":"x","maxRows":3,"tags":7})",
       "invalid args `tags` for command `execute_query`: invalid type: integer `7`, expected a "
       "sequence"},
  };
  for (const Case& c : cases) {
    auto out = run_command(fixture(), c.command, c.args);
    ASSERT_TRUE(out.dispatched);
    EXPECT_FALSE(out.answer.ok) << c.command << " " << c.args.value_or("<bytes>");
    EXPECT_EQ(out.answer.text, c.error) << c.args.value_or("<bytes>");
  }
}

TEST(Dispatch, OptionalAndExtraKeys) {
  struct Case {
    std::string args;
    std::string answer;
  };
  // The misspelt max_rows is ignored like any unknown key, so maxRows reads as null instead of
  // failing. Two tags are reported as their count, 2.
  const Case cases[] = {
      {R"({"sql":"a"})", R"({"sql":"a","maxRows":null,"tags":null})"},
      {R"({"sql":"a","maxRows":null,"tags":null})", R"({"sql":"a","maxRows":null,"tags":null})"},
      {R"({"sql":"a","max_rows":5})", R"({"sql":"a","maxRows":null,"tags":null})"},
      {R"({"sql":"a","maxRows":5,"tags":["x","y"],"extra":{"deep":[1]},"other":null})",
       R"({"sql":"a","maxRows":5,"tags":2})"},
  };
  for (const Case& c : cases) {
    auto out = run_command(fixture(), "execute_query", c.args);
    ASSERT_TRUE(out.answer.ok) << c.args << ": " << out.answer.text;
    EXPECT_EQ(out.answer.text, c.answer) << c.args;
  }
  // A taken argument leaves the request, which then holds null in its place.
  auto kept = run_command(fixture(), "keep_rows", R"({"rows":[[1,"a"],[2,null]]})");
  ASSERT_TRUE(kept.answer.ok) << kept.answer.text;
  EXPECT_EQ(kept.answer.text, R"([[[1,"a"],[2,null]],null])");
  // A command without arguments runs even with a bytes payload.
  EXPECT_TRUE(run_command(fixture(), "thread_task", std::nullopt).answer.ok);
}

// A table argument reaches its body as the transport read it, or from its
// JSON when the transport read none.
TEST(Dispatch, TableArgumentsReachTheirBody) {
  // Only an argument declared at registration counts as a table. The command keep_rows also has an
  // argument called rows but did not declare it, so the answer is false, as it is for an unknown
  // command.
  EXPECT_TRUE(fixture().takes_table("table_rows", "rows"));
  EXPECT_FALSE(fixture().takes_table("table_rows", "row"));
  EXPECT_FALSE(fixture().takes_table("keep_rows", "rows"));
  EXPECT_FALSE(fixture().takes_table("no_such_command", "rows"));

  // Rows of width 2, 1 and 0 keep their widths when the table is built from JSON, and nulls stay
  // nulls.
  auto from_json = run_command(fixture(), "table_rows", R"({"rows":[["a",null],[null],[]]})");
  EXPECT_EQ(from_json.answer.text, R"("2:a;1:-;0:-;")");

  Invocation inv;
  inv.name = "table_rows";
  // The payload and the attached table hold different rows on purpose. The answer 2:t;1:-;
  // describes the attached one, which shows that it wins over the JSON under the same key.
  inv.payload = boost::json::parse(R"({"rows":[["json"]]})");
  inv.tables.emplace_back("rows",
                          core::TableFeed::whole(core::TextTable{{"t", "u"}, {std::nullopt}}));
  std::promise<Answer> answer;
  inv.respond = [&](Answer a) { answer.set_value(std::move(a)); };
  ASSERT_TRUE(dispatch_command(fixture(), inv));
  // The body runs on a worker, so the test blocks here until the responder has set the promise.
  const Answer got = answer.get_future().get();
  EXPECT_TRUE(got.ok) << got.text;
  EXPECT_EQ(got.text, R"("2:t;1:-;")");
}

TEST(Dispatch, BodyErrorsComeBackUnchanged) {
  // The message is passed on without the "invalid args" prefix that argument errors get, and in
  // its own language.
  auto out = run_command(fixture(), "save_row", "{}");
  EXPECT_FALSE(out.answer.ok);
  EXPECT_EQ(out.answer.text, "PK vrijednost je potrebna za UPDATE");
  out = run_command(fixture(), "failing_std", "{}");
  EXPECT_FALSE(out.answer.ok);
  EXPECT_EQ(out.answer.text, "plain failure");
}

TEST(Dispatch, ModesDecideTheThread) {
  const auto me = std::this_thread::get_id();
  auto at_once = run_command(fixture(), "thread_at_once", "{}");
  // In this mode the body runs inside dispatch_command, so the answer exists before that call
  // returns and comes from the calling thread.
  EXPECT_EQ(at_once.answered_on, me);
  EXPECT_TRUE(at_once.answered_before_return);
  // For the worker modes only the thread and the number of answers are checked. Whether the answer
  // came before dispatch_command returned depends on timing, so it is not tested.
  for (const char* name : {"thread_short", "thread_task"}) {
    auto out = run_command(fixture(), name, "{}");
    EXPECT_TRUE(out.answer.ok);
    EXPECT_NE(out.answered_on, me) << name << " must run on the worker pool";
    EXPECT_EQ(out.answers, 1);
  }
}

TEST(Dispatch, ManyTasksAllAnswerOnce) {
  constexpr int kCalls = 200;
  // The responders run on worker threads at the same time, so the counter has to be atomic.
  std::atomic<int> answers{0};
  std::vector<Invocation> invs(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    invs[i].name = "list_tables";
    // Each call carries its own conn value, from c0 to c199, so the requests are not identical.
    invs[i].payload =
        boost::json::parse("{\"conn\":\"c" + std::to_string(i) + "\",\"database\":\"d\"}");
    invs[i].respond = [&answers](Answer a) {
      EXPECT_TRUE(a.ok);
      answers++;
    };
    // The loop does not wait between calls, which lets many tasks be queued or running together.
    ASSERT_TRUE(dispatch_command(fixture(), invs[i]));
  }
  // Waits in steps of 10 ms, at most 3000 times, so about 30 seconds, and leaves as soon as the
  // count is reached.
  for (int i = 0; i < 3000 && answers.load() < kCalls; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(answers.load(), kCalls);
}

TEST(CommandTable, RefusesADuplicateName) {
  CommandTable t;
  t.add("list_tables", Mode::task, [](Args&) { return std::string("null"); });
  // The second registration differs in mode, yet the name alone decides: it throws instead of
  // replacing the first entry. A clash is therefore found while the table is being built, not when
  // a command is called.
  EXPECT_THROW(t.add("list_tables", Mode::at_once, [](Args&) { return std::string("null"); }),
               std::logic_error);
}

}  // namespace
}  // namespace quorsql::command
