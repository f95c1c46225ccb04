/*
 * Produces a script's statements through three layers, each pulling from the one before. The first
 * splits the file or the request's text and follows lines that name other files, keeping the open
 * files as a stack whose last entry is read first. The second prepares each statement for the
 * target and may put a DROP ahead of a CREATE TABLE, holding the CREATE back for the following
 * call. The third draws on the second through a batching reader, numbers what it gets and can
 * build each result event in advance. Strings are moved or swapped from layer to layer, so a
 * statement taken from one is no longer held there.
 */
#include "restore/script_source.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include <fmt/core.h>

#include "core/error.hpp"
#include "core/utf8.hpp"
#include "restore/stmt_event.hpp"
#include "script/client_lines.hpp"
#include "script/script_bytes.hpp"

namespace quorsql::restore {

// A file path wins over text when the request has both. `text_` is only a view into the request's
// string, so the request must outlive this object.
ScriptStatements::ScriptStatements(const RestoreRequest& r, script::ScriptDialect dialect,
                                   std::size_t skim)
    : dialect_(dialect),
      skim_(skim),
      text_(!r.file_path && r.sql ? std::string_view(*r.sql) : std::string_view()),
      splitter_(dialect) {
  splitter_.skim(skim);
  if (r.file_path) {
    files_.push_back({std::make_unique<script::ScriptFileReader>(*r.file_path, dialect, skim),
                      folder_of(*r.file_path), *r.file_path});
    // Keeps the script's own reader at the bottom of the stack; for a script given as text, every
    // entry is an included file and may be popped.
    top_is_file_ = true;
  }
}

bool ScriptStatements::next(script::Statement& statement, std::optional<Include>& include) {
  include.reset();
  // The last statement's memory is not held while the next is read, when
  // it was a long one.
  if (statement.text.capacity() > kPieceSize) std::string().swap(statement.text);
  if (!next_raw(statement)) return false;
  // A line without a usable name gives an empty one, which open() turns into a failed include. The
  // call still returns true, so the caller gets the line together with the reason.
  if (statement.kind == script::StatementKind::include)
    include = open(script::included_file(statement.text, dialect_).value_or(""), statement.text);
  return true;
}

bool ScriptStatements::being_read(const std::filesystem::path& path) const {
  for (const File& f : files_) {
    std::error_code ec;
    // A path that cannot be examined, such as a missing file, compares as false here; opening it
    // then gives the actual reason.
    if (std::filesystem::equivalent(f.path, path, ec)) return true;
  }
  return false;
}

std::filesystem::path ScriptStatements::folder_of(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::path whole = std::filesystem::absolute(file, ec);
  return (ec ? file : whole).parent_path();
}

bool ScriptStatements::next_raw(script::Statement& statement) {
  while (files_.size() > (top_is_file_ ? 1u : 0u)) {
    if (files_.back().reader->next(statement)) return true;
    files_.pop_back();  // an included file ended: on with the one that named it
  }
  if (top_is_file_) return files_.back().reader->next(statement);
  // A loop, because a piece may complete no statement: one longer than 1 MiB needs several feeds.
  // What finish() leaves in `ready_` is handed out before `done_` is looked at, so the last
  // statement is not lost.
  while (at_ >= ready_.size()) {
    ready_.clear();
    at_ = 0;
    if (done_) return false;
    if (pos_ < text_.size()) {
      std::size_t n = std::min(kPieceSize, text_.size() - pos_);
      splitter_.feed(text_.substr(pos_, n), ready_);
      pos_ += n;
    } else {
      splitter_.finish(ready_);
      done_ = true;
    }
  }
  statement = std::move(ready_[at_++]);
  return true;
}

// Pushes the named file on the stack, so next_raw() reads from it next. Each refusal returns
// before the push and leaves the stack as it was, so reading goes on after the line.
Include ScriptStatements::open(const std::string& name, std::string_view line) {
  const std::string shown = core::utf8_lossy(line);
  if (name.empty()) return {false, fmt::format("The script's line \"{}\" names no file.", shown)};
  std::filesystem::path path(name);
  if (path.is_relative()) {
    if (files_.empty())
      return {false, fmt::format("The script's line \"{}\" names a file by a relative path, and "
                                 "a script entered as text has no folder to find it in.",
                                 shown)};
    path = files_.back().folder / path;
  }
  path = path.lexically_normal();
  const std::string where = core::utf8_lossy(path.string());
  if (being_read(path))
    return {false, fmt::format("Not read: {}, which the script's line \"{}\" names: that file "
                               "is being read already, and reading it again would never end.",
                               where, shown)};
  // The script's own file counts: with it and 15 nested files open the size is 16 and one more may
  // open; at 17 the next is refused.
  if (files_.size() > kIncludeDepth)
    return {false, fmt::format("Not read: {}, which the script's line \"{}\" names: files that "
                               "read each other are followed {} deep at most.",
                               where, shown, kIncludeDepth)};
  try {
    files_.push_back({std::make_unique<script::ScriptFileReader>(path.string(), dialect_, skim_),
                      path.parent_path(), path});
  } catch (const Error& e) {
    std::string_view reason = e.text();
    // The message below has its own "Cannot read" wording, so the reader's prefix is cut to avoid
    // saying it twice.
    if (reason.starts_with(script::kCannotReadSqlFile))
      reason.remove_prefix(script::kCannotReadSqlFile.size());
    return {false, fmt::format("Cannot read {}, which the script's line \"{}\" names: {}", where,
                               shown, reason)};
  }
  return {true, fmt::format("The statements of {} follow.", where)};
}

RunStatements::RunStatements(const RestoreRequest& r, const StatementPrepFlags& flags,
                             script::ScriptDialect dialect)
    : request_(r), flags_(flags), dialect_(dialect), raw_(r, dialect_) {}

bool RunStatements::next(StatementToRun& next) {
  script::Statement& statement = next.statement;
  next.left_out = false;
  next.include.reset();
  if (held_) {
    statement = std::move(*held_);
    held_.reset();
    return true;
  }
  script::Statement& raw = raw_statement_;
  while (raw_.next(raw, next.include)) {
    if (next.include) {
      statement = std::move(raw);
      return true;
    }
    auto prepared = prepare_run_statement(std::move(raw), flags_);
    // Preparation may leave nothing to run; the loop then moves on to the next split statement.
    if (!prepared) continue;
    next.left_out = prepared->left_out;
    if (request_.drop_if_exists && !next.left_out && prepared->kind == script::StatementKind::sql) {
      if (auto target = create_table_target(prepared->text, dialect_)) {
        // With drop_if_exists, one CREATE TABLE becomes two results: this call gives the DROP, the
        // next gives the CREATE from `held_` before anything more is read.
        statement = {drop_table_statement(request_.conn.db_type, *target),
                     script::StatementKind::sql};
        held_ = script::Statement{std::move(prepared->text), prepared->kind};
        next.left_out = false;
        return true;
      }
    }
    statement = {std::move(prepared->text), prepared->kind};
    return true;
  }
  return false;
}

ReadAheadStatements::ReadAheadStatements(RunStatements& statements, std::uint64_t total,
                                         bool build_events)
    : dialect_(statements.dialect()),
      ahead_(
          [&statements, total, build_events, index = std::uint64_t{0}](Next& n) mutable {
            if (!statements.next(n.taken)) return false;
            // Left-out statements and include lines take a number too, though no event is built
            // for them.
            n.index = index++;
            n.done_event.clear();
            if (build_events && !n.taken.left_out && !n.taken.include)
              write_restore_stmt_result(n.done_event, n.index, total, true, n.taken.statement.text,
                                        std::nullopt);
            return true;
          },
          [](const Next& n) { return n.taken.statement.text.size() + n.done_event.size(); },
          kBatchStatements, kBatchBytes, kBatches) {}

// The caller's old string goes into `current_` first, to be handed on with it. On false that swap
// has already happened, so `next` holds no statement to run.
bool ReadAheadStatements::next(StatementToRun& next) {
  current_.taken.statement.text.swap(next.statement.text);
  if (!ahead_.next(current_)) return false;
  // Only the text leaves `current_`; its index and event stay behind for done_event().
  next.statement.text.swap(current_.taken.statement.text);
  next.statement.kind = current_.taken.statement.kind;
  next.left_out = current_.taken.left_out;
  next.include = std::move(current_.taken.include);
  return true;
}

std::string_view ReadAheadStatements::done_event(std::uint64_t index) const {
  if (index != current_.index) return {};
  return current_.done_event;
}

}  // namespace quorsql::restore
