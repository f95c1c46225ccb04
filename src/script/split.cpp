#include "script/split.hpp"

#include <malloc.h>

#include <algorithm>
#include <vector>

#include "core/error.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace quorsql::script {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A line longer than this is held in pieces until it ends, and the
// statement it goes into is grown to take it at once.
constexpr std::size_t kLongLine = 1 << 20;

// The first room a statement scanned as its long line comes is given: one
// block of its own, never a chain of doubled ones the heap keeps after.
constexpr std::size_t kLongRoom = 64u << 20;
// How much of a long line scanned in pieces is freed before it is given
// back to the system.
constexpr std::size_t kTrimEvery = 8u << 20;

// Frees a string's memory when one long statement left it large.
void release_if_large(std::string& s) {
  if (s.capacity() > kLongLine) std::string().swap(s);
}

// Drops the consumed front of a line buffer once it is most of the buffer,
// so a long script does not keep what was already read.
void compact(std::string& buffer, std::size_t& from) {
  if (from == buffer.size()) {
    buffer.clear();
    from = 0;
  } else if (from > 65536 && from * 2 > buffer.size()) {
    buffer.erase(0, from);
    from = 0;
  }
}

// "COPY ... FROM stdin" (psql's form: data lines follow the statement).
bool is_copy_from_stdin(std::string_view statement) {
  std::string upper = core::ascii_upper(statement.substr(0, 4096));
  std::size_t from = upper.rfind(" FROM ");
  if (from == std::string::npos) return false;
  std::string_view rest = core::trim_unicode_space(std::string_view(upper).substr(from + 6));
  return rest.starts_with("STDIN") && (rest.size() == 5 || !is_word_byte(rest[5]));
}

bool is_word(std::string_view word, std::string_view upper) {
  return core::iequals_ascii(word, upper);
}

// What follows the command word of a client line that reads another file;
// nothing for any other line.
std::optional<std::string_view> include_argument(std::string_view line, ScriptDialect dialect) {
  auto after = [&](std::string_view command, bool blank_needed) -> std::optional<std::string_view> {
    if (line.size() < command.size() ||
        !core::iequals_ascii(line.substr(0, command.size()), command))
      return std::nullopt;
    std::string_view rest = line.substr(command.size());
    if (!rest.empty() && !core::is_ascii_space(rest[0]) && blank_needed) return std::nullopt;
    return core::trim_unicode_space(rest);
  };
  if (dialect == ScriptDialect::mysql_family) {
    if (auto rest = after("source", true)) return rest;
    return after("\\.", false);
  }
  if (dialect == ScriptDialect::postgres) {
    for (std::string_view command : {"\\include_relative", "\\include", "\\ir", "\\i"})
      if (line.starts_with(command)) return after(command, true);
  }
  return std::nullopt;
}

// psql's "\\c" or "\\connect" line (trimmed).
bool is_psql_connect(std::string_view line) {
  for (std::string_view command : {"\\connect", "\\c"}) {
    if (!line.starts_with(command)) continue;
    std::string_view rest = line.substr(command.size());
    if (rest.empty() || core::is_ascii_space(rest[0])) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> included_file(std::string_view statement, ScriptDialect dialect) {
  auto rest = include_argument(statement, dialect);
  if (!rest) return std::nullopt;
  std::string_view name = *rest;
  if (dialect == ScriptDialect::mysql_family) {
    // The client takes the rest of the line; a ";" after the name is the
    // habit of people who end every line with one.
    while (name.ends_with(';'))
      name = core::trim_unicode_space_end(name.substr(0, name.size() - 1));
    return std::string(name);
  }
  // psql: one argument, '...' with '' for a quote inside, or a bare word.
  if (name.starts_with('\'')) {
    std::string out;
    for (std::size_t i = 1; i < name.size(); ++i) {
      if (name[i] == '\'') {
        if (i + 1 < name.size() && name[i + 1] == '\'') {
          out += '\'';
          ++i;
          continue;
        }
        break;
      }
      out += name[i];
    }
    return out;
  }
  std::size_t end = 0;
  while (end < name.size() && !core::is_ascii_space(name[end])) ++end;
  return std::string(name.substr(0, end));
}

std::string psql_connect_database(std::string_view line) {
  std::string_view rest = line.substr(line.starts_with("\\connect") ? 8 : 2);
  // psql's arguments: blank-separated words, '...' and "..." quoted with the
  // quote doubled inside, a trailing ";" of an unquoted word dropped.
  std::vector<std::string> args;
  std::size_t i = 0;
  while (true) {
    while (i < rest.size() && core::is_ascii_space(rest[i])) ++i;
    if (i >= rest.size()) break;
    std::string arg;
    std::size_t unquoted_tail = 0;  // bytes at the end written outside quotes
    while (i < rest.size() && !core::is_ascii_space(rest[i])) {
      const char c = rest[i];
      if (c != '"' && c != '\'') {
        arg += rest[i++];
        ++unquoted_tail;
        continue;
      }
      unquoted_tail = 0;
      for (++i; i < rest.size(); ++i) {
        if (rest[i] == c) {
          if (i + 1 < rest.size() && rest[i + 1] == c) {
            arg += c;
            ++i;
            continue;
          }
          break;
        }
        arg += rest[i];
      }
      if (i < rest.size()) ++i;
    }
    for (; unquoted_tail > 0 && arg.ends_with(';'); --unquoted_tail) arg.pop_back();
    args.push_back(std::move(arg));
  }
  if (!args.empty() && args[0].starts_with("-reuse-previous=")) args.erase(args.begin());
  auto refuse = [&] {
    return Error::format(
        "Cannot follow the script's line \"{}\": a restore switches only to another database "
        "with the profile's own server and user.",
        line);
  };
  for (std::size_t k = 1; k < args.size(); ++k)
    if (args[k] != "-" && !args[k].empty()) throw refuse();
  if (args.empty() || args[0] == "-") return {};
  if (args[0].find('=') != std::string::npos || args[0].starts_with("postgresql://") ||
      args[0].starts_with("postgres://"))
    throw refuse();
  return args[0];
}

CopyFromStdin copy_from_stdin_parts(std::string_view statement) {
  const std::size_t end = statement.find(";\n");
  if (end == std::string_view::npos) return {statement, {}};
  return CopyFromStdin{statement.substr(0, end), statement.substr(end + 2)};
}

// Where the statements go: a list that takes each one, or buffers used
// again.
class StatementSplitter::Out {
 public:
  static constexpr std::size_t kMoveFrom = 1 << 16;
  // A buffer grown past this by one long statement is freed rather than
  // kept for the next: a few of them would hold several large values.
  static constexpr std::size_t kKeepUpTo = kLongLine;

  explicit Out(std::vector<Statement>& list) : list_(&list) {}
  explicit Out(StatementBuffers& reused) : reused_(&reused) {}

  void add(std::string_view statement, StatementKind kind, bool all_utf8 = true) {
    if (list_) {
      list_->push_back({std::string(statement), kind, all_utf8});
      return;
    }
    if (reused_->count < reused_->items.size()) {
      reused_->items[reused_->count].text.assign(statement);
      reused_->items[reused_->count].kind = kind;
      reused_->items[reused_->count].all_utf8 = all_utf8;
    } else {
      reused_->items.push_back({std::string(statement), kind, all_utf8});
    }
    ++reused_->count;
  }
  // `text` is all or part of `statement`, which is left empty either way.
  // `keep_capacity`: the next statement may well be as long (a list then
  // gets the bytes moved and `statement` its memory back).
  void add_from(std::string& statement, std::string_view text, StatementKind kind,
                bool keep_capacity, bool all_utf8 = true) {
    const bool at_start = text.data() == statement.data();
    if (list_ && at_start) {
      // Moved out, not copied: statements of a dump can be megabytes.
      std::size_t size = text.size();
      statement.resize(size);
      // A list keeps every statement: none keeps room it does not use.
      if (statement.capacity() > size + size / 2 + kLongLine) statement.shrink_to_fit();
      list_->push_back({std::move(statement), kind, all_utf8});
      statement.clear();
      if (keep_capacity && size <= kKeepUpTo) statement.reserve(size);
    } else if (!list_ && at_start && text.size() >= kMoveFrom) {
      // A long one changes places with a buffer rather than being copied.
      statement.resize(text.size());
      if (reused_->count < reused_->items.size()) {
        reused_->items[reused_->count].text.swap(statement);
        reused_->items[reused_->count].kind = kind;
        reused_->items[reused_->count].all_utf8 = all_utf8;
      } else {
        reused_->items.push_back({std::move(statement), kind, all_utf8});
      }
      ++reused_->count;
    } else {
      add(text, kind, all_utf8);
    }
    statement.clear();
    release_if_large(statement);
  }

 private:
  std::vector<Statement>* list_ = nullptr;
  StatementBuffers* reused_ = nullptr;
};

StatementSplitter::StatementSplitter(ScriptDialect dialect) : lexer_(dialect) {}

StatementSplitter::StatementSplitter(ScriptDialect dialect, FromMiddle) : lexer_(dialect) {
  at_start_ = false;
}

bool StatementSplitter::between_statements() const {
  return !at_start_ && pending_.empty() && pending_tail_.empty() && !line_begun_ &&
         !lexer_.inside_token() && delimiter_ == ";" && statement_.empty() && !has_content_ &&
         depth_ == 0 && case_depth_ == 0 && !end_pending_ && !begin_at_start_ && !copy_pending_ &&
         !copy_data_ && program_ == Program::none_yet && !pg_begin_pending_;
}

std::size_t StatementSplitter::held_bytes() const {
  std::size_t held = statement_.size() + pending_.size() + line_.size();
  for (const std::string& piece : pending_tail_) held += piece.size();
  return held;
}

void StatementSplitter::feed(std::string_view piece, std::vector<Statement>& out) {
  Out to(out);
  feed_to(piece, to);
}

void StatementSplitter::feed(std::string_view piece, StatementBuffers& out) {
  Out to(out);
  feed_to(piece, to);
}

void StatementSplitter::finish(std::vector<Statement>& out) {
  Out to(out);
  finish_to(to);
}

void StatementSplitter::finish(StatementBuffers& out) {
  Out to(out);
  finish_to(to);
}

void StatementSplitter::feed_to(std::string_view piece, Out& out) {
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

void StatementSplitter::finish_to(Out& out) {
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

namespace {

// Where a long line may be cut and its start scanned before its end comes:
// inside a run of word bytes (a hex value, the letters of a text), with
// kCutMargin of them on each side, so no token but a word is split and
// neither part of a word is short enough to read as a keyword. 0 when
// `bytes` has no such place.
constexpr std::size_t kCutMargin = 16;

std::size_t word_run_cut(std::string_view bytes) {
  std::size_t run = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) {
    run = is_word_byte(bytes[i]) ? run + 1 : 0;
    if (run == 2 * kCutMargin) return i + kCutMargin;
  }
  return 0;
}

}  // namespace

// The MySQL family's and SQLite's lines that are neither a client command
// nor under a DELIMITER of the script's own are scanned as they come. A
// PostgreSQL line waits whole: a dollar body ends at a tag of word bytes,
// which a cut could split.
bool StatementSplitter::may_scan_early() const {
  if (lexer_.dialect() == ScriptDialect::postgres || delimiter_ != ";" || copy_pending_ ||
      copy_data_)
    return false;
  if (line_begun_ || lexer_.dialect() != ScriptDialect::mysql_family || lexer_.inside_token())
    return true;
  // What take_line reads from a line's start, to find the client's lines.
  const std::string_view head = core::trim_unicode_space(pending_);
  if (!has_content_ && depth_ == 0 && include_argument(head, ScriptDialect::mysql_family))
    return false;
  return !(head.size() >= 10 && core::istarts_with_ascii(head, "DELIMITER") &&
           core::is_ascii_space(head[9]));
}

Span StatementSplitter::last_span(std::string_view text) const {
  SqlLexer probe = lexer_;
  std::size_t pos = 0;
  Span last{SpanKind::other, {}};
  while (pos < text.size()) last = probe.next(text, pos);
  return last;
}

// True when `text`, read on from where the lexer stands, ends inside a
// word, a quote or a block comment, which the next call goes on with as
// if never cut; a line comment or a dollar body would not be.
bool StatementSplitter::cut_within_word_or_quote(std::string_view text) const {
  const Span last = last_span(text);
  switch (last.kind) {
    case SpanKind::word:
      return true;
    case SpanKind::text:
    case SpanKind::name:
    case SpanKind::block_comment:
      return !last.closed;
    default:
      return false;
  }
}

void StatementSplitter::hold(std::string_view bytes, Out& out) {
  if (!pending_tail_.empty()) {
    pending_tail_.emplace_back(bytes);
    return;
  }
  if (pending_.size() + bytes.size() <= kLongLine) {
    pending_.append(bytes);
    return;
  }
  if (may_scan_early()) {
    if (const std::size_t cut = word_run_cut(bytes)) {
      const std::size_t held = pending_.size();
      pending_.append(bytes.substr(0, cut));
      if (cut_within_word_or_quote(pending_)) {
        const std::size_t needed = statement_.size() + pending_.size();
        if (skim_ == 0 && statement_.capacity() < needed)
          statement_.reserve(std::max({needed, 2 * statement_.capacity(), kLongRoom}));
        scan(pending_, out);
        line_begun_ = true;
        pending_.assign(bytes.substr(cut));
        return;
      }
      pending_.resize(held);
    }
  }
  pending_tail_.emplace_back(bytes);
}

// The held line with `last` after it, in one string of its size; nothing
// is held afterwards.
std::string StatementSplitter::held_line(std::string_view last) {
  if (pending_tail_.empty()) {
    pending_.append(last);
    std::string line = std::move(pending_);
    pending_.clear();
    return line;
  }
  std::size_t size = pending_.size() + last.size();
  for (const std::string& piece : pending_tail_) size += piece.size();
  std::string line;
  line.reserve(size);
  line.append(pending_);
  pending_.clear();
  release_if_large(pending_);
  for (std::string& piece : pending_tail_) {
    line.append(piece);
    std::string().swap(piece);  // freed as it goes: the line is not held twice
  }
  pending_tail_.clear();
  line.append(last);
  return line;
}

// A long PostgreSQL line held in pieces, which no client command, COPY
// data or delimiter of the script's own reads whole.
bool StatementSplitter::scans_in_pieces() const {
  if (pending_tail_.empty() || line_begun_ || lexer_.dialect() != ScriptDialect::postgres ||
      delimiter_ != ";" || copy_pending_ || copy_data_)
    return false;
  return !core::trim_unicode_space(pending_).starts_with('\\');
}

// True when `text`, read on from where the lexer stands, ends inside a
// quote, a quoted name or a block comment: a cut there splits no word and
// no dollar tag, so the lexer reads on across it as if never cut.
bool StatementSplitter::ends_inside_quote(std::string_view text) const {
  const Span last = last_span(text);
  return !last.closed && (last.kind == SpanKind::text || last.kind == SpanKind::name ||
                          last.kind == SpanKind::block_comment);
}

void StatementSplitter::take_held_line(std::string_view last, Out& out) {
  if (!scans_in_pieces()) {
    std::string line = held_line(last);
    take_line(line, out);
    return;
  }
  // Joined first, the line (a row of large values) would be held twice
  // over while it is scanned into the statement: its pieces go in one by
  // one instead, each freed as it goes, cut only where a cut changes
  // nothing.
  std::size_t size = pending_.size() + last.size() + 1;
  for (const std::string& piece : pending_tail_) size += piece.size();
  if (skim_ == 0) statement_.reserve(statement_.size() + size);
  std::string chunk = std::move(pending_);
  pending_.clear();
  std::vector<std::string> tail = std::move(pending_tail_);
  pending_tail_.clear();
  line_.clear();
  std::size_t freed = 0;
  for (std::string& piece : tail) {
    freed += piece.size();
    if (ends_inside_quote(chunk)) {
      scan(chunk, out);
      chunk = std::move(piece);
    } else {
      chunk.append(piece);
    }
    std::string().swap(piece);
    // The pieces come from the heap, whose freed memory the allocator keeps
    // until the last of them goes: given back as the statement grows, the
    // line is never held twice.
    if (freed >= kTrimEvery) {
      malloc_trim(0);
      freed = 0;
    }
  }
  chunk.append(last);
  scan_line(chunk, out);
}

void StatementSplitter::take_line(std::string_view line, Out& out) {
  if (line_begun_) {
    // The rest of a line scanned as it came: its start held no client
    // command, and may_scan_early allowed nothing else.
    line_begun_ = false;
    line_.clear();
    scan_line(line, out);
    return;
  }
  // A long line goes into the statement nearly whole: room for it at once,
  // rather than doubling, which would hold it twice over.
  if (skim_ == 0 && line.size() > kLongLine &&
      statement_.capacity() < statement_.size() + line.size() + 1)
    statement_.reserve(std::max(statement_.size() + line.size() + 1,
                                statement_.capacity() + statement_.capacity() / 2));
  if (copy_pending_) {
    copy_pending_ = false;
    copy_data_ = true;
  }
  if (copy_data_) {
    std::string_view data = line.ends_with('\r') ? line.substr(0, line.size() - 1) : line;
    if (data == "\\.") {
      copy_data_ = false;
      out.add_from(statement_, statement_, StatementKind::copy_from_stdin, false, utf8_whole());
      return;
    }
    put(line);
    put('\n');
    return;
  }
  std::string_view trimmed = core::trim_unicode_space(line);
  // psql meta-commands between statements (pg_dump's \restrict) belong to the
  // client, not the server. \connect changes where the rest runs, so the run
  // gets it as a statement of its own.
  if (lexer_.dialect() == ScriptDialect::postgres && !lexer_.inside_token() &&
      trimmed.starts_with('\\') && core::trim_unicode_space(statement_).empty()) {
    if (is_psql_connect(trimmed))
      out.add(trimmed, StatementKind::psql_connect, line_utf8(trimmed));
    else if (include_argument(trimmed, ScriptDialect::postgres))
      out.add(trimmed, StatementKind::include, line_utf8(trimmed));
    return;
  }
  // The client's "source FILE" reads another script there; the run follows
  // it, so it comes as a statement of its own.
  if (lexer_.dialect() == ScriptDialect::mysql_family && !lexer_.inside_token() && !has_content_ &&
      depth_ == 0 && include_argument(trimmed, ScriptDialect::mysql_family)) {
    out.add(trimmed, StatementKind::include, line_utf8(trimmed));
    return;
  }
  if (lexer_.dialect() == ScriptDialect::mysql_family && !lexer_.inside_token() &&
      trimmed.size() >= 10 && core::istarts_with_ascii(trimmed, "DELIMITER") &&
      core::is_ascii_space(trimmed[9])) {
    // The client's DELIMITER command. A blank must follow the keyword, so a
    // column line like "delimiter_pos int," is never taken for one.
    std::string_view rest = core::trim_unicode_space(trimmed.substr(9));
    std::size_t end = 0;
    while (end < rest.size() && !core::is_ascii_space(rest[end])) ++end;
    if (end > 0) delimiter_.assign(rest.substr(0, end));
    scan("\n", out);
    out.add(trimmed, StatementKind::delimiter, line_utf8(trimmed));
    return;
  }
  line_.clear();
  if (delimiter_ != ";") {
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
        if (depth_ > 0 || program_ == Program::yes) put(core::trim_unicode_space_end(rest));
        put('\n');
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
    return;
  }
  scan_line(line, out);
}

void StatementSplitter::scan_line(std::string_view line, Out& out) {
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

void StatementSplitter::put(std::string_view bytes) {
  if (skim_ == 0) {
    statement_.append(bytes);
    return;
  }
  utf8_.feed(bytes);
  if (statement_.size() < skim_) statement_.append(bytes.substr(0, skim_ - statement_.size()));
}

bool StatementSplitter::utf8_whole() {
  const bool whole = skim_ == 0 || utf8_.valid();
  utf8_.reset();
  return whole;
}

bool StatementSplitter::line_utf8(std::string_view line) const {
  return skim_ == 0 || core::is_valid_utf8(line);
}

void StatementSplitter::append_other(std::string_view bytes) {
  // A statement starts at its first byte that is no blank.
  if (statement_.empty()) {
    while (!bytes.empty() && core::is_ascii_space(bytes[0])) bytes.remove_prefix(1);
    if (bytes.empty()) return;
  }
  // Outside quotes a line end is "\n" alone; inside them the bytes stay.
  std::size_t from = 0;
  while (true) {
    std::size_t cr = bytes.find("\r\n", from);
    if (cr == std::string_view::npos) break;
    put(bytes.substr(from, cr - from));
    from = cr + 1;
  }
  put(bytes.substr(from));
  if (!has_content_) {
    for (char c : bytes)
      if (!core::is_ascii_space(c) && static_cast<unsigned char>(c) < 0x80) {
        has_content_ = true;
        break;
      }
  }
}

namespace {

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

bool StatementSplitter::words_done() const {
  // Past the first word of a statement that holds no program, at depth 0,
  // no word changes where it ends: the bytes up to the next quote, comment
  // or ";" go in as they are.
  return program_ == Program::no && depth_ == 0 && !end_pending_ && !begin_at_start_ &&
         has_content_ && lexer_.dialect() != ScriptDialect::postgres && !lexer_.inside_token();
}

void StatementSplitter::scan(std::string_view text, Out& out) {
  std::size_t pos = 0;
  while (pos < text.size() && !copy_pending_) {
    if (words_done()) {
      // Plain runs and the quoted texts between them, as a dump's rows
      // are, go in without a look at each word.
      const std::size_t from = pos;
      while (true) {
        const std::size_t stop = plain_run_end(text, pos, lexer_.dialect());
        put(text.substr(pos, stop - pos));
        pos = stop;
        if (pos == text.size()) break;
        const char c = text[pos];
        if (c != '\'' && c != '"' && c != '`') break;
        put(lexer_.next(text, pos).bytes);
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
        put(span.bytes);
        has_content_ = true;
        break;
      case SpanKind::text:
      case SpanKind::name:
      case SpanKind::dollar:
        put(span.bytes);
        has_content_ = true;
        break;
      case SpanKind::block_comment:
        put(span.bytes);
        // An executable comment is code ("/*!50003 CREATE*/ ... BEGIN").
        if (!span.continued && span.bytes.starts_with("/*!")) has_content_ = true;
        break;
      case SpanKind::line_comment:
        // The server keeps a stored program's text as sent: comments in
        // its body stay. Elsewhere a comment goes and its line end stays.
        if (depth_ > 0 || program_ == Program::yes) {
          std::string_view bytes = span.bytes;
          if (bytes.ends_with("\r\n")) {
            put(bytes.substr(0, bytes.size() - 2));
            put('\n');
          } else {
            put(bytes);
          }
        } else if (span.bytes.ends_with('\n')) {
          put('\n');
        }
        break;
      case SpanKind::other:
        append_other(span.bytes);
        break;
      case SpanKind::semicolon:
        if (end_pending_) {
          end_pending_ = false;
          if (case_depth_ > 0)
            --case_depth_;
          else if (depth_ > 0)
            --depth_;
        }
        if (depth_ == 0 && delimiter_ == ";") {
          end_statement(out);
        } else {
          put(';');
        }
        break;
    }
  }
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
      if (case_depth_ > 0)
        --case_depth_;
      else if (depth_ > 0)
        --depth_;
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
    // END closed a CASE expression when one is open, else a block; a CASE
    // never takes a BEGIN's END.
    if (case_depth_ > 0)
      --case_depth_;
    else if (depth_ > 0)
      --depth_;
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

void StatementSplitter::end_statement(Out& out) {
  if (copy_data_) {  // a COPY whose data never ended
    copy_data_ = false;
    out.add_from(statement_, statement_, StatementKind::copy_from_stdin, false, utf8_whole());
    return;
  }
  std::string_view text = core::trim_unicode_space(statement_);
  if (lexer_.dialect() == ScriptDialect::postgres && core::istarts_with_ascii(text, "COPY") &&
      depth_ == 0 && is_copy_from_stdin(text)) {
    std::string command(text);
    statement_ = std::move(command);
    statement_ += ";\n";
    copy_pending_ = true;
    has_content_ = false;
    program_ = Program::none_yet;
    return;
  }
  if (!text.empty()) out.add_from(statement_, text, StatementKind::sql, true, utf8_whole());
  utf8_.reset();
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

// GO batches.

void GoBatchSplitter::feed(std::string_view piece, std::vector<std::string>& out) {
  pending_.append(piece);
  while (true) {
    std::size_t nl = pending_.find('\n', pending_from_);
    if (nl == std::string::npos) break;
    take_line(std::string_view(pending_).substr(pending_from_, nl + 1 - pending_from_), out);
    pending_from_ = nl + 1;
  }
  compact(pending_, pending_from_);
}

void GoBatchSplitter::finish(std::vector<std::string>& out) {
  if (pending_from_ < pending_.size()) {
    std::string last(std::string_view(pending_).substr(pending_from_));
    last += '\n';
    take_line(last, out);
  }
  pending_.clear();
  pending_from_ = 0;
  end_batch(out);
}

void GoBatchSplitter::take_line(std::string_view line, std::vector<std::string>& out) {
  std::string_view trimmed = core::trim_unicode_space(line);
  bool separator = core::iequals_ascii(trimmed, "GO") ||
                   (trimmed.size() > 2 && core::istarts_with_ascii(trimmed, "GO") &&
                    (trimmed[2] == ' ' || trimmed[2] == '\t'));
  if (separator) {
    end_batch(out);
    return;
  }
  // The line keeps its own end ("\r\n" too): a literal that spans lines
  // reaches the server as written.
  batch_.append(line);
  if (!batch_has_text_ && !trimmed.empty()) batch_has_text_ = true;
}

void GoBatchSplitter::end_batch(std::vector<std::string>& out) {
  if (batch_has_text_) out.push_back(std::move(batch_));
  batch_.clear();
  batch_has_text_ = false;
}

std::vector<std::string> mssql_split_go_batches(std::string_view script) {
  std::vector<std::string> out;
  GoBatchSplitter splitter;
  splitter.feed(script, out);
  splitter.finish(out);
  return out;
}

// The file reader.

namespace {

constexpr std::size_t kBlockSize = 1 << 20;

}  // namespace

ScriptFileReader::ScriptFileReader(const std::string& path, ScriptDialect dialect, std::size_t skim)
    : source_(path), splitter_(dialect) {
  splitter_.skim(skim);
}

bool ScriptFileReader::fill() {
  if (finished_) return false;
  if (source_.read(block_, kBlockSize)) {
    splitter_.feed(block_, ready_);
  } else {
    splitter_.finish(ready_);
    finished_ = true;
  }
  return true;
}

bool ScriptFileReader::next(Statement& statement) {
  while (ready_from_ >= ready_.count) {
    ready_.count = 0;
    ready_from_ = 0;
    if (!fill()) return false;
  }
  // Swapped, not moved: the caller's old string holds a later statement,
  // unless one long statement made it large.
  Statement& ready = ready_.items[ready_from_++];
  statement.text.swap(ready.text);
  statement.kind = ready.kind;
  release_if_large(ready.text);
  return true;
}

}  // namespace quorsql::script
