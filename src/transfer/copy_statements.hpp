// The statement texts of the table copy that the row writer, the schema
// steps and the plan share: column lists, the multi-row INSERTs with
// placeholders (numbered with casts for PostgreSQL; a row the destination
// refuses fails with the server's text), the trigger, index and foreign-key
// drops, the foreign-key statements with their destination constraint
// names, the truncation before a copy into an existing table, the counter
// statements run after the rows, and the test that tells a primary-key
// index. Names are quoted by engines::quote_ident; the texts carry
// placeholders only and the row writer binds the values.
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/connection.hpp"
#include "records/results.hpp"

namespace quorsql::transfer {

using records::ColumnInfo;
using records::DbType;
using records::IndexInfo;

// One foreign-key constraint, its column pairs in constraint order.
struct ForeignKeyGroup {
  std::string table;
  std::string constraint;
  std::vector<std::string> columns;
  std::string referenced_table;
  std::vector<std::string> referenced_columns;
  std::optional<std::string> on_delete;  // none: no ON DELETE clause
  std::optional<std::string> on_update;
  // The referenced table's schema or database where it is not the key's own.
  std::optional<std::string> referenced_schema = std::nullopt;

  bool operator==(const ForeignKeyGroup&) const = default;
};

struct ForeignKeyStatement {
  std::string table;
  std::string constraint;  // the source's name
  std::string sql;

  bool operator==(const ForeignKeyStatement&) const = default;
};

// Each column's name quoted, joined with ", ".
std::string quoted_column_list(const std::vector<ColumnInfo>& columns, DbType engine);
// "INSERT INTO t (cols) VALUES" with `rows` groups of "?" markers. No
// IGNORE form: a row the destination refuses fails with the server's text.
std::string insert_rows_sql(std::string_view table, const std::vector<ColumnInfo>& columns,
                            DbType engine, size_t rows);
// "INSERT INTO ... VALUES ($1<cast>, ...), ..." numbered across rows; a
// column past the end of `casts` gets no cast.
std::string pg_insert_sql(std::string_view table, const std::vector<ColumnInfo>& columns,
                          const std::vector<std::string>& casts, size_t rows);
// "DROP TRIGGER IF EXISTS ..."; empty for SQL Server (nothing to run).
std::string drop_trigger_sql(DbType engine, std::string_view trigger, std::string_view table);
// The constraint name for the destination: prefixed with the table unless
// it names it already, and at most 63 bytes, cut at a character boundary.
std::string fk_constraint_name(std::string_view constraint, std::string_view table);
// The key's referenced table is among `tables` (ASCII case ignored) and in
// the key's own schema or database: a same-named table elsewhere is another
// table, which the copy never holds.
bool references_transferred(const ForeignKeyGroup& key, const std::vector<std::string>& tables);
// Statements for the keys whose referenced table is transferred too; a skip
// text "table.constraint → referenced" for the others. A key whose column
// counts disagree gives neither.
std::pair<std::vector<ForeignKeyStatement>, std::vector<std::string>> foreign_key_statements(
    const std::vector<ForeignKeyGroup>& keys, const std::vector<std::string>& transferred,
    DbType target);
// "CONSTRAINT n FOREIGN KEY (cols) REFERENCES t (cols) [ON DELETE r]
// [ON UPDATE r]", as a table-level line of CREATE TABLE (SQLite adds no key
// to an existing table) and inside add_foreign_key_statement.
std::string foreign_key_clause(const ForeignKeyGroup& k, DbType target);
// "ALTER TABLE ... ADD CONSTRAINT ..." for the key under its own name.
std::string add_foreign_key_statement(const ForeignKeyGroup& key, DbType target);
// The index the reader marked as the primary key; else by its name:
// PRIMARY, *_pkey, pk_* (ASCII case ignored). SQLite's reader tells its
// key's automatic index from those of its UNIQUE constraints, which are no
// key's.
bool is_primary_key_index(const IndexInfo& index);

// "TRUNCATE TABLE t"; SQLite, which has none, "DELETE FROM t".
std::string truncate_table_statement(std::string_view table, DbType destination);
std::string drop_index_statement(std::string_view index, std::string_view table,
                                 DbType destination);
std::string drop_foreign_key_statement(std::string_view table, std::string_view constraint,
                                       DbType destination);
// "ALTER TABLE t MODIFY COLUMN c <type> NULL|NOT NULL AUTO_INCREMENT".
std::string restore_auto_increment_statement(std::string_view table, const ColumnInfo& column,
                                             std::string_view type);
// The counter of a PostgreSQL column after its rows arrived: an identity
// (GENERATED ALWAYS when `always`, else BY DEFAULT) that goes on after the
// largest copied value, or at the source's next value when that is higher
// (a gap the source had).
std::string pg_counter_statement(std::string_view table, std::string_view column,
                                 std::optional<uint64_t> source_next, bool always = false);
// A PostgreSQL column that counts from a sequence, as a serial does, once
// its rows arrived: the sequence created first when `create` (of
// `sequence_type`), owned by the column when `owned`, the column's default
// nextval of it, and the sequence set to go on after the largest copied
// value, the source's next value or where it stands, whichever is highest.
struct PgSequenceCounter {
  std::string table;
  std::string column;
  std::string sequence;
  std::string sequence_type;
  bool create = true;
  bool owned = true;
  std::optional<uint64_t> source_next;
  // The source sequence's own next value, which counts down as well; when
  // known it stands for `source_next`.
  std::optional<int64_t> next_value;
  // The source sequence's settings as its catalog writes them (integers
  // in plain digits, cycle "t" or "f"); empty ones are left to the server.
  std::string increment;
  std::string min_value;
  std::string max_value;
  std::string start;
  std::string cache;
  std::string cycle;
};
std::string pg_sequence_counter_statement(const PgSequenceCounter& counter);
// An identity column from PostgreSQL: GENERATED ALWAYS (or BY DEFAULT) AS
// IDENTITY with the source sequence's settings of `counter`, set to go on
// as pg_sequence_counter_statement's sequence does. `counter.sequence`,
// `sequence_type`, `create` and `owned` are not read.
std::string pg_identity_counter_statement(const PgSequenceCounter& counter, bool always);
// "ALTER TABLE t AUTO_INCREMENT = n".
std::string mysql_counter_statement(std::string_view table, uint64_t next);
// An SQLite AUTOINCREMENT key's counter after its rows arrived: the
// table's sqlite_sequence row made to give `next` (or more, after the
// largest copied key).
std::string sqlite_counter_statement(std::string_view table, uint64_t next);

}  // namespace quorsql::transfer
