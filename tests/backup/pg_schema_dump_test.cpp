// PostgreSQL dumps of real schemas on the real server: a club database
// whose tables live in a schema of their own (with names that need
// quoting), row-level security, grants, collations, comments on every kind
// of object, and an extension in a schema of its own. Each dump is loaded
// by psql and by the program's restore into fresh databases, which are
// then compared with the source object by object, as pg_catalog describes
// them, and row by row. The SQL export of the tables writes the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "backup/database_dump.hpp"
#include "backup/sample_dump.hpp"
#include "core/files.hpp"
#include "restore/run.hpp"
#include "scripting/script_runner.hpp"
#include "scripting/sql_export.hpp"
#include "support/pg_inheritance_fixture.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::backup {
namespace {

using scripting::testing::run_command;
using scripting::testing::shell_quote;
using test::PgScratch;
using Strings = std::vector<std::string>;

std::string ident(const std::string& name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// A club of that well-known exercise shape: members who recommend each
// other, facilities and bookings, ten indexes with the keys, serial ids, a
// sequence of its own and a view. Run with the schema on the search path.
constexpr const char* kClub = R"sql(
CREATE TABLE members (memid serial PRIMARY KEY, surname varchar(200) NOT NULL,
  firstname varchar(200) NOT NULL, address varchar(300) NOT NULL, zipcode integer NOT NULL,
  telephone varchar(20) NOT NULL, recommendedby integer REFERENCES members (memid) ON DELETE SET NULL,
  joindate timestamp NOT NULL);
CREATE TABLE facilities (facid integer PRIMARY KEY, name varchar(100) NOT NULL,
  membercost numeric NOT NULL, guestcost numeric NOT NULL, initialoutlay numeric NOT NULL,
  monthlymaintenance numeric NOT NULL);
CREATE TABLE bookings (bookid serial PRIMARY KEY, facid integer NOT NULL REFERENCES facilities (facid),
  memid integer NOT NULL REFERENCES members (memid), starttime timestamp NOT NULL, slots integer NOT NULL);
CREATE INDEX bookings_facid_memid ON bookings (facid, memid);
CREATE INDEX bookings_facid_start ON bookings (facid, starttime);
CREATE INDEX bookings_memid_facid ON bookings (memid, facid);
CREATE INDEX bookings_memid_start ON bookings (memid, starttime);
CREATE INDEX bookings_start ON bookings (starttime);
CREATE INDEX members_joindate ON members (joindate);
CREATE INDEX members_recommendedby ON members (recommendedby);
CREATE SEQUENCE ticket_seq START 100;
SELECT nextval('ticket_seq');
CREATE VIEW member_bookings AS SELECT m.surname, f.name, b.starttime FROM members m
  JOIN bookings b ON b.memid = m.memid JOIN facilities f ON f.facid = b.facid;
INSERT INTO members (surname, firstname, address, zipcode, telephone, recommendedby, joindate) VALUES
  ('GUEST', 'GUEST', 'GUEST', 0, '(000) 000-0000', NULL, '2012-07-01 00:00:00'),
  ('Smith', 'Darren', '8 Bloomsbury Close, Boston', 4321, '555-555-5555', NULL, '2012-07-02 12:02:05'),
  ('Rownam', 'Tim', '23 Highway Way, Boston', 23423, '(844) 693-0723', 2, '2012-07-03 09:32:15');
INSERT INTO facilities VALUES (0, 'Tennis Court 1', 5, 25, 10000, 200),
  (1, 'Tennis Court 2', 5, 25, 8000, 200), (2, 'Badminton Court', 0, 15.5, 4000, 50);
INSERT INTO bookings (facid, memid, starttime, slots) VALUES (0, 1, '2012-07-03 11:00:00', 2),
  (1, 2, '2012-07-03 08:00:00', 2), (2, 3, '2012-07-03 18:00:00', 2), (0, 3, '2012-07-04 09:00:00', 3);
)sql";

// Row-level security with two policies, grants to roles (a column's, one
// with grant option, on a sequence, a function, a view and types), columns
// with collations of their own, and a comment on each kind of object but
// the schema. Run with the schema on the search path.
constexpr const char* kKept = R"sql(
CREATE TYPE mood AS ENUM ('calm', 'busy');
COMMENT ON TYPE mood IS 'how it feels';
CREATE DOMAIN positive AS integer CONSTRAINT positive_check CHECK (VALUE > 0);
CREATE DOMAIN code_text AS varchar(10) COLLATE "POSIX";
CREATE TYPE pair AS (a int, b text);
COMMENT ON TYPE pair IS 'two of them';
CREATE TYPE span AS RANGE (SUBTYPE = numeric);
COMMENT ON TYPE span IS 'from and to';
GRANT USAGE ON TYPE span TO quorsql_cert;
COMMENT ON DOMAIN positive IS 'above zero';
COMMENT ON CONSTRAINT positive_check ON DOMAIN positive IS 'checked';
CREATE TABLE accounts (id serial PRIMARY KEY, owner_name text NOT NULL, label text COLLATE "C",
  code varchar(10) COLLATE "POSIX" NOT NULL, feeling mood, credit positive, tag code_text,
  CONSTRAINT code_not_blank CHECK (code <> ''));
COMMENT ON CONSTRAINT code_not_blank ON accounts IS 'no blank codes';
COMMENT ON CONSTRAINT accounts_pkey ON accounts IS 'the key';
CREATE INDEX accounts_label ON accounts (label);
COMMENT ON INDEX accounts_label IS 'by label';
COMMENT ON INDEX accounts_pkey IS 'the key''s index';
COMMENT ON SEQUENCE accounts_id_seq IS 'account numbers';
CREATE TABLE entries (id int PRIMARY KEY, account_id int REFERENCES accounts (id), amount numeric);
COMMENT ON CONSTRAINT entries_account_id_fkey ON entries IS 'the account';
ALTER TABLE accounts ENABLE ROW LEVEL SECURITY;
ALTER TABLE accounts FORCE ROW LEVEL SECURITY;
ALTER TABLE entries ENABLE ROW LEVEL SECURITY;
REVOKE TRUNCATE, TRIGGER ON entries FROM CURRENT_USER;
CREATE POLICY own_rows ON accounts FOR SELECT TO quorsql_limited, quorsql_cert
  USING (owner_name = current_user);
CREATE POLICY named_only ON accounts AS RESTRICTIVE FOR INSERT TO PUBLIC WITH CHECK (owner_name <> '');
COMMENT ON POLICY own_rows ON accounts IS 'readers see their own';
GRANT SELECT, INSERT ON accounts TO quorsql_limited;
GRANT SELECT (id, label) ON accounts TO quorsql_cert;
GRANT UPDATE ON accounts TO quorsql_cert WITH GRANT OPTION;
GRANT USAGE ON SEQUENCE accounts_id_seq TO quorsql_limited;
CREATE FUNCTION stamp() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RETURN NEW; END $$;
CREATE TRIGGER accounts_stamp BEFORE INSERT ON accounts FOR EACH ROW EXECUTE FUNCTION stamp();
COMMENT ON TRIGGER accounts_stamp ON accounts IS 'stamps rows';
COMMENT ON FUNCTION stamp() IS 'the stamp';
CREATE FUNCTION balance(a int) RETURNS numeric LANGUAGE sql STABLE
  AS $$ SELECT sum(amount) FROM entries WHERE account_id = a $$;
REVOKE ALL ON FUNCTION balance(int) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION balance(int) TO quorsql_limited;
CREATE PROCEDURE noop() LANGUAGE sql AS $$ SELECT 1 $$;
COMMENT ON PROCEDURE noop() IS 'does nothing';
CREATE AGGREGATE total_of(numeric) (SFUNC = numeric_add, STYPE = numeric, INITCOND = '0');
COMMENT ON AGGREGATE total_of(numeric) IS 'adds up';
CREATE VIEW account_labels AS SELECT id, label FROM accounts;
COMMENT ON VIEW account_labels IS 'labels only';
GRANT SELECT ON account_labels TO quorsql_limited;
GRANT SELECT (id) ON account_labels TO quorsql_cert;
COMMENT ON COLUMN account_labels.label IS 'as written';
CREATE MATERIALIZED VIEW totals AS SELECT account_id, sum(amount) AS total FROM entries GROUP BY 1;
COMMENT ON MATERIALIZED VIEW totals IS 'per account';
CREATE SEQUENCE spare_seq;
COMMENT ON SEQUENCE spare_seq IS 'spare';
GRANT USAGE ON SEQUENCE spare_seq TO quorsql_cert;
GRANT USAGE ON TYPE mood TO quorsql_limited;
REVOKE USAGE ON DOMAIN positive FROM PUBLIC;
INSERT INTO accounts (owner_name, label, code, feeling, credit, tag) VALUES
  ('ann', 'b', 'X1', 'calm', 5, 'a'), ('bob', 'B', 'x2', NULL, NULL, 'B'), ('cy', NULL, 'Z', 'busy', 1, NULL);
INSERT INTO entries VALUES (1, 1, 10.5), (2, 1, -2), (3, 2, 7);
REFRESH MATERIALIZED VIEW totals;
)sql";

// The relation that owns a sequence, or the sequence itself: the key that
// an export of tables is compared by.
constexpr const char* kOwnerOf =
    "coalesce((SELECT t.relname FROM pg_depend d JOIN pg_class t ON t.oid = d.refobjid WHERE "
    "d.classid = 'pg_class'::regclass AND d.objid = c.oid AND d.refclassid = 'pg_class'::regclass "
    "AND d.deptype IN ('a', 'i') LIMIT 1), c.relname)";

// What pg_catalog says of the schema's objects, one line each, "<key>
// <kind> <facts>"; keys are the table an object belongs to (or the
// object's own name), "." for the schema itself. Read with only pg_catalog
// on the search path, so every name comes qualified the same way.
Strings catalog_lines(const std::string& database, const std::string& schema) {
  engines::postgres::ConnectOptions o = test::pg_server_options();
  o.database = database;
  auto c = engines::postgres::Connection::connect(o);
  c->execute("SET search_path TO pg_catalog");
  const std::string in_schema = "n.nspname = $1";
  const Strings queries = {
      std::string("SELECT ") + kOwnerOf +
          ", format('relation %s %s rls=%s/%s acl=%s comment=%s bound=%s key=%s parents=%s', "
          "c.relname, c.relkind, c.relrowsecurity, c.relforcerowsecurity, c.relacl, "
          "quote_nullable(obj_description(c.oid, 'pg_class')), pg_get_expr(c.relpartbound, "
          "c.oid), pg_get_partkeydef(c.oid), (SELECT string_agg(i.inhparent::regclass::text, ',' "
          "ORDER BY i.inhseqno) FROM pg_inherits i WHERE i.inhrelid = c.oid)) FROM pg_class c JOIN "
          "pg_namespace n ON n.oid = c.relnamespace "
          "WHERE c.relkind IN ('r', 'p', 'v', 'm', 'S') AND " +
          in_schema,
      "SELECT c.relname, format('column %s %s notnull=%s collation=%s default=%s identity=%s "
      "generated=%s acl=%s comment=%s', a.attname, format_type(a.atttypid, a.atttypmod), "
      "a.attnotnull, (SELECT collname FROM pg_collation WHERE oid = a.attcollation), "
      "pg_get_expr(d.adbin, d.adrelid), a.attidentity, a.attgenerated, a.attacl, "
      "quote_nullable(col_description(c.oid, a.attnum))) FROM pg_attribute a JOIN pg_class c ON "
      "c.oid = a.attrelid JOIN pg_namespace n ON n.oid = c.relnamespace LEFT JOIN pg_attrdef d ON "
      "d.adrelid = a.attrelid AND d.adnum = a.attnum WHERE a.attnum > 0 AND NOT a.attisdropped "
      "AND c.relkind IN ('r', 'p', 'v', 'm') AND " +
          in_schema,
      "SELECT coalesce(r.relname, t.typname), format('constraint %s %s comment=%s', x.conname, "
      "pg_get_constraintdef(x.oid), quote_nullable(obj_description(x.oid, 'pg_constraint'))) FROM "
      "pg_constraint x JOIN pg_namespace n ON n.oid = x.connamespace LEFT JOIN pg_class r ON "
      "r.oid = x.conrelid LEFT JOIN pg_type t ON t.oid = x.contypid WHERE " +
          in_schema,
      "SELECT c.relname, format('index %s comment=%s', pg_get_indexdef(i.indexrelid), "
      "quote_nullable(obj_description(i.indexrelid, 'pg_class'))) FROM pg_index i JOIN pg_class c "
      "ON c.oid = i.indrelid JOIN pg_namespace n ON n.oid = c.relnamespace WHERE " +
          in_schema,
      "SELECT c.relname, format('policy %s %s permissive=%s roles=%s using=%s check=%s "
      "comment=%s', "
      "p.polname, p.polcmd, p.polpermissive, p.polroles::regrole[], pg_get_expr(p.polqual, "
      "p.polrelid), pg_get_expr(p.polwithcheck, p.polrelid), quote_nullable(obj_description(p.oid, "
      "'pg_policy'))) FROM pg_policy p JOIN pg_class c ON c.oid = p.polrelid JOIN pg_namespace n "
      "ON n.oid = c.relnamespace WHERE " +
          in_schema,
      "SELECT c.relname, format('trigger %s enabled=%s comment=%s', pg_get_triggerdef(t.oid), "
      "t.tgenabled, quote_nullable(obj_description(t.oid, 'pg_trigger'))) FROM pg_trigger t JOIN "
      "pg_class c ON c.oid = t.tgrelid JOIN pg_namespace n ON n.oid = c.relnamespace WHERE NOT "
      "t.tgisinternal AND " +
          in_schema,
      "SELECT c.relname, format('rule %s', pg_get_ruledef(r.oid)) FROM pg_rewrite r JOIN pg_class "
      "c ON c.oid = r.ev_class JOIN pg_namespace n ON n.oid = c.relnamespace WHERE r.rulename <> "
      "'_RETURN' AND " +
          in_schema,
      "SELECT c.relname, format('view %s populated=%s', pg_get_viewdef(c.oid), c.relispopulated) "
      "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE c.relkind IN ('v', "
      "'m') AND " +
          in_schema,
      std::string("SELECT ") + kOwnerOf +
          ", format('sequence %s %s %s %s %s %s %s %s last=%s', c.relname, s.seqtypid::regtype, "
          "s.seqincrement, s.seqmin, s.seqmax, s.seqstart, s.seqcache, s.seqcycle, "
          "pg_sequence_last_value(c.oid)) FROM pg_sequence s JOIN pg_class c ON c.oid = s.seqrelid "
          "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE " +
          in_schema,
      "SELECT p.proname, format('routine %s %s acl=%s comment=%s', p.oid::regprocedure, CASE WHEN "
      "p.prokind = 'a' THEN 'aggregate' ELSE pg_get_functiondef(p.oid) END, p.proacl, "
      "quote_nullable(obj_description(p.oid, 'pg_proc'))) FROM pg_proc p JOIN pg_namespace n ON "
      "n.oid = p.pronamespace WHERE " +
          in_schema,
      "SELECT t.typname, format('type %s %s labels=%s collation=%s acl=%s comment=%s', t.typname, "
      "t.typtype, (SELECT string_agg(enumlabel, ',' ORDER BY enumsortorder) FROM pg_enum WHERE "
      "enumtypid = t.oid), (SELECT collname FROM pg_collation WHERE oid = t.typcollation), "
      "t.typacl, quote_nullable(obj_description(t.oid, 'pg_type'))) FROM pg_type t JOIN "
      "pg_namespace n ON n.oid = t.typnamespace WHERE (t.typtype IN ('e', 'd', 'r') OR (t.typtype "
      "= "
      "'c' AND (SELECT relkind FROM pg_class WHERE oid = t.typrelid) = 'c')) AND " +
          in_schema,
      "SELECT '.', format('schema %s acl=%s comment=%s', n.nspname, n.nspacl, "
      "quote_nullable(obj_description(n.oid, 'pg_namespace'))) FROM pg_namespace n WHERE " +
          in_schema,
      "SELECT '.', format('default privileges of %s on %s: %s', d.defaclrole::regrole, "
      "d.defaclobjtype, d.defaclacl) FROM pg_default_acl d JOIN pg_namespace n ON n.oid = "
      "d.defaclnamespace WHERE " +
          in_schema,
      "SELECT e.extname, format('extension %s in %s', e.extname, x.nspname) FROM pg_extension e "
      "JOIN pg_namespace x ON x.oid = e.extnamespace WHERE e.extname <> 'plpgsql' AND $1::text IS "
      "NOT NULL"};
  Strings out;
  for (const std::string& q : queries) {
    const auto r = c->execute_params(q, {schema});
    for (size_t i = 0; i < r.size(); ++i)
      out.push_back(std::string(r.row(i).value(0).value_or("?")) + " " +
                    std::string(r.row(i).value(1).value_or("?")));
  }
  // Each table's rows: their count and a digest of their texts, sorted.
  const auto tables = c->execute_params(
      "SELECT c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE "
      "c.relkind IN ('r', 'p') AND " +
          in_schema,
      {schema});
  for (size_t i = 0; i < tables.size(); ++i) {
    const std::string t(tables.row(i).value(0).value_or(""));
    out.push_back(t + " rows " +
                  c->query_value("SELECT count(*) || ' ' || md5(coalesce(string_agg(x::text, "
                                 "E'\\n' ORDER BY x::text), '')) FROM ONLY " +
                                 ident(schema) + "." + ident(t) + " x")
                      .value_or("?"));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The lines of `keys` only.
Strings lines_of(const Strings& lines, const Strings& keys) {
  Strings out;
  for (const std::string& l : lines)
    if (std::find(keys.begin(), keys.end(), l.substr(0, l.find(' '))) != keys.end())
      out.push_back(l);
  return out;
}

size_t count_containing(const Strings& lines, const std::string& part) {
  return std::count_if(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

std::string psql_cli(const std::string& database) {
  const auto& s = testenv::postgres_server();
  return "PGPASSWORD=" + shell_quote(s.password) + " psql -X -q -v ON_ERROR_STOP=1 -h " + s.host +
         " -p " + std::to_string(s.port) + " -U " + shell_quote(s.user) + " -d " +
         shell_quote(database);
}

// Loads the file with psql, which stops at the first failed statement.
void load_with_psql(const PgScratch& db, const std::string& path) {
  const auto run = run_command(psql_cli(db.name()) + " -f " + shell_quote(path));
  EXPECT_EQ(run.status, 0) << run.output << "\n" << core::read_file(path);
}

// Loads the file with the program's restore, which stops at the first
// failed statement too.
void load_with_restore(const PgScratch& db, const std::string& path) {
  restore::RestoreRequest r;
  r.conn = db.profile();
  r.database = db.name();
  r.file_path = path;
  const records::RestoreResult res = restore::run_restore(r);
  EXPECT_GT(res.total, 0u);
  EXPECT_EQ(res.success, res.total) << core::read_file(path);
}

// Dumps `src` and loads the dump both ways, each into a fresh database,
// expecting `schema` in each to read as it does in the source.
void expect_dump_loads_equal(const PgScratch& src, const std::string& schema,
                             const Strings& source_lines) {
  testenv::TempDir dir;
  const std::string path = (dir / "dump.sql").string();
  write_database_dump(src.profile(), src.name(), path, true);
  PgScratch by_psql, by_restore;
  load_with_psql(by_psql, path);
  EXPECT_EQ(catalog_lines(by_psql.name(), schema), source_lines) << "loaded by psql";
  load_with_restore(by_restore, path);
  EXPECT_EQ(catalog_lines(by_restore.name(), schema), source_lines) << "loaded by restore";
}

// Exports `tables` and loads the export with psql into a fresh database:
// those tables and what belongs to them read as in the source.
void expect_export_loads_equal(const PgScratch& src, const std::string& schema,
                               const Strings& tables, const Strings& source_lines) {
  testenv::TempDir dir;
  const std::string path = (dir / "export.sql").string();
  scripting::export_tables_sql(src.profile(), src.name(), tables, path, true);
  PgScratch dst;
  load_with_psql(dst, path);
  EXPECT_EQ(lines_of(catalog_lines(dst.name(), schema), tables), lines_of(source_lines, tables))
      << "export loaded by psql";
}

void club_in(PgScratch& db, const std::string& schema) {
  db.sql("CREATE SCHEMA " + ident(schema));
  db.sql("SET search_path TO " + ident(schema));
  db.sql(kClub);
  db.sql("RESET search_path");
}

// The connection's schema is the database's search path: the schema the
// program's unqualified names resolve in.
void make_current(PgScratch& db, const std::string& schema) {
  db.sql("ALTER DATABASE " + ident(db.name()) + " SET search_path = " + ident(schema));
}

class PgSchemaDump : public ::testing::TestWithParam<std::string> {};

// The club in schema cd, then in schemas whose names need quoting: each
// loads into that schema of a fresh database, with its comment and grant.
TEST_P(PgSchemaDump, ClubInItsSchemaLoadsIntoThatSchema) {
  QUORSQL_REQUIRE_SERVER(postgres);
  const std::string schema = GetParam();
  PgScratch src;
  club_in(src, schema);
  src.sql("COMMENT ON SCHEMA " + ident(schema) + " IS 'the club'");
  src.sql("GRANT USAGE ON SCHEMA " + ident(schema) + " TO quorsql_limited");
  for (const char* kind : {"TABLES", "SEQUENCES"})
    src.sql("ALTER DEFAULT PRIVILEGES IN SCHEMA " + ident(schema) + " GRANT SELECT ON " + kind +
            " TO quorsql_cert");
  make_current(src, schema);
  const Strings want = catalog_lines(src.name(), schema);
  ASSERT_EQ(count_containing(want, " index "), 10u);
  ASSERT_EQ(count_containing(want, " rows 3 "), 2u);
  ASSERT_EQ(count_containing(want, " rows 4 "), 1u);
  ASSERT_EQ(count_containing(want, "quorsql_limited=U/"), 1u);
  ASSERT_EQ(count_containing(want, "default privileges of quorsql on "), 2u);
  expect_dump_loads_equal(src, schema, want);
  expect_export_loads_equal(src, schema, {"members", "facilities", "bookings"}, want);
}

// A sample of the bookings, with the members and facilities they reach,
// loads into that schema too.
TEST_P(PgSchemaDump, SampleOfTheClubLoadsIntoThatSchema) {
  QUORSQL_REQUIRE_SERVER(postgres);
  const std::string schema = GetParam();
  PgScratch src;
  club_in(src, schema);
  make_current(src, schema);
  testenv::TempDir dir;
  SampleDumpRequest req;
  req.database = src.name();
  req.tables = {"bookings"};
  req.path = (dir / "sample.sql").string();
  req.limit = 2;
  req.include_parents = true;
  sample_dump_sql(src.profile(), req);
  PgScratch dst;
  load_with_psql(dst, req.path);
  // The tables as in the source, with the rows the sample reached.
  const auto shape = [&](const std::string& db) {
    Strings out;
    for (const std::string& l : lines_of(catalog_lines(db, schema), {"members", "facilities"}))
      if (l.find(" rows ") == std::string::npos) out.push_back(l);
    return out;
  };
  EXPECT_EQ(shape(dst.name()), shape(src.name()));
  auto lease = connections::get_pg_pool(dst.profile(), dst.name())->acquire();
  EXPECT_EQ(lease->query_value("SELECT string_agg(b.bookid || ':' || m.surname || ':' || f.name, "
                               "',' ORDER BY b.bookid) FROM " +
                               ident(schema) + ".bookings b JOIN " + ident(schema) +
                               ".members m USING (memid) JOIN " + ident(schema) +
                               ".facilities f USING (facid)"),
            "1:GUEST:Tennis Court 1,2:Smith:Tennis Court 2");
}

INSTANTIATE_TEST_SUITE_P(Schemas, PgSchemaDump, ::testing::Values("cd", "Sales Data", "Sales"),
                         [](const auto& info) {
                           std::string n;
                           for (char c : info.param)
                             if (std::isalnum(static_cast<unsigned char>(c))) n += c;
                           return n;
                         });

// Left on public, which holds only a domain the clubs use, the club's
// database would dump as a script of no tables: the dump names, schema by
// schema, what it would leave out and how to back each up, and writes no
// file.
TEST(PgSchemaDumpEmpty, TablesOutsideTheCurrentSchemaAreNamedBySchema) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch src;
  src.sql("CREATE DOMAIN public.stars AS int CHECK (VALUE BETWEEN 0 AND 5)");
  club_in(src, "cd");
  club_in(src, "Sales Data");
  src.sql("ALTER TABLE cd.facilities ADD COLUMN rating public.stars");
  testenv::TempDir dir;
  const std::filesystem::path path = dir / "dump.sql";
  try {
    write_database_dump(src.profile(), src.name(), path.string(), true);
    ADD_FAILURE() << "an empty dump answered as success:\n" << core::read_file(path);
  } catch (const Error& e) {
    EXPECT_STREQ(e.text(),
                 "The database holds objects outside schema \"public\", the connection's own, "
                 "which a dump of that schema leaves out: schema \"Sales Data\" (3 tables, 1 "
                 "view, 1 sequence), schema \"cd\" (3 tables, 1 view, 1 sequence). Back up each "
                 "schema on its own, naming it as the dump's schema (the Schema field of the "
                 "database's Backup tab), and load the files into a fresh database in this "
                 "order: \"public\", \"Sales Data\", \"cd\".");
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  // A search path that names no schema that exists selects none.
  PgScratch lost;
  club_in(lost, "cd");
  make_current(lost, "nowhere");
  try {
    write_database_dump(lost.profile(), lost.name(), path.string(), true);
    ADD_FAILURE() << "a dump of no schema answered as success:\n" << core::read_file(path);
  } catch (const Error& e) {
    EXPECT_STREQ(e.text(),
                 "No schema is selected: the search path names no schema that exists. The "
                 "database's tables and views are in schema \"cd\". Back up each schema on its "
                 "own, naming it as the dump's schema (the Schema field of the database's Backup "
                 "tab).");
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  // A database with nothing anywhere dumps to a script of no tables.
  PgScratch empty;
  EXPECT_EQ(write_database_dump(empty.profile(), empty.name(), path.string(), true), 0u);
}

// A search path of two schemas, the second holding tables, a function and
// a type the first one's view and trigger use: a dump of the first alone
// could not load, so it is refused, naming what it would leave out and
// the second first in the order of loading. With the second schema empty
// the same path dumps and loads.
TEST(PgSchemaDumpPath, ASecondSchemaOfThePathHoldingObjectsIsNamedNotLeftOut) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch src;
  src.sql(
      "CREATE SCHEMA app; CREATE SCHEMA audit;"
      "CREATE TYPE audit.level AS ENUM ('low', 'high');"
      "CREATE TABLE audit.items (id serial PRIMARY KEY, what text, lvl audit.level);"
      "INSERT INTO audit.items (what) VALUES ('kept');"
      "CREATE FUNCTION audit.log_item() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "INSERT INTO audit.items (what) VALUES (NEW.name); RETURN NEW; END $$;"
      "CREATE TABLE app.t (id int PRIMARY KEY, name text);"
      "CREATE TRIGGER t_log AFTER INSERT ON app.t FOR EACH ROW EXECUTE FUNCTION "
      "audit.log_item();"
      "INSERT INTO app.t VALUES (1, 'one');"
      "CREATE VIEW app.v AS SELECT id, what FROM audit.items");
  src.sql("ALTER DATABASE " + ident(src.name()) + " SET search_path = app, audit");
  testenv::TempDir dir;
  const std::filesystem::path path = dir / "dump.sql";
  try {
    write_database_dump(src.profile(), src.name(), path.string(), true);
    ADD_FAILURE() << "a dump without the path's second schema answered as success:\n"
                  << core::read_file(path);
  } catch (const Error& e) {
    EXPECT_STREQ(e.text(),
                 "The database holds objects outside schema \"app\", the connection's own, which "
                 "a dump of that schema leaves out: schema \"audit\" (1 table, 1 routine, 1 "
                 "type). Back up each schema on its own, naming it as the dump's schema (the "
                 "Schema field of the database's Backup tab), and load the files into a fresh "
                 "database in this order: \"audit\", \"app\".");
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  src.sql(
      "DROP VIEW app.v; DROP TRIGGER t_log ON app.t; DROP SCHEMA audit CASCADE;"
      "CREATE SCHEMA audit");
  expect_dump_loads_equal(src, "app", catalog_lines(src.name(), "app"));
}

// A shop in three schemas: public holds the customers and a domain,
// archive the invoices that refer to them, and a schema whose name needs
// quoting a summary of the invoices and a view over both. The dump of the
// database is refused with the order the parts load in; each schema,
// dumped by its name, loads in that order into a fresh database, by psql
// and by the restore, and reads there as in the source.
TEST(PgSchemaDumpParts, EachSchemaDumpedByNameLoadsInTheOrderTheRefusalGives) {
  QUORSQL_REQUIRE_SERVER(postgres);
  const std::string reports = "Q3 \\ Reports";
  PgScratch src;
  src.sql(
      "CREATE DOMAIN amount AS numeric(10,2) CHECK (VALUE >= 0);"
      "CREATE TABLE customer (id serial PRIMARY KEY, name text NOT NULL);"
      "CREATE SCHEMA archive;"
      "CREATE TABLE archive.inv (id serial PRIMARY KEY, cid int NOT NULL REFERENCES customer, "
      "total amount);"
      "CREATE SCHEMA " +
      ident(reports) + "; CREATE TABLE " + ident(reports) +
      ".summary (inv int PRIMARY KEY REFERENCES archive.inv, note text); CREATE VIEW " +
      ident(reports) +
      ".big AS SELECT c.name, i.total FROM customer c JOIN archive.inv i ON i.cid = c.id WHERE "
      "i.total > 10;"
      "INSERT INTO customer (name) VALUES ('ann'), ('bob');"
      "INSERT INTO archive.inv (cid, total) VALUES (1, 12.5), (2, 3), (1, 40);"
      "INSERT INTO " +
      ident(reports) + ".summary VALUES (1, 'first'), (3, 'big')");
  testenv::TempDir dir;
  std::string refusal = "(no error)";
  try {
    write_database_dump(src.profile(), src.name(), (dir / "whole.sql").string(), true);
  } catch (const Error& e) {
    refusal = e.text();
  }
  EXPECT_NE(refusal.find("schema \"Q3 \\ Reports\" (1 table, 1 view), schema \"archive\" (1 "
                         "table). Back up each schema on its own"),
            std::string::npos)
      << refusal;
  const std::string order =
      "load the files into a fresh database in this order: \"public\", \"archive\", \"Q3 \\ "
      "Reports\".";
  ASSERT_NE(refusal.find(order), std::string::npos) << refusal;
  EXPECT_FALSE(std::filesystem::exists(dir / "whole.sql"));

  const Strings parts = {"public", "archive", reports};
  Strings files;
  for (const std::string& schema : parts) {
    files.push_back((dir / ("part" + std::to_string(files.size()) + ".sql")).string());
    EXPECT_EQ(write_database_dump(src.profile(), src.name(), files.back(), true, schema), 1u)
        << schema;
  }
  PgScratch by_psql, by_restore;
  for (const std::string& file : files) {
    load_with_psql(by_psql, file);
    load_with_restore(by_restore, file);
  }
  for (const std::string& schema : parts) {
    const Strings want = catalog_lines(src.name(), schema);
    EXPECT_EQ(count_containing(want, " rows "), 1u) << schema;
    EXPECT_EQ(catalog_lines(by_psql.name(), schema), want) << schema << " loaded by psql";
    EXPECT_EQ(catalog_lines(by_restore.name(), schema), want) << schema << " loaded by restore";
  }

  try {
    write_database_dump(src.profile(), src.name(), (dir / "x.sql").string(), true, "nope");
    ADD_FAILURE() << "a dump of a schema the database does not have answered as success";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "Schema \"nope\" is not in database " + src.name() + ".");
  }
}

// A role that may read the tables but not their sequences: the dump
// writes every table and row, names each sequence whose position it could
// not read instead of setting it to a guess, and the file loads.
TEST(PgSchemaDumpLimited, SequencesTheRoleMayNotReadAreNamedAndTheRestDumped) {
  QUORSQL_REQUIRE_SERVER(postgres);
  const auto& server = testenv::postgres_server();
  PgScratch src;
  src.sql(
      "CREATE TABLE items (id serial PRIMARY KEY, name text);"
      "CREATE SEQUENCE tickets START 100;"
      "INSERT INTO items (name) VALUES ('a'), ('b');"
      "SELECT nextval('tickets');"
      "GRANT SELECT ON items TO " +
      ident(server.restricted_user) +
      ";"
      "REVOKE ALL ON SEQUENCE items_id_seq, tickets FROM PUBLIC");
  records::Connection limited = src.profile();
  limited.id += "-limited";
  limited.username = server.restricted_user;
  limited.password = server.restricted_password;
  testenv::TempDir dir;
  const std::string path = (dir / "dump.sql").string();
  EXPECT_EQ(write_database_dump(limited, src.name(), path, true), 1u);
  connections::close_pools(limited, src.name());
  const std::string text = core::read_file(path);
  for (const char* sequence : {"items_id_seq", "tickets"})
    EXPECT_NE(text.find("-- The position of sequence \"" + std::string(sequence) +
                        "\" is not in this file: the role that wrote it may not read it"),
              std::string::npos)
        << sequence << "\n"
        << text;
  EXPECT_EQ(text.find("setval("), std::string::npos) << text;
  PgScratch dst;
  load_with_psql(dst, path);
  auto lease = connections::get_pg_pool(dst.profile(), dst.name())->acquire();
  EXPECT_EQ(lease->query_value("SELECT string_agg(id || name, ',' ORDER BY id) FROM items"),
            "1a,2b");
}

// Tables an application keeps in a schema of its own: inheritance with
// rules, partitions within partitions, an identity column, a generated
// column and an index on a partitioned table.
TEST(PgSchemaDumpShapes, InheritancePartitionsAndIdentityInASchemaOfTheirOwn) {
  QUORSQL_REQUIRE_SERVER(postgres);
  const std::string schema = "App Data";
  PgScratch src;
  src.sql("CREATE SCHEMA " + ident(schema) + "; SET search_path TO " + ident(schema));
  src.sql(test::kPgInheritanceFixture);
  src.sql(
      "CREATE INDEX meas_v ON meas (v);"
      "CREATE TABLE orders (id bigint GENERATED ALWAYS AS IDENTITY (START WITH 10) PRIMARY "
      "KEY, qty int NOT NULL, price numeric(8,2), total numeric GENERATED ALWAYS AS (qty * "
      "price) STORED);"
      "INSERT INTO orders (qty, price) VALUES (2, 1.25), (3, NULL);"
      "RESET search_path");
  make_current(src, schema);
  const Strings want = catalog_lines(src.name(), schema);
  EXPECT_EQ(count_containing(want, " rule "), 3u);
  EXPECT_EQ(count_containing(want, "bound=FOR VALUES"), 3u);
  EXPECT_EQ(count_containing(want, "parents=\"App Data\".pay"), 2u);
  EXPECT_EQ(count_containing(want, "orders rows 2 "), 1u);
  expect_dump_loads_equal(src, schema, want);
}

class PgSchemaDumpKeeps : public ::testing::TestWithParam<std::string> {};

// Row-level security and its policies, grants, collations and comments
// come back as they were, in public and in a schema of the application's
// own.
TEST_P(PgSchemaDumpKeeps, SecurityGrantsCollationsAndComments) {
  QUORSQL_REQUIRE_SERVER(postgres);
  const std::string schema = GetParam();
  PgScratch src;
  if (schema != "public") src.sql("CREATE SCHEMA " + ident(schema));
  src.sql("SET search_path TO " + ident(schema));
  src.sql(kKept);
  src.sql("COMMENT ON SCHEMA " + ident(schema) + " IS 'the club''s own'");
  src.sql("RESET search_path");
  if (schema != "public") make_current(src, schema);
  const Strings want = catalog_lines(src.name(), schema);
  for (const auto& [part, n] :
       std::vector<std::pair<std::string, size_t>>{{" policy ", 2},
                                                   {"rls=t/t", 1},
                                                   {"rls=t/f", 1},
                                                   {"collation=C ", 2},
                                                   {"collation=POSIX ", 3},
                                                   {"quorsql_cert=w*/", 1},
                                                   {"quorsql_cert=r/", 3},
                                                   {"quorsql_limited=", 5},
                                                   {"acl={quorsql=arwdx/quorsql}", 1},
                                                   {"comment='", 21}})
    EXPECT_EQ(count_containing(want, part), n) << part;
  expect_dump_loads_equal(src, schema, want);
  expect_export_loads_equal(src, schema, {"accounts", "entries"}, want);
}

INSTANTIATE_TEST_SUITE_P(Schemas, PgSchemaDumpKeeps, ::testing::Values("public", "App Data"),
                         [](const auto& info) {
                           return info.param == "public" ? "public" : "AppData";
                         });

// A role of the test's own, dropped again at the end (after the databases
// that name it, which are declared later).
class ScratchRole {
 public:
  ScratchRole() : name_(test::unique_name("qrole_")) { admin("CREATE ROLE " + ident(name_)); }
  ~ScratchRole() { drop(); }
  void drop() { admin("DROP ROLE IF EXISTS " + ident(name_)); }
  const std::string& name() const { return name_; }

 private:
  static void admin(const std::string& sql) {
    engines::postgres::Connection::connect(test::pg_server_options())->execute(sql);
  }
  std::string name_;
};

// A grant to a role that is gone where the dump loads fails on its own;
// the table, its rows and the other grants load, by either client.
TEST(PgSchemaDumpGrants, GrantToARoleMissingAtLoadFailsAlone) {
  QUORSQL_REQUIRE_SERVER(postgres);
  ScratchRole gone;
  testenv::TempDir dir;
  const std::string path = (dir / "dump.sql").string();
  {
    PgScratch src;
    src.sql(
        "CREATE TABLE t (id int); INSERT INTO t VALUES (1), (2);"
        "GRANT SELECT ON t TO " +
        ident(gone.name()) + "; GRANT INSERT ON t TO quorsql_limited");
    write_database_dump(src.profile(), src.name(), path, true);
  }
  gone.drop();
  const std::string check =
      "SELECT (SELECT count(*) FROM t) || ' ' || (SELECT relacl::text FROM pg_class WHERE oid = "
      "'t'::regclass)";
  PgScratch by_psql, by_restore;
  const auto run = run_command("PGPASSWORD=" + shell_quote(testenv::postgres_server().password) +
                               " psql -X -q -h " + testenv::postgres_server().host + " -p " +
                               std::to_string(testenv::postgres_server().port) + " -U " +
                               shell_quote(testenv::postgres_server().user) + " -d " +
                               shell_quote(by_psql.name()) + " -f " + shell_quote(path));
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(count_containing({run.output}, "ERROR:"), 1u) << run.output;
  EXPECT_NE(run.output.find("role \"" + gone.name() + "\" does not exist"), std::string::npos)
      << run.output;
  restore::RestoreRequest r;
  r.conn = by_restore.profile();
  r.database = by_restore.name();
  r.file_path = path;
  r.continue_on_error = true;
  const records::RestoreResult res = restore::run_restore(r);
  EXPECT_EQ(res.total - res.success, 1u);
  for (const PgScratch* db : {&by_psql, &by_restore}) {
    auto lease = connections::get_pg_pool(db->profile(), db->name())->acquire();
    EXPECT_EQ(lease->query_value(check), "2 {quorsql=arwdDxt/quorsql,quorsql_limited=a/quorsql}");
  }
}

// Where the tables are, where the extension is, the search path, and the
// column's type as pg_catalog names it.
struct ExtensionCase {
  std::string tables, extension, path, type;
};
void PrintTo(const ExtensionCase& c, std::ostream* os) {
  *os << "tables in " << c.tables << ", extension in " << c.extension;
}

class PgSchemaDumpExtensions : public ::testing::TestWithParam<ExtensionCase> {};

std::string extension_case_name(size_t index) {
  const Strings names = {"OwnSchema", "DumpedSchema", "Public"};
  return names.at(index);
}

// A table whose column type comes from an extension: kept in a schema of
// its own (created before the extension), in the dumped schema itself, or
// in public beside a schema of the tables.
TEST_P(PgSchemaDumpExtensions, TablesOfTheExtensionsTypesLoad) {
  QUORSQL_REQUIRE_SERVER(postgres);
  const ExtensionCase& c = GetParam();
  PgScratch src;
  for (const std::string& schema : {c.tables, c.extension})
    if (schema != "public") src.sql("CREATE SCHEMA IF NOT EXISTS " + ident(schema));
  src.sql("CREATE EXTENSION citext WITH SCHEMA " + ident(c.extension));
  src.sql("SET search_path TO " + c.path);
  src.sql("CREATE TABLE people (id int PRIMARY KEY, email " + c.type +
          " UNIQUE);"
          "INSERT INTO people VALUES (1, 'Ann@Example.org'), (2, 'bob@example.org')");
  src.sql("ALTER DATABASE " + ident(src.name()) + " SET search_path = " + c.path);
  const Strings want = catalog_lines(src.name(), c.tables);
  EXPECT_EQ(count_containing(want, "citext extension citext in " + c.extension), 1u);
  EXPECT_EQ(count_containing(want, "column email " + c.type + " "), 1u);
  EXPECT_EQ(count_containing(want, "people rows 2 "), 1u);
  expect_dump_loads_equal(src, c.tables, want);
}

INSTANTIATE_TEST_SUITE_P(
    Places, PgSchemaDumpExtensions,
    ::testing::Values(ExtensionCase{"public", "extensions", "public", "extensions.citext"},
                      ExtensionCase{"Sales Data", "Sales Data", "\"Sales Data\"",
                                    "\"Sales Data\".citext"},
                      ExtensionCase{"cd", "public", "cd, public", "public.citext"}),
    [](const auto& info) { return extension_case_name(info.index); });

}  // namespace
}  // namespace quorsql::backup
