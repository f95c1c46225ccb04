#include "restore/counts.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "restore/script_source.hpp"
#include "script/client_lines.hpp"
#include "script/script_bytes.hpp"
#include "script/statement_splitter.hpp"

namespace quorsql::restore {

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

namespace {

// At most this many pairs of names differing only in case are named.
constexpr std::size_t kCasePairsNamed = 10;

void note_created_table(ScriptCounts& c, const std::string& written) {
  // A name and its schema are both folded by such a server.
  const auto [at, fresh] = c.created_tables.try_emplace(core::ascii_lower(written), written);
  if (fresh || at->second == written) return;
  if (c.case_pairs.size() < kCasePairsNamed) c.case_pairs.emplace_back(at->second, written);
}

// What a part of a script read apart from the rest adds to the counts: the
// names its CREATE TABLEs write, in order, are noted once the parts before
// it are, so the pairs named are those of one reading from the start.
struct PartCounts {
  ScriptCounts counts;
  std::vector<std::string> created;
  bool includes = false;  // a line reads another file: counted in one reading instead
};

// A part that comes to hold a statement this large stops the counting in
// parts, which goes on in one reading: parts read at once would each hold
// a row of large values, and memory is bounded by one.
constexpr std::size_t kPartHoldsAtMost = 8u << 20;

// What the count keeps of each statement: its start, which tells all it
// reads (its kind, the table it creates), so a row of large values is
// never held (the splitter checks its bytes as they pass).
constexpr std::size_t kCountedBytes = 64 * 1024;

// Counts one split statement that is no client line reading a file; the
// names of the tables it creates go to `created` when given, else are
// noted at once. REQUIRES: `s` comes from a splitter that skims
// kCountedBytes.
void count_statement(ScriptCounts& c, const script::Statement& s, script::ScriptDialect dialect,
                     std::vector<std::string>* created = nullptr) {
  // Only the MySQL family's tunnel needs to know.
  if (dialect == script::ScriptDialect::mysql_family) c.all_utf8 = c.all_utf8 && s.all_utf8;
  // A DELIMITER line only changes how the script is cut: nothing runs.
  if (s.kind == script::StatementKind::delimiter) return;
  // A \connect the run could not follow is refused before anything runs.
  if (s.kind == script::StatementKind::psql_connect) script::psql_connect_database(s.text);
  StatementFate f = statement_fate(s.text, dialect);
  if (f.creates_table && dialect == script::ScriptDialect::mysql_family) {
    if (const auto t = create_table_target(s.text, dialect)) {
      std::string written = t->schema ? *t->schema + "." + t->name : t->name;
      if (created)
        created->push_back(std::move(written));
      else
        note_created_table(c, written);
    }
  }
  c.plain += f.kept_plain;
  c.mariadb += f.kept_mariadb;
  c.creates += f.kept_plain && f.creates_table;
  c.controls_transaction = c.controls_transaction || f.controls_transaction;
}

void add_counts(ScriptCounts& to, const PartCounts& part) {
  to.plain += part.counts.plain;
  to.mariadb += part.counts.mariadb;
  to.creates += part.counts.creates;
  to.controls_transaction = to.controls_transaction || part.counts.controls_transaction;
  to.all_utf8 = to.all_utf8 && part.counts.all_utf8;
  for (const std::string& written : part.created) note_created_table(to, written);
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
    throw Error(std::string(script::kCannotReadSqlFile).append(std::strerror(errno)));
  }
  std::FILE* file_ = nullptr;
  std::uint64_t left_;
};

// Counts one statement of a part: a line that reads another file stops
// the counting in parts (the statements it reads count where it stands).
void count_part_statement(PartCounts& part, const script::Statement& s,
                          script::ScriptDialect dialect, bool collect) {
  if (s.kind == script::StatementKind::include) {
    part.includes = true;
    return;
  }
  count_statement(part.counts, s, dialect, collect ? &part.created : nullptr);
}

// Splits bytes [from, to) of the file into `splitter`, counting each
// statement, without finishing it; the names of created tables are
// collected for later (`collect`) or noted in `part.counts` at once.
// With `large`, the reading stops once the splitter holds more than
// kPartHoldsAtMost, or another part has said so, and sets it.
void count_range(const std::string& path, std::uint64_t from, std::uint64_t to,
                 script::StatementSplitter& splitter, script::ScriptDialect dialect,
                 PartCounts& part, bool collect, std::atomic<bool>* large = nullptr) {
  FileRange range(path, from, to);
  std::string block;
  script::StatementBuffers ready;
  while (range.read(block) && !part.includes) {
    splitter.feed(block, ready);
    for (std::size_t i = 0; i < ready.count; ++i)
      count_part_statement(part, ready.items[i], dialect, collect);
    ready.count = 0;
    if (large &&
        (large->load(std::memory_order_relaxed) || splitter.held_bytes() > kPartHoldsAtMost)) {
      large->store(true, std::memory_order_relaxed);
      return;
    }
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

// The counts of a large plain SQLite or MySQL-family script file, read in
// parts at the same time, each split from the start of its own line on. A
// part whose start turns out not to lie between statements (the part before
// it does not end there, or ends with a DELIMITER of the script's own) is
// split again, on from the part before, so the counts are always those of
// one reading from the start. Nothing for a script that is not counted so
// (text, gzip, small, PostgreSQL, one with lines that read other files).
std::optional<ScriptCounts> count_in_parts(const RestoreRequest& r, script::ScriptDialect dialect) {
  const bool sqlite = r.conn.db_type == records::DbType::sqlite;
  if ((!sqlite && !records::is_mysql_family(r.conn.db_type)) || !r.file_path) return std::nullopt;
  const std::string& path = *r.file_path;
  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(path, ec);
  const unsigned cores = std::thread::hardware_concurrency();
  if (ec || size < kPartsFrom || cores < 2) return std::nullopt;
  if (script::ScriptByteSource(path).compressed()) return std::nullopt;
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
    PartCounts counts;
    std::exception_ptr failure;
  };
  std::vector<Part> done(starts.size() - 1);
  for (std::size_t k = 0; k < done.size(); ++k) {
    done[k].splitter = k == 0 ? std::make_unique<script::StatementSplitter>(dialect)
                              : std::make_unique<script::StatementSplitter>(
                                    dialect, script::StatementSplitter::FromMiddle{});
    done[k].splitter->skim(kCountedBytes);
  }
  std::atomic<bool> large{false};
  {
    std::vector<std::thread> threads;
    bool started = true;
    try {
      for (std::size_t k = 0; k < done.size(); ++k) {
        threads.emplace_back([&, k] {
          try {
            count_range(path, starts[k], starts[k + 1], *done[k].splitter, dialect, done[k].counts,
                        true, &large);
          } catch (...) {
            done[k].failure = std::current_exception();
          }
        });
      }
    } catch (const std::system_error&) {
      started = false;  // no threads to be had: one reading does it
    }
    for (std::thread& t : threads) t.join();
    if (!started || large) return std::nullopt;
  }
  PartCounts total;
  script::StatementSplitter* at = done[0].splitter.get();
  for (std::size_t k = 0; k < done.size(); ++k) {
    if (k > 0 && !at->between_statements()) {
      // The part began inside a statement: on from the part before.
      count_range(path, starts[k], starts[k + 1], *at, dialect, total, false);
      if (total.includes) return std::nullopt;
      continue;
    }
    if (done[k].failure) std::rethrow_exception(done[k].failure);
    if (done[k].counts.includes) return std::nullopt;
    add_counts(total.counts, done[k].counts);
    at = done[k].splitter.get();
  }
  script::StatementBuffers last;
  at->finish(last);
  for (std::size_t i = 0; i < last.count; ++i)
    count_part_statement(total, last.items[i], dialect, false);
  if (total.includes) return std::nullopt;
  return std::move(total.counts);
}

}  // namespace

ScriptCounts count_script(const RestoreRequest& r, script::ScriptDialect dialect) {
  if (auto counts = count_in_parts(r, dialect)) return *counts;
  ScriptStatements raw(r, dialect, kCountedBytes);
  ScriptCounts c;
  script::Statement s;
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
}  // namespace quorsql::restore
