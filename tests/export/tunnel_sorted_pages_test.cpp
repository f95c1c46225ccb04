// A sorted export through the HTTP tunnel, whose rows come in pages, each a
// request of its own, from a table that another session changes between
// two pages: paged by the sort column and then the key, as MariaDB sorts
// them (NULLs first ascending, last descending), every row still there
// when its page comes is written once, in the sort's order, as delimited
// text and as SQL.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include <boost/json.hpp>

#include "catalog/sources.hpp"
#include "core/text.hpp"
#include "dump_text/rows.hpp"
#include "export/commands.hpp"
#include "export/export_commands.hpp"
#include "export/table_exports.hpp"
#include "export_fixture.hpp"
#include "scripting/commands.hpp"
#include "support/command_call.hpp"
#include "support/scratch_db.hpp"
#include "support/tunnel_profile.hpp"

namespace quorsql::exports {
namespace {

namespace fs = std::filesystem;
using test::MysqlScratch;
using testing::options_for;
using testing::shell_quote;
using testing::slurp;

// The ids of the CSV file, in its order (the header left out), from its
// first column: the id, or the text "v" and the id.
std::vector<long> csv_ids(const fs::path& path) {
  std::vector<long> ids;
  std::istringstream lines(slurp(path));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    const std::string first = line.substr(0, line.find(','));
    ids.push_back(std::stol(first.substr(first.starts_with("v") ? 1 : 0)));
  }
  return ids;
}

// The ids of the SQL file's INSERT statements, loaded into a database of
// their own (whose key refuses a row written twice), from the text "v" and
// the id.
std::vector<long> sql_ids(const fs::path& path) {
  MysqlScratch load;
  load.sql("CREATE TABLE live (id INT, s VARCHAR(10), v VARCHAR(10) PRIMARY KEY)");
  const auto& s = testenv::mysql_server();
  const auto r = testing::run_command(
      "MYSQL_PWD=" + testing::shell_quote(s.password) + " mariadb --protocol=TCP -h " + s.host +
      " -P " + std::to_string(s.port) + " -u " + testing::shell_quote(s.user) + " " +
      testing::shell_quote(load.name()) + " < " + testing::shell_quote(path.string()) + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.output;
  std::vector<long> ids;
  for (const auto& row :
       catalog::mysql_rows(load.profile(), load.name(), "SELECT SUBSTRING(v, 2) FROM live").rows)
    ids.push_back(std::stol(row.at(0).value_or("0")));
  return ids;
}

TEST(TunnelSortedPages, ALiveTableSortedWithNullsLosesAndDoublesNoRow) {
  QUORSQL_REQUIRE_SERVER(tunnel);
  MysqlScratch db;
  db.sql("CREATE TABLE live (id INT PRIMARY KEY, s VARCHAR(10), v VARCHAR(10))");
  testenv::TempDir dir;
  for (const bool desc : {false, true}) {
    const std::string order = desc ? "s DESC, id" : "s, id";
    // Ahead of every page of the table another session takes away the 7
    // rows the sort puts first, which earlier pages read, and puts one in
    // ahead of them (a NULL ascending, a largest text descending): by
    // place the next page would pass over rows.
    records::Connection live = db.tunnel_profile();
    live.http_tunnel->url = testenv::patched_tunnel_url(
        std::string("tunnel_sorted_") + (desc ? "desc" : "asc") + ".php",
        "$quor_start = microtime(true);",
        "$quor_max_rows = min($quor_max_rows, 40);\n"
        "$quor_j = json_encode($quor_req);\n"
        "if (strpos($quor_j, '`live`') !== false && strpos($quor_j, ' LIMIT ') !== false) { "
        "$quor_c->query('DELETE FROM `" +
            db.name() + "`.live WHERE id > 0 ORDER BY " + order +
            " LIMIT 7'); "
            "$quor_c->query('INSERT INTO `" +
            db.name() + "`.live SELECT LEAST(MIN(id), 0) - 1, " + (desc ? "\\'zzz\\'" : "NULL") +
            ", CONCAT(\\'v\\', LEAST(MIN(id), 0) - 1) FROM `" + db.name() + "`.live'); }");
    // The view's columns may leave out those its pages go on from.
    const std::vector<std::pair<std::string, std::vector<std::string>>> files = {
        {"csv", {}}, {"csv", {"v"}}, {"sql", {}}, {"sql", {"v"}}};
    for (const auto& [format, columns] : files) {
      SCOPED_TRACE(std::string(desc ? "descending " : "ascending ") + format +
                   (columns.empty() ? "" : " of v alone"));
      db.sql("DELETE FROM live");
      // Every fifth row without a value, and values many rows share, so
      // the key orders the rows of one value.
      db.sql(
          "INSERT INTO live SELECT seq, IF(seq % 5 = 0, NULL, CONCAT('k', seq % 13)), "
          "CONCAT('v', seq) FROM seq_1_to_300");
      std::map<long, long> place;  // each row's place in the sort's order
      for (const auto& row :
           catalog::mysql_rows(db.profile(), db.name(), "SELECT id FROM live ORDER BY " + order)
               .rows)
        place.emplace(std::stol(row.at(0).value_or("0")), static_cast<long>(place.size()));
      const fs::path path = dir.path() / (std::string("live.") + format);
      auto o = options_for(format);
      o.row_delimiter = "\n";
      const uint64_t n = export_table_view(live, db.name(), "live", std::nullopt,
                                           records::GridSort{"s", desc}, columns, path, o);
      const std::vector<long> ids = format == "csv" ? csv_ids(path) : sql_ids(path);
      if (!columns.empty() && format == "csv") {
        EXPECT_EQ(slurp(path).substr(0, slurp(path).find('\n')), "v");  // the view's alone
      }
      if (format == "sql") {
        EXPECT_NE(slurp(path).find(columns.empty() ? "(`id`, `s`, `v`)" : "(`v`) VALUES"),
                  std::string::npos);
      }
      ASSERT_EQ(ids.size(), n);
      std::vector<long> places;
      for (long id : ids)
        if (id > 0) places.push_back(place.at(id));
      ASSERT_FALSE(places.empty());
      // The file's own order is the sort's (the SQL file's is its load's).
      if (format == "csv") {
        EXPECT_TRUE(std::is_sorted(places.begin(), places.end()));
      }
      std::sort(places.begin(), places.end());
      // Those taken before the first page came were never read; of the
      // rest none is missing, and each comes once.
      EXPECT_EQ(places.back(), 299);
      EXPECT_EQ(static_cast<long>(places.size()), places.back() - places.front() + 1);
      EXPECT_EQ(std::adjacent_find(places.begin(), places.end()), places.end());
    }
    EXPECT_TRUE(testenv::tunnel_patch_ran(live.http_tunnel->url));
  }
}

// A SQL export read over the tunnel by place, as a table without a key or
// a sort on a FLOAT column is, says so in its header; one paged by its key
// does not.
TEST(TunnelSortedPages, AScriptReadByPlaceSaysSo) {
  QUORSQL_REQUIRE_SERVER(tunnel);
  MysqlScratch db;
  db.sql("CREATE TABLE loose (id INT, f FLOAT)");
  db.sql("CREATE TABLE tight (id INT PRIMARY KEY, f FLOAT)");
  for (const char* t : {"loose", "tight"})
    db.sql(std::string("INSERT INTO ") + t + " SELECT seq, seq / 4 FROM seq_1_to_100");
  records::Connection host = db.tunnel_profile();
  host.http_tunnel->url = testenv::capped_tunnel_url(40);
  testenv::TempDir dir;
  struct Case {
    const char* table;
    std::optional<records::GridSort> sort;
    bool noted;
  };
  for (const Case& c : std::vector<Case>{{"loose", std::nullopt, true},
                                         {"tight", records::GridSort{"f", true}, true},
                                         {"tight", records::GridSort{"id", true}, false},
                                         {"tight", std::nullopt, false}}) {
    SCOPED_TRACE(std::string(c.table) + (c.sort ? " by " + c.sort->column : ""));
    const fs::path path = dir.path() / "t.sql";
    EXPECT_EQ(export_table_view(host, db.name(), c.table, std::nullopt, c.sort, {}, path,
                                options_for("sql")),
              100u);
    const std::string text = slurp(path);
    EXPECT_EQ(text.find(kPagesByPlaceNote) != std::string::npos, c.noted) << text.substr(0, 400);
    EXPECT_LT(text.find("-- Generated: "), text.find("INSERT INTO"));
  }
  EXPECT_TRUE(testenv::tunnel_patch_ran(host.http_tunnel->url));
  // On the pool the rows are one read, and nothing is said.
  const fs::path path = dir.path() / "pool.sql";
  export_table_view(db.profile(), db.name(), "loose", std::nullopt, std::nullopt, {}, path,
                    options_for("sql"));
  EXPECT_EQ(slurp(path).find(kPagesByPlaceNote), std::string::npos);
}

// An export read over the tunnel by place (no key, or only a key on an
// ENUM, whose order the pages cannot follow) says so in its answer in every
// format, and its file still holds every row; one paged by its key, or read
// in one go on the pool, says nothing.
TEST(TunnelSortedPages, AnExportReadByPlaceWarnsInItsAnswer) {
  QUORSQL_REQUIRE_SERVER(tunnel);
  MysqlScratch db;
  db.sql("CREATE TABLE loose (id INT, v VARCHAR(10))");
  db.sql("CREATE TABLE tight (id INT PRIMARY KEY, v VARCHAR(10))");
  db.sql("CREATE TABLE picked (e ENUM('z', 'a', 'm'), id INT, v VARCHAR(10), PRIMARY KEY (e, id))");
  db.sql("INSERT INTO loose SELECT seq, CONCAT('v', seq) FROM seq_1_to_100");
  db.sql("INSERT INTO tight SELECT seq, CONCAT('v', seq) FROM seq_1_to_100");
  db.sql(
      "INSERT INTO picked SELECT ELT(1 + seq MOD 3, 'z', 'a', 'm'), seq, CONCAT('v', seq) "
      "FROM seq_1_to_100");
  records::Connection host = db.tunnel_profile();
  host.http_tunnel->url = testenv::capped_tunnel_url(40);
  const std::string on_host = records::connection_to_json(host);
  const std::string on_pool = records::connection_to_json(db.profile());
  const auto& commands = test::commands_of<register_commands>();
  testenv::TempDir dir;
  struct Case {
    const std::string* conn;
    const char* table;
    const char* format;
    bool warned;
  };
  const Case cases[] = {
      {&on_host, "loose", "csv", true},  {&on_host, "loose", "json", true},
      {&on_host, "loose", "xml", true},  {&on_host, "loose", "xlsx", true},
      {&on_host, "loose", "ods", true},  {&on_host, "loose", "sql", true},
      {&on_host, "picked", "csv", true}, {&on_host, "tight", "csv", false},
      {&on_pool, "loose", "csv", false}, {&on_pool, "picked", "csv", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + "." + c.format +
                 (c.conn == &on_host ? " tunnel" : " pool"));
    const fs::path path = dir.path() / (std::string(c.table) + "." + c.format);
    const std::string args = R"({"conn":)" + *c.conn + R"(,"database":)" +
                             boost::json::serialize(boost::json::value(db.name())) +
                             R"(,"table":")" + c.table + R"(","path":)" +
                             boost::json::serialize(boost::json::value(path.string())) +
                             R"(,"options":{"format":")" + c.format + R"(","rowDelimiter":"\n"}})";
    const boost::json::object answer =
        boost::json::parse(test::call_command(commands, "export_table_view", args)).as_object();
    EXPECT_EQ(answer.at("rows"), 100);
    EXPECT_EQ(answer.contains("warnings"), c.warned) << boost::json::serialize(answer);
    if (c.warned && answer.contains("warnings")) {
      ASSERT_EQ(answer.at("warnings").as_array().size(), 1u);
      const std::string said(answer.at("warnings").at(0).as_string());
      EXPECT_TRUE(said.starts_with(std::string(c.table) + ": ")) << said;
      EXPECT_NE(said.find("no snapshot"), std::string::npos) << said;
    }
    if (std::string_view(c.format) != "csv") continue;
    // Every row of the table, each once.
    std::vector<std::string> held;
    std::istringstream lines(slurp(path));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) held.push_back(line);
    std::vector<std::string> stored;
    for (const auto& r : dump_text::mysql_query_rows(db.profile(), db.name(),
                                                     std::string("SELECT * FROM ") + c.table, {}))
      stored.push_back(core::join(r, ","));
    std::sort(held.begin(), held.end());
    std::sort(stored.begin(), stored.end());
    ASSERT_EQ(stored.size(), 100u);
    EXPECT_EQ(held, stored);
  }

  // The whole-table export answers its path, and the same warning.
  for (const auto& [table, warned] : {std::pair{"loose", true}, std::pair{"tight", false}}) {
    SCOPED_TRACE(table);
    const fs::path path = dir.path() / (std::string(table) + "-whole.csv");
    const std::string args = R"({"conn":)" + on_host + R"(,"database":)" +
                             boost::json::serialize(boost::json::value(db.name())) +
                             R"(,"table":")" + table + R"(","format":"csv","path":)" +
                             boost::json::serialize(boost::json::value(path.string())) + "}";
    const boost::json::object answer =
        boost::json::parse(test::call_command(commands, "export_table", args)).as_object();
    EXPECT_EQ(answer.at("path").as_string(), path.string());
    EXPECT_EQ(answer.contains("warnings"), warned) << boost::json::serialize(answer);
    const std::string text = slurp(path);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 101) << text.substr(0, 200);
  }
  EXPECT_TRUE(testenv::tunnel_patch_ran(host.http_tunnel->url));
}

// The rows of `table` in `db`, each as its texts joined, sorted.
std::vector<std::string> sorted_rows(MysqlScratch& db, const std::string& table) {
  std::vector<std::string> rows;
  for (const auto& r :
       dump_text::mysql_query_rows(db.profile(), db.name(), "SELECT * FROM `" + table + "`", {}))
    rows.push_back(core::join(r, ","));
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The SQL export of whole tables read over the tunnel by place (no key, or
// only a key on an ENUM) writes the dump's comment ahead of that table's
// rows and answers its warning, beside what the command answered before
// (the path, the number of tables); the script loads back every row once.
// A table paged by its key, and any table on the pool, says nothing.
TEST(TunnelSortedPages, ATableSqlExportReadByPlaceSaysSoInTheFileAndTheAnswer) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(tunnel);
  MysqlScratch db;
  db.sql("CREATE TABLE loose (id INT, v VARCHAR(10))");
  db.sql("CREATE TABLE tight (id INT PRIMARY KEY, v VARCHAR(10))");
  db.sql("CREATE TABLE picked (e ENUM('z', 'a', 'm'), id INT, v VARCHAR(10), PRIMARY KEY (e, id))");
  db.sql("INSERT INTO loose SELECT seq MOD 50, CONCAT('v', seq) FROM seq_1_to_100");
  db.sql("INSERT INTO tight SELECT seq, CONCAT('v', seq) FROM seq_1_to_100");
  db.sql(
      "INSERT INTO picked SELECT ELT(1 + seq MOD 3, 'z', 'a', 'm'), seq, CONCAT('v', seq) "
      "FROM seq_1_to_100");
  records::Connection host = db.tunnel_profile();
  host.http_tunnel->url = testenv::capped_tunnel_url(40);
  const std::string on_host = records::connection_to_json(host);
  const std::string on_pool = records::connection_to_json(db.profile());
  const auto& commands = test::commands_of<scripting::register_commands>();
  const auto& s = testenv::mysql_server();
  const std::string mariadb = "MYSQL_PWD=" + shell_quote(s.password) + " mariadb -h " + s.host +
                              " -P " + std::to_string(s.port) + " -u " + shell_quote(s.user) + " ";
  testenv::TempDir dir;
  struct Case {
    const std::string* conn;
    std::vector<std::string> tables;  // one: export_table_sql, else export_tables_sql
    std::vector<std::string> warned;
  };
  const Case cases[] = {
      {&on_host, {"loose"}, {"loose"}},
      {&on_host, {"picked"}, {"picked"}},
      {&on_host, {"tight"}, {}},
      {&on_host, {"tight", "loose", "picked"}, {"loose", "picked"}},
      {&on_pool, {"loose"}, {}},
      {&on_pool, {"loose", "picked", "tight"}, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(core::join(c.tables, ",") + (c.conn == &on_host ? " tunnel" : " pool"));
    const fs::path path = dir.path() / ("t" + std::to_string(n++) + ".sql");
    const bool one = c.tables.size() == 1;
    boost::json::array names;
    for (const std::string& t : c.tables) names.emplace_back(t);
    const std::string args =
        R"({"conn":)" + *c.conn + R"(,"database":)" +
        boost::json::serialize(boost::json::value(db.name())) +
        (one ? R"(,"table":)" + boost::json::serialize(boost::json::value(c.tables[0]))
             : R"(,"tables":)" + boost::json::serialize(names)) +
        R"(,"path":)" + boost::json::serialize(boost::json::value(path.string())) +
        R"(,"includeData":true})";
    const boost::json::object answer =
        boost::json::parse(
            test::call_command(commands, one ? "export_table_sql" : "export_tables_sql", args))
            .as_object();
    if (one)
      EXPECT_EQ(answer.at("path").as_string(), path.string());
    else
      EXPECT_EQ(answer.at("tables"), c.tables.size());
    std::vector<std::string> said;
    if (answer.contains("warnings"))
      for (const auto& w : answer.at("warnings").as_array()) said.emplace_back(w.as_string());
    ASSERT_EQ(said.size(), c.warned.size()) << boost::json::serialize(answer);
    for (size_t i = 0; i < said.size(); ++i) {
      EXPECT_TRUE(said[i].starts_with(c.warned[i] + ": ")) << said[i];
      EXPECT_NE(said[i].find("no snapshot"), std::string::npos) << said[i];
    }
    const std::string text = slurp(path);
    MysqlScratch back;
    const scripting::testing::Run load = scripting::testing::run_command(
        mariadb + shell_quote(back.name()) + " < " + shell_quote(path.string()));
    ASSERT_EQ(load.status, 0) << load.output;
    for (const std::string& t : c.tables) {
      SCOPED_TRACE(t);
      const bool noted = std::find(c.warned.begin(), c.warned.end(), t) != c.warned.end();
      const size_t comment = text.find(dump_text::mysql_pages_by_place_comment(t));
      EXPECT_EQ(comment != std::string::npos, noted) << text.substr(0, 600);
      if (noted) {
        EXPECT_LT(comment, text.find("INSERT INTO `" + t + "`"));
      }
      const std::vector<std::string> stored = sorted_rows(db, t);
      ASSERT_EQ(stored.size(), 100u);
      EXPECT_EQ(sorted_rows(back, t), stored);
    }
  }
  EXPECT_TRUE(testenv::tunnel_patch_ran(host.http_tunnel->url));
}

}  // namespace
}  // namespace quorsql::exports
