/*
 * Parses JSON text for the record readers and words the errors that tell what was found and what
 * was expected. TextSource moves one cursor, pos_, through the text: peek classifies the next
 * value and the other calls consume it. A container is walked by its begin call, then by an
 * element, or a key and its value, and its next call in turn until that returns false. Faults go
 * through fail, which throws with the cursor's line and column. Keys and skipped strings land in
 * the shared buffers key_ and scratch_, which later calls overwrite.
 */
#include "records/source.hpp"

#include <charconv>
#include <cstring>

#include <fmt/core.h>

#include "core/json_writer.hpp"
#include "core/utf8.hpp"

namespace quorsql::records {

std::string found_string_text(std::string_view s) {
  // One line, quotes and backslashes escaped.
  std::string out = "string \"";
  // Read as unsigned so that UTF-8 bytes from 0x80 up pass through; as negative signed chars they
  // would fall under the 0x20 test.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

std::string found_text(const Number& n) {
  switch (n.kind) {
    case Number::unsigned_int:
      return fmt::format("integer `{}`", n.u);
    case Number::signed_int:
      return fmt::format("integer `{}`", n.i);
    case Number::floating:
      return fmt::format("floating point `{}`", core::format_json_double(n.f));
  }
  return {};
}

// Uses the same words as the Number overload, so 5 is "integer `5`" whether it came from a parsed
// value or from text. Containers are only named, which keeps the message short.
std::string found_text(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      return "null";
    case boost::json::kind::bool_:
      return fmt::format("boolean `{}`", v.get_bool());
    case boost::json::kind::int64:
      return fmt::format("integer `{}`", v.get_int64());
    case boost::json::kind::uint64:
      return fmt::format("integer `{}`", v.get_uint64());
    case boost::json::kind::double_:
      return fmt::format("floating point `{}`", core::format_json_double(v.get_double()));
    case boost::json::kind::string: {
      const auto& s = v.get_string();
      return found_string_text(std::string_view(s.data(), s.size()));
    }
    case boost::json::kind::array:
      return "sequence";
    case boost::json::kind::object:
      return "map";
  }
  return {};
}

// `found` arrives fully worded and escaped, from found_text or as a fixed word such as "map";
// nothing is quoted here.
std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string invalid_length(size_t n, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", n, expected);
}

// ---- TextSource ----

void TextSource::fail(std::string message) const {
  size_t line = 1;
  size_t line_start = 0;
  const size_t end = std::min(pos_, text_.size());
  for (size_t i = 0; i < end; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  throw ReadError(fmt::format("{} at line {} column {}", message, line, end - line_start));
}

void TextSource::skip_ws() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r')
      ++pos_;
    else
      break;
  }
}

// Leaves the cursor on the value's first byte, where the parse functions expect it. Only that byte
// is judged: `nope` counts as null here and fails later in expect_literal.
Peek TextSource::peek() {
  skip_ws();
  if (pos_ >= text_.size()) fail("EOF while parsing a value");
  switch (text_[pos_]) {
    case 'n':
      return Peek::null;
    case 't':
    case 'f':
      return Peek::boolean;
    case '"':
      return Peek::string;
    case '[':
      return Peek::array;
    case '{':
      return Peek::object;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return Peek::number;
    default:
      ++pos_;
      fail("expected value");
  }
}

// Consumes the unwanted value first so that the message can quote it; of a container only the
// opening bracket is taken. A malformed value reports its own syntax error instead: `trux` gives
// "expected ident".
void TextSource::fail_type(std::string_view expected) {
  switch (peek()) {
    case Peek::null:
      expect_literal("null");
      fail(invalid_type("null", expected));
    case Peek::boolean: {
      bool b = text_[pos_] == 't';
      expect_literal(b ? "true" : "false");
      fail(invalid_type(b ? "boolean `true`" : "boolean `false`", expected));
    }
    case Peek::number: {
      Number n;
      parse_number(n);
      fail(invalid_type(found_text(n), expected));
    }
    case Peek::string:
      parse_string(scratch_);
      fail(invalid_type(found_string_text(scratch_), expected));
    case Peek::array:
      ++pos_;
      fail(invalid_type("sequence", expected));
    case Peek::object:
      ++pos_;
      fail(invalid_type("map", expected));
  }
  fail("expected value");
}

// Does not look past the word: in `[nullx]` the word passes and array_next then refuses the x.
void TextSource::expect_literal(std::string_view word) {
  for (char c : word) {
    if (pos_ >= text_.size()) fail("EOF while parsing a value");
    if (text_[pos_] != c) {
      ++pos_;
      fail("expected ident");
    }
    ++pos_;
  }
}

// On false only white space has been consumed, so the caller can try another type or call
// fail_type. The other typed take calls keep the same rule.
bool TextSource::take_null() {
  if (peek() != Peek::null) return false;
  expect_literal("null");
  return true;
}

bool TextSource::take_bool(bool& out) {
  if (peek() != Peek::boolean) return false;
  out = text_[pos_] == 't';
  expect_literal(out ? "true" : "false");
  return true;
}

bool TextSource::take_string(std::string& out) {
  if (peek() != Peek::string) return false;
  parse_string(out);
  return true;
}

bool TextSource::take_number(Number& n) {
  if (peek() != Peek::number) return false;
  parse_number(n);
  return true;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Replaces `out`. Bytes that need no decoding stay in the text as a run, starting at `run`, and
// are appended in one piece at the closing quote or at a backslash.
void TextSource::parse_string(std::string& out) {
  out.clear();
  ++pos_;  // opening quote
  const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
  const size_t n = text_.size();
  size_t run = pos_;
  while (true) {
    if (pos_ >= n) fail("EOF while parsing a string");
    const unsigned char c = p[pos_];
    if (c == '"') {
      out.append(text_.data() + run, pos_ - run);
      ++pos_;
      return;
    }
    if (c < 0x20) {
      // A raw line break is stepped over before failing, so it is reported on the next line at
      // column 0.
      ++pos_;
      fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (c < 0x80 && c != '\\') {
      pos_ = core::json_plain_prefix(text_, pos_ + 1);
      continue;
    }
    if (c >= 0x80) {
      // Length 0 marks a malformed sequence. A good one stays in the run and is copied byte for
      // byte.
      const size_t len = core::decode_utf8(text_, pos_).length;
      if (!len) {
        ++pos_;
        fail("invalid UTF-8 in string");
      }
      pos_ += len;
      continue;
    }
    // Backslash escape.
    out.append(text_.data() + run, pos_ - run);
    ++pos_;
    if (pos_ >= n) fail("EOF while parsing a string");
    const char e = text_[pos_++];
    switch (e) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '/':
        out.push_back('/');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        auto read4 = [&]() -> uint32_t {
          uint32_t v = 0;
          for (int k = 0; k < 4; ++k) {
            if (pos_ >= n) fail("EOF while parsing a string");
            const int d = hex_digit(text_[pos_++]);
            if (d < 0) fail("invalid escape");
            v = v * 16 + static_cast<uint32_t>(d);
          }
          return v;
        };
        uint32_t cp = read4();
        // Half of a surrogate pair is no character and has no valid UTF-8 form, so a trailing half
        // is refused here and a leading half must be followed at once by its partner.
        if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone trailing surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ + 1 >= n || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
            fail("lone leading surrogate in hex escape");
          pos_ += 2;
          const uint32_t lo = read4();
          if (lo < 0xDC00 || lo > 0xDFFF) fail("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        core::append_utf8(out, cp);
        break;
      }
      default:
        fail("invalid escape");
    }
    // The next run starts after the escape; otherwise its raw characters would be copied as well.
    run = pos_;
  }
}

// Needs the cursor on a minus or a digit. Checks the grammar while adding up the integer part in
// mag, and stops at the first byte that cannot continue the number, leaving it to the caller.
void TextSource::parse_number(Number& n) {
  const size_t start = pos_;
  const size_t len = text_.size();
  bool neg = false;
  if (text_[pos_] == '-') {
    neg = true;
    ++pos_;
  }
  auto is_digit = [&](size_t i) { return i < len && text_[i] >= '0' && text_[i] <= '9'; };
  if (!is_digit(pos_)) {
    if (pos_ < len) ++pos_;
    fail("invalid number");
  }
  bool overflow = false;
  uint64_t mag = 0;
  // A leading zero must stand alone: 0 and 0.5 pass, 01 is refused.
  if (text_[pos_] == '0') {
    ++pos_;
    if (is_digit(pos_)) {
      ++pos_;
      fail("invalid number");
    }
  } else {
    while (is_digit(pos_)) {
      const uint64_t d = static_cast<uint64_t>(text_[pos_] - '0');
      // Tested before multiplying, since the product would wrap unnoticed. With mag
      // 1844674407370955161 a next digit 5 just reaches UINT64_MAX, while 6 sets the flag. Digits
      // are still consumed afterwards, because the double is read from the whole text.
      if (mag > (UINT64_MAX - d) / 10) overflow = true;
      mag = mag * 10 + d;
      ++pos_;
    }
  }
  bool is_float = false;
  if (pos_ < len && text_[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (!is_digit(pos_)) {
      if (pos_ < len) ++pos_;
      fail("invalid number");
    }
    while (is_digit(pos_)) ++pos_;
  }
  if (pos_ < len && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < len && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (!is_digit(pos_)) {
      if (pos_ < len) ++pos_;
      fail("invalid number");
    }
    while (is_digit(pos_)) ++pos_;
  }
  if (!is_float && !overflow) {
    if (!neg) {
      n.kind = Number::unsigned_int;
      n.u = mag;
      return;
    }
    // The lowest int64 has a magnitude one above INT64_MAX. Anything below it falls through to the
    // double.
    if (mag <= static_cast<uint64_t>(INT64_MAX) + 1) {
      // -0 becomes unsigned 0, so signed_int here means a number below zero.
      if (mag == 0) {
        n.kind = Number::unsigned_int;
        n.u = 0;
      } else {
        n.kind = Number::signed_int;
        // Negating in unsigned arithmetic avoids signed overflow for a magnitude of 2^63, which
        // becomes INT64_MIN.
        n.i = static_cast<int64_t>(0 - mag);
      }
      return;
    }
  }
  // Fractions, exponents and integers beyond 64 bits are doubles.
  double d = 0;
  auto r = std::from_chars(text_.data() + start, text_.data() + pos_, d);
  if (r.ec == std::errc::result_out_of_range && d == 0) {
    // Underflow reads as zero of the right sign; overflow is refused.
    bool all_small = false;
    // from_chars leaves d alone on a range error, so the exponent's sign decides: 1e-400 becomes 0
    // and 1e400 is refused. The grammar check above guarantees a character after the e.
    for (size_t i = start; i < pos_; ++i)
      if (text_[i] == 'e' || text_[i] == 'E') all_small = text_[i + 1] == '-';
    if (!all_small) fail("number out of range");
    d = neg ? -0.0 : 0.0;
  } else if (r.ec != std::errc()) {
    fail("number out of range");
  }
  n.kind = Number::floating;
  n.f = d;
}

// Bounds nesting, and with it the recursion of skip and parse_value. Each successful entry is
// undone once: by the begin call for an empty container, otherwise by the next call that meets the
// closing bracket.
void TextSource::enter() {
  if (++depth_ > kMaxDepth) fail("recursion limit exceeded");
}

// True means an element must follow, false that the array was empty and is already closed. Text
// that ends after the bracket also gives true; reading the element then reports the end.
bool TextSource::array_begin() {
  ++pos_;  // '['
  enter();
  skip_ws();
  if (pos_ < text_.size() && text_[pos_] == ']') {
    ++pos_;
    --depth_;
    return false;
  }
  return true;
}

bool TextSource::array_next() {
  skip_ws();
  if (pos_ >= text_.size()) fail("EOF while parsing a list");
  const char c = text_[pos_++];
  if (c == ',') {
    // Looks past the comma so that `[1,]` is named a trailing comma; otherwise the bracket would
    // be reported as a missing value.
    skip_ws();
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      fail("trailing comma");
    }
    return true;
  }
  if (c == ']') {
    --depth_;
    return false;
  }
  fail("expected `,` or `]`");
}

bool TextSource::object_begin() {
  ++pos_;  // '{'
  enter();
  skip_ws();
  if (pos_ < text_.size() && text_[pos_] == '}') {
    ++pos_;
    --depth_;
    return false;
  }
  return true;
}

// The view points into key_ and holds only until the next key is read, including one inside this
// key's value. A caller that needs the name after reading the value must copy it.
std::string_view TextSource::object_key() {
  skip_ws();
  if (pos_ >= text_.size()) fail("EOF while parsing an object");
  if (text_[pos_] != '"') {
    ++pos_;
    fail("key must be a string");
  }
  parse_string(key_);
  skip_ws();
  if (pos_ >= text_.size()) fail("EOF while parsing an object");
  if (text_[pos_] != ':') {
    ++pos_;
    fail("expected `:`");
  }
  ++pos_;
  return key_;
}

bool TextSource::object_next() {
  skip_ws();
  if (pos_ >= text_.size()) fail("EOF while parsing an object");
  const char c = text_[pos_++];
  if (c == ',') {
    skip_ws();
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      fail("trailing comma");
    }
    return true;
  }
  if (c == '}') {
    --depth_;
    return false;
  }
  fail("expected `,` or `}`");
}

// Skipped values are still parsed, so bad syntax, invalid UTF-8 or excessive nesting inside an
// ignored member fails the read.
void TextSource::skip() {
  switch (peek()) {
    case Peek::null:
      expect_literal("null");
      return;
    case Peek::boolean:
      expect_literal(text_[pos_] == 't' ? "true" : "false");
      return;
    case Peek::number: {
      Number n;
      parse_number(n);
      return;
    }
    case Peek::string:
      parse_string(scratch_);
      return;
    case Peek::array:
      for_each_element([](size_t, TextSource& s) { s.skip(); });
      return;
    case Peek::object:
      for_each_member([](std::string_view, TextSource& s) { s.skip(); });
      return;
  }
}

boost::json::value TextSource::parse_value() {
  switch (peek()) {
    case Peek::null:
      expect_literal("null");
      return nullptr;
    case Peek::boolean: {
      const bool b = text_[pos_] == 't';
      expect_literal(b ? "true" : "false");
      return b;
    }
    case Peek::number: {
      Number n;
      parse_number(n);
      switch (n.kind) {
        case Number::unsigned_int:
          // Follows Boost.JSON's own parser, which uses uint64 only when int64 is too small:
          // 9223372036854775807 is int64, one more is uint64.
          if (n.u <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(n.u);
          return n.u;
        case Number::signed_int:
          return n.i;
        case Number::floating:
          return n.f;
      }
      return nullptr;
    }
    case Peek::string: {
      parse_string(scratch_);
      return boost::json::string(scratch_);
    }
    case Peek::array: {
      boost::json::array a;
      for_each_element([&](size_t, TextSource& s) { a.push_back(s.parse_value()); });
      return a;
    }
    case Peek::object: {
      boost::json::object o;
      // A repeated key keeps its last value, as the command layer's parse does.
      for_each_member([&](std::string_view k, TextSource& s) {
        // Copied because a nested object overwrites key_, to which k points, before the value is
        // stored.
        std::string key(k);
        o[key] = s.parse_value();
      });
      return o;
    }
  }
  return nullptr;
}

boost::json::value TextSource::take_value() { return parse_value(); }

// Called after the value has been read: `{} x` is refused with the column of the x.
void TextSource::finish() {
  skip_ws();
  if (pos_ < text_.size()) {
    ++pos_;
    fail("trailing characters");
  }
}

}  // namespace quorsql::records
