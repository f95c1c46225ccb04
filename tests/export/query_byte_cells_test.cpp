// A query result's byte cells on every road: the cells that show a byte
// value by its size are marked on the first page and on each page read back
// from the cache, and an export from the cache, or of the rows handed back
// with their marks, refuses exactly those cells, while a text that reads
// "<binary 3 bytes>" is written as the data it is.
#include <gtest/gtest.h>

#include <functional>

#include <fmt/core.h>

#include "export/export_commands.hpp"
#include "export/export_writer.hpp"
#include "export_fixture.hpp"
#include "query/query_run.hpp"
#include "query/result_cache.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::exports {
namespace {

namespace fs = std::filesystem;
using Marks = std::vector<std::vector<uint64_t>>;
using testing::options_for;
using testing::slurp;

// A text column `t` and a byte column `b`, each holding what the other
// would show: row 1 the text "<binary 3 bytes>" and no bytes, row 2 a text
// and the two bytes 00 FF (not UTF-8, so every engine shows their size).
struct Road {
  const char* name;
  // Creates the table `m` and answers the profile and database to query.
  std::function<std::pair<records::Connection, std::string>()> open;
};

std::unique_ptr<test::MysqlScratch> maria;
std::unique_ptr<test::PgScratch> pg;
std::unique_ptr<test::SqliteScratch> lite;

std::pair<records::Connection, std::string> maria_table(bool tunnel) {
  maria = std::make_unique<test::MysqlScratch>();
  maria->sql("CREATE TABLE m (id INT PRIMARY KEY, t VARCHAR(20), b VARBINARY(8))");
  maria->sql("INSERT INTO m VALUES (1, '<binary 3 bytes>', NULL), (2, 'x', X'00FF')");
  return {tunnel ? maria->tunnel_profile() : maria->profile(), maria->name()};
}

const Road kRoads[] = {
    {"mariadb", [] { return maria_table(false); }},
    {"tunnel", [] { return maria_table(true); }},
    {"postgres",
     [] {
       pg = std::make_unique<test::PgScratch>();
       pg->sql("CREATE TABLE m (id int PRIMARY KEY, t text, b bytea)");
       pg->sql("INSERT INTO m VALUES (1, '<binary 3 bytes>', NULL), (2, 'x', '\\x00ff')");
       return std::make_pair(pg->profile(), pg->name());
     }},
    // SQLite keeps each value's own kind whatever the column declares: the
    // declared types here say the opposite of what the cells hold.
    {"sqlite",
     [] {
       lite = std::make_unique<test::SqliteScratch>();
       lite->sql(
           "CREATE TABLE m (id INTEGER PRIMARY KEY, t BLOB, b TEXT);"
           "INSERT INTO m VALUES (1, '<binary 3 bytes>', NULL), (2, 'x', x'00ff')");
       return std::make_pair(lite->profile(), std::string());
     }},
};

TEST(QueryByteCells, MarkedOnEveryPageAndRefusedByTheExportOnEveryRoad) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(tunnel);
  QUORSQL_REQUIRE_SERVER(postgres);
  testing::OwnTempFolder tmp;
  for (const Road& road : kRoads) {
    SCOPED_TRACE(road.name);
    const auto [conn, db] = road.open();
    const records::QueryResult r =
        query::execute_query(conn, db, "SELECT id, t, b FROM m ORDER BY id", std::nullopt, {});
    ASSERT_TRUE(r.query_id);
    ASSERT_EQ(r.rows.size(), 2u);
    EXPECT_EQ(r.rows[0][1], std::optional<std::string>("<binary 3 bytes>"));
    EXPECT_EQ(r.rows[1][2], std::optional<std::string>("<binary 2 bytes>"));
    EXPECT_EQ(r.binary_cells, std::optional<Marks>(Marks{{1, 2, 2}}));
    // Marks count from the first row of the page asked for.
    EXPECT_EQ(query::fetch_query_page(*r.query_id, 0, 10).binary_cells, (Marks{{1, 2, 2}}));
    EXPECT_EQ(query::fetch_query_page(*r.query_id, 1, 1).binary_cells, (Marks{{0, 2, 2}}));
    EXPECT_EQ(query::fetch_query_page(*r.query_id, 0, 1).binary_cells, Marks{});

    testenv::TempDir dir;
    const fs::path out = dir.path() / "q.csv";
    auto o = options_for("csv");
    o.row_delimiter = "\n";
    try {
      export_query_from_cache(*r.query_id, out, o, std::nullopt, conn.db_type);
      ADD_FAILURE() << "the size of the bytes was written as their value:\n" << slurp(out);
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.text()), fmt::format(kBytesNotKept, 2, "b"));
    }
    EXPECT_FALSE(fs::exists(out));
    // Sorted on id descending, the marked cell comes first.
    try {
      export_query_from_cache(*r.query_id, out, o, records::CacheSort{0, true}, conn.db_type);
      ADD_FAILURE() << "sorted, the size of the bytes was written:\n" << slurp(out);
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.text()), fmt::format(kBytesNotKept, 1, "b"));
    }
    // The same rows handed back with the page's marks, as the window sends them.
    try {
      export_rows(r.columns, r.column_types, r.rows, out, o, conn.db_type, "m", r.binary_cells);
      ADD_FAILURE() << "given rows, the size of the bytes was written:\n" << slurp(out);
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.text()), fmt::format(kBytesNotKept, 2, "b"));
    }
    EXPECT_FALSE(fs::exists(out));
    query::close_query(*r.query_id);

    const records::QueryResult first =
        query::execute_query(conn, db, "SELECT id, t, b FROM m WHERE id = 1", std::nullopt, {});
    ASSERT_TRUE(first.query_id);
    EXPECT_EQ(first.binary_cells, std::nullopt);
    EXPECT_EQ(export_query_from_cache(*first.query_id, out, o, std::nullopt, conn.db_type), 1u);
    EXPECT_EQ(slurp(out), "id,t,b\n1,<binary 3 bytes>,");
    // A page without marks: every cell of it is data.
    EXPECT_EQ(export_rows(first.columns, first.column_types, first.rows, out, o, conn.db_type, "m",
                          first.binary_cells.value_or(Marks{})),
              1u);
    EXPECT_EQ(slurp(out), "id,t,b\n1,<binary 3 bytes>,");
    query::close_query(*first.query_id);
    maria.reset();
    pg.reset();
    lite.reset();
  }
}

}  // namespace
}  // namespace quorsql::exports
