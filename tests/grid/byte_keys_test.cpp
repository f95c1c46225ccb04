// Tables keyed by bytes, as the window reaches them through the grid
// commands: a page shows such a key as its text or by its size and hands
// its bytes on as hex, and the saves, deletes, key checks and cell reads
// find the row by those bytes. What the table holds afterwards is read back
// as hex on every road.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "grid/commands.hpp"
#include "grid/grid_ops.hpp"
#include "grid/page_read.hpp"
#include "records/write.hpp"
#include "support/command_call.hpp"
#include "support/scratch_db.hpp"
#include "table_rows.hpp"
#include "tunnel_road.hpp"

namespace quorsql::grid::byte_keys {
namespace {

using records::Connection;
using records::DbType;

enum class Road { mariadb, tunnel, postgres, sqlite };

std::string call(const std::string& name, const std::string& json) {
  const test::CommandAnswer a =
      test::answer_command(test::commands_of<register_commands>(), name, json);
  return a.ok ? a.text : "error: " + a.text;
}

// 16 bytes each, none of them UTF-8 text.
const std::string kA = "00ff808100ff808100ff808100ff8081";
const std::string kB = "ff000102ff000102ff000102ff000102";

struct Case {
  Road road;
  const char* name;
  const char* key_type;   // a 16-byte key column
  const char* byte_type;  // any byte column
  const char* text_type;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ByteKeys : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    switch (GetParam().road) {
      case Road::postgres:
        QUORSQL_REQUIRE_SERVER(postgres);
        pg_ = std::make_unique<test::PgScratch>();
        conn_ = pg_->profile();
        database_ = pg_->name();
        break;
      case Road::sqlite:
        lite_ = std::make_unique<test::SqliteScratch>();
        conn_ = lite_->profile();
        database_ = "ignored";
        break;
      default:
        QUORSQL_REQUIRE_SERVER(mysql);
        if (GetParam().road == Road::tunnel) QUORSQL_REQUIRE_SERVER(tunnel);
        my_ = std::make_unique<test::MysqlScratch>();
        conn_ =
            GetParam().road == Road::tunnel ? testing::tunnel_to(my_->profile()) : my_->profile();
        database_ = my_->name();
        break;
    }
  }
  void sql(const std::string& q) {
    if (pg_) return pg_->sql(q);
    if (lite_) return lite_->sql(q);
    my_->sql(q);
  }
  // A byte literal of the engine.
  std::string bytes(const std::string& hex) const {
    return pg_ ? "'\\x" + hex + "'::bytea" : "X'" + hex + "'";
  }
  // The select expression of a column's bytes as lower-case hex.
  std::string hex_of(const std::string& column) const {
    if (pg_) return "encode(" + column + ", 'hex')";
    return "LOWER(HEX(" + column + "))";
  }
  std::vector<std::string> rows(const std::string& q) {
    return testing::rows_of(conn_, database_, q);
  }
  std::string on(const std::string& table, const std::string& rest) const {
    return "{\"conn\":" + records::to_json(conn_) + ",\"database\":\"" + database_ +
           "\",\"table\":\"" + table + "\"," + rest + "}";
  }
  boost::json::value page(const std::string& table, const std::string& sort) {
    const std::string answer =
        call("query_table_data", on(table, "\"limit\":50,\"offset\":0,\"sort\":{\"column\":\"" +
                                               sort + "\",\"desc\":false}"));
    EXPECT_FALSE(answer.starts_with("error: ")) << answer;
    return boost::json::parse(answer);
  }
  static std::string key_bytes_of(const boost::json::value& page) {
    const auto* k = page.as_object().if_contains("key_bytes");
    return k ? boost::json::serialize(*k) : "none";
  }

  Connection conn_;
  std::string database_;
  std::unique_ptr<test::MysqlScratch> my_;
  std::unique_ptr<test::PgScratch> pg_;
  std::unique_ptr<test::SqliteScratch> lite_;
};

TEST_P(ByteKeys, RowsAreEditedDeletedAndReadByTheirKeyBytes) {
  const Case& c = GetParam();
  sql(std::string("CREATE TABLE bk (id ") + c.key_type + " PRIMARY KEY, note " + c.text_type +
      ", data " + c.byte_type + ")");
  sql("INSERT INTO bk VALUES (" + bytes(kA) + ", 'a', " + bytes("89504e47") + "), (" + bytes(kB) +
      ", 'b', " + bytes("0102ff") + ")");

  const boost::json::value p = page("bk", "note");
  EXPECT_EQ(boost::json::serialize(p.at("rows").at(0)),
            R"(["<binary 16 bytes>","a","<binary 4 bytes>"])");
  EXPECT_EQ(key_bytes_of(p), R"([{"row":0,"column":0,"hex":")" + kA +
                                 R"("},{"row":1,"column":0,"hex":")" + kB + R"("}])");
  // The page gathered as a record says the same.
  const records::QueryResult r = query_table_data(conn_, database_, "bk", 50, 0, std::nullopt,
                                                  records::GridSort{"note", false});
  EXPECT_EQ(key_bytes_of(boost::json::parse(records::to_json(r))), key_bytes_of(p));

  // A non-key cell of row A, a new row beside it, then row B deleted.
  EXPECT_EQ(call("save_row", on("bk", R"("colNames":["note"],"newValues":["edited"],)"
                                      R"("pkColumns":["id"],"pkOriginalValues":[")" +
                                          kA + R"("],"pkOriginalHex":[true],"isNew":false)")),
            R"({"rows":1})");
  EXPECT_EQ(call("save_row", on("bk", R"("colNames":["id","note"],"newValues":["new","c"],)"
                                      R"("pkColumns":[],"pkOriginalValues":[],"isNew":true)")),
            R"({"rows":1})");
  const std::string fetched =
      call("fetch_cell_bytes", on("bk", R"("column":"data","keyColumns":["id"],"keyValues":[")" +
                                            kB + R"("],"keyValuesHex":[true])"));
  EXPECT_EQ(fetched, R"({"data_b64":"AQL/","total_bytes":3,"truncated":false,"mime":""})");
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("byte_key_cell_" + std::to_string(::getpid()));
  EXPECT_EQ(call("export_cell_bytes",
                 on("bk", R"("column":"data","keyColumns":["id"],"keyValues":[")" + kA +
                              R"("],"keyValuesHex":[true],"path":")" + file.string() + "\"")),
            "4");
  {
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "\x89PNG");
  }
  std::filesystem::remove(file);
  EXPECT_EQ(call("delete_rows", on("bk", R"("pkColumns":["id"],"pkRows":[[")" + kB +
                                             R"("]],"pkRowsHex":[[true]])")),
            R"({"rows":1})");

  // The new row's key is the bytes of its text, padded by a fixed-length type.
  const std::string fresh = c.road == Road::mariadb || c.road == Road::tunnel
                                ? "6e6577" + std::string(26, '0')
                                : "6e6577";
  EXPECT_EQ(rows("SELECT " + hex_of("id") + ", note, " + hex_of("data") + " FROM bk ORDER BY note"),
            (std::vector<std::string>{fresh + (c.road == Road::sqlite ? "|c|" : "|c|<null>"),
                                      kA + "|edited|89504e47"}));
}

TEST_P(ByteKeys, CompositeKeysOfANumberAndBytes) {
  const Case& c = GetParam();
  // On the MySQL family a FLOAT has the page read in parts, each with the key digits.
  const bool my = c.road == Road::mariadb || c.road == Road::tunnel;
  sql(std::string("CREATE TABLE ck (n INTEGER, b ") + c.key_type + ", v " + c.text_type +
      (my ? ", f FLOAT" : "") + ", PRIMARY KEY (n, b))");
  sql("INSERT INTO ck (n, b, v) VALUES (1, " + bytes(kA) + ", 'x'), (1, " + bytes(kB) +
      ", 'y'), (2, " + bytes(kA) + ", 'z')");
  EXPECT_EQ(key_bytes_of(page("ck", "v")), R"([{"row":0,"column":1,"hex":")" + kA +
                                               R"("},{"row":1,"column":1,"hex":")" + kB +
                                               R"("},{"row":2,"column":1,"hex":")" + kA + R"("}])");
  EXPECT_EQ(call("existing_pk_values",
                 on("ck", R"("pkColumns":["n","b"],"keys":[["1",")" + kB + R"("],["2",")" + kB +
                              R"("],["2",")" + kA +
                              R"("]],)"
                              R"("keysHex":[[false,true],[false,true],[false,true]])")),
            "[0,2]");
  EXPECT_EQ(call("save_row", on("ck", R"("colNames":["v"],"newValues":["X"],)"
                                      R"("pkColumns":["n","b"],"pkOriginalValues":["1",")" +
                                          kA + R"("],"pkOriginalHex":[false,true],"isNew":false)")),
            R"({"rows":1})");
  EXPECT_EQ(call("delete_rows", on("ck", R"("pkColumns":["n","b"],"pkRows":[["2",")" + kA +
                                             R"("]],"pkRowsHex":[[false,true]])")),
            R"({"rows":1})");
  EXPECT_EQ(rows("SELECT n, " + hex_of("b") + ", v FROM ck ORDER BY v"),
            (std::vector<std::string>{"1|" + kA + "|X", "1|" + kB + "|y"}));
}

// Byte values that are UTF-8 show as their text (a NUL among them), others
// by their size, on every engine; a key whose bytes read as a text still
// hands its bytes on, so a key "\x41" finds its own row and never the row
// keyed by the byte 'A' that PostgreSQL would read that text as.
TEST_P(ByteKeys, Utf8BytesShowAsTextAndKeepTheirKeyBytes) {
  const Case& c = GetParam();
  const bool my = c.road == Road::mariadb || c.road == Road::tunnel;
  sql(std::string("CREATE TABLE ut (id ") + (my ? "VARBINARY(16)" : c.key_type) +
      " PRIMARY KEY, note " + c.text_type + ", data " + (my ? "VARBINARY(16)" : c.byte_type) + ")");
  sql("INSERT INTO ut VALUES (" + bytes("5c783431") + ", 'a', " + bytes("4772c3bcc39f65") + "), (" +
      bytes("41") + ", 'b', " + bytes("4772fcdf65") + "), (" + bytes("ff41") + ", 'c', " +
      bytes("610062") + ")");
  const boost::json::value p = page("ut", "note");
  EXPECT_EQ(boost::json::serialize(p.at("rows")),
            R"([["\\x41","a","Grüße"],["A","b","<binary 5 bytes>"],)"
            R"(["<binary 2 bytes>","c","a\u0000b"]])");
  EXPECT_EQ(boost::json::serialize(p.at("binary_cells")), "[[1,2,5],[2,0,2]]");
  EXPECT_EQ(key_bytes_of(p), R"([{"row":0,"column":0,"hex":"5c783431"},)"
                             R"({"row":1,"column":0,"hex":"41"},)"
                             R"({"row":2,"column":0,"hex":"ff41"}])");
  EXPECT_EQ(call("save_row", on("ut", R"("colNames":["note"],"newValues":["edited"],)"
                                      R"("pkColumns":["id"],"pkOriginalValues":["5c783431"],)"
                                      R"("pkOriginalHex":[true],"isNew":false)")),
            R"({"rows":1})");
  EXPECT_EQ(rows("SELECT " + hex_of("id") + ", note FROM ut ORDER BY note"),
            (std::vector<std::string>{"41|b", "ff41|c", "5c783431|edited"}));
}

// A text key that reads like a size is a text: no bytes come with it and it
// is matched as that text. Marks that do not fit or digits that are no hex
// are refused before anything is written.
TEST_P(ByteKeys, TextKeysStayTextsAndBadMarksAreRefused) {
  const Case& c = GetParam();
  sql(std::string("CREATE TABLE tk (id ") +
      (c.road == Road::mariadb || c.road == Road::tunnel ? "VARCHAR(40)" : "TEXT") +
      " PRIMARY KEY, v " + c.text_type + ")");
  sql("INSERT INTO tk VALUES ('<binary 3 bytes>', 'a'), ('ff', 'b')");
  const boost::json::value p = page("tk", "v");
  EXPECT_EQ(key_bytes_of(p), "none");
  EXPECT_EQ(p.as_object().if_contains("binary_cells"), nullptr);
  EXPECT_EQ(
      call("save_row", on("tk", R"("colNames":["v"],"newValues":["A"],)"
                                R"("pkColumns":["id"],"pkOriginalValues":["<binary 3 bytes>"],)"
                                R"("isNew":false)")),
      R"({"rows":1})");
  EXPECT_EQ(call("save_row", on("tk", R"("colNames":["v"],"newValues":["B"],"pkColumns":["id"],)"
                                      R"("pkOriginalValues":["ff"],"pkOriginalHex":[false],)"
                                      R"("isNew":false)")),
            R"({"rows":1})");
  EXPECT_EQ(call("save_row", on("tk", R"("colNames":["v"],"newValues":["C"],"pkColumns":["id"],)"
                                      R"("pkOriginalValues":["zz"],"pkOriginalHex":[true],)"
                                      R"("isNew":false)")),
            "error: A key value given as bytes is no hex text: 'zz'");
  EXPECT_EQ(call("delete_rows", on("tk", R"("pkColumns":["id"],"pkRows":[["ff"]],)"
                                         R"("pkRowsHex":[[false,true]])")),
            "error: invalid args `pkRowsHex` for command `delete_rows`: one list of flags per "
            "key, one flag per value");
  EXPECT_EQ(call("fetch_cell_bytes", on("tk", R"("column":"v","keyColumns":["id"],)"
                                              R"("keyValues":["ff"],"keyValuesHex":[true,true])")),
            "error: The key has 1 values but 2 marks of which are bytes; nothing was run.");
  EXPECT_EQ(call("delete_rows", on("tk", R"("pkColumns":["id"],"pkRows":[["<binary 3 bytes>"]])")),
            R"({"rows":1})");
  EXPECT_EQ(rows("SELECT id, v FROM tk"), (std::vector<std::string>{"ff|B"}));
}

INSTANTIATE_TEST_SUITE_P(
    Roads, ByteKeys,
    ::testing::Values(Case{Road::mariadb, "MariaDB", "BINARY(16)", "BLOB", "VARCHAR(20)"},
                      Case{Road::tunnel, "Tunnel", "BINARY(16)", "BLOB", "VARCHAR(20)"},
                      Case{Road::postgres, "PostgreSQL", "BYTEA", "BYTEA", "TEXT"},
                      Case{Road::sqlite, "SQLite", "BLOB", "BLOB", "TEXT"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorsql::grid::byte_keys
