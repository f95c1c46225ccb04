// What a column becomes on another engine, without a server: defaults in
// the destination's words or none, CHECK expressions carried or not, the
// types that change, counters on the MySQL family and foreign-key
// integers widened to their key.
#include <gtest/gtest.h>

#include <map>

#include "transfer/check_constraints.hpp"
#include "transfer/create_table.hpp"
#include "transfer/default_translation.hpp"
#include "transfer/destination_defaults.hpp"
#include "transfer/type_mapping.hpp"

namespace quorsql::transfer {
namespace {

using records::ColumnInfo;
using records::DbType;
using V = std::vector<std::string>;
using Text = std::optional<std::string>;

// Builds a nullable column, which is why the expected MySQL statements below say NULL. Tests that
// need a key or a counter set those flags themselves.
ColumnInfo col(std::string name, std::string type, Text def = std::nullopt) {
  ColumnInfo c;
  c.name = std::move(name);
  c.col_type = std::move(type);
  c.nullable = true;
  c.default_value = std::move(def);
  return c;
}

TEST(PortableDefault, ClocksLiteralsAndTheRest) {
  struct Case {
    std::string expr;  // as translate_default leaves it (casts of other targets dropped)
    std::string type;
    DbType target;
    // Empty means the default cannot be carried and the column arrives without one.
    Text want;
  };
  // One clock call, UUID call or literal is carried; anything built from several parts, such as
  // 1-2 or now() + 1, is dropped. Outer brackets and the N prefix go, while doubled quotes stay:
  // (N'it''s') becomes 'it''s'. The bits b'101' are 4 + 1, so a BIGINT gets 5 while a BIT(3) keeps
  // the literal. DATETIME(6) passes its precision on to CURRENT_TIMESTAMP(6). MySQL wants brackets
  // around an expression default such as curdate(); MariaDB takes it bare.
  const std::vector<Case> cases = {
      {"now()", "TEXT", DbType::sqlite, "CURRENT_TIMESTAMP"},
      {"statement_timestamp()", "DATETIME(6)", DbType::mysql, "CURRENT_TIMESTAMP(6)"},
      {"getdate()", "TIMESTAMP", DbType::postgres, "CURRENT_TIMESTAMP"},
      // The column's type decides between date and timestamp.
      {"now()", "DATE", DbType::mariadb, "curdate()"},
      {"curdate()", "DATE", DbType::mysql, "(curdate())"},
      {"current_date()", "TEXT", DbType::sqlite, "CURRENT_DATE"},
      {"curtime()", "TIME", DbType::postgres, "LOCALTIME"},
      {"CURRENT_DATE", "DATE", DbType::mssql, "(CONVERT(date, GETDATE()))"},
      {"uuid()", "UUID", DbType::postgres, "gen_random_uuid()"},
      {"(newid())", "CHAR(36)", DbType::mariadb, "uuid()"},
      {"gen_random_uuid()", "TEXT", DbType::sqlite, std::nullopt},
      {"((0))", "INTEGER", DbType::postgres, "0"},
      {"(N'it''s')", "TEXT", DbType::postgres, "'it''s'"},
      {"'a''b'", "TEXT", DbType::sqlite, "'a''b'"},
      {"(-1.5)", "REAL", DbType::sqlite, "-1.5"},
      {"b'101'", "BIGINT", DbType::postgres, "5"},
      {"b'101'", "BIT(3)", DbType::mariadb, "b'101'"},
      {"true", "BOOLEAN", DbType::postgres, "TRUE"},
      {"md5('x')", "TEXT", DbType::sqlite, std::nullopt},
      {"nextval('s')", "INTEGER", DbType::mariadb, std::nullopt},
      {"now() + 1", "TEXT", DbType::sqlite, std::nullopt},
      {"'a' || 'b'", "TEXT", DbType::sqlite, std::nullopt},
      {"1-2", "INTEGER", DbType::sqlite, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(portable_default(c.expr, c.type, c.target), c.want) << c.expr << " " << c.type;
  // The 'now' casts are read as the source wrote them.
  EXPECT_EQ(clock_default("('now'::text)::date", "TEXT", DbType::sqlite), "CURRENT_DATE");
  // Neither the precision nor the time zone words after the cast keep it from being recognised.
  EXPECT_EQ(clock_default("'now'::text::timestamp(0) without time zone", "TEXT", DbType::sqlite),
            "CURRENT_TIMESTAMP");
  // The column's own precision is not passed on here: TIME(6) still gets a plain curtime().
  EXPECT_EQ(clock_default("('now'::text)::time with time zone", "TIME(6)", DbType::mariadb),
            "curtime()");
  // Without a cast 'now' is an ordinary string, so it must not turn into a clock.
  EXPECT_EQ(clock_default("'now'", "TEXT", DbType::sqlite), std::nullopt);
}

// Follows one set of PostgreSQL columns through the notes, the CREATE TABLE clause and the later
// ALTER statements, which have to agree on what is carried and what is lost.
TEST(TransferDefaultNotes, ChangedAndDroppedNamedByColumn) {
  // Covers a clock call, a clock cast, a function that cannot be carried, a literal with a cast, a
  // sequence default and a column with no default.
  const std::vector<ColumnInfo> columns = {
      col("made", "timestamp with time zone", "now()"),
      col("day", "date", "('now'::text)::date"),
      col("tag", "text", "md5('x'::text)"),
      col("name", "text", "'x'::text"),
      col("id", "integer", "nextval('t_id_seq'::regclass)"),
      col("none", "integer"),
  };
  // Three of the six are reported. The literal on name loses just its cast, and the nextval on id
  // gets no note here either.
  EXPECT_EQ(transfer_default_notes(columns, DbType::sqlite, DbType::postgres),
            (V{"defaultChanged: made: now() → CURRENT_TIMESTAMP",
               "defaultChanged: day: ('now'::text)::date → CURRENT_DATE",
               "defaultDropped: tag: md5('x'::text)"}));
  // What is dropped is neither in CREATE TABLE nor among the statements.
  EXPECT_EQ(transfer_default_clause(true, DbType::postgres, DbType::sqlite, columns[2], "TEXT"),
            "");
  // The clause begins with a space so that it can be appended to a column's definition; for the
  // dropped default above it is an empty string.
  EXPECT_EQ(transfer_default_clause(true, DbType::postgres, DbType::sqlite, columns[1], "TEXT"),
            " DEFAULT CURRENT_DATE");
  // MODIFY COLUMN replaces the whole definition in the MySQL family, so type and nullability must
  // be repeated or they would be lost. A literal can use the shorter SET DEFAULT. The columns tag
  // and id produce no statement.
  EXPECT_EQ(transfer_default_statements("t", columns, DbType::mariadb, DbType::postgres),
            (V{"ALTER TABLE `t` MODIFY COLUMN `made` DATETIME(6) NULL DEFAULT CURRENT_TIMESTAMP",
               "ALTER TABLE `t` MODIFY COLUMN `day` DATE NULL DEFAULT curdate()",
               "ALTER TABLE `t` ALTER COLUMN `name` SET DEFAULT 'x'"}));
  // Within one engine the defaults need no translation, so there is nothing to report, not even
  // for md5.
  EXPECT_TRUE(transfer_default_notes(columns, DbType::postgres, DbType::postgres).empty());
}

TEST(PortableCheck, PlainComparisonsOnlyInTheDestinationsQuotes) {
  // These are the names an expression may use. A case below refers to `other`, which is not among
  // them, and is refused.
  const std::vector<ColumnInfo> columns = {col("qty", "int"), col("Price", "numeric"),
                                           col("s", "text"), col("j", "longtext")};
  struct Case {
    std::string expr;
    DbType source;
    DbType target;
    Text want;
  };
  // Accepted text is rewritten piece by piece: names get the target's quotes, != becomes <>,
  // keywords become capitals and the cast on (0)::numeric goes while its brackets stay. Function
  // calls, ||, a backslash in a string and an unclosed bracket give no result. json_valid is the
  // exception and has a form per target. In PostgreSQL the cast itself raises an error on bad
  // JSON, and NULL needs its own branch because IS NOT NULL would be false. ISJSON of NULL is
  // NULL, which a CHECK lets pass.
  const std::vector<Case> cases = {
      {"`qty` >= 0 and `s` <> 'x'", DbType::mariadb, DbType::postgres,
       "\"qty\" >= 0 AND \"s\" <> 'x'"},
      {"((\"Price\" >= (0)::numeric))", DbType::postgres, DbType::mariadb, "((`Price` >= (0)))"},
      {"(s)::text <> ''::text", DbType::postgres, DbType::sqlite, std::nullopt},
      {"qty BETWEEN 1 AND 9 OR qty IS NULL", DbType::sqlite, DbType::mssql,
       "[qty] BETWEEN 1 AND 9 OR [qty] IS NULL"},
      {"`qty` != -1", DbType::mysql, DbType::sqlite, "\"qty\" <> -1"},
      {"char_length(`s`) > 1", DbType::mariadb, DbType::postgres, std::nullopt},
      {"`other` > 1", DbType::mariadb, DbType::postgres, std::nullopt},
      {"`s` <> 'a\\'b'", DbType::mariadb, DbType::postgres, std::nullopt},
      {"`s` || 'x' = 'y'", DbType::mariadb, DbType::postgres, std::nullopt},
      {"(`qty` > 0", DbType::mariadb, DbType::postgres, std::nullopt},
      {"json_valid(`j`)", DbType::mariadb, DbType::postgres,
       "\"j\" IS NULL OR (\"j\")::json IS NOT NULL"},
      {"json_valid(`j`)", DbType::mariadb, DbType::sqlite, "\"j\" IS NULL OR json_valid(\"j\")"},
      {"json_valid(`j`)", DbType::mariadb, DbType::mssql, "ISJSON([j]) = 1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(portable_check(c.expr, c.source, c.target, columns), c.want) << c.expr;

  // The third member names the column a check belongs to; empty makes it a check of the table.
  const std::vector<CheckConstraint> checks = {{"j", "json_valid(`j`)", "j"},
                                               {"f", "char_length(`s`) > 1", std::nullopt}};
  // Rows may break a check PostgreSQL holds as NOT VALID: no copy makes it.
  const auto not_valid = checks_for_destination({{"n", "qty > 0", std::nullopt, true}},
                                                DbType::postgres, DbType::postgres, columns);
  // The expression is plain and the engine is the same on both sides, so the last flag alone
  // causes the drop.
  EXPECT_TRUE(not_valid.kept.empty());
  EXPECT_EQ(not_valid.notes, V{"checkDropped: n: CHECK (qty > 0) NOT VALID"});
  // Within the family every check stays as it is, a column's on its column.
  EXPECT_EQ(checks_for_destination(checks, DbType::mariadb, DbType::mysql, columns).kept, checks);
  // The JSON check is rewritten and also loses its column, so it arrives as a table constraint.
  // The one with a function call is dropped.
  const auto across = checks_for_destination(checks, DbType::mariadb, DbType::postgres, columns);
  EXPECT_EQ(across.kept, (std::vector<CheckConstraint>{
                             {"j", "\"j\" IS NULL OR (\"j\")::json IS NOT NULL", std::nullopt}}));
  // The note quotes the check in the source's own words, backticks included, so it can be found
  // there again.
  EXPECT_EQ(across.notes, V{"checkDropped: f: CHECK (char_length(`s`) > 1)"});
}

// A domain writes its check against the word VALUE, which a column's check cannot use.
TEST(DomainCheckForColumn, ValueBecomesTheColumnOutsideQuotes) {
  // Both spellings of the bare word are replaced, whatever their case. The string 'VALUE' and the
  // quoted name "VALUE" stay, and the quote inside re"lease is doubled.
  EXPECT_EQ(
      domain_check_for_column("VALUE >= 1901 AND value <> 'VALUE' AND \"VALUE\" > 0", "re\"lease"),
      "\"re\"\"lease\" >= 1901 AND \"re\"\"lease\" <> 'VALUE' AND \"VALUE\" > 0");
}

TEST(SqliteCheckConstraints, FromTheCreateText) {
  // The text is full of traps for a plain search: a comma inside a quoted name, CHECK inside a
  // default string and inside a comment, a closing bracket inside a string, and a column that is
  // itself called check.
  const auto checks = sqlite_check_constraints(
      "CREATE TABLE \"t\" (a INTEGER CHECK (a > 0), \"b,c\" TEXT DEFAULT 'CHECK (x)', "
      "-- CHECK (no)\n CONSTRAINT \"named one\" CHECK (length(\"b,c\") < 5 AND a <> ')'), "
      "[check] INT)",
      "t");
  // The unnamed check gets its name from the table and a number, t_check1. It stands on column a
  // in the text, yet its column member stays empty.
  EXPECT_EQ(checks, (std::vector<CheckConstraint>{
                        {"t_check1", "a > 0", std::nullopt},
                        {"named one", "length(\"b,c\") < 5 AND a <> ')'", std::nullopt}}));
}

// Decides whether a type counts as changed on the way, by source, target and the type as the
// source spells it.
TEST(TypeChanges, StandInsOtherKindsAndNarrowerTypes) {
  struct Case {
    DbType source;
    DbType target;
    std::string type;
    bool changes;
  };
  // The answer depends on the pair, not on the type alone: tinyint(1) changes for PostgreSQL but
  // not for SQLite. Size matters too. For SQLite numeric(10,2) is unchanged while numeric(20,2)
  // changes, as 20 digits are more than a double can hold exactly. An unsigned int(10) is no
  // change for PostgreSQL, but an enum is.
  const std::vector<Case> cases = {
      {DbType::postgres, DbType::mariadb, "int4range", true},
      {DbType::postgres, DbType::mariadb, "_int4", true},
      {DbType::postgres, DbType::mariadb, "tsvector", true},
      {DbType::postgres, DbType::mariadb, "inet", true},
      {DbType::postgres, DbType::mariadb, "interval", true},
      {DbType::postgres, DbType::mariadb, "timestamp with time zone", true},
      {DbType::postgres, DbType::mariadb, "uuid", true},
      {DbType::postgres, DbType::mariadb, "xml", true},
      {DbType::postgres, DbType::mariadb, "numeric", true},
      {DbType::postgres, DbType::mariadb, "jsonb", true},
      {DbType::postgres, DbType::mariadb, "character varying(40)", false},
      {DbType::postgres, DbType::mariadb, "timestamp without time zone", false},
      {DbType::postgres, DbType::mariadb, "smallint", false},
      {DbType::postgres, DbType::sqlite, "integer", false},
      {DbType::postgres, DbType::sqlite, "numeric(10,2)", false},
      {DbType::postgres, DbType::sqlite, "numeric(20,2)", true},
      {DbType::postgres, DbType::sqlite, "boolean", true},
      {DbType::postgres, DbType::sqlite, "date", true},
      {DbType::postgres, DbType::mssql, "text", false},
      {DbType::mariadb, DbType::postgres, "enum('a','b')", true},
      {DbType::mariadb, DbType::postgres, "int(10) unsigned", false},
      {DbType::mariadb, DbType::postgres, "bigint(20) unsigned", false},
      {DbType::mariadb, DbType::postgres, "tinyint(1)", true},
      {DbType::mariadb, DbType::sqlite, "tinyint(1)", false},
      {DbType::mariadb, DbType::postgres, "time", true},
      {DbType::mariadb, DbType::postgres, "varchar(20000)", false},
      {DbType::mariadb, DbType::mysql, "inet6", false},
      {DbType::sqlite, DbType::postgres, "TEXT", false},
      {DbType::mssql, DbType::postgres, "datetimeoffset", true},
      {DbType::mssql, DbType::postgres, "uniqueidentifier", false},
  };
  // The target is printed as the number of its enum value, which tells apart cases that share a
  // type name.
  for (const auto& c : cases)
    EXPECT_EQ(type_changes(c.source, c.target, c.type), c.changes)
        << c.type << " to " << static_cast<int>(c.target);
}

// The MySQL family allows one AUTO_INCREMENT column per table and wants it to lead an index. The
// cases check which counter is kept and when an index must be added for it.
TEST(MysqlCounters, OneCounterLeadingAKey) {
  auto id = col("id", "integer", "nextval('a')");
  id.auto_increment = true;
  auto other = col("other", "integer", "nextval('b')");
  other.auto_increment = true;
  // A primary key that does not count, used further down to show that having a key is not enough.
  auto key = col("k", "integer");
  key.primary_key = true;
  key.nullable = false;
  // The added index depends on these flags: the last CREATE TABLE of this test passes {} in their
  // place and expects no KEY at all.
  const CreateTableFlags flags{false, true, false, false};
  // No key at all: the counter gets an index of its own.
  EXPECT_EQ(transfer_create_table_sql("pay", {id, col("amount", "integer")}, DbType::mariadb,
                                      DbType::postgres, flags, {}),
            "CREATE TABLE `pay` (\n  `id` INT NULL AUTO_INCREMENT,\n  `amount` INT NULL,\n"
            "  KEY (`id`)\n) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4");
  // The extra index is not in the source, so it is reported by the name of its column.
  EXPECT_EQ(
      transfer_counter_notes({id, col("amount", "integer")}, DbType::mariadb, DbType::postgres),
      V{"counterIndexAdded: id"});
  // The key's counter is kept over an earlier one; the other copies plain.
  auto key_id = other;
  // A copy of `other` that is now the primary key as well; it keeps the name `other`, which the
  // SQL below shows.
  key_id.primary_key = true;
  key_id.nullable = false;
  const std::vector<ColumnInfo> two = {id, key_id};
  // The result is a position in the list: id at 0 comes first, but the key's counter at 1 wins.
  EXPECT_EQ(mysql_kept_counter(two), 1u);
  // The kept counter already leads the primary key, so no second index is needed.
  EXPECT_FALSE(mysql_counter_needs_key(two));
  EXPECT_EQ(transfer_counter_notes(two, DbType::mysql, DbType::postgres), V{"counterDropped: id"});
  const auto sql =
      transfer_create_table_sql("two", two, DbType::mysql, DbType::postgres, flags, {});
  // The dropped counter must still be a column, just without AUTO_INCREMENT, since a second one
  // would make the server reject the table.
  EXPECT_EQ(sql.find("`id` INT NULL AUTO_INCREMENT"), std::string::npos) << sql;
  EXPECT_NE(sql.find("`other` INT NOT NULL AUTO_INCREMENT"), std::string::npos) << sql;
  // The line break and two spaces limit the search to a separate index line; a PRIMARY KEY line
  // does not match.
  EXPECT_EQ(sql.find("\n  KEY (`"), std::string::npos) << sql;
  // A key led by another column: still an index for the counter.
  EXPECT_TRUE(mysql_counter_needs_key({key, id}));
  // Counters neither inline nor restored later: no index.
  EXPECT_EQ(
      transfer_create_table_sql("pay", {id}, DbType::mariadb, DbType::postgres, {}, {}).find("KEY"),
      std::string::npos);
  // SQLite counts only its one INTEGER PRIMARY KEY.
  EXPECT_EQ(transfer_counter_notes({key_id, id}, DbType::sqlite, DbType::postgres),
            V{"counterDropped: id"});
}

// PostgreSQL counts with an identity: a counter of another engine says
// it changes form, one of a type that cannot count says it is lost.
TEST(PostgresCounters, EveryCounterArrivesAsAnIdentity) {
  struct Case {
    DbType source;
    std::string type;
    V want;
  };
  // An unsigned int reaches 4294967295, which fits a bigint, so it can still count. An unsigned
  // bigint reaches 18446744073709551615, beyond the bigint limit of 9223372036854775807, so its
  // counter is dropped.
  const std::vector<Case> cases = {
      {DbType::mysql, "int(11)", {"counterChanged: id: AUTO_INCREMENT → identity"}},
      {DbType::mariadb, "int(10) unsigned", {"counterChanged: id: AUTO_INCREMENT → identity"}},
      {DbType::sqlite, "INTEGER", {"counterChanged: id: INTEGER PRIMARY KEY → identity"}},
      // Wider than bigint, or no integer: no identity can hold it.
      {DbType::mariadb, "bigint(20) unsigned", {"counterDropped: id"}},
      {DbType::mysql, "double", {"counterDropped: id"}},
      // Within PostgreSQL, and from SQL Server's IDENTITY, the form stays.
      {DbType::postgres, "integer", {}},
      {DbType::mssql, "int", {}},
  };
  for (const auto& c : cases) {
    // The counter is also the primary key, the form SQLite needs for counting. The text column
    // beside it must add no note.
    auto id = col("id", c.type);
    id.auto_increment = true;
    id.primary_key = true;
    EXPECT_EQ(transfer_counter_notes({id, col("v", "text")}, DbType::postgres, c.source), c.want)
        << c.type << " from " << static_cast<int>(c.source);
  }
}

// A check bound to a column is written on that column's line without its name; a check of the
// table follows the columns as a named CONSTRAINT.
TEST(CreateTableChecks, ColumnChecksOnTheirLineOthersAsConstraints) {
  const std::vector<CheckConstraint> checks = {{"j", "json_valid(`j`)", "j"},
                                               {"small", "`q` < 10", std::nullopt}};
  // MariaDB to MariaDB keeps each type as the source wrote it, so longtext and int stay in lower
  // case.
  EXPECT_EQ(transfer_create_table_sql("t", {col("j", "longtext"), col("q", "int")}, DbType::mariadb,
                                      DbType::mariadb, {}, {}, checks),
            "CREATE TABLE `t` (\n  `j` longtext NULL CHECK (json_valid(`j`)),\n  `q` int NULL,\n"
            "  CONSTRAINT `small` CHECK (`q` < 10)\n) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4");
  // The expression comes in with PostgreSQL's quotes already and is written out unchanged. A
  // nullable column gets no NULL word here, unlike on the MySQL family.
  EXPECT_EQ(transfer_create_table_sql("t", {col("q", "int")}, DbType::postgres, DbType::mariadb, {},
                                      {}, {{"small", "\"q\" < 10", std::nullopt}}),
            "CREATE TABLE \"t\" (\n  \"q\" INTEGER,\n  CONSTRAINT \"small\" CHECK (\"q\" < 10)\n)");
}

// MySQL and MariaDB require the integers on both sides of a foreign key to have the same size,
// while PostgreSQL does not, so a narrower column has to take the type of its key.
TEST(WidenForeignKeyColumns, NarrowIntegersTakeTheirKeysType) {
  std::map<std::string, std::vector<ColumnInfo>> source = {
      {"store", {col("store_id", "integer")}},
      {"staff", {col("staff_id", "smallint"), col("store_id", "smallint")}},
      {"big", {col("id", "bigint")}},
  };
  // Returns a reference into the map instead of a copy. Looking up an unknown table adds an empty
  // list, and std::map keeps earlier references valid when that happens.
  const SourceColumnReader read = [&](const std::string& t) -> const std::vector<ColumnInfo>& {
    return source[t];
  };
  // Each group gives the table, the constraint name, its columns, then the referenced table and
  // columns. Both fk2 and fk3 point at staff, but at different columns.
  const std::vector<ForeignKeyGroup> keys = {
      {"staff", "fk1", {"store_id"}, "store", {"store_id"}, std::nullopt, std::nullopt},
      {"rental", "fk2", {"staff_id"}, "staff", {"staff_id"}, std::nullopt, std::nullopt},
      {"rental", "fk3", {"ref"}, "staff", {"store_id"}, std::nullopt, std::nullopt},
      {"rental", "fk4", {"wide"}, "store", {"store_id"}, std::nullopt, std::nullopt},
      {"rental", "fk5", {"gone"}, "big", {"id"}, std::nullopt, std::nullopt},
  };
  // The table big is not in this list, so fk5 leaves gone as an integer although big.id is a
  // bigint.
  const V tables = {"store", "staff", "rental"};
  // For ref the path is rental.ref to staff.store_id to store.store_id. Both of the first two are
  // smallint, but the last is an integer, so staff.store_id widens and ref must follow. For
  // staff_id the key is a smallint that refers to nothing further, so it stays.
  std::vector<ColumnInfo> rental = {col("staff_id", "smallint"), col("ref", "smallint"),
                                    col("wide", "bigint"), col("gone", "integer")};
  // Through staff.store_id, itself widened; a wider column and a key to a
  // table outside the transfer stay.
  EXPECT_EQ(widen_foreign_key_columns("rental", rental, keys, tables, read, DbType::postgres,
                                      DbType::mariadb),
            V{"typeWidened: ref: SMALLINT → INT (foreign key to staff.store_id)"});
  // The list is changed in place and holds the source's type name, integer, while the note above
  // speaks in the destination's types, SMALLINT and INT.
  EXPECT_EQ(rental[1].col_type, "integer");
  EXPECT_EQ(rental[0].col_type, "smallint");
  EXPECT_EQ(rental[2].col_type, "bigint");
  EXPECT_EQ(rental[3].col_type, "integer");
  // Signedness apart: no widening; PostgreSQL accepts mixed widths.
  std::vector<ColumnInfo> unsigned_ref = {col("store_id", "smallint unsigned")};
  // The key fk1 leads from this unsigned smallint to a signed integer; a wider type alone would
  // not make the two match.
  EXPECT_TRUE(widen_foreign_key_columns("staff", unsigned_ref, keys, tables, read, DbType::mariadb,
                                        DbType::mysql)
                  .empty());
  // Takes a copy because the call may change the list it is given. This smallint also points at an
  // integer key, so it is the PostgreSQL destination that leaves it alone.
  std::vector<ColumnInfo> staff = source["staff"];
  EXPECT_TRUE(widen_foreign_key_columns("staff", staff, keys, tables, read, DbType::mariadb,
                                        DbType::postgres)
                  .empty());
}

}  // namespace
}  // namespace quorsql::transfer
