#include "transfer/destination_defaults.hpp"

#include <fmt/core.h>

#include "core/text.hpp"
#include "engines/quote.hpp"
#include "transfer/copy_statements.hpp"
#include "transfer/default_translation.hpp"
#include "transfer/type_mapping.hpp"

namespace quorsql::transfer {

std::string transfer_default_clause(bool inline_defaults, records::DbType source,
                                    records::DbType destination, const records::ColumnInfo& column,
                                    std::string_view target_type) {
  if (!inline_defaults || column.auto_increment) return {};
  const auto d = source_default_expr(column, source);
  if (!d) return {};
  auto e = source == destination ? d : translate_default(*d, target_type, destination);
  // DEFAULT NULL is what a column without a default has already.
  if (!e || core::iequals_ascii(core::trim_ascii(*e), "NULL")) return {};
  if (source != destination) e = requote_default_literal(*e, source, destination);
  if (e->find("nextval(") != std::string::npos) return {};
  if (mysql_default_forbidden(destination, target_type, *e)) return {};
  return " DEFAULT " + *e;
}

std::vector<std::string> transfer_default_statements(
    std::string_view table, const std::vector<records::ColumnInfo>& columns,
    records::DbType destination, records::DbType source) {
  std::vector<std::string> out;
  if (destination == records::DbType::sqlite) return out;
  for (const auto& c : columns) {
    if (c.auto_increment) continue;
    const auto d = source_default_expr(c, source);
    if (!d || core::ascii_lower(*d).find("nextval(") != std::string::npos) continue;
    const std::string t = transfer_map_type(source, destination, c.col_type);
    auto e = translate_default(*d, t, destination);
    if (!e || core::iequals_ascii(core::trim_ascii(*e), "NULL")) continue;
    e = requote_default_literal(*e, source, destination);
    if (mysql_default_forbidden(destination, t, *e)) continue;
    const std::string q = engines::quote_ident(destination, table);
    const std::string col = engines::quote_ident(destination, c.name);
    switch (destination) {
      case records::DbType::postgres:
        out.push_back(fmt::format("ALTER TABLE {} ALTER COLUMN {} SET DEFAULT {}", q, col, *e));
        break;
      case records::DbType::mssql:
        out.push_back(fmt::format("ALTER TABLE {} ADD DEFAULT {} FOR {}", q, *e, col));
        break;
      default:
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

bool mysql_default_forbidden(records::DbType destination, std::string_view target_type,
                             std::string_view expr) {
  if (destination != records::DbType::mysql) return false;
  const std::string_view e = core::trim_ascii(expr);
  if (!e.empty() && e.front() == '(') return false;
  static constexpr std::string_view kRefusing[] = {
      "TEXT",         "TINYTEXT",          "MEDIUMTEXT", "LONGTEXT",   "BLOB",
      "TINYBLOB",     "MEDIUMBLOB",        "LONGBLOB",   "JSON",       "GEOMETRY",
      "POINT",        "LINESTRING",        "POLYGON",    "MULTIPOINT", "MULTILINESTRING",
      "MULTIPOLYGON", "GEOMETRYCOLLECTION"};
  const std::string b = base_type_upper(target_type);
  for (auto w : kRefusing)
    if (b == w) return true;
  return false;
}

bool is_literal_default(std::string_view expr) {
  const std::string_view e = core::trim_ascii(expr);
  if (e.empty()) return false;
  if (e.front() == '\'' || e.front() == '"') return true;
  const std::string u = core::ascii_upper(e);
  if (u == "NULL" || u == "TRUE" || u == "FALSE") return true;
  return core::parse_double(e).has_value();
}

}  // namespace quorsql::transfer
