// Cutting SQL scripts into the statements a restore or a transfer runs one
// by one. The splitter understands the DELIMITER command of MySQL dump
// files, quoted texts and names, comments, PostgreSQL dollar quotes and
// the BEGIN ... END bodies of routines and triggers, by the lexical rules of
// the target's engine family (sql_lexer.hpp), and gives the client's own
// lines (client_lines.hpp) as statements of their kinds.
//
// It holds only the statement being cut and the line being read, so a dump
// of any size is split in memory bounded by its largest statement; the
// vector form is built on it. Pure text work: no shared state, no failure
// (bad input still gives statements; the server reports what it cannot
// run). A splitter belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "script/sql_lexer.hpp"
#include "script/statement.hpp"
#include "script/statement_text.hpp"

namespace quorsql::script {

// The statements of `script`, in order: each trimmed of white space, without
// its closing ";", none empty. The one-argument form reads the script by the
// MySQL family's rules (backslash escapes, "#" comments, DELIMITER lines).
std::vector<Statement> split_sql_script(std::string_view script);
std::vector<Statement> split_sql_script(std::string_view script, ScriptDialect dialect);

class StatementOut;

// Statement by statement: feed() the script in pieces of any size, then
// finish(). Complete statements are appended to `out` as they end.
// A UTF-8 byte-order mark at the very start is skipped.
class StatementSplitter {
 public:
  explicit StatementSplitter(ScriptDialect dialect = ScriptDialect::mysql_family);
  // A splitter that starts at a line of a script other than the first,
  // where no byte-order mark is looked for.
  struct FromMiddle {};
  StatementSplitter(ScriptDialect dialect, FromMiddle);

  // From here on each statement's text holds its first `kept` bytes
  // alone, and says whether all its bytes were UTF-8: for a reader that
  // looks at a statement's start only (a count of the script), so a row of
  // large values is never held whole.
  void skim(std::size_t kept) { statement_.skim(kept); }

  // True when nothing of a statement is held and no quote, comment, block
  // or DELIMITER of the script's own is open: the state a splitter starts
  // in, so a splitter started here would cut what follows alike.
  bool between_statements() const;

  // The bytes of the statement and line being cut that it holds now.
  std::size_t held_bytes() const;

  void feed(std::string_view piece, std::vector<Statement>& out);
  void feed(std::string_view piece, StatementBuffers& out);
  // The end of the script: the text after the last statement end becomes
  // the last statement. The splitter may not be fed afterwards.
  void finish(std::vector<Statement>& out);
  void finish(StatementBuffers& out);

 private:
  // Lines (statement_splitter.cpp): each line of the script, whole, goes
  // to take_line, which tells the client's lines and COPY data apart from
  // the lines it scans.
  void feed_to(std::string_view piece, StatementOut& out);
  void finish_to(StatementOut& out);
  void take_line(std::string_view line, StatementOut& out);
  void take_rest_of_begun_line(std::string_view line, StatementOut& out);
  void reserve_for_long_line(std::string_view line);
  void take_copy_data_line(std::string_view line, StatementOut& out);
  // Each true when `trimmed` was that client line, given as a statement of
  // its own (or, for psql's other commands, left out).
  bool take_psql_command(std::string_view trimmed, StatementOut& out);
  bool take_include_line(std::string_view trimmed, StatementOut& out);
  bool take_delimiter_command(std::string_view trimmed, StatementOut& out);
  void take_line_under_delimiter(std::string_view line, StatementOut& out);
  void end_statement(StatementOut& out);

  // Tokens (statement_scan.cpp): what a line's words, quotes, comments and
  // ";" make of the statement.
  // Scans a whole line and its end; line_ must be empty.
  void scan_line(std::string_view line, StatementOut& out);
  void scan(std::string_view text, StatementOut& out);
  bool words_done() const;
  void check_word(std::string_view word);
  // An END that closes: a CASE when one is open, else a BEGIN block.
  void close_block();
  void append_other(std::string_view bytes);

  // Long lines (long_lines.cpp): a line longer than kLongLine is held in
  // pieces, and scanned before its end comes where a cut changes nothing.
  void hold(std::string_view bytes, StatementOut& out);
  bool may_scan_early() const;
  // The last token of `text`, read on from where the lexer stands.
  Span last_span(std::string_view text) const;
  bool cut_within_word_or_quote(std::string_view text) const;
  std::string held_line(std::string_view last);
  bool scans_in_pieces() const;
  bool ends_inside_quote(std::string_view text) const;
  void take_held_line(std::string_view last, StatementOut& out);

  SqlLexer lexer_;
  std::string pending_;  // bytes of the line not yet complete
  // The later pieces of a line that runs long (a row of large values):
  // kept apart and joined once, at its size, when the line ends, so it is
  // never held twice over while growing.
  std::vector<std::string> pending_tail_;
  bool line_begun_ = false;  // the held line's start is scanned already
  bool at_start_ = true;     // nothing read yet: a byte-order mark may come
  std::string delimiter_ = ";";
  std::string line_;  // a line and its end, copied to be scanned in one piece

  StatementText statement_;
  bool has_content_ = false;  // statement_ holds more than white space and comments
  int depth_ = 0;             // open BEGIN blocks
  int case_depth_ = 0;        // open CASE constructs inside the statement
  bool end_pending_ = false;
  bool begin_at_start_ = false;  // the statement opened with BEGIN (NOT ATOMIC?)
  // PostgreSQL COPY ... FROM stdin: the data lines up to "\." belong to the
  // statement, which then reads "COPY ...;\n" and the lines as written.
  bool copy_pending_ = false;  // the rest of the COPY line is still being scanned
  bool copy_data_ = false;
  // What the statement's first words make of a later BEGIN (MySQL family and
  // SQLite): only the body of a stored program opens a block there, so a
  // column named "begin" is a name.
  enum class Program { none_yet, unknown, looking, yes, no };
  Program program_ = Program::none_yet;
  bool pg_begin_pending_ = false;  // PostgreSQL: BEGIN seen, ATOMIC would open a body
  bool last_was_line_comment_ = false;
};

}  // namespace quorsql::script
