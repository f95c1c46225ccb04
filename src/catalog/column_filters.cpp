/*
 * Decides which columns take part in reads and writes, and builds the type texts and names that go
 * with them. Generated and invisible columns are recognised by words in the server's "extra" text,
 * which sits at a different position depending on the query. The XML helpers work on table paths
 * joined by a separator: xml_parent_table links each path to its nearest ancestor, and
 * xml_table_name_chains follows those links up to the root. The remaining functions match names to
 * positions and check key values.
 */
#include "catalog/column_filters.hpp"

#include <algorithm>

#include <fmt/core.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "engines/quote.hpp"

namespace quorsql::catalog {
namespace {

constexpr std::string_view kPathSeparator = "\x1f";

bool extra_is_generated(std::string_view extra) {
  const std::string up = core::ascii_upper(extra);
  // Matches the full two-word phrases and not just GENERATED, because MySQL also reports
  // DEFAULT_GENERATED for a column with an expression default, and such a column can be written.
  for (const char* w : {"VIRTUAL GENERATED", "STORED GENERATED", "PERSISTENT GENERATED"})
    if (up.find(w) != std::string::npos) return true;
  return false;
}

std::string backtick(std::string_view name) { return engines::quote_ident(DbType::mysql, name); }

std::string_view last_segment(std::string_view path) {
  size_t p = path.rfind(kPathSeparator);
  return p == std::string_view::npos ? path : path.substr(p + 1);
}

}  // namespace

// Expects the extra text in cell 1, after the name; column_is_visible reads it from cell 2, so the
// two cannot be given rows of the same query shape.
bool row_is_not_generated(const TextRow& row) { return !extra_is_generated(text_at(row, 1)); }

std::vector<std::string> stored_column_names(const std::vector<TextRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows)
    if (!r.empty() && row_is_not_generated(r)) out.push_back(text_at(r, 0));
  return out;
}

// Finds its cells by column name instead of position. Nullopt means there is no name to use: the
// column is generated, or its name cell holds nothing.
std::optional<std::string> tunnel_row_is_not_generated(const TextRows& result, const TextRow& row) {
  if (extra_is_generated(text_named(result, row, "extra"))) return std::nullopt;
  return cell_named(result, row, "column_name");
}

bool column_is_visible(const TextRow& row) {
  return core::ascii_upper(text_at(row, 2)).find("INVISIBLE") == std::string::npos;
}

// Expects rows of name, type, extra and server version. The names include invisible vector
// columns, while the select list leaves invisible columns out, so the two may differ in number.
std::optional<VectorInfo> mysql_vector_select(const std::vector<TextRow>& rows) {
  VectorInfo info;
  for (const auto& r : rows)
    if (core::iequals_ascii(text_at(r, 1), "vector")) info.names.push_back(text_at(r, 0));
  // Returning here also covers an empty `rows`, which the rows.front() below could not handle.
  if (info.names.empty()) return std::nullopt;
  const bool mariadb = core::icontains_ascii(text_at(rows.front(), 3), "mariadb");
  const char* to_text = mariadb ? "VEC_ToText" : "VECTOR_TO_STRING";
  info.from_text_function = mariadb ? "VEC_FromText" : "STRING_TO_VECTOR";
  for (const auto& r : rows) {
    if (!column_is_visible(r)) continue;
    const std::string q = backtick(text_at(r, 0));
    if (!info.select_list.empty()) info.select_list += ", ";
    // The alias keeps the column's own name in the result. On MySQL, id int and emb vector give
    // `id`, VECTOR_TO_STRING(`emb`) AS `emb`.
    info.select_list += core::iequals_ascii(text_at(r, 1), "vector")
                            ? fmt::format("{}({}) AS {}", to_text, q, q)
                            : q;
  }
  return info;
}

std::string mssql_type_with_length(std::string_view type_name, std::optional<int32_t> char_len,
                                   std::optional<int32_t> precision, std::optional<int32_t> scale) {
  const std::string_view name = core::trim_ascii(type_name);
  const std::string l = core::ascii_lower(name);
  // Substring tests cover the var- and n- forms as well. The length is written as given, so for
  // nvarchar it has to count characters, not bytes: 50 gives nvarchar(50), -1 gives nvarchar(max),
  // and 0 or none leaves the bare name.
  if (l.find("char") != std::string::npos || l.find("binary") != std::string::npos) {
    if (char_len && *char_len > 0) return fmt::format("{}({})", name, *char_len);
    if (char_len && *char_len == -1) return fmt::format("{}(max)", name);
  }
  // A missing or negative scale is written as 0, so precision 10 without a scale gives
  // decimal(10,0). Without a positive precision the bare name is returned.
  if ((l == "decimal" || l == "numeric") && precision && *precision > 0)
    return fmt::format("{}({},{})", name, *precision, scale && *scale > 0 ? *scale : 0);
  return std::string(name);
}

std::vector<ColumnInfo> columns_for_server_version(std::vector<ColumnInfo> columns,
                                                   const connections::MysqlVersion& destination) {
  for (auto& c : columns)
    c.col_type = connections::server_version_type_text(c.col_type, destination.number,
                                                       destination.is_mariadb);
  return columns;
}

std::string sanitize_identifier(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    out += keep ? c : '_';
  }
  if (out.empty()) return "x";
  if (out.front() >= '0' && out.front() <= '9') out.insert(out.begin(), '_');
  return out;
}

// Each chain runs from the table's own name up to the root. `parents` is indexed by the position
// in `paths`, not relative to `first`, so it has to come from an xml_parent_table call that
// started at 0. For table 1 under table 0, named b and a, the chain is b, a.
std::vector<std::vector<std::string>> xml_table_name_chains(
    const std::vector<std::string>& paths, const std::vector<std::optional<size_t>>& parents,
    size_t first, size_t end) {
  std::vector<std::vector<std::string>> out;
  for (size_t p = first; p < end && p < paths.size(); ++p) {
    std::vector<std::string> chain{sanitize_identifier(last_segment(paths[p]))};
    // Bounded by the table count, so a broken link list cannot loop forever.
    std::optional<size_t> at = p < parents.size() ? parents[p] : std::nullopt;
    for (size_t steps = 0; at && *at < paths.size() && steps < paths.size(); ++steps) {
      chain.push_back(sanitize_identifier(last_segment(paths[*at])));
      at = *at < parents.size() ? parents[*at] : std::nullopt;
    }
    out.push_back(std::move(chain));
  }
  return out;
}

std::vector<std::optional<size_t>> xml_parent_table(const std::vector<std::string>& paths,
                                                    size_t first, size_t end) {
  std::vector<std::optional<size_t>> out;
  for (size_t p = first; p < end && p < paths.size(); ++p) {
    std::optional<size_t> best;
    for (size_t q = 0; q < paths.size(); ++q) {
      // The separator at the end keeps "ab" from counting as a child of "a", and keeps a path from
      // being its own parent.
      const std::string prefix = paths[q] + std::string(kPathSeparator);
      if (!paths[p].starts_with(prefix)) continue;
      // The longest matching prefix is the nearest ancestor, so a missing middle level links a
      // table to the next one above it. Two matches of equal length are the same path, and then
      // the later one wins.
      if (!best || paths[q].size() >= paths[*best].size()) best = q;
    }
    out.push_back(best);
  }
  return out;
}

// All or nothing: an unknown table or a single unknown name gives nullopt, so no caller works with
// a partial mapping. Names match exactly, including case. With columns id, name, age the names
// age, id give 2, 0; no names at all give an empty list, not nullopt.
std::optional<std::vector<size_t>> sample_column_positions(
    const std::vector<std::string>& names, const std::string& table,
    const std::map<std::string, std::vector<std::string>, std::less<>>& table_columns) {
  auto it = table_columns.find(table);
  if (it == table_columns.end()) return std::nullopt;
  std::vector<size_t> out;
  for (const auto& n : names) {
    auto pos = std::find(it->second.begin(), it->second.end(), n);
    if (pos == it->second.end()) return std::nullopt;
    out.push_back(static_cast<size_t>(pos - it->second.begin()));
  }
  return out;
}

std::vector<std::string> required_key_values(
    const std::vector<std::optional<std::string>>& values) {
  std::vector<std::string> out;
  out.reserve(values.size());
  for (const auto& v : values) {
    // A NULL key cannot select a row, since in SQL a comparison with NULL is never true. An empty
    // text is a value and passes.
    if (!v) throw Error("PK vrijednost je potrebna za UPDATE");
    out.push_back(*v);
  }
  return out;
}

}  // namespace quorsql::catalog
