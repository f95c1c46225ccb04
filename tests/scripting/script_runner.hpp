// Runs a script file through a stock command-line client and reads back
// catalog texts, for the round-trip tests.
#pragma once

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/files.hpp"

namespace quorsql::scripting::testing {

// The command's exit status and its merged output.
struct Run {
  int status = -1;
  std::string output;
};

inline Run run_command(const std::string& command) {
  Run r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
  r.status = pclose(p);
  return r;
}

// The text in single quotes for a POSIX shell.
inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline std::string write_temp(const std::filesystem::path& path, const std::string& text) {
  core::write_file_atomic(path, text);
  return path.string();
}

}  // namespace quorsql::scripting::testing
