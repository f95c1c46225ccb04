// The SQL lexer of script restores: cuts text into words, quoted texts,
// quoted names, comments, dollar-quoted bodies and runs of other bytes, by
// the rules of one engine family. The splitter and every rewrite that must
// leave literals alone both read statements through it, so they always
// agree on where a literal starts and ends; past_executable_comment_opener
// is the one reading of where a MySQL executable comment's code starts.
//
// A lexer keeps the state of a token left open at the end of the text it was
// given (an unclosed quote, comment or dollar body) and goes on with it on
// the next call, so a caller may feed a script line by line. One-byte
// look-ahead never crosses a call: feed text that ends at a line end or at
// the end of the script. Not thread-safe; one lexer per scan.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorsql::script {

// Which family's lexical rules apply.
enum class ScriptDialect {
  // MySQL and MariaDB: a backslash escapes inside quotes, "#" and "-- "
  // start line comments, double quotes delimit texts.
  mysql_family,
  // PostgreSQL: no backslash escapes (but E'...' texts), "--" always starts
  // a comment, block comments nest, $tag$ bodies, double quotes delimit names.
  postgres,
  // SQLite: no backslash escapes, "--" comments, [name] names, no dollar
  // quotes.
  sqlite,
};

enum class SpanKind {
  word,           // letters, digits and "_"
  text,           // '...' (and "..." in the MySQL family)
  name,           // `...`, "..." outside the MySQL family, [...] in SQLite
  line_comment,   // "--" or "#" through the line end, which it includes
  block_comment,  // /* ... */
  dollar,         // $tag$ ... $tag$
  other,          // a run of any other bytes (white space, punctuation)
  semicolon,      // one ";"
};

struct Span {
  SpanKind kind;
  std::string_view bytes;  // a view into the text given to next()
  // For text, name, comments and dollar spans: false when the text given
  // ended before the token's closing quote; the next call continues it.
  bool closed = true;
  // A continuation of a token opened by an earlier call.
  bool continued = false;
};

// How a MySQL-family session's sql_mode changes the reading of quotes:
// NO_BACKSLASH_ESCAPES makes a backslash a plain byte inside texts, and
// ANSI_QUOTES makes "..." a quoted name. Ignored by the other dialects.
struct MysqlQuoting {
  bool backslash_escapes = true;
  bool ansi_quotes = false;
};

// The quoting of a sql_mode text as the server lists it ("A,B,C"; case
// does not matter).
MysqlQuoting mysql_quoting(std::string_view sql_mode);

class SqlLexer {
 public:
  explicit SqlLexer(ScriptDialect dialect, MysqlQuoting quoting = {})
      : dialect_(dialect), quoting_(quoting) {}

  // The next span of `text` from `pos`, advancing `pos` past it.
  // REQUIRES: pos < text.size().
  Span next(std::string_view text, std::size_t& pos);

  // True while a quoted token or comment is open across calls.
  bool inside_token() const { return open_ != Open::none; }
  ScriptDialect dialect() const { return dialect_; }

 private:
  enum class Open { none, quote, name, block_comment, dollar, line_comment };

  Span continue_open(std::string_view text, std::size_t& pos);
  Span scan_quote(std::string_view text, std::size_t& pos, std::size_t start, bool continued);
  Span scan_block_comment(std::string_view text, std::size_t& pos, std::size_t start,
                          bool continued);
  Span scan_dollar(std::string_view text, std::size_t& pos, std::size_t start, bool continued);
  Span scan_line_comment(std::string_view text, std::size_t& pos, std::size_t start,
                         bool continued);

  ScriptDialect dialect_;
  MysqlQuoting quoting_;
  Open open_ = Open::none;
  char quote_ = 0;                  // closing character of the open quote or name
  bool backslash_escapes_ = false;  // of the open quote
  bool pending_backslash_ = false;  // an escape split by the end of a call
  int comment_depth_ = 0;
  std::string dollar_tag_;     // "$tag$" of the open dollar body
  bool after_word_ = false;    // the previous span was a word ending here
  bool after_e_word_ = false;  // ...and that word was E (PostgreSQL E'...')
};

// `statement` from its first word: past the white space at its start and,
// when it opens a MySQL executable comment, past "/*!", the version digits
// and the white space after them (the server reads "/*!40101SET" as SET
// too). The closing "*/" stays.
std::string_view past_executable_comment_opener(std::string_view statement);

// True for the bytes of words: ASCII letters, digits and "_".
constexpr bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace quorsql::script
