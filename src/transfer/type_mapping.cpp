/*
 * Turns a column type text of one engine into the type text of another, and tells whether the
 * column's form changes on the way. The source text is normalized, read by the source engine's
 * classifier into a TypeClass, adjusted for unsigned MySQL integers, and rendered in the target's
 * words. The change test takes the same path, then reads the rendered text back with the target's
 * classifier and compares the two classes. Classifiers and renderers therefore depend on each
 * other: a word that a renderer writes has to be one the target's classifier reads as intended.
 * Nothing is shared between calls.
 */
#include "transfer/type_mapping.hpp"

#include <algorithm>

#include <fmt/core.h>

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "engines/column_types.hpp"

namespace quorsql::transfer {
namespace {

namespace tc = type_class;

// The search resumes where the match was cut out, since the text behind it has moved up to that
// place; repeated words go too.
void erase_all(std::string& s, std::string_view what) {
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at))
    s.erase(at, what.size());
}

// Without a "(", find gives npos and substr keeps the whole text. Everything from the "(" on is
// dropped, words after the group included, so "TIMESTAMP(3) WITH TIME ZONE" gives "TIMESTAMP".
std::string base_name(std::string_view normalized) {
  return std::string(core::trim_ascii(normalized.substr(0, normalized.find('('))));
}

// The text between the first "(" and the last ")", none when either is
// missing or they stand the wrong way round.
std::optional<std::string_view> inside_parens(std::string_view s) {
  const size_t open = s.find('(');
  const size_t close = s.rfind(')');
  // The last test keeps the unsigned subtraction below from wrapping on a text such as ")(".
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open)
    return std::nullopt;
  // "()" gives an empty view, not none; type_args tests for that separately.
  return s.substr(open + 1, close - open - 1);
}

// The result has at least one piece, even for an empty text, and enum_set_text_length subtracts
// one from the count on the strength of that. The pieces are views into the caller's text and must
// not outlive it.
std::vector<std::string_view> split_commas(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    const size_t comma = s.find(',');
    out.push_back(s.substr(0, comma));
    if (comma == std::string_view::npos) return out;
    s.remove_prefix(comma + 1);
  }
}

// None for "VARCHAR" and for "NVARCHAR(MAX)" alike, because MAX is not a number; the render
// functions then take a varchar as unlimited.
std::optional<uint32_t> first_arg(std::string_view normalized) {
  const auto args = type_args(normalized);
  if (args.empty()) return std::nullopt;
  return args.front();
}

// A missing scale counts as 0, so DECIMAL(10) gives (10,0), while a plain DECIMAL gives none and
// leaves the choice to render_decimal.
std::optional<std::pair<uint32_t, uint32_t>> precision_scale(std::string_view normalized) {
  const auto args = type_args(normalized);
  if (args.empty()) return std::nullopt;
  return std::pair{args[0], args.size() > 1 ? args[1] : 0u};
}

bool is_one_of(std::string_view s, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), s) != names.end();
}

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// Unsigned MySQL integers keep their range on engines without unsigned types.
TypeClass widen_unsigned(TypeClass c) {
  // The pointer is null for every other class, so an unsigned decimal or float comes back as it
  // was.
  auto* i = std::get_if<tc::Integer>(&c);
  if (i == nullptr) return c;
  // The largest value, 18446744073709551615, has 20 digits and overflows a signed 8-byte integer.
  if (i->bytes == 8) return tc::Decimal{std::pair{20u, 0u}};
  if (i->bytes == 4) return tc::Integer{8};
  if (i->bytes == 2) return tc::Integer{4};
  // One and three bytes can stay: render_integer writes them as SMALLINT and INTEGER (INT on SQL
  // Server), which have room for 255 and 16777215.
  return c;
}

// SQLite's NUMERIC affinity keeps 15 significant digits; a wider decimal
// goes into a TEXT column, which keeps the value's exact text. A narrower
// one keeps its precision and scale in the declared type (the affinity is
// the same), so that a copy out of SQLite gets them back.
constexpr uint32_t kSqliteExactDigits = 15;

std::string render_decimal(const tc::Decimal& d, DbType target) {
  if (target == DbType::sqlite) {
    if (!d.precision_scale || d.precision_scale->first > kSqliteExactDigits) return "TEXT";
    const auto [p, s] = *d.precision_scale;
    // A precision of 0 is raised to 1 and the scale is held to that raised precision: (10,2) gives
    // NUMERIC(10,2), (0,0) gives NUMERIC(1,0).
    return fmt::format("NUMERIC({},{})", std::max(p, 1u), std::min(s, std::max(p, 1u)));
  }
  // A decimal without a precision holds any value: the widest the target has.
  if (!d.precision_scale && target == DbType::postgres) return "NUMERIC";
  // The fallback serves the MySQL family and SQL Server only, as SQLite and PostgreSQL have
  // returned by now when the precision is missing.
  auto [p, s] = d.precision_scale.value_or(records::is_mysql_family(target) ? std::pair{65u, 30u}
                                                                            : std::pair{38u, 10u});
  const uint32_t max_p = records::is_mysql_family(target) ? 65
                         : target == DbType::postgres     ? 1000
                                                          : 38;
  // The precision is limited first because the scale is then held to the limited value. (50,45)
  // becomes DECIMAL(38,38) on SQL Server; on MySQL the precision stays 50 and the scale drops to
  // 30.
  p = std::clamp(p, 1u, max_p);
  s = std::min(s, p);
  if (records::is_mysql_family(target)) s = std::min(s, 30u);
  return fmt::format("{}({},{})", target == DbType::postgres ? "NUMERIC" : "DECIMAL", p, s);
}

// A missing length means one character here, as in SQL's plain CHAR; render_varchar reads the same
// absence as "no limit".
std::string render_char(const tc::Char& c, DbType target) {
  if (target == DbType::sqlite) return "TEXT";
  if (target == DbType::postgres)
    return fmt::format("CHAR({})", std::clamp(c.length.value_or(1), 1u, 10485760u));
  if (target == DbType::mssql) {
    // NCHAR ends at 4000 characters, so a longer column loses its fixed length rather than its
    // text.
    if (c.length && *c.length > 4000) return "NVARCHAR(MAX)";
    return fmt::format("NCHAR({})", std::max(c.length.value_or(1), 1u));
  }
  const uint32_t n = std::max(c.length.value_or(1), 1u);
  // MySQL's CHAR ends at 255 characters. At four bytes each, 16383 characters take 65532 bytes,
  // which still fits the 65535-byte row limit; from 16384 on only a LONGTEXT will do.
  if (n < 256) return fmt::format("CHAR({})", n);
  if (n < 16384) return fmt::format("VARCHAR({})", n);
  return "LONGTEXT";
}

std::string render_varchar(const tc::Varchar& v, DbType target) {
  if (target == DbType::sqlite) return "TEXT";
  if (target == DbType::postgres) {
    if (!v.length) return "TEXT";
    return fmt::format("VARCHAR({})", std::clamp(*v.length, 1u, 10485760u));
  }
  if (target == DbType::mssql) {
    if (!v.length || *v.length > 4000) return "NVARCHAR(MAX)";
    return fmt::format("NVARCHAR({})", std::max(*v.length, 1u));
  }
  // The same limit as in render_char; a varchar without a length lands here too.
  if (!v.length || *v.length >= 16384) return "LONGTEXT";
  return fmt::format("VARCHAR({})", std::max(*v.length, 1u));
}

std::string render_integer(const tc::Integer& i, DbType target) {
  switch (target) {
    case DbType::postgres:
      // PostgreSQL has no one-byte or three-byte integer, so each takes the next wider type.
      return i.bytes <= 2 ? "SMALLINT" : i.bytes <= 4 ? "INTEGER" : "BIGINT";
    case DbType::sqlite: {
      // SQLite stores every integer in up to 8 bytes but keeps the declared
      // name, so a narrower one is named by its width (the INT1 to INT4 that
      // MySQL and PostgreSQL read too) and a copy back gets it again. 0 to
      // 255 needs two bytes where the target is signed.
      if (i.bytes >= 8) return "INTEGER";
      return "INT" + std::to_string(i.is_unsigned && i.bytes == 1 ? 2 : i.bytes);
    }
    case DbType::mssql:
      // SQL Server's TINYINT holds 0 to 255 and would refuse a negative value, so a signed single
      // byte goes into SMALLINT.
      return i.bytes <= 2 ? "SMALLINT" : i.bytes <= 4 ? "INT" : "BIGINT";
    default: {
      const char* word = i.bytes == 1   ? "TINYINT"
                         : i.bytes == 2 ? "SMALLINT"
                         : i.bytes == 3 ? "MEDIUMINT"
                         : i.bytes == 4 ? "INT"
                                        : "BIGINT";
      return i.is_unsigned ? std::string(word) + " UNSIGNED" : std::string(word);
    }
  }
}

// One word per target: MySQL family, PostgreSQL, SQLite, SQL Server.
std::string pick(DbType target, const char* mysql, const char* pg, const char* sqlite,
                 const char* mssql) {
  // MySQL and MariaDB share the default branch.
  switch (target) {
    case DbType::postgres:
      return pg;
    case DbType::sqlite:
      return sqlite;
    case DbType::mssql:
      return mssql;
    default:
      return mysql;
  }
}

}  // namespace

// Upper-casing comes first because the searches below, and the classifiers' name lists, are in
// upper case. "varchar(10) character set utf8mb4 collate utf8mb4_bin" ends as "VARCHAR(10)".
std::string normalize_type_text(std::string_view type) {
  std::string s = core::ascii_upper(core::trim_ascii(type));
  if (const size_t at = s.find(" CHARACTER SET"); at != std::string::npos) s.resize(at);
  if (const size_t at = s.find(" COLLATE"); at != std::string::npos) s.resize(at);
  // The leading space belongs to each pattern: it keeps " SIGNED" from matching inside "UNSIGNED"
  // and leaves no gap behind, so "INT(10) UNSIGNED ZEROFILL" becomes "INT(10)".
  erase_all(s, " UNSIGNED");
  erase_all(s, " ZEROFILL");
  erase_all(s, " SIGNED");
  return std::string(core::trim_ascii(s));
}

// A piece that does not parse as a number is skipped, not reported: "DECIMAL(10, 2)" gives 10 and
// 2, "NVARCHAR(MAX)" gives an empty list.
std::vector<uint32_t> type_args(std::string_view type) {
  std::vector<uint32_t> out;
  const auto inner = inside_parens(type);
  if (!inner || inner->empty()) return out;
  for (auto piece : split_commas(*inner))
    if (auto n = core::parse_integer<uint32_t>(core::trim_ascii(piece))) out.push_back(*n);
  return out;
}

uint32_t enum_set_text_length(std::string_view type, bool is_set) {
  const auto inner = inside_parens(type);
  if (!inner) return 255;
  const auto pieces = split_commas(*inner);
  uint64_t total = 0;
  uint64_t longest = 0;
  for (auto piece : pieces) {
    piece = core::trim_ascii(piece);
    while (!piece.empty() && piece.front() == '\'') piece.remove_prefix(1);
    while (!piece.empty() && piece.back() == '\'') piece.remove_suffix(1);
    // Code points are counted because a VARCHAR length is in characters, not bytes.
    const uint64_t n = core::utf8_code_points(piece);
    total += n;
    longest = std::max(longest, n);
  }
  // A SET value may name all its members, joined by commas, while an ENUM value is one of them.
  // For 'a','bc','d' that makes 4 + 2 = 6 for a SET and 2 for an ENUM.
  uint64_t len = is_set ? total + pieces.size() - 1 : longest;
  // A list holding only the empty string would give a length of 0, so it falls back to the width
  // used when there is no list.
  if (len == 0) len = 255;
  return static_cast<uint32_t>(std::min<uint64_t>(len, 65535));
}

TypeClass classify_mysql_type(std::string_view t) {
  const std::string b = base_name(t);
  if (is_one_of(b, {"BOOL", "BOOLEAN"})) return tc::Boolean{};
  // MySQL's BOOLEAN is a synonym of TINYINT(1), so that width alone is read as a flag; TINYINT(4)
  // stays a one-byte integer. type_changes undoes this reading for its comparison.
  if (b == "TINYINT") return contains(t, "(1)") ? TypeClass{tc::Boolean{}} : tc::Integer{1};
  if (b == "BIT") {
    const auto n = first_arg(t);
    // BIT without a width is BIT(1), a flag. Wider ones hold up to 64 bits and are carried as an
    // 8-byte integer.
    return !n || *n == 1 ? TypeClass{tc::Boolean{}} : tc::Integer{8};
  }
  // YEAR runs to 2155, which needs two bytes.
  if (is_one_of(b, {"SMALLINT", "YEAR"})) return tc::Integer{2};
  if (b == "MEDIUMINT") return tc::Integer{3};
  if (is_one_of(b, {"INT", "INTEGER"})) return tc::Integer{4};
  if (is_one_of(b, {"BIGINT", "SERIAL"})) return tc::Integer{8};
  if (b == "FLOAT") return tc::Float{4};
  if (is_one_of(b, {"REAL", "DOUBLE", "DOUBLE PRECISION"})) return tc::Float{8};
  if (is_one_of(b, {"DECIMAL", "NUMERIC", "DEC", "FIXED"})) return tc::Decimal{precision_scale(t)};
  if (is_one_of(b, {"CHAR", "NCHAR", "CHARACTER"})) return tc::Char{first_arg(t)};
  if (is_one_of(b, {"VARCHAR", "NVARCHAR", "VARCHAR2", "CHARACTER VARYING"}))
    return tc::Varchar{first_arg(t)};
  if (b == "TINYTEXT") return tc::Varchar{255};
  if (b == "ENUM") return tc::Varchar{enum_set_text_length(t, false)};
  if (b == "SET") return tc::Varchar{enum_set_text_length(t, true)};
  if (is_one_of(b, {"INET4", "INET6"})) return tc::Varchar{45};
  if (is_one_of(b, {"TEXT", "MEDIUMTEXT", "LONGTEXT"})) return tc::Text{};
  if (b == "DATE") return tc::Date{};
  if (b == "TIME") return tc::Time{};
  if (is_one_of(b, {"DATETIME", "TIMESTAMP"})) return tc::DateTime{};
  // A key part counts the bytes the column holds.
  if (is_one_of(b, {"VARBINARY", "BINARY"}) && first_arg(t)) return tc::Binary{first_arg(t)};
  // Comes after the test for a stated length, which this branch would lose; the other bytes types
  // are classed without one.
  if (engines::is_binary_type(DbType::mysql, t)) return tc::Binary{};
  if (b == "JSON") return tc::Json{};
  if (b == "UUID") return tc::Uuid{};
  // Unknown names become text so that the copy always has a type to create; is_stand_in relies on
  // this fallback to report them as changed.
  return tc::Text{};
}

TypeClass classify_pg_type(std::string_view t) {
  const std::string b = base_name(t);
  if (is_one_of(b, {"BOOL", "BOOLEAN"})) return tc::Boolean{};
  // The serial names are integers with a default from a sequence; only the integer is a matter of
  // type, so they join the plain ones.
  if (is_one_of(b, {"INT2", "SMALLINT", "SMALLSERIAL", "SERIAL2"})) return tc::Integer{2};
  if (is_one_of(b, {"INT", "INT4", "INTEGER", "SERIAL", "SERIAL4"})) return tc::Integer{4};
  // An OID is an unsigned four-byte number, up to 4294967295, and so needs the 8-byte class.
  if (is_one_of(b, {"INT8", "BIGINT", "BIGSERIAL", "SERIAL8", "OID"})) return tc::Integer{8};
  if (is_one_of(b, {"REAL", "FLOAT4"})) return tc::Float{4};
  if (is_one_of(b, {"FLOAT", "FLOAT8", "DOUBLE PRECISION"})) return tc::Float{8};
  if (is_one_of(b, {"NUMERIC", "DECIMAL"})) return tc::Decimal{precision_scale(t)};
  // PostgreSQL keeps money as an 8-byte count of cents; its largest value, 92233720368547758.07,
  // has 19 digits with two after the point.
  if (b == "MONEY") return tc::Decimal{std::pair{19u, 2u}};
  if (is_one_of(b, {"CHAR", "BPCHAR", "CHARACTER"})) return tc::Char{first_arg(t)};
  if (is_one_of(b, {"VARCHAR", "CHARACTER VARYING"})) return tc::Varchar{first_arg(t)};
  // A bit string gets one character of length for each bit, so BIT(16) gives a varchar of 16.
  if (is_one_of(b, {"BIT", "VARBIT", "BIT VARYING"}))
    return tc::Varchar{std::clamp(first_arg(t).value_or(64), 1u, 8000u)};
  if (is_one_of(b, {"INET", "CIDR", "MACADDR", "MACADDR8"})) return tc::Varchar{45};
  if (b == "INTERVAL") return tc::Varchar{64};
  if (is_one_of(b, {"TEXT", "NAME", "CITEXT"})) return tc::Text{};
  if (b == "DATE") return tc::Date{};
  if (is_one_of(b, {"TIME", "TIMETZ", "TIME WITH TIME ZONE", "TIME WITHOUT TIME ZONE"}))
    return tc::Time{};
  if (is_one_of(b, {"TIMESTAMP", "TIMESTAMPTZ", "TIMESTAMP WITH TIME ZONE",
                    "TIMESTAMP WITHOUT TIME ZONE"}))
    return tc::DateTime{};
  if (b == "VARBINARY" && first_arg(t)) return tc::Binary{first_arg(t)};
  if (engines::is_binary_type(DbType::postgres, t)) return tc::Binary{};
  if (is_one_of(b, {"JSON", "JSONB"})) return tc::Json{};
  if (b == "UUID") return tc::Uuid{};
  if (b == "XML") return tc::Xml{};
  // Types with no class of their own end here, for example "INTEGER[]", whose name matches none of
  // the lists.
  return tc::Text{};
}

// Exact names are tested before the substring rules, since SQLite accepts any word as a type. A
// name moved below them could be caught by its spelling alone.
TypeClass classify_sqlite_type(std::string_view t) {
  const std::string b = base_name(t);
  // The spelling of a bytes key column the copy gave a width.
  if (b == "VARBINARY" && first_arg(t)) return tc::Binary{first_arg(t)};
  if (engines::is_binary_type(DbType::sqlite, t)) return tc::Binary{};
  if (is_one_of(b, {"BOOL", "BOOLEAN"})) return tc::Boolean{};
  if (b == "DATE") return tc::Date{};
  if (b == "TIME") return tc::Time{};
  if (is_one_of(b, {"DATETIME", "TIMESTAMP"})) return tc::DateTime{};
  if (b == "JSON") return tc::Json{};
  if (b == "UUID") return tc::Uuid{};
  if (is_one_of(b, {"DECIMAL", "NUMERIC"})) return tc::Decimal{precision_scale(t)};
  // The widths a copy into SQLite names; any other integer may hold 8 bytes.
  if (is_one_of(b, {"INT1", "INT2", "INT3", "INT4"})) return tc::Integer{b[3] - '0'};
  // INT is looked for before CHAR and REAL, the order SQLite itself uses to choose an affinity, so
  // a name containing both counts as an integer.
  if (contains(b, "INT")) return tc::Integer{8};
  if (contains(b, "CHAR") || contains(b, "CLOB") || contains(b, "TEXT")) {
    if (auto n = first_arg(t)) return tc::Varchar{*n};
    return tc::Text{};
  }
  if (contains(b, "REAL") || contains(b, "FLOA") || contains(b, "DOUB")) return tc::Float{8};
  return tc::Text{};
}

TypeClass classify_mssql_type(std::string_view t) {
  const std::string b = base_name(t);
  if (b == "BIT") return tc::Boolean{};
  // 0 to 255: unsigned where the target has unsigned types.
  if (b == "TINYINT") return tc::Integer{1, true};
  if (b == "SMALLINT") return tc::Integer{2};
  if (is_one_of(b, {"INT", "INTEGER"})) return tc::Integer{4};
  if (b == "BIGINT") return tc::Integer{8};
  if (b == "REAL") return tc::Float{4};
  if (is_one_of(b, {"FLOAT", "DOUBLE PRECISION"})) return tc::Float{8};
  if (is_one_of(b, {"DECIMAL", "NUMERIC"})) return tc::Decimal{precision_scale(t)};
  // Both money types are integers counting ten-thousandths: the 8-byte one reaches
  // 922337203685477.5807 (19 digits), the 4-byte one 214748.3647 (10 digits).
  if (b == "MONEY") return tc::Decimal{std::pair{19u, 4u}};
  if (b == "SMALLMONEY") return tc::Decimal{std::pair{10u, 4u}};
  if (is_one_of(b, {"CHAR", "NCHAR"})) return tc::Char{first_arg(t)};
  // VARCHAR(MAX) has no number to read and so becomes a varchar without a length, which stands for
  // unlimited text.
  if (is_one_of(b, {"VARCHAR", "NVARCHAR", "SYSNAME"})) return tc::Varchar{first_arg(t)};
  if (is_one_of(b, {"TEXT", "NTEXT"})) return tc::Text{};
  if (b == "DATE") return tc::Date{};
  if (b == "TIME") return tc::Time{};
  // The class has no room for the offset of a DATETIMEOFFSET; is_stand_in names that type so the
  // loss is reported.
  if (is_one_of(b, {"DATETIME", "DATETIME2", "SMALLDATETIME", "DATETIMEOFFSET"}))
    return tc::DateTime{};
  if (engines::is_binary_type(DbType::mssql, t)) return tc::Binary{};
  if (b == "UNIQUEIDENTIFIER") return tc::Uuid{};
  if (b == "XML") return tc::Xml{};
  return tc::Text{};
}

// The visitor has one overload for each member of the variant and no catch-all, so a class added
// to TypeClass does not compile until it is given its words here.
std::string render_type_class(const TypeClass& c, DbType target) {
  struct Render {
    DbType t;
    std::string operator()(const tc::Boolean&) const {
      return pick(t, "TINYINT(1)", "BOOLEAN", "INTEGER", "BIT");
    }
    std::string operator()(const tc::Integer& i) const { return render_integer(i, t); }
    std::string operator()(const tc::Float& f) const {
      // SQLite's REAL is always 8 bytes, whereas PostgreSQL's and SQL Server's is the 4-byte type.
      if (f.bytes == 4) return pick(t, "FLOAT", "REAL", "REAL", "REAL");
      return pick(t, "DOUBLE", "DOUBLE PRECISION", "REAL", "FLOAT(53)");
    }
    std::string operator()(const tc::Decimal& d) const { return render_decimal(d, t); }
    std::string operator()(const tc::Char& ch) const { return render_char(ch, t); }
    std::string operator()(const tc::Varchar& v) const { return render_varchar(v, t); }
    std::string operator()(const tc::Text&) const {
      return pick(t, "LONGTEXT", "TEXT", "TEXT", "NVARCHAR(MAX)");
    }
    std::string operator()(const tc::Date&) const {
      return pick(t, "DATE", "DATE", "TEXT", "DATE");
    }
    std::string operator()(const tc::Time&) const {
      // MySQL's plain TIME and DATETIME drop fractions of a second; the (6) keeps microseconds.
      return pick(t, "TIME(6)", "TIME", "TEXT", "TIME");
    }
    std::string operator()(const tc::DateTime&) const {
      // DATETIME rather than TIMESTAMP for the MySQL family, whose TIMESTAMP ends in 2038.
      return pick(t, "DATETIME(6)", "TIMESTAMP", "TEXT", "DATETIME2");
    }
    std::string operator()(const tc::Binary& b) const {
      // The family cannot index a whole LONGBLOB without a prefix length, so a known width is kept
      // for columns that serve as keys.
      if (b.length && records::is_mysql_family(t)) return fmt::format("VARBINARY({})", *b.length);
      return pick(t, "LONGBLOB", "BYTEA", "BLOB", "VARBINARY(MAX)");
    }
    std::string operator()(const tc::Json&) const {
      // PostgreSQL's json keeps the text as it came; jsonb would rewrite it.
      return pick(t, "JSON", "JSON", "TEXT", "NVARCHAR(MAX)");
    }
    std::string operator()(const tc::Uuid&) const {
      return pick(t, "CHAR(36)", "UUID", "TEXT", "UNIQUEIDENTIFIER");
    }
    std::string operator()(const tc::Xml&) const {
      return pick(t, "LONGTEXT", "XML", "TEXT", "XML");
    }
  };
  return std::visit(Render{target}, c);
}

namespace {
// Expects normalized text, as the classifiers do; MySQL and MariaDB share the default.
TypeClass classify_for(DbType engine, std::string_view normalized) {
  switch (engine) {
    case DbType::postgres:
      return classify_pg_type(normalized);
    case DbType::sqlite:
      return classify_sqlite_type(normalized);
    case DbType::mssql:
      return classify_mssql_type(normalized);
    default:
      return classify_mysql_type(normalized);
  }
}
}  // namespace

// For example, "int(10) unsigned" from MySQL to PostgreSQL is normalized to "INT(10)", classed as
// a 4-byte integer, widened to 8 bytes and written as BIGINT.
std::string transfer_map_type(DbType source, DbType target, std::string_view source_type) {
  // Going through a class would drop the sign, character set and collation, so engines of one SQL
  // skip it.
  if (source == target || (records::is_mysql_family(source) && records::is_mysql_family(target)))
    return std::string(source_type);
  TypeClass c = classify_for(source, normalize_type_text(source_type));
  // Looked for before normalizing, which removes " UNSIGNED".
  if (records::is_mysql_family(source) && core::icontains_ascii(source_type, "unsigned"))
    c = widen_unsigned(c);
  // MySQL's TIME is a duration of up to 838 hours; PostgreSQL's time stops
  // at 24 hours.
  if (records::is_mysql_family(source) && target == DbType::postgres &&
      std::holds_alternative<tc::Time>(c))
    return "INTERVAL";
  return render_type_class(c, target);
}

namespace {

// A type the classifier reads as an approximation: its values arrive, its
// rules do not.
bool is_stand_in(DbType engine, std::string_view normalized) {
  const std::string b = base_name(normalized);
  switch (engine) {
    case DbType::postgres:
      // The real text types leave first; otherwise the test for the Text class below would report
      // a plain TEXT column as an approximation.
      if (is_one_of(
              b, {"TEXT", "NAME", "CHAR", "BPCHAR", "CHARACTER", "VARCHAR", "CHARACTER VARYING"}))
        return false;
      // Everything else the classifier puts into text is a type of its own.
      if (std::holds_alternative<tc::Text>(classify_pg_type(normalized))) return true;
      // These do get a class other than Text, but only a near one: MONEY travels as a decimal, OID
      // as an integer, JSONB as plain JSON.
      return is_one_of(b, {"BIT", "VARBIT", "BIT VARYING", "INET", "CIDR", "MACADDR", "MACADDR8",
                           "INTERVAL", "MONEY", "OID", "JSONB", "TIMESTAMPTZ",
                           "TIMESTAMP WITH TIME ZONE", "TIMETZ", "TIME WITH TIME ZONE"});
    case DbType::sqlite:
      return false;
    case DbType::mssql:
      if (is_one_of(b, {"TEXT", "NTEXT"})) return false;
      if (std::holds_alternative<tc::Text>(classify_mssql_type(normalized))) return true;
      return is_one_of(b, {"MONEY", "SMALLMONEY", "DATETIMEOFFSET", "TIMESTAMP", "ROWVERSION"});
    default: {
      if (is_one_of(b, {"TEXT", "MEDIUMTEXT", "LONGTEXT"})) return false;
      if (std::holds_alternative<tc::Text>(classify_mysql_type(normalized))) return true;
      // BIT(1) arrives as the flag it is, while BIT(8) is carried as a number and counts as an
      // approximation.
      if (b == "BIT") return !std::holds_alternative<tc::Boolean>(classify_mysql_type(normalized));
      return is_one_of(b, {"ENUM", "SET", "YEAR", "INET4", "INET6", "VECTOR"});
    }
  }
  return false;
}

// A varchar without a length holds any text.
TypeClass comparable(TypeClass c) {
  // Lets equal types with different spellings match: PostgreSQL's TEXT becomes NVARCHAR(MAX),
  // which reads back as a varchar without a length and would otherwise differ in kind.
  if (const auto* v = std::get_if<tc::Varchar>(&c); v != nullptr && !v->length) return tc::Text{};
  return c;
}

// `to` holds every value of `from`, of the same kind.
bool holds_as_itself(const TypeClass& from, const TypeClass& to) {
  // Once the kinds are equal, the std::get calls below cannot throw.
  if (from.index() != to.index()) return false;
  if (const auto* f = std::get_if<tc::Integer>(&from))
    return std::get<tc::Integer>(to).bytes >= f->bytes;
  if (const auto* f = std::get_if<tc::Float>(&from))
    return std::get<tc::Float>(to).bytes >= f->bytes;
  if (const auto* f = std::get_if<tc::Decimal>(&from)) {
    const auto& t = std::get<tc::Decimal>(to).precision_scale;
    if (!t) return true;
    if (!f->precision_scale) return false;
    // Digits before and after the point are compared apart, as the total precision alone can
    // mislead: (12,2) needs ten places before the point and (12,4) offers eight.
    return t->first - t->second >= f->precision_scale->first - f->precision_scale->second &&
           t->second >= f->precision_scale->second;
  }
  // Equal, not merely long enough: a fixed-length column pads its values, so a longer one would
  // hold different text.
  if (const auto* f = std::get_if<tc::Char>(&from))
    return std::get<tc::Char>(to).length == f->length;
  // Both lengths are present here, because comparable has turned varchars without one into Text.
  if (const auto* f = std::get_if<tc::Varchar>(&from))
    return std::get<tc::Varchar>(to).length >= f->length;
  return true;
}

}  // namespace

bool type_changes(DbType source, DbType target, std::string_view source_type) {
  if (source == target || (records::is_mysql_family(source) && records::is_mysql_family(target)))
    return false;
  const std::string normalized = normalize_type_text(source_type);
  // Has to precede the comparison of classes. A PostgreSQL INTERVAL is classed as a varchar of 64,
  // written as VARCHAR(64) for MySQL and read back the same, so by class alone it would seem
  // unchanged.
  if (is_stand_in(source, normalized)) return true;
  TypeClass from = classify_for(source, normalized);
  // TINYINT(1) reads as a flag but holds -128 to 127: a boolean narrows it.
  if (records::is_mysql_family(source) && base_name(normalized) == "TINYINT") from = tc::Integer{1};
  // Widened just as transfer_map_type does, so BIGINT UNSIGNED is compared as a decimal (20,0)
  // with the NUMERIC(20,0) PostgreSQL gets, and no change is reported.
  if (records::is_mysql_family(source) && core::icontains_ascii(source_type, "unsigned"))
    from = widen_unsigned(from);
  // The mapped text is judged by what the target's classifier makes of it: a PostgreSQL DATE
  // becomes TEXT on SQLite, reads back as text and counts as changed.
  const std::string mapped = transfer_map_type(source, target, source_type);
  return !holds_as_itself(comparable(from),
                          comparable(classify_for(target, normalize_type_text(mapped))));
}

}  // namespace quorsql::transfer
