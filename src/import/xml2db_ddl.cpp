/*
 * Builds the SQL text and column summaries of an import from its model; nothing here runs a
 * statement. Tables are addressed by their index in model.tables, which callers must keep in
 * range, since it is used unchecked. A parent link takes one of two routes: SQLite gets REFERENCES
 * inside CREATE TABLE, the other engines an ALTER TABLE that can run only once both tables exist.
 * The create, summary and insert functions lay columns out in the same order, so tables, insert
 * lists and row cells line up by position.
 */
#include "import/xml2db_ddl.hpp"

#include <fmt/core.h>

#include "catalog/statement_pieces.hpp"
#include "core/text.hpp"
#include "engines/create_table_sql.hpp"
#include "engines/quote.hpp"

namespace quorsql::import {

namespace {

using records::DbType;

std::string table_text(DbType engine, std::string_view space, std::string_view name) {
  if (space.empty()) return engines::quote_ident(engine, name);
  return engines::quote_ident(engine, space) + "." + engines::quote_ident(engine, name);
}

// "(v1, v2, ...)" for each of the rows from `begin` to `end`, every cell an
// SQL literal.
std::vector<std::string> values_tuples(const std::vector<ImportRow>& rows, std::size_t begin,
                                       std::size_t end) {
  std::vector<std::string> tuples;
  for (std::size_t r = begin; r < end; ++r)
    tuples.push_back("(" + core::join(catalog::quote_sql_literals(rows[r]), ", ") + ")");
  return tuples;
}

}  // namespace

// The size counts only for Varchar, and SQLite drops it there: a size of 40 becomes TEXT on
// SQLite, NVARCHAR(40) on SQL Server and VARCHAR(40) elsewhere.
std::string import_column_type(const Xml2DbColumn& column, DbType engine) {
  const ColumnKind& k = column.kind;
  switch (k.type) {
    case ColumnKind::Integer:
      return engine == DbType::sqlite ? "INTEGER" : "BIGINT";
    case ColumnKind::Float:
      if (engine == DbType::postgres) return "DOUBLE PRECISION";
      if (engine == DbType::sqlite) return "REAL";
      if (engine == DbType::mssql) return "FLOAT(53)";
      return "DOUBLE";
    case ColumnKind::Varchar:
      if (engine == DbType::sqlite) return "TEXT";
      if (engine == DbType::mssql) return fmt::format("NVARCHAR({})", k.size);
      return fmt::format("VARCHAR({})", k.size);
    case ColumnKind::LongText:
      if (engine == DbType::mssql) return "NVARCHAR(MAX)";
      // MySQL's TEXT ends at 65,535 bytes, so long values need LONGTEXT in that family.
      return records::is_mysql_family(engine) ? "LONGTEXT" : "TEXT";
  }
  return "TEXT";
}

std::string import_create_table_sql(const Xml2DbModel& model, std::size_t table, DbType engine,
                                    bool relations, std::string_view space) {
  const Xml2DbTable& t = model.tables[table];
  const bool family = records::is_mysql_family(engine);
  engines::TableDefinition def;
  def.name = table_text(engine, space, t.name);
  def.indented = true;
  def.key_line_apart = true;
  engines::ColumnDefinition id;
  id.name = "_id";
  id.type = family ? "BIGINT UNSIGNED" : engine == DbType::sqlite ? "INTEGER" : "BIGINT";
  id.nullable = false;
  id.primary_key = true;
  def.columns.push_back(id);
  if (t.parent_key) {
    engines::ColumnDefinition parent;
    parent.name = *t.parent_key;
    // A foreign key column must match the type of the `_id` it points to, signedness included on
    // MySQL, so the type is copied and not chosen again.
    parent.type = id.type;
    parent.default_sql = "NULL";
    // SQLite accepts no schema name in REFERENCES, so the parent is named bare even when `space`
    // is given.
    if (engine == DbType::sqlite && relations && t.parent)
      parent.tail = fmt::format("REFERENCES {}({})",
                                engines::quote_ident(engine, model.tables[*t.parent].name),
                                engines::quote_ident(engine, "_id"));
    def.columns.push_back(parent);
  }
  for (const auto& c : t.columns) {
    engines::ColumnDefinition d;
    d.name = c.name;
    d.type = import_column_type(c, engine);
    d.default_sql = "NULL";
    def.columns.push_back(d);
  }
  // import_relation_statements leaves this index out for the same engines; the two conditions have
  // to change together, or the index is made twice or not at all.
  if (family && t.parent_key && t.index_name)
    def.constraints.push_back(fmt::format("KEY {} ({})",
                                          engines::quote_ident(engine, *t.index_name),
                                          engines::quote_ident(engine, *t.parent_key)));
  if (family) {
    def.engine = "InnoDB";
    def.charset = "utf8mb4";
  }
  return engines::create_table_sql(engine, def);
}

std::vector<std::string> import_relation_statements(const Xml2DbModel& model, std::size_t table,
                                                    DbType engine, bool relations,
                                                    std::string_view space) {
  const Xml2DbTable& t = model.tables[table];
  std::vector<std::string> out;
  if (!t.parent_key || !t.parent) return out;
  const std::string self = table_text(engine, space, t.name);
  if (!records::is_mysql_family(engine) && t.index_name)
    out.push_back(fmt::format("CREATE INDEX {} ON {} ({})",
                              engines::quote_ident(engine, *t.index_name), self,
                              engines::quote_ident(engine, *t.parent_key)));
  if (relations && engine != DbType::sqlite && t.fk_name) {
    // SQL Server has no RESTRICT keyword; NO ACTION likewise refuses to delete or change the key
    // of a parent row that still has children.
    const char* action = engine == DbType::mssql ? "NO ACTION" : "RESTRICT";
    out.push_back(fmt::format(
        "ALTER TABLE {} ADD CONSTRAINT {} FOREIGN KEY ({}) REFERENCES {}({}) ON DELETE {} ON "
        "UPDATE {}",
        self, engines::quote_ident(engine, *t.fk_name), engines::quote_ident(engine, *t.parent_key),
        table_text(engine, space, model.tables[*t.parent].name),
        engines::quote_ident(engine, "_id"), action, action));
  }
  return out;
}

std::string import_sqlite_reference_rebuild(const Xml2DbModel& model, std::size_t table) {
  const Xml2DbTable& t = model.tables[table];
  if (!t.parent_key || !t.parent) return {};
  // Copying the table list is enough, because import_create_table_sql reads nothing else of the
  // model. With this one entry renamed, a table `item` is created as `item__with_references`,
  // while its REFERENCES still names the real parent.
  Xml2DbModel renamed;
  renamed.tables = model.tables;
  const std::string staging = t.name + "__with_references";
  renamed.tables[table].name = staging;
  const std::string name = engines::quote_ident(DbType::sqlite, t.name),
                    temp = engines::quote_ident(DbType::sqlite, staging);
  // SELECT * matches columns by position, so the existing table must also come from
  // import_create_table_sql. The old table can go only after the copy, and the rename needs its
  // name to be free.
  return import_create_table_sql(renamed, table, DbType::sqlite, true) + ";\nINSERT INTO " + temp +
         " SELECT * FROM " + name + ";\nDROP TABLE " + name + ";\nALTER TABLE " + temp +
         " RENAME TO " + name;
}

std::string import_drop_table_sql(const Xml2DbModel& model, std::size_t table, DbType engine,
                                  std::string_view space) {
  const std::string& name = model.tables[table].name;
  if (engine == DbType::mssql) {
    const std::string n = core::doubled(name, ']');
    return fmt::format("IF OBJECT_ID(N'[{0}]', N'U') IS NOT NULL DROP TABLE [{0}]", n);
  }
  return "DROP TABLE IF EXISTS " + table_text(engine, space, name);
}

std::string import_ddl_preview(const Xml2DbModel& model, DbType engine,
                               const records::Xml2DbOptions& options) {
  std::vector<std::string> statements;
  for (std::size_t i = 0; i < model.tables.size(); ++i) {
    if (options.drop_existing) statements.push_back(import_drop_table_sql(model, i, engine) + ";");
    statements.push_back(import_create_table_sql(model, i, engine, options.relations) + ";");
  }
  // A foreign key needs its parent table to exist, so relation statements wait for a second pass.
  // On PostgreSQL, a root and one indexed child with drop_existing and relations give DROP,
  // CREATE, DROP, CREATE, CREATE INDEX, ALTER TABLE.
  for (std::size_t i = 0; i < model.tables.size(); ++i)
    for (const auto& s : import_relation_statements(model, i, engine, options.relations))
      statements.push_back(s + ";");
  return core::join(statements, "\n\n");
}

std::vector<records::Xml2DbTable> import_table_summaries(const Xml2DbModel& model, DbType engine) {
  std::vector<records::Xml2DbTable> out;
  for (const auto& t : model.tables) {
    records::Xml2DbTable s;
    s.name = t.name;
    if (t.parent) s.parent = model.tables[*t.parent].name;
    s.est_rows = t.est_rows;
    s.columns.push_back({"_id", "BIGINT PK", false});
    if (t.parent_key) s.columns.push_back({*t.parent_key, "BIGINT", true});
    for (const auto& c : t.columns)
      s.columns.push_back({c.name, import_column_type(c, engine), false});
    out.push_back(std::move(s));
  }
  return out;
}

// RecordRows::new_import_row lays out its cells in this order, with the parent key at position 1
// when the table has one; changing one side alone would put values under the wrong columns.
std::vector<std::string> import_insert_columns(const Xml2DbModel& model, std::size_t table) {
  const Xml2DbTable& t = model.tables[table];
  std::vector<std::string> out{"_id"};
  if (t.parent_key) out.push_back(*t.parent_key);
  for (const auto& c : t.columns) out.push_back(c.name);
  return out;
}

std::vector<std::string> mssql_insert_statements(const Xml2DbModel& model, std::size_t table,
                                                 const std::vector<ImportRow>& rows) {
  std::vector<std::string> columns;
  for (const auto& c : import_insert_columns(model, table))
    columns.push_back(engines::quote_ident(DbType::mssql, c));
  const std::string head = "INSERT INTO " +
                           engines::quote_ident(DbType::mssql, model.tables[table].name) + " (" +
                           core::join(columns, ", ") + ") VALUES ";
  std::vector<std::string> out;
  // 450 rows give three statements of 200, 200 and 50 tuples, and no rows give no statement. SQL
  // Server refuses more than 1000 tuples in one such VALUES list, so the batch size must not grow
  // past that.
  for (std::size_t begin = 0; begin < rows.size(); begin += kMssqlRowsPerInsert) {
    const std::size_t end = std::min(rows.size(), begin + kMssqlRowsPerInsert);
    out.push_back(head + core::join(values_tuples(rows, begin, end), ", "));
  }
  return out;
}

std::string import_create_database_sql(DbType engine, std::string_view database) {
  switch (engine) {
    case DbType::postgres:
      return "CREATE DATABASE " + engines::quote_ident(engine, database);
    case DbType::mssql:
      // The name appears once as a string and once as an identifier, each with its own quoting:
      // `it's` becomes N'it''s' inside DB_ID, while quote_ident handles the second use.
      return fmt::format("IF DB_ID(N'{}') IS NULL CREATE DATABASE {}",
                         core::doubled(database, '\''), engines::quote_ident(engine, database));
    default:
      return "CREATE DATABASE IF NOT EXISTS " + engines::quote_ident(engine, database) +
             " DEFAULT CHARSET utf8mb4";
  }
}

}  // namespace quorsql::import
