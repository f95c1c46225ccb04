// The same user commands through the program's command table on a direct
// profile and on an HTTP-tunnel profile to the same MariaDB database: the
// answers must agree field by field. A difference that remains is a row of
// kKnownDifferences with its reason; nothing else may differ.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "app/all_commands.hpp"
#include "core/json_writer.hpp"
#include "core/text.hpp"
#include "engines/mysql/mysql_number_text.hpp"
#include "engines/quote.hpp"
#include "records/options.hpp"
#include "records/write.hpp"
#include "support/command_call.hpp"
#include "support/scratch_db.hpp"

namespace quorsql {
namespace {

namespace json = boost::json;
using test::MysqlScratch;

// What differs between the roads by nature, by "<step>/<field path>".
struct KnownDifference {
  std::string_view path;
  std::string_view reason;
};
constexpr KnownDifference kKnownDifferences[] = {
    // "*/" stands for any step.
    {"*/execution_ms", "the time a statement took differs from run to run"},
    {"*/query_id", "every result cache has a fresh id"},
    {"dump_text/2", "the dump's header names the second it was made"},
    {"export_json/path", "the answer names the path of the file, one per road"},
    {"export_sql/path", "the answer names the path of the file, one per road"},
    {"export_csv/path", "the answer names the path of the file, one per road"},
    // A free query's FLOAT column says over the tunnel that its digits were
    // cut; a FLOAT(7,3) comes with its places in full, and says nothing.
    {"numbers/column_types/1", "the tunnel reads a free query's FLOAT as six digits, and says so"},
    {"renamed/column_types/1", "the tunnel reads a free query's FLOAT as six digits, and says so"},
};

bool is_known(std::string_view path) {
  for (const KnownDifference& k : kKnownDifferences) {
    if (k.path == path) return true;
    if (k.path.starts_with("*/")) {
      const std::string_view field = k.path.substr(1);
      if (path.ends_with(field) &&
          path.substr(0, path.size() - field.size()).find('/') == std::string_view::npos)
        return true;
    }
  }
  return false;
}

// The fixture, made anew before each road so that both start from the
// same rows: a table of the types whose names the tunnel used to lose, one
// with an ON UPDATE column and a collation of its own.
const char* const kFixture[] = {
    "DROP TABLE IF EXISTS kinds, stamped, restored, numbers, numbers_back, moved",
    "CREATE TABLE kinds (id INT UNSIGNED PRIMARY KEY, big BIGINT UNSIGNED, flag TINYINT(1), "
    "b BLOB, vb VARBINARY(16), e ENUM('x','y'), s SET('p','q'), d DECIMAL(10,3), bits BIT(5), "
    "dt DATETIME(6), note VARCHAR(20), t TEXT)",
    // Text that looks like the tunnel's old mark for bytes stays text.
    "INSERT INTO kinds VALUES (1, 18446744073709551615, 1, 'blob text', X'00FF10', 'y', 'p,q', "
    "-12.345, b'10101', '2024-01-02 03:04:05.123456', 'h\\'é', 'b64:aGVsbG8='), "
    "(2, NULL, 0, NULL, NULL, NULL, '', 0, b'0', '1999-12-31 23:59:59.000001', 'b', 'b64://79')",
    "CREATE TABLE stamped (id INT PRIMARY KEY, at TIMESTAMP NULL DEFAULT NULL ON UPDATE "
    "CURRENT_TIMESTAMP, label VARCHAR(10) COLLATE utf8mb4_bin COMMENT 'the label')",
    // Values whose text forms the two roads used to write apart: FLOATs the
    // server writes with six digits that read back, DOUBLEs at their edges
    // and in exponent form, YEARs, ZEROFILL, and the exact types beside them.
    "CREATE TABLE numbers (id INT PRIMARY KEY, f FLOAT, d DOUBLE, y YEAR, dc DECIMAL(65,30), "
    "bits BIT(64), da DATE, dt DATETIME(6), ts TIMESTAMP(6) NULL, tm TIME(6), f3 FLOAT(7,3), "
    "d4 DOUBLE(14,4), z INT(5) ZEROFILL)",
    "CREATE TABLE numbers_back LIKE numbers",
    "INSERT INTO numbers VALUES "
    "(1, -3.4e38, 1.7976931348623157e308, 0, "
    "'-12345678901234567890123456789012345.123456789012345678901234567890', "
    "b'1111111111111111111111111111111111111111111111111111111111111111', '0000-00-00', "
    "'2024-02-29 23:59:59.999999', '2038-01-19 03:14:07.999999', '-838:59:59.000000', 1.5, "
    "-1234.5678, 42), "
    "(2, 1.4e-45, -1.7976931348623157e308, 1901, 0.000000000000000000000000000001, b'0', "
    "'9999-12-31', '1000-01-01 00:00:00', '1970-01-01 00:00:01', '838:59:59.999999', "
    "-9999.999, 0, 0), "
    "(3, 0.1, 4.9406564584124654e-324, 2155, 0, b'1', '2024-01-01', NULL, NULL, "
    "'-00:00:00.5', 0.001, 1e9, 99999), "
    "(4, 1e15, -0e0, NULL, -0.5, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL), "
    "(5, -1e-14, 1.2345678901234568e-10, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
    "NULL, NULL), "
    "(6, 3e38, 1e15, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL), "
    "(7, NULL, 1234567890123456.8, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)",
};

// A SQLite table the transfer writes into the MariaDB database of each road.
const char* const kLiteSource[] = {
    "CREATE TABLE moved (id INTEGER PRIMARY KEY, r REAL, t TEXT, n INTEGER)",
    "INSERT INTO moved VALUES (1, 0.30000000000000004, 'it''s', 9007199254740993), "
    "(2, 1e300, 'back\\slash', NULL), (3, -2.5e-7, NULL, -1)",
};

// The cell texts of a query answer as the VALUES of an INSERT: numbers bare
// (a bare 0000 is the YEAR 0000, a quoted one is 2000), other texts quoted.
std::string values_of(const json::value& answer) {
  const auto& types = answer.at("column_types").as_array();
  std::string out;
  for (const auto& row : answer.at("rows").as_array()) {
    out += out.empty() ? "(" : ", (";
    for (size_t i = 0; i < row.as_array().size(); ++i) {
      if (i) out += ", ";
      const json::value& cell = row.at(i);
      const std::string_view type = types.at(i).as_string();
      if (cell.is_null())
        out += "NULL";
      else if (type.starts_with("DATE") || type.starts_with("TIME"))
        out += engines::mysql_quote_literal(cell.as_string());
      else
        out += std::string_view(cell.as_string());
    }
    out += ")";
  }
  return out;
}

constexpr const char* kRestoreScript =
    "CREATE TABLE restored (id INT PRIMARY KEY, t VARCHAR(20), u INT UNSIGNED);\n"
    "INSERT INTO restored VALUES (1, 'it''s', 4294967295), (2, 'back\\\\slash', 0);\n";

std::string json_text(std::string_view text) {
  std::string out;
  core::append_json_string(out, text);
  return out;
}

json::value answer_of(const std::string& name, const std::string& args) {
  const test::Outcome o = test::run_command(app::app_command_table(), name, args);
  EXPECT_TRUE(o.dispatched) << name;
  if (!o.answer.ok) return json::object{{"error", o.answer.text}};
  return json::parse(o.answer.text);
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A text file as a JSON array of its lines, so a difference names its line.
json::value lines_of(const std::string& text) {
  json::array out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.emplace_back(line);
  return out;
}

// Runs every step on one road and answers "<step>" -> answer.
std::map<std::string, json::value> run_road(MysqlScratch& db, const records::Connection& conn,
                                            const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  for (const char* s : kFixture) db.sql(s);
  std::map<std::string, json::value> out;
  const std::string on =
      R"({"conn":)" + records::to_json(conn) + R"(,"database":)" + json_text(db.name());
  auto query = [&](const std::string& sql) {
    return answer_of("execute_query", on + R"(,"sql":)" + json_text(sql) + "}");
  };
  out["session"] = query(
      "SELECT 'a' || 'b' AS joined, @@sql_mode AS mode, "
      "@@collation_connection AS coll, @@time_zone AS zone");
  out["kinds"] = query("SELECT * FROM kinds ORDER BY id");
  out["kinds_none"] = query("SELECT * FROM kinds WHERE id > 99");
  // Where each column comes from: a qualified table, a join, an expression.
  out["kinds_qualified"] = query("SELECT * FROM `" + db.name() + "`.kinds ORDER BY id");
  out["joined"] = query(
      "SELECT k.id, n.dc AS amount, k.id + 1 AS plus FROM kinds k JOIN numbers n ON n.id = k.id "
      "ORDER BY k.id");
  out["numbers"] = query("SELECT * FROM numbers ORDER BY id");
  // Each text, written back on the same road, is the value it came from.
  out["write_back"] = query("INSERT INTO numbers_back VALUES " + values_of(out["numbers"]));
  out["read_back"] = query(
      "SELECT COUNT(*) FROM numbers a JOIN numbers_back b USING (id) WHERE a.f <=> b.f AND "
      "a.d <=> b.d AND a.y <=> b.y AND a.dc <=> b.dc AND a.bits <=> b.bits AND a.da <=> b.da "
      "AND a.dt <=> b.dt AND a.ts <=> b.ts AND a.tm <=> b.tm AND a.f3 <=> b.f3 AND a.d4 <=> b.d4 "
      "AND a.z <=> b.z");
  out["list_tables"] = answer_of("list_tables", on + "}");
  out["list_columns"] = answer_of("list_columns", on + R"(,"table":"kinds"})");
  out["list_columns_stamped"] = answer_of("list_columns", on + R"(,"table":"stamped"})");
  out["snapshot"] = answer_of("get_schema_snapshot", on + "}");
  out["page"] = answer_of("query_table_data", on + R"(,"table":"kinds","limit":50,"offset":0})");
  out["save_row"] = answer_of(
      "save_row", on + R"(,"table":"kinds","colNames":["note","big"],"newValues":["saved's",)"
                       R"("18446744073709551614"],"pkColumns":["id"],"pkOriginalValues":["2"],)"
                       R"("isNew":false})");
  out["page_after_save"] =
      answer_of("query_table_data", on + R"(,"table":"kinds","limit":50,"offset":0})");
  out["numbers_page"] =
      answer_of("query_table_data", on + R"(,"table":"numbers","limit":50,"offset":0})");
  out["numbers_save"] =
      answer_of("save_row", on + R"(,"table":"numbers","colNames":["f","d","y"],)"
                                 R"("newValues":["-3.4e38","1e-300","0000"],"pkColumns":["id"],)"
                                 R"("pkOriginalValues":["4"],"isNew":false})");
  out["numbers_page_after_save"] =
      answer_of("query_table_data", on + R"(,"table":"numbers","limit":50,"offset":0})");
  const std::filesystem::path dump = dir / "dump.sql";
  out["dump"] = answer_of(
      "dump_database", on + R"(,"path":)" + json_text(dump.string()) + R"(,"includeData":true})");
  out["dump_text"] = lines_of(read_file(dump));
  for (const char* format : {"json", "sql"}) {
    const std::filesystem::path file = dir / (std::string("kinds.") + format);
    out[std::string("export_") + format] =
        answer_of("export_table", on + R"(,"table":"kinds","format":")" + format + R"(","path":)" +
                                      json_text(file.string()) + "}");
    out[std::string("export_text_") + format] = lines_of(read_file(file));
  }
  const std::filesystem::path csv = dir / "numbers.csv";
  out["export_csv"] =
      answer_of("export_table", on + R"(,"table":"numbers","format":"csv","path":)" +
                                    json_text(csv.string()) + "}");
  // The whole file, byte for byte, and its lines to name where it differs.
  out["export_csv_bytes"] = json::string(read_file(csv));
  out["export_text_csv"] = lines_of(read_file(csv));
  out["restore"] =
      answer_of("restore_database", on + R"(,"sql":)" + json_text(kRestoreScript) + "}");
  out["restored"] = query("SELECT * FROM restored ORDER BY id");

  records::Connection lite;
  lite.id = conn.id + "-lite";
  lite.name = "lite";
  lite.db_type = records::DbType::sqlite;
  lite.host = (dir / "copy.db").string();
  std::ofstream(lite.host).flush();  // an empty file is an empty SQLite database
  records::TransferOptions options;
  options.create_table = true;
  options.create_records = true;
  options.batch_size = 100;
  const std::string lite_on = R"({"conn":)" + records::to_json(lite) + R"(,"database":"main")";
  out["transfer"] =
      answer_of("transfer_tables",
                R"({"srcConn":)" + records::to_json(conn) + R"(,"srcDb":)" + json_text(db.name()) +
                    R"(,"tables":["kinds","numbers"],"dstConn":)" + records::to_json(lite) +
                    R"(,"dstDb":"main","options":)" + records::to_json(options) + "}");
  out["transferred"] =
      answer_of("execute_query", lite_on + R"(,"sql":"SELECT * FROM kinds ORDER BY id"})");
  out["numbers_transferred"] =
      answer_of("execute_query", lite_on + R"(,"sql":"SELECT * FROM numbers ORDER BY id"})");

  // The transfer's write: a SQLite table into the road's database.
  for (const char* s : kLiteSource)
    EXPECT_FALSE(answer_of("execute_query", lite_on + R"(,"sql":)" + json_text(s) + "}")
                     .as_object()
                     .contains("error"))
        << s;
  out["transfer_in"] = answer_of(
      "transfer_tables", R"({"srcConn":)" + records::to_json(lite) +
                             R"(,"srcDb":"main","tables":["moved"],"dstConn":)" +
                             records::to_json(conn) + R"(,"dstDb":)" + json_text(db.name()) +
                             R"(,"options":)" + records::to_json(options) + "}");
  out["moved"] = query("SELECT * FROM moved ORDER BY id");
  out["moved_columns"] = answer_of("list_columns", on + R"(,"table":"moved"})");

  // Renaming a database, under the same names on each road.
  const std::string from = db.name() + "_from", to = db.name() + "_to";
  db.sql("DROP DATABASE IF EXISTS `" + to + "`");
  db.sql("CREATE DATABASE `" + from + "`");
  db.sql("CREATE TABLE `" + from + "`.t (id INT PRIMARY KEY, f FLOAT, y YEAR)");
  db.sql("INSERT INTO `" + from + "`.t VALUES (1, -3.4e38, 0)");
  out["rename"] =
      answer_of("rename_database", R"({"conn":)" + records::to_json(conn) + R"(,"oldName":)" +
                                       json_text(from) + R"(,"newName":)" + json_text(to) +
                                       R"(,"force":false})");
  out["renamed"] =
      answer_of("execute_query", R"({"conn":)" + records::to_json(conn) + R"(,"database":)" +
                                     json_text(to) + R"(,"sql":"SELECT * FROM t"})");
  out["databases_after_rename"] = answer_of(
      "execute_query", on + R"(,"sql":)" +
                           json_text("SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE "
                                     "SCHEMA_NAME IN ('" +
                                     from + "', '" + to + "') ORDER BY 1") +
                           "}");
  db.sql("DROP DATABASE IF EXISTS `" + from + "`");
  db.sql("DROP DATABASE IF EXISTS `" + to + "`");
  return out;
}

// Every field where `a` and `b` differ, as "<path>" -> "a | b".
void differences(const json::value& a, const json::value& b, const std::string& path,
                 std::map<std::string, std::string>& out) {
  if (a.is_object() && b.is_object()) {
    std::set<std::string> keys;
    for (const auto& kv : a.as_object()) keys.emplace(kv.key());
    for (const auto& kv : b.as_object()) keys.emplace(kv.key());
    for (const std::string& k : keys) {
      const json::value* x = a.as_object().if_contains(k);
      const json::value* y = b.as_object().if_contains(k);
      const json::value missing = json::string("<missing>");
      differences(x ? *x : missing, y ? *y : missing, path + "/" + k, out);
    }
    return;
  }
  if (a.is_array() && b.is_array()) {
    const auto& x = a.as_array();
    const auto& y = b.as_array();
    const json::value missing = json::string("<missing>");
    for (size_t i = 0; i < std::max(x.size(), y.size()); ++i)
      differences(i < x.size() ? x[i] : missing, i < y.size() ? y[i] : missing,
                  path + "/" + std::to_string(i), out);
    return;
  }
  if (a != b) out[path] = json::serialize(a) + " | " + json::serialize(b);
}

class RoadParity : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORSQL_REQUIRE_SERVER(mysql);
    QUORSQL_REQUIRE_SERVER(tunnel);
    // The commands keep their app data in the test's folder, before any
    // worker thread reads the environment.
    ::setenv("XDG_DATA_HOME", (dir_ / "app-data").c_str(), 1);
    db_ = std::make_unique<MysqlScratch>();
  }
  std::unique_ptr<MysqlScratch> db_;
  testenv::TempDir dir_;
};

TEST_F(RoadParity, SameCommandsGiveTheSameAnswers) {
  const auto direct = run_road(*db_, db_->profile(), dir_ / "direct");
  const auto tunnel = run_road(*db_, db_->tunnel_profile(), dir_ / "tunnel");

  std::map<std::string, std::string> found;
  for (const auto& [step, answer] : direct) differences(answer, tunnel.at(step), step, found);
  for (const auto& [path, values] : found)
    EXPECT_TRUE(is_known(path)) << path << ": direct | tunnel = " << values;

  // Equal answers must be real ones: what the session settings, the type
  // names and the catalog say on the direct road is what the mends are about.
  for (const auto& [step, answer] : direct)
    EXPECT_FALSE(answer.is_object() && answer.as_object().contains("error"))
        << step << ": " << json::serialize(answer);
  const auto& session = direct.at("session").at("rows").at(0).as_array();
  EXPECT_EQ(session.at(0), "ab");
  EXPECT_NE(std::string_view(session.at(1).as_string()).find("PIPES_AS_CONCAT"),
            std::string_view::npos);
  EXPECT_EQ(session.at(2), "utf8mb4_unicode_ci");
  EXPECT_EQ(session.at(3), "+00:00");
  EXPECT_EQ(json::serialize(direct.at("kinds").at("column_types")),
            R"(["INT UNSIGNED","BIGINT UNSIGNED","BOOLEAN","BLOB","VARBINARY","ENUM","SET",)"
            R"("DECIMAL","BIT","DATETIME","VARCHAR","TEXT"])");
  const auto& kinds_rows = direct.at("kinds").at("rows").as_array();
  EXPECT_EQ(kinds_rows.at(0).at(11), "b64:aGVsbG8=");
  EXPECT_EQ(kinds_rows.at(1).at(11), "b64://79");
  const json::value& qualified = direct.at("kinds_qualified");
  const auto& kind_columns = qualified.at("columns").as_array();
  ASSERT_EQ(kind_columns.size(), 12u);
  ASSERT_TRUE(qualified.as_object().contains("column_tables"));
  for (size_t i = 0; i < kind_columns.size(); ++i)
    EXPECT_EQ(qualified.at("column_tables").at(i),
              (json::array{json::string(db_->name()), "kinds", kind_columns[i]}))
        << i;
  EXPECT_EQ(direct.at("joined").at("column_tables"),
            (json::array{json::array{json::string(db_->name()), "kinds", "id"},
                         json::array{json::string(db_->name()), "numbers", "dc"}, nullptr}));
  const auto& stamped = direct.at("list_columns_stamped").as_array();
  EXPECT_EQ(stamped.at(1).at("on_update"), "current_timestamp()");
  EXPECT_EQ(stamped.at(2).at("collation"), "utf8mb4_bin");
  EXPECT_EQ(direct.at("save_row").at("rows"), 1);
  EXPECT_EQ(json::serialize(direct.at("restore")), R"({"success":2,"total":2})");
  EXPECT_EQ(direct.at("restored").at("rows").as_array().size(), 2u);
  EXPECT_EQ(direct.at("transfer").at(0).at("rows_transferred"), 2);
  EXPECT_EQ(direct.at("transferred").at("rows").as_array().size(), 2u);

  // The server's own text forms, on both roads since they are equal.
  const char* const numbers[][4] = {
      {"1", "-3.4e38", "1.7976931348623157e308", "0000"},
      {"2", "1.4013e-45", "-1.7976931348623157e308", "1901"},
      {"3", "0.1", "5e-324", "2155"},
      {"4", "1e15", "0", nullptr},
      {"5", "-0.00000000000001", "0.00000000012345678901234568", nullptr},
      {"6", "3e38", "1e15", nullptr},
      {"7", nullptr, "1234567890123456.8", nullptr},
  };
  const auto& number_rows = direct.at("numbers").at("rows").as_array();
  ASSERT_EQ(number_rows.size(), std::size(numbers));
  for (size_t r = 0; r < std::size(numbers); ++r)
    for (size_t c = 0; c < 4; ++c)
      EXPECT_EQ(number_rows[r].at(c),
                numbers[r][c] ? json::value(numbers[r][c]) : json::value(nullptr))
          << "row " << r << " column " << c;
  EXPECT_EQ(json::serialize(number_rows[0]),
            R"(["1","-3.4e38","1.7976931348623157e308","0000",)"
            R"("-12345678901234567890123456789012345.123456789012345678901234567890",)"
            R"("18446744073709551615","0000-00-00","2024-02-29 23:59:59.999999",)"
            R"("2038-01-19 03:14:07.999999","-838:59:59.000000","1.500","-1234.5678","00042"])");
  EXPECT_EQ(direct.at("read_back").at("rows").at(0).at(0), "7");
  EXPECT_EQ(direct.at("numbers_save").at("rows"), 1);
  EXPECT_EQ(json::serialize(direct.at("numbers_page_after_save").at("rows").at(3)),
            R"(["4","-3.4e38","1e-300","0000","-0.500000000000000000000000000000",null,null,)"
            R"(null,null,null,null,null,null])");
  EXPECT_EQ(direct.at("numbers_transferred").at("rows").as_array().size(), 7u);
  EXPECT_EQ(direct.at("transfer_in").at(0).at("rows_transferred"), 3);
  EXPECT_EQ(json::serialize(direct.at("moved").at("rows")),
            R"([["1","0.30000000000000004","it's","9007199254740993"],)"
            R"(["2","1e300","back\\slash",null],["3","-0.00000025",null,"-1"]])");
  EXPECT_EQ(json::serialize(direct.at("renamed").at("rows")), R"([["1","-3.4e38","0000"]])");
  EXPECT_EQ(json::serialize(direct.at("databases_after_rename").at("rows")),
            "[[" + json_text(db_->name() + "_to") + "]]");
}

// A FLOAT that needs more than the six digits the server writes in its text
// protocol. The direct road reads the stored value; over the tunnel the
// host's PHP gets only the six digits, for the text protocol and, through
// mysqlnd, for prepared statements too. A reader that writes its own SELECT
// can ask for the exact value (`f` + 0E0), as the transfer does.
struct FloatStep {
  std::string_view step;
  // Why the tunnel's text may differ here; empty: it may not.
  std::string_view tunnel_reason;
};
constexpr FloatStep kFloatSteps[] = {
    {"query", "a free query's FLOAT reaches the host's PHP only as the server's six digits"},
    {"page", ""},
    {"export_csv", ""},
    {"transferred", ""},
};

TEST_F(RoadParity, FloatsKeepEveryDigitTheValueNeeds) {
  db_->sql("CREATE TABLE floats (id INT PRIMARY KEY, f FLOAT)");
  db_->sql(
      "INSERT INTO floats VALUES (1, 12345.67), (2, 3.4028234663852886e38), "
      "(3, -3.4028234663852886e38), (4, 123456789)");
  const std::vector<std::string> exact = {"12345.67", "3.4028234e38", "-3.4028234e38", "123456790"};
  std::map<std::string, std::map<std::string, std::vector<std::string>>> texts;  // road, step
  for (const bool tunnel : {false, true}) {
    const records::Connection conn = tunnel ? db_->tunnel_profile() : db_->profile();
    const std::filesystem::path dir = dir_ / (tunnel ? "float-tunnel" : "float-direct");
    std::filesystem::create_directories(dir);
    const std::string on =
        R"({"conn":)" + records::to_json(conn) + R"(,"database":)" + json_text(db_->name());
    auto& road = texts[tunnel ? "tunnel" : "direct"];
    auto column = [](const json::value& answer, size_t i) {
      std::vector<std::string> out;
      for (const auto& row : answer.at("rows").as_array()) out.emplace_back(row.at(i).as_string());
      return out;
    };
    road["query"] =
        column(answer_of("execute_query", on + R"(,"sql":"SELECT * FROM floats ORDER BY id"})"), 1);
    road["page"] = column(
        answer_of("query_table_data", on + R"(,"table":"floats","limit":50,"offset":0})"), 1);
    const std::filesystem::path csv = dir / "floats.csv";
    answer_of("export_table",
              on + R"(,"table":"floats","format":"csv","path":)" + json_text(csv.string()) + "}");
    std::istringstream lines(read_file(csv));
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      road["export_csv"].push_back(line.substr(line.find(',') + 1));
    }
    records::Connection lite;
    lite.id = conn.id + "-floats";
    lite.name = "lite";
    lite.db_type = records::DbType::sqlite;
    lite.host = (dir / "floats.db").string();
    std::ofstream(lite.host).flush();
    records::TransferOptions options;
    options.create_table = true;
    options.create_records = true;
    answer_of("transfer_tables", R"({"srcConn":)" + records::to_json(conn) + R"(,"srcDb":)" +
                                     json_text(db_->name()) + R"(,"tables":["floats"],"dstConn":)" +
                                     records::to_json(lite) + R"(,"dstDb":"main","options":)" +
                                     records::to_json(options) + "}");
    // SQLite keeps a REAL: the text back as a FLOAT is the stored one.
    for (const std::string& t :
         column(answer_of("execute_query",
                          R"({"conn":)" + records::to_json(lite) +
                              R"(,"database":"main","sql":"SELECT f FROM floats ORDER BY id"})"),
                0))
      road["transferred"].push_back(engines::mysql::mysql_float_text(*core::parse_float(t)));
  }
  for (const FloatStep& s : kFloatSteps) {
    SCOPED_TRACE(std::string(s.step));
    EXPECT_EQ(texts["direct"][std::string(s.step)], exact);
    if (s.tunnel_reason.empty())
      EXPECT_EQ(texts["tunnel"][std::string(s.step)], exact);
    else
      EXPECT_NE(texts["tunnel"][std::string(s.step)], exact)
          << "the tunnel now keeps the digits: drop the allowed difference";
  }
  // The direct texts, written back, are the stored values.
  db_->sql("CREATE TABLE floats_back LIKE floats");
  db_->sql("INSERT INTO floats_back VALUES (1, " + exact[0] + "), (2, " + exact[1] + "), (3, " +
           exact[2] + "), (4, " + exact[3] + ")");
  const json::value same = answer_of(
      "execute_query",
      R"({"conn":)" + records::to_json(db_->profile()) + R"(,"database":)" +
          json_text(db_->name()) +
          R"(,"sql":"SELECT COUNT(*) FROM floats a JOIN floats_back b USING (id) WHERE a.f = b.f"})");
  EXPECT_EQ(same.at("rows").at(0).at(0), "4");
}

}  // namespace
}  // namespace quorsql
