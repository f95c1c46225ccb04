// Small helpers shared by the record tests: the error text of a read, or ""
// when the read succeeds.
#pragma once

#include <regex>
#include <string>
#include <string_view>

#include <boost/json.hpp>

#include "records/read.hpp"

namespace quorsql::records::test_support {

template <typename T>
std::string value_error(std::string_view json) {
  try {
    (void)read<T>(boost::json::parse(json));
    return "";
  } catch (const ReadError& e) {
    return e.what();
  }
}

template <typename T>
std::string text_error(std::string_view json) {
  try {
    (void)read_text<T>(json);
    return "";
  } catch (const ReadError& e) {
    return e.what();
  }
}

// The text reader's message without its " at line L column C" suffix;
// "no position" when the suffix is missing, so a check on it cannot pass
// by accident.
inline std::string without_position(const std::string& text) {
  static const std::regex suffix(" at line [0-9]+ column [0-9]+$");
  if (!std::regex_search(text, suffix)) return "no position: " + text;
  return std::regex_replace(text, suffix, "");
}

template <typename T>
std::string text_message(std::string_view json) {
  const std::string e = text_error<T>(json);
  return e.empty() ? "" : without_position(e);
}

}  // namespace quorsql::records::test_support
