/*
 * Reads a statement once from left to right through one cursor, which the read functions move
 * forward and never back: the head up to VALUES, then the list of literals, then the end of the
 * text. Whatever one of them does not know makes it return false, which ends the whole read and
 * may leave the outputs half filled. The shape to prepare is then built from the head and the code
 * string of a read that succeeded.
 */
#include "restore/literal_insert.hpp"

#include <cstring>
#include <limits>

namespace quorsql::restore {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// What SQLite reads as part of a word: a letter, a digit, '_', '$' or any
// byte of a multi-byte character.
bool is_word_char(char c) {
  // A plain char may be signed, and a byte from 0x80 up would then compare as negative.
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || is_digit(c) || c == '_' || c == '$' ||
         u >= 0x80;
}
bool is_word_start(char c) { return is_word_char(c) && !is_digit(c) && c != '$'; }
// `b` must be in upper case: only `a` is folded, so a small letter in `b` never matches.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (x != b[i]) return false;
  }
  return true;
}
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct Reader {
  std::string_view s;
  std::size_t at = 0;

  bool done() const { return at >= s.size(); }
  // Past the end this gives '\0', so callers can test the next byte without a length check. A NUL
  // in the text reads the same, so done() alone tells the end.
  char peek(std::size_t ahead = 0) const { return at + ahead < s.size() ? s[at + ahead] : '\0'; }
  void skip_space() {
    while (!done() && is_space(s[at])) ++at;
  }
  std::string_view word() {
    const std::size_t from = at;
    while (!done() && is_word_char(s[at])) ++at;
    return s.substr(from, at - from);
  }
  // A name in "..." or `...` (the quote doubled inside) or [...].
  bool quoted_name() {
    const char open = s[at];
    const char close = open == '[' ? ']' : open;
    for (++at; !done(); ++at) {
      if (s[at] != close) continue;
      // In "a""b" the second quote has another behind it, so both are passed and the name goes on
      // to the last one. Brackets know no doubling.
      if (open != '[' && peek(1) == close) {
        ++at;
        continue;
      }
      ++at;
      return true;
    }
    return false;
  }
  bool name() {
    if (done()) return false;
    if (s[at] == '"' || s[at] == '`' || s[at] == '[') return quoted_name();
    if (!is_word_start(s[at])) return false;
    word();
    return true;
  }
};

// Items separated by commas up to the closing bracket, the opening one read.
template <typename Item>
bool read_list(Reader& r, Item item) {
  // The item is asked for before any comma or bracket is looked at, so "()" and "(1,)" both fail.
  for (;;) {
    r.skip_space();
    if (!item()) return false;
    r.skip_space();
    if (r.peek() == ',') {
      ++r.at;
      continue;
    }
    if (r.peek() != ')') return false;
    ++r.at;
    return true;
  }
}

// The head up to VALUES: words, quoted names and dots, then at most one
// list of names in parentheses, which VALUES must follow.
bool read_head(Reader& r, std::string_view& head) {
  r.skip_space();
  const std::size_t start = r.at;
  if (!iequals(r.word(), "INSERT") || r.done() || !is_space(r.s[r.at])) return false;
  for (;;) {
    r.skip_space();
    if (r.done()) return false;
    const char c = r.s[r.at];
    if (c == '(') {
      ++r.at;
      if (!read_list(r, [&] { return r.name(); })) return false;
      r.skip_space();
      const std::size_t values_at = r.at;
      if (!iequals(r.word(), "VALUES")) return false;
      head = r.s.substr(start, values_at - start);
      return true;
    }
    if (c == '.') {
      ++r.at;
      continue;
    }
    if (is_word_start(c)) {
      const std::size_t word_at = r.at;
      if (iequals(r.word(), "VALUES")) {
        // The blank before VALUES stays in the head: `INSERT INTO t VALUES (1)` gives `INSERT INTO
        // t ` with its last space, and the shape can add VALUES directly.
        head = r.s.substr(start, word_at - start);
        return true;
      }
      continue;
    }
    if (!r.name()) return false;
  }
}

// A number as SQLite's tokenizer reads one: digits, a fraction, an
// exponent; a word character right after it makes no number.
bool read_number(Reader& r, LiteralValue& v, bool negative) {
  const std::size_t from = r.at;
  const std::size_t sign_at = negative ? from - 1 : from;
  bool real = false;
  while (!r.done() && is_digit(r.s[r.at])) ++r.at;
  if (r.peek() == '.') {
    real = true;
    ++r.at;
    while (!r.done() && is_digit(r.s[r.at])) ++r.at;
  }
  if (r.at == from + (real ? 1 : 0)) return false;  // a lone dot
  if (r.peek() == 'e' || r.peek() == 'E') {
    const std::size_t sign = (r.peek(1) == '+' || r.peek(1) == '-') ? 1 : 0;
    if (!is_digit(r.peek(1 + sign))) return false;
    real = true;
    r.at += 1 + sign;
    while (!r.done() && is_digit(r.s[r.at])) ++r.at;
  }
  // 0x1F stops here: after the digit 0 comes x, so a hex integer is never taken for 0.
  if (!r.done() && is_word_char(r.s[r.at])) return false;
  const std::string_view digits = r.s.substr(from, r.at - from);
  if (real) {
    // With its sign: SQLite's conversion gives -x exactly as it negates x,
    // -0.0 included.
    v.kind = LiteralValue::Kind::real;
    v.text = r.s.substr(sign_at, r.at - sign_at);
    return true;
  }
  // Beyond 64 bits SQLite reads the digits as a real: left to it.
  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::uint64_t n = 0;
  for (const char d : digits) {
    const auto digit = static_cast<std::uint64_t>(d - '0');
    // Lets n * 10 + digit reach 2^63, one more than the largest int64, so that
    // -9223372036854775808 can be read. The check after the loop refuses that value when it has no
    // minus.
    if (n > (kMax + 1 - digit) / 10) return false;
    n = n * 10 + digit;
  }
  if (n > kMax + (negative ? 1 : 0)) return false;
  v.kind = LiteralValue::Kind::integer;
  // Negated while unsigned, where it wraps: 2^63 stays 2^63, whose bits are the smallest int64.
  // Negating it as a signed number would overflow.
  v.integer = negative ? static_cast<std::int64_t>(0 - n) : static_cast<std::int64_t>(n);
  return true;
}

bool read_text(Reader& r, LiteralValue& v) {
  ++r.at;  // the opening quote
  const std::size_t from = r.at;
  bool doubled = false;
  for (;;) {
    const void* q = std::memchr(r.s.data() + r.at, '\'', r.s.size() - r.at);
    if (!q) return false;
    // Now just past the quote found. A second quote right there makes a pair that stands for one,
    // as in 'it''s', and the search goes on behind it.
    r.at = static_cast<std::size_t>(static_cast<const char*>(q) - r.s.data()) + 1;
    if (r.peek() != '\'') break;
    doubled = true;
    ++r.at;
  }
  const std::string_view body = r.s.substr(from, r.at - 1 - from);
  v.kind = LiteralValue::Kind::text;
  if (!doubled) {
    v.text = body;
    return true;
  }
  v.owned.clear();
  for (std::size_t i = 0; i < body.size(); ++i) {
    v.owned += body[i];
    if (body[i] == '\'') ++i;
  }
  v.text = v.owned;
  return true;
}

bool read_blob(Reader& r, LiteralValue& v) {
  r.at += 2;  // X and the quote
  const std::size_t from = r.at;
  const void* q = std::memchr(r.s.data() + from, '\'', r.s.size() - from);
  if (!q) return false;
  const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(q) - r.s.data());
  // Two digits make a byte: X'4A6F' gives the bytes 0x4A and 0x6F, and X'' an empty blob.
  if ((end - from) % 2 != 0) return false;
  v.owned.resize((end - from) / 2);
  for (std::size_t i = 0; i < v.owned.size(); ++i) {
    const int hi = hex_value(r.s[from + 2 * i]);
    const int lo = hex_value(r.s[from + 2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    v.owned[i] = static_cast<char>(hi * 16 + lo);
  }
  r.at = end + 1;
  v.kind = LiteralValue::Kind::blob;
  v.text = v.owned;
  return true;
}

bool read_value(Reader& r, LiteralValue& v) {
  const char c = r.peek();
  if (c == '\'') return read_text(r, v);
  // Tested before the word case, which would take the x for the start of a word.
  if ((c == 'x' || c == 'X') && r.peek(1) == '\'') return read_blob(r, v);
  if (c == '-' && (is_digit(r.peek(1)) || r.peek(1) == '.')) {
    ++r.at;
    return read_number(r, v, true);
  }
  if (is_digit(c) || c == '.') return read_number(r, v, false);
  if (is_word_start(c)) {
    if (!iequals(r.word(), "NULL")) return false;
    // Only the kind is set; the other fields may still hold what an earlier row left there.
    v.kind = LiteralValue::Kind::null;
    return true;
  }
  return false;
}

}  // namespace

bool read_literal_insert(std::string_view sql, std::string_view& head,
                         std::vector<LiteralValue>& values, std::string& shape_code,
                         std::size_t max_values) {
  Reader r{sql};
  if (!read_head(r, head)) return false;
  r.skip_space();
  // INSERT INTO t DEFAULT VALUES has a head as well, and ends here for want of a list.
  if (r.peek() != '(') return false;
  ++r.at;
  shape_code.clear();
  std::size_t n = 0;
  const bool listed = read_list(r, [&] {
    if (n == max_values) return false;
    if (values.size() <= n) values.emplace_back();
    LiteralValue& v = values[n++];
    if (!read_value(r, v)) return false;
    // Reals need a placeholder of their own form, so (1, 2.5, NULL) gives "?r?".
    shape_code += v.kind == LiteralValue::Kind::real ? 'r' : '?';
    return true;
  });
  if (!listed) return false;
  r.skip_space();
  if (r.peek() == ';') ++r.at;
  r.skip_space();
  // A second row, an ON CONFLICT clause or another statement behind the list is refused here.
  if (!r.done()) return false;
  values.resize(n);
  return true;
}

// A head `INSERT INTO t ` with the code "?r" gives INSERT INTO t VALUES (?, CAST(? AS REAL)).
std::string literal_insert_shape(std::string_view head, std::string_view shape_code) {
  std::string out(head);
  out += "VALUES (";
  for (std::size_t i = 0; i < shape_code.size(); ++i) {
    if (i) out += ", ";
    out += shape_code[i] == 'r' ? "CAST(? AS REAL)" : "?";
  }
  out += ')';
  return out;
}

}  // namespace quorsql::restore
