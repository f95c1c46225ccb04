/*
 * Drives the dialog commands through a replaceable dialog provider, so no real dialog opens. Each
 * command builds a request, the installed provider answers a path or nothing, and the command
 * turns that into JSON text. The fixture installs a provider with one fixed answer, while the last
 * test reads its answers from a script file and checks the log written beside it. The provider is
 * shared state, so it has to be installed before a command runs and is cleared afterwards.
 */
#include "app/shell/shell_commands.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/shell/scripted_dialogs.hpp"
#include "core/dialogs.hpp"
#include "core/error.hpp"
#include "core/files.hpp"

namespace quorsql::app::shell {
namespace {

// The build number is answered as a string, and is also the last part of the version: build 113
// gives 1.0.113.
TEST(AppVersion, BuildThenVersion) {
  EXPECT_EQ(get_app_version(), R"({"build":"113","version":"1.0.113"})");
}

// Answers a fixed path and keeps the request it was shown.
class DialogFixture : public ::testing::Test {
 protected:
  void answer(std::optional<std::string> path) {
    // The path is captured by value and answers every later request until answer() is called
    // again. The captured this ties the provider to the fixture, which is why TearDown clears it.
    core::set_dialog_provider([this, path](const core::FileDialogRequest& r) {
      asked.push_back(r);
      return path;
    });
  }
  void TearDown() override { core::set_dialog_provider(nullptr); }
  std::vector<core::FileDialogRequest> asked;
};

using Kind = core::FileDialogRequest::Kind;

TEST_F(DialogFixture, EachCommandShowsItsDialog) {
  answer("/home/ana/work/dump.sql");
  EXPECT_EQ(select_folder(), R"("/home/ana/work/dump.sql")");
  EXPECT_EQ(pick_db_file(), R"("/home/ana/work/dump.sql")");
  EXPECT_EQ(pick_sql_file(), R"({"path":"/home/ana/work/dump.sql","filename":"dump.sql"})");
  EXPECT_EQ(pick_save_sql_file("shop_dump.sql"), R"("/home/ana/work/dump.sql")");
  // Fatal on a mismatch, because the checks below index into the vector.
  ASSERT_EQ(asked.size(), 4u);

  EXPECT_EQ(asked[0].kind, Kind::pick_folder);
  EXPECT_EQ(asked[0].title, "");
  EXPECT_TRUE(asked[0].filters.empty());

  EXPECT_EQ(asked[1].kind, Kind::open_file);
  EXPECT_EQ(asked[1].title, "Select an SQLite database");
  ASSERT_EQ(asked[1].filters.size(), 1u);
  EXPECT_EQ(asked[1].filters[0].label, "SQLite databases");
  EXPECT_EQ(asked[1].filters[0].extensions, (std::vector<std::string>{"db", "sqlite", "sqlite3"}));

  EXPECT_EQ(asked[2].title, "Select an SQL file to run");
  ASSERT_EQ(asked[2].filters.size(), 1u);
  EXPECT_EQ(asked[2].filters[0].label, "SQL files");
  EXPECT_EQ(asked[2].filters[0].extensions, (std::vector<std::string>{"sql", "sql.gz", "txt"}));

  EXPECT_EQ(asked[3].kind, Kind::save_file);
  EXPECT_EQ(asked[3].title, "Save SQL dump");
  EXPECT_EQ(asked[3].default_name, "shop_dump.sql");
  ASSERT_EQ(asked[3].filters.size(), 1u);
  EXPECT_EQ(asked[3].filters[0].label, "SQL files");
  // Saving offers plain sql only, while opening also takes sql.gz and txt.
  EXPECT_EQ(asked[3].filters[0].extensions, (std::vector<std::string>{"sql"}));
}

// A cancelled dialog is the JSON value null, not an error and not an empty string, even for the
// command that otherwise answers an object.
TEST_F(DialogFixture, CancelAnswersNull) {
  answer(std::nullopt);
  EXPECT_EQ(select_folder(), "null");
  EXPECT_EQ(pick_db_file(), "null");
  EXPECT_EQ(pick_sql_file(), "null");
  EXPECT_EQ(pick_save_sql_file("x.sql"), "null");
}

TEST_F(DialogFixture, PathsThatAreNotTextAreAnsweredSafely) {
  // A save name without an extension stays as typed.
  answer("/tmp/shop_dump");
  EXPECT_EQ(pick_save_sql_file("shop_dump.sql"), R"("/tmp/shop_dump")");
  answer("/tmp/a\"b\\c.sql");
  EXPECT_EQ(pick_sql_file(), R"({"path":"/tmp/a\"b\\c.sql","filename":"a\"b\\c.sql"})");
  // Neither stray byte is valid UTF-8. Each becomes U+FFFD (EF BF BD) in the path, and the
  // filename is answered empty instead of being repaired.
  answer("/tmp/bad\xff/n\xc3.sql");
  EXPECT_EQ(pick_sql_file(),
            "{\"path\":\"/tmp/bad\xEF\xBF\xBD/n\xEF\xBF\xBD.sql\",\"filename\":\"\"}");
}

TEST(ScriptedDialogs, AnswersInOrderThenCancelsAndRecordsRequests) {
  // The process id keeps test programs that run at the same time out of each other's folder.
  const auto dir = core::private_temp_dir() / ("shell-dialogs-" + std::to_string(::getpid()));
  core::ensure_private_dir(dir);
  const auto file = dir / "answers";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // provider reads it. The blank line is skipped: the third dialog gets /srv/b.db.
  std::ofstream(file) << "\"/srv/a.sql\"\nnull\n\n\"/srv/b.db\"\n";
  core::set_dialog_provider(scripted_dialog_provider(file));
  EXPECT_EQ(pick_sql_file(), R"({"path":"/srv/a.sql","filename":"a.sql"})");
  EXPECT_EQ(select_folder(), "null");
  EXPECT_EQ(pick_db_file(), R"("/srv/b.db")");
  // The script is used up here, and a dialog without an answer counts as cancelled.
  EXPECT_EQ(pick_db_file(), "null");
  core::set_dialog_provider(nullptr);
  const std::string asked = core::read_file(dir / "answers.asked");
  const std::string db_dialog =
      R"({"kind":"open_file","title":"Select an SQLite database","filters":[{"label":"SQLite databases",)"
      R"("extensions":["db","sqlite","sqlite3"]}],"default_name":""})"
      "\n";
  // The last dialog's line appears twice because a request is recorded even when no answer is left
  // for it.
  EXPECT_EQ(asked, R"({"kind":"open_file","title":"Select an SQL file to run","filters":[{"label":)"
                   R"("SQL files","extensions":["sql","sql.gz","txt"]}],"default_name":""})"
                   "\n"
                   R"({"kind":"pick_folder","title":"","filters":[],"default_name":""})"
                   "\n" +
                       db_dialog + db_dialog);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), '\n'), 4);

  // An answer keyed by title waits for its dialog; the others keep their order.
  std::filesystem::remove(dir / "answers.asked");
  // The key matches part of a title. "Select an SQLite database" does not contain "SQL file", so
  // that dialog passes over the first line and takes /srv/c.db.
  std::ofstream(file) << R"({"title":"SQL file","answer":"/srv/keyed.sql"})"
                         "\n\"/srv/c.db\"\n";
  core::set_dialog_provider(scripted_dialog_provider(file));
  EXPECT_EQ(pick_db_file(), R"("/srv/c.db")");
  EXPECT_EQ(pick_sql_file(), R"({"path":"/srv/keyed.sql","filename":"keyed.sql"})");
  // A keyed answer is spent after one use.
  EXPECT_EQ(pick_sql_file(), "null");
  // A key may also name the proposed file, to pick one save dialog of many.
  std::ofstream(file) << R"({"title":"_sample_","answer":"/srv/sample.sql"})"
                         "\n";
  core::set_dialog_provider(scripted_dialog_provider(file));
  // shop_dump.sql does not contain _sample_, so this dialog is cancelled and the answer stays for
  // the next one.
  EXPECT_EQ(pick_save_sql_file("shop_dump.sql"), "null");
  EXPECT_EQ(pick_save_sql_file("orders_sample_last5.sql"), R"("/srv/sample.sql")");
  const std::string saves = core::read_file(dir / "answers.asked");
  // Only the end is compared, since this log was not removed before the new script was installed.
  EXPECT_TRUE(saves.ends_with(
      R"({"kind":"save_file","title":"Save SQL dump","filters":[{"label":"SQL files",)"
      R"("extensions":["sql"]}],"default_name":"orders_sample_last5.sql"})"
      "\n"))
      << saves;
  core::set_dialog_provider(nullptr);

  // Bad scripts are a path without JSON quotes, a key without an answer and a title that is not a
  // string. Each has to fail when the provider is made, before a dialog asks for anything.
  for (const char* bad : {"/srv/not-json\n",
                          R"({"title":"x"})"
                          "\n",
                          R"({"title":1,"answer":"/a"})"
                          "\n"}) {
    std::ofstream(file) << bad;
    EXPECT_THROW(scripted_dialog_provider(file), Error) << bad;
  }
  std::ofstream(file) << "/srv/not-json\n";
  EXPECT_THROW(scripted_dialog_provider(file), Error);
  EXPECT_THROW(scripted_dialog_provider(dir / "missing"), Error);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quorsql::app::shell
