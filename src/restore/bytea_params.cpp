#include "restore/bytea_params.hpp"

#include <algorithm>

#include "core/codec.hpp"
#include "core/text.hpp"
#include "script/sql_lexer.hpp"

namespace quorsql::restore {

namespace {

using script::Span;
using script::SpanKind;

bool is_hex_digit(char c) { return core::hex_digit_value(c) >= 0; }

bool blank(std::string_view s) { return core::trim_ascii(s).empty(); }

// True when `sql` holds a run of at least `least` bytes of '\x and hex
// digits: the cheap look that spares every other statement the lexer.
bool may_hold_large_literal(std::string_view sql, std::size_t least) {
  if (sql.size() < least) return false;
  for (std::size_t at = sql.find("'\\x"); at != std::string_view::npos;
       at = sql.find("'\\x", at + 1)) {
    std::size_t end = at + 3;
    while (end < sql.size() && is_hex_digit(sql[end])) ++end;
    if (end + 1 - at >= least) return true;
    at = end - 1;
  }
  return false;
}

// The body of a '\x<hex>' span with an even number of digits; none for any
// other text.
std::optional<std::string_view> hex_body(const Span& s) {
  const std::string_view b = s.bytes;
  if (!s.closed || s.continued || b.size() < 4 || b.front() != '\'' || b.back() != '\'' ||
      b[1] != '\\' || b[2] != 'x')
    return std::nullopt;
  const std::string_view hex = b.substr(3, b.size() - 4);
  if (hex.size() % 2 != 0 || !std::all_of(hex.begin(), hex.end(), is_hex_digit))
    return std::nullopt;
  return hex;
}

bool is_word(const Span& s, std::string_view lower) {
  return s.kind == SpanKind::word && core::ascii_lower(s.bytes) == lower;
}
bool is_name(const Span& s, std::string_view exact) {
  return s.kind == SpanKind::name && s.bytes.size() == exact.size() + 2 &&
         s.bytes.substr(1, exact.size()) == exact;
}
bool names(const Span& s, std::string_view lower) { return is_word(s, lower) || is_name(s, lower); }

// How many spans after `at` (the literal) spell its cast to bytea, with
// nothing after that would make it another type; 0 when they do not.
std::size_t bytea_cast_spans(const std::vector<Span>& spans, std::size_t at) {
  std::size_t i = at + 1;
  if (i >= spans.size() || spans[i].kind != SpanKind::other ||
      core::trim_ascii(spans[i].bytes) != "::")
    return 0;
  ++i;
  if (i + 2 < spans.size() && names(spans[i], "pg_catalog") &&
      spans[i + 1].kind == SpanKind::other && spans[i + 1].bytes == ".")
    i += 2;
  if (i >= spans.size() || !names(spans[i], "bytea")) return 0;
  const std::size_t end = i + 1;
  // bytea[] and bytea ARRAY read the text as an array; bytea.x names a
  // type in a schema called bytea.
  for (std::size_t k = end; k < spans.size(); ++k) {
    const Span& n = spans[k];
    if (n.kind == SpanKind::line_comment || n.kind == SpanKind::block_comment ||
        (n.kind == SpanKind::other && blank(n.bytes)))
      continue;
    if (n.kind == SpanKind::other) {
      const char first = core::trim_ascii(n.bytes).front();
      if (first == '[' || first == '.' || first == '(') return 0;
    }
    if (is_word(n, "array") || (k == end && (n.kind == SpanKind::name || n.kind == SpanKind::text ||
                                             n.kind == SpanKind::dollar)))
      return 0;
    break;
  }
  return end - at - 1;
}

// True when the literal at `at` stands alone: no prefix joined to its
// quote (E, U&, B, X, N or a name), no literal before it that the server
// would join it to, and no type name before it that makes it a typed
// literal (text '\x..'), which a parameter cannot follow.
bool stands_alone(const std::vector<Span>& spans, std::size_t at) {
  if (at == 0) return true;
  const Span& before = spans[at - 1];
  if (before.kind == SpanKind::word || before.kind == SpanKind::text ||
      before.kind == SpanKind::dollar || before.kind == SpanKind::name)
    return false;
  if (before.kind == SpanKind::other && !before.bytes.empty() && before.bytes.back() == '&')
    return false;
  for (std::size_t k = at; k-- > 0;) {
    const Span& s = spans[k];
    if (s.kind == SpanKind::line_comment || s.kind == SpanKind::block_comment ||
        (s.kind == SpanKind::other && blank(s.bytes)))
      continue;
    if (s.kind == SpanKind::word) return is_word(s, "select");
    return s.kind != SpanKind::text && s.kind != SpanKind::name && s.kind != SpanKind::dollar;
  }
  return true;
}

}  // namespace

std::optional<ByteaParams> take_bytea_literals(std::string& sql, std::size_t least) {
  if (!may_hold_large_literal(sql, least)) return std::nullopt;
  std::vector<Span> spans;
  script::SqlLexer lexer(script::ScriptDialect::postgres);
  const std::string_view text(sql);
  for (std::size_t pos = 0; pos < text.size();) {
    spans.push_back(lexer.next(text, pos));
    // A parameter of the statement's own would take the place of ours.
    if (spans.back().kind == SpanKind::other &&
        spans.back().bytes.find('$') != std::string_view::npos)
      return std::nullopt;
  }
  ByteaParams out;
  std::size_t copied = 0;  // bytes of `sql` in out.sql or replaced
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const Span& s = spans[i];
    if (s.kind != SpanKind::text || s.bytes.size() < least || !hex_body(s) ||
        !stands_alone(spans, i) || bytea_cast_spans(spans, i) == 0)
      continue;
    const auto at = static_cast<std::size_t>(s.bytes.data() - text.data());
    out.sql.append(text.substr(copied, at - copied));
    out.places.push_back({at, (s.bytes.size() - 4) / 2});
    out.sql += '$';
    out.sql += std::to_string(out.places.size());
    copied = at + s.bytes.size();
  }
  if (out.places.empty()) return std::nullopt;
  out.sql.append(text.substr(copied));
  // Each value's bytes go where its literal starts: the byte written is
  // always behind the digits still to be read.
  for (const ByteaParams::Place& p : out.places)
    core::hex_decode_to(std::string_view(sql).substr(p.at + 3, 2 * p.size), sql.data() + p.at);
  out.decoded = std::move(sql);
  sql.clear();
  return out;
}

std::vector<std::string_view> ByteaParams::values() const {
  std::vector<std::string_view> out;
  out.reserve(places.size());
  for (const Place& p : places) out.push_back(std::string_view(decoded).substr(p.at, p.size));
  return out;
}

std::string statement_preview(std::string_view sql) { return std::string(sql.substr(0, 400000)); }

std::string without_position(std::string_view error_text) {
  const std::size_t at = error_text.rfind("\nPOSITION: ");
  if (at == std::string_view::npos) return std::string(error_text);
  const std::string_view digits = error_text.substr(at + 11);
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::string(error_text);
  return std::string(error_text.substr(0, at));
}

}  // namespace quorsql::restore
