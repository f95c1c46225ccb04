// StatementSplitter's lines longer than kLongLine (a row of large values):
// held in pieces rather than in one growing string, and scanned before
// their end comes wherever a cut changes nothing, so such a line is never
// held twice over.
#include <malloc.h>

#include <algorithm>

#include "core/utf8.hpp"
#include "script/client_lines.hpp"
#include "script/statement_out.hpp"
#include "script/statement_splitter.hpp"

namespace quorsql::script {

namespace {

// The first room a statement scanned as its long line comes is given: one
// block of its own, never a chain of doubled ones the heap keeps after.
constexpr std::size_t kLongRoom = 64u << 20;
// How much of a long line scanned in pieces is freed before it is given
// back to the system.
constexpr std::size_t kTrimEvery = 8u << 20;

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
  return !delimiter_command(head);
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

void StatementSplitter::hold(std::string_view bytes, StatementOut& out) {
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
        std::string& statement = statement_.bytes();
        const std::size_t needed = statement.size() + pending_.size();
        if (!statement_.skimming() && statement.capacity() < needed)
          statement.reserve(std::max({needed, 2 * statement.capacity(), kLongRoom}));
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

void StatementSplitter::take_held_line(std::string_view last, StatementOut& out) {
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
  if (!statement_.skimming()) statement_.bytes().reserve(statement_.bytes().size() + size);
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

}  // namespace quorsql::script
