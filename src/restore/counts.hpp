// The first reading of a script, before anything connects: an unreadable
// or non-UTF-8 file, a pg_dump archive or a \\connect the run cannot follow
// fails here, and the counts give the run's total. Internal to the run;
// pure but for reading the file.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "restore/prepare.hpp"
#include "restore/run.hpp"

namespace quorsql::restore {

// Reads the whole script once before anything connects: an unreadable or
// non-UTF-8 file fails here, and the counts give `total` for every target.
struct ScriptCounts {
  std::uint64_t plain = 0, mariadb = 0, creates = 0;
  bool controls_transaction = false;
  // No statement holds bytes that are not UTF-8 (read for the MySQL family
  // only).
  bool all_utf8 = true;
  // Tables the script creates whose names differ only in case, each pair
  // as written, the earlier name first (read for the MySQL family only,
  // where a server that folds names would make them one table).
  std::vector<std::pair<std::string, std::string>> case_pairs;
  // The tables created so far, by the folded name: the name as written.
  std::unordered_map<std::string, std::string> created_tables;

  // A MySQL target counts the statements it leaves out too: each is reported.
  std::uint64_t total(const StatementPrepFlags& flags, bool drops) const {
    std::uint64_t kept = flags.mariadb_target ? mariadb : plain;
    return kept + (drops ? creates : 0);
  }
};

// A pg_dump archive (custom format: "PGDMP" first; tar format: a tar whose
// first member, toc.dat, starts so) is no script: refused with what it is.
void refuse_dump_archive(const std::string& path);

// The counts of the whole script, its included files with it (a large
// plain SQLite file counted in parts at once). Throws the reader's error.
ScriptCounts count_script(const RestoreRequest& r, script::ScriptDialect dialect);

}  // namespace quorsql::restore
