/*
 * Parses the whole answer file up front into titled answers and a plain queue, then returns a
 * provider that uses them up. Each request is logged first, then tried against the titled answers,
 * then served from the queue, and cancelled once that is empty. One lock covers logging and
 * choosing, so the ".asked" lines stand in the order the answers were given.
 */
#include "app/shell/scripted_dialogs.hpp"

#include <deque>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include <boost/json/parse.hpp>

#include "core/error.hpp"
#include "core/files.hpp"
#include "records/shell_commands.hpp"
#include "records/write.hpp"

namespace quorsql::app::shell {
namespace {

struct Keyed {
  std::string title;
  std::optional<std::string> answer;
};

// Held by shared pointer, since a mutex cannot be copied and copies of the provider must draw on
// the same answers. Loading takes no lock because the provider does not exist yet.
struct Script {
  std::mutex mutex;
  std::deque<std::optional<std::string>> answers;
  std::vector<Keyed> keyed;
  std::filesystem::path asked;
};

// REQUIRES: `v` is null or a string, which the loader checks before each call; `get_string` throws
// on other kinds.
std::optional<std::string> answer_of(const boost::json::value& v) {
  if (v.is_null()) return std::nullopt;
  return std::string(v.get_string());
}

// The line recorded for each dialog asked.
std::string describe(const core::FileDialogRequest& r) {
  records::AskedDialog asked;
  asked.kind = r.kind == core::FileDialogRequest::Kind::open_file   ? "open_file"
               : r.kind == core::FileDialogRequest::Kind::save_file ? "save_file"
                                                                    : "pick_folder";
  asked.title = r.title;
  for (const auto& f : r.filters) asked.filters.push_back({f.label, f.extensions});
  asked.default_name = r.default_name;
  return records::to_json(asked);
}

}  // namespace

core::DialogProvider scripted_dialog_provider(const std::filesystem::path& file) {
  auto script = std::make_shared<Script>();
  script->asked = file.string() + ".asked";
  std::istringstream lines(core::read_file(file));
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    // Blank lines are skipped but still counted, so the number in an error is the line's place in
    // the file. "\r" covers files with Windows line ends.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    boost::system::error_code ec;
    const auto v = boost::json::parse(line, ec);
    if (!ec && v.is_object()) {
      const auto& o = v.get_object();
      const auto* title = o.if_contains("title");
      const auto* answer = o.if_contains("answer");
      if (title && title->is_string() && answer && (answer->is_string() || answer->is_null())) {
        script->keyed.push_back({std::string(title->get_string()), answer_of(*answer)});
        continue;
      }
    }
    // `ec` has to be tested as well: a failed parse yields a null value, which would otherwise
    // pass for a cancel. Objects lacking a usable title or answer also end up here.
    if (ec || !(v.is_string() || v.is_null()))
      throw Error::format("{} line {}: expected a JSON text, null or {{\"title\", \"answer\"}}",
                          file.string(), number);
    script->answers.emplace_back(answer_of(v));
  }
  return [script](const core::FileDialogRequest& req) -> std::optional<std::string> {
    std::lock_guard lock(script->mutex);
    std::ofstream(script->asked, std::ios::app) << describe(req) << '\n';
    // The first match in file order wins and is used up, leaving the queue untouched. With the
    // lines "/a", {"title":"dump","answer":null} and "/b", a "Save SQL dump" dialog is cancelled
    // whenever it comes, while other dialogs get /a, then /b.
    for (auto it = script->keyed.begin(); it != script->keyed.end(); ++it) {
      if (req.title.find(it->title) == std::string::npos &&
          req.default_name.find(it->title) == std::string::npos)
        continue;
      auto answer = std::move(it->answer);
      script->keyed.erase(it);
      return answer;
    }
    if (script->answers.empty()) {
      std::cerr << "[shell] scripted dialog queue is empty; answering cancel\n";
      return std::nullopt;
    }
    auto answer = std::move(script->answers.front());
    script->answers.pop_front();
    return answer;
  };
}

}  // namespace quorsql::app::shell
