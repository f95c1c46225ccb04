/*
 * Reads what a copy would do and returns it as a plan, running none of the statements it lists.
 * Reads that serve the whole run come first: collations, row counts, foreign keys, index names and
 * table hierarchy. Each table is then planned in the order given, and a last pass over the
 * finished table plans adds the Galera notes. Two objects pass from table to table: the filed
 * foreign keys, from which a table takes its entry, and the index names. A table that cannot be
 * prepared carries its own error and does not stop the others.
 */
#include "transfer/plan.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "catalog/columns.hpp"
#include "catalog/foreign_keys.hpp"
#include "catalog/indexes.hpp"
#include "catalog/row_counts.hpp"
#include "catalog/sources.hpp"
#include "connections/mysql/galera_rows.hpp"
#include "connections/server_version.hpp"
#include "connections/session.hpp"
#include "core/text.hpp"
#include "transfer/collation_check.hpp"
#include "transfer/copy_statements.hpp"
#include "transfer/create_table.hpp"
#include "transfer/destination_columns.hpp"
#include "transfer/destination_defaults.hpp"
#include "transfer/folded_names.hpp"
#include "transfer/index_names.hpp"
#include "transfer/index_statements.hpp"
#include "transfer/prepare_table.hpp"
#include "transfer/table_counters.hpp"
#include "transfer/table_hierarchy.hpp"

namespace quorsql::transfer {
namespace {

using records::DbType;

// What one table gets of the run's foreign keys: the SQL to run, and a text for each key left out.
struct FkLists {
  std::vector<std::string> statements;
  std::vector<std::string> skipped;
};

// Keeps notes in the order first added and drops exact repeats, since several steps or indexes may
// lead to the same code. The search is linear, which suits short lists.
void add_note(std::vector<std::string>& notes, std::string note) {
  if (std::find(notes.begin(), notes.end(), note) == notes.end()) notes.push_back(std::move(note));
}

// Folds ASCII letters only: "Orders" matches "orders", while letters outside ASCII must be equal
// as they stand.
bool any_name_ci(const std::vector<std::string>& names, const std::string& name) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return core::iequals_ascii(n, name); });
}

// One key part with a length is enough; an index without sub-parts has none.
bool has_prefix_length(const records::IndexInfo& index) {
  return std::any_of(index.sub_parts.begin(), index.sub_parts.end(),
                     [](const auto& p) { return p.has_value(); });
}

// Foreign-key statements and skip texts filed by lower-cased table name.
std::map<std::string, FkLists> file_foreign_keys(const std::vector<records::ForeignKeyInfo>& all,
                                                 const std::vector<std::string>& tables,
                                                 DbType destination) {
  // A key stays when the table that owns it is in the run. The table it refers to is not tested
  // here; foreign_key_statements gets the run's tables for that.
  std::vector<records::ForeignKeyInfo> mine;
  for (const auto& fk : all)
    if (any_name_ci(tables, fk.table_name)) mine.push_back(fk);
  auto [statements, skipped] =
      foreign_key_statements(group_foreign_keys(mine), tables, destination);
  std::map<std::string, FkLists> filed;
  for (auto& s : statements)
    filed[core::ascii_lower(s.table)].statements.push_back(std::move(s.sql));
  // A skip text begins with its table name, so "Orders.fk_a" is filed under "orders". Without a
  // dot the whole text becomes the key. The key is built from a copy of that part, before
  // push_back moves the text.
  for (auto& s : skipped)
    filed[core::ascii_lower(s.substr(0, s.find('.')))].skipped.push_back(std::move(s));
  return filed;
}

// What the run's counter steps will say of the source's counters, said
// before the run: a counter that goes on from the largest key, as the
// source's own cannot be read (a role without the sequence's rights).
void add_counter_notes(records::TransferTablePlan& plan, const records::Connection& source,
                       const std::string& source_db, const std::string& table,
                       const records::Connection& destination, const std::string& destination_db,
                       const records::TransferOptions& o, const connections::MysqlVersion& version,
                       const std::vector<std::string>& tables, IndexNames& names,
                       const std::vector<records::ColumnInfo>& arriving) {
  // Counter notes only make sense for a table the copy creates with one of the counter options on.
  // With SQL Server as the source none are gathered.
  if (!o.create_table || !(o.include_auto_increment || o.restore_auto_increment) ||
      source.db_type == DbType::mssql)
    return;
  const ProgressSink quiet = [](const TransferProgress&) {};
  std::set<std::string> made;
  // The initializers are positional and must follow the order of Run's fields. The run borrows
  // `names`, shared by all tables of the plan, and `made`, a set that is new for each call, so
  // nothing recorded in it reaches the next table.
  Run run{source,  source_db, destination, destination_db, o,     quiet,        {},
          version, tables,    {},          &names,         false, std::nullopt, &made};
  TransferTableReport said;
  // The report is needed for the call only and is dropped afterwards; the plan takes just the
  // notes.
  said.table = table;
  std::vector<std::string> notes;
  try {
    const auto session = catalog::open_session(source, source_db);
    counter_steps(run, session.get(), said, arriving, &notes);
  } catch (const std::exception&) {
    // The run reads the counters again and says what it could not.
    return;
  }
  // Reached only when every counter step came through: notes gathered before an exception are
  // dropped with the rest.
  for (auto& n : notes) add_note(plan.notes, std::move(n));
}

// Plans one table. The notes follow the order of the steps below, and the table's entry in `fks`
// is used up. Index names pass through `names`, so the order in which tables are planned can
// matter.
records::TransferTablePlan plan_table(
    const records::Connection& source, const std::string& source_db, const std::string& table,
    const records::Connection& destination, const std::string& destination_db,
    const records::TransferOptions& o, const connections::MysqlVersion& version,
    const catalog::RowCounts& counts, std::map<std::string, FkLists>& fks, IndexNames& names,
    const std::vector<std::string>& tables, bool takes_history) {
  const DbType src = source.db_type;
  const DbType dst = destination.db_type;
  records::TransferTablePlan plan;
  plan.table = table;
  const auto prepared =
      prepare_table(source, source_db, table, dst, version, o, tables, names, takes_history);
  // Nothing after this can be said of a table that was not prepared, so the plan holds just its
  // name and the error.
  if (prepared.error) {
    plan.error = prepared.error;
    return plan;
  }
  const auto& columns = prepared.source_columns;
  const auto& adapted = prepared.arriving.columns;
  for (const auto& n : prepared.arriving.changes) add_note(plan.notes, n);
  for (const auto& n : prepared.arriving.losses) add_note(plan.notes, n);
  // A foreign key's widened integer is no downgrade.
  if (o.create_table && records::is_mysql_family(src) && records::is_mysql_family(dst))
    for (size_t i = 0; i < std::min(columns.size(), adapted.size()); ++i)
      if (adapted[i].col_type != columns[i].col_type) {
        // Columns are compared by position, up to the shorter list. One difference settles it: if
        // the second of five columns arrives with another type, the note is added and the other
        // three are not looked at.
        add_note(plan.notes, "typesDowngraded");
        break;
      }
  // The driver's text follows the code. The index list is empty in this case, so the index steps
  // below find nothing to report.
  if (prepared.index_read_error)
    add_note(plan.notes, "indexReadFailed: " + *prepared.index_read_error);
  const auto& indexes = prepared.indexes;
  // Points into `prepared`, which outlives it. This list serves the notes only; the statements
  // come ready from prepare_table.
  std::vector<const records::IndexInfo*> kept;
  for (const auto& index : indexes) {
    if (is_primary_key_index(index)) {
      plan.skipped_indexes.push_back({index.name, "primaryKey"});
      continue;
    }
    // A key part that is an expression has no column name. One such part leaves out the whole
    // index: columns "a" and "" give "expression", not an index on "a" alone.
    const bool blank =
        index.columns.empty() ||
        std::any_of(index.columns.begin(), index.columns.end(),
                    [](const std::string& c) { return core::trim_ascii(c).empty(); });
    if (blank)
      plan.skipped_indexes.push_back({index.name, "expression"});
    else
      kept.push_back(&index);
  }
  // Only indexes not already skipped count here, so an expression index with a prefix length does
  // not also add a note about its prefix.
  if (!records::is_mysql_family(dst) && !kept.empty()) {
    if (std::any_of(kept.begin(), kept.end(), [](auto* i) { return has_prefix_length(*i); }))
      add_note(plan.notes, "prefixIndexDropped");
    if (std::any_of(kept.begin(), kept.end(), [&](auto* i) { return mysql_only_index(*i, dst); }))
      add_note(plan.notes, "fulltextIndexDropped");
  }
  plan.index_ddl = prepared.index_sql;
  plan.default_ddl = prepared.default_sql;

  // A failed read leaves the names empty and adds no note. Engines are compared exactly, so MySQL
  // to MariaDB counts as crossing engines too.
  if (o.include_triggers) {
    try {
      plan.triggers = list_table_triggers(source, source_db, table);
    } catch (const std::exception&) {
      plan.triggers.clear();
    }
    if (!plan.triggers.empty() && src != dst) add_note(plan.notes, "triggersCrossEngine");
  }

  // Looked up in lower case, as filed. The lists are moved out, so the emptied entry is erased
  // with them.
  if (auto it = fks.find(core::ascii_lower(table)); it != fks.end()) {
    plan.fk_ddl = std::move(it->second.statements);
    plan.fk_skipped = std::move(it->second.skipped);
    fks.erase(it);
  }
  // A table the copy creates on SQLite gets its keys in CREATE TABLE; an
  // existing one can be given none.
  if (!plan.fk_ddl.empty() && dst == DbType::sqlite && !o.create_table)
    add_note(plan.notes, "sqliteNoFk");

  // Both options matter only when source and destination are of the MySQL family. Within it,
  // differing engines mean MySQL on one side and MariaDB on the other, whose collation sets are
  // not the same.
  if (o.include_engine || o.include_charset) {
    if (records::is_mysql_family(src) && records::is_mysql_family(dst)) {
      if (o.include_charset && src != dst) add_note(plan.notes, "collationCrossFamily");
    } else {
      add_note(plan.notes, "engineNotMysql");
    }
  }
  add_counter_notes(plan, source, source_db, table, destination, destination_db, o, version, tables,
                    names, adapted);
  // Counts the source's columns, not the arriving ones. The row count is looked up by the exact
  // name and keeps its default when there is none.
  plan.columns = static_cast<uint32_t>(columns.size());
  if (auto it = counts.find(table); it != counts.end()) plan.rows = it->second;
  return plan;
}

// The destination's relations that index names must avoid; none when they
// cannot be read (an SQLite file not made yet), as the copy then finds none.
std::vector<DestinationRelation> relations_for_names(const records::Connection& destination,
                                                     const std::string& database,
                                                     const records::TransferOptions& o) {
  // Without indexes there are no names to avoid, so the destination is not read.
  if (!o.include_indexes) return {};
  try {
    return destination_relations(destination, database);
  } catch (const std::exception&) {
    return {};
  }
}

// Either the hierarchy or the text of the failed read; with an error the hierarchy is empty. It is
// read once for the run, and each table planned without an error repeats the failure as its own
// note.
struct HierarchyRead {
  TableHierarchy hierarchy;
  std::optional<std::string> error;
};

HierarchyRead hierarchy_for_notes(const records::Connection& source, const std::string& db,
                                  const std::vector<std::string>& tables) {
  try {
    return {TableHierarchy::read(source, db, tables), std::nullopt};
  } catch (const std::exception& e) {
    return {{}, e.what()};
  }
}

// How a table of an inheritance or partition tree arrives.
void add_hierarchy_notes(records::TransferTablePlan& plan, const HierarchyRead& read, DbType source,
                         DbType destination) {
  if (plan.error) return;
  if (read.error) add_note(plan.notes, TableHierarchy::read_failed_note(*read.error));
  for (const auto& code : read.hierarchy.notes(plan.table, source, destination))
    add_note(plan.notes, code);
}

// The MySQL-family engine `table` has on `conn`, none when not found.
std::optional<std::string> table_engine_of(connections::Session& session, const std::string& db,
                                           const std::string& table) {
  // An empty database name turns into NULL and falls back to the session's DATABASE(). A view has
  // a NULL engine and so gives none, like a table that is not found.
  const auto rows = session.rows(
      "SELECT ENGINE FROM information_schema.TABLES WHERE TABLE_SCHEMA = COALESCE(NULLIF(?, ''), "
      "DATABASE()) AND TABLE_NAME = ?",
      {db, table});
  if (rows.rows.empty() || !catalog::cell_at(rows.rows[0], 0)) return std::nullopt;
  return catalog::text_at(rows.rows[0], 0);
}

// On a Galera node the rows of a table that is not replicated stay on it:
// the table the copy fills is the source's engine when the copy takes it,
// InnoDB when it creates the table otherwise, or the one that is there.
void add_galera_notes(records::TransferPlan& plan, const records::Connection& source,
                      const std::string& source_db, const records::Connection& destination,
                      const std::string& destination_db, const records::TransferOptions& o) {
  // The notes are about rows, so a run that writes none needs no read.
  if (!records::is_mysql_family(destination.db_type) || !o.create_records) return;
  try {
    // Named in each read, not by the session: the copy may create it.
    auto dst = catalog::open_session(destination, "");
    const auto mode = connections::galera_mode(*dst);
    if (!mode) return;
    // True when the new table takes the source's engine. A table created otherwise is skipped in
    // the loop, and one that is not created is looked up on the destination.
    const bool source_engine =
        o.create_table && o.include_engine && records::is_mysql_family(source.db_type);
    std::unique_ptr<connections::Session> src;
    if (source_engine) src = catalog::open_session(source, source_db);
    for (auto& t : plan.tables) {
      if (t.error || (o.create_table && !source_engine)) continue;
      const auto engine = source_engine ? table_engine_of(*src, source_db, t.table)
                                        : table_engine_of(*dst, destination_db, t.table);
      if (engine && !connections::engine_replicates(*engine, *mode))
        add_note(t.notes, "rowsStayOnNode: " + *engine);
    }
  } catch (const std::exception& e) {
    // The read may fail partway. Tables already noted keep that note and get this one as well,
    // since their plans are changed in place.
    for (auto& t : plan.tables)
      if (!t.error) add_note(t.notes, std::string("galeraReadFailed: ") + e.what());
  }
}

}  // namespace

std::string engine_display_name(DbType engine) {
  switch (engine) {
    case DbType::mysql:
      return "MySQL";
    case DbType::mariadb:
      return "MariaDB";
    case DbType::postgres:
      return "PostgreSQL";
    case DbType::sqlite:
      return "SQLite";
    case DbType::mssql:
      return "SQL Server";
  }
  // Reached only by a value outside the enumerators, as each of them returns above.
  return "MySQL";
}

// `database` is used by the MySQL-family query alone. PostgreSQL looks in the session's current
// schema and SQLite in its main file, so the session must already be on the right database.
std::vector<std::string> list_table_triggers(connections::Session& source,
                                             const std::string& database,
                                             const std::string& table) {
  std::vector<std::string> names;
  catalog::TextRows rows;
  switch (source.engine()) {
    case DbType::mssql:
      return names;
    case DbType::postgres:
      // This view has a row for each event, so a trigger on INSERT OR UPDATE appears twice;
      // DISTINCT makes it one name.
      rows = source.rows(
          "SELECT DISTINCT trigger_name FROM information_schema.triggers WHERE trigger_schema = "
          "current_schema() AND event_object_table = $1 ORDER BY trigger_name",
          {table});
      break;
    case DbType::sqlite:
      rows = source.rows(
          "SELECT name FROM sqlite_master WHERE type='trigger' AND tbl_name = ? ORDER BY name",
          {table});
      break;
    case DbType::mysql:
    case DbType::mariadb:
      // ACTION_ORDER ranks triggers of the same event and timing; the name settles ties between
      // different events.
      rows = source.rows(
          "SELECT TRIGGER_NAME FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = ? AND "
          "EVENT_OBJECT_TABLE = ? ORDER BY ACTION_ORDER, TRIGGER_NAME",
          {database, table});
      break;
  }
  for (const auto& r : rows.rows) names.push_back(catalog::text_at(r, 0));
  return names;
}

std::vector<std::string> list_table_triggers(const records::Connection& conn,
                                             const std::string& database,
                                             const std::string& table) {
  // Tested before a session is opened, so SQL Server costs no connection. The temporary session
  // below lives until the inner call has returned.
  if (conn.db_type == DbType::mssql) return {};
  return list_table_triggers(*connections::Session::open(conn, database), database, table);
}

records::TransferPlan build_transfer_plan(const records::Connection& source,
                                          const std::string& source_db,
                                          const std::vector<std::string>& tables,
                                          const records::Connection& destination,
                                          const records::TransferOptions& options,
                                          const std::vector<std::string>& extra_collations,
                                          const std::string& destination_db) {
  records::TransferPlan plan;
  // Means the very same engine: false for MySQL to MariaDB, though both are of one family.
  plan.same_engine = source.db_type == destination.db_type;
  plan.src_engine = engine_display_name(source.db_type);
  plan.dst_engine = engine_display_name(destination.db_type);

  const connections::MysqlVersion version = connections::detect_server_version(destination);
  // The two flags differ in reach: the first needs the charset option and the same engine, the
  // second any pair within the MySQL family. MySQL to MariaDB with both options on gives false,
  // then true.
  auto [issues, collation_error] =
      check_transfer_collations(source, source_db, tables, destination, extra_collations,
                                options.create_table && options.include_charset && plan.same_engine,
                                options.create_table && records::is_mysql_family(source.db_type) &&
                                    records::is_mysql_family(destination.db_type));
  plan.collation_issues = std::move(issues);
  plan.collation_read_error = std::move(collation_error);

  // Row counts are only informative: when they cannot be read the plan goes on without them and
  // reports no error.
  catalog::RowCounts counts;
  try {
    counts = catalog::get_table_row_counts(source, source_db, tables);
  } catch (const std::exception&) {
    counts.clear();
  }

  // A failed read leaves the map empty, so no table lists keys, and the error is told once for the
  // whole plan.
  std::map<std::string, FkLists> fks;
  if (options.include_foreign_keys) {
    try {
      fks = file_foreign_keys(catalog::get_foreign_keys(source, source_db), tables,
                              destination.db_type);
    } catch (const std::exception& e) {
      plan.fk_read_error = e.what();
    }
  }
  // One object for the whole run, because PostgreSQL and SQLite index names are not scoped to a
  // table: two tables that each have "idx_name" would meet there.
  IndexNames names(source.db_type, destination.db_type, tables,
                   relations_for_names(destination, destination_db, options));
  const HierarchyRead hierarchy = hierarchy_for_notes(source, source_db, tables);
  const bool takes_history = destination_takes_history(source, destination);
  // Where the destination folds names, "Orders" and "orders" would become one table. The errors
  // are keyed by the names as given, hence the exact lookup in the loop.
  const auto clashes = folds_names(destination) ? folded_name_errors(tables, plan.dst_engine)
                                                : std::map<std::string, std::string>{};
  for (const auto& table : tables) {
    // A refused table still gets its entry, so the plan has one for each requested table, in the
    // same order. It is not prepared and takes no index names.
    if (const auto it = clashes.find(table); it != clashes.end()) {
      records::TransferTablePlan refused;
      refused.table = table;
      refused.error = it->second;
      plan.tables.push_back(std::move(refused));
      continue;
    }
    plan.tables.push_back(plan_table(source, source_db, table, destination, destination_db, options,
                                     version, counts, fks, names, tables, takes_history));
    add_hierarchy_notes(plan.tables.back(), hierarchy, source.db_type, destination.db_type);
  }
  // Runs after the loop because it adds to the finished table plans, and skips those with an
  // error. One session per side then serves all tables.
  add_galera_notes(plan, source, source_db, destination, destination_db, options);
  return plan;
}

}  // namespace quorsql::transfer
