#include "schema/copies.hpp"

#include <algorithm>

#include <fmt/core.h>

#include "catalog/column_filters.hpp"
#include "catalog/sources.hpp"
#include "catalog/tables.hpp"
#include "connections/connect_options.hpp"
#include "connections/mysql/mysql_session.hpp"
#include "connections/session.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "dump_text/rows.hpp"
#include "engines/mssql/mssql_values.hpp"
#include "engines/quote.hpp"
#include "query/definer_clause.hpp"
#include "query/query_run.hpp"
#include "schema/creates.hpp"
#include "schema/sessions.hpp"

namespace quorsql::schema {
namespace {

// Length of the name part starting at `i`, or 0 when a quoted part is not
// closed. A doubled closing character stays inside the part.
size_t name_part_length(std::string_view s, size_t i) {
  const char open = s[i];
  const char close = open == '[' ? ']' : open;
  if (open == '"' || open == '`' || open == '[') {
    size_t j = i + 1;
    for (;;) {
      j = s.find(close, j);
      if (j == std::string_view::npos) return 0;
      if (j + 1 < s.size() && s[j + 1] == close) {
        j += 2;
        continue;
      }
      return j + 1 - i;
    }
  }
  size_t j = i;
  while (j < s.size() && s[j] != '(' && s[j] != '.' && !core::is_ascii_space(s[j])) {
    const core::Utf8Char c = core::decode_utf8(s, j);
    if (c.length != 0 && core::is_unicode_space(c.code_point)) break;
    j += c.length == 0 ? 1 : c.length;
  }
  return j - i;
}

}  // namespace

std::string pick_copy_name(const std::string& base, const std::vector<std::string>& taken) {
  for (uint32_t n = 1;; ++n) {
    std::string candidate = fmt::format("{}_copy{}", base, n);
    if (std::find(taken.begin(), taken.end(), candidate) == taken.end()) return candidate;
  }
}

std::optional<std::string> rename_view_in_ddl(std::string_view ddl,
                                              std::string_view quoted_new_name) {
  const std::string upper = core::ascii_upper(ddl);
  const size_t at = upper.find(" VIEW ");
  if (at == std::string::npos) return std::nullopt;
  size_t start = at + 6;
  while (start < ddl.size()) {
    const core::Utf8Char c = core::decode_utf8(ddl, start);
    if (c.length == 0 || !core::is_unicode_space(c.code_point)) break;
    start += c.length;
  }
  if (start >= ddl.size()) return std::nullopt;
  size_t end = start;
  for (;;) {
    const size_t len = name_part_length(ddl, end);
    if (len == 0) return std::nullopt;
    end += len;
    // A qualified name (db.v, [dbo].[v]) is replaced whole.
    if (end + 1 < ddl.size() && ddl[end] == '.') {
      ++end;
      continue;
    }
    break;
  }
  return std::string(ddl.substr(0, start)) + std::string(quoted_new_name) +
         std::string(ddl.substr(end));
}

namespace {

// The defaults of a copy into another database that call NEXTVAL of a
// sequence of the source database call the destination's sequence of that
// name instead, created there at the source's position when missing: the
// copy never draws the source's ids nor breaks when the source goes.
void move_sequence_defaults(const records::Connection& conn, const std::string& src_db,
                            const std::string& dst_db, const std::string& dst_table) {
  const auto q = [](std::string_view name) { return engines::quote_ident(DbType::mysql, name); };
  const std::string from = "nextval(" + q(src_db) + ".", to = "nextval(" + q(dst_db) + ".";
  const auto rows = catalog::mysql_rows(
      conn, dst_db,
      "SELECT COLUMN_NAME, COLUMN_DEFAULT FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = ? "
      "AND TABLE_NAME = ? AND COLUMN_DEFAULT LIKE '%nextval(%' ORDER BY ORDINAL_POSITION",
      {dst_db, dst_table});
  for (const auto& row : rows.rows) {
    if (row.size() < 2 || !row[0] || !row[1]) continue;
    std::string def = *row[1];
    for (size_t at = def.find(from); at != std::string::npos; at = def.find(from, at)) {
      const size_t name_at = at + from.size();
      const size_t len = name_part_length(def, name_at);
      if (len < 2 || def[name_at] != '`') break;
      const std::string quoted = def.substr(name_at, len);
      std::string name = quoted.substr(1, quoted.size() - 2);
      for (size_t i = name.find("``"); i != std::string::npos; i = name.find("``", i + 1))
        name.erase(i, 1);
      const auto exists = catalog::mysql_rows(conn, dst_db,
                                              "SELECT COUNT(*) FROM information_schema.TABLES "
                                              "WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ?",
                                              {dst_db, name});
      if (exists.rows.empty() || exists.rows[0].empty() || exists.rows[0][0] != "1") {
        const auto shown =
            catalog::mysql_rows(conn, src_db, "SHOW CREATE SEQUENCE " + q(src_db) + "." + quoted);
        if (shown.rows.empty() || shown.rows[0].size() < 2 || !shown.rows[0][1])
          throw Error::format("The sequence {} of the source could not be read.", quoted);
        std::string create = *shown.rows[0][1];
        const std::string head = "CREATE SEQUENCE " + quoted;
        if (!create.starts_with(head))
          throw Error::format("The sequence {} of the source could not be read.", quoted);
        create.replace(0, head.size(), "CREATE SEQUENCE " + q(dst_db) + "." + quoted);
        const auto next = catalog::mysql_rows(
            conn, src_db,
            "SELECT CAST(next_not_cached_value AS CHAR) FROM " + q(src_db) + "." + quoted);
        query::mysql_exec(conn, "", create);
        // Digits only reach the statement.
        if (!next.rows.empty() && !next.rows[0].empty() && next.rows[0][0] &&
            core::parse_integer<int64_t>(*next.rows[0][0]))
          query::mysql_exec(
              conn, "", "DO SETVAL(" + q(dst_db) + "." + quoted + ", " + *next.rows[0][0] + ", 0)");
      }
      def.replace(at, from.size(), to);
      at += to.size();
    }
    if (def != *row[1])
      query::mysql_exec(conn, "",
                        "ALTER TABLE " + q(dst_db) + "." + q(dst_table) + " ALTER COLUMN " +
                            q(*row[0]) + " SET DEFAULT " + def);
  }
}

uint64_t count_of(const catalog::TextRows& rows) {
  const auto cell = rows.rows.empty() || rows.rows[0].empty() ? std::nullopt : rows.rows[0][0];
  return cell ? core::parse_integer<uint64_t>(*cell).value_or(0) : 0;
}

}  // namespace

uint64_t copy_table(const records::Connection& conn, const std::string& src_db,
                    const std::string& src_table, const std::string& dst_db,
                    const std::string& dst_table) {
  switch (conn.db_type) {
    case DbType::postgres: {
      if (src_db != dst_db)
        throw Error(
            "PostgreSQL cross-database copy is not supported (databases are isolated servers). "
            "Use schemas within the same database instead.");
      const auto s = connections::Session::open(conn, src_db);
      const std::string schema = pg_current_schema(*s);
      s->execute(fmt::format("CREATE TABLE {} AS SELECT * FROM {}", pg_name(schema, dst_table),
                             pg_name(schema, src_table)));
      return count_of(s->rows("SELECT COUNT(*) FROM " + pg_name(schema, dst_table), {}));
    }
    case DbType::sqlite: {
      const std::string dst = engines::quote_ident(DbType::sqlite, dst_table);
      query::execute_any_engine(conn, src_db,
                                fmt::format("CREATE TABLE {} AS SELECT * FROM {}", dst,
                                            engines::quote_ident(DbType::sqlite, src_table)));
      return count_of(
          connections::Session::open(conn, src_db)->rows("SELECT COUNT(*) FROM " + dst));
    }
    case DbType::mssql:
      throw Error(connections::kMssqlNotYet);
    default: {
      const std::string dst = mysql_name(dst_db, dst_table);
      const std::string src = mysql_name(src_db, src_table);
      query::mysql_exec(conn, "", fmt::format("CREATE TABLE {} LIKE {}", dst, src));
      if (!src_db.empty() && !dst_db.empty() && src_db != dst_db)
        move_sequence_defaults(conn, src_db, dst_db, dst_table);
      // Generated columns refuse values; an explicit list also carries
      // invisible columns, which SELECT * would leave out. MySQL 8 marks an
      // expression default DEFAULT_GENERATED: that column is stored and
      // copied like any other.
      const auto rows = catalog::mysql_rows(
          conn, src_db,
          "SELECT COLUMN_NAME, EXTRA FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = "
          "COALESCE(NULLIF(?, ''), DATABASE()) AND TABLE_NAME = ? ORDER BY ORDINAL_POSITION",
          {src_db, src_table});
      std::vector<std::string> names = catalog::stored_column_names(rows.rows);
      // A system-versioned table's copy keeps its history: every version
      // with its period, which only a session allowed to write it takes.
      const auto history = dump_text::mysql_system_period(
          conn, src_db.empty() ? conn.database.value_or("") : src_db, src_table);
      if (history) {
        for (const std::string* column : {&history->start, &history->end})
          if (std::find(names.begin(), names.end(), *column) == names.end())
            names.push_back(*column);
      }
      std::vector<std::string> cols;
      for (const auto& name : names) cols.push_back(engines::quote_ident(DbType::mysql, name));
      if (cols.empty()) return 0;
      const std::string list = core::join(cols, ", ");
      if (!history) {
        // Read committed, the INSERT reads the source from a snapshot of its
        // start instead of locking each row it reads, so another session's
        // UPDATE never waits for the copy. A session of its own keeps the
        // setting on either road and never lends it to a pool.
        auto session = connections::MysqlSession::dedicated(
            conn, "", {"SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED"});
        // A key of 0 is copied as 0, not given the counter's next value.
        session.hold_keys_as_given();
        return session.road_execute(
            fmt::format("INSERT INTO {} ({}) SELECT {} FROM {}", dst, list, list, src));
      }
      connections::MysqlSession session(conn, "");
      // The settings stay with this session only: its lease is reset when
      // it goes back, whatever happened.
      session.reset_on_return();
      session.hold_keys_as_given();
      session.road_transaction(std::vector<std::string>{
          "SET SESSION system_versioning_insert_history = 1",
          fmt::format("INSERT INTO {} ({}) SELECT {} FROM {} FOR SYSTEM_TIME ALL", dst, list, list,
                      src),
          "SET SESSION system_versioning_insert_history = 0"});
      session.put_back_settings();
      return count_of(
          catalog::mysql_rows(conn, "", "SELECT COUNT(*) FROM " + dst + " FOR SYSTEM_TIME ALL"));
    }
  }
  return 0;
}

std::string duplicate_table(const records::Connection& conn, const std::string& database,
                            const std::string& table) {
  const std::string name = pick_copy_name(table, catalog::list_table_names(conn, database));
  copy_table(conn, database, table, database, name);
  return name;
}

std::string duplicate_view(const records::Connection& conn, const std::string& database,
                           const std::string& view) {
  const std::string name = pick_copy_name(view, catalog::list_views(conn, database));
  const std::string ddl = catalog::view_definition_any_engine(conn, database, view);
  if (core::trim_unicode_space(ddl).empty())
    throw Error(fmt::format("Nije moguće pročitati DDL view-a '{}'.", view));
  const std::string stripped = query::strip_definer_in_create(ddl);
  auto rewrite = [&](const std::string& quoted) {
    auto out = rename_view_in_ddl(stripped, quoted);
    if (!out) throw Error(fmt::format("Neprepoznat oblik DDL-a view-a '{}'.", view));
    return *out;
  };
  switch (conn.db_type) {
    case DbType::postgres: {
      const auto s = connections::Session::open(conn, database);
      const std::string schema = pg_current_schema(*s);
      s->execute(rewrite(pg_name(schema, name)));
      break;
    }
    case DbType::sqlite:
      query::execute_any_engine(conn, database,
                                rewrite(engines::quote_ident(DbType::sqlite, name)));
      break;
    case DbType::mssql:
      // Listed views are "schema.view"; the copy goes to the same schema.
      query::execute_any_engine(conn, database, rewrite(engines::mssql::mssql_quote_name(name)));
      break;
    default:
      create_view(conn, database, rewrite(mysql_name(database, name)));
  }
  return name;
}

}  // namespace quorsql::schema
