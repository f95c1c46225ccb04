#include "assistant/ai_connection_store.hpp"

#include <cstdio>
#include <iterator>
#include <system_error>

#include <fmt/core.h>
#include <boost/json.hpp>

#include "connections/secrets.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json_writer.hpp"

namespace quorsql::assistant {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

void diagnostic(const std::string& line) {
  std::string text = line + "\n";
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

// The one field the store reads: a `token` text of an object record.
json::string* token_of(json::value& record) {
  if (!record.is_object()) return nullptr;
  json::value* t = record.as_object().if_contains("token");
  return t != nullptr && t->is_string() ? &t->as_string() : nullptr;
}

// The array the file holds, or the reason it holds none.
std::vector<json::value> parse_list(const std::string& text) {
  json::error_code ec;
  json::value v = json::parse(text, ec);  // rejects anything but white space after the value
  if (ec) throw Error::format("not JSON: {}", ec.message());
  if (!v.is_array()) throw Error("not a JSON array");
  auto& a = v.as_array();
  return std::vector<json::value>(std::make_move_iterator(a.begin()),
                                  std::make_move_iterator(a.end()));
}

}  // namespace

fs::path ai_connections_path() { return core::app_data_dir() / "ai_connections.json"; }

std::vector<json::value> read_ai_connections() {
  const fs::path path = ai_connections_path();
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return {};

  std::vector<json::value> list;
  try {
    list = parse_list(core::read_file(path));
  } catch (const Error& e) {
    // Answer an empty list, but never let the next save write it over the
    // user's records.
    try {
      fs::path aside = core::keep_aside(path);
      diagnostic(fmt::format("[storage] {} is unreadable ({}); kept aside as {}", path.string(),
                             e.text(), aside.string()));
    } catch (const Error& moved) {
      diagnostic(fmt::format("[storage] {} is unreadable ({}) and could not be moved aside: {}",
                             path.string(), e.text(), moved.text()));
      throw Error::format(
          "The saved AI connections could not be read ({}), and the file could not be moved "
          "aside ({}). Nothing was changed.",
          e.text(), moved.text());
    }
    return {};
  }

  bool was_plain = false;
  for (auto& record : list)
    if (json::string* token = token_of(record))
      *token = connections::secret_decrypt(std::string_view(*token), was_plain);
  if (was_plain) write_ai_connections(list);
  return list;
}

void write_ai_connections(std::vector<json::value> records) {
  for (auto& record : records)
    if (json::string* token = token_of(record))
      *token = connections::secret_encrypt(std::string_view(*token));

  const fs::path path = ai_connections_path();
  core::JsonWriter w(true);
  w.begin_array();
  for (const auto& record : records) w.value(record);
  w.end_array();
  core::write_file_atomic(path, w.text());
}

}  // namespace quorsql::assistant
