#include "app/shell/wire.hpp"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "core/error.hpp"

namespace quorsql::app::shell {
namespace {

TEST(Wire, ReadsRequestsWithTheirIdsAsSent) {
  auto r = parse_request(R"({"id":7,"cmd":"list_tables","args":{"database":"shop"}})");
  EXPECT_EQ(r.id_json, "7");
  EXPECT_EQ(r.cmd, "list_tables");
  EXPECT_EQ(boost::json::serialize(r.args), R"({"database":"shop"})");

  auto s = parse_request(R"({"cmd":"get_app_version","id":"a-1"})");
  EXPECT_EQ(s.id_json, R"("a-1")");
  EXPECT_EQ(boost::json::serialize(s.args), "{}");
}

TEST(Wire, ArgumentKeysArriveSortedWithTheLastOfRepeatedKeys) {
  auto r = parse_request(
      R"({"id":1,"cmd":"x","args":{"zeta":1,"alpha":{"b":1,"a":2},"zeta":3,"list":[{"y":1,"x":2}]}})");
  EXPECT_EQ(boost::json::serialize(r.args),
            R"({"alpha":{"a":2,"b":1},"list":[{"x":2,"y":1}],"zeta":3})");
}

TEST(Wire, RefusesFramesThatAreNoRequest) {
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
  };
  for (const auto& c : cases) {
    std::string id;
    EXPECT_THROW(parse_request(c.frame, &id), Error) << c.frame;
    EXPECT_EQ(id, c.id) << c.frame;
  }
}

TEST(Wire, ReadsAFrameInPiecesAsWhole) {
  const std::string frames[] = {
      R"({"id":7,"cmd":"import_rows","args":{"rows":[["été \u00e9",null]],"b":1}})",
      R"({"id":"x","cmd":"get_app_version"})",
  };
  for (const std::string& frame : frames) {
    const Request whole = parse_request(frame);
    for (std::size_t step : {1u, 2u, 3u, 7u}) {
      std::vector<std::string> pieces;
      for (std::size_t at = 0; at < frame.size(); at += step)
        pieces.push_back(frame.substr(at, step));
      const Request r = parse_request(std::move(pieces));
      EXPECT_EQ(r.id_json, whole.id_json) << frame;
      EXPECT_EQ(r.cmd, whole.cmd) << frame;
      EXPECT_EQ(boost::json::serialize(r.args), boost::json::serialize(whole.args)) << step;
    }
  }
  struct Case {
    std::vector<std::string> pieces;
    const char* error;
  };
  const Case cases[] = {
      {{R"({"id":1,"cmd")", R"(:"x"} x)"}, "request is not valid JSON"},
      {{R"({"id":1,"cmd":"x")"}, "request is not valid JSON"},
      {{}, "request is not valid JSON"},
      {{"[1", "]"}, "request is not a JSON object"},
  };
  for (const Case& c : cases) {
    try {
      parse_request(c.pieces);
      ADD_FAILURE() << c.error;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.text()), c.error);
    }
  }
}

TEST(Wire, WritesAnswersAndEvents) {
  EXPECT_EQ(ok_frame("7", R"({"a":1})"), R"({"id":7,"ok":{"a":1}})");
  EXPECT_EQ(err_frame("\"x\"", "Table \"t\" is\nmissing"),
            R"({"id":"x","err":"Table \"t\" is\nmissing"})");
  EXPECT_EQ(event_frame("dump-progress", R"({"done":3})"),
            R"({"event":"dump-progress","payload":{"done":3}})");
  EXPECT_EQ(event_frame("scheduled-tasks-changed", ""),
            R"({"event":"scheduled-tasks-changed","payload":null})");
}

}  // namespace
}  // namespace quorsql::app::shell
