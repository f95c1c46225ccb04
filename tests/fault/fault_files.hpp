// The user's folder of a fault case: what is in it after the cut.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace quorsql::fault {

// The names of the files in `dir`, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& f : std::filesystem::directory_iterator(dir))
    out.push_back(f.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace quorsql::fault
