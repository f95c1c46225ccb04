// Answers that several commands give alike.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json_writer.hpp"

namespace quorsql::command {

// {"<name>": first} and, when there are any, "warnings": the texts in order:
// what a command answers that did its work and has something to say of it.
template <typename T>
std::string with_warnings(std::string_view name, const T& first,
                          const std::vector<std::string>& warnings) {
  core::JsonWriter w;
  w.begin_object();
  w.key(name);
  w.value(first);
  if (!warnings.empty()) {
    w.key("warnings");
    w.begin_array();
    for (const std::string& text : warnings) w.value(text);
    w.end_array();
  }
  w.end_object();
  return w.take();
}

}  // namespace quorsql::command
