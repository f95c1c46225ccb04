/*
 * Pins the exact JSON text of the answer, error and event frames. Ids and payloads go in as ready
 * JSON, so a string id brings its own quotes, while error text is plain and gets escaped.
 */
#include "app/shell/wire.hpp"

#include <gtest/gtest.h>

namespace quorsql::app::shell {
namespace {

TEST(Wire, WritesAnswersAndEvents) {
  EXPECT_EQ(ok_frame("7", R"({"a":1})"), R"({"id":7,"ok":{"a":1}})");
  EXPECT_EQ(err_frame("\"x\"", "Table \"t\" is\nmissing"),
            R"({"id":"x","err":"Table \"t\" is\nmissing"})");
  EXPECT_EQ(event_frame("dump-progress", R"({"done":3})"),
            R"({"event":"dump-progress","payload":{"done":3}})");
  // An empty payload is written as null, which keeps the frame valid JSON.
  EXPECT_EQ(event_frame("scheduled-tasks-changed", ""),
            R"({"event":"scheduled-tasks-changed","payload":null})");
  const std::string a = event_frame("restore-stmt-result", R"({"index":0})");
  const std::string b = event_frame("dump-progress", "");
  const std::string_view both[] = {a, b};
  // The batch takes finished event frames and keeps their order.
  EXPECT_EQ(events_frame(both),
            R"({"events":[{"event":"restore-stmt-result","payload":{"index":0}},)"
            R"({"event":"dump-progress","payload":null}]})");
}

}  // namespace
}  // namespace quorsql::app::shell
