/*
 * Gathers statistics about a file's elements and values and turns them into tables and columns.
 * While the file is read, count_element and record_value update one Xml2DbScan in place;
 * build_xml2db_model then works from the finished scan. It settles the tables and their nesting
 * first, then their names, and the columns last, since each stage looks up what the one before it
 * stored. Paths joined with kPathSep are the keys that tie the scan, the tables and the columns
 * together.
 */
#include "import/xml2db_model.hpp"

#include <algorithm>
#include <charconv>

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "import/xml2db_names.hpp"

namespace quorsql::import {

namespace {

std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t cut = path.find(kPathSep, start);
    out.emplace_back(path.substr(start, cut == std::string_view::npos ? cut : cut - start));
    if (cut == std::string_view::npos) return out;
    start = cut + 1;
  }
}

std::string join_sanitized(const std::vector<std::string>& segments, std::size_t from = 0) {
  std::vector<std::string> parts;
  for (std::size_t i = from; i < segments.size(); ++i)
    parts.push_back(sanitize_identifier(segments[i]));
  return core::join(parts, "_");
}

// Strictly below: a path is not within itself. The separator check keeps "items" from counting as
// below its sibling "item", whose path is a prefix of its own.
bool path_within(std::string_view path, std::string_view ancestor) {
  return path.size() > ancestor.size() && path.substr(0, ancestor.size()) == ancestor &&
         path[ancestor.size()] == kPathSep;
}

}  // namespace

void count_element(Xml2DbScan& scan, const std::vector<std::string>& names) {
  ++scan.elements_scanned;
  ++scan.path_counts[path_key(names)];
}

std::string field_key(std::string_view path, const std::optional<std::string_view>& attribute) {
  std::string key(path);
  key.push_back(kPathSep);
  if (attribute) {
    key.push_back('@');
    key.append(*attribute);
  } else {
    key.append("#text");
  }
  return key;
}

void record_value(Xml2DbScan& scan, const std::vector<std::string>& names,
                  const std::optional<std::string_view>& attribute, std::string_view value) {
  const std::string key = field_key(path_key(names), attribute);
  // The empty text makes no column by itself, but a column that gets one
  // must hold it, so it cannot be a number column.
  if (value.empty()) {
    // Remembered even when the field does not exist yet, as its first non-empty value may come
    // later and looks the key up here. The flags so come out the same in either order.
    scan.empty_values.insert(key);
    if (const auto it = scan.field_index.find(key); it != scan.field_index.end())
      scan.fields[it->second].all_int = scan.fields[it->second].all_float = false;
    return;
  }
  auto [it, fresh] = scan.field_index.try_emplace(key, scan.fields.size());
  if (fresh) {
    FieldStats f;
    f.path = names;
    if (attribute) f.attribute = std::string(*attribute);
    if (scan.empty_values.count(key)) f.all_int = f.all_float = false;
    scan.fields.push_back(std::move(f));
  }
  FieldStats& f = scan.fields[it->second];
  f.max_chars = std::max<std::uint64_t>(f.max_chars, core::utf8_code_points(value));
  if (f.all_int && !passes_integer_test(value)) f.all_int = false;
  if (f.all_float && !passes_float_test(value)) f.all_float = false;
}

// A round trip, not just a parse: the number must print back as the very same text. "007" prints
// as "7" and fails, so codes with leading zeros stay text.
bool passes_integer_test(std::string_view text) {
  const auto v = core::parse_integer<std::int64_t>(text);
  if (!v) return false;
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, *v);
  return std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)) == text;
}

// The same round trip through a double. "2.5" and "3" pass, so a column mixing them is a Float;
// "1.50" comes back as "1.5" and "1e5" as "100000", so both fail. So does "9007199254740993",
// which a double cannot hold and which comes back ending in 2.
bool passes_float_test(std::string_view text) {
  double v = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), v);
  if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) return false;
  if (!(v - v == 0)) return false;  // infinity or not-a-number
  // The shortest fixed form of a double has at most 309 integer digits or
  // 324 fraction digits.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return r.ec == std::errc() &&
         std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)) == text;
}

ColumnKind decide_column_kind(const FieldStats& stats) {
  if (stats.all_int) return {ColumnKind::Integer, 0};
  if (stats.all_float) return {ColumnKind::Float, 0};
  // Up to 8 characters the size is exact; above that it steps through 15, 31, 63 and so on. A
  // longest value of 20 gives 31, while 2048 steps to 4095 and becomes LongText.
  std::uint64_t size = std::max<std::uint64_t>(stats.max_chars, 1);
  if (size > 8) {
    std::uint64_t s = 15;
    while (s < size) s = s * 2 + 1;
    size = s;
  }
  if (size <= 2047) return {ColumnKind::Varchar, static_cast<std::uint32_t>(size)};
  return {ColumnKind::LongText, 0};
}

Xml2DbModel build_xml2db_model(const Xml2DbScan& scan, std::string_view prefix,
                               records::DbType engine) {
  Xml2DbModel model;
  model.root = scan.root.value_or("");
  model.elements_scanned = scan.elements_scanned;

  // Model order: the root, then the repeated paths shallow first.
  std::vector<std::string> paths{model.root};
  std::vector<std::pair<std::size_t, std::string>> repeated;
  for (const auto& p : scan.repeated_paths)
    repeated.emplace_back(static_cast<std::size_t>(std::count(p.begin(), p.end(), kPathSep)), p);
  // Sorting by separator count puts an ancestor before the tables below it. The naming loop relies
  // on this when it reads the parent's finished entry in model.tables.
  std::sort(repeated.begin(), repeated.end());
  for (auto& [depth, p] : repeated)
    if (std::find(paths.begin(), paths.end(), p) == paths.end()) paths.push_back(std::move(p));

  const std::size_t n = paths.size();
  std::vector<std::vector<std::string>> segments;
  for (const auto& p : paths) segments.push_back(split_path(p));
  std::vector<std::optional<std::size_t>> parents(n);
  for (std::size_t i = 1; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j)
      if (path_within(paths[i], paths[j]) &&
          (!parents[i] || paths[j].size() > paths[*parents[i]].size()))
        parents[i] = j;
  }

  // Base names: a table's own element name when no other table shares it,
  // else with as many ancestor tables in front as make it unique.
  std::vector<std::vector<std::string>> chains(n);
  std::size_t longest = 0;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::optional<std::size_t> t = i; t; t = parents[*t])
      chains[i].push_back(sanitize_identifier(segments[*t].back()));
    longest = std::max(longest, chains[i].size());
  }
  std::vector<std::optional<std::string>> base(n);
  const std::size_t max_depth = longest + 1;
  // Depth d tries the last d table names. Take root/a/item and root/b/item (with / as separator)
  // where a and b are no tables: d = 1 gives "item" twice, d = 2 "root_item" twice, and at d = 3
  // both chains are used up, so the full paths give "root_a_item" and "root_b_item".
  for (std::size_t d = 1; d <= max_depth; ++d) {
    std::vector<std::string> candidates(n);
    std::unordered_map<std::string, std::size_t> uses;
    for (std::size_t i = 0; i < n; ++i) {
      if (chains[i].size() >= d) {
        std::vector<std::string> parts(chains[i].begin(),
                                       chains[i].begin() + static_cast<std::ptrdiff_t>(d));
        std::reverse(parts.begin(), parts.end());
        candidates[i] = core::join(parts, "_");
      } else {
        candidates[i] = join_sanitized(segments[i]);
      }
      ++uses[candidates[i]];
    }
    // The first unique candidate is kept. At max_depth a shared one is taken too, and
    // unique_identifier tells the tables apart by number.
    for (std::size_t i = 0; i < n; ++i)
      if (!base[i] && (uses[candidates[i]] == 1 || d == max_depth)) base[i] = candidates[i];
  }

  NameRegistry names(identifier_limit(engine));
  for (std::size_t i = 0; i < n; ++i) {
    Xml2DbTable t;
    t.parent = parents[i];
    t.path = paths[i];
    t.name = unique_identifier(names, "", std::string(prefix) + *base[i]);
    // Reserves "_id" before any data column is named, so an attribute called "_id" becomes
    // "_id_2".
    unique_identifier(names, t.name, "_id");
    if (t.parent) {
      t.parent_key = unique_identifier(names, t.name, model.tables[*t.parent].name + "_id");
      t.index_name = unique_identifier(names, "@index", "idx_" + t.name + "_1");
      t.fk_name = unique_identifier(names, "@constraint", "fk_" + t.name + "_1");
    }
    if (auto it = scan.path_counts.find(t.path); it != scan.path_counts.end())
      t.est_rows = it->second;
    model.table_by_path.emplace(t.path, i);
    model.tables.push_back(std::move(t));
  }

  for (const FieldStats& f : scan.fields) {
    // The owner is the deepest table at or above the value's element.
    std::optional<std::size_t> owner;
    std::size_t depth = f.path.size();
    // Walks up from the element until a table matches. For root/order/customer/name with the table
    // root/order, depths 4 and 3 miss and 2 hits; the step leaves 1, the increment below restores
    // 2, and the segments from index 2 on give "customer_name".
    for (; depth > 0 && !owner; --depth) {
      std::vector<std::string> head(f.path.begin(),
                                    f.path.begin() + static_cast<std::ptrdiff_t>(depth));
      if (auto it = model.table_by_path.find(path_key(head)); it != model.table_by_path.end())
        owner = it->second;
    }
    if (!owner) continue;
    ++depth;  // the loop stepped once past the owner's depth
    std::vector<std::string> parts;
    for (std::size_t s = depth; s < f.path.size(); ++s)
      parts.push_back(sanitize_identifier(f.path[s]));
    if (f.attribute)
      parts.push_back(sanitize_identifier(*f.attribute));
    else if (parts.empty())
      parts.emplace_back("_text");
    Xml2DbTable& t = model.tables[*owner];
    Xml2DbColumn c;
    c.name = unique_identifier(names, t.name, core::join(parts, "_"));
    c.kind = decide_column_kind(f);
    // Keyed by the names as the file spells them, not the sanitised ones. The column index is the
    // size before the push_back below, so the two lines must keep this order.
    model.column_by_key[field_key(path_key(f.path), f.attribute)] = {*owner, t.columns.size()};
    t.columns.push_back(std::move(c));
  }
  return model;
}

}  // namespace quorsql::import
