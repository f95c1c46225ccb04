/*
 * Tests the list of character sets a server offers, first by joining hand-made charset and
 * collation rows, then against live MySQL-family and PostgreSQL servers. The pure part fixes
 * grouping, sorting and the JSON form. The live tests check that real catalogs give the same
 * ordering, and that PostgreSQL supplies bare encoding names. SQLite is refused before its file is
 * touched.
 */
#include "catalog/charsets.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "support/scratch_db.hpp"

namespace quorsql::catalog {
namespace {

using Names = std::vector<std::string>;

// Charsets are deliberately out of order, and the collations include a duplicate, one with an
// empty charset and two whose charset has no exact match, so joining, sorting and dropping are
// exercised together.
TEST(AssembleCharsets, SortedWithGroupedCollations) {
  const std::vector<CharsetRow> charsets{
      {"utf8mb4", "UTF-8 Unicode", "utf8mb4_general_ci"},
      {"Latin", "upper case first in byte order", "Latin_x"},
      {"binary", "Binary pseudo charset", "binary"},
      {"lonely", "", ""},
  };
  const std::vector<CollationRow> collations{
      {"utf8mb4_unicode_ci", "utf8mb4"},
      {"utf8mb4_bin", "utf8mb4"},
      {"utf8mb4_General_ci", "utf8mb4"},
      {"utf8mb4_bin", "utf8mb4"},
      {"latin_ci", "latin"},  // another charset: names compare by case
      {"orphan_ci", ""},
      {"nobody_ci", "nobody"},
  };
  const auto got = assemble_charsets(charsets, collations);
  // Byte order puts "Latin" ahead of the lower-case names and utf8mb4_General_ci ahead of
  // utf8mb4_bin. A charset with no matching collation gets its default as the sole entry, even
  // when that is empty, as for lonely. Duplicates are kept, and collations of unknown charsets
  // vanish.
  EXPECT_EQ(got, (std::vector<ServerCharset>{
                     {"Latin", "upper case first in byte order", "Latin_x", {"Latin_x"}},
                     {"binary", "Binary pseudo charset", "binary", {"binary"}},
                     {"lonely", "", "", {""}},
                     {"utf8mb4",
                      "UTF-8 Unicode",
                      "utf8mb4_general_ci",
                      {"utf8mb4_General_ci", "utf8mb4_bin", "utf8mb4_bin", "utf8mb4_unicode_ci"}},
                 }));
  // The JSON is a two-element array, version first and charset list second, not an object with
  // keys. A default-built value still yields both elements.
  EXPECT_EQ(server_charsets_json({"10.11", {got[1]}}),
            R"(["10.11",[{"charset":"binary","description":"Binary pseudo charset",)"
            R"("default_collation":"binary","collations":["binary"]}]])");
  EXPECT_EQ(server_charsets_json({}), R"(["",[]])");
}

TEST(MysqlServerCharsets, EveryCharsetWithItsCollations) {
  QUORSQL_REQUIRE_SERVER(mysql);
  test::MysqlScratch db;
  const auto got = get_server_charsets(db.profile());
  EXPECT_NE(got.version.find("MariaDB"), std::string::npos) << got.version;
  ASSERT_GT(got.charsets.size(), 10u);
  // The comparison is the plain byte order of std::string, so a sort done by the server under its
  // own collation would not necessarily pass.
  EXPECT_TRUE(std::is_sorted(got.charsets.begin(), got.charsets.end(),
                             [](const auto& a, const auto& b) { return a.charset < b.charset; }));
  auto utf8mb4 = std::find_if(got.charsets.begin(), got.charsets.end(),
                              [](const auto& c) { return c.charset == "utf8mb4"; });
  // This must stop the test on failure, because the lines below dereference the iterator.
  ASSERT_NE(utf8mb4, got.charsets.end());
  EXPECT_FALSE(utf8mb4->description.empty());
  EXPECT_EQ(utf8mb4->default_collation, "utf8mb4_general_ci");
  EXPECT_TRUE(std::is_sorted(utf8mb4->collations.begin(), utf8mb4->collations.end()));
  for (const char* c : {"utf8mb4_bin", "utf8mb4_general_ci", "utf8mb4_unicode_ci"})
    EXPECT_NE(std::find(utf8mb4->collations.begin(), utf8mb4->collations.end(), c),
              utf8mb4->collations.end())
        << c;
  // Server collation names begin with the name of their charset, so a prefix check over the whole
  // list catches a collation filed under the wrong one.
  for (const auto& c : got.charsets)
    for (const auto& name : c.collations) EXPECT_EQ(name.rfind(c.charset, 0), 0u) << name;
  connections::close_pools(db.profile(), "");
}

TEST(PgServerCharsets, EncodingsInServerOrder) {
  QUORSQL_REQUIRE_SERVER(postgres);
  test::PgScratch db;
  const auto got = get_server_charsets(db.profile());
  EXPECT_EQ(got.version.rfind("PostgreSQL 15", 0), 0u) << got.version;
  Names names;
  for (const auto& c : got.charsets) {
    names.push_back(c.charset);
    // PostgreSQL entries carry a name alone. Comparing with a record built from that name proves
    // description, default collation and collation list are empty.
    EXPECT_EQ(c, (ServerCharset{c.charset, "", "", {}}));
  }
  // The order checked here is again byte order of the encoding names.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  for (const char* e : {"UTF8", "LATIN1", "SQL_ASCII", "EUC_JP"})
    EXPECT_NE(std::find(names.begin(), names.end(), e), names.end()) << e;
  connections::close_pools(db.profile(), "postgres");
}

TEST(ServerCharsets, SqliteRefusesWithoutOpeningTheFile) {
  Connection conn;
  conn.db_type = DbType::sqlite;
  // The folder does not exist, so trying to open the file would fail with some other message.
  // Matching the exact text below shows that the refusal comes first.
  conn.host = "/no/such/folder/none.db";
  try {
    get_server_charsets(conn);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "SQLite does not use character sets.");
  }
}

}  // namespace
}  // namespace quorsql::catalog
