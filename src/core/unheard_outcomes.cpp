#include "core/unheard_outcomes.hpp"

#include <deque>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <utility>

#include <boost/json.hpp>
#include <fmt/core.h>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/folder_lock.hpp"
#include "core/json_writer.hpp"

namespace quorsql::core {

namespace {

namespace fs = std::filesystem;

constexpr const char* kFileName = "unheard_outcomes.json";
constexpr const char* kLockName = "unheard_outcomes.lock";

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

// The outcomes in the file, oldest first. A file that is not a list of
// texts goes aside and `told` gets a line that says where.
std::deque<std::string> read_kept(const fs::path& file, std::deque<std::string>& told) {
  std::deque<std::string> out;
  std::error_code ec;
  if (!fs::exists(file, ec)) return out;
  const std::string text = read_file(file);
  boost::system::error_code pec;
  const boost::json::value v = boost::json::parse(text, pec);
  bool readable = !pec && v.is_array();
  if (readable) {
    for (const auto& t : v.as_array()) {
      if (!t.is_string()) {
        readable = false;
        break;
      }
      out.emplace_back(t.as_string());
    }
  }
  if (readable) return out;
  const fs::path aside = keep_aside(file);
  std::cerr << "[outcomes] " << file.string() << " could not be read; kept as " << aside.string()
            << "\n";
  told.push_back(fmt::format(
      "What became of earlier work could not be read from {}; the file was kept as {}.",
      file.string(), aside.string()));
  return {};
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
    const fs::path dir = app_data_dir();
    FolderLock folder(dir / kLockName);
    std::deque<std::string> texts;
    std::deque<std::string> all = read_kept(dir / kFileName, texts);
    all.insert(all.begin(), texts.begin(), texts.end());
    all.push_back(text);
    drop_oldest(all);
    write_kept(dir / kFileName, all);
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
    const fs::path dir = app_data_dir();
    FolderLock folder(dir / kLockName);
    std::deque<std::string> from_disk = read_kept(dir / kFileName, all);
    all.insert(all.end(), from_disk.begin(), from_disk.end());
    // Forgotten on the disk before they are answered: an answer that could
    // not forget them would tell them twice.
    write_kept(dir / kFileName, {});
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
