// The statements a restore runs, read from the script as a stream: the
// split statements of the file or text and of the files its client lines
// read, prepared for the target with the DROPs put in, and (for SQLite) on
// a thread of their own a little ahead of the run. Internal to the run;
// each object belongs to one run's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "core/error.hpp"
#include "core/utf8.hpp"
#include "restore/prepare.hpp"
#include "restore/read_ahead.hpp"
#include "restore/run.hpp"
#include "restore/stmt_event.hpp"
#include "script/split.hpp"

namespace quorsql::restore {

constexpr std::size_t kPieceSize = 1 << 20;

// What a run makes of a client line that reads another script file: its
// statements come next (the text says whose), or the line fails (the text
// says why).
struct Include {
  bool ok = false;
  std::string text;
};

// Files read through client lines may include others, as deep as this. A
// file that is being read already (one that reads itself, directly or
// through others) is refused before any of it runs again.
constexpr std::size_t kIncludeDepth = 16;

// The split statements of the script, one after the other, from the file
// or from the request's text, and from the files its client lines read
// ("source FILE", psql's "\\i FILE"), in place of those lines. A relative
// name is found in the folder of the file whose line names it.
class ScriptStatements {
 public:
  ScriptStatements(const RestoreRequest& r, script::ScriptDialect dialect)
      : dialect_(dialect),
        text_(!r.file_path && r.sql ? std::string_view(*r.sql) : std::string_view()),
        splitter_(dialect) {
    if (r.file_path) {
      files_.push_back({std::make_unique<script::ScriptFileReader>(*r.file_path, dialect),
                        folder_of(*r.file_path), *r.file_path});
      top_is_file_ = true;
    }
  }

  // The next statement; `include` set when it is a client line that reads
  // another file, whose statements then follow when it is ok.
  bool next(script::Statement& statement, std::optional<Include>& include) {
    include.reset();
    // The last statement's memory is not held while the next is read, when
    // it was a long one.
    if (statement.text.capacity() > kPieceSize) std::string().swap(statement.text);
    if (!next_raw(statement)) return false;
    if (statement.kind == script::StatementKind::include)
      include = open(script::included_file(statement.text, dialect_).value_or(""), statement.text);
    return true;
  }

 private:
  struct File {
    std::unique_ptr<script::ScriptFileReader> reader;
    std::filesystem::path folder;
    std::filesystem::path path;
  };

  // True when `path` is one of the files being read: the same file under
  // any name (a link, another spelling of the folder) counts.
  bool being_read(const std::filesystem::path& path) const {
    for (const File& f : files_) {
      std::error_code ec;
      if (std::filesystem::equivalent(f.path, path, ec)) return true;
    }
    return false;
  }

  // The folder a file's relative names are found in; the path as given
  // when the working folder cannot be read.
  static std::filesystem::path folder_of(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::path whole = std::filesystem::absolute(file, ec);
    return (ec ? file : whole).parent_path();
  }

  bool next_raw(script::Statement& statement) {
    while (files_.size() > (top_is_file_ ? 1u : 0u)) {
      if (files_.back().reader->next(statement)) return true;
      files_.pop_back();  // an included file ended: on with the one that named it
    }
    if (top_is_file_) return files_.back().reader->next(statement);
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

  Include open(const std::string& name, std::string_view line) {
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
    if (files_.size() > kIncludeDepth)
      return {false, fmt::format("Not read: {}, which the script's line \"{}\" names: files that "
                                 "read each other are followed {} deep at most.",
                                 where, shown, kIncludeDepth)};
    try {
      files_.push_back({std::make_unique<script::ScriptFileReader>(path.string(), dialect_),
                        path.parent_path(), path});
    } catch (const Error& e) {
      std::string_view reason = e.text();
      if (reason.starts_with(kCannotRead)) reason.remove_prefix(kCannotRead.size());
      return {false, fmt::format("Cannot read {}, which the script's line \"{}\" names: {}", where,
                                 shown, reason)};
    }
    return {true, fmt::format("The statements of {} follow.", where)};
  }

  static constexpr std::string_view kCannotRead = "Cannot read the SQL file: ";

  script::ScriptDialect dialect_;
  std::vector<File> files_;  // the script's own file first, then each file being read
  bool top_is_file_ = false;
  std::string_view text_;
  std::size_t pos_ = 0;
  script::StatementSplitter splitter_;
  std::vector<script::Statement> ready_;
  std::size_t at_ = 0;
  bool done_ = false;
};

// Prepared statements with the DROPs put in, in run order.
class RunStatements {
 public:
  RunStatements(const RestoreRequest& r, const StatementPrepFlags& flags)
      : request_(r), flags_(flags), dialect_(dialect_for(r.conn.db_type)), raw_(r, dialect_) {}

  // The next statement to run, of its kind; `left_out` says it is one the
  // target has no form of (MariaDB sequences on MySQL), which the run
  // reports unrun; `include` that it is a client line reading another file,
  // which the run reports and does not send.
  bool next(script::Statement& statement, bool& left_out, std::optional<Include>& include) {
    left_out = false;
    include.reset();
    if (held_) {
      statement = std::move(*held_);
      held_.reset();
      return true;
    }
    script::Statement& raw = raw_statement_;
    while (raw_.next(raw, include)) {
      if (include) {
        statement = std::move(raw);
        return true;
      }
      auto prepared = prepare_run_statement(std::move(raw), flags_);
      if (!prepared) continue;
      left_out = prepared->left_out;
      if (request_.drop_if_exists && !left_out && prepared->kind == script::StatementKind::sql) {
        if (auto target = create_table_target(prepared->text, dialect_)) {
          statement = {drop_table_statement(request_.conn.db_type, *target),
                       script::StatementKind::sql};
          held_ = script::Statement{std::move(prepared->text), prepared->kind};
          left_out = false;
          return true;
        }
      }
      statement = {std::move(prepared->text), prepared->kind};
      return true;
    }
    return false;
  }

  script::ScriptDialect dialect() const { return dialect_; }

 private:
  const RestoreRequest& request_;
  StatementPrepFlags flags_;
  script::ScriptDialect dialect_;
  ScriptStatements raw_;
  script::Statement raw_statement_;  // the split statement
  std::optional<script::Statement> held_;
};

// RunStatements read on a thread of their own, a few batches ahead of the
// statement that runs: the file is read, split and prepared while the
// database works. The statements and their order are those of
// RunStatements, and so is a failure to read, in its place.
class ReadAheadStatements {
 public:
  // `total`: the statements of the run. `build_events`: a window listens,
  // so each statement's event for a run without failure or note is built
  // here too, off the thread that runs them.
  ReadAheadStatements(RunStatements& statements, std::uint64_t total, bool build_events)
      : dialect_(statements.dialect()),
        ahead_(
            [&statements, total, build_events, index = std::uint64_t{0}](Next& n) mutable {
              if (!statements.next(n.statement, n.left_out, n.include)) return false;
              n.index = index++;
              n.done_event.clear();
              if (build_events && !n.left_out && !n.include)
                write_restore_stmt_result(n.done_event, n.index, total, true, n.statement.text,
                                          std::nullopt);
              return true;
            },
            [](const Next& n) { return n.statement.text.size() + n.done_event.size(); },
            kBatchStatements,
            kBatchBytes, kBatches) {}

  // Swaps the statement into `statement`, whose old text goes back to the
  // reading thread: memory is freed where it was taken.
  bool next(script::Statement& statement, bool& left_out, std::optional<Include>& include) {
    current_.statement.text.swap(statement.text);
    if (!ahead_.next(current_)) return false;
    statement.text.swap(current_.statement.text);
    statement.kind = current_.statement.kind;
    left_out = current_.left_out;
    include = std::move(current_.include);
    return true;
  }

  // The event of statement `index`, the last one given, for the case that
  // it ran without failure or note; empty when none was built. Valid until
  // the next call of next(): its memory goes back to the reading thread
  // with the statement, to be written over there.
  std::string_view done_event(std::uint64_t index) const {
    if (index != current_.index) return {};
    return current_.done_event;
  }

  script::ScriptDialect dialect() const { return dialect_; }

 private:
  struct Next {
    script::Statement statement;
    bool left_out = false;
    std::optional<Include> include;
    std::uint64_t index = 0;
    std::string done_event;
  };
  // A dump's row statements are small: batches of them keep the two
  // threads from waking each other for every one; a few batches ahead are
  // enough to keep the database busy.
  static constexpr std::size_t kBatchStatements = 256;
  static constexpr std::size_t kBatchBytes = 1 << 20;
  static constexpr std::size_t kBatches = 4;

  Next current_;  // the last one given
  script::ScriptDialect dialect_;
  ReadAhead<Next> ahead_;
};
}  // namespace quorsql::restore
