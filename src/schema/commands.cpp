/*
 * Binds the schema operations to command names, so that a request carrying named arguments ends in
 * one call to a function such as create_table or modify_column. Every handler captures nothing and
 * takes the connection record from its own arguments, so no state passes from one command to the
 * next here. A handler reads its arguments, calls the schema function and returns JSON text: a
 * string, a number, an object or the literal null. Engine differences are left to the called
 * functions, except for an extra MySQL-family check after a table copy.
 */
#include "schema/commands.hpp"

#include "command/args.hpp"
#include "connections/mysql/galera_rows.hpp"
#include "connections/session.hpp"
#include "core/json_writer.hpp"
#include "records/column_def.hpp"
#include "schema/columns.hpp"
#include "schema/copies.hpp"
#include "schema/creates.hpp"
#include "schema/definitions.hpp"
#include "schema/drops.hpp"
#include "schema/renames.hpp"

namespace quorsql::schema {
namespace {

using command::Args;
using command::Mode;
using records::Connection;
using Strings = std::vector<std::string>;

// Already JSON text, so handlers return it as it stands; passed through core::json_string it would
// become a quoted string instead of a null.
constexpr const char* kNull = "null";

// For arguments a command cannot do without; the key must match the caller's spelling exactly,
// including camel case such as "srcDb".
std::string str(Args& a, const char* key) { return a.required<std::string>(key); }
// Keeps an argument that was left out distinct from one given as an empty string, a difference
// that modify_column depends on for comments.
std::optional<std::string> opt(Args& a, const char* key) { return a.optional<std::string>(key); }

}  // namespace

// Adds each command under the name callers use, so renaming one here breaks them. Handlers put
// arguments into locals and leave at most one read inside the final call: C++ does not fix the
// order in which call arguments are evaluated, and this way the reads always happen in the written
// order.
void register_commands(command::CommandTable& table) {
  // Definitions.
  table.add("get_table_ddl", Mode::task, [](Args& a) {
    auto conn = a.required<Connection>("conn");
    auto database = str(a, "database");
    return core::json_string(get_table_ddl(conn, database, str(a, "table")));
  });
  table.add("get_view_ddl", Mode::task, [](Args& a) {
    auto conn = a.required<Connection>("conn");
    auto database = str(a, "database");
    return core::json_string(get_view_ddl(conn, database, str(a, "view")));
  });
  table.add("get_sequence_ddl", Mode::task, [](Args& a) {
    auto conn = a.required<Connection>("conn");
    auto database = str(a, "database");
    return core::json_string(get_sequence_ddl(conn, database, str(a, "sequence")));
  });
  table.add("get_trigger_ddl", Mode::task, [](Args& a) {
    auto conn = a.required<Connection>("conn");
    auto database = str(a, "database");
    return core::json_string(get_trigger_ddl(conn, database, str(a, "trigger")));
  });
  table.add("get_function_ddl", Mode::task, [](Args& a) {
    auto conn = a.required<Connection>("conn");
    auto database = str(a, "database");
    auto name = str(a, "name");
    auto kind = str(a, "kind");
    return core::json_string(get_function_ddl(conn, database, name, kind));
  });

  // Drops.
  table.add("drop_view", Mode::task, [](Args& a) {
    auto conn = a.required<Connection>("conn");
    auto database = str(a, "database");
    drop_view(conn, database, str(a, "view"));
    return std::string(kNull);
  });
  table.add("drop_tables", Mode::task, [](Args& a) {
    auto conn = a.required<Connection>("conn");
    auto database = str(a, "database");
    auto tables = a.required<Strings>("tables");
    // The number is valid JSON by itself, so a result of 3 is returned as 3 without quotes.
    return std::to_string(drop_tables(conn, database, tables));
  });
  table.add("drop_trigger", Mode::task, [](Args& a) {
    auto conn = a.required<Connection>("conn");
    auto database = str(a, "database");
    drop_trigger(conn, database, str(a, "trigger"));
    return std::string(kNull);
  });
  table.add("drop_sequence", Mode::task, [](Args& a) {
    auto conn = a.required<Connection>("conn");
    auto database = str(a, "database");
    drop_sequence(conn, database, str(a, "sequence"));
    return std::string(kNull);
  });
  table.add("drop_index", Mode::task, [](Args& a) {
    auto conn = a.required<Connection>("conn");
    auto database = str(a, "database");
    auto tbl = str(a, "table");
    drop_index(conn, database, tbl, str(a, "name"));
    return std::string(kNull);
  });
  table.add("drop_database", Mode::task, [](Args& a) {
    auto conn = a.required<Connection>("conn");
    // The database to drop comes under "name"; unlike most commands here, this one reads no
    // "database" argument.
    drop_database(conn, str(a, "name"));
    return std::string(kNull);
  });

  // Creates.
  table.add("create_table", Mode::task, [](Args& a) {
    auto conn = a.required<Connection>("conn");
    auto database = str(a, "database");
    auto tbl = str(a, "table");
    auto columns = a.required<std::vector<records::NewColumnDef>>("columns");
    auto engine = opt(a, "engine");
    auto charset = opt(a, "charset");
    // create_table returns text, not a count or nothing, so its result is quoted and escaped as a
    // JSON string.
    return core::json_string(create_table(conn, database, tbl, columns, engine, charset));
  });
  table.add("create_view", Mode::task, [](Args& a) {
    auto conn = a.required<Connection>("conn");
    auto database = str(a, "database");
    create_view(conn, database, str(a, "ddl"));
    return std::string(kNull);
  });
  table.add("create_database", Mode::task, [](Args& a) {
    auto conn = a.required<Connection>("conn");
    auto name = str(a, "name");
    auto charset = opt(a, "charset");
    auto collation = opt(a, "collation");
    create_database(conn, name, charset, collation);
    return std::string(kNull);
  });

  // Copies.
  table.add("duplicate_table", Mode::task, [](Args& a) {
    auto conn = a.required<Connection>("conn");
    auto database = str(a, "database");
    // The new name is chosen during the copy and the caller learns it only from this result: with
    // orders_copy1 already taken, duplicating orders returns "orders_copy2".
    return core::json_string(duplicate_table(conn, database, str(a, "table")));
  });
  table.add("copy_table_to_db", Mode::task, [](Args& a) {
    auto conn = a.required<Connection>("conn");
    auto src_db = str(a, "srcDb");
    auto src_table = str(a, "srcTable");
    auto dst_db = str(a, "dstDb");
    auto dst_table = str(a, "dstTable");
    // For a MySQL-family table with system versioning the count covers every stored row version,
    // not just the current rows. PostgreSQL refuses two different databases, and SQL Server
    // refuses the copy altogether, by throwing before anything is created.
    const uint64_t rows = copy_table(conn, src_db, src_table, dst_db, dst_table);
    // The object stays open so that a warning can still be added: the result is {"rows":42} or
    // {"rows":42,"warnings":["..."]}, and the closing brace comes with the return.
    std::string out = "{\"rows\":" + std::to_string(rows);
    // Runs after the copy, so a warning accompanies the finished result and does not prevent it.
    // The text goes through json_string because quotes or backslashes in it would break the
    // hand-built object. The handle from Session::open lives only until the condition's
    // initialiser ends, so nothing later may rely on it.
    if (records::is_mysql_family(conn.db_type))
      if (auto alone = connections::rows_stay_on_this_node(
              *connections::Session::open(conn, dst_db), dst_db, dst_table))
        out += ",\"warnings\":[" + core::json_string(*alone) + "]";
    return out + "}";
  });
  table.add("duplicate_view", Mode::task, [](Args& a) {
    auto conn = a.required<Connection>("conn");
    auto database = str(a, "database");
    // The free name is sought among the listed views, and the definition is stripped of its
    // definer clause before it is run under that name.
    return core::json_string(duplicate_view(conn, database, str(a, "view")));
  });

  // Columns, keys and indexes.
  table.add("alter_table_modify_column", Mode::task, [](Args& a) {
    auto conn = a.required<Connection>("conn");
    auto database = str(a, "database");
    auto tbl = str(a, "table");
    ColumnChange c;
    c.old_name = str(a, "oldName");
    c.name = str(a, "name");
    c.col_type = str(a, "colType");
    c.nullable = a.required<bool>("nullable");
    c.default_value = opt(a, "defaultValue");
    // Leaving the argument out means false, so a caller that wants to keep auto increment on a
    // column must send it with every change.
    c.auto_increment = a.optional<bool>("autoIncrement").value_or(false);
    // Must stay optional up to modify_column: a fallback to an empty string here would erase the
    // existing comment whenever the caller did not mention it.
    c.comment = opt(a, "comment");
    c.after_column = opt(a, "afterColumn");
    modify_column(conn, database, tbl, c);
    return std::string(kNull);
  });
  table.add("alter_table_add_column", Mode::task, [](Args& a) {
    auto conn = a.required<Connection>("conn");
    auto database = str(a, "database");
    auto tbl = str(a, "table");
    auto name = str(a, "name");
    auto col_type = str(a, "colType");
    auto nullable = a.required<bool>("nullable");
    auto def = opt(a, "defaultValue");
    auto ai = a.optional<bool>("autoIncrement").value_or(false);
    auto comment = opt(a, "comment");
    auto after = opt(a, "afterColumn");
    // The default, comment and position share one type, as do the table, name and column type, so
    // swapping two of them still compiles; check the order against the declaration.
    add_column(conn, database, tbl, name, col_type, nullable, def, ai, comment, after);
    return std::string(kNull);
  });
  table.add("alter_table_drop_column", Mode::task, [](Args& a) {
    auto conn = a.required<Connection>("conn");
    auto database = str(a, "database");
    auto tbl = str(a, "table");
    drop_column(conn, database, tbl, str(a, "name"));
    return std::string(kNull);
  });
  table.add("alter_table_set_primary_key", Mode::task, [](Args& a) {
    auto conn = a.required<Connection>("conn");
    auto database = str(a, "database");
    auto tbl = str(a, "table");
    // Required, with no fallback, so the caller has to say outright whether the present key is to
    // go.
    auto drop_existing = a.required<bool>("dropExisting");
    auto pk = a.required<Strings>("pkColumns");
    auto modify = a.required<std::vector<records::PkColumnDef>>("modifyColumns");
    set_primary_key(conn, database, tbl, drop_existing, pk, modify);
    return std::string(kNull);
  });
  table.add("create_index", Mode::task, [](Args& a) {
    auto conn = a.required<Connection>("conn");
    auto database = str(a, "database");
    auto tbl = str(a, "table");
    auto name = str(a, "name");
    auto columns = a.required<Strings>("columns");
    auto unique = a.required<bool>("unique");
    auto method = opt(a, "indexMethod");
    // The column list is passed on in the order received, which matters because column order
    // determines which lookups a multi-column index can serve.
    create_index(conn, database, tbl, name, columns, unique, method);
    return std::string(kNull);
  });

  // Renames and character sets.
  table.add("rename_table", Mode::task, [](Args& a) {
    auto conn = a.required<Connection>("conn");
    auto database = str(a, "database");
    auto old_name = str(a, "oldName");
    rename_table(conn, database, old_name, str(a, "newName"));
    return std::string(kNull);
  });
  table.add("alter_database_charset", Mode::task, [](Args& a) {
    auto conn = a.required<Connection>("conn");
    auto database = str(a, "database");
    auto charset = str(a, "charset");
    // Character set and collation are both required here, whereas create_database accepts either
    // one missing.
    alter_database_charset(conn, database, charset, str(a, "collation"));
    return std::string(kNull);
  });
  table.add("convert_table_charset", Mode::task, [](Args& a) {
    auto conn = a.required<Connection>("conn");
    auto database = str(a, "database");
    auto tbl = str(a, "table");
    auto charset = str(a, "charset");
    convert_table_charset(conn, database, tbl, charset, str(a, "collation"));
    return std::string(kNull);
  });
}

}  // namespace quorsql::schema
