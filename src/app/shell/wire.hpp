// The frames the window channel sends back: {"id": 7, "ok": <value>} or
// {"id": 7, "err": "<text>"} to a request, {"event": "<name>", "payload":
// <value>} to every window, and {"events": [<event frame>, ...]} for events
// that waited for the socket together, which the page hands on one by one
// in their order. Requests are read by frame_reader.hpp.
// Pure functions; safe from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quorsql::app::shell {

// `value_json` must already be one JSON value.
std::string ok_frame(std::string_view id_json, std::string_view value_json);
std::string err_frame(std::string_view id_json, std::string_view text);
std::string event_frame(std::string_view name, std::string_view payload_json);
// REQUIRES: each of `event_frames` is an event_frame.
std::string events_frame(std::span<const std::string_view> event_frames);

}  // namespace quorsql::app::shell
