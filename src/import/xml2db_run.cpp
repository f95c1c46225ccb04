/*
 * Carries an import from file to database. xml2db_analyze stops at the model and a preview of its
 * DDL, while xml2db_run builds the same model and then creates the tables, copies the rows and
 * adds the relations. The file is read twice in a run, once for the statistics and once for the
 * rows, which an ImportSink buffers per table. Failures up to the end of the copy end the run with
 * an Error; failures while adding relations are noted per table and the run goes on.
 */
#include "import/xml2db_run.hpp"

#include <fmt/core.h>

#include "catalog/sources.hpp"
#include "connections/session.hpp"
#include "core/error.hpp"
#include "core/events.hpp"
#include "import/row_import.hpp"
#include "import/xml2db_ddl.hpp"
#include "import/xml2db_json.hpp"
#include "import/xml2db_names.hpp"
#include "import/xml2db_xml.hpp"
#include "query/query_run.hpp"
#include "records/write.hpp"
#include "schema/sessions.hpp"

namespace quorsql::import {

namespace {

using records::DbType;

void emit_xml2db_progress(std::string_view status, std::string_view table, std::uint64_t rows_done,
                          std::uint64_t rows_total, std::string_view code,
                          const std::optional<std::string>& detail = std::nullopt) {
  const records::Xml2DbProgress p{std::string(table),  rows_done,         rows_total,
                                  std::string(status), std::string(code), detail};
  core::emit_event("xml2db-progress", records::to_json(p));
}

// The row import names a failed row "Red {}: {}"; here the row number of a
// buffer means nothing to the user, the server's text does.
std::string server_text(const std::string& row_error_text) {
  // "Red 12: Duplicate entry" becomes "Duplicate entry"; a text of any other shape is returned
  // whole.
  if (row_error_text.rfind("Red ", 0) == 0)
    if (const std::size_t colon = row_error_text.find(": "); colon != std::string::npos)
      return row_error_text.substr(colon + 2);
  return row_error_text;
}

// The database (MySQL family) or schema (PostgreSQL) the run's statements
// name, so a pooled session moved elsewhere cannot redirect them.
std::string statement_space(const records::Connection& conn, const std::string& database) {
  if (records::is_mysql_family(conn.db_type)) return database;
  if (conn.db_type == DbType::postgres)
    return schema::pg_current_schema(*connections::Session::open(conn, database));
  return {};
}

// One statement of the run on the target, its result discarded.
void exec_import_statement(const records::Connection& conn, const std::string& database,
                           const std::string& sql) {
  query::execute_any_engine(conn, database, sql);
}

void create_database(const records::Connection& conn, const std::string& database) {
  const std::string sql = import_create_database_sql(conn.db_type, database);
  switch (conn.db_type) {
    case DbType::postgres: {
      // PostgreSQL has no CREATE DATABASE IF NOT EXISTS, so the catalog is asked first. Both
      // statements run in the "postgres" database because the target may not exist yet; "master"
      // serves the same purpose for SQL Server.
      const auto found =
          catalog::pg_rows(conn, "postgres", "SELECT 1 FROM pg_database WHERE datname = $1 LIMIT 1",
                           {catalog::TextCell(database)});
      if (found.rows.empty()) query::execute_any_engine(conn, "postgres", sql);
      return;
    }
    case DbType::mssql:
      query::execute_any_engine(conn, "master", sql);
      return;
    default:
      query::mysql_exec(conn, "", sql);
  }
}

// The rebuild script in one transaction on a connection of its own, so a
// failure leaves the table as it was.
void run_sqlite_script(const records::Connection& conn, const std::string& script) {
  const auto session = connections::Session::open(conn, "");
  session->transaction([&] { session->execute(script); });
}

void copy_xml(const std::string& path, const Xml2DbModel& model, ImportSink& sink) {
  read_xml_rows(
      path, model,
      [&](std::size_t table, ImportRow cells) { sink.push_import_row(table, std::move(cells)); },
      [&] {
        // Buffered rows count as done here, so the figures move on between flushes instead of
        // jumping by whole batches.
        for (std::size_t t = 0; t < model.tables.size(); ++t)
          emit_xml2db_progress("copying", model.tables[t].name, sink.written(t) + sink.pending(t),
                               model.tables[t].est_rows, "copying");
      });
  // Writes what is left in buffers that never reached the batch size; without it the last rows of
  // a table would be lost.
  sink.flush_import_tables();
}

void json_copy_rows(const std::string& path, bool lines, const Xml2DbModel& model,
                    ImportSink& sink) {
  // The analysis counted the records; rows go to the sink as each is read.
  const std::uint64_t total = model.tables.empty() ? 0 : model.tables[0].est_rows;
  // Counts records, not rows, to match the root table's estimate. With 1200 records, events go out
  // at 500 and 1000 and the one after the loop reports 1200; at exactly 1000 that last one is
  // skipped as already sent.
  std::uint64_t done = 0;
  for_each_json_record(path, lines, model, [&](std::vector<JsonRecordRow>&& record) {
    for (auto& row : record) sink.push_import_row(row.table, std::move(row.cells));
    if (++done % 500 == 0)
      emit_xml2db_progress("copying", model.tables[0].name, done, total, "copying");
  });
  if (done % 500 != 0)
    emit_xml2db_progress("copying", model.tables[0].name, done, total, "copying");
  sink.flush_import_tables();
}

}  // namespace

// Shared by the preview and the run, so equal file, options and engine give equal table and column
// names. The engine matters to the model only through its identifier length limit.
Xml2DbModel analyze_import_file(const std::string& path, std::string_view prefix, DbType engine) {
  Xml2DbScan scan;
  switch (import_file_kind(path)) {
    case ImportFileKind::Json:
      scan = analyze_json_file(path, false);
      break;
    case ImportFileKind::JsonLines:
      scan = analyze_json_file(path, true);
      break;
    case ImportFileKind::Xml:
      scan = analyze_xml_file(path);
      break;
  }
  return build_xml2db_model(scan, prefix, engine);
}

std::string xml2db_analyze(const std::string& path, DbType engine,
                           const records::Xml2DbOptions& options) {
  const Xml2DbModel model =
      analyze_import_file(path, normalize_table_prefix(options.table_prefix), engine);
  records::Xml2DbAnalysis a;
  a.root = model.root;
  a.elements_scanned = model.elements_scanned;
  a.tables = import_table_summaries(model, engine);
  a.ddl = import_ddl_preview(model, engine, options);
  return records::to_json(a);
}

ImportSink::ImportSink(const records::Connection& conn, std::string database,
                       const Xml2DbModel& model, std::uint32_t batch_size)
    : conn_(conn),
      database_(std::move(database)),
      model_(model),
      batch_size_(batch_size == 0 ? 1 : batch_size),
      pending_(model.tables.size()),
      written_(model.tables.size(), 0) {}

// Each table is flushed on its own count, so child rows can be written before their parent row:
// with a batch size of 2, two children go out while their single root row still waits. A foreign
// key enforced during the copy would refuse them.
void ImportSink::push_import_row(std::size_t table, ImportRow cells) {
  pending_[table].push_back(std::move(cells));
  if (pending_[table].size() >= batch_size_) flush_import_table(table);
}

void ImportSink::flush_import_table(std::size_t table) {
  // The rows leave the buffer before the write, so after a failure they are neither tried again by
  // a later flush nor counted as pending.
  std::vector<ImportRow> rows = std::move(pending_[table]);
  pending_[table].clear();
  if (rows.empty()) return;
  if (conn_.db_type == DbType::mssql) {
    for (const auto& sql : mssql_insert_statements(model_, table, rows))
      query::execute_any_engine(conn_, database_, sql);
    // Added after the last statement of the batch, so a throw partway leaves the count unchanged.
    written_[table] += rows.size();
    return;
  }
  ImportRowsRequest r;
  r.conn = conn_;
  r.database = database_;
  r.table = model_.tables[table].name;
  r.columns = import_insert_columns(model_, table);
  r.rows = ImportRows(rows);
  rows.clear();
  r.on_duplicate = "insert";
  const records::ImportRowsResult result = import_rows_run(std::move(r));
  // The row import hands row failures back in its result instead of throwing them, so they must be
  // checked here; the first one ends the copy.
  if (!result.errors.empty()) throw Error(server_text(result.errors.front()));
  written_[table] += result.inserted;
}

void ImportSink::flush_import_tables() {
  for (std::size_t t = 0; t < pending_.size(); ++t) flush_import_table(t);
}

std::vector<Xml2DbTableResult> xml2db_run(const std::string& path, const records::Connection& conn,
                                          const std::string& database,
                                          const records::Xml2DbOptions& options) {
  const DbType engine = conn.db_type;
  emit_xml2db_progress("analyze", "", 0, 0, "analyzing");
  const Xml2DbModel model =
      analyze_import_file(path, normalize_table_prefix(options.table_prefix), engine);

  // A run without a database name has nothing to create: its tables go to
  // the profile's default database.
  if (options.create_database && engine != DbType::sqlite && !database.empty()) {
    emit_xml2db_progress("schema", "", 0, 0, "checkingDatabase");
    create_database(conn, database);
  }

  // Has to follow the creation of the database, since for PostgreSQL it opens a session on it.
  const std::string space = statement_space(conn, database);
  if (options.drop_existing) {
    // Runs backwards because parents come first in the model: children are dropped before the
    // tables they refer to. The decrement sits in the condition because the index is unsigned and
    // could not go below 0.
    for (std::size_t i = model.tables.size(); i-- > 0;) {
      try {
        exec_import_statement(conn, database, import_drop_table_sql(model, i, engine, space));
      } catch (const Error& e) {
        throw Error(fmt::format("DROP `{}` failed: {}", model.tables[i].name, e.text()));
      }
    }
  }
  // SQLite gets its references after the copy (import_sqlite_reference_rebuild).
  const bool sqlite_references = engine == DbType::sqlite && options.relations;
  for (std::size_t i = 0; i < model.tables.size(); ++i) {
    const std::string sql =
        import_create_table_sql(model, i, engine, options.relations && !sqlite_references, space);
    // Sent before the statement runs, so the SQL has been reported even when the creation fails.
    emit_xml2db_progress("schema", model.tables[i].name, 0, model.tables[i].est_rows,
                         "creatingTable", sql);
    try {
      exec_import_statement(conn, database, sql);
    } catch (const Error& e) {
      throw Error(fmt::format("CREATE TABLE `{}` failed: {}", model.tables[i].name, e.text()));
    }
  }

  ImportSink sink(conn, database, model, options.batch_size);
  switch (import_file_kind(path)) {
    case ImportFileKind::Json:
      json_copy_rows(path, false, model, sink);
      break;
    case ImportFileKind::JsonLines:
      json_copy_rows(path, true, model, sink);
      break;
    case ImportFileKind::Xml:
      copy_xml(path, model, sink);
      break;
  }

  std::vector<Xml2DbTableResult> results;
  for (std::size_t i = 0; i < model.tables.size(); ++i) {
    const Xml2DbTable& t = model.tables[i];
    Xml2DbTableResult item;
    item.table = t.name;
    item.rows_inserted = sink.written(i);
    std::vector<std::string> statements;
    // The rebuild must stay the first statement of its table: the loop below knows it by k == 0
    // and gives it the transaction that the others do not get. The root table has no parent and so
    // no rebuild.
    if (sqlite_references && t.parent)
      statements.push_back(import_sqlite_reference_rebuild(model, i));
    const auto relations = import_relation_statements(model, i, engine, options.relations, space);
    statements.insert(statements.end(), relations.begin(), relations.end());
    for (std::size_t k = 0; k < statements.size(); ++k) {
      const std::string& sql = statements[k];
      emit_xml2db_progress("schema", t.name, item.rows_inserted, t.est_rows, "addingRelations",
                           sql);
      try {
        if (sqlite_references && t.parent && k == 0)
          run_sqlite_script(conn, sql);
        else
          exec_import_statement(conn, database, sql);
      } catch (const Error& e) {
        // Caught rather than thrown, as the rows are already in place: the table's remaining
        // statements and the following tables still get their turn. When several statements fail,
        // the result holds the text of the last, while each has its own event.
        item.error = std::string("FK/index: ") + e.text();
        emit_xml2db_progress("error", t.name, item.rows_inserted, t.est_rows, "fkError", e.text());
      }
    }
    // Sent only when no statement of the table failed, so a table with an "error" event gets no
    // "done" event.
    if (!item.error) emit_xml2db_progress("done", t.name, item.rows_inserted, t.est_rows, "done");
    results.push_back(std::move(item));
  }
  return results;
}

std::string xml2db_results_json(const std::vector<Xml2DbTableResult>& results) {
  return records::to_json(results);
}

}  // namespace quorsql::import
