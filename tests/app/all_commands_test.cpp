// The application's table against the list of the program's commands in
// command_names.txt.
#include "app/all_commands.hpp"

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "support/build_paths.hpp"

namespace quorsql::app {
namespace {

using command::CommandTable;
using command::Mode;

// The list's commands by name, with the number of lines that named one, so
// that a name written twice shows as a count the map does not reach.
std::pair<std::map<std::string, std::string>, std::size_t> command_list() {
  // A file that cannot be opened reads as no lines at all; the caller's check for more than zero
  // lines catches that.
  std::ifstream in(QUORSQL_COMMAND_NAMES);
  std::map<std::string, std::string> out;
  std::size_t lines = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    ++lines;
    auto sp = line.find(' ');
    // The mode is whatever follows the first space. A line without a space gets an empty mode,
    // which the test rejects later. On a repeated name, emplace keeps the first entry.
    out.emplace(line.substr(0, sp), sp == std::string::npos ? "" : line.substr(sp + 1));
  }
  return {out, lines};
}

std::string mode_word(Mode m) {
  switch (m) {
    case Mode::at_once:
      return "at_once";
    case Mode::short_task:
      return "short_task";
    case Mode::task:
      return "task";
  }
  // Matches none of the three words, so a mode without a case above fails the comparison with the
  // list.
  return "?";
}

TEST(AppCommandTable, OnlyKnownCommandsWithTheirModes) {
  const auto [list, lines] = command_list();
  ASSERT_GT(lines, 0u) << QUORSQL_COMMAND_NAMES;
  ASSERT_EQ(list.size(), lines) << "a command is named twice";
  // One letter and then 7 to 26 more characters, so a name is 8 to 27 long.
  const std::regex shape("[a-z][a-z0-9_]{7,26}");
  for (const auto& [name, mode] : list) {
    EXPECT_TRUE(std::regex_match(name, shape)) << name;
    EXPECT_TRUE(mode == "at_once" || mode == "short_task" || mode == "task") << name;
  }
  const CommandTable& table = app_command_table();
  std::vector<std::string> missing;
  for (const std::string& name : table.names()) {
    auto it = list.find(name);
    // ASSERT, because the iterator is dereferenced right after.
    ASSERT_NE(it, list.end()) << "registered command " << name
                              << " is not one of the program's commands";
    EXPECT_EQ(mode_word(table.find(name)->mode), it->second) << name;
  }
  // The other direction is only reported: a listed command that is not registered is printed at
  // the end and does not fail the test.
  for (const auto& [name, mode] : list)
    if (table.find(name) == nullptr) missing.push_back(name);
  // These have to be registered, whatever else is still absent.
  for (const char* mine : {"load_saved_queries", "save_query_file", "write_text_file",
                           "export_query_result", "get_downloads_dir", "open_folder"})
    EXPECT_NE(table.find(mine), nullptr) << mine;
  std::string not_yet;
  for (const auto& n : missing) not_yet += n + " ";
  RecordProperty("registered", static_cast<int>(table.names().size()));
  std::printf("%zu of %zu commands registered; not yet: %s\n", table.names().size(), list.size(),
              not_yet.c_str());
}

}  // namespace
}  // namespace quorsql::app
