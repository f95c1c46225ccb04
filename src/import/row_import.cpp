#include "import/row_import.hpp"

#include <cctype>
#include <string>

#include <fmt/core.h>

#include "connections/connect_options.hpp"
#include "connections/session.hpp"
#include "core/error.hpp"
#include "import/made_table.hpp"
#include "import/mysql_rows.hpp"
#include "import/pg_rows.hpp"
#include "import/program_end.hpp"
#include "import/row_writer.hpp"
#include "import/run_ends.hpp"
#include "import/sqlite_rows.hpp"

namespace quorsql::import {

namespace {

using records::DbType;
using records::ImportRowsResult;

// `made` is set once the run's own CREATE has made the table it was asked
// to create.
ImportRowsResult import_on_engine(connections::Session& session, ImportRowsRequest& r,
                                  DuplicatePolicy policy, Tally& tally, bool& made) {
  switch (session.engine()) {
    case DbType::mysql:
    case DbType::mariadb:
      return import_mysql(session, r, policy, tally, made);
    case DbType::postgres:
      return import_pg(session, r, policy, tally, made);
    case DbType::sqlite:
      return import_sqlite(session, r, policy, tally, made);
    default:
      throw Error(connections::kMssqlNotYet);
  }
}

std::string without_full_stop(std::string text) {
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  return text;
}

// The run into a table it creates: every row stored, or no table left.
ImportRowsResult import_into_made_table(connections::Session& session, ImportRowsRequest& r,
                                        DuplicatePolicy policy) {
  Tally tally;
  tally.stop_at_first_failure();
  ImportRowsResult result;
  bool made = false, removed = false;
  try {
    result = import_on_engine(session, r, policy, tally, made);
  } catch (const Error& e) {
    // A table this run did not make is never removed.
    if (!made) throw;
    const std::string clause = remove_made_table(session, r, removed);
    // Rows written before the end went with the table.
    std::string text;
    if (cancel_asked(r) && removed)
      text = fmt::format("{}: no row was stored; {}.", kImportCancelled, clause);
    else if (removed)
      text = fmt::format("{}. No row is kept: {}.", without_full_stop(e.text()), clause);
    else
      text = fmt::format("{}. {}{}.", without_full_stop(e.text()),
                         static_cast<char>(std::toupper(static_cast<unsigned char>(clause[0]))),
                         clause.substr(1));
    throw Error(e.kind(), text, e.code(), e.sqlstate());
  }
  if (result.errors.empty()) return result;
  const std::string clause = remove_made_table(session, r, removed);
  ImportRowsResult refused;
  if (removed) {
    refused.errors.push_back(fmt::format(
        "No row was stored: a row did not fit the new table, so the import stopped there and {}.",
        clause));
  } else {
    // The rows before the failed one stay in a table that could not go.
    refused = result;
    refused.errors.insert(refused.errors.begin(),
                          fmt::format("The import stopped at a row that did not fit the new "
                                      "table, and {}.",
                                      clause));
    return refused;
  }
  for (auto& e : result.errors) refused.errors.push_back(std::move(e));
  return refused;
}

ImportRowsResult import_rows_body(ImportRowsRequest& r) {
  // The first block decides whether there is anything to write.
  if (r.more_rows && r.rows.empty()) {
    if (auto first = r.more_rows->next())
      r.rows = std::move(*first);
    else
      r.more_rows.reset();
  }
  if (r.rows.empty() && !r.create_table) return {};
  const DuplicatePolicy policy = duplicate_policy(r.on_duplicate);
  // Every statement of the run goes through its one session, the removal
  // of a table it made included (SQL Server is refused here).
  const auto session = connections::Session::open(r.conn, r.database);
  if (r.create_table) return import_into_made_table(*session, r, policy);
  Tally tally;
  bool made = false;
  return import_on_engine(*session, r, policy, tally, made);
}

}  // namespace

ImportRowsResult import_rows_run(ImportRowsRequest r) {
  ImportAtProgramEnd at_end(r);
  // Told at once: the session's wind-down after it may take a while, and a
  // cut meanwhile must not also say the run was cut off.
  r.keep_outcome = [&at_end](std::string outcome) { at_end.told(std::move(outcome)); };
  try {
    return import_rows_body(r);
  } catch (const Error& e) {
    at_end.ended(e);
    throw;
  }
}

}  // namespace quorsql::import
