#include "schema/drops.hpp"

#include <functional>
#include <iostream>

#include <fmt/core.h>

#include "catalog/pg_dependents.hpp"
#include "connections/connect_options.hpp"
#include "connections/mysql/mysql_session.hpp"
#include "connections/session.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "engines/mssql/mssql_client.hpp"
#include "engines/mssql/mssql_values.hpp"
#include "engines/quote.hpp"
#include "query/query_run.hpp"
#include "schema/sessions.hpp"

namespace quorsql::schema {
namespace {

void sqlite_run(const Connection& conn, const std::string& sql) {
  connections::Session::open(conn, "")->execute(sql);
}

// The drops of drop_tables and how each went.
struct Drops {
  uint64_t dropped = 0;
  std::vector<DropFailure> failures;
};

// One DROP per table on `session`, in order, each failure noted with its
// table; on the MySQL family with the session's foreign-key checks as the
// caller set them, on SQLite with its switch off around them. On
// PostgreSQL none is dropped (this throws) when objects outside the
// tables depend on them.
Drops drop_each(connections::Session& session, const std::string& database,
                const std::vector<std::string>& tables) {
  Drops out;
  auto each = [&](const std::function<std::string(const std::string&)>& drop_sql) {
    for (const auto& t : tables) {
      try {
        session.execute(drop_sql(t));
        ++out.dropped;
      } catch (const std::exception& e) {
        out.failures.push_back({t, e.what()});
      }
    }
  };
  switch (session.engine()) {
    case DbType::postgres: {
      // CASCADE would take views, keys, triggers and defaults of objects
      // nobody chose; with none of those it only clears keys between the
      // listed tables, so the drops may come in any order.
      const auto dependents =
          catalog::pg_dependents(session, catalog::PgDependedKind::table, tables);
      if (!dependents.empty())
        throw Error::format(
            "Nothing was dropped: {} depend on these tables and would be removed with them. "
            "Drop or change those objects first, or select their tables too.",
            core::join(dependents, ", "));
      const std::string schema = pg_current_schema(session);
      each([&](const std::string& t) {
        return "DROP TABLE IF EXISTS " + pg_name(schema, t) + " CASCADE";
      });
      break;
    }
    case DbType::sqlite: {
      // The switch is best effort: without it a referenced table simply
      // fails to drop and is reported.
      try {
        session.execute("PRAGMA foreign_keys = OFF");
      } catch (const std::exception&) {
        // Nothing is lost: a table still referenced fails to drop and is reported.
      }
      each([&](const std::string& t) {
        return "DROP TABLE IF EXISTS " + engines::quote_ident(records::DbType::sqlite, t);
      });
      try {
        session.execute("PRAGMA foreign_keys = ON");
      } catch (const std::exception&) {
        // The file closes with the session, so the switch ends with it.
      }
      break;
    }
    default:
      each([&](const std::string& t) { return "DROP TABLE IF EXISTS " + mysql_name(database, t); });
  }
  return out;
}

uint64_t answered(const Drops& drops, std::size_t asked) {
  if (!drops.failures.empty())
    throw Error(drop_tables_failure_text(drops.dropped, asked, drops.failures));
  return drops.dropped;
}

}  // namespace

std::string drop_tables_failure_text(uint64_t dropped, uint64_t asked,
                                     const std::vector<DropFailure>& failures) {
  std::string out =
      fmt::format("{} of {} tables dropped; these could not be dropped:", dropped, asked);
  for (const auto& f : failures) out += fmt::format("\n{}: {}", f.table, f.error);
  return out;
}

void drop_view(const records::Connection& conn, const std::string& database,
               const std::string& view) {
  switch (conn.db_type) {
    case DbType::postgres: {
      const auto s = connections::Session::open(conn, database);
      const std::string schema = pg_current_schema(*s);
      s->execute("DROP VIEW IF EXISTS " + pg_name(schema, view));
      return;
    }
    case DbType::sqlite:
      return sqlite_run(
          conn, "DROP VIEW IF EXISTS " + engines::quote_ident(records::DbType::sqlite, view));
    case DbType::mssql:
      // The view list names views "schema.view".
      return mssql_run(conn, database,
                       {"DROP VIEW IF EXISTS " + engines::mssql::mssql_quote_name(view)});
    default:
      query::mysql_exec(conn, database, "DROP VIEW IF EXISTS " + mysql_name(database, view));
  }
}

uint64_t drop_tables(const records::Connection& conn, const std::string& database,
                     const std::vector<std::string>& tables) {
  if (tables.empty()) return 0;
  if (conn.db_type == DbType::mssql) throw Error(connections::kMssqlNotYet);
  if (!records::is_mysql_family(conn.db_type))
    return drop_tables(*connections::Session::open(conn, database), database, tables);
  // The checks are off for the whole session and never reach another
  // command: on the pool its connection is one of its own, closed at the
  // end (and opened again with them off); over the tunnel they go ahead of
  // each request.
  const auto s = connections::Session::of(
      connections::MysqlSession::dedicated(conn, database, {"SET FOREIGN_KEY_CHECKS = 0"}));
  return answered(drop_each(*s, database, tables), tables.size());
}

uint64_t drop_tables(connections::Session& session, const std::string& database,
                     const std::vector<std::string>& tables) {
  if (tables.empty()) return 0;
  if (!records::is_mysql_family(session.engine()))
    return answered(drop_each(session, database, tables), tables.size());
  // The checks are off for these drops alone: put back on the pool's
  // connection after them, and left out of the tunnel's requests.
  session.mysql_statement([](connections::MysqlSession& m) {
    m.hold_setting(
        "SET @quor_fk_checks = @@SESSION.foreign_key_checks, SESSION foreign_key_checks = 0",
        "SET SESSION foreign_key_checks = @quor_fk_checks");
  });
  const Drops drops = drop_each(session, database, tables);
  try {
    session.mysql_statement([](connections::MysqlSession& m) { m.put_back_settings(); });
  } catch (const Error& e) {
    // The connection that could not take its settings back is closed,
    // never pooled, so they reach no other work: the drops' outcome stands.
    std::cerr << "[schema] the session's settings could not be put back after the drops: "
              << e.text() << "\n";
  }
  return answered(drops, tables.size());
}

void drop_trigger(const records::Connection& conn, const std::string& database,
                  const std::string& trigger) {
  switch (conn.db_type) {
    case DbType::postgres: {
      const auto s = connections::Session::open(conn, database);
      const std::string schema = pg_current_schema(*s);
      const auto rows = s->rows(
          "SELECT event_object_table FROM information_schema.triggers WHERE trigger_name = $1 "
          "AND trigger_schema = current_schema() LIMIT 1",
          {trigger});
      if (rows.rows.empty()) return;
      s->execute(fmt::format("DROP TRIGGER IF EXISTS {} ON {}",
                             engines::quote_ident(DbType::postgres, trigger),
                             pg_name(schema, catalog::text_at(rows.rows[0], 0))));
      return;
    }
    case DbType::sqlite:
      return sqlite_run(
          conn, "DROP TRIGGER IF EXISTS " + engines::quote_ident(records::DbType::sqlite, trigger));
    case DbType::mssql:
      return mssql_run(
          conn, database,
          {"DROP TRIGGER IF EXISTS " + engines::quote_ident(records::DbType::mssql, trigger)});
    default:
      mysql_plain(conn, database, "DROP TRIGGER IF EXISTS " + mysql_name(database, trigger));
  }
}

void drop_sequence(const records::Connection& conn, const std::string& database,
                   const std::string& sequence) {
  if (!records::is_mysql_family(conn.db_type))
    throw Error("Sequences are listed for MariaDB only.");
  mysql_plain(conn, database, "DROP SEQUENCE " + mysql_name(database, sequence));
}

void drop_index(const records::Connection& conn, const std::string& database,
                const std::string& table, const std::string& name) {
  switch (conn.db_type) {
    case DbType::postgres: {
      const auto s = connections::Session::open(conn, database);
      const std::string schema = pg_current_schema(*s);
      s->execute("DROP INDEX " + pg_name(schema, name));
      return;
    }
    case DbType::sqlite:
      return sqlite_run(conn, "DROP INDEX " + engines::quote_ident(records::DbType::sqlite, name));
    case DbType::mssql:
      return mssql_run(
          conn, database,
          {fmt::format("DROP INDEX {} ON {}", engines::quote_ident(records::DbType::mssql, name),
                       engines::mssql::mssql_quote_name(table))});
    default:
      query::mysql_exec(
          conn, database,
          fmt::format("DROP INDEX {} ON {}", engines::quote_ident(DbType::mysql, name),
                      mysql_name(database, table)));
  }
}

void drop_database(const records::Connection& conn, const std::string& name) {
  switch (conn.db_type) {
    case DbType::postgres: {
      connections::Session::open(conn, "postgres")
          ->execute("DROP DATABASE " + engines::quote_ident(DbType::postgres, name));
      return;
    }
    case DbType::sqlite:
      throw Error("SQLite does not support DROP DATABASE.");
    case DbType::mssql: {
      const std::string q = engines::quote_ident(records::DbType::mssql, name);
      return mssql_run(conn, "master",
                       {"ALTER DATABASE " + q + " SET SINGLE_USER WITH ROLLBACK IMMEDIATE",
                        "DROP DATABASE " + q});
    }
    default:
      query::mysql_exec(conn, "", "DROP DATABASE " + engines::quote_ident(DbType::mysql, name));
  }
}

}  // namespace quorsql::schema
