// `transfer_plan` on the real servers: MariaDB to PostgreSQL, PostgreSQL
// to MariaDB and MariaDB to SQLite, with hostile names; every statement the
// plan shows is then run on the destination by the transfer's executor.
// A collation that MariaDB 10.11 lacks gets its proposal.
#include <gtest/gtest.h>

#include <algorithm>

#include <boost/json.hpp>

#include "command/args.hpp"
#include "records/write.hpp"
#include "support/command_call.hpp"
#include "support/scratch_db.hpp"
#include "transfer/commands.hpp"
#include "transfer/plan.hpp"
#include "transfer/schema_copy.hpp"
#include "transfer/table_copy.hpp"

namespace quorsql::transfer {
namespace {

using test::MysqlScratch;
using test::PgScratch;
using test::SqliteScratch;
using V = std::vector<std::string>;
using testing::copy_schema;

// Turns on everything that yields schema statements or notes. Charset and engine are not set here;
// tests that need their notes switch them on themselves.
records::TransferOptions all_options() {
  records::TransferOptions o;
  o.create_table = true;
  o.include_indexes = true;
  o.include_triggers = true;
  o.include_defaults = true;
  o.include_foreign_keys = true;
  return o;
}

// Returns a reference into the plan, so the plan must outlive every use of the result.
const records::TransferTablePlan& table_plan(const records::TransferPlan& plan,
                                             const std::string& name) {
  auto it = std::find_if(plan.tables.begin(), plan.tables.end(),
                         [&](const auto& t) { return t.table == name; });
  EXPECT_NE(it, plan.tables.end()) << name;
  return *it;
}

// Looks for a whole element, not a part of one: a statement must match to the last character.
bool has(const V& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// The parent comes before the child whose foreign key refers to it. The names carry a dollar-quote
// mark, a semicolon and a line break, which break any statement that is not quoted properly or is
// split carelessly.
const V kMariaTables = {"pa$$rent;", "kid\nx", "dflt"};

// Shared source schema of the tests that read from MariaDB. Their expected notes and counts follow
// from these columns, so a change here has to be carried into each of them.
void fill_maria(MysqlScratch& my) {
  my.sql("CREATE TABLE `pa$$rent;` (id INT PRIMARY KEY, name VARCHAR(50))");
  // Eleven columns, nearly each of a different type, so that one table exercises the type mapping,
  // the key, the index and the trigger notes together.
  my.sql(
      "CREATE TABLE `kid\nx` (id BIGINT UNSIGNED AUTO_INCREMENT PRIMARY KEY, p INT, "
      "s VARCHAR(200), t TEXT, b VARBINARY(300), bits BIT(13), d DECIMAL(40,20), "
      "dt DATETIME(6), e ENUM('a','b''c'), st SET('x','y'), j JSON, "
      "CONSTRAINT fk FOREIGN KEY (p) REFERENCES `pa$$rent;` (id) ON DELETE CASCADE)");
  // Indexes only the first 20 characters of s. The other engines here get an index on the whole
  // column, which the prefixIndexDropped note tells.
  my.sql("CREATE UNIQUE INDEX `uq;s` ON `kid\nx` (s(20))");
  my.sql("CREATE FULLTEXT INDEX ft_t ON `kid\nx` (t)");
  // The body compares with ';' and yields '$$', so neither can be taken for the end of a statement
  // or of a quoted body.
  my.sql(
      "CREATE TRIGGER `tr;g` BEFORE INSERT ON `kid\nx` FOR EACH ROW SET NEW.s = CASE WHEN "
      "NEW.s = ';' THEN '$$' ELSE NEW.s END");
  // One default of each kind: a string with a doubled quote, a number, a function and a flag.
  my.sql(
      "CREATE TABLE dflt (id INT AUTO_INCREMENT PRIMARY KEY, status VARCHAR(10) DEFAULT "
      "'act''ive', qty INT NOT NULL DEFAULT 0, made DATETIME NOT NULL DEFAULT "
      "CURRENT_TIMESTAMP, flag TINYINT(1) DEFAULT 1)");
  my.sql("INSERT INTO `pa$$rent;` VALUES (1, 'it''s'), (2, 'x')");
}

TEST(TransferPlanServers, MariadbToPostgres) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  MysqlScratch my;
  PgScratch pg;
  fill_maria(my);
  // The plan takes the destination's profile but no database name, and the tables are only made
  // further down by copy_schema.
  const auto plan =
      build_transfer_plan(my.profile(), my.name(), kMariaTables, pg.profile(), all_options(), {});
  EXPECT_FALSE(plan.same_engine);
  EXPECT_EQ(plan.src_engine, "MariaDB");
  EXPECT_EQ(plan.dst_engine, "PostgreSQL");
  EXPECT_EQ(plan.fk_read_error, std::nullopt);
  EXPECT_TRUE(plan.collation_issues.empty());
  ASSERT_EQ(plan.tables.size(), 3u);

  const auto& kid = table_plan(plan, "kid\nx");
  EXPECT_EQ(kid.error, std::nullopt);
  EXPECT_EQ(kid.columns, 11u);
  // Its unsigned counter holds values a bigint holds: it becomes one.
  EXPECT_EQ(kid.notes, (V{"typeChanged: id: bigint(20) unsigned → BIGINT",
                          "typeChanged: bits: bit(13) → BIGINT",
                          "typeChanged: e: enum('a','b''c') → VARCHAR(4)",
                          "typeChanged: st: set('x','y') → VARCHAR(3)", "prefixIndexDropped",
                          "fulltextIndexDropped", "triggersCrossEngine"}));
  EXPECT_EQ(kid.triggers, V{"tr;g"});
  // PostgreSQL index names are unique per schema rather than per table, and the table's name in
  // front keeps equal index names of two tables apart.
  EXPECT_TRUE(has(kid.index_ddl, "CREATE UNIQUE INDEX \"kid\nx_uq;s\" ON \"kid\nx\" (\"s\")"))
      << records::to_json(kid);
  // The note says the FULLTEXT index is dropped, and no statement makes it.
  EXPECT_FALSE(has(kid.index_ddl, "CREATE INDEX \"kid\nx_ft_t\" ON \"kid\nx\" (\"t\")"));
  // InnoDB adds an index of its own on the foreign key column p, which makes the second statement
  // beside the unique one.
  EXPECT_EQ(kid.index_ddl.size(), 2u);
  ASSERT_FALSE(kid.skipped_indexes.empty());
  // The primary key is created with the table, so its index is listed as skipped instead of
  // getting a statement.
  EXPECT_EQ(kid.skipped_indexes[0], (records::SkippedIndex{"PRIMARY", "primaryKey"}));
  ASSERT_EQ(kid.fk_ddl.size(), 1u);
  // Only the start is compared; whatever follows the delete rule is left open.
  EXPECT_TRUE(kid.fk_ddl[0].starts_with(
      "ALTER TABLE \"kid\nx\" ADD CONSTRAINT \"kid\nx_fk\" FOREIGN KEY (\"p\") REFERENCES "
      "\"pa$$rent;\" (\"id\") ON DELETE CASCADE"))
      << kid.fk_ddl[0];

  const auto& dflt = table_plan(plan, "dflt");
  // The value follows the new column type: flag becomes a boolean, so its default 1 is written as
  // TRUE. The auto-increment id has no default and gets no statement.
  EXPECT_EQ(dflt.default_ddl,
            (V{"ALTER TABLE \"dflt\" ALTER COLUMN \"status\" SET DEFAULT 'act''ive'",
               "ALTER TABLE \"dflt\" ALTER COLUMN \"qty\" SET DEFAULT 0",
               "ALTER TABLE \"dflt\" ALTER COLUMN \"made\" SET DEFAULT CURRENT_TIMESTAMP",
               "ALTER TABLE \"dflt\" ALTER COLUMN \"flag\" SET DEFAULT TRUE"}));
  // Every value of the flag is 0 or 1: a boolean holds them, and says it narrows the type.
  EXPECT_EQ(dflt.notes, V{"typeChanged: flag: tinyint(1) → BOOLEAN"});

  // Running the planned statements proves that the server accepts them, which comparing texts
  // cannot. The check is fatal because the reads below need the tables.
  ASSERT_NO_THROW(copy_schema(my.profile(), my.name(), plan, pg.profile(), pg.name()));
  const auto made = catalog::table_columns(pg.profile(), pg.name(), "dflt");
  ASSERT_EQ(made.size(), 5u);
  // PostgreSQL prints a stored string default with its cast, so the text differs from the one in
  // the plan although the value is the same.
  EXPECT_EQ(made[1].default_value, "'act''ive'::character varying");
  EXPECT_EQ(catalog::table_columns(pg.profile(), pg.name(), "kid\nx").size(), 11u);
}

TEST(TransferPlanServers, PostgresToMariadb) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch pg;
  MysqlScratch my;
  pg.sql("CREATE TYPE mood AS ENUM ('ok', 'it''s')");
  pg.sql("CREATE TABLE \"pa$$rent;\" (id serial PRIMARY KEY, name varchar(50))");
  // Eighteen columns, many of types MariaDB has no equal for: arrays, intervals, network
  // addresses, a user-defined enum.
  pg.sql(
      "CREATE TABLE \"kid\nx\" (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, p int "
      "REFERENCES \"pa$$rent;\"(id), s text, b bytea, n numeric, f float8, r real, ts "
      "timestamptz, t time, iv interval, a int[], j jsonb, m mood, bits bit varying(20), ip "
      "inet, name varchar(40), u uuid, mo money)");
  pg.sql("CREATE INDEX \"i;name\" ON \"kid\nx\" (name)");
  pg.sql("CREATE UNIQUE INDEX kid_u ON \"kid\nx\" (u)");
  // An index on an expression, not on a column. It must not show up among the planned statements
  // below.
  pg.sql("CREATE INDEX kid_expr ON \"kid\nx\" (lower(name))");
  pg.sql("CREATE FUNCTION trg() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RETURN NEW; END $$");
  pg.sql("CREATE TRIGGER t1 BEFORE INSERT ON \"kid\nx\" FOR EACH ROW EXECUTE FUNCTION trg()");
  pg.sql(
      "CREATE TABLE dflt (id serial PRIMARY KEY, status varchar(10) DEFAULT 'active', qty int "
      "NOT NULL DEFAULT 0, made timestamp NOT NULL DEFAULT CURRENT_TIMESTAMP, flag boolean "
      "DEFAULT true, note text DEFAULT 'x')");
  pg.sql("INSERT INTO \"pa$$rent;\" (name) VALUES ('a'), ('b')");
  // The plan's row counts come from the statistics, which a freshly filled table does not have
  // yet.
  pg.sql("ANALYZE");

  auto options = all_options();
  // With the engine asked for, the notes end with engineNotMysql, as a PostgreSQL table has no
  // MySQL storage engine to carry over.
  options.include_engine = true;
  const V tables = {"pa$$rent;", "kid\nx", "dflt"};
  const auto plan = build_transfer_plan(pg.profile(), pg.name(), tables, my.profile(), options, {});
  EXPECT_EQ(plan.src_engine, "PostgreSQL");
  EXPECT_EQ(plan.dst_engine, "MariaDB");
  EXPECT_EQ(plan.fk_read_error, std::nullopt);
  const auto& kid = table_plan(plan, "kid\nx");
  EXPECT_EQ(kid.columns, 18u);
  // Types are shown as the source's catalog names them, so the array int[] appears as _int4.
  // Lengths are kept where they exist: bit varying(20) becomes VARCHAR(20).
  EXPECT_EQ(kid.notes,
            (V{"typeChanged: n: numeric → DECIMAL(65,30)",
               "typeChanged: ts: timestamp with time zone → DATETIME(6)",
               "typeChanged: iv: interval → VARCHAR(64)", "typeChanged: a: _int4 → LONGTEXT",
               "typeChanged: j: jsonb → JSON", "typeChanged: m: mood → LONGTEXT",
               "typeChanged: bits: bit varying(20) → VARCHAR(20)",
               "typeChanged: ip: inet → VARCHAR(45)", "typeChanged: u: uuid → CHAR(36)",
               "typeChanged: mo: money → DECIMAL(19,2)", "triggersCrossEngine", "engineNotMysql"}));
  EXPECT_EQ(kid.triggers, V{"t1"});
  // Two statements for four indexes: the primary key comes with the table and the one on
  // lower(name) is left out. The names stay as they are, since MariaDB index names only have to be
  // unique within a table.
  EXPECT_EQ(kid.index_ddl, (V{"CREATE INDEX `i;name` ON `kid\nx` (`name`)",
                              "CREATE UNIQUE INDEX `kid_u` ON `kid\nx` (`u`)"}));
  ASSERT_EQ(kid.fk_ddl.size(), 1u);
  // The source constraint was declared without a name, so only the part up to the table's prefix
  // is compared.
  EXPECT_TRUE(kid.fk_ddl[0].starts_with("ALTER TABLE `kid\nx` ADD CONSTRAINT `kid\nx_"));
  // An estimate from the statistics: the insert's delayed report can land
  // after ANALYZE and count the two rows again.
  EXPECT_GE(table_plan(plan, "pa$$rent;").rows, 2);
  EXPECT_LE(table_plan(plan, "pa$$rent;").rows, 4);
  const auto& dflt = table_plan(plan, "dflt");
  // The timestamp goes through MODIFY COLUMN, which replaces the whole definition: type and NOT
  // NULL have to be repeated or they would be lost. The others only set a default, and the serial
  // id, whose default is a sequence call, gets no statement.
  EXPECT_EQ(
      dflt.default_ddl,
      (V{"ALTER TABLE `dflt` ALTER COLUMN `status` SET DEFAULT 'active'",
         "ALTER TABLE `dflt` ALTER COLUMN `qty` SET DEFAULT 0",
         "ALTER TABLE `dflt` MODIFY COLUMN `made` DATETIME(6) NOT NULL DEFAULT CURRENT_TIMESTAMP",
         "ALTER TABLE `dflt` ALTER COLUMN `flag` SET DEFAULT 1",
         "ALTER TABLE `dflt` ALTER COLUMN `note` SET DEFAULT 'x'"}));

  ASSERT_NO_THROW(copy_schema(pg.profile(), pg.name(), plan, my.profile(), my.name()));
  const auto made = catalog::table_columns(my.profile(), my.name(), "kid\nx");
  ASSERT_EQ(made.size(), 18u);
  // The identity column arrives as a plain signed bigint, printed by MariaDB with its display
  // width.
  EXPECT_EQ(made[0].col_type, "bigint(20)");
}

TEST(TransferPlanServers, MariadbToSqlite) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch my;
  SqliteScratch lite;
  fill_maria(my);
  auto options = all_options();
  options.include_charset = true;
  const auto plan =
      build_transfer_plan(my.profile(), my.name(), kMariaTables, lite.profile(), options, {});
  EXPECT_EQ(plan.dst_engine, "SQLite");
  const auto& kid = table_plan(plan, "kid\nx");
  // The copy creates the table with its keys: no note of them.
  EXPECT_EQ(
      kid.notes,
      (V{"typeChanged: id: bigint(20) unsigned → INTEGER", "typeChanged: s: varchar(200) → TEXT",
         "typeChanged: bits: bit(13) → INTEGER", "typeChanged: d: decimal(40,20) → TEXT",
         "typeChanged: dt: datetime(6) → TEXT", "typeChanged: e: enum('a','b''c') → TEXT",
         "typeChanged: st: set('x','y') → TEXT", "prefixIndexDropped", "fulltextIndexDropped",
         "triggersCrossEngine", "engineNotMysql"}));
  // Now the tables are taken as already there: the type notes disappear, and sqliteNoFk appears
  // because the keys can no longer be part of a CREATE TABLE.
  options.create_table = false;
  // The plan is a temporary here. It lives until the end of the whole statement, so the reference
  // returned by table_plan is still valid while the notes are compared.
  EXPECT_EQ(table_plan(build_transfer_plan(my.profile(), my.name(), kMariaTables, lite.profile(),
                                           options, {}),
                       "kid\nx")
                .notes,
            (V{"prefixIndexDropped", "fulltextIndexDropped", "triggersCrossEngine", "sqliteNoFk",
               "engineNotMysql"}));
  // SQLite has no ALTER COLUMN to set a default afterwards, so the plan offers no such statement.
  EXPECT_TRUE(table_plan(plan, "dflt").default_ddl.empty());
  EXPECT_TRUE(has(kid.index_ddl, "CREATE UNIQUE INDEX \"kid\nx_uq;s\" ON \"kid\nx\" (\"s\")"));
  // SQLite adds no constraint to an existing table: the copy leaves them out.
  ASSERT_NO_THROW(copy_schema(my.profile(), my.name(), plan, lite.profile(), "main", false));
  EXPECT_EQ(catalog::table_columns(lite.profile(), "main", "kid\nx").size(), 11u);
}

TEST(TransferPlanServers, CommandAnswersThePlanAndMissingCollationsGetProposals) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch src;
  MysqlScratch dst;
  src.sql("CREATE TABLE t1 (a INT) COLLATE utf8mb4_bin");
  src.sql("CREATE TABLE t2 (a INT) COLLATE latin1_swedish_ci");
  auto options = all_options();
  options.include_charset = true;
  // Of the four extra collations three become issues. UTF8MB4_BIN does not, since the server has
  // it and the case of the name does not matter.
  const auto plan = build_transfer_plan(
      src.profile(), src.name(), {"t1", "T2"}, dst.profile(), options,
      {"utf8mb4_hr_0900_ai_ci", "utf8mb4_0900_ai_ci", "UTF8MB4_BIN", "nosuchset_x_ci"});
  EXPECT_EQ(plan.collation_read_error, std::nullopt);
  ASSERT_EQ(plan.collation_issues.size(), 3u) << records::to_json(plan);
  // Issues are ordered by collation name, not in the order given, so the unknown character set
  // comes first. With no such set on the server there is nothing to choose from and nothing to
  // suggest.
  EXPECT_EQ(plan.collation_issues[0].collation, "nosuchset_x_ci");
  EXPECT_EQ(plan.collation_issues[0].available, V{});
  EXPECT_EQ(plan.collation_issues[0].suggested, std::nullopt);
  EXPECT_EQ(plan.collation_issues[1].collation, "utf8mb4_0900_ai_ci");
  EXPECT_EQ(plan.collation_issues[1].suggested, "utf8mb4_uca1400_ai_ci");
  EXPECT_EQ(plan.collation_issues[2].collation, "utf8mb4_hr_0900_ai_ci");
  EXPECT_EQ(plan.collation_issues[2].charset, "utf8mb4");
  // The language is carried over: hr in the missing name leads to the Croatian collation, where
  // the name without a language above got the general one.
  EXPECT_EQ(plan.collation_issues[2].suggested, "utf8mb4_uca1400_croatian_ai_ci");
  EXPECT_EQ(plan.collation_issues[2].available.front(), "utf8mb4_uca1400_croatian_ai_ci");
  EXPECT_TRUE(has(plan.collation_issues[2].available, "utf8mb4_croatian_ci"));
  // The suggestion is put in front of the list and only the rest is sorted, hence the start at the
  // second element.
  EXPECT_TRUE(std::is_sorted(plan.collation_issues[2].available.begin() + 1,
                             plan.collation_issues[2].available.end()));

  // The same through the command, with a source table's collation lacking
  // nothing and a table whose columns cannot be read.
  boost::json::object args;
  // Profiles are written out and parsed again, so the command receives them as nested JSON objects
  // and not as strings.
  args["srcConn"] = boost::json::parse(records::to_json(src.profile()));
  args["srcDb"] = src.name();
  args["tables"] = boost::json::array{"t1"};
  args["dstConn"] = boost::json::parse(records::to_json(dst.profile()));
  args["options"] = boost::json::parse(
      "{\"create_table\":true,\"drop_if_exists\":false,\"truncate_before\":false,"
      "\"create_records\":false,\"continue_on_error\":false,\"include_auto_increment\":true,"
      "\"restore_auto_increment\":false,\"batch_size\":500,\"include_charset\":true}");
  // A null list must be accepted and add no collation to check, as the empty collation_issues at
  // the end of the answer shows.
  args["extraCollations"] = nullptr;
  const auto answer = test::call_command(test::commands_of<register_commands>(), "transfer_plan",
                                         boost::json::serialize(args));
  // Only the two ends of the answer are compared: its beginning fixes the field order and the
  // engine names, its end the empty results.
  EXPECT_TRUE(
      answer.starts_with("{\"same_engine\":true,\"src_engine\":\"MariaDB\",\"dst_engine\":"
                         "\"MariaDB\",\"tables\":[{\"table\":\"t1\",\"columns\":1,"))
      << answer;
  EXPECT_TRUE(
      answer.ends_with("\"fk_read_error\":null,\"collation_issues\":[],"
                       "\"collation_read_error\":null}"))
      << answer;
}

TEST(TransferPlanServers, MysqlToMariadbNotesTheFamilyAndSkipsTheSourceCollations) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch src;
  MysqlScratch dst;
  fill_maria(src);
  records::Connection as_mysql = src.profile();
  // The same MariaDB server under a profile that says MySQL. The plan takes the engine's name from
  // the profile, so this is enough to test a copy between the two.
  as_mysql.db_type = records::DbType::mysql;
  auto options = all_options();
  options.include_charset = true;
  options.include_engine = true;
  options.include_indexes = false;
  const auto plan =
      build_transfer_plan(as_mysql, src.name(), {"kid\nx", "dflt"}, dst.profile(), options, {});
  // Not the same engine, yet one family: no column gets a typeChanged note, while triggers and
  // collations are still pointed out.
  EXPECT_FALSE(plan.same_engine);
  EXPECT_EQ(plan.src_engine, "MySQL");
  EXPECT_TRUE(plan.collation_issues.empty());
  EXPECT_EQ(table_plan(plan, "kid\nx").notes, (V{"triggersCrossEngine", "collationCrossFamily"}));
  EXPECT_EQ(table_plan(plan, "dflt").notes, V{"collationCrossFamily"});
  // With indexes switched off the plan does not even list the skipped ones, so the primary key is
  // missing there as well.
  EXPECT_TRUE(table_plan(plan, "kid\nx").index_ddl.empty());
  EXPECT_TRUE(table_plan(plan, "kid\nx").skipped_indexes.empty());
}

TEST(TransferPlanServers, ReadFailuresStayInsideThePlan) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch dst;
  // A source that refuses connections: nothing is expected to listen on port 1 of the local
  // machine. Building the plan must not throw because of it.
  records::Connection gone;
  gone.db_type = records::DbType::postgres;
  gone.host = "127.0.0.1";
  gone.port = 1;
  gone.username = "nobody";
  const auto plan = build_transfer_plan(gone, "db", {"a", "b"}, dst.profile(), all_options(),
                                        {"utf8mb4_0900_ai_ci"});
  ASSERT_EQ(plan.tables.size(), 2u);
  for (const auto& t : plan.tables) {
    // Each table carries the failure itself, with no columns and no notes that could pass for a
    // finished plan.
    ASSERT_TRUE(t.error.has_value());
    EXPECT_EQ(t.columns, 0u);
    EXPECT_TRUE(t.notes.empty());
  }
  EXPECT_TRUE(plan.fk_read_error.has_value());
  // The extra collation needs only the destination, so it is still checked. Its table list is
  // empty because no table using it could be read.
  ASSERT_EQ(plan.collation_issues.size(), 1u);
  EXPECT_EQ(plan.collation_issues[0].tables, V{});
}

// The plan names a table the source lacks as the copy does, rather than
// planning an empty table.
TEST(TransferPlanServers, AMissingTableIsAnErrorInThePlanAsInTheCopy) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch src;
  MysqlScratch dst;
  src.sql("CREATE TABLE here (id INT PRIMARY KEY)");
  const auto plan = build_transfer_plan(src.profile(), src.name(), {"here", "gone"}, dst.profile(),
                                        all_options(), {}, dst.name());
  // One text for both checks, so plan and copy cannot drift apart in what they tell the user.
  const auto expected = "Table gone not found in " + src.name();
  EXPECT_EQ(table_plan(plan, "here").error, std::nullopt);
  EXPECT_EQ(table_plan(plan, "here").columns, 1u);
  EXPECT_EQ(table_plan(plan, "gone").error, expected);
  EXPECT_TRUE(table_plan(plan, "gone").notes.empty());

  auto options = all_options();
  options.continue_on_error = true;
  // The progress events do not matter here, so the sink drops them. Reports keep the order of the
  // chosen tables, which puts the missing one second.
  const auto reports = transfer_tables(src.profile(), src.name(), {"here", "gone"}, dst.profile(),
                                       dst.name(), options, [](const TransferProgress&) {});
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].error, std::nullopt);
  EXPECT_EQ(reports[1].error, expected);
}

}  // namespace
}  // namespace quorsql::transfer
