/*
 * Cuts SQL text into spans for one dialect without changing a byte, so that joined in order the
 * spans give the input back. SqlLexer::next() goes by the first byte at the position: it takes a
 * word, semicolon or plain run itself, and for quotes, comments and dollar bodies records what is
 * open and hands on to a scan method. A scan method that finds no end returns an unclosed span and
 * leaves open_ set, which sends the following call through continue_open() to the same scan. The
 * closing byte, escape rule, comment depth and dollar tag therefore live in members, not in
 * locals.
 */
#include "script/sql_lexer.hpp"

#include <algorithm>
#include <cstring>

#include "core/text.hpp"
#include "core/utf8.hpp"

namespace quorsql::script {

namespace {

// Needs pos < text.size(). In the MySQL family "--" as the last two bytes of the text counts as a
// comment too. The unsigned cast keeps bytes from 0x80 up from comparing as negative where char is
// signed, which would make them look like control bytes.
bool starts_line_comment(ScriptDialect dialect, std::string_view text, std::size_t pos) {
  char c = text[pos];
  if (c == '#') return dialect == ScriptDialect::mysql_family;
  if (c != '-' || pos + 1 >= text.size() || text[pos + 1] != '-') return false;
  if (dialect != ScriptDialect::mysql_family) return true;
  // The MySQL family reads "--" as a comment only before a blank or control
  // byte: "5--3" is five minus minus three.
  return pos + 2 >= text.size() || static_cast<unsigned char>(text[pos + 2]) <= 0x20;
}

// Length of "$tag$" at pos, or 0 when no dollar quote opens there.
std::size_t dollar_tag_length(ScriptDialect dialect, std::string_view text, std::size_t pos) {
  // Only SQLite is ruled out here, so MySQL family text opens dollar bodies as well.
  if (dialect == ScriptDialect::sqlite) return 0;
  // "a$b$" is one name, never the start of a body.
  if (pos > 0 && is_word_byte(text[pos - 1])) return 0;
  std::size_t i = pos + 1;
  // A tag cannot start with a digit: in "$1$" the "$1" is a parameter. "$$" passes with an empty
  // tag and length 2.
  if (i < text.size() && text[i] >= '0' && text[i] <= '9') return 0;
  while (i < text.size() && is_word_byte(text[i])) ++i;
  if (i < text.size() && text[i] == '$') return i + 1 - pos;
  return 0;
}

// Whether a run of plain bytes must stop at pos. It has to agree with the branches of
// SqlLexer::next(): a token start that is missing here would be swallowed by the run before it.
bool is_special(ScriptDialect dialect, std::string_view text, std::size_t pos) {
  char c = text[pos];
  if (is_word_byte(c)) return true;
  switch (c) {
    case '\'':
    case '"':
    case ';':
      return true;
    case '`':
      return dialect != ScriptDialect::postgres;
    case '[':
      return dialect == ScriptDialect::sqlite;
    case '#':
    case '-':
      return starts_line_comment(dialect, text, pos);
    case '/':
      return pos + 1 < text.size() && text[pos + 1] == '*';
    case '$':
      return dollar_tag_length(dialect, text, pos) > 0;
    default:
      return false;
  }
}

}  // namespace

MysqlQuoting mysql_quoting(std::string_view sql_mode) {
  MysqlQuoting out;
  // The "<=" lets an empty mode or a trailing comma give one empty word, which matches nothing;
  // pos then becomes size + 1 and ends the loop. "ansi,X" gives "ANSI" from 0 to 4, then "X" from
  // 5.
  for (std::size_t pos = 0; pos <= sql_mode.size();) {
    std::size_t end = sql_mode.find(',', pos);
    if (end == std::string_view::npos) end = sql_mode.size();
    std::string word;
    for (char c : sql_mode.substr(pos, end - pos))
      if (c != ' ') word += core::ascii_upper(c);
    if (word == "NO_BACKSLASH_ESCAPES") out.backslash_escapes = false;
    // ANSI is the set that holds ANSI_QUOTES.
    if (word == "ANSI_QUOTES" || word == "ANSI") out.ansi_quotes = true;
    pos = end + 1;
  }
  return out;
}

Span SqlLexer::next(std::string_view text, std::size_t& pos) {
  if (open_ != Open::none) return continue_open(text, pos);
  std::size_t start = pos;
  char c = text[pos];
  if (is_word_byte(c)) {
    while (pos < text.size() && is_word_byte(text[pos])) ++pos;
    return {SpanKind::word, text.substr(start, pos - start)};
  }
  if (c == ';') {
    ++pos;
    return {SpanKind::semicolon, text.substr(start, 1)};
  }
  if (c == '\'' || c == '"' || (c == '`' && dialect_ != ScriptDialect::postgres) ||
      (c == '[' && dialect_ == ScriptDialect::sqlite)) {
    // Decides between text and name, and with it whether a backslash may escape: names never take
    // escapes.
    bool is_text =
        c == '\'' || (c == '"' && dialect_ == ScriptDialect::mysql_family && !quoting_.ansi_quotes);
    quote_ = c == '[' ? ']' : c;
    if (is_text && dialect_ == ScriptDialect::mysql_family) {
      // The E must stand alone as a word: E'a\'b' is one text, while in nameE'...' the byte before
      // the E is a word byte and the backslash stays plain.
      backslash_escapes_ = quoting_.backslash_escapes;
    } else if (c == '\'' && dialect_ == ScriptDialect::postgres && pos > 0 &&
               (text[pos - 1] == 'E' || text[pos - 1] == 'e') &&
               (pos < 2 || !is_word_byte(text[pos - 2]))) {
      backslash_escapes_ = true;  // E'...' escape string
    } else {
      backslash_escapes_ = false;
    }
    open_ = is_text ? Open::quote : Open::name;
    pos = start + 1;
    return scan_quote(text, pos, start, false);
  }
  if (starts_line_comment(dialect_, text, pos)) return scan_line_comment(text, pos, start, false);
  if (c == '/' && pos + 1 < text.size() && text[pos + 1] == '*') {
    open_ = Open::block_comment;
    comment_depth_ = 1;
    pos += 2;
    return scan_block_comment(text, pos, start, false);
  }
  if (c == '$') {
    if (std::size_t n = dollar_tag_length(dialect_, text, pos)) {
      // Copied, because the body may go on in a later call whose text is a different buffer.
      dollar_tag_.assign(text.substr(pos, n));
      open_ = Open::dollar;
      pos += n;
      return scan_dollar(text, pos, start, false);
    }
    // "$1" and "$name": the dollar and the word after it are plain text.
    ++pos;
    while (pos < text.size() && is_word_byte(text[pos])) ++pos;
    return {SpanKind::other, text.substr(start, pos - start)};
  }
  // The first byte is taken untested, so every call moves forward.
  ++pos;
  while (pos < text.size() && !is_special(dialect_, text, pos)) ++pos;
  return {SpanKind::other, text.substr(start, pos - start)};
}

Span SqlLexer::continue_open(std::string_view text, std::size_t& pos) {
  std::size_t start = pos;
  switch (open_) {
    case Open::quote:
    case Open::name:
      // The last call ended on a backslash, so the first byte here is the escaped one and is
      // passed over, even if it is a quote.
      if (pending_backslash_) {
        pending_backslash_ = false;
        ++pos;
      }
      return scan_quote(text, pos, start, true);
    case Open::block_comment:
      return scan_block_comment(text, pos, start, true);
    case Open::dollar:
      return scan_dollar(text, pos, start, true);
    case Open::line_comment:
    case Open::none:
      break;
  }
  return scan_line_comment(text, pos, start, true);
}

Span SqlLexer::scan_quote(std::string_view text, std::size_t& pos, std::size_t start,
                          bool continued) {
  SpanKind kind = open_ == Open::quote ? SpanKind::text : SpanKind::name;
  while (pos < text.size()) {
    char c = text[pos];
    if (c == '\\' && backslash_escapes_) {
      if (pos + 1 >= text.size()) {
        pending_backslash_ = true;
        pos = text.size();
        break;
      }
      pos += 2;
      continue;
    }
    if (c == quote_) {
      // In 'it''s' the pair is skipped and the last quote closes. The look-ahead ends with the
      // text, so a quote that is its last byte closes the token.
      if (pos + 1 < text.size() && text[pos + 1] == quote_) {
        pos += 2;  // a doubled quote stays inside
        continue;
      }
      ++pos;
      open_ = Open::none;
      return {kind, text.substr(start, pos - start), true, continued};
    }
    // Skip plain bytes in one go: only the quote and the backslash matter.
    // A byte loop first: most texts are short, and a call costs more there.
    const char* p = text.data() + pos;
    const char* near_end = p + std::min<std::size_t>(text.size() - pos, 64);
    while (p < near_end && *p != quote_ && (*p != '\\' || !backslash_escapes_)) ++p;
    pos = static_cast<std::size_t>(p - text.data());
    // Either a byte that matters was found within 64 bytes or the text is used up; the top of the
    // loop handles both. Only longer stretches reach memchr.
    if (p < near_end || pos == text.size()) continue;
    const char* from = p;
    std::size_t left = text.size() - pos;
    const void* q = std::memchr(from, quote_, left);
    std::size_t stop = q ? static_cast<const char*>(q) - text.data() : text.size();
    if (backslash_escapes_) {
      // Searched only up to the quote found, since whichever comes first decides.
      const void* b = std::memchr(from, '\\', stop - pos);
      if (b) stop = static_cast<const char*>(b) - text.data();
    }
    pos = stop;  // a quote or backslash right here is read at the top
  }
  pos = text.size();
  return {kind, text.substr(start), false, continued};
}

Span SqlLexer::scan_block_comment(std::string_view text, std::size_t& pos, std::size_t start,
                                  bool continued) {
  bool nests = dialect_ == ScriptDialect::postgres;
  while (pos + 1 < text.size()) {
    if (text[pos] == '*' && text[pos + 1] == '/') {
      pos += 2;
      if (--comment_depth_ == 0) {
        open_ = Open::none;
        return {SpanKind::block_comment, text.substr(start, pos - start), true, continued};
      }
      continue;
    }
    if (nests && text[pos] == '/' && text[pos + 1] == '*') {
      pos += 2;
      ++comment_depth_;
      continue;
    }
    ++pos;
  }
  pos = text.size();
  return {SpanKind::block_comment, text.substr(start), false, continued};
}

Span SqlLexer::scan_dollar(std::string_view text, std::size_t& pos, std::size_t start,
                           bool continued) {
  // The tag must match byte for byte, letter case included, so other dollar tags inside the body
  // are plain text.
  std::size_t end = text.find(dollar_tag_, pos);
  if (end == std::string_view::npos) {
    pos = text.size();
    return {SpanKind::dollar, text.substr(start), false, continued};
  }
  pos = end + dollar_tag_.size();
  open_ = Open::none;
  return {SpanKind::dollar, text.substr(start, pos - start), true, continued};
}

Span SqlLexer::scan_line_comment(std::string_view text, std::size_t& pos, std::size_t start,
                                 bool continued) {
  std::size_t end = text.find('\n', pos);
  // Ends with the text when no line end follows, and counts as closed either way, so a line
  // comment never carries over into the next call.
  pos = end == std::string_view::npos ? text.size() : end + 1;
  open_ = Open::none;
  return {SpanKind::line_comment, text.substr(start, pos - start), true, continued};
}

std::string_view past_executable_comment_opener(std::string_view statement) {
  std::string_view s = core::trim_unicode_space_start(statement);
  if (!s.starts_with("/*!")) return s;
  std::size_t i = 3;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  return core::trim_unicode_space_start(s.substr(i));
}

}  // namespace quorsql::script
