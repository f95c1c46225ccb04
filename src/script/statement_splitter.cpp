#include "script/statement_splitter.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "script/client_lines.hpp"
#include "script/statement_out.hpp"

namespace quorsql::script {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

StatementSplitter::StatementSplitter(ScriptDialect dialect) : lexer_(dialect) {}

StatementSplitter::StatementSplitter(ScriptDialect dialect, FromMiddle) : lexer_(dialect) {
  at_start_ = false;
}

bool StatementSplitter::between_statements() const {
  return !at_start_ && pending_.empty() && pending_tail_.empty() && !line_begun_ &&
         !lexer_.inside_token() && delimiter_ == ";" && statement_.bytes().empty() &&
         !has_content_ && depth_ == 0 && case_depth_ == 0 && !end_pending_ && !begin_at_start_ &&
         !copy_pending_ && !copy_data_ && program_ == Program::none_yet && !pg_begin_pending_;
}

std::size_t StatementSplitter::held_bytes() const {
  std::size_t held = statement_.bytes().size() + pending_.size() + line_.size();
  for (const std::string& piece : pending_tail_) held += piece.size();
  return held;
}

void StatementSplitter::feed(std::string_view piece, std::vector<Statement>& out) {
  StatementOut to(out);
  feed_to(piece, to);
}

void StatementSplitter::feed(std::string_view piece, StatementBuffers& out) {
  StatementOut to(out);
  feed_to(piece, to);
}

void StatementSplitter::finish(std::vector<Statement>& out) {
  StatementOut to(out);
  finish_to(to);
}

void StatementSplitter::finish(StatementBuffers& out) {
  StatementOut to(out);
  finish_to(to);
}

void StatementSplitter::feed_to(std::string_view piece, StatementOut& out) {
  if (at_start_) {
    pending_.append(piece);
    std::string_view head(pending_);
    // Wait until the first three bytes tell whether a byte-order mark opens
    // the script.
    if (head.size() < kByteOrderMark.size() && kByteOrderMark.starts_with(head)) return;
    at_start_ = false;
    std::string first = std::move(pending_);
    pending_.clear();
    std::string_view rest(first);
    if (rest.starts_with(kByteOrderMark)) rest.remove_prefix(kByteOrderMark.size());
    feed_to(rest, out);
    return;
  }
  // Whole lines are scanned where they lie in `piece`; only a line that
  // runs past its end waits in pending_.
  std::size_t from = 0;
  if (!pending_.empty()) {
    std::size_t nl = piece.find('\n');
    if (nl == std::string_view::npos) {
      hold(piece, out);
      return;
    }
    take_held_line(piece.substr(0, nl), out);
    from = nl + 1;
  }
  while (from < piece.size()) {
    std::size_t nl = piece.find('\n', from);
    if (nl == std::string_view::npos) {
      pending_.assign(piece.substr(from));
      return;
    }
    take_line(piece.substr(from, nl - from), out);
    from = nl + 1;
  }
}

void StatementSplitter::finish_to(StatementOut& out) {
  if (at_start_ && std::string_view(pending_) == kByteOrderMark.substr(0, pending_.size()))
    pending_.clear();
  at_start_ = false;
  if (!pending_.empty()) take_held_line({}, out);
  if (copy_pending_) {
    copy_pending_ = false;
    copy_data_ = true;
  }
  end_statement(out);
}

void StatementSplitter::take_line(std::string_view line, StatementOut& out) {
  if (line_begun_) {
    take_rest_of_begun_line(line, out);
    return;
  }
  reserve_for_long_line(line);
  if (copy_pending_ || copy_data_) {
    take_copy_data_line(line, out);
    return;
  }
  const std::string_view trimmed = core::trim_unicode_space(line);
  if (take_psql_command(trimmed, out) || take_include_line(trimmed, out) ||
      take_delimiter_command(trimmed, out))
    return;
  line_.clear();
  if (delimiter_ != ";") {
    take_line_under_delimiter(line, out);
    return;
  }
  scan_line(line, out);
}

void StatementSplitter::take_rest_of_begun_line(std::string_view line, StatementOut& out) {
  // The rest of a line scanned as it came: its start held no client
  // command, and may_scan_early allowed nothing else.
  line_begun_ = false;
  line_.clear();
  scan_line(line, out);
}

void StatementSplitter::reserve_for_long_line(std::string_view line) {
  // A long line goes into the statement nearly whole: room for it at once,
  // rather than doubling, which would hold it twice over.
  std::string& statement = statement_.bytes();
  if (!statement_.skimming() && line.size() > kLongLine &&
      statement.capacity() < statement.size() + line.size() + 1)
    statement.reserve(std::max(statement.size() + line.size() + 1,
                               statement.capacity() + statement.capacity() / 2));
}

void StatementSplitter::take_copy_data_line(std::string_view line, StatementOut& out) {
  // The line after the COPY command is its first data line.
  copy_pending_ = false;
  copy_data_ = true;
  std::string_view data = line.ends_with('\r') ? line.substr(0, line.size() - 1) : line;
  if (data == "\\.") {
    copy_data_ = false;
    out.add_from(statement_.bytes(), statement_.bytes(), StatementKind::copy_from_stdin, false,
                 statement_.utf8_whole());
    return;
  }
  statement_.put(line);
  statement_.put('\n');
}

bool StatementSplitter::take_psql_command(std::string_view trimmed, StatementOut& out) {
  // psql meta-commands between statements (pg_dump's \restrict) belong to the
  // client, not the server. \connect changes where the rest runs, so the run
  // gets it as a statement of its own.
  if (lexer_.dialect() != ScriptDialect::postgres || lexer_.inside_token() ||
      !trimmed.starts_with('\\') || !core::trim_unicode_space(statement_.bytes()).empty())
    return false;
  if (is_psql_connect(trimmed))
    out.add(trimmed, StatementKind::psql_connect, statement_.line_utf8(trimmed));
  else if (include_argument(trimmed, ScriptDialect::postgres))
    out.add(trimmed, StatementKind::include, statement_.line_utf8(trimmed));
  return true;
}

bool StatementSplitter::take_include_line(std::string_view trimmed, StatementOut& out) {
  // The client's "source FILE" reads another script there; the run follows
  // it, so it comes as a statement of its own.
  if (lexer_.dialect() != ScriptDialect::mysql_family || lexer_.inside_token() || has_content_ ||
      depth_ != 0 || !include_argument(trimmed, ScriptDialect::mysql_family))
    return false;
  out.add(trimmed, StatementKind::include, statement_.line_utf8(trimmed));
  return true;
}

bool StatementSplitter::take_delimiter_command(std::string_view trimmed, StatementOut& out) {
  if (lexer_.dialect() != ScriptDialect::mysql_family || lexer_.inside_token()) return false;
  const std::optional<std::string_view> delimiter = delimiter_command(trimmed);
  if (!delimiter) return false;
  if (!delimiter->empty()) delimiter_.assign(*delimiter);
  scan("\n", out);
  out.add(trimmed, StatementKind::delimiter, statement_.line_utf8(trimmed));
  return true;
}

void StatementSplitter::take_line_under_delimiter(std::string_view line, StatementOut& out) {
  // Under a DELIMITER of its own only that delimiter, at the line's end,
  // ends a statement: ";" and END inside a body never do.
  std::string_view body = core::trim_unicode_space_end(line);
  std::string_view rest = line;
  if (body.size() >= delimiter_.size() && body.ends_with(delimiter_)) {
    std::string_view head =
        core::trim_unicode_space_end(body.substr(0, body.size() - delimiter_.size()));
    last_was_line_comment_ = false;
    if (!head.empty()) scan(head, out);
    rest = line.substr(head.size());
    if (last_was_line_comment_) {
      // A line comment runs over the delimiter to the line's end.
      if (depth_ > 0 || program_ == Program::yes)
        statement_.put(core::trim_unicode_space_end(rest));
      statement_.put('\n');
      return;
    }
    if (!lexer_.inside_token()) {
      end_statement(out);
      return;
    }
    // The delimiter sits inside a quote or block comment: it is text.
  }
  line_.append(rest);
  line_ += '\n';
  scan(line_, out);
}

void StatementSplitter::end_statement(StatementOut& out) {
  std::string& statement = statement_.bytes();
  if (copy_data_) {  // a COPY whose data never ended
    copy_data_ = false;
    out.add_from(statement, statement, StatementKind::copy_from_stdin, false,
                 statement_.utf8_whole());
    return;
  }
  std::string_view text = core::trim_unicode_space(statement);
  if (lexer_.dialect() == ScriptDialect::postgres && core::istarts_with_ascii(text, "COPY") &&
      depth_ == 0 && is_copy_from_stdin(text)) {
    std::string command(text);
    statement = std::move(command);
    statement += ";\n";
    copy_pending_ = true;
    has_content_ = false;
    program_ = Program::none_yet;
    return;
  }
  if (!text.empty())
    out.add_from(statement, text, StatementKind::sql, true, statement_.utf8_whole());
  statement_.clear();
  has_content_ = false;
  depth_ = 0;
  case_depth_ = 0;
  end_pending_ = false;
  begin_at_start_ = false;
  program_ = Program::none_yet;
  pg_begin_pending_ = false;
}

std::vector<Statement> split_sql_script(std::string_view script, ScriptDialect dialect) {
  std::vector<Statement> out;
  StatementSplitter splitter(dialect);
  splitter.feed(script, out);
  splitter.finish(out);
  return out;
}

std::vector<Statement> split_sql_script(std::string_view script) {
  return split_sql_script(script, ScriptDialect::mysql_family);
}

}  // namespace quorsql::script
