#include "restore/run.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include "connections/connection_lost.hpp"
#include "connections/mysql_session.hpp"
#include "connections/pool_registry.hpp"
#include "connections/session.hpp"

#include "core/error.hpp"
#include "core/events.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "core/watchdog.hpp"
#include "engines/mssql/mssql_client.hpp"
#include "engines/postgres/pg_cancel.hpp"
#include "engines/postgres/pg_copy.hpp"
#include "engines/postgres/pg_pipeline.hpp"
#include "restore/prepare.hpp"
#include "restore/read_ahead.hpp"
#include "restore/script_charset.hpp"
#include "restore/texts.hpp"
#include "script/split.hpp"

namespace quorsql::restore {

namespace {

constexpr std::size_t kPieceSize = 1 << 20;

// What a run makes of a client line that reads another script file: its
// statements come next (the text says whose), or the line fails (the text
// says why).
struct Include {
  bool ok = false;
  std::string text;
};

// Files read through client lines may include others, as deep as this; a
// file that includes itself ends there.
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
                        folder_of(*r.file_path)});
      top_is_file_ = true;
    }
  }

  // The next statement; `include` set when it is a client line that reads
  // another file, whose statements then follow when it is ok.
  bool next(std::string& statement, std::optional<Include>& include) {
    include.reset();
    if (!next_raw(statement)) return false;
    if (auto name = script::included_file(statement, dialect_)) include = open(*name, statement);
    return true;
  }

 private:
  struct File {
    std::unique_ptr<script::ScriptFileReader> reader;
    std::filesystem::path folder;
  };

  // The folder a file's relative names are found in; the path as given
  // when the working folder cannot be read.
  static std::filesystem::path folder_of(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::path whole = std::filesystem::absolute(file, ec);
    return (ec ? file : whole).parent_path();
  }

  bool next_raw(std::string& statement) {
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
    if (files_.size() > kIncludeDepth)
      return {false, fmt::format("Not read: {}, which the script's line \"{}\" names: files that "
                                 "read each other are followed {} deep at most.",
                                 where, shown, kIncludeDepth)};
    try {
      files_.push_back({std::make_unique<script::ScriptFileReader>(path.string(), dialect_),
                        path.parent_path()});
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
  std::vector<std::string> ready_;
  std::size_t at_ = 0;
  bool done_ = false;
};

// Prepared statements with the DROPs put in, in run order.
class RunStatements {
 public:
  RunStatements(const RestoreRequest& r, const StatementPrepFlags& flags)
      : request_(r), flags_(flags), dialect_(dialect_for(r.conn.db_type)), raw_(r, dialect_) {}

  // The next statement to run; `left_out` says it is one the target has no
  // form of (MariaDB sequences on MySQL), which the run reports unrun;
  // `include` that it is a client line reading another file, which the run
  // reports and does not send.
  bool next(std::string& statement, bool& left_out, std::optional<Include>& include) {
    left_out = false;
    include.reset();
    if (held_) {
      statement = std::move(*held_);
      held_.reset();
      return true;
    }
    std::string& raw = raw_text_;
    while (raw_.next(raw, include)) {
      if (include) {
        statement = std::move(raw);
        return true;
      }
      auto prepared = prepare_run_statement(raw, flags_);
      if (!prepared) continue;
      left_out = prepared->left_out;
      if (request_.drop_if_exists && !left_out) {
        if (auto target = create_table_target(prepared->text, dialect_)) {
          statement = drop_table_statement(request_.conn.db_type, *target);
          held_ = std::move(prepared->text);
          left_out = false;
          return true;
        }
      }
      statement = std::move(prepared->text);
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
  std::string raw_text_;  // the split statement, its memory used again
  std::optional<std::string> held_;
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
              if (!statements.next(n.sql, n.left_out, n.include)) return false;
              n.index = index++;
              n.done_event.clear();
              if (build_events && !n.left_out && !n.include)
                write_restore_stmt_result(n.done_event, n.index, total, true, n.sql, std::nullopt);
              return true;
            },
            [](const Next& n) { return n.sql.size() + n.done_event.size(); }, kBatchStatements,
            kBatchBytes, kBatches) {}

  // Swaps the statement into `statement`, whose old text goes back to the
  // reading thread: memory is freed where it was taken.
  bool next(std::string& statement, bool& left_out, std::optional<Include>& include) {
    current_.sql.swap(statement);
    if (!ahead_.next(current_)) return false;
    statement.swap(current_.sql);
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
    std::string sql;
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

// Reads the whole script once before anything connects: an unreadable or
// non-UTF-8 file fails here, and the counts give `total` for every target.
struct ScriptCounts {
  std::uint64_t plain = 0, mariadb = 0, creates = 0;
  bool controls_transaction = false;
  // No statement holds bytes that are not UTF-8 (read for the MySQL family
  // only).
  bool all_utf8 = true;

  // A MySQL target counts the statements it leaves out too: each is reported.
  std::uint64_t total(const StatementPrepFlags& flags, bool drops) const {
    std::uint64_t kept = flags.mariadb_target ? mariadb : plain;
    return kept + (drops ? creates : 0);
  }
};

// A pg_dump archive (custom format: "PGDMP" first; tar format: a tar whose
// first member, toc.dat, starts so) is no script: refused with what it is.
void refuse_dump_archive(const std::string& path) {
  // Through gzip too: such an archive may come compressed as well.
  std::string head;
  try {
    script::ScriptByteSource source(path);
    source.read(head, 517);
  } catch (const Error&) {
    return;  // the reader says why it cannot read the file
  }
  const bool custom = head.starts_with("PGDMP");
  const bool tar = head.size() >= 517 && head.compare(257, 5, "ustar") == 0 &&
                   head.starts_with("toc.dat") && head.compare(512, 5, "PGDMP") == 0;
  if (custom || tar)
    throw Error::format(
        "The file is a pg_dump archive ({} format), not an SQL script: pg_restore reads it "
        "(pg_restore -d <database> <file>, or pg_restore -f script.sql <file> for a script this "
        "restore can run).",
        custom ? "custom" : "tar");
}

// Counts one split statement that is no client line reading a file.
void count_statement(ScriptCounts& c, std::string_view s, script::ScriptDialect dialect) {
  // Only the MySQL family's tunnel needs to know, and the check reads
  // every byte of the script.
  if (dialect == script::ScriptDialect::mysql_family)
    c.all_utf8 = c.all_utf8 && core::is_valid_utf8(s);
  // A \connect the run could not follow is refused before anything runs.
  if (dialect == script::ScriptDialect::postgres && script::is_psql_connect(s))
    script::psql_connect_database(s);
  StatementFate f = statement_fate(s, dialect);
  c.plain += f.kept_plain;
  c.mariadb += f.kept_mariadb;
  c.creates += f.kept_plain && f.creates_table;
  c.controls_transaction = c.controls_transaction || f.controls_transaction;
}

void add_counts(ScriptCounts& to, const ScriptCounts& part) {
  to.plain += part.plain;
  to.mariadb += part.mariadb;
  to.creates += part.creates;
  to.controls_transaction = to.controls_transaction || part.controls_transaction;
  to.all_utf8 = to.all_utf8 && part.all_utf8;
}

// A plain file this large is counted in parts at once; below, one reading
// is quick enough.
constexpr std::uint64_t kPartsFrom = 64ull << 20;
constexpr unsigned kMostParts = 4;

// Reads bytes [from, to) of a file a block at a time.
class FileRange {
 public:
  FileRange(const std::string& path, std::uint64_t from, std::uint64_t to) : left_(to - from) {
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_) fail();
    if (fseeko(file_, static_cast<off_t>(from), SEEK_SET) != 0) fail();
  }
  ~FileRange() {
    if (file_) std::fclose(file_);
  }
  FileRange(const FileRange&) = delete;
  FileRange& operator=(const FileRange&) = delete;
  // False once the range is read.
  bool read(std::string& block) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left_, kPieceSize));
    block.resize(want);
    const std::size_t got = want ? std::fread(block.data(), 1, want, file_) : 0;
    if (got < want && std::ferror(file_)) fail();
    block.resize(got);
    left_ -= got;
    return got > 0;
  }

 private:
  [[noreturn]] static void fail() {
    throw Error::format("Cannot read the SQL file: {}", std::strerror(errno));
  }
  std::FILE* file_ = nullptr;
  std::uint64_t left_;
};

// Splits bytes [from, to) of the file into `splitter`, counting each
// statement, without finishing it.
void count_range(const std::string& path, std::uint64_t from, std::uint64_t to,
                 script::StatementSplitter& splitter, script::ScriptDialect dialect,
                 ScriptCounts& counts) {
  FileRange range(path, from, to);
  std::string block;
  script::StatementBuffers ready;
  while (range.read(block)) {
    splitter.feed(block, ready);
    for (std::size_t i = 0; i < ready.count; ++i) count_statement(counts, ready.items[i], dialect);
    ready.count = 0;
  }
}

// Where the part that starts near `guess` begins: after the first line at
// or past it that ends with ";" (a statement ends there, most likely);
// `to` when none does before it.
std::uint64_t part_start(const std::string& path, std::uint64_t guess, std::uint64_t to) {
  FileRange range(path, guess, to);
  std::string block;
  std::uint64_t at = guess;
  char before = 0, before_that = 0;  // the bytes before the block
  while (range.read(block)) {
    for (std::size_t i = 0; i < block.size(); ++i) {
      if (block[i] == '\n') {
        const char last = i > 0 ? block[i - 1] : before;
        const char prior = i > 1 ? block[i - 2] : i == 1 ? before : before_that;
        if (last == ';' || (last == '\r' && prior == ';')) return at + i + 1;
      }
    }
    before_that = block.size() > 1 ? block[block.size() - 2] : before;
    before = block.back();
    at += block.size();
  }
  return to;
}

// The counts of a large plain SQLite script file, read in parts at the
// same time, each split from the start of its own line on. A part whose
// start turns out not to lie between statements (the part before it does
// not end there) is split again, on from the part before, so the counts
// are always those of one reading from the start. Nothing for a script
// that is not counted so (text, gzip, small, other engines).
std::optional<ScriptCounts> count_in_parts(const RestoreRequest& r) {
  if (r.conn.db_type != records::DbType::sqlite || !r.file_path) return std::nullopt;
  const std::string& path = *r.file_path;
  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(path, ec);
  const unsigned cores = std::thread::hardware_concurrency();
  if (ec || size < kPartsFrom || cores < 2) return std::nullopt;
  if (script::ScriptByteSource(path).compressed()) return std::nullopt;
  const script::ScriptDialect dialect = script::ScriptDialect::sqlite;
  const unsigned parts = std::min(kMostParts, cores);
  std::vector<std::uint64_t> starts{0};
  for (unsigned k = 1; k < parts; ++k) {
    // Looked for only as far as the next part's guess: a script without
    // such lines is not read over and over.
    const std::uint64_t start = part_start(path, size / parts * k, size / parts * (k + 1));
    if (start > starts.back() && start < size / parts * (k + 1)) starts.push_back(start);
  }
  starts.push_back(size);
  struct Part {
    std::unique_ptr<script::StatementSplitter> splitter;
    ScriptCounts counts;
    std::exception_ptr failure;
  };
  std::vector<Part> done(starts.size() - 1);
  for (std::size_t k = 0; k < done.size(); ++k)
    done[k].splitter = k == 0 ? std::make_unique<script::StatementSplitter>(dialect)
                              : std::make_unique<script::StatementSplitter>(
                                    dialect, script::StatementSplitter::FromMiddle{});
  {
    std::vector<std::thread> threads;
    bool started = true;
    try {
      for (std::size_t k = 0; k < done.size(); ++k) {
        threads.emplace_back([&, k] {
          try {
            count_range(path, starts[k], starts[k + 1], *done[k].splitter, dialect,
                        done[k].counts);
          } catch (...) {
            done[k].failure = std::current_exception();
          }
        });
      }
    } catch (const std::system_error&) {
      started = false;  // no threads to be had: one reading does it
    }
    for (std::thread& t : threads) t.join();
    if (!started) return std::nullopt;
  }
  ScriptCounts total;
  script::StatementSplitter* at = done[0].splitter.get();
  for (std::size_t k = 0; k < done.size(); ++k) {
    if (k > 0 && !at->between_statements()) {
      // The part began inside a statement: on from the part before.
      count_range(path, starts[k], starts[k + 1], *at, dialect, total);
      continue;
    }
    if (done[k].failure) std::rethrow_exception(done[k].failure);
    add_counts(total, done[k].counts);
    at = done[k].splitter.get();
  }
  script::StatementBuffers last;
  at->finish(last);
  for (std::size_t i = 0; i < last.count; ++i) count_statement(total, last.items[i], dialect);
  return total;
}

ScriptCounts count_script(const RestoreRequest& r) {
  if (auto counts = count_in_parts(r)) return *counts;
  script::ScriptDialect dialect = dialect_for(r.conn.db_type);
  ScriptStatements raw(r, dialect);
  ScriptCounts c;
  std::string s;
  std::optional<Include> include;
  while (raw.next(s, include)) {
    if (include) {
      ++c.plain;
      ++c.mariadb;
      continue;
    }
    count_statement(c, s, dialect);
  }
  return c;
}

void emit_payload(std::string_view payload) {
  try {
    core::emit_event("restore-stmt-result", payload);
  } catch (...) {
    // A window that cannot take the event does not stop the restore.
  }
}

bool cancel_seen() { return restore_cancel_requested().load(std::memory_order_relaxed); }
Error cancelled() { return Error(std::string(texts::kCancelled)); }

// One database session of a run. interrupt() is called from the watchdog's
// thread while execute() runs.
class Session {
 public:
  virtual ~Session() = default;
  virtual void execute(const std::string& sql) = 0;
  virtual void interrupt() = 0;
  // Why the last statement executed needed no work, once; none mostly.
  virtual std::optional<std::string> take_note() { return std::nullopt; }
  // Whether `sql` may go to the server together with the statements
  // around it, without waiting for each one's answer.
  virtual bool runs_together(const std::string& /*sql*/) const { return false; }
  // Runs statements that run together, the first at least: `finished(i)`
  // as each one ran, in order (seen for every `tell_every` of them at
  // once); the end says where a failure stopped them (those after it did
  // not run, or, with no answer, may have). REQUIRES: each passed
  // runs_together.
  virtual engines::postgres::PipelineEnd run_together(
      std::span<const std::string_view> /*sqls*/, std::size_t /*tell_every*/,
      const std::function<void(std::size_t)>& /*finished*/) {
    throw Error("statements cannot run together on this session");
  }
  // After a failure of run_together has been reported: ends what the
  // failure left open, so the next statements run as they would alone.
  virtual void after_failure() {}
  // True when `e` left the session without its connection.
  virtual bool lost(const Error& /*e*/) { return false; }
  // True when, after `e`, the engine says the run's one transaction is
  // gone though the connection lives (a deadlock, a full disk).
  virtual bool transaction_ended(const Error& /*e*/) { return false; }
};

// Reports what became of each statement, the same for every engine and
// road: the event, the count of those done, and the end of a run that
// does not go on after a failure (and of one that was cancelled).
class Report {
 public:
  // `limit`: the time one statement may take, which a timed-out one's
  // failure names.
  Report(std::uint64_t total, bool continue_on_error, script::ScriptDialect dialect,
         std::chrono::milliseconds limit)
      : total_(total), continue_on_error_(continue_on_error), limit_(limit), charset_(dialect) {}

  // A failure that stops the run and that `lost` says left no connection
  // ends it with what became of the statements before and after; with
  // `road_gone` it does so in a run that goes on after failures too, as
  // nothing more can run (a road whose every request is a session of its
  // own carries on instead).
  void on_lost_connection(std::function<bool(const Error&)> lost, bool one_transaction,
                          bool road_gone = true) {
    lost_ = std::move(lost);
    one_transaction_ = one_transaction;
    road_gone_ = road_gone;
  }

  // `failure` none: the statement is done. `stops` false: the failure's
  // cause is reported after it, and stops the run there.
  void outcome(std::uint64_t index, std::string_view statement, const Error* failure,
               bool timed_out, bool stops = true,
               const std::optional<std::string>& note = std::nullopt) {
    if (!failure) {
      done(index, statement, note);
      if (cancel_seen()) throw cancelled();
      return;
    }
    if (timed_out) {
      const Error stopped(texts::statement_timeout(limit_, index + 1, shown(statement, 500)));
      emit(index, false, statement, std::string(stopped.text()));
      if (!continue_on_error_) throw stopped;
      return;
    }
    if (stops && (!continue_on_error_ || road_gone_) && lost_ && lost_(*failure))
      connection_gone(index, statement, *failure, {});
    emit(index, false, statement, std::string(failure->text()));
    if (stops && !continue_on_error_) {
      if (charset_.converter().empty()) throw *failure;
      throw Error(failure->kind(), shown(failure->text(), kFailureChars), failure->code(),
                  failure->sqlstate());
    }
  }
  // The connection went away at statement `index`, and the statements in
  // `unanswered`, sent with it, had no answer either: each is reported, and
  // the run ends with what stays, what cannot be known and what was not
  // run, whether it goes on after failures or not: nothing runs without
  // the connection.
  struct Sent {
    std::uint64_t index;
    std::string_view statement;
  };
  [[noreturn]] void connection_gone(std::uint64_t index, std::string_view statement,
                                    const Error& failure, std::span<const Sent> unanswered) {
    emit(index, false, statement, std::string(failure.text()));
    for (const Sent& s : unanswered)
      emit(s.index, false, s.statement, texts::sent_without_answer(index + 1, one_transaction_));
    throw Error(failure.kind(),
                texts::connection_lost(index + 1, total_, success_, one_transaction_,
                                       shown(failure.text(), 500), unanswered.size()),
                failure.code(), failure.sqlstate());
  }
  // The server ended the run's one transaction by itself at statement
  // `index`: what ran before it was undone, so the run ends there, whether
  // it goes on after failures or not; nothing may run outside it.
  [[noreturn]] void transaction_ended(std::uint64_t index, std::string_view statement,
                                      const Error& failure) {
    emit(index, false, statement, std::string(failure.text()));
    throw Error(failure.kind(),
                texts::transaction_ended(index + 1, total_, success_, shown(failure.text(), 500)),
                failure.code(), failure.sqlstate());
  }
  // A statement that ran, reported without looking for a cancel: of those
  // sent together, every one that ran is reported before a cancel ends
  // the run.
  void done(std::uint64_t index, std::string_view statement,
            const std::optional<std::string>& note = std::nullopt) {
    ++success_;
    emit(index, true, statement, note);
    charset_.note(statement);
  }
  // A statement the target has no form of: reported, never run, and no
  // reason to stop.
  void left_out(std::uint64_t index, std::string_view statement) {
    emit(index, false, statement, std::string(texts::kLeftOut));
  }
  // A client line that reads another file: done when the file opened,
  // else a failure like a statement's.
  void include(std::uint64_t index, std::string_view line, const Include& include) {
    if (include.ok) {
      outcome(index, line, nullptr, false, true, include.text);
    } else {
      const Error failure(include.text);
      outcome(index, line, &failure, false);
    }
  }
  std::uint64_t success() const { return success_; }
  // The event of the next statement reported, built ahead for the case
  // that it ran without failure or note (emit's own text when so).
  // REQUIRES: `payload` stays valid until that statement is reported.
  void use_ready_event(std::string_view payload) { ready_ = payload; }

 private:
  static constexpr std::size_t kFailureChars = 100000;

  // The first `chars` characters of a statement's or message's bytes as
  // the user reads them; only as much is decoded as can be shown.
  std::string shown(std::string_view bytes, std::size_t chars) const {
    if (charset_.converter().empty()) return std::string(core::utf8_cut_chars(bytes, chars));
    return std::string(core::utf8_cut_chars(charset_.shown(bytes.substr(0, 4 * chars)), chars));
  }
  void emit(std::uint64_t index, bool ok, std::string_view statement,
            const std::optional<std::string>& text) {
    const std::string_view ready = std::exchange(ready_, std::string_view());
    if (charset_.converter().empty()) {
      if (ok && !text && !ready.empty()) {
        emit_payload(ready);
        return;
      }
      emit_result(index, ok, statement, text);
      return;
    }
    std::optional<std::string> message;
    if (text) message = shown(*text, kFailureChars);
    emit_result(index, ok, shown(statement, ok ? 300 : kFailureChars), message);
  }
  void emit_result(std::uint64_t index, bool ok, std::string_view statement,
                   const std::optional<std::string>& error) {
    // No window to tell: the payload is not built at all.
    if (!core::event_sink_installed()) return;
    write_restore_stmt_result(event_, index, total_, ok, statement, error);
    emit_payload(event_);
  }

  std::uint64_t total_;
  bool continue_on_error_;
  std::chrono::milliseconds limit_;
  DeclaredCharset charset_;
  std::uint64_t success_ = 0;
  std::string_view ready_;
  std::string event_;  // every event built here, written over
  std::function<bool(const Error&)> lost_;
  bool one_transaction_ = false;
  bool road_gone_ = true;
};

// Statements that run together go to the server in groups of at most
// this many (or this many bytes): few round trips, and a failure or a
// cancel never waits long for the rest of its group.
constexpr std::size_t kTogetherCount = 1000;
constexpr std::size_t kTogetherBytes = 1 << 20;

// How many statements of a group the server answers for at once: as many
// as took, at the last group's pace, a thousandth of the time limit (at
// most 64), so a statement is timed nearly alone. The first group is
// answered statement by statement.
std::size_t answered_together(std::chrono::steady_clock::duration per_statement,
                              std::chrono::milliseconds limit) {
  if (per_statement <= per_statement.zero()) return 1;
  const auto fit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit) /
                   (1000 * per_statement);
  return static_cast<std::size_t>(std::clamp<decltype(fit)>(fit, 1, 64));
}

// The statement loop of PostgreSQL and SQLite: answers the success count
// or throws the stopping error. `Statements` is RunStatements or
// ReadAheadStatements.
template <typename Statements>
std::uint64_t run_restore_statements(Session& session, Statements& statements,
                                     std::uint64_t total, bool continue_on_error,
                                     std::chrono::milliseconds limit, bool one_transaction) {
  core::Watchdog watchdog([&session] { session.interrupt(); }, limit);
  Report report(total, continue_on_error, statements.dialect(), limit);
  report.on_lost_connection([&session](const Error& e) { return session.lost(e); },
                            one_transaction);
  struct Waiting {
    std::uint64_t index;
    std::string sql;
  };
  std::deque<Waiting> waiting;
  std::size_t waiting_bytes = 0;
  std::vector<std::string_view> texts;
  std::chrono::steady_clock::duration pace{};  // per statement, in the last group
  // Sends what waits, group by group. Those a failure left unrun go again
  // when the run goes on after it.
  auto run_waiting = [&] {
    while (!waiting.empty()) {
      texts.clear();
      for (const Waiting& w : waiting) texts.push_back(w.sql);
      // A stop that came as one statement ended reaches the next one, so
      // the failure that follows is the stop's.
      bool stopped = false;
      const auto started = std::chrono::steady_clock::now();
      watchdog.arm();
      const engines::postgres::PipelineEnd end =
          session.run_together(texts, answered_together(pace, limit), [&](std::size_t k) {
            stopped = watchdog.disarm() || stopped;
            report.done(waiting[k].index, waiting[k].sql);
            watchdog.arm();
          });
      stopped = watchdog.disarm() || stopped;
      std::size_t used = end.done;
      pace = used ? (std::chrono::steady_clock::now() - started) / static_cast<std::int64_t>(used)
                  : pace.zero();
      if (end.failure && used < waiting.size()) {
        if (session.lost(*end.failure)) {
          std::vector<Report::Sent> unanswered;
          const std::size_t last = std::min(used + end.unanswered, waiting.size());
          for (std::size_t k = used + 1; k < last; ++k)
            unanswered.push_back({waiting[k].index, waiting[k].sql});
          report.connection_gone(waiting[used].index, waiting[used].sql, *end.failure, unanswered);
        }
        if (continue_on_error && session.transaction_ended(*end.failure))
          report.transaction_ended(waiting[used].index, waiting[used].sql, *end.failure);
        report.outcome(waiting[used].index, waiting[used].sql, &*end.failure, stopped);
        session.after_failure();
        ++used;
      }
      waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(used));
      if (cancel_seen()) throw cancelled();
    }
    waiting_bytes = 0;
  };
  std::string sql;
  bool left_out = false;
  std::optional<Include> include;
  for (std::uint64_t i = 0; statements.next(sql, left_out, include); ++i) {
    if (cancel_seen()) throw cancelled();
    if (!left_out && !include && session.runs_together(sql)) {
      waiting_bytes += sql.size();
      waiting.push_back({i, std::move(sql)});
      if (waiting.size() >= kTogetherCount || waiting_bytes >= kTogetherBytes) run_waiting();
      continue;
    }
    run_waiting();
    if (left_out) {
      report.left_out(i, sql);
      continue;
    }
    if (include) {
      report.include(i, sql, *include);
      continue;
    }
    std::optional<Error> failure;
    watchdog.arm();
    try {
      session.execute(sql);
    } catch (const Error& e) {
      failure = e;
    }
    // A statement the server finished stays a success even when the stop
    // came too late to matter.
    const bool stopped = watchdog.disarm();
    if (failure && session.lost(*failure)) report.connection_gone(i, sql, *failure, {});
    if (failure && continue_on_error && session.transaction_ended(*failure)) report.transaction_ended(i, sql, *failure);
    if constexpr (requires { statements.done_event(i); }) {
      if (!failure) report.use_ready_event(statements.done_event(i));
    }
    report.outcome(i, sql, failure ? &*failure : nullptr, stopped && failure, true,
                   failure ? std::nullopt : session.take_note());
  }
  run_waiting();
  return report.success();
}

// The SQL after the comments a dump writes ahead of a statement.
std::string_view past_comments(std::string_view sql) {
  std::string_view rest = sql;
  for (;;) {
    rest = core::trim_ascii(rest);
    if (rest.starts_with("--")) {
      const size_t end = rest.find('\n');
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    } else if (rest.starts_with("/*")) {
      const size_t end = rest.find("*/");
      if (end == std::string_view::npos) return {};
      rest = rest.substr(end + 2);
    } else {
      return rest;
    }
  }
}

// Row changes (INSERT, UPDATE, DELETE) run together: one command each,
// allowed in any transaction, and what a dump holds by the thousand.
// Everything else keeps its own round trip (transaction control, COPY,
// the client's lines, statements that refuse a transaction block).
bool changes_rows(std::string_view sql) {
  const std::string_view rest = past_comments(sql);
  for (std::string_view word : {"insert", "update", "delete"}) {
    if (rest.size() > word.size() && core::ascii_lower(rest.substr(0, word.size())) == word &&
        core::is_ascii_space(rest[word.size()]))
      return true;
  }
  return false;
}

// The language a CREATE [OR REPLACE] [TRUSTED] [PROCEDURAL] LANGUAGE
// statement names, as the server folds it; none for any other statement.
std::optional<std::string> created_language(const std::string& sql) {
  static const std::regex kCreate(
      R"re(^\s*create\s+(or\s+replace\s+)?(trusted\s+)?(procedural\s+)?language\s+("((?:[^"]|"")+)"|([A-Za-z_][A-Za-z0-9_$]*))\s*;?\s*$)re",
      std::regex::icase);
  const std::string_view rest = past_comments(sql);
  if (rest.empty() || rest.size() > 200) return std::nullopt;
  const std::string statement(rest);
  std::smatch m;
  if (!std::regex_match(statement, m, kCreate)) return std::nullopt;
  if (m[5].matched) {
    std::string name = m[5].str();
    for (size_t at = name.find("\"\""); at != std::string::npos; at = name.find("\"\"", at + 1))
      name.erase(at, 1);
    return name;
  }
  return core::ascii_lower(m[6].str());
}

// PostgreSQL on the job's session, one database at a time: a psql
// \connect line moves the rest of the script to a session on the database
// it names. interrupt() comes from the watchdog's thread, also while a
// \connect changes the session.
class PgSession : public Session {
 public:
  explicit PgSession(const RestoreRequest& r)
      : conn_(r.conn),
        continue_on_error_(r.continue_on_error),
        one_transaction_(r.autocommit.value_or(false)) {
    open(r.database);
  }
  ~PgSession() override { close(); }

  // `work` as the run's one transaction on the session, or as it stands.
  void run(const std::function<void()>& work) {
    if (one_transaction_)
      job().transaction(work);
    else
      work();
  }

  void execute(const std::string& sql) override {
    // A psql \connect line: the rest of the script runs on a session on
    // the database it names, as the stock client runs it.
    if (script::is_psql_connect(sql)) {
      if (one_transaction_)
        throw Error(
            "The script's \\connect line would leave the run's one transaction; nothing was run "
            "on another database. Run the script without one transaction.");
      std::string database = script::psql_connect_database(sql);
      if (database.empty()) database = database_;
      close();
      // Should the connect fail, what follows fails too: it never runs on
      // the database the script left.
      failed_connect_ = sql;
      open(database);
      failed_connect_.clear();
      return;
    }
    // An older pg_dump creates plpgsql, which every server since 9.0 has:
    // a language that exists is done already.
    if (const auto language = created_language(sql)) {
      const auto found =
          job().rows("SELECT 1 FROM pg_catalog.pg_language WHERE lanname = $1", {*language});
      if (!found.rows.empty()) {
        note_ = "The language " + *language + " exists already; nothing to do.";
        return;
      }
    }
    // Going on after a failure inside the one transaction: each statement
    // behind a savepoint, so a failed one is undone alone and the rest run,
    // as the MySQL family's run does.
    if (one_transaction_ && continue_on_error_) {
      job().savepoint([&] { send(sql); });
      return;
    }
    send(sql);
  }
  void interrupt() override {
    std::lock_guard lock(mu_);
    if (session_) session_->interrupt();
  }
  std::optional<std::string> take_note() override { return std::exchange(note_, std::nullopt); }
  bool runs_together(const std::string& sql) const override {
    return session_ != nullptr && changes_rows(sql);
  }
  // Each statement stays what it is when sent alone: a transaction of its
  // own, or a part of the run's one transaction (behind a savepoint when
  // the run goes on after failures). In a transaction the script opened
  // itself, they go one at a time, as the script wrote them.
  engines::postgres::PipelineEnd run_together(
      std::span<const std::string_view> sqls, std::size_t tell_every,
      const std::function<void(std::size_t)>& finished) override {
    engines::postgres::Connection& conn = job().pg();
    const PGTransactionStatusType status = conn.transaction_status();
    undo_ = {};
    std::string_view before, after;
    if (!one_transaction_ && status == PQTRANS_IDLE) {
      before = "BEGIN";
      after = "COMMIT";
      undo_ = "ROLLBACK";
    } else if (one_transaction_ && status == PQTRANS_INTRANS && continue_on_error_) {
      before = "SAVEPOINT quorsql_statement";
      after = "RELEASE SAVEPOINT quorsql_statement";
      undo_ = "ROLLBACK TO SAVEPOINT quorsql_statement";
    }
    const bool together = !undo_.empty() || (one_transaction_ && status == PQTRANS_INTRANS);
    engines::postgres::PipelineEnd end;
    bool reported = false;
    const auto report = [&](std::size_t k) {
      reported = true;
      finished(k);
    };
    try {
      if (together)
        return engines::postgres::run_pipeline(conn, sqls, before, after, tell_every, report);
      execute(std::string(sqls[0]));
      end.done = 1;
      report(0);
    } catch (const Error& e) {
      // Once statements were reported, the error is no one statement's:
      // it ends the run.
      if (reported) throw;
      // A session that cannot take the group: the first statement fails
      // with why, and the rest try on their own, unless the connection is
      // gone, which ends the run.
      end.failure = e;
    }
    return end;
  }
  bool lost(const Error& e) override {
    if (!session_) return false;
    if (connections::pg_connection_lost(e)) return true;
    try {
      return !session_->pg().connected();
    } catch (const Error&) {
      return true;  // no connection to be had
    }
  }
  bool transaction_ended(const Error& e) override {
    return one_transaction_ && session_ && session_->lost(e);
  }
  void after_failure() override {
    if (!undo_.empty() && session_ && session_->pg().transaction_status() == PQTRANS_INERROR)
      session_->execute(undo_);
  }

 private:
  // The session, or the failure of the \connect that left none.
  connections::Session& job() {
    if (!session_)
      throw Error::format("No database session: the script's line \"{}\" could not connect.",
                          failed_connect_);
    return *session_;
  }
  void send(const std::string& sql) {
    // A COPY from a pg_dump script carries its data lines after ";\n".
    const auto copy = script::copy_from_stdin_parts(sql);
    if (!copy) {
      job().execute(sql);
      return;
    }
    engines::postgres::copy_from_stdin(job().pg(), copy->command, {&copy->data, 1},
                                       "the data could not be sent");
  }
  void open(const std::string& database) {
    auto session = connections::Session::open(conn_, database);
    std::lock_guard lock(mu_);
    session_ = std::move(session);
    database_ = database;
  }
  void close() {
    std::unique_ptr<connections::Session> session;
    {
      std::lock_guard lock(mu_);
      session = std::move(session_);
    }
    // What the script set on its session must not reach the pool's next
    // borrower.
    if (session) session->discard();
  }

  records::Connection conn_;
  std::string database_;
  std::string failed_connect_;
  bool continue_on_error_;
  bool one_transaction_;
  std::optional<std::string> note_;
  std::string_view undo_;  // what ends a failure of the statements run together
  std::mutex mu_;          // the watchdog's thread interrupts the session
  std::unique_ptr<connections::Session> session_;
};

// SQLite on the job's session: the profile's file.
class SqliteSession : public Session {
 public:
  explicit SqliteSession(const RestoreRequest& r)
      : session_(connections::Session::open(r.conn, r.database)) {}
  void execute(const std::string& sql) override { session_->execute(sql); }
  void interrupt() override { session_->interrupt(); }
  bool transaction_ended(const Error& e) override { return session_->lost(e); }
  connections::Session& job() { return *session_; }

 private:
  std::unique_ptr<connections::Session> session_;
};

std::vector<std::string> mysql_init_statements(const RestoreRequest& r) {
  std::vector<std::string> init{"SET NAMES utf8mb4"};
  // The script runs under the server's own settings, as the stock client
  // runs it: a pooled session's PIPES_AS_CONCAT would turn its || into
  // concatenation and be stored with its routines, triggers and views, and
  // its time zone would move the TIMESTAMPs the script writes. A dump sets
  // what it needs itself. Over the tunnel these run after the endpoint's
  // own session settings, so both roads restore alike.
  init.push_back("SET SESSION sql_mode = @@GLOBAL.sql_mode");
  init.push_back("SET SESSION time_zone = @@GLOBAL.time_zone");
  if (r.set_max_packet) init.push_back("SET SESSION max_allowed_packet = 268435456");
  if (r.disable_fk_checks) {
    init.push_back("SET FOREIGN_KEY_CHECKS=0");
    init.push_back("SET UNIQUE_CHECKS=0");
  }
  return init;
}

// The MySQL family on either road: the session's script run takes the
// statements one at a time and answers for each (see MysqlScriptRun).
RestoreResult restore_mysql(connections::Session& job, const RestoreRequest& r,
                            const StatementPrepFlags& flags, std::uint64_t total,
                            std::chrono::milliseconds limit) {
  connections::MysqlSession& c = job.mysql();
  // The global packet limit is raised only when asked, and put back on
  // every way out of the run.
  std::optional<std::string> old_packet;
  if (r.set_max_packet) {
    try {
      const connections::MysqlResult packet = c.rows("SELECT @@GLOBAL.max_allowed_packet");
      if (!packet.rows.rows.empty()) old_packet = packet.rows.rows[0].at(0);
      c.execute("SET GLOBAL max_allowed_packet = 268435456");
    } catch (const Error&) {
      old_packet.reset();  // no privilege: the run goes on with the server's value
    }
  }
  struct PacketRestore {
    connections::MysqlSession& c;
    std::optional<std::string>& old;
    ~PacketRestore() {
      if (!old || !core::text_detail::all_digits(*old)) return;
      try {
        c.execute("SET GLOBAL max_allowed_packet = " + *old);
      } catch (...) {
        // Left raised: a larger limit refuses nothing, and the run's answer stands.
      }
    }
  } packet_restore{c, old_packet};
  Report report(total, r.continue_on_error, dialect_for(r.conn.db_type), limit);
  connections::MysqlScriptOptions options;
  options.time_limit = limit;
  options.one_transaction = r.autocommit.value_or(false);
  const bool holds = job.holds_across_requests();
  report.on_lost_connection(connections::mysql_connection_lost, options.one_transaction, holds);
  // Going on after a failure inside the one transaction: the engine says
  // whether the failure took the transaction with it (a deadlock), which
  // ends the run there, so nothing runs and commits outside it. Over the
  // tunnel the run's request ends the transaction anyway.
  const bool ask_engine = options.one_transaction && r.continue_on_error && holds;
  // Client lines that read other files go to the run unsent, as skipped
  // ones, so their outcomes keep their place among the statements'.
  std::map<std::uint64_t, Include> includes;
  connections::MysqlScriptRun run = c.script_run(
      [&](const connections::MysqlScriptOutcome& o) {
        if (auto it = includes.find(o.index); it != includes.end()) {
          const Include include = std::move(it->second);
          includes.erase(it);
          report.include(o.index, o.statement, include);
        } else if (o.skipped) {
          report.left_out(o.index, o.statement);
        } else {
          if (ask_engine && o.failure && !connections::mysql_connection_lost(*o.failure) &&
              !job.in_transaction())
            report.transaction_ended(o.index, o.statement, *o.failure);
          report.outcome(o.index, o.statement, o.failure, o.timed_out, !o.cause_follows);
        }
      },
      options);
  RunStatements statements(r, flags);
  std::string sql;
  bool left_out = false;
  std::optional<Include> include;
  for (std::uint64_t index = 0; statements.next(sql, left_out, include); ++index) {
    if (cancel_seen()) throw cancelled();
    if (include) {
      includes.emplace(index, std::move(*include));
      run.skip(std::move(sql));
    } else if (left_out) {
      run.skip(std::move(sql));
    } else {
      run.add(std::move(sql));
    }
  }
  run.finish();
  return {report.success(), total};
}

// Hands every GO batch of the script to `visit` in order, blank ones too:
// a file is read in blocks, so memory stays flat however large it is.
template <typename Visit>
void for_each_go_batch(const RestoreRequest& r, const Visit& visit) {
  script::GoBatchSplitter splitter;
  std::vector<std::string> batches;
  const auto hand_over = [&] {
    for (const std::string& b : batches) visit(b);
    batches.clear();
  };
  if (r.file_path) {
    script::ScriptByteSource source(*r.file_path);
    std::string block;
    while (source.read(block, kPieceSize)) {
      splitter.feed(block, batches);
      hand_over();
    }
  } else if (r.sql) {
    splitter.feed(*r.sql, batches);
  }
  splitter.finish(batches);
  hand_over();
}

// SQL Server runs the script as GO batches, each reported as the other
// engines report a statement. The script is read once before connecting:
// a file must be readable and UTF-8, which its batches are sent as, and
// the batches that are not blank give the total.
RestoreResult restore_mssql_script(const RestoreRequest& r, std::chrono::milliseconds limit) {
  std::uint64_t total = 0;
  std::uint64_t seen = 0;
  for_each_go_batch(r, [&](const std::string& batch) {
    ++seen;
    if (r.file_path && !core::is_valid_utf8(batch))
      throw Error::format("Cannot read the SQL file: batch {} is not valid UTF-8", seen);
    if (!core::trim_unicode_space(batch).empty()) ++total;
  });
  auto client = engines::mssql::mssql_connect(r.conn, r.database);
  Report report(total, r.continue_on_error, dialect_for(r.conn.db_type), limit);
  std::uint64_t index = 0;
  for_each_go_batch(r, [&](const std::string& batch) {
    const std::string_view text = core::trim_unicode_space(batch);
    if (text.empty()) return;
    if (cancel_seen()) throw cancelled();
    std::optional<Error> failure;
    try {
      engines::mssql::mssql_execute(client, text);
    } catch (const Error& e) {
      failure = e;
    }
    report.outcome(index++, text, failure ? &*failure : nullptr, false);
  });
  return {report.success(), total};
}

// The server's version text; empty when it cannot be read, so the
// statements are then prepared without version rules.
std::string server_version(connections::MysqlSession& session) {
  try {
    const connections::MysqlResult result = session.rows("SELECT VERSION()");
    return result.rows.rows.empty() ? "" : engines::text_at(result.rows.rows[0], 0);
  } catch (const Error&) {
    return {};
  }
}

}  // namespace

std::atomic<bool>& restore_cancel_requested() {
  static std::atomic<bool> flag{false};
  return flag;
}

void cancel_restore_database() {
  restore_cancel_requested().store(true, std::memory_order_relaxed);
}

RestoreResult run_restore(const RestoreRequest& r, std::chrono::milliseconds time_limit) {
  restore_cancel_requested().store(false, std::memory_order_relaxed);
  if (!r.file_path && (!r.sql || r.sql->empty()))
    throw Error("Nothing to restore: choose an SQL file or enter SQL text.");
  const records::DbType engine = r.conn.db_type;
  if (engine == records::DbType::mssql) return restore_mssql_script(r, time_limit);
  if (r.file_path) refuse_dump_archive(*r.file_path);
  const ScriptCounts counts = count_script(r);
  if (records::is_mysql_family(engine)) {
    const auto session = connections::Session::of(
        connections::MysqlSession::dedicated(r.conn, r.database, mysql_init_statements(r)));
    if (!session->carries_bytes() && !counts.all_utf8)
      throw Error(
          "The script holds bytes that are not UTF-8 (binary values or text of another character "
          "set), which the HTTP tunnel cannot carry as they stand; nothing was run. Restore it "
          "over a direct connection, or from a dump with binary values written in hex.");
    const StatementPrepFlags flags =
        detect_statement_flags(engine, server_version(session->mysql()), r.strip_definer);
    const std::uint64_t total = counts.total(flags, r.drop_if_exists);
    return restore_mysql(*session, r, flags, total, time_limit);
  }
  const StatementPrepFlags flags = detect_statement_flags(engine, "", r.strip_definer);
  const std::uint64_t total = counts.total(flags, r.drop_if_exists);
  RunStatements statements(r, flags);
  if (engine == records::DbType::postgres) {
    // DDL is transactional here, so the one transaction holds the whole
    // script; a script that opens and closes its own is refused, since its
    // COMMIT would end ours half way.
    const bool one_transaction = r.autocommit.value_or(false);
    if (one_transaction && counts.controls_transaction)
      throw Error(
          "The script has its own BEGIN, COMMIT or ROLLBACK, so it cannot run in one "
          "transaction; nothing was run. Run it without one transaction.");
    PgSession session(r);
    RestoreResult result{0, total};
    session.run([&] {
      result.success = run_restore_statements(session, statements, total, r.continue_on_error,
                                              time_limit, one_transaction);
    });
    return result;
  }
  // SQLite: one transaction unless asked otherwise or the script holds its
  // own; a failure that stops the run rolls it back.
  SqliteSession session(r);
  const bool one_transaction = r.autocommit.value_or(!counts.controls_transaction);
  ReadAheadStatements ahead(statements, total, core::event_sink_installed());
  RestoreResult result{0, total};
  const auto work = [&] {
    result.success = run_restore_statements(session, ahead, total, r.continue_on_error,
                                            time_limit, one_transaction);
  };
  if (one_transaction)
    session.job().transaction(work);
  else
    work();
  return result;
}

}  // namespace quorsql::restore
