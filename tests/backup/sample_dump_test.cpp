// Sample dumps on the real servers: a sample of chained, self-referencing,
// composite and cyclic foreign keys pulls in every parent row, loads with
// the stock client into an empty database with its keys checked, and
// leaves no orphan row. Also the plan and the refusals.
#include <gtest/gtest.h>

#include "backup/sample_dump.hpp"
#include "core/files.hpp"
#include "scripting/script_runner.hpp"
#include "support/pg_inheritance_fixture.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::backup {
namespace {

using scripting::testing::run_command;
using scripting::testing::shell_quote;
using test::MysqlScratch;
using test::PgScratch;
using test::SqliteScratch;
using Strings = std::vector<std::string>;

// regions <- customers (and customers.referrer <- customers) <- orders <-
// order_lines (composite key) <- shipments; ping and pong refer to each
// other, row by row as well.
const char* const kTables[] = {
    "CREATE TABLE regions (id INT PRIMARY KEY, name VARCHAR(20))",
    "CREATE TABLE customers (id INT PRIMARY KEY, region_id INT, referrer INT, "
    "CONSTRAINT c_region FOREIGN KEY (region_id) REFERENCES regions (id), "
    "CONSTRAINT c_referrer FOREIGN KEY (referrer) REFERENCES customers (id))",
    "CREATE TABLE orders (id INT PRIMARY KEY, customer_id INT, "
    "CONSTRAINT o_customer FOREIGN KEY (customer_id) REFERENCES customers (id))",
    "CREATE TABLE order_lines (order_id INT, line_no INT, qty INT, PRIMARY KEY (order_id, "
    "line_no), CONSTRAINT l_order FOREIGN KEY (order_id) REFERENCES orders (id))",
    "CREATE TABLE shipments (id INT PRIMARY KEY, line_no INT, order_id INT, "
    "CONSTRAINT s_line FOREIGN KEY (order_id, line_no) REFERENCES order_lines (order_id, "
    "line_no))",
    "CREATE TABLE ping (id INT PRIMARY KEY, pong_id INT)",
    "CREATE TABLE pong (id INT PRIMARY KEY, ping_id INT)",
};
// Rows the sample must not reach are here on purpose: region 3, customers 1 to 3, orders 10 and
// 11, shipments 100 and 101. An export that copies whole parent tables changes the counts in
// kExpected. Ping 1 names pong 2 one statement before pong has any row, so loading these in order
// needs key checks switched off or deferred to the commit.
const char* const kRows[] = {
    "INSERT INTO regions VALUES (1, 'north'), (2, 'south'), (3, 'east')",
    "INSERT INTO customers VALUES (1, 1, NULL), (2, 2, 1), (3, 1, NULL), (4, 2, NULL), "
    "(5, 1, 4), (6, 2, 5)",
    "INSERT INTO orders VALUES (10, 2), (11, 3), (12, 6)",
    "INSERT INTO order_lines VALUES (10, 1, 5), (10, 2, 1), (11, 1, 2), (12, 1, 7)",
    "INSERT INTO shipments VALUES (100, 2, 10), (101, 1, 11), (102, 1, 12)",
    "INSERT INTO ping VALUES (1, 2), (2, 1)",
    "INSERT INTO pong VALUES (1, 1), (2, NULL)",
};

// One foreign key as the orphan queries see it. Columns pair up by position, so both lists must
// have the same length and order. For shipments that is order_id then line_no, although the table
// itself declares line_no first.
struct Key {
  const char* child;
  Strings columns;
  const char* parent;
  Strings parent_columns;
};
// Mirrors the constraints in kTables plus the two on ping and pong that the tests add themselves.
// There are seven entries, and the MariaDB and PostgreSQL tests compare the loaded key count with
// 7, so a new key must be added in all of these places.
const Key kKeys[] = {
    {"customers", {"region_id"}, "regions", {"id"}},
    {"customers", {"referrer"}, "customers", {"id"}},
    {"orders", {"customer_id"}, "customers", {"id"}},
    {"order_lines", {"order_id"}, "orders", {"id"}},
    {"shipments", {"order_id", "line_no"}, "order_lines", {"order_id", "line_no"}},
    {"ping", {"pong_id"}, "pong", {"id"}},
    {"pong", {"ping_id"}, "ping", {"id"}},
};

// Rows of the child whose key is set and finds no parent, for every key.
std::vector<std::string> orphan_queries() {
  std::vector<std::string> out;
  for (const auto& k : kKeys) {
    // The composite key of shipments gives "c.order_id IS NOT NULL AND c.line_no IS NOT NULL" and
    // "p.order_id = c.order_id AND p.line_no = c.line_no". A row with a null in any key column is
    // skipped, because SQL does not check such a key by default.
    std::string set, match;
    for (size_t i = 0; i < k.columns.size(); ++i) {
      set += (i ? " AND c." : "c.") + k.columns[i] + " IS NOT NULL";
      match += (i ? " AND p." : "p.") + k.parent_columns[i] + " = c." + k.columns[i];
    }
    out.push_back(std::string("SELECT COUNT(*) FROM ") + k.child + " c WHERE " + set +
                  " AND NOT EXISTS (SELECT 1 FROM " + k.parent + " p WHERE " + match + ")");
  }
  return out;
}

// One summary row per table, in the order kExpected lists them, so the two must change together.
// Ping and pong report the largest reference instead of the largest id: pong gives 1, since MAX
// ignores the null in pong 2.
const char* const kContents =
    "SELECT 'regions', COUNT(*), MIN(id), MAX(id) FROM regions UNION ALL "
    "SELECT 'customers', COUNT(*), MIN(id), MAX(id) FROM customers UNION ALL "
    "SELECT 'orders', COUNT(*), MIN(id), MAX(id) FROM orders UNION ALL "
    "SELECT 'order_lines', COUNT(*), MIN(order_id), MAX(qty) FROM order_lines UNION ALL "
    "SELECT 'shipments', COUNT(*), MIN(id), MAX(id) FROM shipments UNION ALL "
    "SELECT 'ping', COUNT(*), MIN(id), MAX(pong_id) FROM ping UNION ALL "
    "SELECT 'pong', COUNT(*), MIN(id), MAX(ping_id) FROM pong";
// What the sample holds: the parents of shipment 102 (line 12/1, order 12,
// customer 6 and its referrers 5 and 4, their regions 1 and 2) and the
// cycle ping 2 -> pong 1 -> ping 1 -> pong 2.
const Strings kExpected = {"regions|2|1|2",      "customers|3|4|6",     "orders|1|12|12",
                           "order_lines|1|12|7", "shipments|1|102|102", "ping|2|1|2",
                           "pong|2|1|1"};

// With a limit of 1 from the end, the rows chosen directly are ping 2 and shipment 102. Whatever
// else lands in the file was pulled in as a parent. The caller passes the database name because
// SQLite uses "main" where the servers use the scratch database.
SampleDumpRequest request(const std::string& database, const std::string& path) {
  SampleDumpRequest r;
  r.database = database;
  r.tables = {"ping", "shipments"};
  r.path = path;
  r.limit = 1;
  r.from_end = true;
  r.include_parents = true;
  return r;
}

// Compares each table as "rows/added rows", and the order of the tables with it. Ping shows 2/1:
// row 2 was sampled, and row 1 came in because pong 1 refers to it. Shipments shows 1/0, as no key
// points at that table.
void expect_summary(const SampleExportResult& result) {
  Strings got;
  for (const auto& t : result.tables)
    got.push_back(t.name + " " + std::to_string(t.rows) + "/" + std::to_string(t.added_rows) +
                  (t.selected ? " selected" : "") + (t.has_pk ? " pk" : ""));
  EXPECT_EQ(got,
            (Strings{"regions 2/2 pk", "customers 3/3 pk", "orders 1/1 pk", "order_lines 1/1 pk",
                     "shipments 1/0 selected pk", "ping 2/1 selected pk", "pong 2/2 pk"}));
  // 2 regions, 3 customers, 1 order, 1 order line, 1 shipment, 2 ping and 2 pong.
  EXPECT_EQ(result.total_rows, 12u);
}

void expect_script_frame(const std::string& script, const std::string& database) {
  // A backward search that starts at position 0 can match only there, so this tests a prefix. The
  // prefix ends before the generation time, which differs on every run.
  EXPECT_EQ(script.rfind("-- QuorSQL export (sample)\n-- Baza: " + database +
                             "\n-- Tabele: ping, shipments\n-- Uzorak: 1 redaka od kraja po "
                             "odabranoj tabeli + povezani redci iz roditeljskih tabela\n"
                             "-- Generated: ",
                         0),
            0u);
  EXPECT_NE(script.find("-- Table: customers (3 rows, 3 referenced)\n"), std::string::npos);
  EXPECT_NE(script.find("-- Table: shipments (1 rows)\n"), std::string::npos);
  // A missing left-hand table gives npos and fails the comparison. A missing right-hand one would
  // let it pass, which is why the headers of customers and shipments are looked up first.
  EXPECT_LT(script.find("-- Table: regions"), script.find("-- Table: customers"));
  EXPECT_LT(script.find("-- Table: order_lines"), script.find("-- Table: shipments"));
}

// Builds a shell command that can take a script on its input or stand at the end of a pipe. The
// password goes through the environment, so the assignment has to stay in front of the program
// name. -N drops the column names and -B separates columns with tabs, which client_rows relies on.
std::string mariadb_cli(const std::string& database) {
  const auto& s = testenv::mysql_server();
  return "MYSQL_PWD=" + shell_quote(s.password) + " mariadb --protocol=TCP -N -B -h " + s.host +
         " -P " + std::to_string(s.port) + " -u " + shell_quote(s.user) + " " +
         shell_quote(database);
}

// -X ignores a personal psqlrc that could change the output, while -A, -t and -F leave bare rows
// joined with "|". Without ON_ERROR_STOP psql goes on after a failed statement in a script and
// still exits with 0, so the status checks after loading would prove nothing.
std::string psql_cli(const std::string& database) {
  const auto& s = testenv::postgres_server();
  return "PGPASSWORD=" + shell_quote(s.password) +
         " psql -X -q -A -t -F '|' -v ON_ERROR_STOP=1 -h " + s.host + " -p " +
         std::to_string(s.port) + " -U " + shell_quote(s.user) + " -d " + shell_quote(database);
}

// Drops empty lines and keeps a last line that has no newline: "a\n\nb" gives a and b. Empty text
// gives an empty list, which is how a query without result rows is recognised.
Strings lines(const std::string& text) {
  Strings out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    if (nl > start) out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// Runs one query through the client; tabs become "|".
Strings client_rows(const std::string& cli, const std::string& sql) {
  const auto run = run_command("echo " + shell_quote(sql + ";") + " | " + cli);
  // EXPECT rather than ASSERT, because the fatal form returns without a value and does not compile
  // in a function that returns one. The status is that of the client, the last command in the
  // pipe.
  EXPECT_EQ(run.status, 0) << run.output;
  std::string out = run.output;
  std::replace(out.begin(), out.end(), '\t', '|');
  return lines(out);
}

void expect_no_orphans(const std::string& cli) {
  for (const auto& q : orphan_queries()) EXPECT_EQ(client_rows(cli, q), Strings{"0"}) << q;
}

TEST(SampleDump, MariadbSampleOfEveryKeyShapeLoadsWithoutOrphans) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch src;
  // InnoDB checks keys row by row and cannot defer them, so ping 1 would be refused while pong is
  // still empty. The switch belongs to the session and covers only statements sent over the same
  // connection.
  src.sql("SET SESSION foreign_key_checks = 0");
  for (const char* s : kTables) src.sql(s);
  // Neither table of the cycle can name the other in its CREATE TABLE before that other exists, so
  // both keys are added once the two tables are there.
  src.sql("ALTER TABLE ping ADD CONSTRAINT p_pong FOREIGN KEY (pong_id) REFERENCES pong (id)");
  src.sql("ALTER TABLE pong ADD CONSTRAINT p_ping FOREIGN KEY (ping_id) REFERENCES ping (id)");
  for (const char* s : kRows) src.sql(s);
  src.sql("SET SESSION foreign_key_checks = 1");

  testenv::TempDir dir;
  const std::string path = (dir / "sample.sql").string();
  expect_summary(sample_dump_sql(src.profile(), request(src.name(), path)));
  const std::string script = core::read_file(path);
  expect_script_frame(script, src.name());

  MysqlScratch dst;
  const auto run = run_command(mariadb_cli(dst.name()) + " < " + shell_quote(path));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(client_rows(mariadb_cli(dst.name()), kContents), kExpected);
  // The script switched checks off only for its own session; here they are on.
  EXPECT_EQ(client_rows(mariadb_cli(dst.name()), "SELECT @@foreign_key_checks"), Strings{"1"});
  expect_no_orphans(mariadb_cli(dst.name()));
  // The row checks would also pass if the script had lost a constraint, so the keys themselves are
  // counted: two on customers and one each on orders, order_lines, shipments, ping and pong.
  EXPECT_EQ(client_rows(mariadb_cli(dst.name()),
                        "SELECT COUNT(*) FROM information_schema.REFERENTIAL_CONSTRAINTS WHERE "
                        "CONSTRAINT_SCHEMA = DATABASE()"),
            Strings{"7"});
}

TEST(SampleDump, TunnelSampleTheHostCutsShortFailsAndWritesNoFile) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(tunnel);
  MysqlScratch src;
  src.sql("CREATE TABLE wide (id INT PRIMARY KEY, t MEDIUMTEXT)");
  // seq_1_to_300 is a virtual table of MariaDB's Sequence engine that yields the numbers 1 to 300,
  // so nothing has to be created for it.
  src.sql("INSERT INTO wide SELECT seq, REPEAT('x', 40000) FROM seq_1_to_300");
  // 300 rows of 40 KB pass a quarter of the small endpoint's 32M.
  records::Connection conn = src.tunnel_profile();
  // Only the address changes; the rest of the tunnel profile stays as the scratch database
  // supplied it.
  conn.http_tunnel->url = testenv::tunnel_endpoint().small_url;
  testenv::TempDir dir;
  const std::string path = (dir / "wide.sql").string();
  SampleDumpRequest req;
  req.database = src.name();
  req.tables = {"wide"};
  req.path = path;
  req.limit = 300;
  // Stays empty if nothing is thrown, and the prefix check below then fails, so a missing error
  // cannot go unnoticed.
  std::string failure;
  try {
    sample_dump_sql(conn, req);
  } catch (const Error& e) {
    failure = e.text();
  }
  EXPECT_EQ(failure.rfind("The HTTP tunnel cut the answer off at ", 0), 0u) << failure;
  EXPECT_NE(failure.find("(the host's PHP memory_limit)"), std::string::npos) << failure;
  EXPECT_FALSE(std::filesystem::exists(path));
  // A sample the host can carry is written whole.
  req.limit = 100;
  // 100 rows of 40,000 characters make about 4 MB, below the 8 MB that is a quarter of 32M, where
  // 300 rows made about 12 MB. The path is the one the failed call left without a file.
  EXPECT_EQ(sample_dump_sql(conn, req).total_rows, 100u);
  const std::string script = core::read_file(path);
  // The sample runs from the start of the key order, so id 100 is the last one in and 101 the
  // first one out.
  EXPECT_NE(script.find("(100, '"), std::string::npos);
  EXPECT_EQ(script.find("(101, '"), std::string::npos);
}

TEST(SampleDump, PostgresSampleLoadsWithEveryKeyValidated) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch src;
  for (const char* s : kTables) src.sql(s);
  // Deferred keys are checked at COMMIT instead of after each statement. That lets ping 1 go in
  // before the pong row it names.
  src.sql(
      "ALTER TABLE ping ADD CONSTRAINT p_pong FOREIGN KEY (pong_id) REFERENCES pong (id) "
      "DEFERRABLE INITIALLY DEFERRED");
  src.sql(
      "ALTER TABLE pong ADD CONSTRAINT p_ping FOREIGN KEY (ping_id) REFERENCES ping (id) "
      "DEFERRABLE INITIALLY DEFERRED");
  // The explicit transaction holds all the inserts together, so the deferred keys are first
  // checked when pong has its rows too.
  std::string rows = "BEGIN;";
  for (const char* s : kRows) rows += std::string(s) + ";";
  src.sql(rows + "COMMIT;");

  testenv::TempDir dir;
  const std::string path = (dir / "sample.sql").string();
  expect_summary(sample_dump_sql(src.profile(), request(src.name(), path)));
  expect_script_frame(core::read_file(path), src.name());

  // The keys are added after the rows, each checked against every row.
  PgScratch dst;
  const auto run = run_command(psql_cli(dst.name()) + " -f " + shell_quote(path));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(client_rows(psql_cli(dst.name()), kContents), kExpected);
  expect_no_orphans(psql_cli(dst.name()));
  // convalidated is false for a key added as NOT VALID and not validated since, so a count of 7
  // shows that PostgreSQL checked the existing rows against every key.
  EXPECT_EQ(client_rows(psql_cli(dst.name()),
                        "SELECT COUNT(*) FROM pg_constraint WHERE contype = 'f' AND convalidated"),
            Strings{"7"});
}

// A parent's sample holds its own rows, not its children's, which come
// with their own tables: by key, and by count and offset without a key.
// Parents are created first whatever order the tables were chosen in, and
// dropped with their children over an existing database.
TEST(SampleDump, PostgresParentsAreSampledWithoutTheirChildrensRows) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch src;
  src.sql(
      "CREATE TABLE p (id int PRIMARY KEY, n text);"
      "CREATE TABLE c (extra int) INHERITS (p);"
      "CREATE TABLE q (n text);"
      "CREATE TABLE q2 () INHERITS (q);"
      "INSERT INTO p VALUES (1, 'p1'); INSERT INTO c VALUES (2, 'c1', 7), (3, 'c2', 8);"
      "INSERT INTO q VALUES ('q1'); INSERT INTO q2 VALUES ('q2a'), ('q2b');");
  testenv::TempDir dir;
  SampleDumpRequest r;
  r.database = src.name();
  r.tables = {"c", "p", "q2", "q"};  // children first: created after their parents
  r.path = (dir / "sample.sql").string();
  r.limit = 1;
  r.from_end = true;
  const SampleExportResult result = sample_dump_sql(src.profile(), r);
  Strings got;
  for (const auto& t : result.tables) got.push_back(t.name + " " + std::to_string(t.rows));
  // A plain SELECT on p also returns the rows of c, and its last row would then be c's row 3
  // instead of p's own row 1. Counts alone would not show that, so the contents are compared after
  // loading.
  EXPECT_EQ(got, (Strings{"p 1", "c 1", "q 1", "q2 1"}));

  // Loaded twice: the second time over the tables of the first.
  PgScratch dst;
  for (int i = 0; i < 2; ++i) {
    const auto run = run_command(psql_cli(dst.name()) + " -f " + shell_quote(r.path));
    ASSERT_EQ(run.status, 0) << run.output;
  }
  // ONLY keeps the children's rows out of p and q. Each part is a table name followed by its
  // values: "c3c2" is row 3 of c with the text c2, and "q2q2b" is the last row of q2. The C
  // collation fixes byte order, which puts "q2q2b" before "qq1" under any database locale. A
  // second load that added rows instead of replacing them would repeat entries.
  EXPECT_EQ(
      client_rows(
          psql_cli(dst.name()),
          "SELECT string_agg(x, ',' ORDER BY x COLLATE \"C\") FROM (SELECT 'p' || id || n AS x "
          "FROM ONLY p UNION ALL SELECT 'c' || id || n FROM c UNION ALL SELECT 'q' "
          "|| n FROM ONLY q UNION ALL SELECT 'q2' || n FROM q2) s"),
      Strings{"c3c2,p1p1,q2q2b,qq1"});
}

// A parent chosen alone brings the tables below it, each sampled from its
// own rows; a rule naming a table the sample lacks is left out, and the
// file says so.
TEST(SampleDump, PostgresParentBringsItsInheritingTablesAndPartitions) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch src;
  src.sql(test::kPgInheritanceFixture);
  testenv::TempDir dir;
  SampleDumpRequest r;
  r.database = src.name();
  r.tables = {"meas", "pay"};
  r.path = (dir / "sample.sql").string();
  // More than any of these tables holds, so every row is expected and the counts below depend only
  // on which table a row belongs to.
  r.limit = 5;
  const SampleExportResult result = sample_dump_sql(src.profile(), r);
  Strings got;
  for (const auto& t : result.tables)
    got.push_back(t.name + " " + std::to_string(t.rows) + (t.selected ? " selected" : ""));
  // Meas, meas_2020 and pay have no rows of their own and must show 0. Counting through
  // inheritance would give meas 3 and write the same rows once more under its partitions.
  EXPECT_EQ(got, (Strings{"meas 0 selected", "meas_2020 0", "meas_2020_x 1", "meas_2020_y 1",
                          "meas_2021 1", "pay 0 selected", "pay_a 1", "pay_b 2"}));
  EXPECT_NE(core::read_file(r.path).find("(rule pay_logged left out: it names event_log"),
            std::string::npos);
  PgScratch dst;
  const auto run = run_command(psql_cli(dst.name()) + " -f " + shell_quote(r.path));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(client_rows(psql_cli(dst.name()), test::kPgInheritanceRows),
            Strings{"pay_a:1:1.50,pay_b:2:2.50,pay_b:3:3.50 meas_2020_x:1:x,meas_2020_y:2:z,"
                    "meas_2021:3:y pay_to_a,pay_to_b"});
}

TEST(SampleDump, SqliteSampleLoadsWithKeysEnforced) {
  SqliteScratch src;
  // Keys stay off while the source is filled, since ping is loaded before the pong rows it refers
  // to.
  std::string ddl = "PRAGMA foreign_keys = OFF;";
  for (const char* s : kTables) {
    std::string t = s;
    // SQLite takes its keys in CREATE TABLE only.
    if (t.rfind("CREATE TABLE ping", 0) == 0)
      t = "CREATE TABLE ping (id INT PRIMARY KEY, pong_id INT REFERENCES pong (id))";
    if (t.rfind("CREATE TABLE pong", 0) == 0)
      t = "CREATE TABLE pong (id INT PRIMARY KEY, ping_id INT REFERENCES ping (id))";
    ddl += t + ";";
  }
  for (const char* s : kRows) ddl += std::string(s) + ";";
  src.sql(ddl + "PRAGMA foreign_keys = ON;");

  testenv::TempDir dir;
  const std::string path = (dir / "sample.sql").string();
  // "main" is SQLite's own name for the schema of the opened file, so the script header carries it
  // too.
  expect_summary(sample_dump_sql(src.profile(), request("main", path)));
  expect_script_frame(core::read_file(path), "main");

  // The stock client loads with keys off, as SQLite does by default; the
  // key check then tests every row against every key.
  const std::string copy = (dir / "copy.db").string();
  // -bail stops at the first error and makes the client exit with a failure, so the status covers
  // the whole script. The client creates the database file itself.
  auto run = run_command("sqlite3 -bail " + shell_quote(copy) + " < " + shell_quote(path));
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string cli = "sqlite3 " + shell_quote(copy);
  EXPECT_EQ(client_rows(cli, kContents), kExpected);
  EXPECT_EQ(client_rows(cli, "PRAGMA foreign_key_check"), Strings{});
  expect_no_orphans(cli);

  // Without the cycle the sample also loads with keys enforced row by row:
  // parents come first, and the referrers within customers in key order.
  SampleDumpRequest chain = request("main", (dir / "chain.sql").string());
  chain.tables = {"shipments"};
  // The 12 rows of the full sample less the two of ping and the two of pong.
  EXPECT_EQ(sample_dump_sql(src.profile(), chain).total_rows, 8u);
  const std::string enforced = (dir / "enforced.db").string();
  // SQLite keeps foreign_keys per connection, so it must be switched on in the same client session
  // that reads the sample. A small script does both.
  core::write_file_atomic(dir / "load.sql",
                          "PRAGMA foreign_keys = ON;\n.read " + chain.path + "\n");
  run = run_command("sqlite3 -bail " + shell_quote(enforced) + " < " +
                    shell_quote((dir / "load.sql").string()));
  ASSERT_EQ(run.status, 0) << run.output;
  // The key check prints nothing when all is well, which leaves the customer count as the only
  // line.
  EXPECT_EQ(client_rows("sqlite3 " + shell_quote(enforced),
                        "SELECT COUNT(*) FROM customers; PRAGMA foreign_key_check"),
            Strings{"3"});
}

TEST(SampleDump, PlanRefusalsAndUntouchedFileOnFailure) {
  SqliteScratch src;
  // The tables stay empty here: the plan and the refusals need the schema, not rows. Ping and pong
  // are left without their keys because no request that follows uses them.
  std::string ddl = "PRAGMA foreign_keys = OFF;";
  for (const char* s : kTables) ddl += std::string(s) + ";";
  src.sql(ddl);
  auto plan = sample_dump_plan(src.profile(), "main", {"orders"}, true);
  // The plan lists the chosen table first and then its parents, the reverse of the order in which
  // the dump writes them. The key from customers to itself adds neither an entry nor a name in
  // referenced_by.
  EXPECT_EQ(serialize_sample_dump_plan(plan),
            R"({"tables":[{"name":"orders","selected":true,"has_pk":true,"referenced_by":[]},)"
            R"({"name":"customers","selected":false,"has_pk":true,"referenced_by":["orders"]},)"
            R"({"name":"regions","selected":false,"has_pk":true,"referenced_by":["customers"]}]})");
  EXPECT_EQ(sample_dump_plan(src.profile(), "main", {"orders"}, false).size(), 1u);
  EXPECT_THROW(sample_dump_plan(src.profile(), "main", {"no_such"}, false), Error);

  testenv::TempDir dir;
  const std::string path = (dir / "keep.sql").string();
  // A file that already exists shows whether a refused dump touches its target. The two refusals
  // that follow use this path before it is read again.
  core::write_file_atomic(path, "earlier");
  SampleDumpRequest req = request("main", path);
  req.limit = 0;
  try {
    sample_dump_sql(src.profile(), req);
    // Reached only if the call did not throw; without it a request that was accepted would pass
    // the test silently.
    ADD_FAILURE() << "a limit of 0 was taken";
  } catch (const Error& e) {
    EXPECT_STREQ(e.text(), "The number of rows must be at least 1.");
  }
  req.limit = 5;
  // One valid name beside an unknown one: the whole request must fail rather than write the part
  // that exists.
  req.tables = {"orders", "no_such"};
  EXPECT_THROW(sample_dump_sql(src.profile(), req), Error);
  EXPECT_EQ(core::read_file(path), "earlier");
  req.tables = {"orders"};
  req.path = (dir / "missing" / "x.sql").string();
  try {
    sample_dump_sql(src.profile(), req);
    ADD_FAILURE() << "wrote into a missing folder";
  } catch (const Error& e) {
    // The system's own text for ENOENT. It also shows that the dump does not create missing
    // folders.
    EXPECT_STREQ(e.text(), "No such file or directory");
  }
}

}  // namespace
}  // namespace quorsql::backup
