/*
 * Rebuilds the DDL of one table from six catalog queries. The queries run on one client in a fixed
 * order, and their rows are then turned into text without further access to the server. Columns,
 * keys and checks form the body of CREATE TABLE; indexes, foreign keys and triggers go into
 * separate texts of the record so that they can be run later. Rows that describe one key or index
 * column each are first gathered into groups by name.
 */
#include <cctype>

#include <fmt/core.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "engines/mssql/mssql_catalog.hpp"
#include "engines/mssql/mssql_catalog_sql.hpp"
#include "engines/mssql/mssql_values.hpp"
#include "engines/quote.hpp"

namespace quorsql::engines::mssql {

namespace {

using core::doubled;

using core::join;

// schema and bare are the raw parts, quoted is the two-part identifier for statements, and
// object_ref is the SQL expression that replaces "{}" in the queries.
struct Names {
  std::string schema, bare, quoted, object_ref;
};

// Splits at the first dot: "sales.orders" gives schema sales and name orders, while "orders" gives
// schema dbo.
Names derive(std::string_view table) {
  Names n;
  const auto dot = table.find('.');
  n.schema = dot == std::string_view::npos ? "dbo" : std::string(table.substr(0, dot));
  n.bare = std::string(dot == std::string_view::npos ? table : table.substr(dot + 1));
  n.quoted = engines::quote_ident(records::DbType::mssql, n.schema) + "." +
             engines::quote_ident(records::DbType::mssql, n.bare);
  // The name is quoted as an identifier first, then its single quotes are doubled because it is
  // placed in a string literal.
  n.object_ref = "OBJECT_ID(N'" + doubled(n.quoted, '\'') + "')";
  return n;
}

// Groups by exact name in order of first appearance.
template <class G>
G& group_for(std::vector<G>& groups, const std::string& name, bool& fresh) {
  // A linear search keeps the groups in the order of the query. The reference returned can dangle
  // once another group is added, so callers fetch it again for each row.
  for (G& g : groups)
    if (g.name == name) {
      fresh = false;
      return g;
    }
  fresh = true;
  groups.push_back(G{});
  groups.back().name = name;
  return groups.back();
}

struct KeyGroup {
  std::string name, kind, type_desc;
  std::vector<std::string> entries;
};
struct IndexGroup {
  std::string name;
  bool unique = false;
  std::string type_desc;
  std::vector<std::string> keys, included;
  std::optional<std::string> filter;
};
// parents and refs run in parallel: the column at one position references the column at the same
// position in the other.
struct FkGroup {
  std::string name, referenced;
  std::vector<std::string> parents, refs;
  std::string on_delete, on_update;
};

}  // namespace

std::string mssql_fk_action_text(const Row& row, size_t column) {
  const std::string v = mssql_opt_text(row, column).value_or("NO_ACTION");
  // NO_ACTION is the server's default, so the clause can be left out.
  if (v.empty() || v == "NO_ACTION") return "";
  std::string out = v;
  for (char& ch : out)
    if (ch == '_') ch = ' ';
  return out;
}

std::vector<std::string> mssql_table_script_queries(std::string_view table) {
  const Names n = derive(table);
  std::vector<std::string> out;
  // mssql_table_script picks these texts by position, so this order must match the indexes used
  // there.
  for (const char* q :
       {sql::kScriptColumnsSql, sql::kScriptKeysSql, sql::kScriptChecksSql, sql::kScriptIndexesSql,
        sql::kScriptForeignKeysSql, sql::kScriptTriggersSql})
    out.push_back(fmt::format(fmt::runtime(q), n.object_ref));
  return out;
}

TableDdl mssql_table_script_from_rows(std::string_view table, const MssqlTableRows& rows) {
  // Checked here as well, for callers that supply the rows themselves.
  if (rows.columns.empty()) throw Error::format("Table '{}' not found", table);
  const Names n = derive(table);
  TableDdl d;
  std::vector<std::string> body;

  for (const Row& r : rows.columns) {
    const std::string name = mssql_opt_text(r, 0).value_or("");
    const std::string type = mssql_type_text(mssql_opt_text(r, 1).value_or("nvarchar"),
                                             static_cast<int32_t>(mssql_opt_int(r, 2).value_or(0)),
                                             static_cast<int32_t>(mssql_opt_int(r, 3).value_or(0)),
                                             static_cast<int32_t>(mssql_opt_int(r, 4).value_or(0)));
    std::string line = "    " + engines::quote_ident(records::DbType::mssql, name);
    // A computed column is written as its expression alone, since its type follows from it. The
    // continue also keeps it out of insert_columns, because the server refuses values for it.
    if (mssql_opt_bool(r, 7).value_or(false)) {
      line += " AS " + mssql_opt_text(r, 11).value_or("NULL");
      if (mssql_opt_bool(r, 12).value_or(false)) line += " PERSISTED";
      body.push_back(std::move(line));
      continue;
    }
    line += " " + type;
    if (auto coll = mssql_opt_text(r, 8)) line += " COLLATE " + *coll;
    if (mssql_opt_bool(r, 6).value_or(false)) {
      line += " IDENTITY(" + mssql_opt_text(r, 9).value_or("1") + ", " +
              mssql_opt_text(r, 10).value_or("1") + ")";
      // An identity column stays in insert_columns, and the server accepts explicit values for it
      // only while IDENTITY_INSERT is on; the flag records that need.
      d.identity_insert = true;
    }
    const auto nullable = mssql_opt_bool(r, 5);
    // Nullability is always spelled out, since the meaning of a column without it depends on
    // session settings.
    line += (!nullable || *nullable) ? " NULL" : " NOT NULL";
    const auto dname = mssql_opt_text(r, 13);
    const auto ddef = mssql_opt_text(r, 14);
    // Written only when both name and definition are present. The definition brings its own
    // parentheses, as in DEFAULT ((0)).
    if (dname && ddef)
      line += " CONSTRAINT " + engines::quote_ident(records::DbType::mssql, *dname) + " DEFAULT " +
              *ddef;
    // The server generates rowversion values and rejects explicit ones.
    if (type != "rowversion") d.insert_columns.push_back(name);
    body.push_back(std::move(line));
  }

  std::vector<KeyGroup> keys;
  for (const Row& r : rows.keys) {
    const std::string cname = mssql_opt_text(r, 0).value_or("");
    const std::string col = mssql_opt_text(r, 3).value_or("");
    const std::string kind = std::string(core::trim_ascii(mssql_opt_text(r, 1).value_or("")));
    // Rows arrive in key order, so pk_columns has the order of the key, which may differ from that
    // of the table.
    if (kind == "PK") d.pk_columns.push_back(col);
    bool fresh = false;
    KeyGroup& g = group_for(keys, cname, fresh);
    // Kind and index type repeat on every row of a constraint, so the first row is enough.
    if (fresh) {
      g.kind = kind;
      g.type_desc = mssql_opt_text(r, 2).value_or("");
    }
    g.entries.push_back(engines::quote_ident(records::DbType::mssql, col) +
                        (mssql_opt_bool(r, 4).value_or(false) ? " DESC" : " ASC"));
  }
  // A key on id comes out as the constraint name followed by PRIMARY KEY CLUSTERED (id ASC), with
  // the names quoted.
  for (const KeyGroup& g : keys)
    body.push_back("    CONSTRAINT " + engines::quote_ident(records::DbType::mssql, g.name) + " " +
                   (g.kind == "PK" ? "PRIMARY KEY" : "UNIQUE") + " " + g.type_desc + " (" +
                   join(g.entries, ", ") + ")");

  // The fallback (1=1) is always true and keeps the statement valid when no definition is
  // readable.
  for (const Row& r : rows.checks)
    body.push_back("    CONSTRAINT " +
                   engines::quote_ident(records::DbType::mssql, mssql_opt_text(r, 0).value_or("")) +
                   " CHECK " + mssql_opt_text(r, 1).value_or("(1=1)"));

  std::vector<IndexGroup> indexes;
  for (const Row& r : rows.indexes) {
    bool fresh = false;
    IndexGroup& g = group_for(indexes, mssql_opt_text(r, 0).value_or(""), fresh);
    if (fresh) {
      g.unique = mssql_opt_bool(r, 1).value_or(false);
      g.type_desc = mssql_opt_text(r, 2).value_or("NONCLUSTERED");
      g.filter = mssql_opt_text(r, 6);
    }
    const std::string col =
        engines::quote_ident(records::DbType::mssql, mssql_opt_text(r, 3).value_or(""));
    // Included columns are not part of the sort key, so they take no ASC or DESC.
    if (mssql_opt_bool(r, 5).value_or(false))
      g.included.push_back(col);
    else
      g.keys.push_back(col + (mssql_opt_bool(r, 4).value_or(false) ? " DESC" : " ASC"));
  }
  for (const IndexGroup& g : indexes) {
    // A filtered unique index reads CREATE UNIQUE NONCLUSTERED INDEX, then name, table and keys,
    // then INCLUDE and last WHERE; the server requires the clauses in this order.
    d.post_data_sql += "CREATE " + std::string(g.unique ? "UNIQUE " : "") + g.type_desc +
                       " INDEX " + engines::quote_ident(records::DbType::mssql, g.name) + " ON " +
                       n.quoted + " (" + join(g.keys, ", ") + ")";
    if (!g.included.empty()) d.post_data_sql += " INCLUDE (" + join(g.included, ", ") + ")";
    if (g.filter) d.post_data_sql += " WHERE " + *g.filter;
    d.post_data_sql += ";\n";
  }

  std::vector<FkGroup> fks;
  for (const Row& r : rows.foreign_keys) {
    bool fresh = false;
    FkGroup& g = group_for(fks, mssql_opt_text(r, 0).value_or(""), fresh);
    if (fresh) {
      g.referenced =
          engines::quote_ident(records::DbType::mssql, mssql_opt_text(r, 1).value_or("dbo")) + "." +
          engines::quote_ident(records::DbType::mssql, mssql_opt_text(r, 2).value_or(""));
      g.on_delete = mssql_fk_action_text(r, 5);
      g.on_update = mssql_fk_action_text(r, 6);
    }
    g.parents.push_back(
        engines::quote_ident(records::DbType::mssql, mssql_opt_text(r, 3).value_or("")));
    g.refs.push_back(
        engines::quote_ident(records::DbType::mssql, mssql_opt_text(r, 4).value_or("")));
  }
  // Separate ALTER TABLE statements let tables that reference each other be created first and
  // linked afterwards.
  for (const FkGroup& g : fks) {
    d.foreign_keys_sql += "ALTER TABLE " + n.quoted + " ADD CONSTRAINT " +
                          engines::quote_ident(records::DbType::mssql, g.name) + " FOREIGN KEY (" +
                          join(g.parents, ", ") + ") REFERENCES " + g.referenced + " (" +
                          join(g.refs, ", ") + ")";
    if (!g.on_delete.empty()) d.foreign_keys_sql += " ON DELETE " + g.on_delete;
    if (!g.on_update.empty()) d.foreign_keys_sql += " ON UPDATE " + g.on_update;
    d.foreign_keys_sql += ";\n";
  }

  for (const Row& r : rows.triggers) {
    const std::string name = mssql_opt_text(r, 0).value_or("");
    if (auto def = mssql_opt_text(r, 1)) {
      // CREATE TRIGGER must be the first statement of its batch, so each definition is closed with
      // GO. GO is a separator understood by client tools, not a statement the server can run.
      d.triggers_sql += std::string(core::trim_ascii(*def)) + "\nGO\n";
      // A newly created trigger is enabled, so a disabled one needs this extra statement after its
      // definition.
      if (mssql_opt_bool(r, 2).value_or(false))
        d.triggers_sql +=
            "DISABLE TRIGGER " + engines::quote_ident(records::DbType::mssql, n.schema) + "." +
            engines::quote_ident(records::DbType::mssql, name) + " ON " + n.quoted + ";\nGO\n";
    } else {
      d.triggers_sql +=
          "-- Trigger " + comment_text(name) + " is encrypted; its definition cannot be read.\n";
    }
  }

  // Both CREATE TABLE texts below share this body, which keeps them identical.
  const std::string body_text = join(body, ",\n");
  d.create_sql = "CREATE TABLE " + n.quoted + " (\n" + body_text + "\n);\n";
  const std::string quoted_lit = doubled(n.quoted, '\'');
  std::string f;
  // CREATE SCHEMA must stand alone in its batch and cannot follow IF directly, hence the EXEC with
  // a string. The quoted schema name has its single quotes doubled because it sits inside that
  // string.
  f += "IF SCHEMA_ID(N'" + doubled(n.schema, '\'') + "') IS NULL EXEC(N'CREATE SCHEMA " +
       doubled(engines::quote_ident(records::DbType::mssql, n.schema), '\'') + "');\n";
  f += "GO\n";
  // The type N'U' limits the test to user tables, so a view of the same name does not trigger DROP
  // TABLE.
  f += "IF OBJECT_ID(N'" + quoted_lit + "', N'U') IS NOT NULL DROP TABLE " + n.quoted + ";\n";
  f += "GO\n";
  f += "CREATE TABLE " + n.quoted + " (\n";
  f += body_text + "\n";
  f += ");\n";
  f += "GO\n";
  d.drop_create_sql = std::move(f);
  return d;
}

TableDdl mssql_table_script(const records::Connection& conn, const std::string& database,
                            const std::string& table) {
  MssqlClient client = mssql_connect(conn, database);
  const auto q = mssql_table_script_queries(table);
  MssqlTableRows rows;
  rows.columns = mssql_query_rows(client, q[0]);
  // Stops before the other five queries when the table does not exist.
  if (rows.columns.empty()) throw Error::format("Table '{}' not found", table);
  rows.keys = mssql_query_rows(client, q[1]);
  rows.checks = mssql_query_rows(client, q[2]);
  rows.indexes = mssql_query_rows(client, q[3]);
  rows.foreign_keys = mssql_query_rows(client, q[4]);
  rows.triggers = mssql_query_rows(client, q[5]);
  return mssql_table_script_from_rows(table, rows);
}

}  // namespace quorsql::engines::mssql
