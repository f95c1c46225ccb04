// The tunnel's streamed reads: the reply parsed as it comes, whatever way
// it is cut, and the endpoint's pieces read against the generated script,
// with what a host in between may do to them (cut them short, reorder
// them, serve another request's).
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "support/testenv.hpp"
#include "support/tunnel_profile.hpp"
#include "tunnels/http/operations.hpp"
#include "tunnels/http/streamed_query.hpp"
#include "tunnels/http/transport.hpp"

namespace quorsql::tunnels::http {
namespace {

// What a sink saw: the columns once, then each row's cells ("\N" for NULL).
struct Seen final : TunnelRowSink {
  int heads = 0;
  std::vector<std::string> columns;
  std::vector<int32_t> types;
  std::vector<std::string> dbs, tables, origin_columns;
  std::vector<std::vector<std::string>> rows;
  void head(const TunnelResult& h) override {
    ++heads;
    columns = h.columns;
    types = h.types;
    dbs = h.origin_dbs;
    tables = h.origin_tables;
    origin_columns = h.origin_columns;
  }
  void row(std::span<const std::optional<std::string_view>> cells) override {
    std::vector<std::string> r;
    for (const auto& c : cells) r.push_back(c ? std::string(*c) : std::string("\\N"));
    rows.push_back(std::move(r));
  }
};

struct Outcome {
  Seen seen;
  TunnelStreamEnd end;
  std::string error;  // empty when it ended well
  ErrorKind kind = ErrorKind::general;
};

Outcome parse_in_pieces(std::string_view text, size_t piece) {
  Outcome o;
  try {
    TunnelReplyParser parser(o.seen);
    for (size_t at = 0; at < text.size(); at += piece) parser.feed(text.substr(at, piece));
    o.end = parser.finish();
  } catch (const Error& e) {
    o.error = e.text();
    o.kind = e.kind();
  }
  return o;
}

// A reply of the columns t, b and n (types 253, 252, 3), cut into pieces of
// each size: one head, `want` as its rows, and a whole, uncut end.
void expect_tbn_rows_however_cut(const std::string& reply,
                                 const std::vector<std::vector<std::string>>& want,
                                 std::initializer_list<size_t> pieces) {
  for (size_t piece : pieces) {
    const Outcome o = parse_in_pieces(reply, piece);
    EXPECT_EQ(o.error, "") << piece;
    EXPECT_EQ(o.seen.heads, 1) << piece;
    EXPECT_EQ(o.seen.columns, (std::vector<std::string>{"t", "b", "n"})) << piece;
    EXPECT_EQ(o.seen.types, (std::vector<int32_t>{253, 252, 3})) << piece;
    EXPECT_EQ(o.seen.rows, want) << piece;
    EXPECT_EQ(o.end.rows, want.size()) << piece;
    EXPECT_FALSE(o.end.truncated) << piece;
  }
}

TEST(TunnelReplyParser, GivesTheSameRowsHoweverTheReplyIsCut) {
  // Escapes, a Base64 cell of a binary column, NULL, an empty text, a cell
  // split by the cut in the middle of an escape.
  const std::string reply =
      R"({"nonce":"ab","ok":true,"columns":["t","b","n"],"types":[253,252,3],"flags":[0,128,0],)"
      R"("charsets":[45,63,63],"lengths":[40,65535,11],"binary":[false,true,false],"rows":[)"
      R"(["caf\u00e9 \"q\"\\","AP8=","7"],[null,null,null],["","","-1"],["\ud83d\ude00","",null]]})";
  const std::vector<std::vector<std::string>> want = {
      {"caf\xc3\xa9 \"q\"\\", std::string("\x00\xff", 2), "7"},
      {"\\N", "\\N", "\\N"},
      {"", "", "-1"},
      {"\xf0\x9f\x98\x80", "", "\\N"}};
  expect_tbn_rows_however_cut(reply, want, {1, 3, 17, reply.size()});
}

// The server's origins of each column, in either form of the reply; an
// older endpoint sends none, and none are made up.
TEST(TunnelReplyParser, TakesTheColumnsOriginsWhereTheEndpointSendsThem) {
  const std::string facts =
      R"("ok":true,"columns":["id","plus"],"types":[3,8],"binary":[false,false],)"
      R"("dbs":["d\u00e9",""],"orgtables":["t.x",""],"orgnames":["id",""])";
  const std::string old_facts = R"("ok":true,"columns":["id"],"types":[3],"binary":[false])";
  struct Case {
    std::string name, reply;
    std::vector<std::string> dbs, tables, columns;
  };
  const std::vector<Case> cases = {
      {"rows as JSON",
       "{" + facts + R"(,"rows":[["1","2"]]})",
       {"d\u00e9", ""},
       {"t.x", ""},
       {"id", ""}},
      {"rows serialized",
       "S{" + facts + "}\na:1:{i:0;a:2:{i:0;s:1:\"1\";i:1;s:1:\"2\";}}{}",
       {"d\u00e9", ""},
       {"t.x", ""},
       {"id", ""}},
      {"older endpoint", "{" + old_facts + R"(,"rows":[["1"]]})", {}, {}, {}},
      {"older endpoint, serialized",
       "S{" + old_facts + "}\na:1:{i:0;a:1:{i:0;s:1:\"1\";}}{}",
       {},
       {},
       {}},
  };
  for (const Case& c : cases)
    for (size_t piece : {size_t{3}, c.reply.size()}) {
      const Outcome o = parse_in_pieces(c.reply, piece);
      EXPECT_EQ(o.error, "") << c.name;
      EXPECT_EQ(o.seen.rows.size(), 1u) << c.name;
      EXPECT_EQ(o.seen.dbs, c.dbs) << c.name << " " << piece;
      EXPECT_EQ(o.seen.tables, c.tables) << c.name << " " << piece;
      EXPECT_EQ(o.seen.origin_columns, c.columns) << c.name << " " << piece;
    }
}

TEST(TunnelReplyParser, EndsAsTheReplySays) {
  struct Case {
    std::string name, reply;
    std::string error;  // empty: ends well
    uint64_t rows;
    std::optional<std::string> truncated;
  };
  const std::string head = R"({"ok":true,"columns":["v"],"types":[3],"binary":[false],"rows":[)";
  const std::vector<Case> cases = {
      {"cut", head + R"(["1"],["2"]],"truncated":"time"})", "", 2, "time"},
      {"no rows", head + "]}", "", 0, std::nullopt},
      {"broken off by the server",
       head +
           R"(["1"]],"broken":{"error":"Subquery returns more than 1 row","errno":1242,"sqlstate":"21000"}})",
       "error returned from database: 1242 (21000): Subquery returns more than 1 row", 1,
       std::nullopt},
      {"ends early", head + R"(["1"],)", "Bad tunnel response: the reply ends early", 1,
       std::nullopt},
      {"text after it", head + "]} {}", "Bad tunnel response: text after the reply", 0,
       std::nullopt},
      {"not Base64", R"({"ok":true,"columns":["b"],"types":[252],"binary":[true],"rows":[["*"]]})",
       "Bad tunnel response: a cell of a binary column is not Base64", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    const Outcome o = parse_in_pieces(c.reply, 5);
    EXPECT_NE(o.error.find(c.error), std::string::npos) << c.name << ": " << o.error;
    if (c.error.empty()) {
      EXPECT_EQ(o.error, "") << c.name;
      EXPECT_EQ(o.end.rows, c.rows) << c.name;
      EXPECT_EQ(o.end.truncated, c.truncated) << c.name;
    }
    EXPECT_EQ(o.seen.rows.size(), c.rows) << c.name;
  }
  // The server's failure keeps its kind and number, as on a direct road.
  const Outcome broken = parse_in_pieces(cases[2].reply, 5);
  EXPECT_EQ(broken.kind, ErrorKind::mysql);
}

// The serialized form: each cell its length and its bytes as they are, so a
// cell may hold what would end it in another form (`";`, a brace, a line
// break) and a cut may fall anywhere, also inside a length.
TEST(TunnelReplyParser, ReadsSerializedRowsHoweverTheReplyIsCut) {
  const std::string tricky = std::string("a\";}\n\x00\xff", 8);
  const std::string reply =
      "S"
      R"({"nonce":"ab","ok":true,"columns":["t","b","n"],"types":[253,252,3],)"
      R"("binary":[false,true,false]})"
      "\n"
      "a:2:{i:0;a:3:{i:0;s:5:\"caf\xc3\xa9\";i:1;s:8:\"" +
      tricky +
      "\";i:2;s:1:\"7\";}"
      "i:1;a:3:{i:0;N;i:1;N;i:2;N;}}"
      "a:1:{i:0;a:3:{i:0;s:0:\"\";i:1;s:0:\"\";i:2;i:-1;}}"
      "{}";
  const std::vector<std::vector<std::string>> want = {
      {"caf\xc3\xa9", tricky, "7"}, {"\\N", "\\N", "\\N"}, {"", "", "-1"}};
  expect_tbn_rows_however_cut(reply, want, {1, 2, 7, 40, reply.size()});
}

TEST(TunnelReplyParser, SerializedRowsEndAsTheReplySays) {
  struct Case {
    std::string name, reply;
    std::string error;  // empty: ends well
    uint64_t rows;
    std::optional<std::string> truncated;
  };
  const std::string head =
      "S"
      R"({"ok":true,"columns":["v"],"types":[3],"binary":[false]})"
      "\n";
  const std::string one = "a:1:{i:0;a:1:{i:0;s:1:\"1\";}}";
  const std::vector<Case> cases = {
      {"cut", head + one + R"({"truncated":"memory"})", "", 1, "memory"},
      {"no rows", head + "{}", "", 0, std::nullopt},
      {"broken off by the server",
       head + one +
           R"({"broken":{"error":"Subquery returns more than 1 row","errno":1242,"sqlstate":"21000"}})",
       "error returned from database: 1242 (21000): Subquery returns more than 1 row", 1,
       std::nullopt},
      {"ends inside a row", head + "a:2:{i:0;a:1:{i:0;s:1:\"1\";}i:1;a:1:{i:0;s:3:\"2",
       "Bad tunnel response: the reply ends early", 1, std::nullopt},
      {"ends without how", head + one, "Bad tunnel response: the reply ends early", 1,
       std::nullopt},
      {"text after it", head + "{} {}", "Bad tunnel response: the end of the rows is not an object",
       0, std::nullopt},
      {"a cell too many", head + "a:1:{i:0;a:2:{i:0;N;i:1;N;}}{}",
       "Bad tunnel response: a row has not one cell for each column", 0, std::nullopt},
      {"rows out of order", head + "a:1:{i:1;a:1:{i:0;N;}}{}",
       "Bad tunnel response: the rows are out of order", 0, std::nullopt},
      {"a length that lies", head + "a:1:{i:0;a:1:{i:0;s:5:\"1\";}}{}",
       "Bad tunnel response: the rows are not serialized as they should be", 0, std::nullopt},
      {"a float cell", head + "a:1:{i:0;a:1:{i:0;d:0.5;}}{}",
       "Bad tunnel response: a cell is neither text nor NULL", 0, std::nullopt},
      {"facts that are not JSON", "S{\"ok\":tru}\n{}",
       "Bad tunnel response: the columns' facts are not JSON", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    const Outcome o = parse_in_pieces(c.reply, 3);
    EXPECT_NE(o.error.find(c.error), std::string::npos) << c.name << ": " << o.error;
    if (c.error.empty()) {
      EXPECT_EQ(o.error, "") << c.name;
      EXPECT_EQ(o.end.rows, c.rows) << c.name;
      EXPECT_EQ(o.end.truncated, c.truncated) << c.name;
    } else {
      EXPECT_NE(o.error, "") << c.name;
    }
    EXPECT_EQ(o.seen.rows.size(), c.rows) << c.name;
  }
  EXPECT_EQ(parse_in_pieces(cases[2].reply, 3).kind, ErrorKind::mysql);
}

// --- against the generated endpoint --------------------------------------------

using testenv::tunnel_profile;

class TunnelStream : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORSQL_REQUIRE_SERVER(tunnel);
    tunnel_handshake(*tunnel_profile().http_tunnel);
  }
  const std::string& db() const { return testenv::mysql_server().database; }

  Outcome streamed(const records::Connection& conn, const std::string& sql) {
    Outcome o;
    try {
      o.end = tunnel_query_streamed(conn, db(), sql, {}, 0, o.seen);
    } catch (const Error& e) {
      o.error = e.text();
      o.kind = e.kind();
    }
    return o;
  }
  // A host in front of the endpoint that passes the request on and does
  // `mutate` (PHP, over `$pieces`, a list of whole pieces) to the reply.
  records::Connection host_that(const std::string& name, const std::string& mutate) {
    const auto& php = testenv::php_server();
    std::ofstream(std::filesystem::path(php.dir) / (name + ".php"))
        << "<?php\n$ctx = stream_context_create(array('http' => array('method' => 'POST', "
           "'header' => 'Content-Type: application/octet-stream', 'content' => "
           "file_get_contents('php://input'), 'ignore_errors' => true)));\n"
           "$body = file_get_contents('"
        << testenv::tunnel_endpoint().url
        << "', false, $ctx);\n"
           "$type = 'application/octet-stream';\n"
           "foreach ($http_response_header as $h) { if (stripos($h, 'Content-Type:') === 0) "
           "{ $type = trim(substr($h, 13)); } }\n"
           "header('Content-Type: ' . $type);\n"
           "if ($type !== 'application/vnd.quorsql.pieces') { echo $body; exit; }\n"
           "$pieces = array();\n"
           "for ($at = 0; $at < strlen($body);) { $n = unpack('N', substr($body, $at, 4))[1]; "
           "$pieces[] = substr($body, $at, 4 + $n); $at += 4 + $n; }\n"
        << mutate << "\necho implode('', $pieces);\n";
    return tunnel_profile(php.url + "/" + name + ".php");
  }
};

TEST_F(TunnelStream, RowsComeInPiecesAsTheWholeReplyHasThemAndPastTheRowCap) {
  // Wide enough for many pieces; every kind of cell the endpoint marks.
  const std::string sql =
      "SELECT seq, IF(seq % 7 = 0, NULL, REPEAT(CHAR(65 + seq % 26), seq % 300)), "
      "UNHEX(HEX(seq * 255)), CAST(seq AS BINARY), b'101' FROM seq_1_to_3000";
  const Outcome o = streamed(tunnel_profile(), sql);
  ASSERT_EQ(o.error, "");
  const TunnelResult whole = tunnel_query(tunnel_profile(), db(), sql);
  ASSERT_EQ(o.seen.rows.size(), whole.rows.size());
  EXPECT_EQ(o.seen.columns, whole.columns);
  for (size_t r = 0; r < whole.rows.size(); ++r)
    for (size_t c = 0; c < whole.columns.size(); ++c) {
      auto it = whole.binary_cells.find({r, c});
      const std::string want = it != whole.binary_cells.end() ? it->second
                               : whole.rows[r][c]             ? *whole.rows[r][c]
                                                              : std::string("\\N");
      ASSERT_EQ(o.seen.rows[r][c], want) << r << "," << c;
    }
  // Nothing is held at either end, so only the time and memory guards cut.
  const Outcome past = streamed(tunnel_profile(), "SELECT seq FROM seq_1_to_200001");
  EXPECT_EQ(past.error, "");
  EXPECT_EQ(past.seen.rows.size(), 200001u);
  EXPECT_FALSE(past.end.truncated);
}

// The endpoint encodes its rows in groups: every count around a group's
// size comes whole and in order, each cell as the server holds it, streamed
// and answered whole alike.
TEST_F(TunnelStream, EveryRowCountComesWholeAndInOrder) {
  for (const int n : {0, 1, 63, 64, 65, 128, 255, 256, 257, 1000}) {
    SCOPED_TRACE(n);
    const std::string sql = fmt::format(
        "SELECT seq, IF(seq % 3 = 0, NULL, UNHEX(LPAD(HEX(seq), 4, '0'))), b'1', "
        "CONCAT('r', seq, '\\\\\"') FROM seq_1_to_1000 WHERE seq <= {} ORDER BY seq",
        n);
    const Outcome o = streamed(tunnel_profile(), sql);
    ASSERT_EQ(o.error, "");
    EXPECT_EQ(o.end.rows, static_cast<uint64_t>(n));
    const TunnelResult whole = tunnel_query(tunnel_profile(), db(), sql);
    ASSERT_EQ(o.seen.rows.size(), static_cast<size_t>(n));
    ASSERT_EQ(whole.rows.size(), static_cast<size_t>(n));
    for (int i = 1; i <= n; ++i) {
      const auto& row = o.seen.rows[i - 1];
      ASSERT_EQ(row.size(), 4u);
      EXPECT_EQ(row[0], std::to_string(i));
      const std::string bytes{char((i >> 8) & 0xff), char(i & 0xff)};
      EXPECT_EQ(row[1], i % 3 == 0 ? std::string("\\N") : bytes) << i;
      EXPECT_EQ(row[2], std::string(1, '\x01'));  // b'1' is a binary string
      EXPECT_EQ(row[3], fmt::format("r{}\\\"", i));
      EXPECT_EQ(whole.rows[i - 1][0], std::to_string(i));
      EXPECT_EQ(whole.rows[i - 1][3], row[3]);
    }
  }
}

// Rows far wider than a group's share go on as they are read: an endpoint
// of 32 MB streams 48 MB of them whole.
TEST_F(TunnelStream, WideRowsStreamThroughASmallEndpoint) {
  const std::string sql =
      "SELECT seq, REPEAT(CHAR(64 + seq), 1048576), UNHEX(REPEAT('ab', 65536)) "
      "FROM seq_1_to_40 ORDER BY seq";
  const Outcome o = streamed(tunnel_profile(testenv::tunnel_endpoint().small_url), sql);
  ASSERT_EQ(o.error, "");
  EXPECT_FALSE(o.end.truncated);
  ASSERT_EQ(o.seen.rows.size(), 40u);
  for (int i = 1; i <= 40; ++i) {
    const auto& row = o.seen.rows[i - 1];
    EXPECT_EQ(row[0], std::to_string(i));
    EXPECT_EQ(row[1], std::string(1048576, char(64 + i))) << i;
    EXPECT_EQ(row[2].size(), 65536u) << i;
  }
}

TEST_F(TunnelStream, FailuresKeepTheirCodeBeforeAndAfterTheFirstRows) {
  const Outcome before = streamed(tunnel_profile(), "SELECT * FROM no_such_table_here");
  EXPECT_EQ(before.kind, ErrorKind::mysql);
  EXPECT_NE(before.error.find("no_such_table_here"), std::string::npos) << before.error;
  EXPECT_EQ(before.seen.heads, 0);
  // The subquery fails at row 20000, after pieces of rows were sent.
  const Outcome after =
      streamed(tunnel_profile(),
               "SELECT seq, REPEAT('x', 100), IF(seq < 20000, 1, (SELECT 1 UNION SELECT 2)) "
               "FROM seq_1_to_30000");
  EXPECT_EQ(after.kind, ErrorKind::mysql);
  EXPECT_EQ(after.error,
            "error returned from database: 1242 (21000): Subquery returns more than 1 row");
  EXPECT_GT(after.seen.rows.size(), 0u);
  EXPECT_LT(after.seen.rows.size(), 20000u);
  // A statement without rows answers whole.
  const Outcome none = streamed(tunnel_profile(), "DO 1");
  EXPECT_EQ(none.error, "");
  EXPECT_EQ(none.seen.heads, 1);
  EXPECT_TRUE(none.seen.columns.empty());
}

// The endpoint answers rows serialized only to a client that asks, and
// both forms carry the same cells (bytes, NULL, text that JSON escapes).
TEST_F(TunnelStream, TheEndpointSerializesRowsOnlyWhenAsked) {
  const std::string sql =
      "SELECT seq, IF(seq % 5 = 0, NULL, CONCAT('\"', seq, '\\\\\\n')), UNHEX(HEX(seq * 999)), "
      "b'1011' FROM seq_1_to_700";
  std::vector<std::vector<std::vector<std::string>>> rows;
  for (const bool ask : {false, true}) {
    SCOPED_TRACE(ask);
    const records::Connection conn = tunnel_profile();
    boost::json::object request = tunnel_request_body(conn, *conn.http_tunnel, db(), "query", sql);
    if (ask) request["row_form"] = "serialized";
    std::string plain;
    const boost::json::value whole = tunnel_send_streamed(
        *conn.http_tunnel, request, [&](std::string_view p) { plain.append(p); });
    ASSERT_TRUE(whole.is_null());
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(plain.front(), ask ? 'S' : '{');
    const Outcome o = parse_in_pieces(plain, 4096);
    ASSERT_EQ(o.error, "");
    ASSERT_EQ(o.seen.rows.size(), 700u);
    EXPECT_EQ(o.seen.rows[4][1], "\\N");
    EXPECT_EQ(o.seen.rows[0][1], "\"1\\\n");
    EXPECT_EQ(o.seen.rows[0][3], std::string(1, '\x0b'));  // b'1011' is a binary string
    rows.push_back(o.seen.rows);
  }
  EXPECT_EQ(rows[0], rows[1]);
}

TEST_F(TunnelStream, AHostCannotCutReorderOrSwapThePieces) {
  const std::string sql = "SELECT seq, REPEAT('y', 200) FROM seq_1_to_5000";
  const std::string swapped_text =
      "The tunnel's reply does not answer this request (a replayed or swapped reply); it was not "
      "used.";
  struct Case {
    std::string name, mutate, error;
    ErrorKind kind;
  };
  const std::vector<Case> cases = {
      {"last piece dropped", "array_pop($pieces);", "The tunnel's reply broke off before its end",
       ErrorKind::tunnel_script_failed},
      {"two pieces swapped", "$t = $pieces[1]; $pieces[1] = $pieces[2]; $pieces[2] = $t;",
       swapped_text, ErrorKind::tunnel_bad_reply},
      {"a piece said twice", "array_splice($pieces, 1, 0, array($pieces[1]));", swapped_text,
       ErrorKind::tunnel_bad_reply},
      // The reply of the host's first request, kept and served for the next.
      {"another request's reply",
       "$kept = __DIR__ . '/tunnel_stream_kept.bin';\n"
       "if (file_exists($kept)) { $pieces = array(file_get_contents($kept)); }\n"
       "else { file_put_contents($kept, implode('', $pieces)); }",
       swapped_text, ErrorKind::tunnel_bad_reply},
  };
  const std::filesystem::path kept =
      std::filesystem::path(testenv::php_server().dir) / "tunnel_stream_kept.bin";
  std::filesystem::remove(kept);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const records::Connection host = host_that("tunnel_stream_host" + std::to_string(i), c.mutate);
    if (c.name == "another request's reply") {
      ASSERT_EQ(streamed(host, sql).error, "");
    }
    const Outcome o = streamed(host, sql);
    EXPECT_TRUE(o.error.starts_with(c.error)) << c.name << ": " << o.error;
    EXPECT_EQ(o.kind, c.kind) << c.name;
    EXPECT_LT(o.seen.rows.size(), 5000u) << c.name;
  }
  // The host passing the pieces on as they are: all rows.
  const Outcome fine = streamed(host_that("tunnel_stream_plain", ""), sql);
  EXPECT_EQ(fine.error, "");
  EXPECT_EQ(fine.seen.rows.size(), 5000u);
  std::filesystem::remove(kept);
}

}  // namespace
}  // namespace quorsql::tunnels::http
