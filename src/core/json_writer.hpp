// The JSON writer behind every command answer and every stored file.
// Writes in one pass into one growing buffer; no document is built.
// Compact form: no whitespace. Pretty form: the stored files' layout, two
// blanks of indent per level, `"key": value`, one member or element per
// line, empty containers as `{}` and `[]`, no line break after the last
// bracket. Strings are escaped exactly as JSON needs and no more: `"` and
// `\` get a backslash, \b \t \n \f \r their short escapes, other controls
// below 0x20 `\u00xx`; everything else (non-ASCII, `/`, 0x7F) is copied.
// Bytes that are not valid UTF-8 are written as U+FFFD, one per maximal
// invalid subsequence, so the output is always valid JSON text.
// Integers are exact; doubles take their shortest round-trip text (see
// format_json_double) and non-finite doubles are written as null.
//
// A JsonWriter is a plain value: one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/json/fwd.hpp>

namespace quorsql::core {

class JsonWriter {
 public:
  explicit JsonWriter(bool pretty = false);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The key of the next member; REQUIRES: inside an object, no key pending.
  void key(std::string_view k);

  void value(std::string_view s);
  void value(const char* s) { value(std::string_view(s)); }
  void value(const std::string& s) { value(std::string_view(s)); }
  void value(bool b);
  template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> &&
           !std::is_same_v<T, char>) void value(T v) {
    if constexpr (std::is_signed_v<T>)
      int_value(static_cast<int64_t>(v));
    else
      uint_value(static_cast<uint64_t>(v));
  }
  void value(double d);
  void null();
  // Any parsed value; object members are written in ascending byte order of
  // their keys, as every object the program assembles member by member.
  void value(const boost::json::value& v);
  // Text that already is one JSON value, inserted as it stands.
  void raw(std::string_view json);
  // Room for about `n` bytes of text in one allocation, for a caller that
  // knows the size ahead: a large answer is then not copied as it grows.
  void reserve(size_t n) {
    if (out_.size() < n) out_.resize(n);
  }

  // The text written so far; valid until the next call on the writer.
  std::string_view text() const { return std::string_view(out_.data(), len_); }
  // The text written so far; the writer is empty afterwards.
  std::string take();

 private:
  void int_value(int64_t v);
  void uint_value(uint64_t v);
  void before_value();
  void open(char kind);
  void close();
  void newline_indent(size_t level);
  // Room for `n` more bytes at out_.data() + len_.
  char* room(size_t n) {
    if (out_.size() - len_ < n) grow(n);
    return out_.data() + len_;
  }
  void grow(size_t n);
  void put(char c) {
    *room(1) = c;
    ++len_;
  }
  void put(std::string_view s);

  // Written bytes are out_[0, len_); the rest is spare room, so appending
  // is a pointer write rather than a string operation.
  std::string out_;
  size_t len_ = 0;
  // One entry per open container: 'o'/'a' while empty, 'O'/'A' after the
  // first member or element.
  std::string stack_;
  bool pretty_;
  bool after_key_ = false;
};

// Appends `s` to `out` as a JSON string literal (quotes included), with the
// escapes and the U+FFFD rule above.
void append_json_string(std::string& out, std::string_view s);

// `s` as a JSON string literal, for a command whose answer is one text.
std::string json_string(std::string_view s);

// Index of the first byte at or after `i` that a JSON string cannot carry
// as it is (a control below 0x20, `"`, `\`, or any byte from 0x80), or
// s.size(). Word-at-a-time; shared by the writer and the text reader.
size_t json_plain_prefix(std::string_view s, size_t i);

// The shortest decimal text that reads back to `d`: plain digits for
// magnitudes from 1e-5 up to below 1e16, whole values with ".0" ("3306.0",
// "0.00125", "0.0"); otherwise exponent form without "+" ("1e16",
// "1.2345e-7"). "-" before negative values (also "-0.0"). "null" for
// infinities and NaN.
std::string format_json_double(double d);
// Appends the same text to `out`.
void append_json_double(std::string& out, double d);

// The members of `obj` in ascending byte order of their keys: the order in
// which the writer puts an object's members, and in which the command
// layer hands a request's arguments on. Valid while `obj` is unchanged.
std::vector<const boost::json::key_value_pair*> members_in_key_order(
    const boost::json::object& obj);
std::vector<boost::json::key_value_pair*> members_in_key_order(boost::json::object& obj);

}  // namespace quorsql::core
