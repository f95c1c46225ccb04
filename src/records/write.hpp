// Writing the program's types as JSON through core::JsonWriter: records
// with every key in declaration order (absent optional values as null, the
// few keys marked otherwise left out), the same primitive and container
// types as read.hpp. A writer made with pretty=true gives the stored
// files' indented form; command answers use the compact form.
//
// Pure functions; safe from any thread.
#pragma once

#include <string>

#include "core/json_writer.hpp"
#include "records/codec.hpp"

namespace quorsql::records {

template <typename T>
void write(core::JsonWriter& w, const T& v) {
  Codec<T>::write(w, v);
}

template <typename T>
std::string to_json(const T& v, bool pretty = false) {
  core::JsonWriter w(pretty);
  Codec<T>::write(w, v);
  return w.take();
}

}  // namespace quorsql::records
