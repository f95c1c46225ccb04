/*
 * Answers questions about SQL statements and server errors from their text: whether a statement's
 * first word promises rows, whether a write carries a RETURNING clause, and whether an error is a
 * refusal over definer privileges. It also builds numbered PostgreSQL placeholders. The first-word
 * test scans Unicode characters directly, while the RETURNING test needs the dialect's lexer to
 * skip comments and follow parentheses. The functions share no state.
 */
#include "query/statement_kind.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <array>
#include <vector>

#include "core/text.hpp"
#include "core/utf8.hpp"

namespace quorsql::query {
namespace {

// Upper-cases through UTF-16, as ICU works on that form. A failed step gives the empty string,
// which equals no keyword.
std::string upper_utf8(std::string_view word) {
  UErrorCode status = U_ZERO_ERROR;
  // UTF-16 never takes more units than UTF-8 takes bytes, so the byte count plus a terminator is
  // enough.
  std::u16string in(word.size() + 1, u'\0');
  int32_t in_len = 0;
  u_strFromUTF8WithSub(in.data(), static_cast<int32_t>(in.size()), &in_len, word.data(),
                       static_cast<int32_t>(word.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return {};
  // Full upper-casing may grow the text (the "st" ligature becomes "ST").
  std::u16string up(static_cast<size_t>(in_len) * 3 + 1, u'\0');
  // ICU calls return at once when handed a failure status, so each step starts from a fresh one.
  status = U_ZERO_ERROR;
  int32_t up_len =
      u_strToUpper(up.data(), static_cast<int32_t>(up.size()), in.data(), in_len, "", &status);
  if (U_FAILURE(status)) return {};
  // One UTF-16 unit needs at most three UTF-8 bytes.
  std::string out(static_cast<size_t>(up_len) * 3 + 1, '\0');
  int32_t out_len = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len, up.data(), up_len, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<size_t>(out_len));
  return out;
}

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

}  // namespace

bool is_row_returning_sql(std::string_view sql) {
  // An invalid sequence reads as U+FFFD, which is neither white space nor
  // part of any keyword.
  std::size_t i = 0;
  // Stays at the end of the text when there is only white space, so the word found is empty and
  // the answer is false.
  std::size_t start = sql.size();
  while (i < sql.size()) {
    const std::size_t at = i;
    if (!u_isUWhiteSpace(static_cast<UChar32>(core::next_utf8(sql, i).code_point))) {
      start = at;
      break;
    }
  }
  std::size_t end = start;
  i = start;
  while (i < sql.size()) {
    if (u_isUWhiteSpace(static_cast<UChar32>(core::next_utf8(sql, i).code_point))) break;
    // Moves past each character that belongs to the word, so the white space that ends it is left
    // out: "  show x" gives start 2 and end 6.
    end = i;
  }
  if (end == start) return false;
  const std::string word = upper_utf8(sql.substr(start, end - start));
  static constexpr std::array<std::string_view, 6> kWords = {"SELECT",   "SHOW", "DESC",
                                                             "DESCRIBE", "WITH", "EXPLAIN"};
  for (auto w : kWords)
    if (word == w) return true;
  return false;
}

bool is_write_returning_rows(std::string_view sql, script::ScriptDialect dialect) {
  script::SqlLexer lexer(dialect);
  std::vector<script::Span> code;  // words and punctuation, without blanks and comments
  for (std::size_t pos = 0; pos < sql.size();) {
    const script::Span s = lexer.next(sql, pos);
    if (s.kind == script::SpanKind::line_comment || s.kind == script::SpanKind::block_comment)
      continue;
    if (s.kind == script::SpanKind::other && core::trim_unicode_space(s.bytes).empty()) continue;
    code.push_back(s);
  }
  // The write must be the first word after comments; one that opens with WITH is not recognised
  // here.
  if (code.empty() || code[0].kind != script::SpanKind::word) return false;
  const std::string first = core::ascii_upper(code[0].bytes);
  if (first != "INSERT" && first != "REPLACE" && first != "UPDATE" && first != "DELETE")
    return false;
  int depth = 0;
  for (std::size_t i = 1; i < code.size(); ++i) {
    const script::Span& s = code[i];
    // Only the first statement counts; a RETURNING after its semicolon belongs to another.
    if (s.kind == script::SpanKind::semicolon) return false;
    if (s.kind == script::SpanKind::other) {
      // One span may hold several characters, so every parenthesis in it is counted. RETURNING
      // counts only at depth 0, outside subqueries and column lists.
      for (char c : s.bytes) depth += c == '(' ? 1 : c == ')' ? -1 : 0;
      continue;
    }
    if (s.kind != script::SpanKind::word || depth != 0 || core::ascii_upper(s.bytes) != "RETURNING")
      continue;
    // A column of that name compared or set ("returning = 1") is no clause.
    if (i + 1 == code.size()) return false;
    const script::Span& next = code[i + 1];
    const std::string_view after = core::trim_unicode_space(next.bytes);
    // "RETURNING *" passes, since '*' is not among these characters, while "SET returning = 1"
    // goes on searching for a later clause.
    if (next.kind == script::SpanKind::other && !after.empty() &&
        std::string_view("=<>!:").find(after.front()) != std::string_view::npos)
      continue;
    return true;
  }
  return false;
}

bool is_definer_privilege_error(const Error& e) {
  // For a MySQL error the code alone decides; its text is not consulted.
  if (e.kind() == ErrorKind::mysql) return e.code() == 1227;
  // The HTTP tunnel hands the server's refusal over as text alone.
  return is_definer_privilege_text(e.text());
}

bool is_definer_privilege_text(std::string_view error_text) {
  const std::string up = core::ascii_upper(error_text);
  if (contains(up, "1227")) return true;
  // Without the number both phrases are required, since a plain "access denied" can also come from
  // a failed login.
  return contains(up, "ACCESS DENIED") && contains(up, "SUPER");
}

std::string pg_placeholder_with_cast(const CastMap& casts, std::string_view column,
                                     uint64_t number) {
  std::string out = "$" + std::to_string(number);
  if (!casts.empty()) {
    // The cast is appended as it stands, so the map's value must bring its own "::": number 3 with
    // "::uuid" gives "$3::uuid".
    if (auto it = casts.find(column); it != casts.end()) out += it->second;
  }
  return out;
}

}  // namespace quorsql::query
