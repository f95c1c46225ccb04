// Column changes, column drops, primary keys and indexes of an existing
// table. The statement builders are pure; the runners read what they need
// of the current column first, so a change keeps what the caller did not
// mention. Safe from any worker thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/column_def.hpp"
#include "records/connection.hpp"

namespace quorsql::schema {

// One column's new definition as the structure editor sends it.
struct ColumnChange {
  std::string old_name;
  std::string name;
  std::string col_type;
  bool nullable = true;
  std::optional<std::string> default_value;  // empty counts as none
  bool auto_increment = false;
  std::optional<std::string> comment;       // given (even empty) replaces the old one
  std::optional<std::string> after_column;  // "FIRST", a column name, or none/empty
};

// What information_schema.COLUMNS says of a MySQL-family column today.
struct MysqlColumnNow {
  std::string column_type;  // "int(10) unsigned"
  std::string charset;
  std::string collation;
  std::string extra;  // "on update current_timestamp()", "VIRTUAL GENERATED", ...
  std::string comment;
  std::string generation;  // the expression of a generated column
};

// The column definition after the name: the caller's type as it stands
// (UNSIGNED and ZEROFILL only where it names them), then what the column has
// today and the caller did not mention (the character set and collation of
// a text type, a generated column's expression, ON UPDATE of a temporal
// type, the comment), then NOT NULL, DEFAULT, AUTO_INCREMENT and COMMENT.
// `keep_comment_when_empty`: an empty given comment also keeps the old one.
std::string mysql_column_definition(const MysqlColumnNow* now, std::string_view col_type,
                                    bool nullable, const std::optional<std::string>& default_value,
                                    bool auto_increment, const std::optional<std::string>& comment,
                                    bool keep_comment_when_empty = false);

// What pg_attribute says of a PostgreSQL column today.
struct PgColumnNow {
  std::string type;     // format_type: "character varying(50)"
  std::string typname;  // "varchar", "_int4"
  bool not_null = false;
  std::optional<std::string> default_expr;
  bool identity_or_generated = false;
};
// True when `col_type` names the type the column has: letter case, blanks
// and the common short names (int, varchar(n), timestamptz, ...) do not count.
bool same_pg_type(std::string_view col_type, const PgColumnNow& now);
// Only the statements for what changes: rename, type, nullability,
// default; never DROP DEFAULT on an identity or generated column.
std::vector<std::string> pg_modify_column_statements(std::string_view qualified_table,
                                                     const ColumnChange& change,
                                                     const PgColumnNow& now);

// SQL Server: the batch that drops the column's default constraint, if any.
std::string mssql_drop_default_batch(std::string_view table, std::string_view column);
std::vector<std::string> mssql_modify_column_statements(std::string_view table,
                                                        const ColumnChange& change);
std::string create_index_sql_mysql(std::string_view database, std::string_view table,
                                   std::string_view name, const std::vector<std::string>& columns,
                                   bool unique, const std::optional<std::string>& method);
std::string create_index_sql_mssql(std::string_view table, std::string_view name,
                                   const std::vector<std::string>& columns, bool unique,
                                   const std::optional<std::string>& method);

// The commands' bodies.
// MySQL family: one CHANGE COLUMN statement (position included);
// PostgreSQL: one transaction; SQLite refuses; SQL Server: its sequence.
void modify_column(const records::Connection& conn, const std::string& database,
                   const std::string& table, const ColumnChange& change);
void add_column(const records::Connection& conn, const std::string& database,
                const std::string& table, const std::string& name, const std::string& col_type,
                bool nullable, const std::optional<std::string>& default_value, bool auto_increment,
                const std::optional<std::string>& comment,
                const std::optional<std::string>& after_column);
void drop_column(const records::Connection& conn, const std::string& database,
                 const std::string& table, const std::string& name);
// MySQL family: one ALTER TABLE; PostgreSQL: the key's real constraint is
// dropped and the new key added in one transaction, so a failure keeps
// the old key.
void set_primary_key(const records::Connection& conn, const std::string& database,
                     const std::string& table, bool drop_existing,
                     const std::vector<std::string>& pk_columns,
                     const std::vector<records::PkColumnDef>& modify_columns);
void create_index(const records::Connection& conn, const std::string& database,
                  const std::string& table, const std::string& name,
                  const std::vector<std::string>& columns, bool unique,
                  const std::optional<std::string>& method);

}  // namespace quorsql::schema
