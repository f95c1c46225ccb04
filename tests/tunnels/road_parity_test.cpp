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
#include "support/scratch_db.hpp"
#include "support/command_call.hpp"
#include "core/json_writer.hpp"
#include "records/options.hpp"
#include "records/write.hpp"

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
    {"session/execution_ms", "the time a statement took differs from run to run"},
    {"kinds/execution_ms", "the time a statement took differs from run to run"},
    {"restored/execution_ms", "the time a statement took differs from run to run"},
    {"transferred/execution_ms", "the time a statement took differs from run to run"},
    {"dump_text/2", "the dump's header names the second it was made"},
    {"export_json", "the answer is the path of the file, one per road"},
    {"export_sql", "the answer is the path of the file, one per road"},
    {"page/execution_ms", "the time a statement took differs from run to run"},
    {"page_after_save/execution_ms", "the time a statement took differs from run to run"},
    {"session/query_id", "every result cache has a fresh id"},
    {"kinds/query_id", "every result cache has a fresh id"},
    {"restored/query_id", "every result cache has a fresh id"},
    {"transferred/query_id", "every result cache has a fresh id"},
};

// The fixture, made anew before each road so that both start from the
// same rows: a table of the types whose names the tunnel used to lose, one
// with an ON UPDATE column and a collation of its own.
const char* const kFixture[] = {
    "DROP TABLE IF EXISTS kinds, stamped, restored",
    "CREATE TABLE kinds (id INT UNSIGNED PRIMARY KEY, big BIGINT UNSIGNED, flag TINYINT(1), "
    "b BLOB, vb VARBINARY(16), e ENUM('x','y'), s SET('p','q'), d DECIMAL(10,3), bits BIT(5), "
    "dt DATETIME(6), note VARCHAR(20), t TEXT)",
    // Text that looks like the tunnel's old mark for bytes stays text.
    "INSERT INTO kinds VALUES (1, 18446744073709551615, 1, 'blob text', X'00FF10', 'y', 'p,q', "
    "-12.345, b'10101', '2024-01-02 03:04:05.123456', 'h\\'é', 'b64:aGVsbG8='), "
    "(2, NULL, 0, NULL, NULL, NULL, '', 0, b'0', '1999-12-31 23:59:59.000001', 'b', 'b64://79')",
    "CREATE TABLE stamped (id INT PRIMARY KEY, at TIMESTAMP NULL DEFAULT NULL ON UPDATE "
    "CURRENT_TIMESTAMP, label VARCHAR(10) COLLATE utf8mb4_bin COMMENT 'the label')",
};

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
  const std::filesystem::path dump = dir / "dump.sql";
  out["dump"] = answer_of(
      "dump_database", on + R"(,"path":)" + json_text(dump.string()) + R"(,"includeData":true})");
  out["dump_text"] = lines_of(read_file(dump));
  for (const char* format : {"json", "sql"}) {
    const std::filesystem::path file = dir / (std::string("kinds.") + format);
    out[std::string("export_") + format] = answer_of(
        "export_table", on + R"(,"table":"kinds","format":")" + format + R"(","path":)" +
                            json_text(file.string()) + "}");
    out[std::string("export_text_") + format] = lines_of(read_file(file));
  }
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
  out["transfer"] =
      answer_of("transfer_tables", R"({"srcConn":)" + records::to_json(conn) + R"(,"srcDb":)" +
                                       json_text(db.name()) + R"(,"tables":["kinds"],"dstConn":)" +
                                       records::to_json(lite) + R"(,"dstDb":"main","options":)" +
                                       records::to_json(options) + "}");
  out["transferred"] = answer_of(
      "execute_query", R"({"conn":)" + records::to_json(lite) +
                           R"(,"database":"main","sql":"SELECT * FROM kinds ORDER BY id"})");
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
  std::set<std::string_view> known;
  for (const KnownDifference& k : kKnownDifferences) known.insert(k.path);
  for (const auto& [path, values] : found)
    EXPECT_TRUE(known.count(path) > 0) << path << ": direct | tunnel = " << values;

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
  const auto& stamped = direct.at("list_columns_stamped").as_array();
  EXPECT_EQ(stamped.at(1).at("on_update"), "current_timestamp()");
  EXPECT_EQ(stamped.at(2).at("collation"), "utf8mb4_bin");
  EXPECT_EQ(direct.at("save_row"), 1);
  EXPECT_EQ(json::serialize(direct.at("restore")), R"({"success":2,"total":2})");
  EXPECT_EQ(direct.at("restored").at("rows").as_array().size(), 2u);
  EXPECT_EQ(direct.at("transfer").at(0).at("rows_transferred"), 2);
  EXPECT_EQ(direct.at("transferred").at("rows").as_array().size(), 2u);
}

}  // namespace
}  // namespace quorsql
