#include "transfer/table_copy.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <set>
#include <thread>

#include "catalog/columns.hpp"
#include "catalog/foreign_keys.hpp"
#include "catalog/sources.hpp"
#include "catalog/table_engine.hpp"
#include "connections/galera_rows.hpp"
#include "connections/mysql_session.hpp"
#include "connections/pool_registry.hpp"
#include "connections/server_version.hpp"
#include "connections/session.hpp"
#include "core/chunk_queue.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "engines/mssql/mssql_client.hpp"
#include "engines/quote.hpp"
#include "scripting/pg_types.hpp"
#include "transfer/copy_statements.hpp"
#include "transfer/create_table.hpp"
#include "transfer/definer.hpp"
#include "transfer/destination_columns.hpp"
#include "transfer/exec_sql.hpp"
#include "transfer/index_names.hpp"
#include "transfer/index_statements.hpp"
#include "transfer/plan.hpp"
#include "transfer/prepare_table.hpp"
#include "transfer/row_stream.hpp"
#include "transfer/row_writer.hpp"
#include "transfer/same_database.hpp"
#include "transfer/source_session.hpp"
#include "transfer/table_hierarchy.hpp"
#include "transfer/text_builders.hpp"
#include "transfer/type_mapping.hpp"
#include "transfer/zero_dates.hpp"

namespace quorsql::transfer {

using records::DbType;

namespace {

using Clock = std::chrono::steady_clock;
// "copying" events of one table are at most this close together.
constexpr auto kProgressInterval = std::chrono::milliseconds(250);

bool any_name_ci(const std::vector<std::string>& names, std::string_view name) {
  for (const auto& n : names)
    if (core::iequals_ascii(n, name)) return true;
  return false;
}

void ensure_database(const records::Connection& dst, const std::string& db) {
  switch (dst.db_type) {
    case DbType::mysql:
    case DbType::mariadb: {
      const auto sql = "CREATE DATABASE IF NOT EXISTS " + engines::quote_ident(DbType::mysql, db);
      connections::MysqlSession(dst, "").execute(sql);
      return;
    }
    case DbType::postgres: {
      const auto pool = connections::get_pg_pool(dst, "postgres");
      auto lease = pool->acquire();
      const auto found =
          lease->execute_params("SELECT 1 FROM pg_database WHERE datname = $1", {db});
      if (found.size() == 0)
        lease->execute("CREATE DATABASE " + engines::quote_ident(DbType::postgres, db));
      return;
    }
    case DbType::sqlite:
      return;
    case DbType::mssql: {
      std::string literal;
      for (char c : db) literal += c == '\'' ? std::string("''") : std::string(1, c);
      engines::mssql::mssql_run_query(dst, "master",
                                      "IF DB_ID(N'" + literal + "') IS NULL CREATE DATABASE " +
                                          engines::quote_ident(DbType::mssql, db),
                                      {});
      return;
    }
  }
}

std::optional<std::string> first_text(const catalog::TextRows& rows, size_t column) {
  if (rows.rows.empty() || rows.rows[0].size() <= column) return std::nullopt;
  return rows.rows[0][column];
}

TableOptions source_table_options(SourceSession& src, const std::string& table,
                                  bool engine_wanted, bool charset_wanted) {
  TableOptions o;
  if (!(engine_wanted || charset_wanted) || !records::is_mysql_family(src.engine())) return o;
  try {
    const auto rows = src.rows(
        "SELECT ENGINE, TABLE_COLLATION FROM information_schema.TABLES WHERE TABLE_SCHEMA = ? "
        "AND TABLE_NAME = ?",
        {src.database(), table});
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

TriggerDefinition trigger_definition(SourceSession& src, const std::string& table,
                                     const std::string& name) {
  const std::string& db = src.database();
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
std::string pg_column_types_script(SourceSession& src, const std::string& table) {
  scripting::PgTypeScript types(src.pg(), DbType::postgres,
                                scripting::PgTypeNames::current_schema);
  const auto oids = src.rows(
      "SELECT a.atttypid::text FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid JOIN "
      "pg_namespace n ON n.oid = c.relnamespace WHERE c.relname = $1 AND n.nspname = "
      "current_schema() AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
      {table});
  for (const auto& r : oids.rows) types.add(catalog::text_at(r, 0));
  return types.plain() + types.calling();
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

void run_silent(const records::Connection& dst, const std::string& db,
                const std::vector<std::string>& statements) {
  for (const auto& s : statements) try {
      transfer_exec_sql(dst, db, s);
    } catch (const std::exception&) {
      // Dropping what may not exist.
    }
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
std::string stopped_text(const std::string& failure, std::optional<uint64_t> stored,
                         uint64_t sent, bool server_ended = false) {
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

struct Run {
  const records::Connection& src;
  const std::string& src_db;
  const records::Connection& dst;
  const std::string& dst_db;
  const records::TransferOptions& o;
  const ProgressSink& progress;
  DefinerMode definer;
  connections::MysqlVersion version;
  const std::vector<std::string>& tables;
  TableHierarchy hierarchy;
  // Filled table by table as the copy names their indexes.
  IndexNames* index_names = nullptr;
  bool takes_history = false;
  // The source's inheritance could not be read: every table says so.
  std::optional<std::string> hierarchy_error;
  // Between PostgreSQL servers: the source sequences (regclass text) whose
  // copy exists on the destination, so that the next table counting from
  // one counts from the same copy.
  std::set<std::string>* made_sequences = nullptr;

  bool same_engine() const { return src.db_type == dst.db_type; }
};

// How one table's copy ended, for the run that goes on or stops.
enum class TableOutcome {
  copied,        // everything asked for arrived (or the structure alone)
  not_read,      // the source's columns could not be read: nothing was written
  failed,        // a step on the destination failed
  rows_refused,  // complete but for rows the destination refused
};

// A failure on the destination ends a run that does not continue on errors.
bool stops_the_run(TableOutcome outcome) {
  return outcome == TableOutcome::failed || outcome == TableOutcome::rows_refused;
}

struct TableResult {
  TransferTableReport report;
  TableOutcome outcome;
};

class TableCopy {
 public:
  TableCopy(const Run& run, const std::string& table)
      : r_(run), source_(run.src, run.src_db) {
    report_.table = table;
  }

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
        if (auto alone = connections::rows_stay_on_this_node(*connections::Session::open(r_.dst, r_.dst_db), r_.dst_db, report_.table))
          report_.warnings.push_back(std::move(*alone));
      } catch (const std::exception& e) {
        report_.warnings.push_back(
            fmt::format("Whether the rows reach the cluster's other nodes could not be read: {}",
                        e.what()));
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
        return fail(e.what());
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
    connections::Session* source = nullptr;
    if (r_.src.db_type != DbType::mssql) try {
        source = &source_.session();
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
    auto prepared = prepare_table(r_.src, r_.src_db, report_.table, r_.dst.db_type, r_.version,
                                  r_.o, r_.tables, *r_.index_names, r_.takes_history, source);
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
        index_drops_.push_back(drop_index_statement(r_.index_names->name(ix.name, report_.table),
                                                    report_.table, dst));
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
    auto options = source_table_options(source_, report_.table, engine_wanted, charset_wanted);
    if (options.collation && !o.collation_map.empty())
      options = apply_collation_map_to_table_options(options, o.collation_map);
    const CreateTableFlags flags{o.drop_if_exists,
                                 o.include_auto_increment && !o.restore_auto_increment,
                                 o.include_defaults && inline_defaults(), o.restore_auto_increment};
    if (src == DbType::postgres && dst == DbType::postgres) {
      const auto types = pg_column_types_script(source_, report_.table);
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
          !any_name_ci(r_.tables, g.referenced_table))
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
    const auto rows = session.rows("SELECT COUNT(*) FROM " +
                                   engines::quote_ident(r_.dst.db_type, r_.dst_db) + "." +
                                   engines::quote_ident(r_.dst.db_type, report_.table));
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
      report_.warnings.push_back(fmt::format(
          "{} also receives the rows of {}, which are not in this transfer",
          report_.table, core::join(children, ", ")));

    if (reads_pages_by_place(source_, columns, scope))
      report_.warnings.push_back(fmt::format(
          "{} was read over the HTTP tunnel in pages by the place of its rows, each in a request "
          "of its own with no snapshot across them: rows changed while it was read may be "
          "missing from the copy or copied twice",
          report_.table));
    const size_t chunk = transfer_chunk_rows(dst, r_.o, columns.size());
    std::optional<TargetRowWriter> writer;
    bool in_transaction = false;
    bool written = false;  // every row went: a failure after it is the COMMIT's
    auto last_emit = Clock::now() - kProgressInterval;
    // A rollback leaves the rows of a table without transactions (MyISAM,
    // Aria): the rows it holds before and after tell what stayed.
    std::optional<uint64_t> held_before;
    try {
      in_transaction = r_.o.use_transaction && session && session->holds_across_requests();
      if (in_transaction && records::is_mysql_family(dst) &&
          !catalog::mysql_table_rolls_back(*session, r_.dst_db, report_.table))
        held_before = destination_row_count(*session);
      writer.emplace(session.get(), r_.dst, r_.dst_db, report_.table, columns, dst_types, r_.o);
      // At most a few chunks wait between the two threads. The reading one
      // also repairs the rows and puts them in the writer's form, so that
      // the destination is sent one chunk right after the other.
      core::ChunkQueue<Chunk> queue;
      std::thread reader([&] {
        try {
          stream_source_rows(
              source_, report_.table, columns, dst, chunk,
              [&](std::vector<TransferRow>& rows) {
                Chunk c = queue.spare();
                // The reader fills the spare's rows next.
                c.rows.swap(rows);
                c.zero_dates = repair_zero_dates(c.rows, columns, src, dst, dst_types);
                bit_text_to_bytes(c.rows, src, dst, src_types);
                writer->encode(c);
                if (!queue.push(std::move(c))) throw Error("The copy stopped.");
              },
              scope);
          queue.close(nullptr);
        } catch (...) {
          queue.close(std::current_exception());
        }
      });
      struct JoinReader {
        core::ChunkQueue<Chunk>& queue;
        std::thread& reader;
        ~JoinReader() {
          if (!reader.joinable()) return;
          queue.abandon();
          reader.join();
        }
      } join_reader{queue, reader};
      std::optional<Chunk> current;
      const NextChunk next = [&]() -> RowChunk* {
        if (current) queue.recycle(std::move(*current));
        rows_done_ = rows_held(*writer, false);
        const auto now = Clock::now();
        if (rows_total_ > 0 && now - last_emit >= kProgressInterval) {
          last_emit = now;
          emit("copying", "copying", "", std::nullopt);
        }
        current = queue.pop();
        if (!current) return nullptr;
        rows_total_ += current->rows.size();
        merge_zero_dates(report_.zero_dates, std::move(current->zero_dates));
        return &*current;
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
      if (in_transaction)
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
      if (in_transaction && written && error &&
          !dynamic_cast<const connections::TransactionEnded*>(error) && session->lost(*error))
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

  // One statement that sets a counter.
  struct CounterStep {
    std::string column;
    std::string sql;
    std::string made_sequence;  // the source sequence it copies, if any
  };

  // How a PostgreSQL column counts on the source: an identity ('a' always,
  // 'd' by default), or the sequence its default takes nextval of, with
  // the column that owns it (a serial's own, or an inheriting table's
  // parent's).
  struct PgCounterForm {
    std::string identity;
    std::string sequence;  // regclass text, empty when none
    std::string sequence_name;
    std::string sequence_type;
    std::string owner_table;
    std::string owner_column;
    // pg_sequence's settings: step, bounds, start, cache, cycle.
    std::vector<std::string> settings;
  };

  std::optional<PgCounterForm> pg_counter_form(const records::ColumnInfo& column) {
    try {
      const auto rows = source_.rows(
          "SELECT a.attidentity::text, s.oid::regclass::text, s.relname, format_type(q.seqtypid, "
          "NULL), t.relname, oa.attname, q.seqincrement, q.seqmin, q.seqmax, q.seqstart, q.seqcache, "
          "q.seqcycle FROM pg_attribute a LEFT JOIN pg_attrdef ad ON ad.adrelid "
          "= a.attrelid AND ad.adnum = a.attnum LEFT JOIN LATERAL (SELECT d.refobjid FROM "
          "pg_depend d JOIN pg_class k ON k.oid = d.refobjid AND k.relkind = 'S' WHERE d.classid "
          "= 'pg_attrdef'::regclass AND d.objid = ad.oid AND d.refclassid = 'pg_class'::regclass "
          "LIMIT 1) ds ON true LEFT JOIN pg_class s ON s.oid = ds.refobjid LEFT JOIN pg_sequence "
          "q ON q.seqrelid = s.oid LEFT JOIN pg_depend o ON o.classid = 'pg_class'::regclass AND "
          "o.objid = s.oid AND o.refclassid = 'pg_class'::regclass AND o.deptype = 'a' LEFT JOIN "
          "pg_class t ON t.oid = o.refobjid LEFT JOIN pg_attribute oa ON oa.attrelid = "
          "o.refobjid AND oa.attnum = o.refobjsubid WHERE a.attrelid = $1::regclass AND "
          "a.attname = $2",
          {engines::quote_ident(DbType::postgres, report_.table), column.name});
      if (!rows.rows.empty()) {
        const auto& r = rows.rows[0];
        PgCounterForm form{catalog::text_at(r, 0), catalog::text_at(r, 1),
                           catalog::text_at(r, 2), catalog::text_at(r, 3),
                           catalog::text_at(r, 4), catalog::text_at(r, 5), {}};
        for (size_t i = 6; i < 12; ++i) form.settings.push_back(catalog::text_at(r, i));
        return form;
      }
      unread_counter(column, "no such column");
    } catch (const std::exception& e) {
      unread_counter(column, e.what());
    }
    return std::nullopt;
  }

  // An identity column's sequence settings and next value on the source;
  // none when they cannot be read (the identity then takes the defaults).
  std::optional<PgSequenceCounter> pg_identity_settings(const records::ColumnInfo& c,
                                                        std::optional<uint64_t> next) {
    try {
      const auto rows = source_.rows(
          "SELECT q.seqincrement, q.seqmin, q.seqmax, q.seqstart, q.seqcache, q.seqcycle, "
          "pg_get_serial_sequence($1, $2) FROM pg_sequence q WHERE q.seqrelid = "
          "pg_get_serial_sequence($1, $2)::regclass",
          {engines::quote_ident(DbType::postgres, report_.table), c.name});
      if (rows.rows.empty()) return std::nullopt;
      const auto& r = rows.rows[0];
      PgSequenceCounter k;
      k.table = report_.table;
      k.column = c.name;
      k.source_next = next;
      k.increment = catalog::text_at(r, 0);
      k.min_value = catalog::text_at(r, 1);
      k.max_value = catalog::text_at(r, 2);
      k.start = catalog::text_at(r, 3);
      k.cache = catalog::text_at(r, 4);
      k.cycle = catalog::text_at(r, 5);
      k.next_value = pg_sequence_next(catalog::text_at(r, 6), k.increment);
      return k;
    } catch (const std::exception& e) {
      report_.warnings.push_back(fmt::format(
          "{}: the settings of the source's identity could not be read, it counts with the "
          "defaults: {}",
          c.name, e.what()));
      return std::nullopt;
    }
  }

  // The value the source sequence gives next, a step past where it
  // stands; none when it cannot be read (or would pass its type).
  std::optional<int64_t> pg_sequence_next(const std::string& sequence,
                                          const std::string& increment) {
    if (!core::parse_integer<int64_t>(increment)) return std::nullopt;
    try {
      const auto text = first_text(
          source_.rows("SELECT CASE WHEN is_called THEN last_value + " + increment +
                       " ELSE last_value END FROM " + sequence),
          0);
      return text ? core::parse_integer<int64_t>(*text) : std::nullopt;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  // Unread, the column still counts, as an identity, and says so.
  void unread_counter(const records::ColumnInfo& column, std::string_view why) {
    report_.warnings.push_back(
        fmt::format("{}: the source's counter could not be read, it arrives as an identity: {}",
                    column.name, why));
  }

  // Within PostgreSQL a counter keeps its form: an identity as it was, a
  // sequence default from a copy of its sequence, shared by the copied
  // tables that share it on the source.
  CounterStep pg_same_form_counter(const records::ColumnInfo& c) {
    const auto next = source_next_counter(c);
    const auto form = pg_counter_form(c);
    if (form && !form->identity.empty())
      if (auto k = pg_identity_settings(c, next))
        return {c.name, pg_identity_counter_statement(*k, form->identity == "a"), {}};
    if (!form || !form->identity.empty() || form->sequence.empty())
      return {c.name,
              pg_counter_statement(report_.table, c.name, next, form && form->identity == "a"),
              {}};
    const bool own = form->owner_table == report_.table && form->owner_column == c.name;
    const bool owner_copied =
        !own && !form->owner_table.empty() && any_name_ci(r_.tables, form->owner_table);
    const bool made = r_.made_sequences->count(form->sequence) > 0;
    PgSequenceCounter k;
    k.table = report_.table;
    k.column = c.name;
    k.sequence = r_.index_names->sequence_name(form->sequence, form->sequence_name, report_.table);
    k.sequence_type = form->sequence_type.empty()
                          ? transfer_map_type(DbType::postgres, DbType::postgres, c.col_type)
                          : form->sequence_type;
    k.create = !made;
    // A sequence belongs to the column that owns it on the source, or to
    // the copy's first user when that column stays behind.
    k.owned = own || (!made && !owner_copied);
    k.source_next = next;
    if (form->settings.size() == 6) {
      k.increment = form->settings[0];
      k.min_value = form->settings[1];
      k.max_value = form->settings[2];
      k.start = form->settings[3];
      k.cache = form->settings[4];
      k.cycle = form->settings[5];
      k.next_value = pg_sequence_next(form->sequence, k.increment);
    }
    return {c.name, pg_sequence_counter_statement(k), form->sequence};
  }

  // The counter statements of the destination's engine, in order: on the
  // MySQL family the AUTO_INCREMENT put back on its column and the next
  // value the source's counter gives; on PostgreSQL an identity per
  // counting column of an integer type, or from PostgreSQL the counter in
  // its source form.
  std::vector<CounterStep> counter_steps() {
    const auto& o = r_.o;
    const DbType src = r_.src.db_type;
    const DbType dst = r_.dst.db_type;
    const bool counters = (o.include_auto_increment || o.restore_auto_increment) && o.create_table;
    std::vector<CounterStep> steps;
    if (records::is_mysql_family(dst)) {
      if (o.restore_auto_increment)
        for (const auto& c : prepared_)
          if (c.auto_increment)
            steps.push_back({c.name,
                             restore_auto_increment_statement(
                                 report_.table, c, transfer_map_type(src, dst, c.col_type)),
                             {}});
      // The counter goes on where the source's would, gaps after the largest
      // key included (the server never sets it below that key).
      if (counters)
        for (const auto& c : prepared_) {
          if (!c.auto_increment) continue;
          if (const auto next = source_next_counter(c))
            steps.push_back({c.name, mysql_counter_statement(report_.table, *next), {}});
          break;
        }
    } else if (dst == DbType::sqlite && src != DbType::sqlite && counters) {
      // Only the AUTOINCREMENT key has a counter to set.
      for (const auto& c : prepared_)
        if (c.auto_increment && sqlite_counts(c, prepared_))
          if (const auto next = source_next_counter(c))
            steps.push_back({c.name, sqlite_counter_statement(report_.table, *next), {}});
    } else if (dst == DbType::postgres && counters) {
      // A counter of another type is among the losses (counterDropped).
      for (const auto& c : prepared_) {
        if (!c.auto_increment || !pg_integer_type(transfer_map_type(src, dst, c.col_type)))
          continue;
        if (src == DbType::postgres)
          steps.push_back(pg_same_form_counter(c));
        else
          steps.push_back(
              {c.name, pg_counter_statement(report_.table, c.name, source_next_counter(c)), {}});
      }
    }
    return steps;
  }

  // Runs the counter steps; the error text of the first that failed.
  std::optional<std::string> restore_counters() {
    for (auto& step : counter_steps()) {
      emit("info", "restoringAutoInc", step.column, step.sql);
      try {
        transfer_exec_sql(r_.dst, r_.dst_db, step.sql);
      } catch (const std::exception& e) {
        return e.what();
      }
      if (!step.made_sequence.empty()) r_.made_sequences->insert(step.made_sequence);
    }
    return std::nullopt;
  }

  void copy_triggers() {
    const auto names = table_trigger_names(source_, report_.table);
    for (const auto& name : names) {
      const auto definition = trigger_definition(source_, report_.table, name);
      if (core::trim_ascii(definition.text).empty()) continue;
      auto text = apply_collation_map_to_text(adjust_definer(r_.definer, definition.text),
                                              r_.o.collation_map);
      if (r_.o.drop_if_exists) {
        const auto drop = drop_trigger_sql(r_.dst.db_type, name, report_.table);
        if (!drop.empty()) run_silent(r_.dst, r_.dst_db, {drop});
      }
      emit("info", "creatingTrigger", name, text);
      transfer_exec_definition(r_.dst, r_.dst_db, text, definition.sql_mode);
    }
  }

  // The value the source's counter of `column` gives next; none when it
  // cannot be read (the destination then goes on after the largest key).
  std::optional<uint64_t> source_next_counter(const records::ColumnInfo& column) {
    try {
      std::optional<std::string> text;
      switch (r_.src.db_type) {
        case DbType::mysql:
        case DbType::mariadb:
          text = first_text(source_.rows("SELECT AUTO_INCREMENT FROM information_schema.TABLES "
                                         "WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ?",
                                         {r_.src_db, report_.table}),
                            0);
          break;
        case DbType::postgres: {
          // The name comes back quoted where it needs to be. An inheriting
          // table's column owns no sequence: its default takes the parent's.
          const auto sequence = first_text(
              source_.rows(
                  "SELECT coalesce(pg_get_serial_sequence($1, $2), (SELECT d.refobjid::regclass::"
                  "text FROM pg_attrdef ad JOIN pg_depend d ON d.classid = 'pg_attrdef'::regclass "
                  "AND d.objid = ad.oid AND d.refclassid = 'pg_class'::regclass JOIN pg_class q "
                  "ON q.oid = d.refobjid AND q.relkind = 'S' JOIN pg_attribute a ON a.attrelid = "
                  "ad.adrelid AND a.attnum = ad.adnum WHERE ad.adrelid = $1::regclass AND "
                  "a.attname = $2 LIMIT 1))",
                  {engines::quote_ident(DbType::postgres, report_.table), column.name}),
              0);
          if (!sequence) return std::nullopt;
          text = first_text(source_.rows("SELECT CASE WHEN is_called THEN last_value + 1 ELSE "
                                         "last_value END FROM " +
                                         *sequence),
                            0);
          break;
        }
        case DbType::sqlite: {
          // Only an AUTOINCREMENT key keeps a counter of its own.
          text = first_text(
              source_.rows("SELECT seq + 1 FROM sqlite_sequence WHERE name = ?", {report_.table}),
              0);
          break;
        }
        case DbType::mssql:
          return std::nullopt;
      }
      if (!text) return std::nullopt;
      return core::parse_integer<uint64_t>(*text);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  // SQLite cannot add a default to an existing column, so defaults from
  // another engine go into its CREATE TABLE.
  bool inline_defaults() const { return r_.same_engine() || r_.dst.db_type == DbType::sqlite; }

  const Run& r_;
  SourceSession source_;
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

// Keys between the tables about to be recreated stand in the way of their
// drops. Keys of other tables are left alone: a table that one of them
// still references fails its own drop and says so. Answers the keys that
// were dropped, to be put back when the copy does not bring them.
std::vector<ForeignKeyGroup> predrop_foreign_keys(const Run& r,
                                                  const std::vector<std::string>& tables) {
  std::vector<ForeignKeyGroup> dropped;
  if (r.dst.db_type == DbType::sqlite) return dropped;
  std::vector<records::ForeignKeyInfo> rows;
  try {
    for (const auto& fk : catalog::get_foreign_keys(r.dst, r.dst_db))
      if (any_name_ci(tables, fk.table_name) && any_name_ci(tables, fk.referenced_table))
        rows.push_back(fk);
  } catch (const std::exception&) {
    // A destination without those tables has no keys to drop.
    return dropped;
  }
  for (auto& g : group_foreign_keys(rows)) {
    try {
      transfer_exec_sql(r.dst, r.dst_db,
                        drop_foreign_key_statement(g.table, g.constraint, r.dst.db_type));
      dropped.push_back(std::move(g));
    } catch (const std::exception&) {
      // Still in place: nothing to put back.
    }
  }
  return dropped;
}

bool same_names_ci(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!core::iequals_ascii(a[i], b[i])) return false;
  return true;
}

// The same reference, whatever the constraint is called.
bool same_reference(const ForeignKeyGroup& a, const ForeignKeyGroup& b) {
  return core::iequals_ascii(a.table, b.table) &&
         core::iequals_ascii(a.referenced_table, b.referenced_table) &&
         same_names_ci(a.columns, b.columns) &&
         same_names_ci(a.referenced_columns, b.referenced_columns);
}

TransferTableReport* report_for(std::vector<TransferTableReport>& reports, std::string_view table) {
  for (auto& rep : reports)
    if (core::iequals_ascii(rep.table, table)) return &rep;
  return nullptr;
}

// Before copied tables are recreated: the defaults of copied tables that
// count from a sequence another copied table owns (an inheriting child's
// from its parent's), which would refuse that table's DROP TABLE. Their
// tables are recreated too, and the copy gives them their defaults again.
void free_shared_sequences(const Run& r, std::vector<std::string>& failures) {
  try {
    const auto rows = catalog::pg_rows(
        r.dst, r.dst_db,
        "SELECT c.relname, a.attname FROM pg_attrdef ad JOIN pg_class c ON c.oid = ad.adrelid "
        "JOIN pg_namespace n ON n.oid = c.relnamespace JOIN pg_attribute a ON a.attrelid = "
        "ad.adrelid AND a.attnum = ad.adnum JOIN pg_depend d ON d.classid = "
        "'pg_attrdef'::regclass AND d.objid = ad.oid AND d.refclassid = 'pg_class'::regclass "
        "JOIN pg_depend o ON o.classid = 'pg_class'::regclass AND o.objid = d.refobjid AND "
        "o.refclassid = 'pg_class'::regclass AND o.deptype = 'a' AND o.refobjid <> ad.adrelid "
        "WHERE n.nspname = current_schema()");
    for (const auto& row : rows.rows) {
      const auto table = catalog::text_at(row, 0);
      if (!any_name_ci(r.tables, table)) continue;
      transfer_exec_sql(
          r.dst, r.dst_db,
          fmt::format("ALTER TABLE {} ALTER COLUMN {} DROP DEFAULT",
                      engines::quote_ident(DbType::postgres, table),
                      engines::quote_ident(DbType::postgres, catalog::text_at(row, 1))));
    }
  } catch (const std::exception& e) {
    failures.push_back(fmt::format("DROP DEFAULT → {}", e.what()));
  }
}

// Children go back under their parents once every table holds its rows;
// a child that cannot be tied stays a table of its own and says why.
void tie_children(const Run& r, std::vector<TransferTableReport>& reports) {
  for (const auto& [child, sql] : r.hierarchy.tie_statements()) {
    TransferTableReport* rep = report_for(reports, child);
    if (!rep || rep->error) continue;
    try {
      transfer_exec_sql(r.dst, r.dst_db, sql);
    } catch (const std::exception& e) {
      rep->warnings.push_back(sql + " → " + e.what());
    }
  }
}

void foreign_key_phase(const Run& r, std::vector<TransferTableReport>& reports,
                       const std::vector<std::string>& rows_refused) {
  std::vector<std::string> ok;
  for (const auto& rep : reports)
    if (!rep.error || any_name_ci(rows_refused, rep.table)) ok.push_back(rep.table);
  if (ok.empty()) return;
  std::vector<records::ForeignKeyInfo> rows;
  try {
    for (const auto& fk : catalog::get_foreign_keys(r.src, r.src_db))
      if (any_name_ci(ok, fk.table_name)) rows.push_back(fk);
  } catch (const std::exception& e) {
    reports.front().warnings.push_back(fmt::format("FOREIGN KEYS → {}", e.what()));
    return;
  }
  const auto groups = group_foreign_keys(rows);
  if (groups.empty()) return;
  auto [statements, skipped] = foreign_key_statements(groups, ok, r.dst.db_type);
  if (r.o.drop_if_exists && !r.o.create_table) {
    std::vector<std::string> drops;
    for (const auto& s : statements)
      drops.push_back(drop_foreign_key_statement(s.table, fk_constraint_name(s.constraint, s.table),
                                                 r.dst.db_type));
    run_silent(r.dst, r.dst_db, drops);
  }
  // A table SQLite created holds its keys already (add_sqlite_foreign_keys).
  const bool in_create = r.dst.db_type == DbType::sqlite && r.o.create_table;
  std::vector<ForeignKeyGroup> present;
  if (in_create) try {
      present = group_foreign_keys(catalog::get_foreign_keys(r.dst, r.dst_db));
    } catch (const std::exception& e) {
      reports.front().warnings.push_back(fmt::format("FOREIGN KEYS → {}", e.what()));
      return;
    }
  for (const auto& s : statements) {
    auto* rep = report_for(reports, s.table);
    if (rep) ++rep->foreign_keys_found;
    if (in_create) {
      // SQLite keeps no constraint names: the key is found by what it joins.
      const auto g = std::find_if(groups.begin(), groups.end(), [&](const ForeignKeyGroup& k) {
        return k.table == s.table && k.constraint == s.constraint;
      });
      const bool made =
          g != groups.end() && std::any_of(present.begin(), present.end(), [&](const auto& p) {
            return same_reference(p, *g);
          });
      if (rep && made) ++rep->foreign_keys_created;
      if (rep && !made)
        rep->warnings.push_back(
            fmt::format("FOREIGN KEY {}.{} is missing on the destination", s.table, s.constraint));
      continue;
    }
    TransferProgress p;
    p.table = s.table;
    p.status = "info";
    p.code = "creatingForeignKey";
    p.message = s.constraint;
    p.detail = s.sql;
    r.progress(p);
    try {
      transfer_exec_sql(r.dst, r.dst_db, s.sql);
      if (rep) ++rep->foreign_keys_created;
    } catch (const std::exception& e) {
      if (rep) rep->warnings.push_back(s.sql + " → " + e.what());
    }
  }
  for (const auto& s : skipped) {
    auto* rep = report_for(reports, s.substr(0, s.find('.')));
    if (!rep) continue;
    // A table of this transfer that failed is no table left out of it.
    constexpr std::string_view kArrow = " → ";
    const auto at = s.rfind(kArrow);
    const bool failed = at != std::string::npos &&
                        report_for(reports, s.substr(at + kArrow.size())) != nullptr;
    rep->warnings.push_back(fmt::format(
        "FOREIGN KEY {} — {}", s,
        failed ? "referenced table was not copied" : "referenced table not in this transfer"));
  }
}

// Every key dropped ahead of the copy that the destination lacks now (its
// table failed or was never reached) is added again under its own name;
// one that cannot be is named in a warning of its table.
void restore_predropped_keys(const Run& r, const std::vector<ForeignKeyGroup>& dropped,
                             std::vector<TransferTableReport>& reports) {
  if (dropped.empty() || reports.empty()) return;
  std::vector<ForeignKeyGroup> present;
  std::optional<std::string> read_error;
  try {
    present = group_foreign_keys(catalog::get_foreign_keys(r.dst, r.dst_db));
  } catch (const std::exception& e) {
    read_error = e.what();
  }
  for (const auto& k : dropped) {
    auto* rep = report_for(reports, k.table);
    if (!rep) rep = &reports.back();
    if (read_error) {
      rep->warnings.push_back(fmt::format(
          "FOREIGN KEY {}.{} → {} was dropped before the copy; the destination's keys could not "
          "be read to check it: {}",
          k.table, k.constraint, k.referenced_table, *read_error));
      continue;
    }
    if (std::any_of(present.begin(), present.end(),
                    [&](const ForeignKeyGroup& p) { return same_reference(p, k); }))
      continue;
    const auto sql = add_foreign_key_statement(k, r.dst.db_type);
    TransferProgress p;
    p.table = k.table;
    p.status = "info";
    p.code = "creatingForeignKey";
    p.message = k.constraint;
    p.detail = sql;
    r.progress(p);
    try {
      transfer_exec_sql(r.dst, r.dst_db, sql);
    } catch (const std::exception& e) {
      rep->warnings.push_back(fmt::format(
          "FOREIGN KEY {}.{} → {} was dropped before the copy and is lost: {} → {}", k.table,
          k.constraint, k.referenced_table, sql, e.what()));
    }
  }
}

}  // namespace

std::vector<TransferTableReport> transfer_tables(const records::Connection& source,
                                                 const std::string& source_db,
                                                 const std::vector<std::string>& tables,
                                                 const records::Connection& destination,
                                                 const std::string& destination_db,
                                                 records::TransferOptions options,
                                                 const ProgressSink& progress) {
  // Over the HTTP tunnel every request is a server session of its own: no
  // transaction spans the writes.
  const bool transaction_dropped = options.use_transaction && records::uses_http_tunnel(destination);
  if (transaction_dropped) options.use_transaction = false;
  refuse_same_database(source, source_db, destination, destination_db);
  if (destination.db_type == DbType::sqlite) check_sqlite_destination(destination);
  if (options.create_target_db_if_not_exists) ensure_database(destination, destination_db);
  Run run{source, source_db, destination, destination_db, options, progress,    {},
          {},     tables,    {},          nullptr,        false,   std::nullopt};
  std::vector<TransferTableReport> reports;
  if (tables.empty()) return reports;
  std::vector<ForeignKeyGroup> predropped;
  if (options.include_foreign_keys && options.create_table && options.drop_if_exists)
    predropped = predrop_foreign_keys(run, tables);
  if (options.include_triggers)
    run.definer = resolve_target_definer(destination, destination_db, options.adjust_definer);
  run.version = connections::detect_server_version(destination);
  run.takes_history = destination_takes_history(source, destination);
  const bool keeps_hierarchy = source.db_type == DbType::postgres &&
                               destination.db_type == DbType::postgres && options.create_table;
  std::vector<std::string> tie_failures;
  try {
    run.hierarchy = TableHierarchy::read(source, source_db, tables);
  } catch (const std::exception& e) {
    run.hierarchy_error = e.what();
  }
  if (keeps_hierarchy && options.drop_if_exists) {
    try {
      for (const auto& [child, sql] :
           TableHierarchy::read(destination, destination_db, tables).untie_statements())
        transfer_exec_sql(destination, destination_db, sql);
    } catch (const std::exception& e) {
      tie_failures.push_back(fmt::format("NO INHERIT → {}", e.what()));
    }
  }
  if (keeps_hierarchy && options.drop_if_exists) free_shared_sequences(run, tie_failures);
  std::vector<DestinationRelation> relations;
  try {
    relations = destination_relations(destination, destination_db);
  } catch (const std::exception&) {
    // Without them the names avoid only the transfer's own.
  }
  IndexNames index_names(source.db_type, destination.db_type, tables, std::move(relations));
  run.index_names = &index_names;
  std::set<std::string> made_sequences;
  run.made_sequences = &made_sequences;
  std::vector<std::string> rows_refused;
  for (const auto& table : tables) {
    auto [report, outcome] = TableCopy(run, table).run();
    // Such a table stands complete otherwise and takes part in the keys.
    if (outcome == TableOutcome::rows_refused) rows_refused.push_back(table);
    reports.push_back(std::move(report));
    if (stops_the_run(outcome) && !options.continue_on_error) break;
  }
  if (keeps_hierarchy) tie_children(run, reports);
  if (!reports.empty())
    for (auto& w : tie_failures) reports.front().warnings.push_back(std::move(w));
  if (transaction_dropped && !reports.empty())
    reports.front().warnings.push_back(std::string(kTunnelNoTransaction));
  if (options.include_foreign_keys) foreign_key_phase(run, reports, rows_refused);
  restore_predropped_keys(run, predropped, reports);
  return reports;
}

}  // namespace quorsql::transfer
