/*
 * Checks the commands that list and save query files, one folder per database under a queries
 * path. The tests call them by name through the application's command table with JSON arguments,
 * then compare the answer's text or look at the files on disk. Each test that touches files works
 * in its own temporary folder. Together they fix which files are listed and in what order, how
 * names become file names, and which error is reported first.
 */
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>
#include <boost/json/serialize.hpp>

#include "app/all_commands.hpp"
#include "core/files.hpp"
#include "support/command_call.hpp"
#include "support/testenv.hpp"

namespace quorsql::app {
namespace {

namespace fs = std::filesystem;
using test::ok_value;
using test::run_command;

// Creates missing parent folders and replaces existing content. The stream is a temporary, so the
// file is flushed and closed when the statement ends and the command can read it at once.
void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Returns the whole outcome, failures included, so that tests can check error texts as well as
// results.
test::Outcome load(const fs::path& root, const std::string& db) {
  boost::json::object args{{"queriesPath", root.string()}, {"database", db}};
  return run_command(app_command_table(), "load_saved_queries", boost::json::serialize(args));
}

test::Outcome save(const fs::path& root, const std::string& db, const std::string& name,
                   const std::string& sql) {
  boost::json::object args{
      {"queriesPath", root.string()}, {"database", db}, {"name", name}, {"sql", sql}};
  return run_command(app_command_table(), "save_query_file", boost::json::serialize(args));
}

TEST(SavedQueries, ListingSkipsOtherFilesAndSortsByBytes) {
  testenv::TempDir dir;
  fs::path db = dir / "shop";
  // Four of these are listed. notes.txt and old.SQL lack the exact lower-case extension, and .sql
  // has no name in front of it.
  for (const char* f : {"b.sql", "B2.sql", "a.sql", "notes.txt", "old.SQL", ".sql", "x.y.sql"})
    put(db / f, "SELECT 1");
  // Overwrites the loop's content to show that a listing trims white space around the text.
  put(db / "a.sql", "\n  SELECT 1;\n\n");
  put(db / "b.sql",
      "\xEF\xBB\xBF"
      "SELECT 2 \xE3\x80\x80");  // BOM stays, ideographic space goes
  auto out = load(dir.path(), "shop");
  ASSERT_TRUE(out.answer.ok) << out.answer.text;
  // Byte order puts "B2" (0x42) before "a" (0x61). Only the last extension is removed, so x.y.sql
  // is named "x.y".
  EXPECT_EQ(out.answer.text,
            std::string(R"([{"name":"B2","sql":"SELECT 1","filename":"B2.sql"},)") +
                R"({"name":"a","sql":"SELECT 1;","filename":"a.sql"},)" + R"({"name":"b","sql":")" +
                "\xEF\xBB\xBF" + R"(SELECT 2","filename":"b.sql"},)" +
                R"({"name":"x.y","sql":"SELECT 1","filename":"x.y.sql"}])");
}

TEST(SavedQueries, ListingFailures) {
  testenv::TempDir dir;
  EXPECT_EQ(load(dir.path(), "none").answer.text, "[]")
      << "a database without a folder has no queries";
  EXPECT_EQ(load(dir / "missing" / "deeper", "none").answer.text, "[]");

  put(dir / "bad" / "good.sql", "SELECT 1");
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 cannot continue one. This single file makes the
  // whole listing fail, although good.sql is readable.
  put(dir / "bad" / "broken.sql", "SELECT '\xC3\x28'");
  auto out = load(dir.path(), "bad");
  EXPECT_FALSE(out.answer.ok);
  EXPECT_EQ(out.answer.text, "stream did not contain valid UTF-8");

  // A folder whose name ends in .sql is not skipped: the attempt to read it fails the listing.
  fs::create_directories(dir / "sub" / "folder.sql");
  out = load(dir.path(), "sub");
  EXPECT_FALSE(out.answer.ok);
  EXPECT_EQ(out.answer.text, "Is a directory (os error 21)");

  // Here the database's own path is a file. Unlike a missing folder, that is an error and not an
  // empty list.
  put(dir / "plainfile", "x");
  out = load(dir.path(), "plainfile");
  EXPECT_FALSE(out.answer.ok);
  EXPECT_EQ(out.answer.text, "Not a directory (os error 20)");
}

TEST(SavedQueries, SaveCleansTheNameAndReplacesContent) {
  testenv::TempDir dir;
  fs::path root = dir / "not" / "yet";
  // The colon, slash and question mark each become an underscore, while the space stays. The
  // queries path does not exist yet, so saving has to create it.
  ASSERT_TRUE(save(root, "shop", "Q1: a/b?", "SELECT 1").answer.ok);
  EXPECT_EQ(slurp(root / "shop" / "Q1_ a_b_.sql"), "SELECT 1");
  // The same name maps to the same file, and the second text replaces the first.
  ASSERT_TRUE(save(root, "shop", "Q1: a/b?", "SELECT 22").answer.ok);
  EXPECT_EQ(slurp(root / "shop" / "Q1_ a_b_.sql"), "SELECT 22");
  // Six characters are replaced, giving six underscores; the tab is kept.
  ASSERT_TRUE(save(root, "shop", "x\\*\"<>|\t", "  keep  ").answer.ok);
  EXPECT_EQ(slurp(root / "shop" / "x______\t.sql"), "  keep  ") << "the text is written unchanged";
  ASSERT_TRUE(save(root, "shop", "", "SELECT 3").answer.ok);
  EXPECT_TRUE(fs::exists(root / "shop" / ".sql"));
  EXPECT_EQ(save(root, "shop", "Q", "SELECT").answer.text, "null");

  auto listed = ok_value(load(root, "shop"));
  std::vector<std::string> names;
  for (const auto& q : listed.as_array()) names.emplace_back(q.at("name").as_string());
  EXPECT_EQ(names, (std::vector<std::string>{"Q", "Q1_ a_b_", "x______\t"}))
      << "the empty name's .sql is skipped";
  // No temporary file stays behind.
  int files = 0;
  for (auto& e : fs::directory_iterator(root / "shop")) files += e.is_regular_file();
  // Q, Q1_ a_b_, the x name and .sql make four; saving Q1 twice adds just one file.
  EXPECT_EQ(files, 4);
}

TEST(SavedQueries, NamesNeverLeaveTheQueriesFolder) {
  testenv::TempDir dir;
  fs::path root = dir / "queries";
  fs::create_directories(root);
  ASSERT_TRUE(save(root, "db", "../../evil", "x").answer.ok);
  // The dots are kept and only the slashes replaced, which leaves one plain file name.
  EXPECT_TRUE(fs::exists(root / "db" / ".._.._evil.sql"));
  ASSERT_TRUE(save(root, "../escape", "q", "x").answer.ok);
  EXPECT_TRUE(fs::exists(root / ".._escape" / "q.sql"));
  // A leading slash has to go because joining a path with an absolute one discards the left side.
  ASSERT_TRUE(save(root, "/abs", "q", "x").answer.ok);
  EXPECT_TRUE(fs::exists(root / "_abs" / "q.sql"));
  // The explicit length keeps the NUL in the string; without it the text would end after the first
  // letter.
  ASSERT_TRUE(save(root, std::string("a\0b", 3), std::string("n\0m", 3), "x").answer.ok);
  EXPECT_TRUE(fs::exists(root / "a_b" / "n_m.sql"));
  // These two contain no character to replace yet still name a folder, so they are refused, for
  // loading as well.
  for (const char* bad : {"..", "."}) {
    auto out = save(root, bad, "q", "x");
    EXPECT_FALSE(out.answer.ok) << bad;
    EXPECT_EQ(out.answer.text, std::string("The database name `") + bad +
                                   "` cannot be used as a saved-query folder");
    EXPECT_FALSE(load(root, bad).answer.ok);
  }
  // These are the places that ".." and "." would have led to.
  EXPECT_FALSE(fs::exists(dir / "q.sql"));
  EXPECT_FALSE(fs::exists(root / "q.sql"));
  // Every file written is inside the queries folder.
  for (auto& e : fs::recursive_directory_iterator(dir.path()))
    if (e.is_regular_file()) {
      // With position 0, rfind() can match only at the start, so this is a prefix test.
      EXPECT_EQ(e.path().string().rfind(root.string(), 0), 0u) << e.path();
    }
}

TEST(SavedQueries, ArgumentsAreReadInOrder) {
  // All given values have the wrong type, but the missing queriesPath is reported, so it is read
  // first.
  auto out = run_command(app_command_table(), "save_query_file", R"({"database":1,"name":2})");
  EXPECT_EQ(out.answer.text,
            "invalid args `queriesPath` for command `save_query_file`: command save_query_file "
            "missing required key "
            "queriesPath");
  // The sql argument is missing as well; the complaint about name shows that name is read before
  // it.
  out = run_command(app_command_table(), "save_query_file",
                    R"({"queriesPath":"/tmp","database":"d","name":2})");
  EXPECT_EQ(out.answer.text,
            "invalid args `name` for command `save_query_file`: invalid type: integer `2`, "
            "expected a string");
}

}  // namespace
}  // namespace quorsql::app
