// Transfers of schemas as real applications have them: inheriting and
// partitioned tables, index names that meet table names, destinations
// that keep half a refused INSERT, and the largest float. Every case reads
// back what the destination holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "catalog/sources.hpp"
#include "connections/session.hpp"
#include "core/error.hpp"
#include "engines/quote.hpp"
#include "support/scratch_db.hpp"
#include "transfer/plan.hpp"
#include "transfer/progress_events.hpp"
#include "transfer/table_copy.hpp"

namespace quorsql::transfer {
namespace {

using records::Connection;
using records::DbType;
using test::MysqlScratch;
using test::PgScratch;
using test::SqliteScratch;
using testing::Events;
using Rows = std::vector<std::vector<std::string>>;

Rows texts(const catalog::TextRows& rows) {
  Rows out;
  for (const auto& r : rows.rows) {
    std::vector<std::string> line;
    for (const auto& c : r) line.push_back(c ? *c : "NULL");
    out.push_back(std::move(line));
  }
  return out;
}

// One destination of a case: its profile, database and a reader.
struct End {
  Connection profile;
  std::string db;
  Rows select(const std::string& sql) const {
    switch (profile.db_type) {
      case DbType::postgres:
        return texts(catalog::pg_rows(profile, db, sql));
      case DbType::sqlite: {
        const auto s = catalog::open_session(profile, "");
        return texts(s->rows(sql));
      }
      default:
        return texts(catalog::mysql_rows(profile, db, sql));
    }
  }
  std::string count(const std::string& table) const {
    return select("SELECT COUNT(*) FROM " + table).at(0).at(0);
  }
};

std::string errors_of(const std::vector<TransferTableReport>& reports) {
  std::string out;
  for (const auto& r : reports) {
    if (r.error) out += r.table + ": " + *r.error + "\n";
    for (const auto& w : r.warnings) out += r.table + " (warning): " + w + "\n";
  }
  return out;
}

const TransferTableReport& report(const std::vector<TransferTableReport>& all,
                                  const std::string& table) {
  for (const auto& r : all)
    if (r.table == table) return r;
  throw std::runtime_error("no report for " + table);
}

const records::TransferTablePlan& table_plan(const records::TransferPlan& plan,
                                             const std::string& table) {
  for (const auto& t : plan.tables)
    if (t.table == table) return t;
  throw std::runtime_error("no plan for " + table);
}

bool has_note(const records::TransferTablePlan& t, const std::string& note) {
  return std::find(t.notes.begin(), t.notes.end(), note) != t.notes.end();
}

// parent (2 rows) with an inheriting child (3 rows); meas partitioned by
// range into meas_a (2 rows) and meas_b (1 row).
void make_hierarchy(PgScratch& pg) {
  pg.sql("CREATE TABLE parent (id integer PRIMARY KEY, name text NOT NULL)");
  pg.sql("CREATE TABLE child (extra integer) INHERITS (parent)");
  pg.sql("INSERT INTO parent VALUES (1, 'p1'), (2, 'p2')");
  pg.sql("INSERT INTO child VALUES (3, 'c3', 30), (4, 'c4', 40), (5, 'c5', 50)");
  pg.sql(
      "CREATE TABLE meas (id integer NOT NULL, day date NOT NULL, PRIMARY KEY (id, day)) "
      "PARTITION BY RANGE (day)");
  pg.sql(
      "CREATE TABLE meas_a PARTITION OF meas FOR VALUES FROM ('2020-01-01') TO "
      "('2021-01-01')");
  pg.sql(
      "CREATE TABLE meas_b PARTITION OF meas FOR VALUES FROM ('2021-01-01') TO "
      "('2022-01-01')");
  pg.sql("INSERT INTO meas VALUES (1, '2020-03-01'), (2, '2020-04-01'), (3, '2021-05-01')");
  pg.sql("CREATE INDEX meas_id ON meas (id)");
}

const std::vector<std::string> kHierarchy = {"parent", "child", "meas", "meas_a", "meas_b"};

TEST(RealSchemaServers, InheritedAndPartitionedRowsArriveOnceOnEveryDestination) {
  QUORSQL_REQUIRE_SERVER(postgres);
  QUORSQL_REQUIRE_SERVER(mysql);
  PgScratch src;
  make_hierarchy(src);
  PgScratch pg;
  MysqlScratch my;
  SqliteScratch lite;
  struct Case {
    End dst;
    // Rows each table holds itself on the destination.
    std::vector<std::string> own_rows;
  };
  const std::vector<Case> cases = {
      {{pg.profile(), pg.name()}, {"2", "3", "0", "2", "1"}},
      {{my.profile(), my.name()}, {"2", "3", "0", "2", "1"}},
      {{lite.profile(), "main"}, {"2", "3", "0", "2", "1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(engine_display_name(c.dst.profile.db_type));
    const bool to_pg = c.dst.profile.db_type == DbType::postgres;
    const auto plan = build_transfer_plan(src.profile(), src.name(), kHierarchy, c.dst.profile,
                                          testing::full_copy(100), {}, c.dst.db);
    for (const auto& t : kHierarchy) {
      EXPECT_EQ(has_note(table_plan(plan, t), "hierarchyFlattened"), !to_pg) << t;
      EXPECT_FALSE(has_note(table_plan(plan, t), "childRowsIncluded")) << t;
    }
    // The second run meets the tables, and on PostgreSQL the ties, of the first.
    for (int run = 0; run < 2; ++run) {
      Events events;
      const auto reports = transfer_tables(src.profile(), src.name(), kHierarchy, c.dst.profile,
                                           c.dst.db, testing::full_copy(100), events.sink());
      EXPECT_EQ(errors_of(reports), "") << "run " << run;
      for (size_t i = 0; i < kHierarchy.size(); ++i)
        EXPECT_EQ(report(reports, kHierarchy[i]).rows_transferred, std::stoull(c.own_rows[i]))
            << kHierarchy[i];
    }
    for (size_t i = 0; i < kHierarchy.size(); ++i)
      EXPECT_EQ(c.dst.count((to_pg ? "ONLY " : "") + kHierarchy[i]), c.own_rows[i])
          << kHierarchy[i];
    if (to_pg) {
      EXPECT_EQ(c.dst.count("parent"), "5");
      EXPECT_EQ(c.dst.count("meas"), "3");
      EXPECT_EQ(
          c.dst.select("SELECT c.relname || ' -> ' || p.relname || ' ' || "
                       "c.relispartition::text FROM pg_inherits i JOIN pg_class c ON c.oid "
                       "= i.inhrelid JOIN pg_class p ON p.oid = i.inhparent WHERE "
                       "c.relkind IN ('r', 'p') ORDER BY 1"),
          (Rows{{"child -> parent false"}, {"meas_a -> meas true"}, {"meas_b -> meas true"}}));
      EXPECT_EQ(c.dst.select("SELECT relkind::text FROM pg_class WHERE relname = 'meas'"),
                (Rows{{"p"}}));
      // A partition's own copy of the parent's index serves the parent's.
      EXPECT_EQ(c.dst.select("SELECT count(*) FROM pg_indexes WHERE schemaname = "
                             "current_schema() AND tablename = 'meas_a'"),
                (Rows{{"2"}}));
    }
  }
}

TEST(RealSchemaServers, AParentCopiedWithoutItsChildrenTakesTheirRowsAndSaysSo) {
  QUORSQL_REQUIRE_SERVER(postgres);
  QUORSQL_REQUIRE_SERVER(mysql);
  PgScratch src;
  make_hierarchy(src);
  // A grandchild copied with the parent keeps its rows to itself.
  src.sql("CREATE TABLE grandchild () INHERITS (child)");
  src.sql("INSERT INTO grandchild VALUES (6, 'g6', 60)");
  PgScratch pg;
  MysqlScratch my;
  const std::vector<std::string> tables = {"parent", "grandchild", "meas"};
  for (const End& dst : {End{my.profile(), my.name()}, End{pg.profile(), pg.name()}}) {
    SCOPED_TRACE(engine_display_name(dst.profile.db_type));
    const auto plan = build_transfer_plan(src.profile(), src.name(), tables, dst.profile,
                                          testing::full_copy(100), {}, dst.db);
    EXPECT_TRUE(has_note(table_plan(plan, "parent"), "childRowsIncluded"));
    EXPECT_TRUE(has_note(table_plan(plan, "meas"), "childRowsIncluded"));
    EXPECT_FALSE(has_note(table_plan(plan, "grandchild"), "childRowsIncluded"));
    // Without its partitions a partitioned table becomes a plain one.
    EXPECT_TRUE(has_note(table_plan(plan, "meas"), "hierarchyFlattened"));

    Events events;
    const auto reports = transfer_tables(src.profile(), src.name(), tables, dst.profile, dst.db,
                                         testing::full_copy(100), events.sink());
    const auto& parent = report(reports, "parent");
    EXPECT_FALSE(parent.error) << errors_of(reports);
    EXPECT_EQ(parent.rows_transferred, 5u);
    EXPECT_TRUE(std::any_of(parent.warnings.begin(), parent.warnings.end(), [](const auto& w) {
      return w == "parent also receives the rows of child, which are not in this transfer";
    })) << errors_of(reports);
    EXPECT_EQ(report(reports, "meas").rows_transferred, 3u);
    const std::string only = dst.profile.db_type == DbType::postgres ? "ONLY " : "";
    EXPECT_EQ(dst.count(only + "parent"), "5");
    EXPECT_EQ(dst.count("grandchild"), "1");
    EXPECT_EQ(dst.count("meas"), "3");
    if (dst.profile.db_type == DbType::postgres) {
      EXPECT_EQ(dst.count("parent"), "6");
    }
  }
}

// A source whose inheritance cannot be read (here a user the catalog's
// pg_inherits is closed to, in this database only) cannot tell a parent's
// own rows from its children's: the plan and the report of every table say
// so before the parent's rows come with the child's.
TEST(RealSchemaServers, AnUnreadableInheritanceIsNamedOnEveryTable) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch src;
  make_hierarchy(src);
  const auto& server = testenv::postgres_server();
  const std::string user = engines::quote_ident(DbType::postgres, server.restricted_user);
  src.sql("GRANT SELECT ON parent, child TO " + user);
  src.sql("REVOKE SELECT ON pg_catalog.pg_inherits FROM PUBLIC");
  Connection limited = src.profile();
  limited.id += "-limited";
  limited.username = server.restricted_user;
  limited.password = server.restricted_password;
  SqliteScratch lite;
  const std::vector<std::string> tables = {"parent", "child"};
  const auto plan = build_transfer_plan(limited, src.name(), tables, lite.profile(),
                                        testing::full_copy(100), {}, "");
  Events events;
  const auto reports = transfer_tables(limited, src.name(), tables, lite.profile(), "",
                                       testing::full_copy(100), events.sink());
  connections::close_pools(limited, src.name());
  for (const auto& t : tables) {
    SCOPED_TRACE(t);
    const auto named = [](const std::vector<std::string>& notes) {
      return std::any_of(notes.begin(), notes.end(), [](const std::string& n) {
        return n.starts_with("hierarchyReadFailed: ") && n.find("pg_inherits") != std::string::npos;
      });
    };
    EXPECT_TRUE(named(table_plan(plan, t).notes));
    EXPECT_FALSE(report(reports, t).error) << errors_of(reports);
    EXPECT_TRUE(named(report(reports, t).warnings));
  }
  const End dst{lite.profile(), ""};
  EXPECT_EQ(dst.count("parent"), "5");
  EXPECT_EQ(dst.count("child"), "3");
}

// Index names of a MariaDB schema that meet table names once prefixed
// with their table (orders.tax_status and the table orders_tax_status),
// and two indexes of one table that would share one name.
TEST(RealSchemaServers, IndexNamesNeverMeetTableNamesOrEachOther) {
  QUORSQL_REQUIRE_SERVER(postgres);
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch src;
  src.sql("CREATE TABLE orders (id INT PRIMARY KEY, tax_status INT, KEY tax_status (tax_status))");
  src.sql("CREATE TABLE orders_tax_status (id INT PRIMARY KEY, label VARCHAR(20))");
  src.sql("CREATE TABLE t (id INT PRIMARY KEY, x INT, y INT, KEY x (x), KEY t_x (y))");
  src.sql("INSERT INTO orders VALUES (1, 1), (2, 2)");
  src.sql("INSERT INTO orders_tax_status VALUES (1, 'paid'), (2, 'open'), (3, 'void')");
  src.sql("INSERT INTO t VALUES (1, 1, 1)");
  const std::vector<std::string> tables = {"orders_tax_status", "orders", "t"};
  PgScratch pg;
  SqliteScratch lite;
  // What a copy that named indexes by their table alone left behind.
  for (const auto& leftover : {"CREATE TABLE orders (id integer, tax_status integer)",
                               "CREATE INDEX orders_tax_status ON orders (tax_status)"}) {
    pg.sql(leftover);
    lite.sql(leftover);
  }
  // A relation of the destination outside the transfer holds a name too.
  pg.sql("CREATE TABLE t_x_2 (id integer)");
  lite.sql("CREATE TABLE t_x_2 (id integer)");
  const std::vector<std::pair<End, std::string>> cases = {
      {{pg.profile(), pg.name()},
       "SELECT c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE "
       "n.nspname = current_schema() AND c.relkind = 'i' AND c.relname NOT LIKE '%pkey' ORDER BY "
       "1"},
      {{lite.profile(), "main"},
       "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY 1"},
  };
  for (const auto& [dst, index_query] : cases) {
    SCOPED_TRACE(engine_display_name(dst.profile.db_type));
    const auto plan = build_transfer_plan(src.profile(), src.name(), tables, dst.profile,
                                          testing::full_copy(100), {}, dst.db);
    std::vector<std::string> planned;
    for (const auto& t : plan.tables)
      for (const auto& s : t.index_ddl) planned.push_back(s);
    const char q = '"';
    EXPECT_EQ(planned, (std::vector<std::string>{
                           std::string("CREATE INDEX ") + q + "orders_tax_status_2" + q + " ON " +
                               q + "orders" + q + " (" + q + "tax_status" + q + ")",
                           std::string("CREATE INDEX ") + q + "t_x" + q + " ON " + q + "t" + q +
                               " (" + q + "y" + q + ")",
                           std::string("CREATE INDEX ") + q + "t_x_3" + q + " ON " + q + "t" + q +
                               " (" + q + "x" + q + ")"}));
    for (int run = 0; run < 2; ++run) {
      Events events;
      const auto reports = transfer_tables(src.profile(), src.name(), tables, dst.profile, dst.db,
                                           testing::full_copy(100), events.sink());
      EXPECT_EQ(errors_of(reports), "") << "run " << run;
      EXPECT_EQ(report(reports, "orders").indexes_created, 1u);
      EXPECT_EQ(report(reports, "t").indexes_created, 2u);
    }
    EXPECT_EQ(dst.count("orders"), "2");
    EXPECT_EQ(dst.count("orders_tax_status"), "3");
    EXPECT_EQ(dst.select(index_query), (Rows{{"orders_tax_status_2"}, {"t_x"}, {"t_x_3"}}));
  }
}

// An INSERT of several rows that a trigger refuses half-way: InnoDB undoes
// it, the other engines keep the rows before the refused one.
TEST(RealSchemaServers, ARefusedRowOnATableWithoutTransactionsLeavesNoCopies) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(tunnel);
  MysqlScratch src;
  // No key: a row stored twice would not be refused as a duplicate.
  src.sql("CREATE TABLE items (id INT, name VARCHAR(20))");
  src.sql("INSERT INTO items VALUES (1, 'a'), (2, 'b'), (3, 'refused'), (4, 'd')");
  const std::vector<std::pair<const char*, bool>> cases = {
      {"MyISAM", false}, {"Aria", false}, {"MEMORY", false}, {"InnoDB", false}, {"MyISAM", true}};
  for (const auto& [engine, tunnel] : cases) {
    SCOPED_TRACE(std::string(engine) + (tunnel ? " through the tunnel" : ""));
    MysqlScratch dst;
    dst.sql(std::string("CREATE TABLE items (id INT, name VARCHAR(20)) ENGINE=") + engine);
    dst.sql(
        "CREATE TRIGGER no_refused BEFORE INSERT ON items FOR EACH ROW IF NEW.name = "
        "'refused' THEN SIGNAL SQLSTATE '23000' SET MESSAGE_TEXT = 'refused by trigger'; END IF");
    auto options = testing::full_copy(100);
    options.create_table = false;
    options.drop_if_exists = false;
    options.include_indexes = false;
    options.include_triggers = false;
    options.include_foreign_keys = false;
    options.use_transaction = tunnel;  // which the tunnel cannot keep
    Events events;
    const auto reports = transfer_tables(src.profile(), src.name(), {"items"},
                                         tunnel ? dst.tunnel_profile() : dst.profile(), dst.name(),
                                         options, events.sink());
    ASSERT_EQ(reports.size(), 1u);
    // The tunnel cannot keep the transaction asked for, and says so.
    EXPECT_EQ(std::count(reports[0].warnings.begin(), reports[0].warnings.end(),
                         std::string(kTunnelNoTransaction)),
              tunnel ? 1 : 0);
    EXPECT_EQ(reports[0].rows_transferred, 3u);
    ASSERT_TRUE(reports[0].error);
    EXPECT_NE(reports[0].error->find("row 3"), std::string::npos) << *reports[0].error;
    const End end{dst.profile(), dst.name()};
    EXPECT_EQ(end.select("SELECT id FROM items ORDER BY id"), (Rows{{"1"}, {"2"}, {"4"}}));
  }
}

// The largest and smallest single-precision values leave PostgreSQL in a
// text a reader of doubles finds beyond any float; each comes back the same.
TEST(RealSchemaServers, ExtremeRealsTravelThereAndBackUnchanged) {
  QUORSQL_REQUIRE_SERVER(postgres);
  QUORSQL_REQUIRE_SERVER(mysql);
  PgScratch src;
  src.sql("CREATE TABLE r (id integer PRIMARY KEY, v real)");
  src.sql(
      "INSERT INTO r VALUES (1, '3.4028235e+38'), (2, '-3.4028235e+38'), (3, 0.1), "
      "(4, '1.1754944e-38'), (5, '1e-45'), (6, 12345.67), (7, NULL)");
  const Rows source =
      End{src.profile(), src.name()}.select("SELECT id, v::text FROM r ORDER BY id");
  MysqlScratch my;
  SqliteScratch lite;
  for (const End& mid : {End{my.profile(), my.name()}, End{lite.profile(), "main"}}) {
    SCOPED_TRACE(engine_display_name(mid.profile.db_type));
    PgScratch back;
    const std::vector<std::string> tables = {"r"};
    Events events;
    auto there = transfer_tables(src.profile(), src.name(), tables, mid.profile, mid.db,
                                 testing::full_copy(100), events.sink());
    EXPECT_EQ(errors_of(there), "");
    auto home = transfer_tables(mid.profile, mid.db, tables, back.profile(), back.name(),
                                testing::full_copy(100), events.sink());
    EXPECT_EQ(errors_of(home), "");
    const End home_end{back.profile(), back.name()};
    EXPECT_EQ(home_end.select("SELECT id, v::real::text FROM r ORDER BY id"), source);
  }
}

// A system-versioned MariaDB table arrives versioned on MariaDB with every
// version of its rows, each with the times that bound it (the test server,
// 10.11, lets a session insert history); elsewhere it is a plain table of
// its current rows, and the plan and the report say how many earlier
// versions stay behind.
TEST(RealSchemaServers, AVersionedTableKeepsItsHistoryOnMariadbAndSaysWhatStaysBehindElsewhere) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  MysqlScratch src;
  src.sql("CREATE TABLE v (id INT PRIMARY KEY, n INT) WITH SYSTEM VERSIONING");
  src.sql("INSERT INTO v VALUES (1, 1), (2, 2)");
  src.sql("UPDATE v SET n = n + 10");
  src.sql("UPDATE v SET n = n + 10 WHERE id = 1");
  src.sql("CREATE TABLE plain (id INT PRIMARY KEY)");
  const End from{src.profile(), src.name()};
  const auto versions =
      "SELECT id, n, row_start, row_end FROM v FOR SYSTEM_TIME ALL ORDER BY id, row_start";
  MysqlScratch my;
  PgScratch pg;
  for (const End& dst : {End{my.profile(), my.name()}, End{pg.profile(), pg.name()}}) {
    SCOPED_TRACE(engine_display_name(dst.profile.db_type));
    const bool mariadb = dst.profile.db_type == DbType::mariadb;
    const std::vector<std::string> behind =
        mariadb ? std::vector<std::string>{} : std::vector<std::string>{"historyNotCopied: 3"};
    const auto plan = build_transfer_plan(src.profile(), src.name(), {"v", "plain"}, dst.profile,
                                          testing::full_copy(100), {}, dst.db);
    EXPECT_EQ(table_plan(plan, "v").notes, behind);
    EXPECT_TRUE(table_plan(plan, "plain").notes.empty());
    Events events;
    const auto reports = transfer_tables(src.profile(), src.name(), {"v", "plain"}, dst.profile,
                                         dst.db, testing::full_copy(100), events.sink());
    const auto& v = report(reports, "v");
    EXPECT_FALSE(v.error) << errors_of(reports);
    EXPECT_EQ(v.warnings, behind) << errors_of(reports);
    EXPECT_EQ(dst.select("SELECT id, n FROM v ORDER BY id"), (Rows{{"1", "21"}, {"2", "12"}}));
    if (!mariadb) continue;
    EXPECT_EQ(v.rows_transferred, 5u);
    EXPECT_EQ(dst.select(versions), from.select(versions));
    EXPECT_EQ(dst.select("SELECT TABLE_TYPE FROM information_schema.TABLES WHERE TABLE_SCHEMA = "
                         "DATABASE() AND TABLE_NAME = 'v'"),
              (Rows{{"SYSTEM VERSIONED"}}));
    // The copy goes on keeping versions of its own.
    dst.select("UPDATE v SET n = 0 WHERE id = 2");
    EXPECT_EQ(dst.select("SELECT n FROM v FOR SYSTEM_TIME ALL WHERE id = 2 ORDER BY n"),
              (Rows{{"0"}, {"2"}, {"12"}}));
    // No pooled connection keeps the setting that lets history in.
    EXPECT_EQ(dst.select("SELECT @@session.system_versioning_insert_history"), (Rows{{"0"}}));
  }
  // A copy that keeps the source's MyISAM, which keeps what a refused
  // INSERT wrote before it, takes the current rows only, and says so.
  src.sql("CREATE TABLE vm (id INT PRIMARY KEY, n INT) ENGINE=MyISAM WITH SYSTEM VERSIONING");
  src.sql("INSERT INTO vm VALUES (1, 1)");
  src.sql("UPDATE vm SET n = 2");
  auto with_engine = testing::full_copy(100);
  with_engine.include_engine = true;
  const End dst{my.profile(), my.name()};
  const auto plan =
      build_transfer_plan(src.profile(), src.name(), {"vm"}, dst.profile, with_engine, {}, dst.db);
  EXPECT_EQ(table_plan(plan, "vm").notes, std::vector<std::string>{"historyNotCopied: 1"});
  Events events;
  const auto reports = transfer_tables(src.profile(), src.name(), {"vm"}, dst.profile, dst.db,
                                       with_engine, events.sink());
  EXPECT_EQ(report(reports, "vm").warnings, std::vector<std::string>{"historyNotCopied: 1"})
      << errors_of(reports);
  EXPECT_EQ(dst.select("SELECT id, n FROM vm FOR SYSTEM_TIME ALL"), (Rows{{"1", "2"}}));
  EXPECT_EQ(dst.select("SELECT TABLE_TYPE, ENGINE FROM information_schema.TABLES WHERE "
                       "TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'vm'"),
            (Rows{{"SYSTEM VERSIONED", "MyISAM"}}));
}

}  // namespace
}  // namespace quorsql::transfer
