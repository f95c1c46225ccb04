#include "core/unheard_outcomes.hpp"

#include <deque>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <utility>

#include <fmt/core.h>
#include <boost/json.hpp>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json_writer.hpp"
#include "core/stored_file.hpp"

namespace quorsql::core {

namespace {

namespace fs = std::filesystem;

constexpr const char* kFileName = "unheard_outcomes.json";
constexpr StoreNames kNames{"outcomes of earlier work", "outcomes"};

fs::path kept_path() { return app_data_dir() / kFileName; }

struct Kept {
  std::mutex mu;
  // Outcomes this run could not write to the disk.
  std::deque<std::string> in_memory;
};

Kept& kept() {
  static Kept k;
  return k;
}

void drop_oldest(std::deque<std::string>& texts) {
  // Nobody may ask for a long time; the oldest go first.
  while (texts.size() > kMaxKept) texts.pop_front();
}

std::deque<std::string> parse_kept(const std::string& text) {
  boost::system::error_code pec;
  const boost::json::value v = boost::json::parse(text, pec);
  if (pec) throw Error::format("not JSON: {}", pec.message());
  if (!v.is_array()) throw Error("not a JSON array");
  std::deque<std::string> out;
  for (const auto& t : v.as_array()) {
    if (!t.is_string()) throw Error(fmt::format("entry {} is not a text", out.size() + 1));
    out.emplace_back(t.as_string());
  }
  return out;
}

// The outcomes in the file, oldest first, read by the rule of every stored
// file. A file that cannot be read goes aside and `told` gets the text that
// says where.
// REQUIRES: store_lock<kept_path>() held.
std::deque<std::string> read_kept(const fs::path& file, std::deque<std::string>& told) {
  StoredRead<std::deque<std::string>> read = read_stored_file_or_aside(file, kNames, parse_kept);
  if (read.kept_aside) told.push_back(std::move(*read.kept_aside));
  return std::move(read.value);
}

void write_kept(const fs::path& file, const std::deque<std::string>& texts) {
  if (texts.empty()) {
    std::error_code ec;
    fs::remove(file, ec);
    if (ec) throw Error::format("Cannot remove {}: {}", file.string(), ec.message());
    return;
  }
  JsonWriter w(true);
  w.begin_array();
  for (const auto& t : texts) w.value(t);
  w.end_array();
  write_file_atomic(file, w.take(), 0600);
}

}  // namespace

void keep_unheard_outcome(std::string text) {
  Kept& k = kept();
  std::lock_guard lock(k.mu);
  try {
    change_stored_file(
        store_lock<kept_path>(),
        [] {
          std::deque<std::string> told;
          std::deque<std::string> all = read_kept(kept_path(), told);
          all.insert(all.begin(), told.begin(), told.end());
          return all;
        },
        [&](std::deque<std::string>& all) {
          all.push_back(text);
          drop_oldest(all);
        },
        [](const std::deque<std::string>& all) { write_kept(kept_path(), all); });
  } catch (const Error& e) {
    std::cerr << "[outcomes] kept for this run only (" << e.text() << "): " << text << "\n";
    k.in_memory.push_back(std::move(text));
    drop_oldest(k.in_memory);
  }
}

std::vector<std::string> take_unheard_outcomes() {
  Kept& k = kept();
  std::lock_guard lock(k.mu);
  std::deque<std::string> all;
  try {
    std::lock_guard held(store_lock<kept_path>());
    const fs::path file = kept_path();
    std::deque<std::string> from_disk = read_kept(file, all);
    all.insert(all.end(), from_disk.begin(), from_disk.end());
    // Forgotten on the disk before they are answered: an answer that could
    // not forget them would tell them twice.
    write_kept(file, {});
  } catch (const Error& e) {
    // What this run kept in memory is still told; those on the disk wait.
    if (k.in_memory.empty()) throw;
    std::cerr << "[outcomes] " << e.text() << "\n";
    all.clear();
  }
  all.insert(all.end(), std::make_move_iterator(k.in_memory.begin()),
             std::make_move_iterator(k.in_memory.end()));
  k.in_memory.clear();
  return {std::make_move_iterator(all.begin()), std::make_move_iterator(all.end())};
}

}  // namespace quorsql::core
