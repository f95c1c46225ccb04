// Round trips of the published Chinook sample through transfer_tables:
// MariaDB -> PostgreSQL -> MariaDB, PostgreSQL -> SQLite -> PostgreSQL and
// MariaDB -> MariaDB. The sample is loaded with the program's own restore,
// given a counter (with a gap after its largest key), a default, an
// ON UPDATE column and a binary collation, and read back with the
// program's catalog readers: every column (type, nullability, key,
// default, ON UPDATE, collation, counter), index, foreign key, counter
// position and value must come home as it left, except for the entries of
// kAllowed, each with its reason. An entry that no longer happens fails
// as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "catalog/columns.hpp"
#include "catalog/foreign_keys.hpp"
#include "catalog/indexes.hpp"
#include "catalog/sources.hpp"
#include "catalog/tables.hpp"
#include "connections/session.hpp"
#include "core/text.hpp"
#include "engines/quote.hpp"
#include "restore/run.hpp"
#include "support/build_paths.hpp"
#include "support/scratch_db.hpp"
#include "transfer/copy_statements.hpp"
#include "transfer/index_statements.hpp"
#include "transfer/progress_events.hpp"
#include "transfer/table_copy.hpp"

namespace quorsql::transfer {
namespace {

using records::Connection;
using records::DbType;
using test::MysqlScratch;
using test::PgScratch;
using test::SqliteScratch;
using Cell = std::optional<std::string>;
using V = std::vector<std::string>;

// One difference a trip may bring home. `table` and `column` may be "*".
// For aspect "values" every non-null value of the column comes home with
// `back` appended (`original` is empty); for the other aspects `original`
// and `back` are the two texts of that aspect.
struct Allowed {
  // The trip must equal the name given to Trip exactly, while table and column go through matches.
  // For the foreign key aspects, column is the joined text built in compare_database, such as
  // "AlbumId -> Album(AlbumId)", not a bare column name.
  std::string trip, table, column, aspect;
  // An unset text matches NULL alone, and "*" still needs a value on that side, so a foreign key
  // name that came home as NULL would not be covered by "*".
  Cell original, back;
  // Printed when the entry goes unused, so the reader of the failure knows which rule to
  // reconsider.
  std::string why;
};

// Trip stops at the first entry that fits and marks that one, so an entry wholly covered by an
// earlier one would stay unmarked and fail the test. Keep the entries distinct. Trips hold
// pointers to the elements, so the list must not change while a test runs. "mariadb-mariadb" has
// no entry: that trip must bring everything home exactly.
const std::vector<Allowed> kAllowed = {
    // MariaDB's NVARCHAR is utf8mb3; PostgreSQL keeps no column character
    // set, so the copy home takes the table's utf8mb4.
    {"mariadb-postgres", "*", "*", "collation", "utf8mb3_general_ci", "utf8mb4_general_ci",
     "PostgreSQL has no column character sets"},
    // PostgreSQL's timestamp keeps microseconds.
    {"mariadb-postgres", "*", "*", "type", "datetime", "datetime(6)",
     "DATETIME comes home as DATETIME(6)"},
    {"mariadb-postgres", "Employee", "BirthDate", "values", "", ".000000",
     "DATETIME comes home as DATETIME(6)"},
    {"mariadb-postgres", "Employee", "HireDate", "values", "", ".000000",
     "DATETIME comes home as DATETIME(6)"},
    {"mariadb-postgres", "Invoice", "InvoiceDate", "values", "", ".000000",
     "DATETIME comes home as DATETIME(6)"},
    {"mariadb-postgres", "Customer", "LastUpdate", "type", "timestamp", "datetime(6)",
     "PostgreSQL's timestamp comes home as DATETIME(6)"},
    {"mariadb-postgres", "Customer", "LastUpdate", "values", "", ".000000",
     "PostgreSQL's timestamp comes home as DATETIME(6)"},
    {"mariadb-postgres", "Customer", "LastUpdate", "default", "'2020-01-01 00:00:00'",
     "'2020-01-01 00:00:00.000000'", "PostgreSQL's timestamp comes home as DATETIME(6)"},
    {"mariadb-postgres", "Customer", "LastUpdate", "on_update", "current_timestamp()", std::nullopt,
     "PostgreSQL has no ON UPDATE"},
    {"mariadb-postgres", "Employee", "Email", "collation", "utf8mb4_bin", "utf8mb4_general_ci",
     "PostgreSQL columns keep no MySQL collation"},
    // SQLite declares no lengths and no timestamps.
    {"postgres-sqlite", "*", "*", "type", "integer", "bigint",
     "a key that counts is SQLite's rowid, which is 64 bits"},
    {"postgres-sqlite", "*", "*", "type", "character varying(*)", "text",
     "SQLite's TEXT has no length"},
    {"postgres-sqlite", "*", "*", "type", "timestamp without time zone", "text",
     "SQLite has no timestamp type"},
    // SQLite's catalog reports no constraint names (PRAGMA foreign_key_list).
    {"postgres-sqlite", "*", "*", "foreign key name", "*", "*",
     "SQLite's catalog names no foreign key"},
};

// One end of a copy: how to connect and which database to use there. rows_of and the catalog
// readers both take their target from it.
struct Side {
  Connection profile;
  std::string db;
};

// Each line in drop_lines must occur in the script byte for byte. Its first occurrence is cut out
// and the rest of the script stays as it was.
std::string restore_script(const std::string& file, const V& drop_lines) {
  std::ifstream in(std::string(QUORSQL_CHINOOK_DIR) + "/" + file, std::ios::binary);
  std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that cannot be opened reads as an empty string, and this size check is what reports it.
  EXPECT_GT(script.size(), 500000u) << file;
  // The scripts make and enter a database of their own: here it is the
  // scratch one.
  for (const auto& line : drop_lines) {
    const size_t at = script.find(line);
    EXPECT_NE(at, std::string::npos) << line;
    if (at != std::string::npos) script.erase(at, line.size());
  }
  return script;
}

// The ASSERT leaves this function alone, so after a failed restore the calling test still runs on
// and may report further failures that follow from the first.
void restore(const Side& s, const std::string& script) {
  restore::RestoreRequest r;
  r.conn = s.profile;
  r.database = s.db;
  r.sql = script;
  const auto result = restore::run_restore(r);
  ASSERT_EQ(result.success, result.total);
}

// Sends the query to the reader of the side's engine. For SQLite the file comes from the profile
// and db is not used; any engine other than PostgreSQL and SQLite is read as MySQL.
catalog::TextRows rows_of(const Side& s, const std::string& sql) {
  if (s.profile.db_type == DbType::postgres) return catalog::pg_rows(s.profile, s.db, sql);
  if (s.profile.db_type == DbType::sqlite) {
    const auto db = catalog::open_session(s.profile, "");
    return db->rows(sql);
  }
  return catalog::mysql_rows(s.profile, s.db, sql);
}

// The next value of the table's counter; none without one.
Cell next_counter(const Side& s, const std::string& table,
                  const std::vector<records::ColumnInfo>& columns) {
  // compare_database calls this for the two ends of a trip, which are MariaDB or PostgreSQL; the
  // query after this branch needs information_schema, which SQLite does not have.
  if (s.profile.db_type == DbType::postgres) {
    // Serial and identity columns alike own a sequence.
    const auto q = engines::quote_ident(DbType::postgres, table);
    for (const auto& c : columns) {
      // pg_get_serial_sequence parses its first argument as an identifier but takes the second
      // literally. The table name is therefore quoted as an identifier and then doubled for the
      // string literal, while the column name is only doubled.
      const auto seq = rows_of(s, "SELECT pg_get_serial_sequence('" + core::doubled(q, '\'') +
                                      "', '" + core::doubled(c.name, '\'') + "')")
                           .rows.at(0)
                           .at(0);
      // NULL means that this column owns no sequence; the first column that owns one decides the
      // result.
      if (!seq) continue;
      // Until is_called is set, last_value itself is the next value handed out. A fresh sequence
      // at 1 gives 1, and one set to 299 with setval gives 300. The + 1 supposes a sequence that
      // steps by one. The sequence name comes back already quoted where needed, so it goes into
      // FROM unchanged.
      return rows_of(s,
                     "SELECT (CASE WHEN is_called THEN last_value + 1 ELSE last_value END)"
                     "::text FROM " +
                         *seq)
          .rows.at(0)
          .at(0);
    }
    return std::nullopt;
  }
  const records::ColumnInfo* counter = nullptr;
  for (const auto& c : columns)
    if (c.auto_increment) counter = &c;
  if (!counter) return std::nullopt;
  // DATABASE() needs the side's database to be the current one of the session.
  return rows_of(s,
                 "SELECT AUTO_INCREMENT FROM information_schema.TABLES WHERE TABLE_SCHEMA = "
                 "DATABASE() AND TABLE_NAME = '" +
                     core::doubled(table, '\'') + "'")
      .rows.at(0)
      .at(0);
}

// Every value as the engine's own text, rows by key.
std::vector<std::vector<Cell>> values(const Side& s, const std::string& table,
                                      const std::vector<records::ColumnInfo>& columns) {
  // The table needs a primary key, since keys fills the ORDER BY. Both sides are read in key order
  // so that compare_database can pair the rows by position; a key of several columns sorts by all
  // of them.
  V exprs, keys;
  for (const auto& c : columns) {
    const auto q = engines::quote_ident(s.profile.db_type, c.name);
    // Casting on the server makes the engine choose the spelling, so a change of precision shows
    // up as a change of text, as with the ".000000" entries of kAllowed.
    exprs.push_back(s.profile.db_type == DbType::postgres ? q + "::text"
                    : s.profile.db_type == DbType::sqlite ? q
                                                          : "CAST(" + q + " AS CHAR)");
    if (c.primary_key) keys.push_back(q);
  }
  return rows_of(s, "SELECT " + core::join(exprs, ", ") + " FROM " +
                        engines::quote_ident(s.profile.db_type, table) + " ORDER BY " +
                        core::join(keys, ", "))
      .rows;
}

// A pattern is "*", a type name ending in "(*)", or an exact text. "character varying(*)" becomes
// the prefix "character varying(" and a closing ")", so it matches "character varying(120)" but
// not "character varying" without a length.
bool matches(const std::string& pattern, const std::string& text) {
  if (pattern == "*") return true;
  if (pattern.ends_with("(*)"))
    return text.starts_with(pattern.substr(0, pattern.size() - 3) + "(") && text.ends_with(")");
  return pattern == text;
}

// Judges the differences of one trip against kAllowed and remembers which entries were needed. Run
// the whole comparison first and expect_every_entry_used last, or entries not reached yet count as
// unused.
class Trip {
 public:
  explicit Trip(std::string name) : name_(std::move(name)) {}

  // One aspect of one column (or of the table, column ""): equal, or an
  // allowed difference.
  void check(const std::string& table, const std::string& column, const std::string& aspect,
             const Cell& original, const Cell& back) {
    // Equal texts, or NULL on both sides, return before the list is searched, so an entry is
    // marked only by a real difference.
    if (original == back) return;
    // NULL in an entry stands for NULL; a pattern for any text it matches.
    const auto cell_matches = [](const Cell& pattern, const Cell& value) {
      return pattern ? value && matches(*pattern, *value) : !value;
    };
    for (const auto& a : kAllowed)
      if (a.trip == name_ && a.aspect == aspect && matches(a.table, table) &&
          matches(a.column, column) && cell_matches(a.original, original) &&
          cell_matches(a.back, back)) {
        used_.insert(&a);
        return;
      }
    // A non-fatal failure, so one run lists all the differences found and not just the first.
    ADD_FAILURE() << name_ << ": " << table << "." << column << " " << aspect << ": "
                  << original.value_or("NULL") << " came home as " << back.value_or("NULL");
  }

  // Separate from check because the allowed change is a suffix, not a fixed pair of texts. With
  // ".000000" allowed, "2020-01-01 00:00:00" may come home as "2020-01-01 00:00:00.000000". A NULL
  // on just one side is a failure whatever the list says.
  void check_values(const std::string& table, const std::string& column, const Cell& original,
                    const Cell& back) {
    if (original == back) return;
    for (const auto& a : kAllowed)
      if (a.trip == name_ && a.aspect == "values" && matches(a.table, table) &&
          matches(a.column, column) && original && back && a.back && *back == *original + *a.back) {
        used_.insert(&a);
        return;
      }
    ADD_FAILURE() << name_ << ": " << table << "." << column << " value "
                  << original.value_or("NULL") << " came home as " << back.value_or("NULL");
  }

  // One use is enough for an entry, even for one with "*" that could cover many columns. Entries
  // of other trips are skipped, since this object could not have marked them.
  void expect_every_entry_used() const {
    for (const auto& a : kAllowed) {
      if (a.trip != name_) continue;
      EXPECT_TRUE(used_.count(&a))
          << name_ << ": the listed difference " << a.table << "." << a.column << " " << a.aspect
          << " (" << a.why << ") no longer happens";
    }
  }

 private:
  std::string name_;
  // Entries are told apart by address, so two with equal texts would still be tracked separately.
  std::set<const Allowed*> used_;
};

// The ASSERTs end the comparison early, and the caller's expect_every_entry_used then also reports
// entries that were not reached; look at the first failure.
void compare_database(Trip& trip, const Side& a, const Side& back) {
  V tables = catalog::list_table_names(a.profile, a.db);
  V back_tables = catalog::list_table_names(back.profile, back.db);
  // SQLite's own record of its AUTOINCREMENT counters.
  std::erase(back_tables, "sqlite_sequence");
  // Sorted so that the order in which a catalog lists its tables does not matter.
  std::sort(tables.begin(), tables.end());
  std::sort(back_tables.begin(), back_tables.end());
  ASSERT_EQ(back_tables, tables);
  // Guards against a sample that did not load: two empty databases would otherwise compare as
  // equal.
  ASSERT_EQ(tables.size(), 11u);

  // Keys are matched by what they join; name and rules are aspects.
  const auto back_keys = group_foreign_keys(catalog::get_foreign_keys(back.profile, back.db));
  for (const auto& k : group_foreign_keys(catalog::get_foreign_keys(a.profile, a.db))) {
    const std::string what = core::join(k.columns, ",") + " -> " + k.referenced_table + "(" +
                             core::join(k.referenced_columns, ",") + ")";
    const auto b = std::find_if(back_keys.begin(), back_keys.end(), [&](const ForeignKeyGroup& g) {
      return g.table == k.table && g.columns == k.columns &&
             g.referenced_table == k.referenced_table &&
             g.referenced_columns == k.referenced_columns;
    });
    // A lost key is passed as NULL, so it goes through the same list of allowed differences as the
    // other aspects.
    trip.check(k.table, what, "foreign key", Cell("present"),
               b == back_keys.end() ? std::nullopt : Cell("present"));
    // Without a counterpart there is no name or rule to compare, and b must not be dereferenced.
    if (b == back_keys.end()) continue;
    trip.check(k.table, what, "foreign key name", k.constraint, b->constraint);
    trip.check(k.table, what, "foreign key rules",
               k.on_delete.value_or("") + "/" + k.on_update.value_or(""),
               b->on_delete.value_or("") + "/" + b->on_update.value_or(""));
  }
  // The loop starts from the original keys, so a key that exists only in the copy is caught by
  // this count.
  EXPECT_EQ(back_keys.size(),
            group_foreign_keys(catalog::get_foreign_keys(a.profile, a.db)).size());

  for (const auto& table : tables) {
    const auto columns = catalog::table_columns(a.profile, a.db, table);
    const auto back_columns = catalog::table_columns(back.profile, back.db, table);
    // The columns are paired by position below, so the counts must agree before back_columns is
    // indexed; the name check then makes a changed column order fatal.
    ASSERT_EQ(back_columns.size(), columns.size()) << table;
    const auto flag = [](bool b) -> Cell { return b ? "yes" : "no"; };
    for (size_t i = 0; i < columns.size(); ++i) {
      const auto& c = columns[i];
      const auto& b = back_columns[i];
      ASSERT_EQ(b.name, c.name) << table;
      trip.check(table, c.name, "type", c.col_type, b.col_type);
      trip.check(table, c.name, "nullable", flag(c.nullable), flag(b.nullable));
      trip.check(table, c.name, "key", flag(c.primary_key), flag(b.primary_key));
      trip.check(table, c.name, "counter", flag(c.auto_increment), flag(b.auto_increment));
      trip.check(table, c.name, "default", c.default_value, b.default_value);
      trip.check(table, c.name, "on_update", c.on_update, b.on_update);
      trip.check(table, c.name, "collation", c.collation, b.collation);
    }
    // Copying the rows alone could leave the counter just after the largest key. The gap made in
    // the loaders tells that apart from a counter that was really carried over.
    trip.check(table, "", "next counter", next_counter(a, table, columns),
               next_counter(back, table, back_columns));

    // An index becomes its name, its uniqueness and its columns in order, held in a set so that
    // listing order does not count. These are compared outright, with no allowed differences.
    // Primary key indexes are left out because the "key" aspect of the columns covers them.
    const auto index_set = [&](const Side& s) {
      std::set<V> out;
      for (const auto& ix : catalog::list_indexes(s.profile, s.db, table)) {
        if (is_primary_key_index(ix)) continue;
        V k{ix.name, ix.unique ? "unique" : ""};
        k.insert(k.end(), ix.columns.begin(), ix.columns.end());
        out.insert(k);
      }
      return out;
    };
    EXPECT_EQ(index_set(back), index_set(a)) << table;

    const auto rows = values(a, table, columns);
    const auto back_rows = values(back, table, back_columns);
    // Stops before the loop would index past the shorter result.
    ASSERT_EQ(back_rows.size(), rows.size()) << table;
    for (size_t r = 0; r < rows.size(); ++r)
      for (size_t i = 0; i < columns.size(); ++i)
        trip.check_values(table, columns[i].name, rows[r][i], back_rows[r][i]);
  }
}

void copy_all(const Side& from, const Side& to) {
  const V tables = catalog::list_table_names(from.profile, from.db);
  auto options = testing::full_copy(1000);
  // Character sets and collations are carried only between databases of the same engine.
  options.include_charset = from.profile.db_type == to.profile.db_type;
  options.include_engine = true;
  const auto out = transfer_tables(from.profile, from.db, tables, to.profile, to.db, options,
                                   [](const TransferProgress&) {});
  // Errors are printed for all results before the fatal checks, so a short list still shows why
  // tables failed. The message is evaluated only when the check fails, which is when error holds a
  // value.
  for (const auto& r : out) EXPECT_FALSE(r.error) << r.table << ": " << *r.error;
  ASSERT_EQ(out.size(), tables.size());
  for (const auto& r : out) {
    ASSERT_FALSE(r.error) << r.table << ": " << *r.error;
    // A warning fails the test too: a copy that reports a loss must not pass unnoticed.
    for (const auto& w : r.warnings) ADD_FAILURE() << r.table << ": " << w;
  }
}

// s and my must name the same scratch database: the script is restored through s and the ALTERs
// run through my.
void load_mariadb(const Side& s, MysqlScratch& my) {
  restore(s, restore_script("Chinook_MySql.sql", {"DROP DATABASE IF EXISTS `Chinook`;",
                                                  "CREATE DATABASE `Chinook`;", "USE `Chinook`;"}));
  // What the sample lacks: a counter with a gap, a default, an ON UPDATE
  // column and a binary collation.
  const std::string D = "`" + my.name() + "`.";
  // MODIFY replaces the whole column definition, so type and NOT NULL are written again here and
  // in the MODIFY statements below; what is left out would be lost.
  my.sql("ALTER TABLE " + D + "`Artist` MODIFY `ArtistId` INT NOT NULL AUTO_INCREMENT");
  // Comes after the column has become AUTO_INCREMENT; next_counter then reads 300.
  my.sql("ALTER TABLE " + D + "`Artist` AUTO_INCREMENT = 300");
  my.sql("ALTER TABLE " + D + "`Invoice` MODIFY `Total` DECIMAL(10,2) NOT NULL DEFAULT 0.00");
  // The constant default gives the rows already present a known value. The column's type, values,
  // default and ON UPDATE each have an entry in kAllowed, so a change here needs a change there.
  my.sql("ALTER TABLE " + D +
         "`Customer` ADD `LastUpdate` TIMESTAMP NOT NULL DEFAULT '2020-01-01 00:00:00' ON UPDATE "
         "CURRENT_TIMESTAMP");
  my.sql("ALTER TABLE " + D +
         "`Employee` MODIFY `Email` VARCHAR(60) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin");
}

TEST(ChinookRoundTrips, MariadbThroughPostgresAndWithinMariadb) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  MysqlScratch my;
  const Side a{my.profile(), my.name()};
  // Loaded once and then only read, so both trips start from the same source.
  load_mariadb(a, my);
  {
    Trip trip("mariadb-postgres");
    PgScratch pg;
    MysqlScratch home;
    const Side via{pg.profile(), pg.name()};
    const Side back{home.profile(), home.name()};
    copy_all(a, via);
    copy_all(via, back);
    // Only the two MariaDB ends are compared; what PostgreSQL holds in between is tested through
    // what comes home.
    compare_database(trip, a, back);
    trip.expect_every_entry_used();
  }
  {
    Trip trip("mariadb-mariadb");
    MysqlScratch other;
    const Side b{other.profile(), other.name()};
    copy_all(a, b);
    compare_database(trip, a, b);
    trip.expect_every_entry_used();
  }
}

TEST(ChinookRoundTrips, PostgresThroughSqlite) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch pg;
  const Side a{pg.profile(), pg.name()};
  restore(a,
          restore_script("Chinook_PostgreSql.sql", {"DROP DATABASE IF EXISTS chinook;",
                                                    "CREATE DATABASE chinook;", "\\c chinook;"}));
  // Identity is added after the restore, so the new sequence knows nothing of the keys already
  // loaded; the setval that follows places it.
  pg.sql("ALTER TABLE artist ALTER COLUMN artist_id ADD GENERATED BY DEFAULT AS IDENTITY");
  // setval with two arguments marks 299 as already used, so the next value is 300, the same gap as
  // on the MariaDB side.
  pg.sql("SELECT setval(pg_get_serial_sequence('artist', 'artist_id'), 299)");
  pg.sql("ALTER TABLE invoice ALTER COLUMN total SET DEFAULT 0.00");
  Trip trip("postgres-sqlite");
  SqliteScratch lite;
  PgScratch home;
  copy_all(a, {lite.profile(), ""});
  const Side back{home.profile(), home.name()};
  copy_all({lite.profile(), ""}, back);
  compare_database(trip, a, back);
  // Runs after the comparison, which is what marks the entries for lost lengths, timestamps and
  // key names.
  trip.expect_every_entry_used();
}

}  // namespace
}  // namespace quorsql::transfer
