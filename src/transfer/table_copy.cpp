/*
 * Runs a whole table transfer in a fixed order: refusals first, then the database, then clearing
 * what would block dropping old tables, then the tables one by one, and last inheritance and
 * foreign keys. A Run carries the settings and shared state through these steps. Trouble with one
 * table goes into its report, and trouble before any report exists is kept and added to the first
 * one. Keys dropped beforehand are put back before the function returns its reports or throws for
 * a stopped run.
 */
#include "transfer/table_copy.hpp"

#include <set>

#include "catalog/sources.hpp"
#include "connections/mysql/mysql_session.hpp"
#include "connections/server_version.hpp"
#include "connections/session.hpp"
#include "engines/mssql/mssql_client.hpp"
#include "engines/quote.hpp"
#include "transfer/copy_foreign_keys.hpp"
#include "transfer/copy_run.hpp"
#include "transfer/exec_sql.hpp"
#include "transfer/folded_names.hpp"
#include "transfer/index_names.hpp"
#include "transfer/one_table_copy.hpp"
#include "transfer/plan.hpp"
#include "transfer/prepare_table.hpp"
#include "transfer/program_end.hpp"
#include "transfer/same_database.hpp"
#include "transfer/table_hierarchy.hpp"

namespace quorsql::transfer {

using records::DbType;

namespace {

void ensure_database(const records::Connection& dst, const std::string& db) {
  switch (dst.db_type) {
    case DbType::mysql:
    case DbType::mariadb: {
      const auto sql = "CREATE DATABASE IF NOT EXISTS " + engines::quote_ident(DbType::mysql, db);
      // Connects without a database, since the one named may not exist yet.
      connections::MysqlSession(dst, "").road_execute(sql);
      return;
    }
    case DbType::postgres: {
      // Outside a transaction: CREATE DATABASE cannot run inside one.
      const auto s = connections::Session::open(dst, "postgres");
      // PostgreSQL has no IF NOT EXISTS for databases, so the catalog is asked first.
      if (s->rows("SELECT 1 FROM pg_database WHERE datname = $1", {db}).rows.empty())
        s->execute("CREATE DATABASE " + engines::quote_ident(DbType::postgres, db));
      return;
    }
    case DbType::sqlite:
      return;
    case DbType::mssql: {
      std::string literal;
      // The name goes in twice, as a string for DB_ID and as an identifier, and each needs its own
      // quoting: it's becomes N'it''s' in the string.
      for (char c : db) literal += c == '\'' ? std::string("''") : std::string(1, c);
      engines::mssql::mssql_run_query(dst, "master",
                                      "IF DB_ID(N'" + literal + "') IS NULL CREATE DATABASE " +
                                          engines::quote_ident(DbType::mssql, db),
                                      {});
      return;
    }
  }
}

// Before copied tables are recreated: the defaults of copied tables that
// count from a sequence another copied table owns (an inheriting child's
// from its parent's), which would refuse that table's DROP TABLE. Their
// tables are recreated too, and the copy gives them their defaults again.
void free_shared_sequences(const Run& r, std::vector<std::string>& failures) {
  // One failure ends the loop and is noted; defaults already dropped stay dropped, and the copy
  // goes on.
  try {
    // `d` leads from a default to the sequence it uses, `o` from that sequence to the table owning
    // it. The test on o.refobjid leaves out a table's own serial columns, whose sequence goes away
    // with the table.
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
      // The query covers the whole schema; tables outside this transfer are not recreated and must
      // keep their defaults.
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
    // A child that was not reached or failed is left alone, as its table may be missing or
    // incomplete.
    if (!rep || rep->error) continue;
    try {
      transfer_exec_sql(r.dst, r.dst_db, sql);
    } catch (const std::exception& e) {
      rep->warnings.push_back(sql + " → " + e.what());
    }
  }
}

}  // namespace

std::vector<TransferTableReport> transfer_tables(const records::Connection& source,
                                                 const std::string& source_db,
                                                 const std::vector<std::string>& chosen,
                                                 const records::Connection& destination,
                                                 const std::string& destination_db,
                                                 records::TransferOptions options,
                                                 const ProgressSink& progress) {
  const TransferAtProgramEnd at_end(destination, destination_db);
  // Over the HTTP tunnel every request is a server session of its own: no
  // transaction spans the writes.
  const bool transaction_dropped =
      options.use_transaction && records::uses_http_tunnel(destination);
  // `options` is this function's own copy. It is changed before the Run is built, so the later
  // steps see the transaction as not asked for.
  if (transaction_dropped) options.use_transaction = false;
  // These checks stand before every write, so a refused transfer leaves the destination as it was,
  // without even a new database.
  refuse_same_database(source, source_db, destination, destination_db);
  if (destination.db_type == DbType::sqlite) check_sqlite_destination(destination);
  // Tables the destination would hold as one are refused before anything
  // is written; without continue_on_error that ends the run.
  std::vector<TransferTableReport> reports;
  // `tables` is what will be copied; `chosen` stays whole so that each clashing name can still be
  // reported in the caller's order.
  std::vector<std::string> tables = chosen;
  if (folds_names(destination)) {
    const auto clashes = folded_name_errors(chosen, engine_display_name(destination.db_type));
    for (const auto& table : chosen) {
      const auto it = clashes.find(table);
      if (it == clashes.end()) continue;
      TransferProgress p;
      p.table = table;
      p.status = "error";
      p.code = "error";
      p.message = it->second;
      progress(p);
      TransferTableReport r;
      r.table = table;
      r.error = it->second;
      reports.push_back(std::move(r));
    }
    // With continue_on_error the clashing tables keep their error reports and the others are
    // copied.
    if (!reports.empty() && !options.continue_on_error) return reports;
    std::erase_if(tables, [&](const std::string& t) { return clashes.count(t) != 0; });
  }
  if (options.create_target_db_if_not_exists) ensure_database(destination, destination_db);
  // The values are matched to Run's members by position, so a change to the order there must be
  // repeated here.
  Run run{source, source_db, destination, destination_db, options, progress,    {},
          {},     tables,    {},          nullptr,        false,   std::nullopt};
  if (tables.empty()) return reports;
  // Needed only when old tables are dropped and keys are copied. The list is kept to the end,
  // where restore_predropped_keys() takes it.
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
  // A source whose inheritance cannot be read does not end the run; the text is kept in the Run.
  try {
    run.hierarchy = TableHierarchy::read(source, source_db, tables);
  } catch (const std::exception& e) {
    run.hierarchy_error = e.what();
  }
  // PostgreSQL refuses to drop a parent while children inherit from it. The ties are read from the
  // destination, because the old tables there may be tied differently from the source's.
  if (keeps_hierarchy && options.drop_if_exists) {
    try {
      for (const auto& [child, sql] :
           TableHierarchy::read(destination, destination_db, tables).untie_statements())
        transfer_exec_sql(destination, destination_db, sql);
    } catch (const std::exception& e) {
      tie_failures.push_back(fmt::format("NO INHERIT → {}", e.what()));
    }
  }
  // Runs even if untying failed, as each step keeps its own errors; both lists end up together.
  if (keeps_hierarchy && options.drop_if_exists) free_shared_sequences(run, tie_failures);
  std::vector<DestinationRelation> relations;
  try {
    relations = destination_relations(destination, destination_db);
  } catch (const std::exception&) {
    // Without them the names avoid only the transfer's own.
  }
  IndexNames index_names(source.db_type, destination.db_type, tables, std::move(relations));
  // The Run only points to this object and to the set below, so both must live until the last step
  // that uses the Run. They are shared by all tables, so a later table can take account of names
  // and sequences from earlier ones.
  run.index_names = &index_names;
  std::set<std::string> made_sequences;
  run.made_sequences = &made_sequences;
  std::vector<std::string> standing;
  for (const auto& table : tables) {
    // Looked at between tables; those not yet started get no report.
    if (at_end.stopping()) break;
    auto [report, outcome] = copy_one_table(run, table);
    // Such a table stands complete otherwise and takes part in the keys.
    if (outcome == TableOutcome::rows_refused || outcome == TableOutcome::trigger_failed)
      standing.push_back(table);
    reports.push_back(std::move(report));
    // The failing table's report is already stored, so the caller sees why the run ended.
    if (stops_the_run(outcome) && !options.continue_on_error) break;
  }
  // Comes after the loop because a parent may be copied later than its child. It also runs after
  // an early end, for the tables that did arrive.
  if (keeps_hierarchy) tie_children(run, reports);
  // These failures arose before there were reports and belong to no single table, so the first one
  // carries them.
  if (!reports.empty())
    for (auto& w : tie_failures) reports.front().warnings.push_back(std::move(w));
  if (transaction_dropped && !reports.empty())
    reports.front().warnings.push_back(std::string(kTunnelNoTransaction));
  // A stopped run puts back what it took from the destination, and adds
  // nothing more.
  const bool stopped = at_end.stopping();
  if (options.include_foreign_keys && !stopped) foreign_key_phase(run, reports, standing);
  // Must come before the throw below, which would otherwise leave the destination without the keys
  // taken away at the start.
  restore_predropped_keys(run, predropped, reports);
  if (stopped) throw at_end.kept(tables, reports, options.include_foreign_keys);
  return reports;
}

}  // namespace quorsql::transfer
