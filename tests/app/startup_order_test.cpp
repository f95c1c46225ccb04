// The program's link puts the functions that start-up and the idle window
// run side by side (src/app/startup_order.txt). Read from the built
// program's symbol table: if the link stops honouring the list, or the list
// no longer names the program's functions, the idle window maps code from
// all over the text again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/build_paths.hpp"

namespace {

struct Symbol {
  unsigned long long address = 0;
  unsigned long long size = 0;
};

// Code symbols of the program by name, from `nm -S`.
std::map<std::string, Symbol> code_symbols(const std::string& program) {
  std::map<std::string, Symbol> out;
  const std::string command = "nm -S --defined-only '" + program + "'";
  FILE* nm = popen(command.c_str(), "r");
  if (!nm) return out;
  char line[8192];
  while (std::fgets(line, sizeof line, nm)) {
    std::istringstream in(line);
    std::string address, size, type, name;
    if (!(in >> address >> size >> type >> name)) continue;
    if (type != "t" && type != "T" && type != "w" && type != "W") continue;
    out[name] = Symbol{std::stoull(address, nullptr, 16), std::stoull(size, nullptr, 16)};
  }
  pclose(nm);
  return out;
}

TEST(StartupOrder, TheListedFunctionsLieTogetherInTheProgram) {
  std::ifstream list(QUORSQL_STARTUP_ORDER);
  ASSERT_TRUE(list) << QUORSQL_STARTUP_ORDER;
  std::set<std::string> listed;
  for (std::string name; std::getline(list, name);)
    if (!name.empty()) listed.insert(name);
  ASSERT_GT(listed.size(), 100u) << "the list is nearly empty";

  const auto symbols = code_symbols(QUORSQL_PROGRAM);
  ASSERT_GT(symbols.size(), 1000u) << "no symbols read from " << QUORSQL_PROGRAM;

  std::vector<Symbol> placed;
  unsigned long long bytes = 0;
  for (const auto& name : listed) {
    auto it = symbols.find(name);
    if (it == symbols.end()) continue;
    placed.push_back(it->second);
    bytes += it->second.size;
  }
  const size_t found = placed.size();
  // A list this stale has lost what it was for.
  EXPECT_GE(found * 10, listed.size() * 8)
      << found << " of " << listed.size()
      << " listed functions are in the program: bench/memory/startup_order writes the list anew";
  ASSERT_GT(found, 0u);
  // Side by side: the span that holds all but one in a hundred of them (a
  // function the compiler folded into another's identical code sits where
  // that one is) is their own size, give or take the alignment between
  // functions, not the whole text.
  std::sort(placed.begin(), placed.end(),
            [](const Symbol& a, const Symbol& b) { return a.address < b.address; });
  const size_t together = found - found / 100;
  unsigned long long span = ~0ull;
  for (size_t i = 0; i + together <= found; ++i) {
    const Symbol& last = placed[i + together - 1];
    span = std::min(span, last.address + last.size - placed[i].address);
  }
  EXPECT_LE(span, bytes + bytes / 4 + 65536)
      << together << " of the " << found << " listed functions (" << bytes << " bytes) spread over "
      << span << " bytes of the program's text";
}

}  // namespace
