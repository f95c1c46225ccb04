/*
 * Turns values into JSON text in one pass: strings are scanned for bytes that need work and the
 * stretches between them are copied whole. A value of any kind goes through before_value(), which
 * writes the comma and line break that are due, and lands through room() at the end of the written
 * part of one buffer. A stack with one letter per open container carries the state: the first
 * entry switches the letter to upper case, and close() reads it to pick the bracket. Calls must
 * nest, and inside an object a value must follow key().
 */
#include "core/json_writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include <boost/json/value.hpp>

#include "core/utf8.hpp"

namespace quorsql::core {
namespace {

// 0: copied as it is; 1: needs an escape; 2: first byte of a UTF-8 sequence
// (or a stray byte) that must be checked.
constexpr std::array<uint8_t, 256> kByteClass = [] {
  // Must agree with plain_prefix_impl: a byte at which that scan stops has class 1 or 2 here. 0x7F
  // stays 0 and is copied.
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = 1;
  t['\\'] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
  return t;
}();

constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

char* write_escape(char* d, unsigned char c) {
  char short_form = 0;
  switch (c) {
    case '"':
      short_form = '"';
      break;
    case '\\':
      short_form = '\\';
      break;
    case '\b':
      short_form = 'b';
      break;
    case '\t':
      short_form = 't';
      break;
    case '\n':
      short_form = 'n';
      break;
    case '\f':
      short_form = 'f';
      break;
    case '\r':
      short_form = 'r';
      break;
    default:
      break;
  }
  *d++ = '\\';
  if (short_form) {
    *d++ = short_form;
    return d;
  }
  const char tail[5] = {'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
  std::memcpy(d, tail, 5);
  return d + 5;
}

// Index of the first byte at or after `i` that is not plain ASCII (a
// control, `"`, `\\` or a byte from 0x80), or `n`.
size_t plain_prefix_impl(const unsigned char* p, size_t n, size_t i) {
  constexpr uint64_t k01 = 0x0101010101010101ULL, k80 = 0x8080808080808080ULL;
  // High bit set in each byte that needs attention. A borrow can only mark
  // bytes above a truly marked one, so the lowest mark is exact.
  auto special = [](uint64_t v) {
    auto has_zero = [](uint64_t x) { return (x - k01) & ~x & k80; };
    // Subtracting 0x20 sets the high bit of bytes below 0x20, and `~v` drops those that had it
    // already. XOR turns a sought character into a zero byte, which has_zero marks.
    return ((v - k01 * 0x20) & ~v & k80) | has_zero(v ^ (k01 * '"')) | has_zero(v ^ (k01 * '\\')) |
           (v & k80);
  };
  while (i + 8 <= n) {
    uint64_t v;
    std::memcpy(&v, p + i, 8);
    // The load is little-endian, so the lowest mark belongs to the earliest byte: a mark at bit 23
    // gives offset 23 / 8 = 2.
    if (const uint64_t m = special(v)) return i + static_cast<size_t>(__builtin_ctzll(m) / 8);
    i += 8;
  }
  if (i < n) {
    // The last one to seven bytes are laid over filler, so nothing is read past `n` and the filler
    // adds no mark of its own below a real one.
    uint64_t v = k01 * 'a';  // plain filler past the end
    std::memcpy(&v, p + i, n - i);
    if (const uint64_t m = special(v)) return i + static_cast<size_t>(__builtin_ctzll(m) / 8);
  }
  return n;
}

// Writes `s` as a JSON string literal at `d`, which has room for
// json_string_room(s.size()) bytes; answers the end of what was written.
char* write_json_string(char* d, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  *d++ = '"';
  size_t run = 0;  // start of the bytes not yet copied
  size_t i = plain_prefix_impl(p, n, 0);
  while (i < n) {
    const uint8_t cls = kByteClass[p[i]];
    if (cls == 1) {
      std::memcpy(d, s.data() + run, i - run);
      d += i - run;
      d = write_escape(d, p[i]);
      run = ++i;
    } else {
      // A valid sequence is only stepped over: it stays in the pending run and is copied with its
      // neighbours. Length 0 means the bytes at `i` are not valid UTF-8.
      const size_t len = decode_utf8(s, i).length;
      if (len) {
        i += len;
      } else {
        std::memcpy(d, s.data() + run, i - run);
        d += i - run;
        std::memcpy(d, kReplacement.data(), kReplacement.size());
        d += kReplacement.size();
        i += utf8_invalid_length(s, i);
        run = i;
      }
    }
    i = plain_prefix_impl(p, n, i);
  }
  std::memcpy(d, s.data() + run, n - run);
  d += n - run;
  *d++ = '"';
  return d;
}

// Worst case: every byte a six-byte escape (an invalid byte becomes three).
constexpr size_t json_string_room(size_t n) { return 6 * n + 2; }

}  // namespace

size_t json_plain_prefix(std::string_view s, size_t i) {
  return plain_prefix_impl(reinterpret_cast<const unsigned char*>(s.data()), s.size(), i);
}

// Runs the same loop as write_json_string, but onto a std::string; a change to the escaping has to
// be made in both.
void append_json_string(std::string& out, std::string_view s) {
  // Appended run by run: sizing `out` for the worst case first would clear
  // six times the text's length on every call, which a result of a million
  // rows pays per cell.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  out.push_back('"');
  size_t run = 0;  // start of the bytes not yet copied
  size_t i = plain_prefix_impl(p, n, 0);
  while (i < n) {
    if (kByteClass[p[i]] == 1) {
      out.append(s.data() + run, i - run);
      char escape[6];
      out.append(escape, static_cast<size_t>(write_escape(escape, p[i]) - escape));
      run = ++i;
    } else if (const size_t len = decode_utf8(s, i).length) {
      i += len;
    } else {
      out.append(s.data() + run, i - run);
      out.append(kReplacement);
      i += utf8_invalid_length(s, i);
      run = i;
    }
    i = plain_prefix_impl(p, n, i);
  }
  out.append(s.data() + run, n - run);
  out.push_back('"');
}

std::string json_string(std::string_view s) {
  std::string out;
  append_json_string(out, s);
  return out;
}

// Takes the digits and exponent from to_chars and places the point itself. 123.45 arrives as
// 1.2345e+02: digits 12345, exponent 2, so three digits go before the point.
void append_json_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  if (d == 0) {
    out += std::signbit(d) ? "-0.0" : "0.0";
    return;
  }
  // Shortest round-trip digits and exponent, then laid out by our rule.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr - buf);
  bool neg = false;
  if (sci.front() == '-') {
    neg = true;
    sci.remove_prefix(1);
  }
  const size_t e_pos = sci.find('e');
  std::string_view mant = sci.substr(0, e_pos);
  int exp = 0;
  // from_chars accepts a minus but no plus, so a plus is stepped over first.
  std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+'), sci.data() + sci.size(), exp);
  char digits[32];
  size_t nd = 0;
  for (char c : mant)
    if (c != '.') digits[nd++] = c;

  if (neg) out.push_back('-');
  if (exp >= -5 && exp < 16) {
    if (exp >= 0) {
      const size_t int_len = static_cast<size_t>(exp) + 1;
      // Too few digits for the integer part are filled up with zeros: 1.2e+03 has digits 12 and
      // int_len 4, giving 1200.0.
      if (nd <= int_len) {
        out.append(digits, nd);
        out.append(int_len - nd, '0');
        out += ".0";
      } else {
        out.append(digits, int_len);
        out.push_back('.');
        out.append(digits + int_len, nd - int_len);
      }
    } else {
      out += "0.";
      // 1.25e-03 has exponent -3, so two zeros follow the point: 0.00125.
      out.append(static_cast<size_t>(-exp - 1), '0');
      out.append(digits, nd);
    }
    return;
  }
  out.push_back(digits[0]);
  if (nd > 1) {
    out.push_back('.');
    out.append(digits + 1, nd - 1);
  }
  out.push_back('e');
  char eb[8];
  // Written anew from the integer, which drops the plus and the padding zero: e-07 becomes e-7.
  auto er = std::to_chars(eb, eb + sizeof eb, exp);
  out.append(eb, er.ptr - eb);
}

std::string format_json_double(double d) {
  std::string s;
  append_json_double(s, d);
  return s;
}

JsonWriter::JsonWriter(bool pretty) : pretty_(pretty) {}

// Doubling keeps the number of copies low as the text grows; the second term guarantees room for
// `n` even from an empty buffer. Pointers from an earlier room() are invalid afterwards.
void JsonWriter::grow(size_t n) { out_.resize(std::max(out_.size() * 2, len_ + n + 256)); }

void JsonWriter::put(std::string_view s) {
  std::memcpy(room(s.size()), s.data(), s.size());
  len_ += s.size();
}

void JsonWriter::newline_indent(size_t level) {
  char* d = room(1 + level * 2);
  *d = '\n';
  std::memset(d + 1, ' ', level * 2);
  len_ += 1 + level * 2;
}

// Runs before anything that counts as a value, containers included. After a key the separator is
// already written, so only the flag is cleared. At top level nothing is added. A value put in an
// object without a key would set its letter to 'A' and so close it with `]`.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  char& top = stack_.back();
  if (top == 'A') {
    put(',');
  } else {
    top = 'A';
  }
  if (pretty_) newline_indent(stack_.size());
}

void JsonWriter::key(std::string_view k) {
  char& top = stack_.back();
  if (top == 'O') {
    put(',');
  } else {
    top = 'O';
  }
  if (pretty_) newline_indent(stack_.size());
  // Two extra bytes cover the colon and the blank. `d` points into the buffer, so nothing may call
  // room() until len_ is set from it.
  char* d = room(json_string_room(k.size()) + 2);
  d = write_json_string(d, k);
  *d++ = ':';
  if (pretty_) *d++ = ' ';
  len_ = static_cast<size_t>(d - out_.data());
  after_key_ = true;
}

void JsonWriter::open(char kind) {
  // Must come before the push: the comma and indent belong to the enclosing container, whose
  // letter is still on top.
  before_value();
  put(kind == 'o' ? '{' : '[');
  stack_.push_back(kind);
}

void JsonWriter::close() {
  const char top = stack_.back();
  // Popped before the line break, so the closing bracket is indented like the line that opened it.
  // A lower-case letter means no entry was written, and the brackets stay together.
  stack_.pop_back();
  if (pretty_ && (top == 'O' || top == 'A')) newline_indent(stack_.size());
  put(top == 'o' || top == 'O' ? '}' : ']');
}

void JsonWriter::begin_object() { open('o'); }
void JsonWriter::end_object() { close(); }
void JsonWriter::begin_array() { open('a'); }
void JsonWriter::end_array() { close(); }

void JsonWriter::value(std::string_view s) {
  before_value();
  char* d = write_json_string(room(json_string_room(s.size())), s);
  len_ = static_cast<size_t>(d - out_.data());
}

void JsonWriter::value(bool b) {
  before_value();
  put(b ? std::string_view("true") : std::string_view("false"));
}

void JsonWriter::int_value(int64_t v) {
  before_value();
  // The longest 64-bit integer text is 20 characters, sign included.
  char* d = room(24);
  len_ = static_cast<size_t>(std::to_chars(d, d + 24, v).ptr - out_.data());
}

void JsonWriter::uint_value(uint64_t v) {
  before_value();
  char* d = room(24);
  len_ = static_cast<size_t>(std::to_chars(d, d + 24, v).ptr - out_.data());
}

void JsonWriter::value(double d) {
  before_value();
  std::string text;
  append_json_double(text, d);
  put(text);
}

void JsonWriter::null() {
  before_value();
  put("null");
}

// Recurses once per nesting level and writes only through the other methods, so commas and indents
// come out as for hand-made calls.
void JsonWriter::value(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      null();
      return;
    case boost::json::kind::bool_:
      value(v.get_bool());
      return;
    case boost::json::kind::int64:
      int_value(v.get_int64());
      return;
    case boost::json::kind::uint64:
      uint_value(v.get_uint64());
      return;
    case boost::json::kind::double_:
      value(v.get_double());
      return;
    case boost::json::kind::string: {
      const auto& s = v.get_string();
      value(std::string_view(s.data(), s.size()));
      return;
    }
    case boost::json::kind::array:
      begin_array();
      for (const auto& e : v.get_array()) value(e);
      end_array();
      return;
    case boost::json::kind::object: {
      begin_object();
      for (const auto* kv : members_in_key_order(v.get_object())) {
        key(kv->key());
        value(kv->value());
      }
      end_object();
      return;
    }
  }
}

// The text is neither checked nor re-indented. Empty text would leave a comma or key without its
// value.
void JsonWriter::raw(std::string_view json) {
  before_value();
  put(json);
}

std::string JsonWriter::take() {
  // Cuts off the spare room, which would otherwise end up in the answer.
  out_.resize(len_);
  std::string s = std::move(out_);
  out_ = std::string();
  len_ = 0;
  // Containers still open are forgotten, not closed; pretty_ stays as it was.
  stack_.clear();
  after_key_ = false;
  return s;
}

namespace {

// One body for both overloads: the element type becomes a pointer to const when `obj` is const.
// The pointers refer into `obj` itself, hence the loop by reference.
template <typename Object>
auto sorted_members(Object& obj) {
  std::vector<decltype(&*obj.begin())> members;
  members.reserve(obj.size());
  for (auto& kv : obj) members.push_back(&kv);
  std::sort(members.begin(), members.end(), [](auto* a, auto* b) {
    // string_view compares bytes as unsigned, so "Z" sorts before "a" and non-ASCII keys come
    // after both.
    return std::string_view(a->key()) < std::string_view(b->key());
  });
  return members;
}

}  // namespace

std::vector<const boost::json::key_value_pair*> members_in_key_order(
    const boost::json::object& obj) {
  return sorted_members(obj);
}

std::vector<boost::json::key_value_pair*> members_in_key_order(boost::json::object& obj) {
  return sorted_members(obj);
}

}  // namespace quorsql::core
