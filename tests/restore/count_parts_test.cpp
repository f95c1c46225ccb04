// A large MySQL-family script is counted in parts read at once, and the
// counts are those of one reading from the start: a part that would start
// inside a DELIMITER block is cut again from the part before, tables whose
// names differ only in case are paired in script order across parts, and a
// line that reads another file is followed.
#include "restore/counts.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/testenv.hpp"

namespace quorsql::restore {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// About 1 MB of lines that each end with ";": a routine body under
// DELIMITER ;;, which a part starting inside it would cut line by line (70
// of them, so the parts' guesses fall inside bodies, not between them).
std::string routine_body() {
  std::string body;
  while (body.size() < (1u << 20)) body += "  SET @a = 1;\n";
  return body;
}

// A row INSERT of about `mib` MB whose value has lines ending with ";".
std::string big_insert(int i, int mib) {
  std::string value;
  while (value.size() < (static_cast<std::size_t>(mib) << 20)) value += "x;\n";
  return "INSERT INTO Big VALUES (" + std::to_string(i) + ", '" + value + "');\n";
}

TEST(RestoreCounts, LargeMysqlScriptsCountAsOneReadingDoes) {
  struct Case {
    const char* name;
    int blocks;
    bool routines;  // else row INSERTs
    std::string tail;
    std::uint64_t total;
    Pairs pairs;
    bool all_utf8;
    int insert_mib = 1;
  } cases[] = {
      {"routine bodies under DELIMITER ;; across the parts", 70, true, "", 71, {}, true},
      {"case pairs in script order, a byte that is not UTF-8 at the end", 80, false,
       "CREATE TABLE big (a int);\nCREATE TABLE `BIG` (a int);\nINSERT INTO big VALUES ('\xff');\n",
       84, Pairs{{"Big", "big"}, {"Big", "BIG"}}, false},
      {"a line that reads another file", 80, false, "source more.sql\n", 84, {}, true},
      // Parts would each hold such a row: one reading counts them.
      {"rows of large values", 7, false, "CREATE TABLE big (a int);\n", 9, Pairs{{"Big", "big"}},
       true, 10},
  };
  for (const Case& c : cases) {
    testenv::TempDir dir;
    const std::string path = (dir.path() / "large.sql").string();
    {
      std::ofstream more(dir.path() / "more.sql", std::ios::binary);
      more << "CREATE TABLE more1 (a int);\nCREATE TABLE more2 (a int);\n";
      std::ofstream out(path, std::ios::binary);
      out << "CREATE TABLE Big (id int, v longtext);\n";
      const std::string body = routine_body();
      for (int i = 0; i < c.blocks; ++i) {
        if (c.routines)
          out << "DELIMITER ;;\nCREATE PROCEDURE p" << i << "()\nBEGIN\n"
              << body << "END ;;\nDELIMITER ;\n";
        else
          out << big_insert(i, c.insert_mib);
      }
      out << c.tail;
    }
    ASSERT_GE(std::filesystem::file_size(path), 64u << 20) << c.name;
    RestoreRequest r;
    r.conn.db_type = records::DbType::mariadb;
    r.file_path = path;
    const ScriptCounts counts = count_script(r, dialect_for(r.conn.db_type));
    // The CREATE TABLE first, then each block's statement, then the tail's
    // (an include line counts, and so do the statements of its file).
    EXPECT_EQ(counts.plain, c.total) << c.name;
    EXPECT_EQ(counts.mariadb, counts.plain) << c.name;
    EXPECT_EQ(counts.case_pairs, c.pairs) << c.name;
    EXPECT_EQ(counts.all_utf8, c.all_utf8) << c.name;
  }
}

}  // namespace
}  // namespace quorsql::restore
