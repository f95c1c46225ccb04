/*
 * Works out, for each column, the default the destination will get and hands it out as an inline
 * clause, as ALTER TABLE statements or as notes. All three forms ask destination_default, so a
 * note describes the same result that a statement writes. Between engines the source expression is
 * translated, narrowed to what the other dialect reads, and written anew as a literal; between
 * equal engines it passes unchanged. The MySQL rule on refused literals is applied last, to both
 * paths.
 */
#include "transfer/destination_defaults.hpp"

#include <fmt/core.h>

#include "core/codec.hpp"
#include "core/text.hpp"
#include "engines/column_types.hpp"
#include "engines/quote.hpp"
#include "transfer/copy_statements.hpp"
#include "transfer/default_translation.hpp"
#include "transfer/type_mapping.hpp"

namespace quorsql::transfer {

namespace {

// Engines whose SQL differs: defaults are then limited to what the
// destination is known to read.
bool crosses_dialects(records::DbType source, records::DbType destination) {
  // MySQL and MariaDB count as one dialect: a copy between them still goes through
  // translate_default, but skips clock_default and portable_default.
  return source != destination &&
         !(records::is_mysql_family(source) && records::is_mysql_family(destination));
}

// False for an absent value as well, so callers test for absence separately.
bool is_null_text(const std::optional<std::string>& e) {
  return e && core::iequals_ascii(core::trim_ascii(*e), "NULL");
}

// The column's default as the source has it (none: no default, NULL
// included) and as the destination gets it (none: it gets none).
struct DestinationDefault {
  // Source set with expr empty means the default is lost, which transfer_default_notes reports.
  // Both empty means there was nothing to carry over.
  std::optional<std::string> source;
  std::optional<std::string> expr;
};

DestinationDefault destination_default(const records::ColumnInfo& column, records::DbType source,
                                       records::DbType destination, std::string_view target_type) {
  DestinationDefault out;
  // A counter leaves with both fields empty, so it yields no clause, no statement and no note.
  if (column.auto_increment) return out;
  out.source = source_default_expr(column, source);
  // Returns a fresh value instead of out, because out.source may already hold the text NULL and
  // would otherwise be reported as a dropped default.
  if (!out.source || is_null_text(out.source)) return {};
  if (source == destination) {
    out.expr = out.source;
  } else {
    auto e = translate_default(*out.source, target_type, destination);
    // A default that translates to NULL equals having none, so the source text is forgotten too
    // and no note appears.
    if (is_null_text(e)) return {};
    // The clock is read before translate_default drops the casts that tell
    // ('now'::text)::date from a timestamp.
    if (crosses_dialects(source, destination)) {
      const auto clock = clock_default(*out.source, target_type, destination);
      // A clock default wins even where translate_default found nothing. Otherwise the translated
      // text must pass portable_default, and a missing translation stays missing.
      e = clock ? clock : e ? portable_default(*e, target_type, destination) : std::nullopt;
    }
    // A text literal cannot carry a NUL byte to a bytes column: bytea's
    // hex form and SQLite's X'..' can. A MySQL-family literal holds the
    // bytes themselves.
    const bool bytes_column =
        records::is_mysql_family(source) &&
        (destination == records::DbType::postgres || destination == records::DbType::sqlite) &&
        engines::is_binary_type(destination, target_type);
    // Example: a default whose value is the single byte A becomes '\x41'::bytea on PostgreSQL and
    // X'41' on SQLite. Without a decoded value, the expression takes the requote_default_literal
    // path below.
    const auto bytes = e && bytes_column ? default_literal_value(*e, source) : std::nullopt;
    if (bytes && destination == records::DbType::postgres)
      e = "'\\x" + core::hex_encode(*bytes) + "'::bytea";
    else if (bytes)
      e = "X'" + core::hex_encode_upper(*bytes) + "'";
    else if (e)
      e = requote_default_literal(*e, source, destination);
    out.expr = std::move(e);
  }
  // Checked for equal engines too. Only expr is cleared: source stays, so that a copy between
  // engines can still note the loss.
  if (out.expr && mysql_default_forbidden(destination, target_type, *out.expr)) out.expr.reset();
  return out;
}

// Searches anywhere in the text and without case, so a schema prefix as in pg_catalog.nextval('s')
// is found as well.
bool is_sequence_default(std::string_view expr) {
  return core::ascii_lower(expr).find("nextval(") != std::string::npos;
}

// current_timestamp() and CURRENT_TIMESTAMP are one function.
bool same_function_text(std::string_view a, std::string_view b) {
  // One trailing pair of parentheses is cut from each side before comparing. now() against
  // CURRENT_TIMESTAMP still differs, so that pair does get its note.
  a = core::trim_ascii(a);
  b = core::trim_ascii(b);
  if (a.ends_with("()")) a.remove_suffix(2);
  if (b.ends_with("()")) b.remove_suffix(2);
  return core::iequals_ascii(a, b);
}

}  // namespace

// The result starts with a space, so it can be appended directly to a column definition.
std::string transfer_default_clause(bool inline_defaults, records::DbType source,
                                    records::DbType destination, const records::ColumnInfo& column,
                                    std::string_view target_type) {
  if (!inline_defaults) return {};
  const auto d = destination_default(column, source, destination, target_type);
  if (!d.expr || d.expr->find("nextval(") != std::string::npos) return {};
  return " DEFAULT " + *d.expr;
}

std::vector<std::string> transfer_default_statements(
    std::string_view table, const std::vector<records::ColumnInfo>& columns,
    records::DbType destination, records::DbType source) {
  std::vector<std::string> out;
  if (destination == records::DbType::sqlite) return out;
  for (const auto& c : columns) {
    // The mapped type both steers the translation and is written out again by the MODIFY COLUMN
    // form below.
    const std::string t = transfer_map_type(source, destination, c.col_type);
    const auto d = destination_default(c, source, destination, t);
    // Reading *d.source needs no check of its own: destination_default sets expr only after it has
    // found a source default.
    if (!d.expr || is_sequence_default(*d.source)) continue;
    const auto& e = d.expr;
    const std::string q = engines::quote_ident(destination, table);
    const std::string col = engines::quote_ident(destination, c.name);
    switch (destination) {
      case records::DbType::postgres:
        out.push_back(fmt::format("ALTER TABLE {} ALTER COLUMN {} SET DEFAULT {}", q, col, *e));
        break;
      // SQL Server stores a default as a constraint. It is left unnamed, so the server picks the
      // name, and a second run on the same column fails because one is already bound.
      case records::DbType::mssql:
        out.push_back(fmt::format("ALTER TABLE {} ADD DEFAULT {} FOR {}", q, *e, col));
        break;
      default:
        // SET DEFAULT takes a literal and leaves the rest of the column alone. An expression such
        // as CURRENT_TIMESTAMP goes through MODIFY COLUMN, which replaces the whole definition:
        // type and nullability are repeated, or a NOT NULL column would become nullable.
        if (is_literal_default(*e))
          out.push_back(fmt::format("ALTER TABLE {} ALTER COLUMN {} SET DEFAULT {}", q, col, *e));
        else
          out.push_back(fmt::format("ALTER TABLE {} MODIFY COLUMN {} {} {} DEFAULT {}", q, col, t,
                                    c.nullable ? "NULL" : "NOT NULL", *e));
        break;
    }
  }
  return out;
}

std::vector<std::string> transfer_default_notes(const std::vector<records::ColumnInfo>& columns,
                                                records::DbType destination,
                                                records::DbType source) {
  std::vector<std::string> out;
  if (source == destination) return out;
  for (const auto& c : columns) {
    const std::string t = transfer_map_type(source, destination, c.col_type);
    const auto d = destination_default(c, source, destination, t);
    // Counters and NULL defaults come back without a source and are skipped here, together with
    // sequence defaults.
    if (!d.source || is_sequence_default(*d.source)) continue;
    if (!d.expr)
      out.push_back(fmt::format("defaultDropped: {}: {}", c.name, *d.source));
    else if (!is_literal_default(*d.source) && !same_function_text(*d.source, *d.expr))
      out.push_back(fmt::format("defaultChanged: {}: {} → {}", c.name, *d.source, *d.expr));
  }
  return out;
}

bool mysql_default_forbidden(records::DbType destination, std::string_view target_type,
                             std::string_view expr) {
  if (destination != records::DbType::mysql) return false;
  const std::string_view e = core::trim_ascii(expr);
  // A parenthesised default is an expression, which MySQL does accept on these types: on TEXT, 'a'
  // is refused while ('a') passes.
  if (!e.empty() && e.front() == '(') return false;
  static constexpr std::string_view kRefusing[] = {
      "TEXT",         "TINYTEXT",          "MEDIUMTEXT", "LONGTEXT",   "BLOB",
      "TINYBLOB",     "MEDIUMBLOB",        "LONGBLOB",   "JSON",       "GEOMETRY",
      "POINT",        "LINESTRING",        "POLYGON",    "MULTIPOINT", "MULTILINESTRING",
      "MULTIPOLYGON", "GEOMETRYCOLLECTION"};
  const std::string b = base_type_upper(target_type);
  // Whole names are compared, which is why TINYTEXT needs an entry beside TEXT.
  for (auto w : kRefusing)
    if (b == w) return true;
  return false;
}

bool is_literal_default(std::string_view expr) {
  const std::string_view e = core::trim_ascii(expr);
  if (e.empty()) return false;
  // Only the opening quote is looked at, so 'a'::text counts as a literal too.
  if (e.front() == '\'' || e.front() == '"') return true;
  const std::string u = core::ascii_upper(e);
  if (u == "NULL" || u == "TRUE" || u == "FALSE") return true;
  return core::parse_double(e).has_value();
}

}  // namespace quorsql::transfer
