#include "app/shell/frame_reader.hpp"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "command/args.hpp"
#include "core/error.hpp"

namespace quorsql::app::shell {
namespace {

// A frame read as the window channel reads one: its pieces through a
// RequestReader, each let go of once read, to the end.
Request read_frame(std::vector<std::string> pieces, std::string* partial_id = nullptr,
                   const TableArgs& table_args = {}) {
  std::size_t bytes = 0;
  for (const auto& piece : pieces) bytes += piece.size();
  RequestReader reader(table_args, bytes);
  for (auto& piece : pieces) {
    reader.read(piece, partial_id);
    std::string().swap(piece);
  }
  return *reader.finish(partial_id);
}

// A frame that arrived whole.
Request read_frame(const std::string& frame, std::string* partial_id = nullptr) {
  return read_frame(std::vector<std::string>{frame}, partial_id);
}

TEST(FrameReader, ReadsRequestsWithTheirIdsAsSent) {
  auto r = read_frame(R"({"id":7,"cmd":"list_tables","args":{"database":"shop"}})");
  EXPECT_EQ(r.id_json, "7");
  EXPECT_EQ(r.cmd, "list_tables");
  EXPECT_EQ(boost::json::serialize(r.args), R"({"database":"shop"})");

  auto s = read_frame(R"({"cmd":"get_app_version","id":"a-1"})");
  EXPECT_EQ(s.id_json, R"("a-1")");
  EXPECT_EQ(boost::json::serialize(s.args), "{}");
}

TEST(FrameReader, ArgumentKeysArriveSortedWithTheLastOfRepeatedKeys) {
  auto r = read_frame(
      R"({"id":1,"cmd":"x","args":{"zeta":1,"alpha":{"b":1,"a":2},"zeta":3,"list":[{"y":1,"x":2}]}})");
  EXPECT_EQ(boost::json::serialize(r.args),
            R"({"alpha":{"a":2,"b":1},"list":[{"x":2,"y":1}],"zeta":3})");
}

TEST(FrameReader, RefusesFramesThatAreNoRequest) {
  struct Case {
    const char* frame;
    const char* id;  // the id still readable, "" when none
  };
  const Case cases[] = {
      {"not json", ""},
      {"[1,2]", ""},
      {R"({"cmd":"x"})", ""},
      {R"({"id":1.5,"cmd":"x"})", ""},
      {R"({"id":3})", "3"},
      {R"({"id":4,"cmd":7})", "4"},
      {R"({"id":5,"cmd":"x","args":[1]})", "5"},
      // Text that is no UTF-8, unless the caller says it was checked.
      {"{\"id\":6,\"cmd\":\"x\",\"args\":{\"a\":\"\xc3\x28\"}}", ""},
  };
  for (const auto& c : cases) {
    std::string id;
    EXPECT_THROW(read_frame(c.frame, &id), Error) << c.frame;
    EXPECT_EQ(id, c.id) << c.frame;
    std::string piece_id;
    EXPECT_THROW(read_frame(std::vector<std::string>{c.frame}, &piece_id), Error) << c.frame;
    EXPECT_EQ(piece_id, c.id) << c.frame;
  }
}

TEST(FrameReader, ReadsAFrameInPiecesAsWhole) {
  const std::string frames[] = {
      R"({"id":7,"cmd":"import_rows","args":{"rows":[["été \u00e9",null]],"b":1}})",
      R"({"id":"x","cmd":"get_app_version"})",
  };
  for (const std::string& frame : frames) {
    const Request whole = read_frame(frame);
    for (std::size_t step : {1u, 2u, 3u, 7u}) {
      std::vector<std::string> pieces;
      for (std::size_t at = 0; at < frame.size(); at += step)
        pieces.push_back(frame.substr(at, step));
      const Request r = read_frame(std::move(pieces));
      EXPECT_EQ(r.id_json, whole.id_json) << frame;
      EXPECT_EQ(r.cmd, whole.cmd) << frame;
      EXPECT_EQ(boost::json::serialize(r.args), boost::json::serialize(whole.args)) << step;
    }
  }
  struct Case {
    std::vector<std::string> pieces;
    const char* error;
    const char* id;  // the id the refusal is answered to; empty: none
  };
  const std::string deep(33, '['), deeper(40, '[');
  const Case cases[] = {
      {{R"({"id":1,"cmd")", R"(:"x"} x)"}, "request is not valid JSON", ""},
      {{R"({"id":1,"cmd":"x")"}, "request is not valid JSON", ""},
      {{}, "request is not valid JSON", ""},
      {{"[1", "]"}, "request is not a JSON object", ""},
      // Deeper than 32 levels: refused to the id that came first.
      {{R"({"id":"q","cmd":"x","args":{"a":)", deeper},
       "request is nested more than 32 levels deep",
       R"("q")"},
      {{R"({"i)", R"(d":12,"args":)" + deep}, "request is nested more than 32 levels deep", "12"},
      {{R"({"args":)" + deep, R"(,"id":1})"}, "request is nested more than 32 levels deep", ""},
  };
  for (const Case& c : cases) {
    std::string id;
    try {
      read_frame(c.pieces, &id);
      ADD_FAILURE() << c.error;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.text()), c.error);
      EXPECT_EQ(id, c.id) << c.error;
    }
  }
}

// A table argument of a command named before its arguments is read into a
// table, however the frame is split; one of another shape, or of
// a command named after its arguments, stays JSON as it was.
TEST(FrameReader, ReadsTableArgumentsIntoTables) {
  const TableArgs rows_of_import = [](std::string_view cmd, std::string_view key) {
    return TableArg{cmd == "import_rows" && key == "rows", {}};
  };
  const std::string frame =
      R"({"id":7,"cmd":"import_rows","args":{"a":1,"rows":[["\u00e9t\u00e9 \"q\"",null,""],[],)"
      R"(["x"]],"b":[["y"]]}})";
  for (std::size_t step : {1u, 3u, 1000u}) {
    std::vector<std::string> chunks;
    for (std::size_t at = 0; at < frame.size(); at += step)
      chunks.push_back(frame.substr(at, step));
    const Request r = read_frame(std::move(chunks), nullptr, rows_of_import);
    EXPECT_EQ(boost::json::serialize(r.args), R"({"a":1,"b":[["y"]]})") << step;
    ASSERT_EQ(r.tables.size(), 1u);
    EXPECT_EQ(r.tables[0].first, "rows");
    const core::TextTable t = *r.tables[0].second->next();
    ASSERT_EQ(t.rows(), 3u);
    EXPECT_EQ(t.row(0), (core::TextTable::Row{"\xc3\xa9t\xc3\xa9 \"q\"", std::nullopt, ""}));
    EXPECT_EQ(t.width(1), 0u);
    EXPECT_EQ(t.row(2), (core::TextTable::Row{"x"}));
  }
  const std::string stays_json[] = {
      R"({"id":7,"cmd":"import_rows","args":{"rows":[["a",null],["b",2,"c"],["d"]]}})",
      R"({"id":7,"cmd":"import_rows","args":{"rows":[["a"],{"k":[1]},"e",null]}})",
      R"({"id":7,"cmd":"import_rows","args":{"rows":[[["a"]],[true]]}})",
      R"({"id":7,"cmd":"import_rows","args":{"rows":"none"}})",
      R"({"id":7,"args":{"rows":[["a"]]},"cmd":"import_rows"})",
      R"({"id":7,"cmd":"other","args":{"rows":[["a"]]}})",
      // Put back as JSON inside a row, and once read whole.
      R"({"id":7,"cmd":"import_rows","args":{"rows":[[],["a",null,""],["b",null,1]]}})",
      R"({"id":7,"cmd":"import_rows","args":{"rows":[["a",null,""],[],[null]]},"cmd":"x"})",
  };
  for (const std::string& f : stays_json) {
    const Request r = read_frame(std::vector<std::string>{f}, nullptr, rows_of_import);
    EXPECT_TRUE(r.tables.empty()) << f;
    EXPECT_EQ(boost::json::serialize(r.args), boost::json::serialize(read_frame(f).args)) << f;
  }
}

// What a command body reads of "rows": its cells, or its refusal.
struct BodyRows {
  std::vector<core::TextTable::Row> rows;
  std::string refusal;
};

BodyRows body_rows(Request r) {
  std::optional<boost::json::value> payload(std::move(r.args));
  command::Args args(r.cmd, payload, &r.tables);
  BodyRows out;
  try {
    const core::TextTable t = args.take_table("rows");
    for (std::size_t i = 0; i < t.rows(); ++i) out.rows.push_back(t.row(i));
  } catch (const Error& e) {
    out.refusal = e.what();
  }
  return out;
}

// However a frame is split and however its rows are read, the body
// reads the same cells, or is refused with the same text, as from the frame
// parsed as JSON.
TEST(FrameReader, RowsReadAsATableReadAsTheirJson) {
  const TableArgs rows_of_import = [](std::string_view cmd, std::string_view key) {
    return TableArg{cmd == "import_rows" && key == "rows", {}};
  };
  using Row = core::TextTable::Row;
  const std::string long_text(600, 'L');
  const std::string refused = "invalid args `rows` for command `import_rows`: ";
  const struct {
    std::string frame;
    bool as_table;
    BodyRows want;
  } cases[] = {
      {R"({"id":1,"cmd":"import_rows","args":{"rows":[["a\"b\\c","\u00e9",)"
       R"("x\u0000y","\ud83d\ude00",null,""],[],[null],[")" +
           long_text + R"("]]}})",
       true,
       {{Row{"a\"b\\c", "\xc3\xa9", std::string("x\0y", 3), "\xf0\x9f\x98\x80", std::nullopt, ""},
         Row{}, Row{std::nullopt}, Row{long_text}},
        ""}},
      {R"({"id":1,"cmd":"import_rows","args":{"rows":[]}})", true, {}},
      // The last of repeated keys counts, as in any JSON argument.
      {R"({"id":1,"cmd":"import_rows","args":{"rows":[["a"]],"rows":[["b"]]}})",
       true,
       {{Row{"b"}}, ""}},
      {R"({"id":1,"cmd":"import_rows","args":{"rows":[["a"]],"rows":"none"}})",
       false,
       {{}, refused + R"(invalid type: string "none", expected a sequence)"}},
      {R"({"id":1,"cmd":"import_rows","args":{"rows":[["a"]]},"args":{"rows":[["c"]]}})",
       true,
       {{Row{"c"}}, ""}},
      {R"({"id":1,"cmd":"import_rows","args":{"rows":[["a"]]},"cmd":"other"})",
       false,
       {{Row{"a"}}, ""}},
      {R"({"id":1,"cmd":"import_rows","args":{"rows":[["a",null],["b",2,"c"]]}})",
       false,
       {{}, refused + "invalid type: integer `2`, expected a string"}},
      {R"({"id":1,"cmd":"import_rows","args":{"rows":[["a"],{"k":[1]}]}})",
       false,
       {{}, refused + "invalid type: map, expected a sequence"}},
      {R"({"id":1,"cmd":"import_rows","args":{"rows":[["a"],"e"]}})",
       false,
       {{}, refused + R"(invalid type: string "e", expected a sequence)"}},
      {R"({"id":1,"cmd":"import_rows","args":{"rows":[[["a"]]]}})",
       false,
       {{}, refused + "invalid type: sequence, expected a string"}},
      {R"({"id":1,"cmd":"import_rows","args":{"rows":[["a"],null]}})",
       false,
       {{}, refused + "invalid type: null, expected a sequence"}},
      {R"({"id":1,"cmd":"import_rows","args":{"rows":[[true]]}})",
       false,
       {{}, refused + "invalid type: boolean `true`, expected a string"}},
      {R"({"id":1,"cmd":"import_rows","args":{}})",
       false,
       {{}, refused + "command import_rows missing required key rows"}},
  };
  for (const auto& c : cases) {
    const BodyRows from_json = body_rows(read_frame(c.frame));
    EXPECT_EQ(from_json.refusal, c.want.refusal) << c.frame;
    EXPECT_EQ(from_json.rows, c.want.rows) << c.frame;
    for (std::size_t step : {1u, 2u, 7u, 100000u}) {
      std::vector<std::string> chunks;
      for (std::size_t at = 0; at < c.frame.size(); at += step)
        chunks.push_back(c.frame.substr(at, step));
      Request r = read_frame(std::move(chunks), nullptr, rows_of_import);
      EXPECT_EQ(r.tables.size(), c.as_table ? 1u : 0u) << c.frame << " in " << step;
      // A table argument stays out of the JSON arguments.
      boost::json::value json_args = read_frame(c.frame).args;
      if (c.as_table) json_args.as_object().erase("rows");
      EXPECT_EQ(boost::json::serialize(r.args), boost::json::serialize(json_args))
          << c.frame << " in " << step;
      const BodyRows from_table = body_rows(std::move(r));
      EXPECT_EQ(from_table.refusal, from_json.refusal) << c.frame << " in " << step;
      EXPECT_EQ(from_table.rows, from_json.rows) << c.frame << " in " << step;
    }
  }
}

// What a streaming read of a frame gives: the request handed over early
// (or at the end), and what its table's feed brought before it ended.
struct Streamed {
  std::optional<Request> early, late;
  std::vector<core::TextTable::Row> rows;
  std::size_t blocks = 0;
  std::string fault;       // the feed's failure
  std::string read_error;  // thrown by the reader itself
};

Streamed read_streaming(const std::string& frame, std::size_t step, bool cut_off = false) {
  const TableArgs streams = [](std::string_view cmd, std::string_view key) {
    return TableArg{cmd == "import_rows" && key == "rows", {"a", "b"}};
  };
  Streamed out;
  RequestReader reader(streams, frame.size(), [&](Request r) { out.early = std::move(r); });
  try {
    for (std::size_t at = 0; at < frame.size(); at += step) {
      if (cut_off && at + step >= frame.size()) {
        reader.abandon("cut off");
        break;
      }
      reader.read(frame.substr(at, step));
    }
    if (!cut_off) out.late = reader.finish();
  } catch (const Error& e) {
    out.read_error = e.text();
  }
  const Request* r = out.early ? &*out.early : out.late ? &*out.late : nullptr;
  if (r == nullptr || r->tables.empty()) return out;
  try {
    while (auto block = r->tables.back().second->next()) {
      ++out.blocks;
      for (std::size_t i = 0; i < block->rows(); ++i) out.rows.push_back(block->row(i));
    }
  } catch (const Error& e) {
    out.fault = e.text();
  }
  return out;
}

// A table that comes after every other argument of its command is handed
// over when it begins, with the arguments read before it; its rows follow
// in blocks, the same however the frame is split. One that comes before any
// of them is read whole as before.
TEST(FrameReader, ATableAfterTheOtherArgumentsIsHandedOverAsItBegins) {
  using Row = core::TextTable::Row;
  std::string rows = "[";
  std::vector<Row> want;
  for (int i = 0; i < 5000; ++i) {
    rows += (i ? "," : "") + std::string(R"([")") + std::to_string(i) + R"(",null,"é\"\\"])";
    want.push_back(Row{std::to_string(i), std::nullopt, "é\"\\"});
  }
  rows += "]";
  const std::string last =
      R"({"id":9,"cmd":"import_rows","args":{"b":[1],"a":"x","rows":)" + rows + "}}";
  for (std::size_t step : {7u, 4096u, 1u << 20}) {
    const Streamed got = read_streaming(last, step);
    ASSERT_TRUE(got.early) << step << got.read_error;
    EXPECT_FALSE(got.late);
    EXPECT_EQ(got.early->id_json, "9");
    EXPECT_EQ(boost::json::serialize(got.early->args), R"({"a":"x","b":[1]})");
    EXPECT_EQ(got.fault, "");
    EXPECT_EQ(got.rows, want) << step;
    EXPECT_GT(got.blocks, 1u);
  }
  // "b" after the table, or missing: the request comes whole at the end.
  for (const std::string& frame :
       {R"({"id":9,"cmd":"import_rows","args":{"a":"x","rows":)" + rows + R"(,"b":[1]}})",
        R"({"id":9,"cmd":"import_rows","args":{"a":"x","rows":)" + rows + "}}"}) {
    const Streamed got = read_streaming(frame, 4096);
    EXPECT_FALSE(got.early);
    ASSERT_TRUE(got.late) << got.read_error;
    EXPECT_EQ(got.rows, want);
    EXPECT_EQ(got.blocks, 1u);
  }
}

// After the hand-over a fault can no longer be answered on its own: the
// feed fails with it, after the rows read before it, with the text a body
// reading the rows from JSON would give where it can.
TEST(FrameReader, FaultsAfterTheHandOverFailTheFeed) {
  const std::string head = R"({"id":9,"cmd":"import_rows","args":{"a":"x","b":1,"rows":[["1"],)";
  const std::string refused = "invalid args `rows` for command `import_rows`: ";
  const std::string goes_on =
      "the request goes on after its streamed rows, which must be its last argument";
  const struct {
    std::string tail;
    std::string fault;
  } cases[] = {
      {R"(["2",3]]}})", refused + "invalid type: integer `3`, expected a string"},
      {R"(["2",[]]]}})", refused + "invalid type: sequence, expected a string"},
      {R"("e"]}})", refused + R"(invalid type: string "e", expected a sequence)"},
      {R"({}]}})", refused + "invalid type: map, expected a sequence"},
      {R"(null]}})", refused + "invalid type: null, expected a sequence"},
      {R"(["2"]],"c":1}})", goes_on},
      {R"(["2"]]},"d":1})", goes_on},
      {R"(["2"]]}} x)", "request is not valid JSON"},
      {R"(["2")", "request is not valid JSON"},
  };
  for (const auto& c : cases)
    for (std::size_t step : {1u, 5u, 100000u}) {
      const Streamed got = read_streaming(head + c.tail, step);
      ASSERT_TRUE(got.early) << c.tail;
      EXPECT_EQ(got.read_error, "") << c.tail;
      EXPECT_EQ(got.fault, c.fault) << c.tail << " in " << step;
      ASSERT_FALSE(got.rows.empty()) << c.tail;
      EXPECT_EQ(got.rows.front(), core::TextTable::Row{"1"});
    }
  const Streamed cut = read_streaming(head + R"(["2"]]}})", 3, true);
  ASSERT_TRUE(cut.early);
  EXPECT_EQ(cut.fault, "cut off");
}

}  // namespace
}  // namespace quorsql::app::shell
