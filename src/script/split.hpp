// Cutting SQL scripts into the statements (or SQL Server batches) a restore
// runs one by one. The splitters understand the DELIMITER command of MySQL
// dump files, quoted texts and names, comments, PostgreSQL dollar quotes and
// the BEGIN ... END bodies of routines and triggers, by the lexical rules of
// the target's engine family (sql_lexer.hpp).
//
// The streaming forms hold only the statement being cut and the line being
// read, so a dump of any size is split in memory bounded by its largest
// statement; the vector forms are built on them. Also here: reading the
// client lines a splitter gives as statements of their own (psql's
// \connect, the lines that read another file, COPY data). Every function
// and class here is pure text work: no shared state, no failure (bad input
// still gives statements; the server reports what it cannot run), except the
// file reader, which throws quorsql::Error for an unreadable file, and
// psql_connect_database, which refuses a line a restore cannot follow. A
// splitter or reader object belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf8.hpp"
#include "script/script_bytes.hpp"
#include "script/sql_lexer.hpp"

namespace quorsql::script {

// What a statement of a script is, as the splitter tells it apart while
// cutting: the reader of a statement goes by its kind, never by reading the
// text again.
enum class StatementKind {
  sql,              // one statement for the server
  copy_from_stdin,  // PostgreSQL "COPY ... FROM stdin" with its data (copy_from_stdin_parts)
  psql_connect,     // psql's "\\c" or "\\connect" line, as written (psql_connect_database)
  include,          // a client line that reads another script file (included_file)
  delimiter,        // the MySQL client's DELIMITER line, as written; it changes the
                    // splitting only and runs nowhere
};

struct Statement {
  std::string text;
  StatementKind kind = StatementKind::sql;
  // From a skimming splitter (StatementSplitter::skim), whose `text` is the
  // statement's start alone: whether every byte of the whole statement was
  // UTF-8. True from any other.
  bool all_utf8 = true;

  bool operator==(const Statement&) const = default;
};

// The statements of `script`, in order: each trimmed of white space, without
// its closing ";", none empty. The one-argument form reads the script by the
// MySQL family's rules (backslash escapes, "#" comments, DELIMITER lines).
std::vector<Statement> split_sql_script(std::string_view script);
std::vector<Statement> split_sql_script(std::string_view script, ScriptDialect dialect);

// The parts of a statement of kind copy_from_stdin, whose text is the
// command, then ";\n", then its data lines byte for byte as the script
// holds them (line ends included, "\\." left out). The data goes to the
// server as it stands, so no caller may trim it.
// REQUIRES: `statement` is the text of a copy_from_stdin statement.
struct CopyFromStdin {
  std::string_view command;
  std::string_view data;
};
CopyFromStdin copy_from_stdin_parts(std::string_view statement);

// The database a psql "\\c" or "\\connect" line (a psql_connect
// statement) switches to: its first argument with the quotes taken off
// (letter case kept, as psql keeps it) and trailing ";" dropped; empty when
// the line names no database or "-" (the session's own database then).
// Throws quorsql::Error naming the line for what a restore cannot follow
// (another user, host or port, a connection string).
std::string psql_connect_database(std::string_view line);

// The file a client command that reads another script names, as written
// (psql's quotes taken off), for a line the splitter gave as an include:
// "source FILE" and "\\. FILE" of the MySQL family's client, "\\i",
// "\\ir", "\\include" and "\\include_relative" of psql. Empty when the
// command names no file; nothing for a line that is no such command.
std::optional<std::string> included_file(std::string_view statement, ScriptDialect dialect);

// The batches of a SQL Server script: the lines between two GO lines (a line
// that reads GO, in any case, alone or before a blank and more text), each
// followed by "\n", not trimmed. A batch of white space only is left out.
std::vector<std::string> mssql_split_go_batches(std::string_view script);

// Statements held in strings that are used again: the first `count` of
// `items` are statements, the rest keep their memory for the next ones, so
// a long script is split without an allocation per statement.
struct StatementBuffers {
  std::vector<Statement> items;
  std::size_t count = 0;
};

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
  void skim(std::size_t kept) { skim_ = kept; }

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
  class Out;
  void feed_to(std::string_view piece, Out& out);
  void finish_to(Out& out);
  void take_line(std::string_view line, Out& out);
  // Scans a whole line and its end; line_ must be empty.
  void scan_line(std::string_view line, Out& out);
  void scan(std::string_view text, Out& out);
  void check_word(std::string_view word);
  bool words_done() const;
  void end_statement(Out& out);
  // Adds bytes to the statement (its start only, when skimming).
  void put(std::string_view bytes);
  void put(char c) { put(std::string_view(&c, 1)); }
  // Whether a skimmed statement's bytes were all UTF-8 (true when not
  // skimming); the check starts over for the next.
  bool utf8_whole();
  bool line_utf8(std::string_view line) const;
  void append_other(std::string_view bytes);
  void hold(std::string_view bytes, Out& out);
  bool may_scan_early() const;
  // The last token of `text`, read on from where the lexer stands.
  Span last_span(std::string_view text) const;
  bool cut_within_word_or_quote(std::string_view text) const;
  std::string held_line(std::string_view last);
  bool scans_in_pieces() const;
  bool ends_inside_quote(std::string_view text) const;
  void take_held_line(std::string_view last, Out& out);

  SqlLexer lexer_;
  std::string pending_;  // bytes of the line not yet complete
  // The later pieces of a line that runs long (a row of large values):
  // kept apart and joined once, at its size, when the line ends, so it is
  // never held twice over while growing.
  std::vector<std::string> pending_tail_;
  std::size_t pending_from_ = 0;
  bool line_begun_ = false;  // the held line's start is scanned already
  bool at_start_ = true;     // nothing read yet: a byte-order mark may come
  std::string delimiter_ = ";";
  std::string line_;  // the line being scanned, as pass 1 wrote it

  std::string statement_;
  std::size_t skim_ = 0;      // bytes of each statement kept; 0: all of them
  core::Utf8Stream utf8_;     // a skimmed statement's bytes, checked as they come
  bool has_content_ = false;  // statement_ holds more than white space and comments
  int depth_ = 0;             // open BEGIN blocks
  int case_depth_ = 0;        // open CASE constructs inside the statement
  bool end_pending_ = false;
  bool begin_at_start_ = false;  // the statement opened with BEGIN (NOT ATOMIC?)
  // PostgreSQL COPY ... FROM stdin: the data lines up to "\." belong to the
  // statement, which then reads "COPY ...;\n" and the lines as written.
  bool copy_pending_ = false;  // the rest of the COPY line is still being scanned
  bool copy_data_ = false;
  bool word_since_begin_ = false;
  // What the statement's first words make of a later BEGIN (MySQL family and
  // SQLite): only the body of a stored program opens a block there, so a
  // column named "begin" is a name.
  enum class Program { none_yet, unknown, looking, yes, no };
  Program program_ = Program::none_yet;
  bool pg_begin_pending_ = false;  // PostgreSQL: BEGIN seen, ATOMIC would open a body
  bool last_was_line_comment_ = false;
};

// The same for GO batches.
class GoBatchSplitter {
 public:
  void feed(std::string_view piece, std::vector<std::string>& out);
  void finish(std::vector<std::string>& out);

 private:
  void take_line(std::string_view line, std::vector<std::string>& out);
  void end_batch(std::vector<std::string>& out);

  std::string pending_;
  std::size_t pending_from_ = 0;
  std::string batch_;
  bool batch_has_text_ = false;
};

// Reads a script file (gzip'd or not, see ScriptByteSource) through a
// StatementSplitter, a block at a time: next() gives one statement after the
// other with memory that does not grow with the file. Statements are the
// file's bytes as they stand, whatever their character set; a UTF-8
// byte-order mark at its start is skipped.
class ScriptFileReader {
 public:
  // Throws quorsql::Error "Cannot read the SQL file: {}" when the file
  // cannot be opened.
  // `skim`: the statements' text holds their first `skim` bytes alone
  // (StatementSplitter::skim); 0 for whole statements.
  ScriptFileReader(const std::string& path, ScriptDialect dialect, std::size_t skim = 0);
  ScriptFileReader(const ScriptFileReader&) = delete;
  ScriptFileReader& operator=(const ScriptFileReader&) = delete;

  // The next statement into `statement` (whose memory the reader keeps for
  // a later one); false at the end of the file. Throws quorsql::Error "Cannot read the SQL file:
  // {}" when reading fails.
  bool next(Statement& statement);

  // Bytes of the file read so far.
  std::uint64_t bytes_read() const { return source_.file_bytes_read(); }

 private:
  bool fill();

  ScriptByteSource source_;
  StatementSplitter splitter_;
  StatementBuffers ready_;
  std::size_t ready_from_ = 0;
  std::string block_;
  bool finished_ = false;
};

}  // namespace quorsql::script
