// The two inputs of the record readers: a value already parsed by
// Boost.JSON (command arguments) and JSON text read by our own parser
// (stored files, decrypted export payloads). Both offer the same small set
// of operations, so every codec is written once as a template over them.
//
// A parsed value's object members are visited in ascending byte order of
// their keys (the order in which the command layer's map holds them); JSON
// text is visited in the order it stands, keeps repeated keys visible to
// the reader, and every error it raises ends in " at line {} column {}"
// (both from 1, pointing at the last character read).
//
// Sources are cursors used by one thread for one read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "core/error.hpp"
#include "core/json_writer.hpp"
#include "records/record.hpp"

namespace quorsql::records {

// A reader's fault; its text is the one line the user sees (after the
// command layer's "invalid args ..." prefix over IPC).
class ReadError : public quorsql::Error {
 public:
  using quorsql::Error::Error;
};

enum class Peek { null, boolean, number, string, array, object };

struct Number {
  enum Kind { unsigned_int, signed_int, floating } kind = unsigned_int;
  uint64_t u = 0;  // unsigned_int
  int64_t i = 0;   // signed_int: always negative
  double f = 0;    // floating
};

// "integer `5`", "floating point `1.5`", "string \"a\"", "sequence", ...
std::string found_text(const boost::json::value& v);
std::string found_text(const Number& n);
std::string found_string_text(std::string_view s);
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(size_t n, std::string_view expected);

class ValueSource {
 public:
  static constexpr bool is_text = false;

  explicit ValueSource(const boost::json::value& v) : v_(&v) {}

  Peek peek() const {
    switch (v_->kind()) {
      case boost::json::kind::null:
        return Peek::null;
      case boost::json::kind::bool_:
        return Peek::boolean;
      case boost::json::kind::int64:
      case boost::json::kind::uint64:
      case boost::json::kind::double_:
        return Peek::number;
      case boost::json::kind::string:
        return Peek::string;
      case boost::json::kind::array:
        return Peek::array;
      case boost::json::kind::object:
        return Peek::object;
    }
    return Peek::null;
  }

  [[noreturn]] void fail(std::string message) const { throw ReadError(message); }
  // Refuses the current value as being of the wrong JSON type.
  [[noreturn]] void fail_type(std::string_view expected) const {
    fail(invalid_type(found_text(*v_), expected));
  }

  bool take_null() const { return v_->is_null(); }
  bool take_bool(bool& out) const {
    if (!v_->is_bool()) return false;
    out = v_->get_bool();
    return true;
  }
  bool take_string(std::string& out) const {
    if (!v_->is_string()) return false;
    const auto& s = v_->get_string();
    out.assign(s.data(), s.size());
    return true;
  }
  bool take_number(Number& n) const {
    switch (v_->kind()) {
      case boost::json::kind::uint64:
        n.kind = Number::unsigned_int;
        n.u = v_->get_uint64();
        return true;
      case boost::json::kind::int64:
        if (v_->get_int64() >= 0) {
          n.kind = Number::unsigned_int;
          n.u = static_cast<uint64_t>(v_->get_int64());
        } else {
          n.kind = Number::signed_int;
          n.i = v_->get_int64();
        }
        return true;
      case boost::json::kind::double_:
        n.kind = Number::floating;
        n.f = v_->get_double();
        return true;
      default:
        return false;
    }
  }
  void skip() const {}
  boost::json::value take_value() const { return *v_; }

  // REQUIRES: peek() == Peek::array. f(index, ValueSource&) reads or skips
  // each element.
  template <typename F>
  void for_each_element(F&& f) const {
    size_t i = 0;
    for (const auto& e : v_->get_array()) {
      ValueSource child(e);
      f(i++, child);
    }
  }
  // REQUIRES: peek() == Peek::array. The number of elements, to reserve.
  size_t size_hint() const { return v_->get_array().size(); }
  // Refuses an array form with more elements than its record has fields.
  [[noreturn]] void fail_long_array() const {
    fail(invalid_length(v_->get_array().size(), "fewer elements in array"));
  }

  // REQUIRES: peek() == Peek::object. f(key, ValueSource&) reads or skips
  // each member, in ascending byte order of the keys.
  template <typename F>
  void for_each_member(F&& f) const {
    for (const boost::json::key_value_pair* kv : core::members_in_key_order(v_->get_object())) {
      ValueSource child(kv->value());
      f(std::string_view(kv->key()), child);
    }
  }
  // An object read as an enumeration must hold exactly one member.
  size_t object_size() const { return v_->get_object().size(); }

 private:
  const boost::json::value* v_;
};

class TextSource {
 public:
  static constexpr bool is_text = true;
  static constexpr int kMaxDepth = 128;

  explicit TextSource(std::string_view text) : text_(text) {}

  Peek peek();
  [[noreturn]] void fail(std::string message) const;
  [[noreturn]] void fail_type(std::string_view expected);

  bool take_null();
  bool take_bool(bool& out);
  bool take_string(std::string& out);
  bool take_number(Number& n);
  void skip();
  boost::json::value take_value();

  template <typename F>
  void for_each_element(F&& f) {
    if (!array_begin()) return;
    const int depth = depth_;
    size_t i = 0;
    do {
      f(i++, *this);
    } while (array_next());
    last_length_[depth] = i;
  }
  // A guess at the length of the array at the cursor: that of the last
  // array read at the same depth (rows of a table are alike).
  size_t size_hint() const { return std::min<size_t>(last_length_[depth_ + 1], 1 << 16); }
  [[noreturn]] void fail_long_array() { fail("trailing characters"); }

  // In JSON text a key may repeat; the reader decides what that means.
  template <typename F>
  void for_each_member(F&& f) {
    if (!object_begin()) return;
    do {
      std::string_view key = object_key();
      f(key, *this);
    } while (object_next());
  }

  // After the top-level value: only whitespace may follow.
  void finish();

 private:
  void skip_ws();
  // Array and object steps; the opening bracket is at the cursor.
  bool array_begin();
  bool array_next();
  bool object_begin();
  std::string_view object_key();
  bool object_next();
  void enter();
  void parse_string(std::string& out);
  void parse_number(Number& n);
  void expect_literal(std::string_view word);
  boost::json::value parse_value();

  std::string_view text_;
  size_t pos_ = 0;
  int depth_ = 0;
  size_t last_length_[kMaxDepth + 2] = {};
  std::string key_;
  std::string scratch_;
};

}  // namespace quorsql::records
