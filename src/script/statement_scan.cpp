// StatementSplitter's reading of a line's tokens: what its words, quotes,
// comments and ";" make of the statement being cut, and where it ends. The
// restore's hot path: a dump's rows go through scan() byte run by byte run.
#include <string_view>

#include "core/text.hpp"
#include "script/statement_splitter.hpp"

namespace quorsql::script {

namespace {

bool is_word(std::string_view word, std::string_view upper) {
  return core::iequals_ascii(word, upper);
}

// Where a run of bytes ends that the lexer would cut into words and other
// bytes only: at a quote, a comment's or dollar quote's first byte, a ";"
// or a CR (whose line end is rewritten). Not for PostgreSQL, whose BEGIN
// ATOMIC is read in any statement.
std::size_t plain_run_end(std::string_view text, std::size_t pos, ScriptDialect dialect) {
  struct Stops {
    bool mysql[256] = {}, sqlite[256] = {};
    constexpr Stops() {
      for (unsigned char c : std::string_view("'\"`;-/$\r")) mysql[c] = sqlite[c] = true;
      mysql[static_cast<unsigned char>('#')] = true;
      sqlite[static_cast<unsigned char>('[')] = true;
      sqlite[static_cast<unsigned char>('$')] = false;
    }
  };
  static constexpr Stops stops;
  const bool* stop = dialect == ScriptDialect::sqlite ? stops.sqlite : stops.mysql;
  const char* p = text.data() + pos;
  const char* end = text.data() + text.size();
  while (p < end && !stop[static_cast<unsigned char>(*p)]) ++p;
  return static_cast<std::size_t>(p - text.data());
}

}  // namespace

void StatementSplitter::scan_line(std::string_view line, StatementOut& out) {
  if (!line.ends_with('\r')) {
    // The common case needs no copy: the line end is scanned on its own.
    scan(line, out);
    scan("\n", out);
    return;
  }
  line_.append(line);
  line_ += '\n';
  scan(line_, out);
}

void StatementSplitter::append_other(std::string_view bytes) {
  // A statement starts at its first byte that is no blank.
  if (statement_.bytes().empty()) {
    while (!bytes.empty() && core::is_ascii_space(bytes[0])) bytes.remove_prefix(1);
    if (bytes.empty()) return;
  }
  // Outside quotes a line end is "\n" alone; inside them the bytes stay.
  std::size_t from = 0;
  while (true) {
    std::size_t cr = bytes.find("\r\n", from);
    if (cr == std::string_view::npos) break;
    statement_.put(bytes.substr(from, cr - from));
    from = cr + 1;
  }
  statement_.put(bytes.substr(from));
  if (!has_content_) {
    for (char c : bytes)
      if (!core::is_ascii_space(c) && static_cast<unsigned char>(c) < 0x80) {
        has_content_ = true;
        break;
      }
  }
}

bool StatementSplitter::words_done() const {
  // Past the first word of a statement that holds no program, at depth 0,
  // no word changes where it ends: the bytes up to the next quote, comment
  // or ";" go in as they are.
  return program_ == Program::no && depth_ == 0 && !end_pending_ && !begin_at_start_ &&
         has_content_ && lexer_.dialect() != ScriptDialect::postgres && !lexer_.inside_token();
}

void StatementSplitter::scan(std::string_view text, StatementOut& out) {
  std::size_t pos = 0;
  while (pos < text.size() && !copy_pending_) {
    if (words_done()) {
      // Plain runs and the quoted texts between them, as a dump's rows
      // are, go in without a look at each word.
      const std::size_t from = pos;
      while (true) {
        const std::size_t stop = plain_run_end(text, pos, lexer_.dialect());
        statement_.put(text.substr(pos, stop - pos));
        pos = stop;
        if (pos == text.size()) break;
        const char c = text[pos];
        if (c != '\'' && c != '"' && c != '`') break;
        statement_.put(lexer_.next(text, pos).bytes);
        if (lexer_.inside_token() || pos == text.size()) break;
      }
      if (pos > from) {
        last_was_line_comment_ = false;
        continue;
      }
    }
    Span span = lexer_.next(text, pos);
    last_was_line_comment_ = span.kind == SpanKind::line_comment;
    switch (span.kind) {
      case SpanKind::word:
        check_word(span.bytes);
        statement_.put(span.bytes);
        has_content_ = true;
        break;
      case SpanKind::text:
      case SpanKind::name:
      case SpanKind::dollar:
        statement_.put(span.bytes);
        has_content_ = true;
        break;
      case SpanKind::block_comment:
        statement_.put(span.bytes);
        // An executable comment is code ("/*!50003 CREATE*/ ... BEGIN").
        if (!span.continued && span.bytes.starts_with("/*!")) has_content_ = true;
        break;
      case SpanKind::line_comment:
        // The server keeps a stored program's text as sent: comments in
        // its body stay. Elsewhere a comment goes and its line end stays.
        if (depth_ > 0 || program_ == Program::yes) {
          std::string_view bytes = span.bytes;
          if (bytes.ends_with("\r\n")) {
            statement_.put(bytes.substr(0, bytes.size() - 2));
            statement_.put('\n');
          } else {
            statement_.put(bytes);
          }
        } else if (span.bytes.ends_with('\n')) {
          statement_.put('\n');
        }
        break;
      case SpanKind::other:
        append_other(span.bytes);
        break;
      case SpanKind::semicolon:
        if (end_pending_) {
          end_pending_ = false;
          close_block();
        }
        if (depth_ == 0 && delimiter_ == ";") {
          end_statement(out);
        } else {
          statement_.put(';');
        }
        break;
    }
  }
}

void StatementSplitter::close_block() {
  // END closes a CASE expression when one is open, else a block; a CASE
  // never takes a BEGIN's END.
  if (case_depth_ > 0)
    --case_depth_;
  else if (depth_ > 0)
    --depth_;
}

void StatementSplitter::check_word(std::string_view word) {
  const bool postgres = lexer_.dialect() == ScriptDialect::postgres;
  if (program_ == Program::none_yet) {
    // Bytes before the first word (an executable comment, a parenthesis):
    // the statement's kind is unknown and a BEGIN opens a block as ever.
    if (has_content_)
      program_ = Program::unknown;
    else if (is_word(word, "CREATE") || is_word(word, "ALTER"))
      program_ = Program::looking;
    else
      program_ = Program::no;
  } else if (program_ == Program::looking) {
    // The first word that names a kind of object decides.
    for (std::string_view kind : {"PROCEDURE", "FUNCTION", "TRIGGER", "EVENT", "PACKAGE"})
      if (is_word(word, kind)) program_ = Program::yes;
    for (std::string_view kind : {"TABLE", "VIEW", "INDEX", "DATABASE", "SCHEMA", "USER", "ROLE",
                                  "SEQUENCE", "SERVER", "TABLESPACE"})
      if (is_word(word, kind)) program_ = Program::no;
  }
  if (pg_begin_pending_) {
    pg_begin_pending_ = false;
    if (is_word(word, "ATOMIC")) {
      ++depth_;
      return;
    }
  }
  if (word.size() > 6) {
    if (end_pending_) {
      end_pending_ = false;
      close_block();
    }
    begin_at_start_ = false;
    return;
  }
  if (begin_at_start_) {
    begin_at_start_ = false;
    // MariaDB's anonymous block "BEGIN NOT ATOMIC ... END".
    if (is_word(word, "NOT")) {
      ++depth_;
      return;
    }
  }
  if (end_pending_) {
    end_pending_ = false;
    if (is_word(word, "IF") || is_word(word, "LOOP") || is_word(word, "WHILE") ||
        is_word(word, "REPEAT") || is_word(word, "FOR"))
      return;
    if (is_word(word, "CASE")) {
      if (case_depth_ > 0) --case_depth_;
      return;
    }
    close_block();
    // "... END END": the second END waits for its own word.
    if (is_word(word, "END")) end_pending_ = true;
    return;
  }
  if (is_word(word, "END")) {
    end_pending_ = true;
  } else if (is_word(word, "BEGIN")) {
    if (postgres) {
      // Only BEGIN ATOMIC opens a body here; plpgsql bodies are in dollar
      // quotes, and a bare BEGIN is a transaction or a name.
      pg_begin_pending_ = true;
    } else if (depth_ > 0) {
      ++depth_;
    } else if (!has_content_) {
      begin_at_start_ = true;  // the transaction command, unless NOT ATOMIC follows
    } else if (program_ != Program::no) {
      ++depth_;
    }
  } else if (is_word(word, "CASE")) {
    ++case_depth_;
  }
}

}  // namespace quorsql::script
