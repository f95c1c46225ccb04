// The JSON writer behind every command answer and every stored file.
// Writes in one pass into one growing buffer; no document is built.
// Compact form: no whitespace. Pretty form: two-space indent, "key": value,
// the form of the stored files. Strings are escaped exactly as JSON needs
// and no more (non-ASCII passes unchanged); floats take their shortest
// round-trip text and non-finite floats are written as null.
//
// A JsonWriter is a plain value: one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include <boost/json/fwd.hpp>

namespace quorsql::core {

class JsonWriter {
 public:
  explicit JsonWriter(bool pretty = false);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The key of the next member; REQUIRES: inside an object.
  void key(std::string_view k);

  void value(std::string_view s);
  void value(const char* s) { value(std::string_view(s)); }
  void value(const std::string& s) { value(std::string_view(s)); }
  void value(bool b);
  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
  void value(T v) {
    if constexpr (std::is_signed_v<T>)
      int_value(static_cast<int64_t>(v));
    else
      uint_value(static_cast<uint64_t>(v));
  }
  void value(double d);
  void null();
  // Any parsed value; object members are written in ascending key order,
  // as every object the program assembles member by member.
  void value(const boost::json::value& v);
  // Text that already is one JSON value, inserted as it stands.
  void raw(std::string_view json);

  const std::string& text() const { return out_; }
  std::string take();

 private:
  void int_value(int64_t v);
  void uint_value(uint64_t v);
  void before_value();
  std::string out_;
  // Per nesting level: whether a member/element was written yet.
  std::string stack_;
  bool pretty_;
  bool after_key_ = false;
};

// Appends `s` to `out` as a JSON string literal (quotes included).
void append_json_string(std::string& out, std::string_view s);
// The shortest text that reads back to `d` ("1.0", "0.1", "1e+16" style
// as the rules give); "null" for non-finite values.
std::string format_json_double(double d);

}  // namespace quorsql::core
