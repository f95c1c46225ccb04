/*
 * Turns column, primary-key and index changes into the SQL of each engine and runs it, with MySQL
 * as the default branch of each switch. Builders make the longer statement texts; the functions
 * that take a connection first read the table's present state where the new statement depends on
 * it, then execute. PostgreSQL work opens a session, finds the current schema and qualifies the
 * table with it, and statements that belong together share a transaction. Names are quoted, but
 * column types and default values enter the SQL as they come, so a caller must pass them as
 * finished SQL text.
 */
#include "schema/columns.hpp"

#include <cctype>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include <fmt/core.h>

#include "catalog/name_lists.hpp"
#include "catalog/sources.hpp"
#include "connections/connection_lost.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "engines/mssql/mssql_values.hpp"
#include "engines/mysql/mysql_cell.hpp"
#include "engines/quote.hpp"
#include "query/query_run.hpp"
#include "schema/creates.hpp"
#include "schema/sessions.hpp"

namespace quorsql::schema {
namespace {

using engines::quote_ident;

// Absent and empty count alike as "not given". A default of the empty string must therefore arrive
// as the two-quote SQL literal '', which is not empty text.
bool given(const std::optional<std::string>& s) { return s && !s->empty(); }

// Lower-case words of a type text ("int(10) unsigned" gives int, 10, unsigned).
std::vector<std::string> type_words(std::string_view t) {
  std::vector<std::string> words;
  std::string cur;
  for (char ch : core::ascii_lower(t)) {
    if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_') {
      cur += ch;
    } else if (!cur.empty()) {
      words.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // gathered.
      cur.clear();
    }
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  return words;
}

// Compares whole words, so looking for "as" does not hit a type text that merely contains those
// letters, such as "ascii".
bool has_word(const std::vector<std::string>& words, std::string_view w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

// Only the leading word names the type. A later "set", as in "varchar(20) character set latin1",
// must not count as the SET type; an empty word list matches nothing.
bool first_word_in(const std::vector<std::string>& words, const std::set<std::string>& set) {
  return !words.empty() && set.count(words[0]) > 0;
}

// The MySQL types that carry a character set and collation, which a redefinition has to repeat to
// keep.
const std::set<std::string> kText = {"char",       "varchar",  "tinytext", "text",
                                     "mediumtext", "longtext", "enum",     "set"};
// The MySQL types that can have an ON UPDATE clause.
const std::set<std::string> kTemporal = {"timestamp", "datetime"};

// The exact upper-case word FIRST asks for the top of the table; other text is taken as a column
// name, so "first" gives AFTER `first`. Without a position the clause is empty: CHANGE COLUMN then
// leaves the column in place and ADD COLUMN puts it last.
std::string mysql_position(const std::optional<std::string>& after) {
  if (!given(after)) return {};
  if (*after == "FIRST") return " FIRST";
  return " AFTER " + quote_ident(DbType::mysql, *after);
}

std::string mysql_comment(std::string_view text) {
  return " COMMENT " + engines::mysql_quote_literal(text);
}

// Takes six cells from index `from` on, in the order kMysqlColumnsNow selects them after the name.
// With `from` = 1 the row needs at least 7 cells; a shorter one gives no value instead of a read
// past the end.
std::optional<MysqlColumnNow> now_from_row(const std::vector<std::string>& r, size_t from) {
  if (r.size() < from + 6) return std::nullopt;
  return MysqlColumnNow{r[from], r[from + 1], r[from + 2], r[from + 3], r[from + 4], r[from + 5]};
}

// The select order is a contract with now_from_row: name, type, character set, collation, extra,
// comment, generation expression. COALESCE gives '' where the server has NULL, for example the
// character set of a number column. An empty database parameter falls back to the connection's
// current one.
constexpr const char* kMysqlColumnsNow =
    "SELECT COLUMN_NAME, COLUMN_TYPE, COALESCE(CHARACTER_SET_NAME, ''), "
    "COALESCE(COLLATION_NAME, ''), EXTRA, COLUMN_COMMENT, COALESCE(GENERATION_EXPRESSION, '') "
    "FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = COALESCE(NULLIF(?, ''), DATABASE()) "
    "AND TABLE_NAME = ?";

// Reads the whole table at once, keyed by the column name as the server spells it, so that callers
// changing several columns need one query. A table the server does not list gives an empty map,
// which callers see as "column not found".
std::map<std::string, MysqlColumnNow> mysql_columns_now(const Connection& conn,
                                                        const std::string& database,
                                                        const std::string& table) {
  std::map<std::string, MysqlColumnNow> out;
  for (const auto& cells :
       catalog::mysql_rows(conn, database, kMysqlColumnsNow, {database, table}).rows) {
    std::vector<std::string> r;
    r.reserve(cells.size());
    for (const auto& c : cells) r.push_back(c.value_or(std::string()));
    if (auto now = now_from_row(r, 1)) out.emplace(r[0], *now);
  }
  return out;
}

// Common short names, as format_type writes them.
std::string pg_type_alias(std::string t) {
  // Matches the whole text only. A bare "char" means length 1 in SQL and so maps to
  // "character(1)", while "bpchar" has no length and maps to "character".
  static const std::map<std::string, std::string> whole = {
      {"int", "integer"},
      {"int4", "integer"},
      {"int8", "bigint"},
      {"int2", "smallint"},
      {"bool", "boolean"},
      {"float8", "double precision"},
      {"float", "double precision"},
      {"float4", "real"},
      {"varchar", "character varying"},
      {"decimal", "numeric"},
      {"char", "character(1)"},
      {"character", "character(1)"},
      {"bpchar", "character"},
      {"varbit", "bit varying"},
      {"timestamp", "timestamp without time zone"},
      {"timestamptz", "timestamp with time zone"},
      {"time", "time without time zone"},
      {"timetz", "time with time zone"},
  };
  if (auto it = whole.find(t); it != whole.end()) return it->second;
  // The bracket is part of each prefix, so only a type with a length or precision matches and its
  // arguments are carried over: "varchar(20)" becomes "character varying(20)".
  static const std::vector<std::pair<std::string, std::string>> prefixes = {
      {"varchar(", "character varying("},
      {"char(", "character("},
      {"bpchar(", "character("},
      {"decimal(", "numeric("},
      {"varbit(", "bit varying("}};
  for (const auto& [from, to] : prefixes)
    if (t.rfind(from, 0) == 0) return to + t.substr(from.size());
  // A precision sits before the zone words, so these forms cannot be mapped by prefix alone.
  // "timestamp(3)" gets " without time zone" appended, while "timestamp(3) with time zone" already
  // names its zone and passes through unchanged.
  const bool zone = t.find("zone") != std::string::npos;
  if (!zone && t.rfind("timestamp(", 0) == 0) return t + " without time zone";
  if (!zone && t.rfind("time(", 0) == 0) return t + " without time zone";
  // 11 is the length of "timestamptz", so substr keeps the precision: "timestamptz(3)" becomes
  // "timestamp(3) with time zone". The next line does the same with the 6 letters of "timetz".
  if (t.rfind("timestamptz(", 0) == 0) return "timestamp" + t.substr(11) + " with time zone";
  if (t.rfind("timetz(", 0) == 0) return "time" + t.substr(6) + " with time zone";
  return t;
}

// Brings a type text into one spelling so that two of them can be compared as strings. Case is
// folded, runs of white space become one space, and spaces around brackets and commas go: "
// Numeric( 10 , 2 ) []" becomes "numeric(10,2)[]". A space after a closing bracket and before a
// word stays, as "timestamp(3) with time zone" needs it.
std::string pg_type_norm(std::string_view raw) {
  std::string s;
  for (char ch : core::ascii_lower(core::trim_ascii(raw))) {
    if (core::is_ascii_space(ch)) {
      if (!s.empty() && s.back() != ' ') s += ' ';
    } else if (ch == '(' || ch == ')' || ch == ',' || ch == '[' || ch == ']') {
      if (!s.empty() && s.back() == ' ') s.pop_back();
      s += ch;
    } else {
      // Drops a space left behind an opening bracket or a comma. It can be judged only now, when
      // the next character is known, since a space before a closing bracket is removed by the
      // branch above.
      if (!s.empty() && s.back() == ' ' &&
          (s.size() < 2 || s[s.size() - 2] == '(' || s[s.size() - 2] == ','))
        s.pop_back();
      s += ch;
    }
  }
  // The array suffix is taken off before the alias lookup and put back after it, since the aliases
  // know element types only: "int4[]" is looked up as "int4" and ends as "integer[]".
  std::string arrays;
  while (s.size() >= 2 && s.compare(s.size() - 2, 2, "[]") == 0) {
    arrays += "[]";
    s.resize(s.size() - 2);
  }
  return pg_type_alias(s) + arrays;
}

void sqlite_exec(const Connection& conn, const std::string& sql) {
  query::execute_any_engine(conn, "", sql);
}

}  // namespace

// MySQL's CHANGE and MODIFY COLUMN replace the whole definition, so whatever is not repeated is
// lost. `now`, the column as it stands, supplies what the caller did not state: character set,
// collation, generation expression, ON UPDATE and comment. With a null `now` the text holds the
// caller's values alone. Example: type "int" on a column with generation "`a` + 1" and extra
// "STORED GENERATED" gives "int AS (`a` + 1) STORED", followed by the comment if there is one.
std::string mysql_column_definition(const MysqlColumnNow* now, std::string_view col_type,
                                    bool nullable, const std::optional<std::string>& default_value,
                                    bool auto_increment, const std::optional<std::string>& comment,
                                    bool keep_comment_when_empty) {
  const auto words = type_words(col_type);
  std::string def(col_type);
  bool generated = false;
  if (now) {
    // UNSIGNED and ZEROFILL (which implies UNSIGNED) are part of the type
    // text the caller shows, so a text without them makes the column signed.
    if (first_word_in(words, kText) && !now->collation.empty() && !has_word(words, "collate") &&
        !has_word(words, "charset") && !has_word(words, "character")) {
      // Each part is added only when charset_word returns a non-empty word for it.
      const std::string cs = charset_word(now->charset), co = charset_word(now->collation);
      if (!cs.empty()) def += " CHARACTER SET " + cs;
      if (!co.empty()) def += " COLLATE " + co;
    }
    // Both tests are needed: MySQL 8 also writes DEFAULT_GENERATED into EXTRA for ordinary columns
    // with an expression default, and those have an empty generation expression. A type text that
    // already has its own AS clause is left alone.
    if (!now->generation.empty() && core::icontains_ascii(now->extra, "GENERATED") &&
        !has_word(words, "as")) {
      generated = true;
      def += " AS (" + now->generation + ")" +
             (core::icontains_ascii(now->extra, "STORED") ||
                      core::icontains_ascii(now->extra, "PERSISTENT")
                  ? " STORED"
                  : " VIRTUAL");
    }
  }
  // A generated column takes no NOT NULL, DEFAULT, ON UPDATE or AUTO_INCREMENT.
  if (!generated) {
    if (!nullable) def += " NOT NULL";
    // The default is spliced in without quoting, so CURRENT_TIMESTAMP stays an expression and a
    // string must bring its own quotes.
    if (given(default_value)) def += " DEFAULT " + *default_value;
    if (now && first_word_in(words, kTemporal) && !core::icontains_ascii(col_type, "on update")) {
      // The lower-case copy serves only to find the clause; ASCII folding keeps every offset, so
      // the text itself is cut from the original. 10 is the length of "on update ": from
      // "DEFAULT_GENERATED on update CURRENT_TIMESTAMP(3)" the part CURRENT_TIMESTAMP(3) is kept.
      const std::string extra = core::ascii_lower(now->extra);
      if (const size_t at = extra.find("on update "); at != std::string::npos)
        def += " ON UPDATE " +
               std::string(core::trim_ascii(std::string_view(now->extra).substr(at + 10)));
    }
    if (auto_increment) def += " AUTO_INCREMENT";
  }
  // A stated comment wins, and an empty one clears the stored comment unless
  // keep_comment_when_empty is set. An absent comment, or an empty one with that flag, falls
  // through to the stored comment.
  if (comment && !(keep_comment_when_empty && comment->empty()))
    def += mysql_comment(*comment);
  else if (now && !now->comment.empty())
    def += mysql_comment(now->comment);
  return def;
}

// Accepts either spelling the catalog has: the full one from format_type, such as "character
// varying(20)", or the bare type name "varchar". A caller that passes just "varchar" for such a
// column therefore counts as asking for no type change, and the length stays.
bool same_pg_type(std::string_view col_type, const PgColumnNow& now) {
  const std::string want = pg_type_norm(col_type);
  return want == pg_type_norm(now.type) || want == pg_type_norm(now.typname);
}

// Builds statements only for what differs from `now`; an unchanged column gives an empty list. The
// rename has to come first, because `col`, used by the later statements, already holds the new
// name. The list is meant to run in order, and modify_column does so inside one transaction.
std::vector<std::string> pg_modify_column_statements(std::string_view qualified_table,
                                                     const ColumnChange& change,
                                                     const PgColumnNow& now) {
  const std::string alter = "ALTER TABLE " + std::string(qualified_table);
  const std::string col = " ALTER COLUMN " + quote_ident(DbType::postgres, change.name);
  std::vector<std::string> out;
  if (change.old_name != change.name)
    out.push_back(alter + " RENAME COLUMN " + quote_ident(DbType::postgres, change.old_name) +
                  " TO " + quote_ident(DbType::postgres, change.name));
  if (!same_pg_type(change.col_type, now)) out.push_back(alter + col + " TYPE " + change.col_type);
  // The two flags have opposite senses, so equal values mean a difference: nullable = true with
  // not_null = true gives DROP NOT NULL, and both false gives SET NOT NULL.
  if (change.nullable == now.not_null)
    out.push_back(alter + col + (change.nullable ? " DROP NOT NULL" : " SET NOT NULL"));
  // An identity or generated column keeps its expression out of reach of
  // the default statements.
  const std::optional<std::string> current =
      now.identity_or_generated ? std::nullopt : now.default_expr;
  // The comparison is textual. The server prints a string default with its cast, such as
  // 'x'::text, so a caller's plain 'x' counts as different and the same default is simply set
  // again.
  if (given(change.default_value)) {
    if (current != change.default_value)
      out.push_back(alter + col + " SET DEFAULT " + *change.default_value);
  } else if (current) {
    // Reached when the caller gives no default but the column has one: leaving the default out
    // means removing it, not keeping it.
    out.push_back(alter + col + " DROP DEFAULT");
  }
  return out;
}

// SQL Server stores a default as a constraint of its own, and refuses to alter the type of or drop
// a column that one still depends on. Its name is often generated, so the batch looks it up and
// drops it through dynamic SQL; without a default @df stays NULL and nothing is executed. It must
// be sent as one batch, since @df does not outlive it. Table and column stand inside N'...'
// strings, hence the doubled quotes.
std::string mssql_drop_default_batch(std::string_view table, std::string_view column) {
  const std::string lit = engines::mssql::mssql_quote_name_literal(table);
  return fmt::format(
      "DECLARE @df SYSNAME; SELECT @df = dc.name FROM sys.default_constraints dc JOIN sys.columns "
      "c ON dc.parent_object_id = c.object_id AND dc.parent_column_id = c.column_id WHERE "
      "c.object_id = OBJECT_ID(N'{}') AND c.name = N'{}'; IF @df IS NOT NULL EXEC(N'ALTER TABLE "
      "{} DROP CONSTRAINT ' + QUOTENAME(@df));",
      lit, core::doubled(column, '\''), lit);
}

// The order matters: the default constraint goes first because it would block ALTER COLUMN, the
// type is changed under the old name, then the column is renamed, and the default is added under
// the new name. The old default is dropped in every case, so a change without a default_value
// leaves the column with none. NULL or NOT NULL is always written out, because ALTER COLUMN does
// not keep the present setting when it is omitted.
std::vector<std::string> mssql_modify_column_statements(std::string_view table,
                                                        const ColumnChange& change) {
  const std::string t = engines::mssql::mssql_quote_name(table);
  std::vector<std::string> out = {
      mssql_drop_default_batch(table, change.old_name),
      fmt::format("ALTER TABLE {} ALTER COLUMN {} {}{}", t,
                  engines::quote_ident(records::DbType::mssql, change.old_name), change.col_type,
                  change.nullable ? " NULL" : " NOT NULL")};
  // sp_rename takes a quoted path as its first argument but the plain new name as its second:
  // brackets there would become part of the name. Both are string literals, so single quotes are
  // doubled.
  if (change.old_name != change.name)
    out.push_back(fmt::format(
        "EXEC sp_rename N'{}.{}', N'{}', N'COLUMN'",
        engines::mssql::mssql_quote_name_literal(table),
        core::doubled(engines::quote_ident(records::DbType::mssql, change.old_name), '\''),
        core::doubled(change.name, '\'')));
  // The constraint gets a name from the server, which is why mssql_drop_default_batch has to look
  // the name up later.
  if (given(change.default_value))
    out.push_back(fmt::format("ALTER TABLE {} ADD DEFAULT {} FOR {}", t, *change.default_value,
                              engines::quote_ident(records::DbType::mssql, change.name)));
  return out;
}

namespace {

// How long a change whose connection was lost waits for the server to
// answer again before it says the outcome cannot be known.
constexpr std::chrono::seconds kOutcomeWait{20};

// Removes differences that do not matter to MySQL: "DECIMAL(10, 2)" and "decimal(10,2)" both
// become "decimal(10,2)". The cast to unsigned char is needed because tolower is undefined for
// negative values.
std::string compact_type(std::string_view type) {
  std::string out;
  for (char c : type)
    if (c != ' ') out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return out;
}

// The answer to a column change whose connection was lost before the ALTER
// answered: the server may have made it before it went, so the table is
// read again (while the server comes back, within kOutcomeWait) and the
// answer says what it holds.
Error lost_change_outcome(const Connection& conn, const std::string& database,
                          const std::string& table, const ColumnChange& change,
                          const std::optional<MysqlColumnNow>& before, const Error& lost) {
  const std::string head =
      fmt::format("The connection to the server was lost while column '{}' was changed ({})",
                  change.old_name, lost.text());
  std::map<std::string, MysqlColumnNow> now;
  std::optional<Error> unread;
  // A steady clock, so that a change of the system time neither shortens nor stretches the wait.
  const auto until = std::chrono::steady_clock::now() + kOutcomeWait;
  for (;;) {
    try {
      now = mysql_columns_now(conn, database, table);
      // Forgets the failures of earlier rounds; a set `unread` after the loop means that no read
      // succeeded.
      unread.reset();
      break;
    } catch (const Error& e) {
      unread = e;
    }
    // Checked after the attempt, so the table is read at least once, and a slow attempt may end
    // past the limit. With the half-second pause, 20 seconds allow about 40 tries.
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  if (unread)
    return Error(
        fmt::format("{}; whether the change took effect cannot be known: the table could "
                    "not be read again ({}). Read the table again before you change it "
                    "again.",
                    head, unread->text()));
  const auto renamed = now.find(change.name);
  const auto old = now.find(change.old_name);
  // A rename is judged by names alone: only the new name present means it was made, only the old
  // one means it was not. When both or neither are there, the names prove nothing and the last
  // answer is given.
  if (change.name != change.old_name) {
    if (renamed != now.end() && old == now.end())
      return Error(
          fmt::format("{}; reading the table again shows that the change took effect: "
                      "column '{}' is now {}.",
                      head, change.name, renamed->second.column_type));
    if (old != now.end() && renamed == now.end())
      return Error(
          fmt::format("{}; reading the table again shows that the change did not take "
                      "effect: column '{}' is still {}.",
                      head, change.old_name, old->second.column_type));
  } else if (old != now.end() && before) {
    // Without a rename only the type can be evidence. Say the column was int and bigint was asked
    // for: a type other than int now means the change was made, and int means it was not. If int
    // was asked for and int is there, only other attributes were to change, and these are not
    // compared, so the result stays undecided.
    const std::string& type = old->second.column_type;
    if (type != before->column_type)
      return Error(
          fmt::format("{}; reading the table again shows that the change took effect: "
                      "column '{}' is now {}.",
                      head, change.name, type));
    if (compact_type(change.col_type) != compact_type(type))
      return Error(
          fmt::format("{}; reading the table again shows that the change did not take "
                      "effect: column '{}' is still {}.",
                      head, change.old_name, type));
  }
  return Error(
      fmt::format("{}; reading the table again cannot tell whether the change took "
                  "effect. Check column '{}' before you change it again.",
                  head, change.old_name));
}

}  // namespace

// Each engine needs a different amount of knowledge about the present column: SQL Server's batch
// looks up its default itself, PostgreSQL compares against the catalog to issue only what differs,
// and MySQL reads the column in order to repeat its attributes.
void modify_column(const records::Connection& conn, const std::string& database,
                   const std::string& table, const ColumnChange& change) {
  switch (conn.db_type) {
    case DbType::sqlite:
      throw Error("SQLite does not support altering columns.");
    case DbType::mssql:
      return mssql_run(conn, database, mssql_modify_column_statements(table, change));
    case DbType::postgres: {
      const auto s = connections::Session::open(conn, database);
      const std::string schema = pg_current_schema(*s);
      // PostgreSQL can roll back ALTER TABLE, so if a later statement fails, for example SET NOT
      // NULL on a column holding NULLs, the rename and type change before it are undone too.
      s->transaction([&] {
        // The select order must match the fields of PgColumnNow below. Booleans are cast to text,
        // which gives "true" or "false". attnum > 0 leaves out system columns, and attisdropped
        // those that were dropped but still have a catalog row.
        const auto rows = s->rows(
            "SELECT format_type(a.atttypid, a.atttypmod), t.typname, a.attnotnull::text, "
            "pg_get_expr(d.adbin, d.adrelid), (a.attidentity <> '' OR a.attgenerated <> '')::text "
            "FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid JOIN pg_namespace n ON "
            "n.oid = c.relnamespace JOIN pg_type t ON t.oid = a.atttypid LEFT JOIN pg_attrdef d ON "
            "d.adrelid = a.attrelid AND d.adnum = a.attnum WHERE n.nspname = $1 AND c.relname = $2 "
            "AND a.attname = $3 AND a.attnum > 0 AND NOT a.attisdropped",
            {schema, table, change.old_name});
        if (rows.rows.empty())
          throw Error(fmt::format("Column '{}' not found in table '{}'.", change.old_name, table));
        const auto& r = rows.rows[0];
        // The default is read with cell_at, which keeps a NULL as "no value";
        // pg_modify_column_statements relies on that to tell a column without a default from one
        // that has one.
        const PgColumnNow now{catalog::text_at(r, 0), catalog::text_at(r, 1),
                              catalog::text_at(r, 2) == "true", catalog::cell_at(r, 3),
                              catalog::text_at(r, 4) == "true"};
        for (const auto& sql : pg_modify_column_statements(pg_name(schema, table), change, now))
          s->execute(sql);
      });
      return;
    }
    default: {
      // Read before the ALTER for two uses: to carry attributes over into the new definition, and
      // to have a "before" to compare with if the connection is lost.
      const auto all = mysql_columns_now(conn, database, table);
      const auto it = all.find(change.old_name);
      // An unknown old name is not an error here: the definition is built from the caller's values
      // alone, and the server rejects the ALTER itself.
      const std::string def = mysql_column_definition(
          it == all.end() ? nullptr : &it->second, change.col_type, change.nullable,
          change.default_value, change.auto_increment, change.comment);
      try {
        query::mysql_exec(
            conn, database,
            fmt::format("ALTER TABLE {} CHANGE COLUMN {} {} {}{}", mysql_name(database, table),
                        quote_ident(DbType::mysql, change.old_name),
                        quote_ident(DbType::mysql, change.name), def,
                        mysql_position(change.after_column)));
      } catch (const Error& e) {
        // An error the server answered with is certain, so it goes on unchanged. Only a lost
        // connection leaves the result open, since MySQL commits an ALTER by itself and may have
        // finished it.
        if (!connections::connection_lost(e)) throw;
        throw lost_change_outcome(
            conn, database, table, change,
            it == all.end() ? std::nullopt : std::optional<MysqlColumnNow>(it->second), e);
      }
    }
  }
}

// auto_increment and after_column take effect in the MySQL branch alone, and the comment in the
// PostgreSQL and MySQL branches; the other engines get name, type, nullability and default.
void add_column(const records::Connection& conn, const std::string& database,
                const std::string& table, const std::string& name, const std::string& col_type,
                bool nullable, const std::optional<std::string>& default_value, bool auto_increment,
                const std::optional<std::string>& comment,
                const std::optional<std::string>& after_column) {
  const std::string null_clause = nullable ? "" : " NOT NULL";
  const std::string def = given(default_value) ? " DEFAULT " + *default_value : "";
  switch (conn.db_type) {
    case DbType::postgres: {
      const auto s = connections::Session::open(conn, database);
      const std::string schema = pg_current_schema(*s);
      const std::string col = quote_ident(DbType::postgres, name);
      // PostgreSQL sets a comment with a statement of its own. The transaction ties the two
      // together, so a failing COMMENT does not leave the new column behind.
      s->transaction([&] {
        s->execute(fmt::format("ALTER TABLE {} ADD COLUMN {} {}{}{}", pg_name(schema, table), col,
                               col_type, null_clause, def));
        if (given(comment))
          s->execute(fmt::format("COMMENT ON COLUMN {}.{} IS {}", pg_name(schema, table), col,
                                 engines::quote_literals({*comment})[0]));
      });
      return;
    }
    case DbType::sqlite:
      return sqlite_exec(
          conn,
          fmt::format("ALTER TABLE {} ADD COLUMN {} {}{}{}", quote_ident(DbType::sqlite, table),
                      quote_ident(DbType::sqlite, name), col_type, null_clause, def));
    case DbType::mssql:
      // Nullability is spelled out both ways, because for SQL Server an omitted NULL depends on
      // session and database settings.
      return mssql_run(
          conn, database,
          {fmt::format("ALTER TABLE {} ADD {} {}{}{}", engines::mssql::mssql_quote_name(table),
                       engines::quote_ident(records::DbType::mssql, name), col_type,
                       nullable ? " NULL" : " NOT NULL", def)});
    default:
      // The position clause has to come last, after the column's complete definition.
      query::mysql_exec(
          conn, database,
          fmt::format("ALTER TABLE {} ADD COLUMN {} {}{}{}{}{}{}", mysql_name(database, table),
                      quote_ident(DbType::mysql, name), col_type, null_clause, def,
                      auto_increment ? " AUTO_INCREMENT" : "",
                      given(comment) ? mysql_comment(*comment) : "", mysql_position(after_column)));
  }
}

void drop_column(const records::Connection& conn, const std::string& database,
                 const std::string& table, const std::string& name) {
  switch (conn.db_type) {
    case DbType::sqlite:
      throw Error("SQLite does not support dropping columns directly.");
    case DbType::postgres: {
      const auto s = connections::Session::open(conn, database);
      const std::string schema = pg_current_schema(*s);
      s->execute("ALTER TABLE " + pg_name(schema, table) + " DROP COLUMN " +
                 quote_ident(DbType::postgres, name));
      return;
    }
    case DbType::mssql:
      // The default's constraint must go before the column, which SQL Server will not drop while
      // the constraint refers to it.
      return mssql_run(
          conn, database,
          {mssql_drop_default_batch(table, name),
           fmt::format("ALTER TABLE {} DROP COLUMN {}", engines::mssql::mssql_quote_name(table),
                       engines::quote_ident(records::DbType::mssql, name))});
    default:
      query::mysql_exec(conn, database,
                        "ALTER TABLE " + mysql_name(database, table) + " DROP COLUMN " +
                            quote_ident(DbType::mysql, name));
  }
}

// Drops the existing key, adds a new one, or does both. pk_columns gives the key's column order;
// an empty list adds no key. modify_columns is applied by the MySQL branch alone, where
// AUTO_INCREMENT is tied to the key.
void set_primary_key(const records::Connection& conn, const std::string& database,
                     const std::string& table, bool drop_existing,
                     const std::vector<std::string>& pk_columns,
                     const std::vector<records::PkColumnDef>& modify_columns) {
  switch (conn.db_type) {
    case DbType::mssql:
      throw Error("Changing the primary key is not supported for SQL Server.");
    case DbType::sqlite:
      throw Error("SQLite does not support changing the primary key of an existing table.");
    case DbType::postgres: {
      const auto s = connections::Session::open(conn, database);
      const std::string schema = pg_current_schema(*s);
      if (!drop_existing && pk_columns.empty()) return;
      // Drop and add succeed or fail together: if the new columns hold duplicates or NULLs, ADD
      // PRIMARY KEY fails and the old key remains.
      s->transaction([&] {
        if (drop_existing) {
          // The constraint's name is looked up because it may have been chosen freely. A table
          // without a primary key gives no rows, so dropping is then a no-op.
          const auto rows = s->rows(
              "SELECT con.conname FROM pg_constraint con JOIN pg_class c ON c.oid = con.conrelid "
              "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE con.contype = 'p' AND "
              "n.nspname = $1 AND c.relname = $2",
              {schema, table});
          for (const auto& r : rows.rows)
            s->execute("ALTER TABLE " + pg_name(schema, table) + " DROP CONSTRAINT " +
                       quote_ident(DbType::postgres, catalog::text_at(r, 0)));
        }
        if (!pk_columns.empty())
          s->execute("ALTER TABLE " + pg_name(schema, table) + " ADD PRIMARY KEY (" +
                     core::join(catalog::quote_idents_pg(pk_columns), ", ") + ")");
      });
      return;
    }
    default: {
      // All clauses go into one ALTER TABLE. MySQL demands that an AUTO_INCREMENT column be a key,
      // so dropping the key in a statement of its own would be refused. Replacing the key by `id`
      // gives: DROP PRIMARY KEY, MODIFY COLUMN `id` int NOT NULL AUTO_INCREMENT, ADD PRIMARY KEY
      // (`id`).
      std::vector<std::string> clauses;
      if (drop_existing) clauses.push_back("DROP PRIMARY KEY");
      if (!modify_columns.empty()) {
        const auto all = mysql_columns_now(conn, database, table);
        for (const auto& c : modify_columns) {
          const auto it = all.find(c.name);
          // MySQL rejects a default on an AUTO_INCREMENT column, so it is withheld there. The
          // final `true` keeps the stored comment when the caller sends an empty one.
          clauses.push_back(
              "MODIFY COLUMN " + quote_ident(DbType::mysql, c.name) + " " +
              mysql_column_definition(it == all.end() ? nullptr : &it->second, c.col_type,
                                      c.nullable, c.auto_increment ? std::nullopt : c.default_value,
                                      c.auto_increment, c.comment, true));
        }
      }
      if (!pk_columns.empty())
        clauses.push_back("ADD PRIMARY KEY (" +
                          core::join(catalog::quote_idents_mysql(pk_columns), ", ") + ")");
      // With nothing to do, the statement would end after the table name, so no ALTER is sent.
      if (clauses.empty()) return;
      query::mysql_exec(
          conn, database,
          "ALTER TABLE " + mysql_name(database, table) + " " + core::join(clauses, ", "));
    }
  }
}

// The method is matched without regard to case, and its text reaches the SQL only if it is one of
// four known words. FULLTEXT and SPATIAL are kinds of index that stand in the place of UNIQUE, so
// `unique` is ignored for them; HASH and BTREE follow the column list, as in CREATE UNIQUE INDEX
// `n` ON ... (`a`) USING HASH. An unknown or absent method leaves the choice to the server.
std::string create_index_sql_mysql(std::string_view database, std::string_view table,
                                   std::string_view name, const std::vector<std::string>& columns,
                                   bool unique, const std::optional<std::string>& method) {
  const std::string m = method ? core::ascii_upper(*method) : "";
  const std::string head =
      fmt::format("{} ON {} ({})", quote_ident(DbType::mysql, name), mysql_name(database, table),
                  core::join(catalog::quote_idents_mysql(columns), ", "));
  const std::string u = unique ? "UNIQUE " : "";
  if (m == "FULLTEXT" || m == "SPATIAL") return "CREATE " + m + " INDEX " + head;
  if (m == "HASH" || m == "BTREE") return "CREATE " + u + "INDEX " + head + " USING " + m;
  return "CREATE " + u + "INDEX " + head;
}

// A clustered columnstore index covers the whole table and so takes no column list, while the
// nonclustered one does; neither can be UNIQUE, so the flag is not used for them. An unknown or
// absent method gives a plain NONCLUSTERED index.
std::string create_index_sql_mssql(std::string_view table, std::string_view name,
                                   const std::vector<std::string>& columns, bool unique,
                                   const std::optional<std::string>& method) {
  const std::string m = method ? core::ascii_upper(*method) : "";
  const std::string t = engines::mssql::mssql_quote_name(table);
  const std::string n = engines::quote_ident(records::DbType::mssql, name);
  const std::string cols = core::join(catalog::quote_idents_mssql(columns), ", ");
  const std::string u = unique ? "UNIQUE " : "";
  if (m == "CLUSTERED") return fmt::format("CREATE {}CLUSTERED INDEX {} ON {} ({})", u, n, t, cols);
  if (m == "CLUSTERED_COLUMNSTORE")
    return fmt::format("CREATE CLUSTERED COLUMNSTORE INDEX {} ON {}", n, t);
  if (m == "NONCLUSTERED_COLUMNSTORE")
    return fmt::format("CREATE NONCLUSTERED COLUMNSTORE INDEX {} ON {} ({})", n, t, cols);
  return fmt::format("CREATE {}NONCLUSTERED INDEX {} ON {} ({})", u, n, t, cols);
}

void create_index(const records::Connection& conn, const std::string& database,
                  const std::string& table, const std::string& name,
                  const std::vector<std::string>& columns, bool unique,
                  const std::optional<std::string>& method) {
  const std::string u = unique ? "UNIQUE " : "";
  switch (conn.db_type) {
    case DbType::postgres: {
      const auto s = connections::Session::open(conn, database);
      const std::string schema = pg_current_schema(*s);
      std::string using_clause;
      if (method) {
        // The method is written into the statement without quotes, so it may consist only of ASCII
        // letters, digits and underscores: "gin" passes, while "my method" and an empty text throw
        // before anything runs. An absent method omits USING, which PostgreSQL takes as a B-tree.
        const bool word =
            !method->empty() && std::all_of(method->begin(), method->end(), [](char ch) {
              return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                     (ch >= '0' && ch <= '9') || ch == '_';
            });
        if (!word) throw Error(fmt::format("Invalid index method: '{}'", *method));
        using_clause = " USING " + core::ascii_upper(*method);
      }
      s->execute(fmt::format("CREATE {}INDEX {} ON {}{} ({})", u,
                             quote_ident(DbType::postgres, name), pg_name(schema, table),
                             using_clause, core::join(catalog::quote_idents_pg(columns), ", ")));
      return;
    }
    case DbType::sqlite:
      // SQLite has no index methods, so `method` is not used. The PostgreSQL quoting of the column
      // list fits here because both engines put names in double quotes.
      return sqlite_exec(
          conn, fmt::format("CREATE {}INDEX {} ON {} ({})", u, quote_ident(DbType::sqlite, name),
                            quote_ident(DbType::sqlite, table),
                            core::join(catalog::quote_idents_pg(columns), ", ")));
    case DbType::mssql:
      return mssql_run(conn, database,
                       {create_index_sql_mssql(table, name, columns, unique, method)});
    default:
      query::mysql_exec(conn, database,
                        create_index_sql_mysql(database, table, name, columns, unique, method));
  }
}

}  // namespace quorsql::schema
