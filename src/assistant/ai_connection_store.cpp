/*
 * Keeps the AI connection records as one JSON array in app data, with their tokens encrypted on
 * disk and plain in what read_ai_connections returns. Reading parses the array and decrypts each
 * token; writing encrypts the tokens and replaces the stored list. Saving or deleting one record
 * reads the list afresh, changes it and writes it back under the same lock, so two changes cannot
 * overwrite each other.
 */
#include "assistant/ai_connection_store.hpp"

#include <algorithm>
#include <iterator>

#include <boost/json.hpp>

#include "connections/secrets.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json_writer.hpp"
#include "core/stored_file.hpp"

namespace quorsql::assistant {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// The one field the store reads: a `token` text of an object record.
json::string* token_of(json::value& record) {
  // Null for a record that is no object or has no text token; callers then leave the record as it
  // is, so odd entries survive a read and a write.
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

// This function is also the template argument that picks the store's lock, so every access has to
// name this same function to exclude the others.
fs::path ai_connections_path() { return core::app_data_dir() / "ai_connections.json"; }

namespace {

// The records as stored (tokens sealed), read afresh.
// REQUIRES: core::store_lock<ai_connections_path>() held.
std::vector<json::value> read_locked(const fs::path& path) {
  // No stored value counts as an empty list, so a first save starts from nothing.
  return core::read_stored_file(path, {"saved AI connections", "AI connections"}, parse_list)
      .value_or(std::vector<json::value>{});
}

// REQUIRES: core::store_lock<ai_connections_path>() held.
void write_locked(std::vector<json::value> records) {
  for (auto& record : records)
    if (json::string* token = token_of(record))
      *token = connections::secret_encrypt(std::string_view(*token));

  core::JsonWriter w(true);
  w.begin_array();
  for (const auto& record : records) w.value(record);
  w.end_array();
  core::write_stored_file(ai_connections_path(), w.text());
}

}  // namespace

std::vector<json::value> read_ai_connections() {
  const fs::path path = ai_connections_path();
  return core::answer_saying_unreadable(path, [&] {
    // Held over the read and the possible rewrite below, so no change by another holder falls
    // between them and gets lost.
    std::lock_guard held(core::store_lock<ai_connections_path>());
    std::vector<json::value> list = read_locked(path);

    bool was_plain = false;
    for (auto& record : list)
      if (json::string* token = token_of(record))
        *token = connections::secret_decrypt(std::string_view(*token), was_plain);
    // The list is passed by value: the copy gets encrypted, while the caller still receives the
    // plain tokens.
    if (was_plain) write_locked(list);
    return list;
  });
}

// Replaces the whole list without reading the old one, so a record missing from `records` is gone
// from the file.
void write_ai_connections(std::vector<json::value> records) {
  std::lock_guard held(core::store_lock<ai_connections_path>());
  write_locked(std::move(records));
}

namespace {

// An id that is not text, such as the number 7, gives null and so matches no save or delete.
const json::string* id_of(const json::value& record) {
  if (!record.is_object()) return nullptr;
  const json::value* id = record.as_object().if_contains("id");
  return id != nullptr && id->is_string() ? &id->as_string() : nullptr;
}

// The file's records as stored (tokens sealed), read afresh, then changed
// by `change` and written back, all under the lock.
template <typename Change>
void change_ai_connections(Change&& change) {
  const fs::path path = ai_connections_path();
  core::answer_saying_unreadable(path, [&] {
    core::change_stored_file(
        core::store_lock<ai_connections_path>(), [&] { return read_locked(path); }, change,
        [](std::vector<json::value>& list) { write_locked(std::move(list)); });
  });
}

}  // namespace

void save_ai_connection(json::value record) {
  const json::string* id = id_of(record);
  if (id == nullptr) throw Error("An AI connection needs an id");
  // `id` points into `record`, which is moved into the list below; the copy stays valid whatever
  // happens to it.
  const std::string key(*id);
  change_ai_connections([&](std::vector<json::value>& list) {
    auto it = std::find_if(list.begin(), list.end(), [&](const json::value& r) {
      const json::string* other = id_of(r);
      return other != nullptr && *other == key;
    });
    // The new record replaces the old one whole, with no merging of fields, and keeps its place:
    // saving b into a, b, c leaves the order as it was, while saving d appends it.
    if (it != list.end())
      *it = std::move(record);
    else
      list.push_back(std::move(record));
  });
}

void delete_ai_connection(const std::string& id) {
  change_ai_connections([&](std::vector<json::value>& list) {
    // Removes every record with this id, duplicates included, whereas a save replaces just the
    // first match.
    std::erase_if(list, [&](const json::value& r) {
      const json::string* other = id_of(r);
      return other != nullptr && *other == id;
    });
  });
}

}  // namespace quorsql::assistant
