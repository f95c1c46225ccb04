/*
 * Writes the SQL text of a transfer: inserts, drops, foreign keys and counters. Nothing here talks
 * to a server; the engine passed in decides quoting and wording, and the caller runs the result.
 * Foreign keys pass through a filter, a renaming and then the clause builder, which ALTER TABLE
 * statements share with any caller that needs the bare clause. Some counter functions return
 * several statements in one string, parted by a semicolon and a newline with none after the last,
 * and those must run in the order written.
 */
#include "transfer/copy_statements.hpp"

#include <fmt/core.h>

#include "catalog/statement_pieces.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "engines/quote.hpp"

namespace quorsql::transfer {
namespace {

std::vector<std::string> quoted_names(const std::vector<std::string>& names, DbType engine) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const auto& n : names) out.push_back(engines::quote_ident(engine, n));
  return out;
}

bool equals_any_ci(std::string_view name, const std::vector<std::string>& names) {
  for (const auto& n : names)
    if (core::iequals_ascii(n, name)) return true;
  return false;
}

}  // namespace

std::string quoted_column_list(const std::vector<ColumnInfo>& columns, DbType engine) {
  std::vector<std::string> names;
  names.reserve(columns.size());
  for (const auto& c : columns) names.push_back(engines::quote_ident(engine, c.name));
  return core::join(names, ", ");
}

// Two columns and three rows give "(?, ?), (?, ?), (?, ?)", so six values are bound, row after
// row. Both counts must be at least one, or the text is not valid SQL.
std::string insert_rows_sql(std::string_view table, const std::vector<ColumnInfo>& columns,
                            DbType engine, size_t rows) {
  std::vector<std::string> marks(columns.size(), "?");
  const std::string group = "(" + core::join(marks, ", ") + ")";
  std::vector<std::string> groups(rows, group);
  return fmt::format("INSERT INTO {} ({}) VALUES {}", engines::quote_ident(engine, table),
                     quoted_column_list(columns, engine), core::join(groups, ", "));
}

// PostgreSQL numbers its placeholders instead of using question marks, so the tuples come from the
// catalog helper, which also receives the casts.
std::string pg_insert_sql(std::string_view table, const std::vector<ColumnInfo>& columns,
                          const std::vector<std::string>& casts, size_t rows) {
  return fmt::format(
      "INSERT INTO {} ({}) VALUES {}", engines::quote_ident(DbType::postgres, table),
      quoted_column_list(columns, DbType::postgres),
      core::join(catalog::pg_placeholder_tuples(0, rows, columns.size(), casts), ", "));
}

std::string drop_trigger_sql(DbType engine, std::string_view trigger, std::string_view table) {
  switch (engine) {
    case DbType::postgres:
      // PostgreSQL trigger names belong to their table, so the statement has to name it.
      return fmt::format("DROP TRIGGER IF EXISTS {} ON {}", engines::quote_ident(engine, trigger),
                         engines::quote_ident(engine, table));
    case DbType::sqlite:
      return "DROP TRIGGER IF EXISTS " + engines::quote_ident(engine, trigger);
    case DbType::mssql:
      // Empty text means there is no statement to run, and callers have to check for it.
      return {};
    default:
      return "DROP TRIGGER IF EXISTS " + engines::quote_ident(engine, trigger);
  }
}

// Some engines want constraint names unique across a schema, others only within a table, so the
// table's name is put in front unless it is already there in any case. For table orders,
// fk_customer becomes orders_fk_customer, while FK_Orders_Customer stays as it is.
std::string fk_constraint_name(std::string_view constraint, std::string_view table) {
  if (core::ascii_lower(constraint).find(core::ascii_lower(table)) != std::string::npos)
    return std::string(constraint);
  std::string name = fmt::format("{}_{}", table, constraint);
  // The size is in bytes: a joined name of 63 is kept whole, and one of 64 or more is cut to at
  // most 63.
  if (name.size() >= 64) name = std::string(core::utf8_cut(name, 63));
  return name;
}

// A key that names a schema for its target never counts as transferred, even when a table of the
// same name is in the list.
bool references_transferred(const ForeignKeyGroup& key, const std::vector<std::string>& tables) {
  return !key.referenced_schema && equals_any_ci(key.referenced_table, tables);
}

std::pair<std::vector<ForeignKeyStatement>, std::vector<std::string>> foreign_key_statements(
    const std::vector<ForeignKeyGroup>& keys, const std::vector<std::string>& transferred,
    DbType target) {
  std::pair<std::vector<ForeignKeyStatement>, std::vector<std::string>> out;
  for (const auto& k : keys) {
    // Column lists that are empty or do not pair up cannot form a clause; such a key goes into
    // neither list.
    if (k.columns.empty() || k.columns.size() != k.referenced_columns.size()) continue;
    if (!references_transferred(k, transferred)) {
      const std::string referenced = k.referenced_schema
                                         ? *k.referenced_schema + "." + k.referenced_table
                                         : k.referenced_table;
      // foreign_key_phase takes this text apart again at the first dot and the last arrow, so the
      // two must change together.
      out.second.push_back(fmt::format("{}.{} → {}", k.table, k.constraint, referenced));
      continue;
    }
    // Only the copy is renamed. The record keeps the source's constraint name for lookups and
    // messages, while its SQL creates the key under the new one.
    ForeignKeyGroup named = k;
    named.constraint = fk_constraint_name(k.constraint, k.table);
    out.first.push_back({k.table, k.constraint, add_foreign_key_statement(named, target)});
  }
  return out;
}

std::string foreign_key_clause(const ForeignKeyGroup& k, DbType target) {
  std::string sql = fmt::format("CONSTRAINT {} FOREIGN KEY ({}) REFERENCES {} ({})",
                                engines::quote_ident(target, k.constraint),
                                core::join(quoted_names(k.columns, target), ", "),
                                engines::quote_ident(target, k.referenced_table),
                                core::join(quoted_names(k.referenced_columns, target), ", "));
  // An absent rule is NO ACTION; the MySQL family would read it as RESTRICT.
  const std::optional<std::string> fallback =
      records::is_mysql_family(target) ? std::optional<std::string>("NO ACTION") : std::nullopt;
  // The rule is written in upper case: "set null" becomes " ON DELETE SET NULL". Outside the MySQL
  // family an absent rule adds nothing, and the server's own default applies.
  if (const auto r = k.on_delete ? k.on_delete : fallback)
    sql += " ON DELETE " + core::ascii_upper(*r);
  if (const auto r = k.on_update ? k.on_update : fallback)
    sql += " ON UPDATE " + core::ascii_upper(*r);
  return sql;
}

// Uses the constraint name exactly as given. The renaming is left to foreign_key_statements, which
// lets restore_predropped_keys bring a key back under its old name.
std::string add_foreign_key_statement(const ForeignKeyGroup& k, DbType target) {
  return "ALTER TABLE " + engines::quote_ident(target, k.table) + " ADD " +
         foreign_key_clause(k, target);
}

bool is_primary_key_index(const IndexInfo& index) {
  if (index.primary) return true;
  // Readers that cannot tell (SQL Server's) leave the name to say it.
  const std::string n = core::ascii_lower(index.name);
  if (n.empty()) return false;
  // The name was lowered above, so PRIMARY, users_pkey and PK_Users all count.
  return n == "primary" || n.ends_with("_pkey") || n.starts_with("pk_");
}

// SQLite has no TRUNCATE; a DELETE without a condition empties the table there.
std::string truncate_table_statement(std::string_view table, DbType destination) {
  return (destination == DbType::sqlite ? "DELETE FROM " : "TRUNCATE TABLE ") +
         engines::quote_ident(destination, table);
}

std::string drop_index_statement(std::string_view index, std::string_view table,
                                 DbType destination) {
  const auto i = engines::quote_ident(destination, index);
  const auto t = engines::quote_ident(destination, table);
  switch (destination) {
    // MySQL has no IF EXISTS for this statement, so dropping an absent index is an error the
    // caller has to expect.
    case DbType::mysql:
      return "DROP INDEX " + i + " ON " + t;
    // Index names here belong to the schema and not to a table, so no ON part follows.
    case DbType::postgres:
    case DbType::sqlite:
      return "DROP INDEX IF EXISTS " + i;
    default:
      return "DROP INDEX IF EXISTS " + i + " ON " + t;
  }
}

std::string drop_foreign_key_statement(std::string_view table, std::string_view constraint,
                                       DbType destination) {
  return "ALTER TABLE " + engines::quote_ident(destination, table) +
         (records::is_mysql_family(destination) ? " DROP FOREIGN KEY " : " DROP CONSTRAINT ") +
         engines::quote_ident(destination, constraint);
}

// MODIFY COLUMN replaces the column's whole definition, which is why type and nullability are
// stated again. MySQL allows AUTO_INCREMENT only on an indexed column, so the index must be in
// place before this runs.
std::string restore_auto_increment_statement(std::string_view table,
                                             const records::ColumnInfo& column,
                                             std::string_view type) {
  return fmt::format("ALTER TABLE {} MODIFY COLUMN {} {} {} AUTO_INCREMENT",
                     engines::quote_ident(DbType::mysql, table),
                     engines::quote_ident(DbType::mysql, column.name), type,
                     column.nullable ? "NULL" : "NOT NULL");
}

// The identity must be added first, because pg_get_serial_sequence finds its sequence only then.
// With a largest value of 41 and a source next of 50, setval gets 50, and false makes 50 the very
// next value handed out. An empty table without a source value starts at 1.
std::string pg_counter_statement(std::string_view table, std::string_view column,
                                 std::optional<uint64_t> source_next, bool always) {
  // pg_get_serial_sequence reads its table argument as an identifier but its column argument as a
  // plain name. The table therefore goes in quoted, the column bare, and both have their single
  // quotes doubled for the literal.
  const auto t = engines::quote_ident(DbType::postgres, table);
  const auto c = engines::quote_ident(DbType::postgres, column);
  return fmt::format(
      "ALTER TABLE {0} ALTER COLUMN {1} ADD GENERATED {5} AS IDENTITY;\n"
      "SELECT setval(pg_get_serial_sequence('{2}', '{3}'), GREATEST(COALESCE(MAX({1}), 0) + 1, "
      "{4}), false) FROM {0}",
      t, c, core::doubled(t, '\''), core::doubled(column, '\''), source_next.value_or(1),
      always ? "ALWAYS" : "BY DEFAULT");
}

namespace {

// " INCREMENT BY 5 MINVALUE 10 ... CYCLE" of a sequence's settings. Only
// integers reach the text: the settings come from the catalog's own
// integer columns.
std::string sequence_options(const std::string& increment, const std::string& min_value,
                             const std::string& max_value, const std::string& start,
                             const std::string& cache, const std::string& cycle) {
  std::string out;
  const auto setting = [&](std::string_view word, const std::string& v) {
    // A setting that is empty or no 64-bit integer is left out, and the server's default holds for
    // it.
    if (!v.empty() && core::parse_integer<int64_t>(v)) out += fmt::format(" {} {}", word, v);
  };
  setting("INCREMENT BY", increment);
  setting("MINVALUE", min_value);
  setting("MAXVALUE", max_value);
  setting("START WITH", start);
  setting("CACHE", cache);
  if (cycle == "t") out += " CYCLE";
  return out;
}

// setval's call that puts `sequence_expr` past the copied values of
// `column`, at the source's next value or where `sequence_from` stands
// (when named) if further: below the smallest for one that counts down.
std::string setval_after_rows(const std::string& sequence_expr, const std::string& sequence_from,
                              const std::string& column, const std::string& table,
                              const std::string& increment, const std::string& next) {
  // Counting up, with a largest value of 41, a next of 30 and a sequence that last gave 60 in
  // steps of 5, the call is GREATEST(42, 30, 65), so 65 comes next. Counting down, with a smallest
  // value of -7, the first candidate is -8 and LEAST picks the furthest.
  const std::string step = increment.empty() ? "1" : increment;
  const bool down = step.starts_with('-');
  const std::string stands =
      sequence_from.empty()
          ? std::string()
          : fmt::format(
                ", (SELECT CASE WHEN is_called THEN last_value + {} ELSE last_value END "
                "FROM {})",
                step, sequence_from);
  return fmt::format("SELECT setval({}, {}(COALESCE({}({}), 0) {} 1, {}{}), false) FROM {}",
                     sequence_expr, down ? "LEAST" : "GREATEST", down ? "MIN" : "MAX", column,
                     down ? "-" : "+", next, stands, table);
}

}  // namespace

std::string pg_identity_counter_statement(const PgSequenceCounter& k, bool always) {
  const auto t = engines::quote_ident(DbType::postgres, k.table);
  const auto c = engines::quote_ident(DbType::postgres, k.column);
  const std::string options =
      sequence_options(k.increment, k.min_value, k.max_value, k.start, k.cache, k.cycle);
  const std::string sequence = fmt::format("pg_get_serial_sequence('{}', '{}')",
                                           core::doubled(t, '\''), core::doubled(k.column, '\''));
  // A known next value wins over the source's counter, and 1 stands in when neither is set.
  const std::string next =
      k.next_value ? std::to_string(*k.next_value) : std::to_string(k.source_next.value_or(1));
  // Each option starts with a space, so substr(1) removes the first before the parentheses: "
  // INCREMENT BY 5 CACHE 1" becomes " (INCREMENT BY 5 CACHE 1)". Without options there must be no
  // parentheses at all.
  return fmt::format("ALTER TABLE {} ALTER COLUMN {} ADD GENERATED {} AS IDENTITY{};\n", t, c,
                     always ? "ALWAYS" : "BY DEFAULT",
                     options.empty() ? "" : " (" + options.substr(1) + ")") +
         // The identity's sequence is new: nothing counted from it yet.
         setval_after_rows(sequence, "", c, t, k.increment, next);
}

std::string pg_sequence_counter_statement(const PgSequenceCounter& k) {
  const auto t = engines::quote_ident(DbType::postgres, k.table);
  const auto c = engines::quote_ident(DbType::postgres, k.column);
  const auto s = engines::quote_ident(DbType::postgres, k.sequence);
  // The identifier quotes stay inside the string literal, since the regclass cast would otherwise
  // fold a mixed-case name to lower case.
  const auto literal = "'" + core::doubled(s, '\'') + "'";
  std::string out;
  // The sequence has to exist before the ownership, the default and setval can refer to it. When
  // `create` is false, an existing one is used and its settings are left alone.
  if (k.create)
    out += fmt::format(
        "CREATE SEQUENCE {} AS {}{};\n", s, k.sequence_type,
        sequence_options(k.increment, k.min_value, k.max_value, k.start, k.cache, k.cycle));
  // Ownership makes PostgreSQL drop the sequence together with the column.
  if (k.owned) out += fmt::format("ALTER SEQUENCE {} OWNED BY {}.{};\n", s, t, c);
  out += fmt::format("ALTER TABLE {} ALTER COLUMN {} SET DEFAULT nextval({}::regclass);\n", t, c,
                     literal);
  // A sequence another table already counts from stands where that one
  // left it.
  const std::string next =
      k.next_value ? std::to_string(*k.next_value) : std::to_string(k.source_next.value_or(1));
  return out + setval_after_rows(literal, s, c, t, k.increment, next);
}

// InnoDB raises a value that is too low to one past the column's largest, so copied rows are not
// numbered again.
std::string mysql_counter_statement(std::string_view table, uint64_t next) {
  return fmt::format("ALTER TABLE {} AUTO_INCREMENT = {}",
                     engines::quote_ident(DbType::mysql, table), next);
}

std::string sqlite_counter_statement(std::string_view table, uint64_t next) {
  const auto name = engines::quote_literals({std::string(table)}).front();
  // SQLite stores the last number used, not the next: 42 becomes 41. Zero stays zero, as
  // subtracting from it would wrap around.
  const uint64_t last = next > 0 ? next - 1 : 0;
  // The row may not exist yet, and UPDATE alone would then change nothing, so one with 0 is
  // inserted first. max() keeps a counter that is already further on. The sqlite_sequence table
  // itself exists only once some table with AUTOINCREMENT has been created.
  return fmt::format(
      "INSERT INTO sqlite_sequence (name, seq) SELECT {0}, 0 WHERE NOT EXISTS (SELECT 1 FROM "
      "sqlite_sequence WHERE name = {0});\n"
      "UPDATE sqlite_sequence SET seq = max(seq, {1}) WHERE name = {0}",
      name, last);
}

}  // namespace quorsql::transfer
