/*
 * Builds the JSON text of answers and events by appending to a string. Ids, result values and
 * payloads go in as they are, so each must already be valid JSON; error texts and event names are
 * plain text and are quoted and escaped on the way.
 */
#include "app/shell/wire.hpp"

#include "core/json_writer.hpp"

namespace quorsql::app::shell {

std::string ok_frame(std::string_view id_json, std::string_view value_json) {
  std::string out;
  // The fixed text takes 13 bytes, so 16 spare ones hold the whole frame without a second
  // allocation.
  out.reserve(id_json.size() + value_json.size() + 16);
  out += "{\"id\":";
  out += id_json;
  out += ",\"ok\":";
  out += value_json;
  out += '}';
  return out;
}

std::string err_frame(std::string_view id_json, std::string_view text) {
  std::string out = "{\"id\":";
  out += id_json;
  out += ",\"err\":";
  core::append_json_string(out, text);
  out += '}';
  return out;
}

std::string event_frame(std::string_view name, std::string_view payload_json) {
  std::string out = "{\"event\":";
  core::append_json_string(out, name);
  out += ",\"payload\":";
  // An event without payload still carries a JSON value.
  out += payload_json.empty() ? std::string_view("null") : payload_json;
  out += '}';
  return out;
}

std::string events_frame(std::span<const std::string_view> event_frames) {
  size_t bytes = 16;
  for (std::string_view f : event_frames) bytes += f.size() + 1;
  std::string out;
  out.reserve(bytes);
  out += "{\"events\":[";
  for (size_t i = 0; i < event_frames.size(); ++i) {
    if (i) out += ',';
    out += event_frames[i];
  }
  out += "]}";
  return out;
}

}  // namespace quorsql::app::shell
