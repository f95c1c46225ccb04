#include "app/shell/wire.hpp"

#include <algorithm>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/stream_parser.hpp>

#include "core/error.hpp"
#include "core/json_writer.hpp"

namespace quorsql::app::shell {
namespace {

// Record readers visit keys in ascending byte order, whatever order the page
// wrote them in; the parser already keeps the last of repeated keys.
void sort_keys(boost::json::value& v) {
  if (auto* arr = v.if_array()) {
    for (auto& item : *arr) sort_keys(item);
    return;
  }
  auto* obj = v.if_object();
  if (!obj) return;
  std::vector<std::pair<std::string, boost::json::value>> members;
  members.reserve(obj->size());
  for (auto& kv : *obj) {
    sort_keys(kv.value());
    members.emplace_back(std::string(kv.key()), std::move(kv.value()));
  }
  std::sort(members.begin(), members.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  obj->clear();
  for (auto& [k, v] : members) obj->emplace(k, std::move(v));
}

// The request of a parsed frame; the arguments are moved out of `doc`.
Request read_request(boost::json::value doc, std::string* partial_id) {
  auto* obj = doc.if_object();
  if (!obj) throw Error("request is not a JSON object");

  Request req;
  const auto* id = obj->if_contains("id");
  if (!id || !(id->is_int64() || id->is_uint64() || id->is_string()))
    throw Error("request has no number or text `id`");
  req.id_json = boost::json::serialize(*id);
  if (partial_id) *partial_id = req.id_json;

  const auto* cmd = obj->if_contains("cmd");
  if (!cmd || !cmd->is_string()) throw Error("request has no text `cmd`");
  req.cmd = std::string(cmd->get_string());

  auto* args = obj->if_contains("args");
  if (!args || args->is_null()) {
    req.args = boost::json::object();
  } else if (args->is_object()) {
    req.args = std::move(*args);
    sort_keys(req.args);
  } else {
    throw Error("request `args` is not an object");
  }
  return req;
}

}  // namespace

Request parse_request(std::string_view frame, std::string* partial_id) {
  boost::system::error_code ec;
  boost::json::value doc = boost::json::parse(frame, ec);
  if (ec) throw Error("request is not valid JSON");
  return read_request(std::move(doc), partial_id);
}

Request parse_request(std::vector<std::string> pieces, std::string* partial_id) {
  boost::json::stream_parser parser;
  boost::system::error_code ec;
  for (std::string& piece : pieces) {
    parser.write(piece.data(), piece.size(), ec);
    std::string().swap(piece);
    if (ec) throw Error("request is not valid JSON");
  }
  parser.finish(ec);
  if (ec) throw Error("request is not valid JSON");
  return read_request(parser.release(), partial_id);
}

std::string ok_frame(std::string_view id_json, std::string_view value_json) {
  std::string out;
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

}  // namespace quorsql::app::shell
