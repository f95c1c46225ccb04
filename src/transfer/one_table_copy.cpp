#include "transfer/one_table_copy.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <set>
#include <thread>

#include "catalog/columns.hpp"
#include "catalog/foreign_keys.hpp"
#include "catalog/sources.hpp"
#include "catalog/table_engine.hpp"
#include "connections/mysql/galera_rows.hpp"
#include "connections/mysql/mysql_session.hpp"
#include "connections/session.hpp"
#include "core/bounded_queue.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "dump_text/definition_retarget.hpp"
#include "dump_text/rows.hpp"
#include "engines/quote.hpp"
#include "scripting/pg_types.hpp"
#include "transfer/copy_statements.hpp"
#include "transfer/create_table.hpp"
#include "transfer/definer.hpp"
#include "transfer/exec_sql.hpp"
#include "transfer/index_statements.hpp"
#include "transfer/plan.hpp"
#include "transfer/prepare_table.hpp"
#include "transfer/program_end.hpp"
#include "transfer/row_stream.hpp"
#include "transfer/row_writer.hpp"
#include "transfer/table_counters.hpp"
#include "transfer/table_hierarchy.hpp"
#include "transfer/text_builders.hpp"
#include "transfer/zero_dates.hpp"

namespace quorsql::transfer {

using records::DbType;

namespace {

using Clock = std::chrono::steady_clock;
// "copying" events of one table are at most this close together.
constexpr auto kProgressInterval = std::chrono::milliseconds(250);

TableOptions source_table_options(connections::Session& src, const std::string& database,
                                  const std::string& table, bool engine_wanted,
                                  bool charset_wanted) {
  TableOptions o;
  if (!(engine_wanted || charset_wanted) || !records::is_mysql_family(src.engine())) return o;
  try {
    const auto rows = src.rows(
        "SELECT ENGINE, TABLE_COLLATION FROM information_schema.TABLES WHERE TABLE_SCHEMA = ? "
        "AND TABLE_NAME = ?",
        {database, table});
    if (rows.rows.empty()) return o;
    const auto engine = first_text(rows, 0);
    const auto collation = first_text(rows, 1);
    if (engine_wanted && engine && !engine->empty()) o.engine = *engine;
    if (charset_wanted && collation && !collation->empty()) {
      o.collation = *collation;
      o.charset = collation->substr(0, collation->find('_'));
    }
  } catch (const std::exception&) {
    // Without the lookup the table gets the destination's defaults.
  }
  return o;
}

// A trigger's definition and, from the MySQL family, the sql_mode it was
// created under.
struct TriggerDefinition {
  std::string text;
  std::optional<std::string> sql_mode;
};

TriggerDefinition trigger_definition(connections::Session& src, const std::string& db,
                                     const std::string& table, const std::string& name) {
  switch (src.engine()) {
    case DbType::mysql:
    case DbType::mariadb: {
      // Trigger | sql_mode | SQL Original Statement | ...
      const auto rows = src.rows("SHOW CREATE TRIGGER " + engines::quote_ident(DbType::mysql, db) +
                                 "." + engines::quote_ident(DbType::mysql, name));
      return {first_text(rows, 2).value_or(""), first_text(rows, 1)};
    }
    case DbType::postgres: {
      // Trigger names are per table in PostgreSQL. The trigger function comes
      // first, in the same text, so that the trigger finds it; both are
      // written for the destination's schema when they live in the source's.
      const auto rows = src.rows(
          "SELECT pg_get_triggerdef(t.oid, true), pg_get_functiondef(t.tgfoid), "
          "quote_ident(pn.nspname), pn.nspname = current_schema() FROM pg_trigger t JOIN pg_class "
          "c ON c.oid = t.tgrelid JOIN pg_namespace n ON n.oid = c.relnamespace JOIN pg_proc p ON "
          "p.oid = t.tgfoid JOIN pg_namespace pn ON pn.oid = p.pronamespace WHERE NOT "
          "t.tgisinternal AND t.tgname = $1 AND c.relname = $2 AND n.nspname = current_schema()",
          {name, table});
      if (rows.rows.empty() || rows.rows[0].size() < 4 || !rows.rows[0][0]) return {};
      const auto& row = rows.rows[0];
      std::string function = row[1].value_or("");
      if (row[3] == std::optional<std::string>("t"))
        function = unqualified_pg_routine(function, row[2].value_or(""));
      while (!function.empty() && core::is_ascii_space(function.back())) function.pop_back();
      if (function.empty()) return {*row[0], std::nullopt};
      return {function + ";\n" + *row[0], std::nullopt};
    }
    case DbType::sqlite:
      return {first_text(src.rows("SELECT sql FROM sqlite_master WHERE type='trigger' AND name = ?",
                                  {name}),
                         0)
                  .value_or(""),
              std::nullopt};
    case DbType::mssql:
      return {};
  }
  return {};
}

// The user types of the source's schema that the table's columns use,
// those they stand on first, each created where the destination's schema
// lacks a type of that name.
std::string pg_column_types_script(connections::Session& src, const std::string& table) {
  const auto oids = src.rows(
      "SELECT a.atttypid::text FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid JOIN "
      "pg_namespace n ON n.oid = c.relnamespace WHERE c.relname = $1 AND n.nspname = "
      "current_schema() AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
      {table});
  // The script reads each type's definition on the connection as it goes.
  return src.pg_statement([&](engines::postgres::Connection& pg) {
    scripting::PgTypeScript types(pg, DbType::postgres, scripting::PgTypeNames::current_schema);
    for (const auto& r : oids.rows) types.add(catalog::text_at(r, 0));
    return types.plain() + types.calling();
  });
}

// Runs each statement, reporting failures as "statement → error".
uint32_t run_reported(const records::Connection& dst, const std::string& db,
                      const std::vector<std::string>& statements,
                      std::vector<std::string>& warnings) {
  uint32_t ok = 0;
  for (const auto& s : statements) {
    try {
      transfer_exec_sql(dst, db, s);
      ++ok;
    } catch (const std::exception& e) {
      warnings.push_back(s + " → " + e.what());
    }
  }
  return ok;
}

void merge_zero_dates(std::vector<ZeroDateReport>& into, std::vector<ZeroDateReport> more) {
  for (auto& m : more) {
    auto it = std::find_if(into.begin(), into.end(),
                           [&](const ZeroDateReport& z) { return z.column == m.column; });
    if (it == into.end()) {
      into.push_back(std::move(m));
    } else {
      it->to_null += m.to_null;
      it->to_floor += m.to_floor;
      it->clamped += m.clamped;
    }
  }
}

// One chunk of rows on its way from the reading thread to the writing one,
// with what the reading thread already did to it: the zero dates it
// repaired and the rows in the writer's own form (encode()).
struct Chunk : RowChunk {
  std::vector<ZeroDateReport> zero_dates;
};

// Where the copy stopped, for its error: the failure and what of the
// table's rows the destination holds after it.
std::string stopped_text(const std::string& failure, std::optional<uint64_t> stored, uint64_t sent,
                         bool server_ended = false) {
  std::string_view said = failure;
  while (!said.empty() && said.back() == '.') said.remove_suffix(1);
  if (!stored)
    return fmt::format(
        "{}. The destination's answer to the COMMIT was lost: either all {} rows of this copy "
        "are stored or none.",
        said, sent);
  // Nothing sent yet: the failure says it all, on either road.
  if (*stored == 0 && sent == 0 && !server_ended) return failure;
  if (*stored == 0) return fmt::format("{}. No row of this copy was stored.", said);
  return fmt::format("{}. {} rows of this copy were stored; the rows after them were not.", said,
                     *stored);
}

class TableCopy {
 public:
  TableCopy(const Run& run, const std::string& table) : r_(run) { report_.table = table; }

  TableResult run() {
    if (auto error = prepare()) {
      emit("error", "error", *error, std::nullopt);
      return {only_error(*error), TableOutcome::not_read};
    }
    return copy_rows();
  }

 private:
  // The steps of a prepared table, in order: create (or empty) it, stream
  // the rows, counters, defaults and indexes, triggers.
  TableResult copy_rows() {
    if (r_.o.create_table) {
      try {
        create_table();
      } catch (const std::exception& e) {
        emit("error", "error", e.what(), std::nullopt);
        return {only_error(e.what()), TableOutcome::failed};
      }
    } else if (r_.o.truncate_before) {
      run_silent(r_.dst, r_.dst_db, {truncate_table_statement(report_.table, r_.dst.db_type)});
    }
    if (!r_.o.create_records) return {structure_only(), TableOutcome::copied};
    if (records::is_mysql_family(r_.dst.db_type)) {
      try {
        if (auto alone = connections::rows_stay_on_this_node(
                *connections::Session::open(r_.dst, r_.dst_db), r_.dst_db, report_.table))
          report_.warnings.push_back(std::move(*alone));
      } catch (const std::exception& e) {
        report_.warnings.push_back(fmt::format(
            "Whether the rows reach the cluster's other nodes could not be read: {}", e.what()));
      }
    }
    std::optional<std::string> refused;
    try {
      refused = stream_rows();
    } catch (const std::exception& e) {
      return fail(e.what());
    }
    if (auto error = restore_counters()) return fail(*error);
    run_statement_lists("info", true);
    if (r_.o.include_triggers && r_.same_engine()) {
      try {
        copy_triggers();
      } catch (const std::exception& e) {
        // The table holds its rows: its keys are still made.
        fail(refused ? fmt::format("{}; {}", e.what(), *refused) : std::string(e.what()));
        return {report_, TableOutcome::trigger_failed};
      }
    }
    report_.rows_transferred = rows_done_;
    // Refused rows fail the table, but only once its keys, indexes and
    // triggers are in place like those of any other table.
    if (refused) {
      report_.error = *refused;
      emit("error", "error", *refused, std::nullopt);
      return {report_, TableOutcome::rows_refused};
    }
    emit("done", "rowsTransferred", "", std::nullopt);
    return {report_, TableOutcome::copied};
  }

  // The columns, notes, index and default statements as the plan lists
  // them, and the drops of the indexes an existing table is given again.
  // The reason the table cannot be copied, if any.
  std::optional<std::string> prepare() {
    // Opening the source's session is the first read: its failure is the
    // table's, as any other read's.
    if (r_.src.db_type != DbType::mssql) try {
        source_ = connections::Session::open(r_.src, r_.src_db);
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
    auto prepared =
        prepare_table(r_.src, r_.src_db, report_.table, r_.dst.db_type, r_.version, r_.o, r_.tables,
                      *r_.index_names, r_.takes_history, source_.get());
    if (prepared.error) return prepared.error;
    if (r_.hierarchy_error)
      report_.warnings.push_back(TableHierarchy::read_failed_note(*r_.hierarchy_error));
    const DbType dst = r_.dst.db_type;
    columns_ = std::move(prepared.source_columns);
    prepared_ = std::move(prepared.arriving.columns);
    checks_ = std::move(prepared.arriving.checks);
    report_.changes = std::move(prepared.arriving.changes);
    for (auto& n : prepared.arriving.losses) report_.warnings.push_back(std::move(n));
    index_sql_ = std::move(prepared.index_sql);
    default_sql_ = std::move(prepared.default_sql);
    keeps_versioning_ = prepared.keeps_versioning;
    carries_history_ = prepared.carries_history;
    if (r_.o.include_indexes) {
      if (prepared.index_read_error) {
        report_.index_read_failed = true;
        report_.warnings.push_back(
            fmt::format("SHOW INDEX {} → {}", report_.table, *prepared.index_read_error));
      } else {
        for (auto& w : dropped_index_warnings(report_.table, prepared.indexes, dst))
          report_.warnings.push_back(std::move(w));
      }
      report_.indexes_found = static_cast<uint32_t>(index_sql_.size());
    }
    if (!r_.o.create_table && !index_sql_.empty())
      for (const auto& ix : prepared.indexes) {
        if (is_primary_key_index(ix)) continue;
        bool has_column = false;
        for (const auto& c : ix.columns) has_column |= !core::trim_ascii(c).empty();
        if (!has_column) continue;
        index_drops_.push_back(
            drop_index_statement(r_.index_names->name(ix.name, report_.table), report_.table, dst));
      }
    return std::nullopt;
  }

  TransferTableReport only_error(const std::string& error) {
    TransferTableReport r;
    r.table = report_.table;
    r.error = error;
    return r;
  }

  void emit(const char* status, const char* code, std::string message,
            std::optional<std::string> detail, bool counts = true) {
    TransferProgress p;
    p.table = report_.table;
    if (counts) {
      p.rows_done = rows_done_;
      p.rows_total = rows_total_;
    }
    p.status = status;
    p.code = code;
    p.message = std::move(message);
    p.detail = std::move(detail);
    r_.progress(p);
  }

  void create_table() {
    const auto& o = r_.o;
    const DbType src = r_.src.db_type;
    const DbType dst = r_.dst.db_type;
    const bool engine_wanted =
        o.include_engine && records::is_mysql_family(src) && records::is_mysql_family(dst);
    const bool charset_wanted = o.include_charset && r_.same_engine();
    // SQL Server has no session here: its tables get the destination's
    // defaults, as every table from outside the MySQL family does.
    auto options = source_ ? source_table_options(*source_, r_.src_db, report_.table, engine_wanted,
                                                  charset_wanted)
                           : TableOptions{};
    if (options.collation && !o.collation_map.empty())
      options = apply_collation_map_to_table_options(options, o.collation_map);
    const CreateTableFlags flags{o.drop_if_exists,
                                 o.include_auto_increment && !o.restore_auto_increment,
                                 o.include_defaults && inline_defaults(), o.restore_auto_increment};
    if (src == DbType::postgres && dst == DbType::postgres) {
      const auto types = pg_column_types_script(*source_, report_.table);
      if (!types.empty()) transfer_exec_sql(r_.dst, r_.dst_db, types);
    }
    std::string script =
        transfer_create_table_sql(report_.table, prepared_, dst, src, flags, options, checks_);
    if (src == DbType::postgres && dst == DbType::postgres)
      if (auto key = r_.hierarchy.kept_partition_key(report_.table))
        script += " PARTITION BY " + *key;
    if (keeps_versioning_) script += " WITH SYSTEM VERSIONING";
    if (dst == DbType::sqlite && o.include_foreign_keys) add_sqlite_foreign_keys(script);
    // An index an earlier run named like this table would refuse its DROP
    // TABLE; it belongs to a table of this run, which recreates it.
    if (o.drop_if_exists)
      if (auto in_the_way = r_.index_names->index_in_the_way(report_.table))
        run_silent(r_.dst, r_.dst_db,
                   {drop_index_statement(in_the_way->name, in_the_way->index_of, dst)});
    emit("schema", "creatingTable", "", script, false);
    transfer_exec_sql(r_.dst, r_.dst_db, script);
  }

  // SQLite adds no key to an existing table: the keys to tables of this
  // run go into its CREATE TABLE (SQLite checks them only when used, so
  // the order of the tables does not matter). The foreign-key phase counts
  // them.
  void add_sqlite_foreign_keys(std::string& script) {
    std::vector<records::ForeignKeyInfo> rows;
    try {
      for (const auto& fk : catalog::get_foreign_keys(r_.src, r_.src_db))
        if (core::iequals_ascii(fk.table_name, report_.table)) rows.push_back(fk);
    } catch (const std::exception&) {
      // The foreign-key phase reads them again and reports the failure.
      return;
    }
    std::string lines;
    for (const auto& g : group_foreign_keys(rows)) {
      if (g.columns.empty() || g.columns.size() != g.referenced_columns.size() ||
          !references_transferred(g, r_.tables))
        continue;
      ForeignKeyGroup named = g;
      named.constraint = fk_constraint_name(g.constraint, g.table);
      lines += ",\n  " + foreign_key_clause(named, DbType::sqlite);
    }
    const size_t end = script.rfind("\n)");
    if (!lines.empty() && end != std::string::npos) script.insert(end, lines);
  }

  // Defaults, index drops and indexes, after the rows or for a structure-only table.
  void run_statement_lists(const char* status, bool counts) {
    if (default_sql_.empty() && index_sql_.empty()) return;
    std::vector<std::string> all = default_sql_;
    all.insert(all.end(), index_sql_.begin(), index_sql_.end());
    emit(status, default_sql_.empty() ? "creatingIndexes" : "addingDefaults", "",
         core::join(all, ";\n"), counts);
    run_reported(r_.dst, r_.dst_db, default_sql_, report_.warnings);
    run_silent(r_.dst, r_.dst_db, index_drops_);
    report_.indexes_created = run_reported(r_.dst, r_.dst_db, index_sql_, report_.warnings);
  }

  TransferTableReport structure_only() {
    run_statement_lists("schema", false);
    emit("done", r_.o.create_table ? "structureOnly" : "indexesOnly",
         std::to_string(report_.indexes_created), std::nullopt, false);
    return report_;
  }

  TableResult fail(const std::string& error) {
    report_.error = error;
    report_.rows_transferred = rows_done_;
    emit("error", "error", error, std::nullopt);
    return {report_, TableOutcome::failed};
  }

  uint64_t destination_row_count(connections::Session& session) const {
    const auto rows =
        session.rows("SELECT COUNT(*) FROM " + engines::quote_ident(r_.dst.db_type, r_.dst_db) +
                     "." + engines::quote_ident(r_.dst.db_type, report_.table));
    const auto n = first_text(rows, 0);
    return n ? core::parse_integer<uint64_t>(*n).value_or(0) : 0;
  }

  // The rows of this copy a table without transactions kept past the
  // rollback, counted on a connection of its own (the copy's may be gone);
  // none when the count cannot be read, which says they may or may not be.
  std::optional<uint64_t> rows_kept_since(uint64_t before) const {
    try {
      const auto now = destination_row_count(*connections::Session::open(r_.dst, r_.dst_db));
      return now > before ? now - before : 0;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  // The rows the destination holds now: inside a transaction none until
  // it committed, otherwise every row sent.
  uint64_t rows_held(const TargetRowWriter& writer, bool committed) const {
    return r_.o.use_transaction && !committed ? 0 : writer.tally().sent;
  }

  // Streams the rows from the source session to the destination: a thread
  // of the copy reads while this one writes. The table's error when the
  // destination refused rows; throws what the read or the write threw,
  // with the report saying what stayed.
  std::optional<std::string> stream_rows() {
    const DbType src = r_.src.db_type;
    const DbType dst = r_.dst.db_type;
    // Earlier row versions arrive with the times that bound them.
    std::vector<records::ColumnInfo> columns = columns_;
    std::vector<std::string> session_init;
    if (carries_history_) {
      for (const char* name : {"row_start", "row_end"}) {
        records::ColumnInfo period;
        period.name = name;
        period.col_type = "timestamp(6)";
        columns.push_back(std::move(period));
      }
      session_init.push_back(kInsertHistorySql);
    }
    // One session writes the whole table, on a connection of its own
    // where a setting must not outlive the table.
    std::unique_ptr<connections::Session> session;
    try {
      if (dst != DbType::mssql)
        session = session_init.empty()
                      ? connections::Session::open(r_.dst, r_.dst_db)
                      : connections::Session::of(connections::MysqlSession::dedicated(
                            r_.dst, r_.dst_db, std::move(session_init)));
    } catch (const std::exception& e) {
      throw Error(stopped_text(e.what(), 0, 0));
    }
    std::vector<records::ColumnInfo> dst_columns;
    try {
      dst_columns = session ? catalog::table_columns(*session, r_.dst_db, report_.table)
                            : catalog::table_columns(r_.dst, r_.dst_db, report_.table);
    } catch (const std::exception&) {
      // Without them the values go in uncast.
    }
    const auto dst_types = find_column_type_ci(columns, dst_columns);
    std::vector<std::string> src_types;
    for (const auto& c : columns) src_types.push_back(c.col_type);
    emit("copying", "loadingData", "", std::nullopt, false);
    RowScope scope = r_.hierarchy.scope(report_.table);
    scope.all_versions = carries_history_;
    if (auto children = r_.hierarchy.child_rows_from(report_.table); !children.empty())
      report_.warnings.push_back(
          fmt::format("{} also receives the rows of {}, which are not in this transfer",
                      report_.table, core::join(children, ", ")));

    if (source_ && reads_pages_by_place(*source_, columns, scope))
      report_.warnings.push_back(fmt::format(
          "{} was read over the HTTP tunnel in pages by the place of its rows, each in a request "
          "of its own with no snapshot across them: rows changed while it was read may be "
          "missing from the copy or copied twice",
          report_.table));
    const size_t chunk = transfer_chunk_rows(dst, r_.o, columns.size());
    std::optional<TargetRowWriter> writer;
    bool one_transaction = false;
    bool written = false;  // every row went: a failure after it is the COMMIT's
    auto last_emit = Clock::now() - kProgressInterval;
    // A rollback leaves the rows of a table without transactions (MyISAM,
    // Aria): the rows it holds before and after tell what stayed.
    std::optional<uint64_t> held_before;
    try {
      one_transaction = r_.o.use_transaction && session && session->holds_across_requests();
      if (one_transaction && records::is_mysql_family(dst) &&
          !catalog::mysql_table_rolls_back(*session, r_.dst_db, report_.table))
        held_before = destination_row_count(*session);
      writer.emplace(session.get(), r_.dst, r_.dst_db, report_.table, columns, dst_types, r_.o);
      // At most a few chunks wait between the two threads. The reading one
      // also repairs the rows and puts them in the writer's form, so that
      // the destination is sent one chunk right after the other.
      core::BoundedQueue<Chunk> queue({.batch_items = 1, .batches = 4});
      std::thread reader([&] {
        try {
          stream_source_rows(
              source_.get(), r_.src, r_.src_db, report_.table, columns, dst, chunk,
              [&](std::vector<TransferRow>& rows) {
                std::optional<Chunk> c = queue.spare();
                if (!c) throw Error("The copy stopped.");
                // The reader fills the spare's rows next.
                c->rows.swap(rows);
                c->zero_dates = repair_zero_dates(c->rows, columns, src, dst, dst_types);
                bit_text_to_bytes(c->rows, src, dst, src_types);
                writer->encode(*c);
                if (!queue.push(std::move(*c))) throw Error("The copy stopped.");
              },
              scope);
          queue.close();
        } catch (...) {
          queue.close(std::current_exception());
        }
      });
      struct JoinReader {
        core::BoundedQueue<Chunk>& queue;
        std::thread& reader;
        ~JoinReader() {
          if (!reader.joinable()) return;
          queue.abandon();
          reader.join();
        }
      } join_reader{queue, reader};
      const NextChunk next = [&]() -> RowChunk* {
        // Stopped with the program as a failure is: what stays is said.
        if (TransferAtProgramEnd::stopping()) throw Error("The program was stopped");
        rows_done_ = rows_held(*writer, false);
        const auto now = Clock::now();
        if (rows_total_ > 0 && now - last_emit >= kProgressInterval) {
          last_emit = now;
          emit("copying", "copying", "", std::nullopt);
        }
        // The chunk written before goes back to the reader to be filled again.
        Chunk* current = queue.next();
        if (!current) return nullptr;
        rows_total_ += current->rows.size();
        merge_zero_dates(report_.zero_dates, std::move(current->zero_dates));
        return current;
      };
      const auto write = [&] {
        writer->write_all(next);
        rows_done_ = rows_held(*writer, false);
        reader.join();
        // What was read before a failed read arrives, as every chunk
        // written does; inside a transaction nothing does.
        queue.rethrow();
        writer->finish();
        written = true;
      };
      if (one_transaction)
        session->transaction(write);
      else
        write();
      rows_done_ = rows_held(*writer, true);
      emit("copying", "copying", "", std::nullopt);
    } catch (const std::exception& e) {
      // Inside a transaction nothing stays, unless the COMMIT's answer was
      // lost with the connection.
      std::optional<uint64_t> stored = writer ? rows_held(*writer, false) : 0;
      const auto* error = dynamic_cast<const Error*>(&e);
      const auto lost = [&](const Error& failure) {
        session->record_failure(failure);
        return session->lost(failure);
      };
      if (one_transaction && written && error &&
          !dynamic_cast<const connections::TransactionEnded*>(error) && lost(*error))
        stored.reset();
      else if (held_before)
        stored = rows_kept_since(*held_before);
      rows_done_ = stored.value_or(0);
      if (writer)
        for (auto& w : write_tally_warnings(writer->tally())) report_.warnings.push_back(w);
      // A transaction the server rolled back says what is stored even
      // before a row was counted as sent.
      const bool server_ended =
          error && (dynamic_cast<const connections::TransactionEnded*>(error) ||
                    error->sqlstate().starts_with("40"));
      throw Error(stopped_text(e.what(), stored, writer ? writer->tally().sent : 0, server_ended));
    }
    for (auto& w : write_tally_warnings(writer->tally())) report_.warnings.push_back(w);
    return failed_rows_error(writer->tally());
  }
  // Runs the counter steps; the error text of the first that failed.
  std::optional<std::string> restore_counters() {
    for (auto& step : counter_steps(r_, source_.get(), report_, prepared_)) {
      emit("info", "restoringAutoInc", step.column, step.sql);
      try {
        if (records::is_mysql_family(r_.dst.db_type)) {
          // A column made to count again would renumber its rows that hold 0.
          const auto session = connections::Session::open(r_.dst, r_.dst_db);
          session->mysql_statement([](connections::MysqlSession& m) { m.hold_keys_as_given(); });
          transfer_exec_sql(*session, step.sql);
          session->mysql_statement([](connections::MysqlSession& m) { m.put_back_settings(); });
        } else {
          transfer_exec_sql(r_.dst, r_.dst_db, step.sql);
        }
      } catch (const std::exception& e) {
        return e.what();
      }
      if (!step.made_sequence.empty()) r_.made_sequences->insert(step.made_sequence);
    }
    return std::nullopt;
  }

  void copy_triggers() {
    // SQL Server's triggers are not read.
    if (!source_) return;
    const auto names = list_table_triggers(*source_, r_.src_db, report_.table);
    // A trigger typed with its database's name (its own, its table's, in
    // its body) is made for the destination's.
    const bool family = records::is_mysql_family(r_.src.db_type);
    dump_text::DefinitionRetarget retarget(family ? r_.src_db : "", r_.dst_db, [&] {
      return source_->mysql_statement([&](connections::MysqlSession& s) {
        return dump_text::mysql_database_names(s, r_.src_db);
      });
    });
    for (const auto& name : names) {
      const auto definition = trigger_definition(*source_, r_.src_db, report_.table, name);
      if (core::trim_ascii(definition.text).empty()) continue;
      const auto moved = retarget(definition.text, "TRIGGER", definition.sql_mode);
      if (moved.kept)
        report_.warnings.push_back(name + ": " +
                                   dump_text::kept_reference_warning(*moved.kept, r_.src_db));
      auto text =
          apply_collation_map_to_text(adjust_definer(r_.definer, moved.text), r_.o.collation_map);
      if (r_.o.drop_if_exists) {
        const auto drop = drop_trigger_sql(r_.dst.db_type, name, report_.table);
        if (!drop.empty()) run_silent(r_.dst, r_.dst_db, {drop});
      }
      emit("info", "creatingTrigger", name, text);
      transfer_exec_definition(r_.dst, r_.dst_db, text, definition.sql_mode);
    }
  }
  // SQLite cannot add a default to an existing column, so defaults from
  // another engine go into its CREATE TABLE.
  bool inline_defaults() const { return r_.same_engine() || r_.dst.db_type == DbType::sqlite; }

  const Run& r_;
  // The session on the source, for every read of the table's own: opened
  // by prepare(), none for SQL Server, whose reads go through its client.
  std::unique_ptr<connections::Session> source_;
  TransferTableReport report_;
  std::vector<records::ColumnInfo> columns_;
  std::vector<records::ColumnInfo> prepared_;
  std::vector<CheckConstraint> checks_;
  std::vector<std::string> index_sql_;
  std::vector<std::string> index_drops_;
  std::vector<std::string> default_sql_;
  bool keeps_versioning_ = false;
  bool carries_history_ = false;
  uint64_t rows_done_ = 0;
  uint64_t rows_total_ = 0;
};

}  // namespace

TableResult copy_one_table(const Run& run, const std::string& table) {
  return TableCopy(run, table).run();
}

}  // namespace quorsql::transfer
