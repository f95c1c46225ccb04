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

#include "restore/prepare.hpp"
#include "restore/read_ahead.hpp"
#include "restore/run.hpp"
#include "script/script_file_reader.hpp"
#include "script/statement.hpp"
#include "script/statement_splitter.hpp"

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
  // `skim`: each statement's text holds its first `skim` bytes alone (0:
  // whole statements), for a reader of their starts (the count).
  ScriptStatements(const RestoreRequest& r, script::ScriptDialect dialect, std::size_t skim = 0);

  // The next statement; `include` set when it is a client line that reads
  // another file, whose statements then follow when it is ok.
  bool next(script::Statement& statement, std::optional<Include>& include);

 private:
  struct File {
    std::unique_ptr<script::ScriptFileReader> reader;
    std::filesystem::path folder;
    std::filesystem::path path;
  };

  // True when `path` is one of the files being read: the same file under
  // any name (a link, another spelling of the folder) counts.
  bool being_read(const std::filesystem::path& path) const;

  // The folder a file's relative names are found in; the path as given
  // when the working folder cannot be read.
  static std::filesystem::path folder_of(const std::filesystem::path& file);

  bool next_raw(script::Statement& statement);

  Include open(const std::string& name, std::string_view line);

  script::ScriptDialect dialect_;
  std::size_t skim_;
  std::vector<File> files_;  // the script's own file first, then each file being read
  bool top_is_file_ = false;
  std::string_view text_;
  std::size_t pos_ = 0;
  script::StatementSplitter splitter_;
  std::vector<script::Statement> ready_;
  std::size_t at_ = 0;
  bool done_ = false;
};

// A statement to run, of its kind, as the run takes it from the script.
struct StatementToRun {
  script::Statement statement;
  // One the target has no form of (MariaDB sequences on MySQL), which the
  // run reports unrun.
  bool left_out = false;
  // Set for a client line that reads another file, which the run reports
  // and does not send.
  std::optional<Include> include;
};

// Prepared statements with the DROPs put in, in run order.
class RunStatements {
 public:
  RunStatements(const RestoreRequest& r, const StatementPrepFlags& flags,
                script::ScriptDialect dialect);

  // The next statement to run into `next`; false at the end.
  bool next(StatementToRun& next);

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
  ReadAheadStatements(RunStatements& statements, std::uint64_t total, bool build_events);

  // Swaps the statement into `next`, whose old text goes back to the
  // reading thread: memory is freed where it was taken.
  bool next(StatementToRun& next);

  // The event of statement `index`, the last one given, for the case that
  // it ran without failure or note; empty when none was built. Valid until
  // the next call of next(): its memory goes back to the reading thread
  // with the statement, to be written over there.
  std::string_view done_event(std::uint64_t index) const;

  script::ScriptDialect dialect() const { return dialect_; }

 private:
  struct Next {
    StatementToRun taken;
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
