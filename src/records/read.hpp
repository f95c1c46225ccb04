// Reading command arguments and stored files into the program's types.
//
//   read<T>(value)      a value already parsed by the command layer; the
//                       text of a ReadError is what goes after
//                       "invalid args `key` for command `cmd`: ".
//   read_text<T>(text)  JSON text of a stored file or a decrypted payload;
//                       parsed here, repeated record keys refused, errors
//                       ending in " at line {} column {}"; nothing but
//                       whitespace may follow the value.
//
// T is bool, std::string, any integer type (range-checked: "invalid value:
// integer `70000`, expected u16"), double, std::optional<U> (null gives
// nullopt), std::vector<U>, std::map<std::string, U>, boost::json::value
// (taken as it is) or any record or enumeration of this folder (include its
// header too). Values are never converted between JSON types.
//
// Pure functions; safe from any thread. Invalid UTF-8 never crashes a
// reader: from text it is refused, from a parsed value it is copied.
#pragma once

#include <string_view>

#include <boost/json/value.hpp>

#include "records/codec.hpp"
#include "records/source.hpp"

namespace quorsql::records {

template <typename T>
T read(const boost::json::value& v) {
  ValueSource source(v);
  return Codec<T>::read(source);
}

template <typename T>
T read_text(std::string_view json_text) {
  TextSource source(json_text);
  T out = Codec<T>::read(source);
  source.finish();
  return out;
}

}  // namespace quorsql::records
