/*
 * Turns the rows of a query or a table into SQL value texts, either collected whole as ValueRow
 * lists or written row by row through an InsertTextBuilder. The table entry points split by
 * engine: the MySQL family goes through mysql_table_literal_rows, which can also read in pages, by
 * key where the table has a usable one and by offset otherwise; the other engines run one SELECT
 * from dump_select_sql. The streaming functions call after_row once a row is complete and leave
 * the builder's finish() to their caller. Catalog lookups for names, inheritance and
 * system-versioning periods sit beside them.
 */
#include "dump_text/rows.hpp"

#include <algorithm>

#include <optional>
#include <span>

#include "catalog/cell_renderers.hpp"
#include "connections/scoped_sqlite_lease.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "engines/mssql/mssql_client.hpp"
#include "engines/mssql/mssql_values.hpp"
#include "engines/mysql/mysql_cell.hpp"
#include "engines/mysql/mysql_keyset.hpp"
#include "engines/quote.hpp"
#include "engines/row_sink.hpp"
#include "engines/sqlite/sqlite_cell.hpp"

namespace quorsql::dump_text {
namespace {

using records::Connection;

connections::MysqlParams session_params(const std::vector<std::string>& binds) {
  return connections::MysqlParams(binds.begin(), binds.end());
}

// A typed sink that hands each row on with the literal writer of its
// result's columns.
connections::MysqlTypedSink literal_sink(std::optional<engines::mysql::MysqlLiteralWriter>& writer,
                                         MysqlLiteralRow on_row) {
  // The columns callback has to run before the first row, because the row callback dereferences
  // the writer that it fills. Both hold the caller's optional by reference, so that optional must
  // outlive the read.
  return {[&writer](std::span<const engines::mysql::Column> columns) { writer.emplace(columns); },
          [&writer, on_row = std::move(on_row)](const engines::mysql::Row& row) {
            on_row(*writer, row);
          }};
}

ValueRow value_row(const engines::mysql::MysqlLiteralWriter& literal,
                   const engines::mysql::Row& row) {
  ValueRow out(row.size());
  // Each cell starts as an empty string that the writer appends to, so position k of the result is
  // column k of the row.
  for (size_t k = 0; k < row.size(); ++k) literal.append(out[k], row, k);
  return out;
}

// The rows of one SELECT with every cell as SQL, read whole: sample dumps
// and object scripts write what they read as complete.
std::vector<ValueRow> mysql_value_rows(connections::MysqlSession& session, const std::string& sql,
                                       const std::vector<std::string>& params) {
  std::vector<ValueRow> out;
  std::optional<engines::mysql::MysqlLiteralWriter> writer;
  session.read(sql, session_params(params),
               literal_sink(writer, [&out](const engines::mysql::MysqlLiteralWriter& literal,
                                           const engines::mysql::Row& row) {
                 out.push_back(value_row(literal, row));
               }));
  return out;
}

}  // namespace

TextRows mysql_query_rows(connections::MysqlSession& session, std::string_view sql,
                          const std::vector<std::string>& binds) {
  connections::MysqlResult reply = session.road_rows(sql, session_params(binds));
  TextRows out;
  out.reserve(reply.rows.rows.size());
  for (auto& row : reply.rows.rows) {
    auto& r = out.emplace_back();
    // NULL becomes an empty string here, so callers cannot tell the two apart; mysql_system_period
    // relies on this for its unmatched join.
    for (auto& cell : row) r.push_back(cell.value_or(""));
  }
  return out;
}

TextRows mysql_query_rows(const Connection& conn, const std::string& database, std::string_view sql,
                          const std::vector<std::string>& binds) {
  // The session lives for this one query. A caller with several queries opens its own and uses the
  // overload above, as mysql_database_names does.
  connections::MysqlSession session(conn, database);
  return mysql_query_rows(session, sql, binds);
}

DatabaseNames mysql_database_names(connections::MysqlSession& session,
                                   const std::string& database) {
  DatabaseNames out;
  for (const auto& r : mysql_query_rows(
           session,
           "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = ? UNION ALL "
           "SELECT ROUTINE_NAME FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA = ?",
           {database, database}))
    if (!r.empty()) out.objects.insert(r[0]);
  // Only this query may fail quietly, and the names gathered before it stay. An error from the
  // tables and routines query above or the columns query below reaches the caller.
  try {
    for (const auto& r : mysql_query_rows(
             session, "SELECT EVENT_NAME FROM information_schema.EVENTS WHERE EVENT_SCHEMA = ?",
             {database}))
      if (!r.empty()) out.objects.insert(r[0]);
  } catch (const Error&) {
    // A server without events, or one that hides them: none can be named.
  }
  // Column names are folded to ASCII lower case, so `UserId` is kept as `userid` and a lookup has
  // to fold its own name the same way. Object names keep the case the server gives.
  for (const auto& r : mysql_query_rows(
           session,
           "SELECT DISTINCT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = ?",
           {database}))
    if (!r.empty()) out.columns.insert(core::ascii_lower(r[0]));
  return out;
}

DatabaseNames mysql_database_names(const Connection& conn, const std::string& database) {
  connections::MysqlSession session(conn, database);
  return mysql_database_names(session, database);
}

// Gives (child, parent) pairs, one per link, so a table that inherits from two parents appears
// twice. Both ends must lie in the session's current_schema(), so a parent in another schema is
// left out. The relkind filter keeps ordinary and partitioned tables and drops the index links
// that pg_inherits also records. The pairs come in no set order.
std::vector<std::pair<std::string, std::string>> pg_table_parents(
    engines::postgres::Connection& c) {
  const auto parents = c.execute_params(
      "SELECT c.relname::text, p.relname::text FROM pg_inherits i JOIN pg_class c ON c.oid = "
      "i.inhrelid JOIN pg_class p ON p.oid = i.inhparent WHERE c.relkind IN ('r', 'p') AND "
      "c.relnamespace = (SELECT oid FROM pg_namespace WHERE nspname = current_schema()) AND "
      "p.relnamespace = (SELECT oid FROM pg_namespace WHERE nspname = current_schema())",
      {});
  std::vector<std::pair<std::string, std::string>> out;
  for (size_t i = 0; i < parents.size(); ++i)
    out.emplace_back(std::string(parents.row(i).value(0).value_or("")),
                     std::string(parents.row(i).value(1).value_or("")));
  return out;
}

// Gives exactly one string per row, with "" for a NULL or a row without columns, so index i of the
// answer still matches row i.
std::vector<std::string> pg_rows_first_strings(const engines::postgres::Result& rows) {
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i)
    out.emplace_back(rows.row(i).size() > 0 ? rows.row(i).value(0).value_or("") : "");
  return out;
}

// Holds the complete result in memory before it returns. Parameters are bound as text on each
// engine, and each cell goes through that engine's own literal function, so the rows can be put in
// an INSERT as they are.
std::vector<ValueRow> fetch_rows_any_engine(const Connection& conn, const std::string& database,
                                            const std::string& sql,
                                            const std::vector<std::string>& params) {
  std::vector<ValueRow> out;
  switch (conn.db_type) {
    case DbType::mysql:
    case DbType::mariadb: {
      connections::MysqlSession session(conn, database);
      return mysql_value_rows(session, sql, params);
    }
    case DbType::postgres: {
      // The pool pointer is declared before the lease, so the lease is given up first when the
      // scope ends.
      auto pool = connections::get_pg_pool(conn, database);
      auto lease = pool->acquire();
      const engines::postgres::Result result =
          lease->execute_params(sql, engines::postgres::TextParams(params.begin(), params.end()));
      for (size_t i = 0; i < result.size(); ++i) {
        const auto row = result.row(i);
        out.push_back(catalog::pg_dump_row_literals(row, 0, row.size()));
      }
      return out;
    }
    case DbType::sqlite: {
      connections::ScopedSqliteLease lease(conn);
      auto stmt = lease->prepare(sql);
      stmt.bind_texts(engines::sqlite::TextParams(params.begin(), params.end()));
      while (stmt.step()) {
        auto& r = out.emplace_back();
        for (int i = 0; i < stmt.column_count(); ++i)
          r.push_back(engines::sqlite::sqlite_value_literal(stmt, i));
      }
      return out;
    }
    case DbType::mssql: {
      auto client = engines::mssql::mssql_connect(conn, database);
      std::vector<engines::mssql::Row> rows;
      // Without parameters the text runs as a plain query. With them only the first result set is
      // used, and a reply with no sets gives no rows.
      if (params.empty()) {
        rows = engines::mssql::mssql_query_rows(client, sql);
      } else {
        auto sets = engines::mssql::mssql_query_params(
            client, sql, engines::mssql::Params(params.begin(), params.end()));
        if (!sets.empty()) rows = std::move(sets.front().rows);
      }
      for (const auto& row : rows) {
        auto& r = out.emplace_back();
        for (const auto& cell : row.cells) r.push_back(engines::mssql::mssql_value_literal(cell));
      }
      return out;
    }
  }
  // Reached only when db_type holds none of the values above; the answer is then an empty list.
  return out;
}

// The row's least size is worked out before any of it is written, because the builder must decide
// at the start whether the row gets a statement of its own. With a statement bound of 1 MiB, a row
// of at least 3 MiB is opened alone and its pieces may leave through `spill`; a row of 200 bytes
// stays whole in `text` until after_row.
void write_pg_binary_rows(engines::postgres::RowReader reader, InsertTextBuilder& insert,
                          std::string& text, const std::function<void()>& after_row,
                          const std::function<void()>& spill) {
  while (auto row = reader.next()) {
    insert.add_cells_spilling(
        row->size(), catalog::pg_binary_dump_least_bytes(*row), text,
        [&](std::string& out, size_t k, const auto& piece) {
          catalog::append_pg_binary_dump_literal(out, *row, k, piece);
        },
        [&] {
          // `spill` may be empty. `text` then does not shrink, the builder counts nothing as
          // handed out, and a large row simply stays whole in memory. A real `spill` has to
          // shorten `text`, since that is how the builder measures what went.
          if (spill) spill();
        });
    after_row();
  }
}

// after_row runs between rows, when `text` ends with a closed row, so it is the point where a
// caller can write out what has gathered. `spill` is used on PostgreSQL only; on the other engines
// a row is always whole in `text` before the caller sees it.
void stream_value_rows(const Connection& conn, const std::string& database, const std::string& sql,
                       const std::vector<std::string>& params, InsertTextBuilder& insert,
                       std::string& text, const std::function<void()>& after_row,
                       const std::function<void()>& spill) {
  switch (conn.db_type) {
    case DbType::mysql:
    case DbType::mariadb: {
      connections::MysqlSession session(conn, database);
      std::optional<engines::mysql::MysqlLiteralWriter> writer;
      session.read(sql, session_params(params),
                   literal_sink(writer, [&](const engines::mysql::MysqlLiteralWriter& literal,
                                            const engines::mysql::Row& row) {
                     // The literal is appended straight into `text`, with no ValueRow in between.
                     insert.add_cells(row.size(), text, [&](std::string& out, size_t k) {
                       literal.append(out, row, k);
                     });
                     after_row();
                   }));
      return;
    }
    case DbType::postgres: {
      auto pool = connections::get_pg_pool(conn, database);
      auto lease = pool->acquire();
      // The rows arrive in PostgreSQL's binary format, so the SELECT should read its byte columns
      // raw, as the one from stream_table_value_rows does. The lease stays in scope until the
      // reader is drained.
      write_pg_binary_rows(
          lease->query_binary(sql, engines::postgres::TextParams(params.begin(), params.end())),
          insert, text, after_row, spill);
      return;
    }
    case DbType::sqlite: {
      connections::ScopedSqliteLease lease(conn);
      auto stmt = lease->prepare(sql);
      stmt.bind_texts(engines::sqlite::TextParams(params.begin(), params.end()));
      while (stmt.step()) {
        insert.add_cells(static_cast<size_t>(stmt.column_count()), text,
                         [&](std::string& out, size_t k) {
                           out += engines::sqlite::sqlite_value_literal(stmt, static_cast<int>(k));
                         });
        after_row();
      }
      return;
    }
    case DbType::mssql:
      // SQL Server rows are not streamed: all of them are fetched first, so memory grows with the
      // result. A read that fails therefore adds nothing to `text`.
      for (const ValueRow& r : fetch_rows_any_engine(conn, database, sql, params)) {
        insert.add(r, text);
        after_row();
      }
      return;
  }
}

std::optional<SystemPeriod> mysql_system_period(const Connection& conn, const std::string& database,
                                                const std::string& table) {
  if (!records::is_mysql_family(conn.db_type)) return std::nullopt;
  // The LEFT JOIN keeps a system-versioned table that shows no period columns: it gives one row of
  // two NULLs, read as "", instead of no row. An empty result can then only mean that no such
  // versioned table was found.
  const TextRows rows = mysql_query_rows(
      conn, database,
      "SELECT c.GENERATION_EXPRESSION, c.COLUMN_NAME FROM information_schema.TABLES t LEFT JOIN "
      "information_schema.COLUMNS c ON c.TABLE_SCHEMA = t.TABLE_SCHEMA AND c.TABLE_NAME = "
      "t.TABLE_NAME AND c.GENERATION_EXPRESSION IN ('ROW START', 'ROW END') WHERE "
      "t.TABLE_SCHEMA = ? AND t.TABLE_NAME = ? AND t.TABLE_TYPE = 'SYSTEM VERSIONED'",
      {database, table});
  if (rows.empty()) return std::nullopt;
  // A table that names no period columns has them hidden under these names.
  SystemPeriod period{"row_start", "row_end"};
  for (const auto& row : rows) {
    if (row.size() < 2) continue;
    // The row of empty strings matches neither test and leaves the default names. With a named
    // period two rows come, such as ("ROW START", "valid_from") and ("ROW END", "valid_to"), and
    // each replaces one default in whatever order they arrive.
    if (row[0] == "ROW START") period.start = row[1];
    if (row[0] == "ROW END") period.end = row[1];
  }
  return period;
}

// Works on a copy and adds the period columns at the end, so the places of the existing columns do
// not move: (id, name) becomes (id, name, row_start, row_end). A column already listed is not
// added again.
TableDdl with_period_columns(const TableDdl& ddl, const SystemPeriod& period) {
  TableDdl out = ddl;
  for (const std::string* column : {&period.start, &period.end})
    if (std::find(out.insert_columns.begin(), out.insert_columns.end(), *column) ==
        out.insert_columns.end())
      out.insert_columns.push_back(*column);
  return out;
}

namespace {

// The places of the key a table's pages go on from among the columns read
// (its insert columns, with the period's after them for its history): its
// key, then the period's end; none without a key or where one is not read.
std::vector<size_t> key_places(const TableDdl& ddl, const std::optional<SystemPeriod>& history) {
  if (ddl.pk_columns.empty()) return {};
  const TableDdl read_ddl = history ? with_period_columns(ddl, *history) : ddl;
  std::vector<std::string> key = ddl.pk_columns;
  // A primary key may already contain the period's end; it is then not added twice. For key (id)
  // and columns (id, name), the places are {0}, and with a history of row_start and row_end they
  // are {0, 3}.
  if (history && std::find(key.begin(), key.end(), history->end) == key.end())
    key.push_back(history->end);
  std::vector<size_t> at;
  for (const std::string& k : key) {
    const auto it = std::find(read_ddl.insert_columns.begin(), read_ddl.insert_columns.end(), k);
    // One missing column gives up the whole key. Part of a key need not be unique, and pages that
    // go on from it could skip rows that share its value.
    if (it == read_ddl.insert_columns.end()) return {};
    at.push_back(static_cast<size_t>(it - read_ddl.insert_columns.begin()));
  }
  return at;
}

}  // namespace

// Takes the columns of the actual result, since the record alone does not settle whether their
// types suit a key. A place beyond them, or a single column that mysql_keyset_column refuses,
// turns the whole key down.
bool mysql_pages_by_key(const TableDdl& ddl, const std::optional<SystemPeriod>& history,
                        std::span<const engines::mysql::Column> columns) {
  const std::vector<size_t> at = key_places(ddl, history);
  if (at.empty()) return false;
  for (size_t i : at)
    if (i >= columns.size() || !engines::mysql::mysql_keyset_column(columns[i])) return false;
  return true;
}

// Hands each row of the table to `on_row` and returns what the session's read_table returns. With
// `history` the old row versions are read too, and each row carries the period columns.
uint64_t mysql_table_literal_rows(connections::MysqlSession& session, const std::string& table,
                                  const TableDdl& ddl, const MysqlLiteralRow& on_row,
                                  const std::optional<SystemPeriod>& history) {
  const DbType engine = session.profile().db_type;
  const std::string& database = session.database();
  std::vector<OrderKey> keys;
  // An offset needs a fixed order to count in, so a table without a primary key is sorted by all
  // of its insert columns.
  for (const std::string& c : ddl.pk_columns.empty() ? ddl.insert_columns : ddl.pk_columns)
    keys.push_back({c, false});
  // The versions of one row share its key: their end tells them apart.
  if (history) keys.push_back({history->end, false});
  const TableDdl read_ddl = history ? with_period_columns(ddl, *history) : ddl;
  std::optional<engines::mysql::MysqlLiteralWriter> writer;
  // The name goes on the session's failures only, not on the caller's own.
  bool in_row = false;
  const MysqlLiteralRow named = [&](const engines::mysql::MysqlLiteralWriter& literal,
                                    const engines::mysql::Row& row) {
    // When on_row throws, the reset two lines down is skipped and the flag stays true; that is how
    // the catch block knows the caller's own failure.
    in_row = true;
    on_row(literal, row);
    in_row = false;
  };
  // A road that reads in pages, each a request of its own, pages a table
  // with a key by its key (and its history by the key and the period's
  // end): a row written between two pages moves no other row from one page
  // to the next.
  std::optional<engines::mysql::MysqlKeysetPages> by_key;
  if (std::vector<size_t> at = key_places(ddl, history); !at.empty()) {
    std::vector<engines::mysql::KeysetColumn> key;
    // The places index read_ddl's columns, the same list key_places searched. The names carry the
    // alias src, which dump_select_sql gives the table.
    for (size_t i : at)
      key.push_back(
          {"src." + engines::quote_ident(engine, read_ddl.insert_columns[i]), false, false});
    by_key.emplace(std::move(key), std::move(at));
  }
  bool paged = false;  // only a road that reads in pages asks for the last key
  bool checked = false;
  const MysqlLiteralRow keyed = [&](const engines::mysql::MysqlLiteralWriter& literal,
                                    const engines::mysql::Row& row) {
    // The first page is asked for before any column is known, so an unfit key shows only at its
    // first row. Dropping by_key then sends the later pages to offsets. The switch loses no place,
    // because both ways sort by the same `keys`.
    if (by_key && paged && !checked) {
      checked = true;
      if (!mysql_pages_by_key(ddl, history, row.columns())) by_key.reset();
    }
    if (by_key && paged) by_key->keep(literal, row);
    named(literal, row);
  };
  try {
    const bool all = history.has_value();
    // The session gets two statements to choose from: the whole table in one SELECT without an
    // order, or a function that builds one page at a time.
    return session.read_table(
        dump_select_sql(engine, table, read_ddl, std::nullopt, {}, std::nullopt, 0, database, true,
                        all),
        [&](uint64_t limit, uint64_t offset) {
          paged = true;
          if (!by_key)
            return dump_select_sql(engine, table, read_ddl, std::nullopt, keys, limit, offset,
                                   database, false, all);
          const std::optional<std::string> after = by_key->after();
          // The key filter takes the place of the offset. If a page ended at id 812 and the next
          // is asked for at offset 500, the text reads the rows past 812 from offset 0; keeping
          // the 500 would skip 500 rows more.
          return dump_select_sql(engine, table, read_ddl, after, keys, limit, after ? 0 : offset,
                                 database, false, all);
        },
        literal_sink(writer, keyed));
  } catch (const Error& e) {
    if (in_row) throw;
    // Kind, code and SQLSTATE are carried over, so a caller that tests them sees the same error
    // with only the table's name added to its text.
    throw Error(e.kind(), "`" + table + "`: " + e.text(), e.code(), e.sqlstate());
  }
}

bool mysql_read_by_place(const connections::MysqlSession& session, const TableDdl& ddl,
                         const std::optional<SystemPeriod>& history,
                         std::span<const engines::mysql::Column> columns) {
  // Both halves are needed: a session that holds across requests gives false whatever the key, and
  // a usable key gives false on any session.
  return !session.holds_across_requests() && !mysql_pages_by_key(ddl, history, columns);
}

std::string mysql_pages_by_place_comment(const std::string& table) {
  // The text is one SQL comment line. A line break inside it would end the comment early, so the
  // name goes through comment_text and the only newline written here is the last.
  return "-- " + engines::comment_text(table) +
         ": this table has no key its pages could go on from, so it was read in pages by their "
         "place, each in a request of its own with no snapshot across them: rows written while "
         "it was read may be missing here or here twice.\n";
}

std::vector<ValueRow> table_value_rows(const Connection& conn, const std::string& database,
                                       const std::string& table, const TableDdl& ddl,
                                       bool* by_place) {
  // Set before anything is read, so an empty table and the engines outside the MySQL family report
  // false.
  if (by_place) *by_place = false;
  if (!records::is_mysql_family(conn.db_type))
    return fetch_rows_any_engine(conn, database,
                                 dump_select_sql(conn.db_type, table, ddl, std::nullopt, {},
                                                 std::nullopt, 0, database, true),
                                 {});
  connections::MysqlSession session(conn, database);
  std::vector<ValueRow> rows;
  mysql_table_literal_rows(
      session, table, ddl,
      [&](const engines::mysql::MysqlLiteralWriter& literal, const engines::mysql::Row& row) {
        // `rows` is still empty only at the first row, so the question is asked once, with that
        // row's columns.
        if (by_place && rows.empty())
          *by_place = mysql_read_by_place(session, ddl, std::nullopt, row.columns());
        rows.push_back(value_row(literal, row));
      });
  return rows;
}

void stream_table_value_rows(const Connection& conn, const std::string& database,
                             const std::string& table, const TableDdl& ddl,
                             InsertTextBuilder& insert, std::string& text,
                             const std::function<void()>& after_row, bool* by_place,
                             const std::function<void()>& spill) {
  if (by_place) *by_place = false;
  // The last argument asks for raw byte columns because stream_value_rows reads PostgreSQL in
  // binary. table_value_rows leaves it off, as it goes through the text results of
  // fetch_rows_any_engine.
  if (!records::is_mysql_family(conn.db_type))
    return stream_value_rows(conn, database,
                             dump_select_sql(conn.db_type, table, ddl, std::nullopt, {},
                                             std::nullopt, 0, database, true, false, true),
                             {}, insert, text, after_row, spill);
  connections::MysqlSession session(conn, database);
  bool first = true;
  mysql_table_literal_rows(
      session, table, ddl,
      [&](const engines::mysql::MysqlLiteralWriter& literal, const engines::mysql::Row& row) {
        // The warning has to go in before add_cells, which writes the INSERT's opening lines with
        // the first row; later it would land inside a statement. A table without rows gets no
        // warning.
        if (first && mysql_read_by_place(session, ddl, std::nullopt, row.columns())) {
          text += mysql_pages_by_place_comment(table);
          if (by_place) *by_place = true;
        }
        first = false;
        insert.add_cells(row.size(), text,
                         [&](std::string& out, size_t k) { literal.append(out, row, k); });
        after_row();
      });
}

}  // namespace quorsql::dump_text
