/*
 * Finds the columns that keys cover whole, measures their longest values in the source and
 * rewrites column types and index prefixes so that the keys fit a MySQL-family destination. The
 * names from key_column_names are filtered by text_key_columns or binary_key_columns, measured by
 * the matching longest function and applied by the matching narrow function, whose lists pair
 * names and lengths by position. Text and bytes share key_longest and narrow_keys and differ in a
 * measuring expression and a KeyKind. Because fit_composite_keys sums up the types and prefixes
 * the narrowing leaves behind, it has to run after it.
 */
#include "transfer/text_keys.hpp"

#include <algorithm>

#include <fmt/core.h>

#include "catalog/text_rows.hpp"
#include "connections/session.hpp"
#include "core/text.hpp"
#include "engines/quote.hpp"
#include "transfer/copy_statements.hpp"
#include "transfer/type_mapping.hpp"

namespace quorsql::transfer {
namespace {

using records::DbType;

// Adds a name unless it is there in some ASCII case, so the first spelling and the order of
// discovery are kept.
void add_name(std::vector<std::string>& names, const std::string& name) {
  if (std::none_of(names.begin(), names.end(),
                   [&](const std::string& n) { return core::iequals_ascii(n, name); }))
    names.push_back(name);
}

bool named(const std::vector<std::string>& names, const std::string& name) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return core::iequals_ascii(n, name); });
}

// A varchar of `width` in the source's words, which the type mapping turns
// into the destination's VARCHAR(width).
std::string source_varchar(DbType source, uint64_t width) {
  // The text has to be in the source's vocabulary because narrow_keys stores it in col_type, which
  // is later mapped from source to destination like every other type. Width 40 gives "character
  // varying(40)" for PostgreSQL and "VARCHAR(40)" for the rest.
  return (source == DbType::postgres ? "character varying(" : "VARCHAR(") + std::to_string(width) +
         ")";
}

// How the key columns of one kind are fitted: text in characters into the
// source's varchar, bytes into VARBINARY.
struct KeyKind {
  // Compared with the longest value, and also used as the prefix length when that value is too
  // long.
  uint32_t limit;              // what a key holds, in the kind's unit
  const char* unit;            // "characters" or "bytes"
  const char* longest_suffix;  // after the longest value of a typeChanged note
  // Answers the new col_type for a width that is already known to be within `limit`.
  std::string (*fitted)(DbType source, uint64_t width);
};

const KeyKind kTextKeys{kMysqlKeyChars, "characters", "", source_varchar};
const KeyKind kBinaryKeys{kMysqlKeyBytes, "bytes", " bytes", [](DbType, uint64_t width) {
                            return fmt::format("VARBINARY({})", width);
                          }};

// The longest value of each of `names`, one statement for all of them,
// each measured by `longest_of(engine, quoted column)`.
template <typename LongestOf>
std::vector<std::optional<uint64_t>> key_longest(connections::Session& source,
                                                 const std::string& table,
                                                 const std::vector<std::string>& names,
                                                 LongestOf longest_of) {
  std::vector<std::optional<uint64_t>> out;
  // Without names the statement would have an empty select list, so the source is not asked at
  // all.
  if (names.empty()) return out;
  const DbType engine = source.engine();
  std::vector<std::string> parts;
  for (const auto& n : names) parts.push_back(longest_of(engine, engines::quote_ident(engine, n)));
  // Aggregates without GROUP BY give a single row, whose cell i belongs to names[i].
  const auto rows = source.rows("SELECT " + core::join(parts, ", ") + " FROM " +
                                engines::quote_ident(engine, table));
  for (size_t i = 0; i < names.size(); ++i) {
    // MAX is NULL when the column has no rows or only NULLs. That becomes nullopt, which
    // narrow_keys treats differently from a longest value of 0.
    const auto cell = rows.rows.empty() ? catalog::TextCell() : catalog::cell_at(rows.rows[0], i);
    out.push_back(cell ? core::parse_integer<uint64_t>(core::trim_ascii(*cell)) : std::nullopt);
  }
  return out;
}

// Changes `columns` and `indexes` in place and answers a note for each column it handles. A column
// whose longest value fits is retyped; a longer one is left alone with a note if it is in
// `whole_only`, and otherwise keeps its type while its secondary indexes get a prefix.
std::vector<std::string> narrow_keys(std::vector<records::ColumnInfo>& columns,
                                     std::vector<records::IndexInfo>& indexes,
                                     const std::vector<std::string>& names,
                                     const std::vector<std::optional<uint64_t>>& longest,
                                     const std::vector<std::string>& whole_only, DbType source,
                                     DbType destination, const KeyKind& kind) {
  std::vector<std::string> notes;
  for (size_t i = 0; i < names.size() && i < longest.size(); ++i) {
    auto c = std::find_if(columns.begin(), columns.end(),
                          [&](const auto& col) { return core::iequals_ascii(col.name, names[i]); });
    if (c == columns.end()) continue;
    // A column holding only empty values measures 0 but still gets width 1, and one with no value
    // at all gets 255. A longest value of 40 gives width 40.
    const uint64_t width = longest[i] ? std::max<uint64_t>(*longest[i], 1) : kEmptyTextKeyWidth;
    const std::string longest_text = longest[i] ? std::to_string(*longest[i]) : "none";
    if (width <= kind.limit) {
      // Taken before col_type is overwritten, since the note shows the destination type the column
      // would have had.
      const std::string from = transfer_map_type(source, destination, c->col_type);
      c->col_type = kind.fitted(source, width);
      notes.push_back(fmt::format(
          "typeChanged: {}: {} → {} (key column, longest value {}{})", c->name, from,
          transfer_map_type(source, destination, c->col_type), longest_text, kind.longest_suffix));
      continue;
    }
    // Checked before any prefix is set, because a primary or foreign key needs the whole column.
    // Both the column and its indexes stay as they were.
    if (named(whole_only, c->name)) {
      notes.push_back(fmt::format("keyTooLong: {}: longest value {} {}, more than a key holds ({})",
                                  c->name, longest_text, kind.unit, kind.limit));
      continue;
    }
    for (auto& index : indexes) {
      if (is_primary_key_index(index)) continue;
      // sub_parts may be shorter than the column list. Resizing adds empty entries, so the index j
      // below is valid for both, and a prefix that is already set is kept.
      index.sub_parts.resize(index.columns.size());
      for (size_t j = 0; j < index.columns.size(); ++j)
        if (core::iequals_ascii(index.columns[j], c->name) && !index.sub_parts[j])
          index.sub_parts[j] = kind.limit;
    }
    // The longest value is a number here, never "none": the width for a column without values,
    // 255, is below both limits.
    notes.push_back(
        fmt::format("keyPrefixed: {}: {} of {} {}", c->name, kind.limit, longest_text, kind.unit));
  }
  return notes;
}

}  // namespace

// Collects names in the order primary key, indexes, foreign keys. A column found by several routes
// appears once, and so does one in a self-referencing foreign key, which can pass both tests of
// the last loop.
std::vector<std::string> key_column_names(const std::string& table,
                                          const std::vector<records::ColumnInfo>& columns,
                                          const std::vector<records::IndexInfo>& indexes,
                                          const std::vector<ForeignKeyGroup>& keys,
                                          const std::vector<std::string>& tables) {
  std::vector<std::string> out;
  for (const auto& c : columns)
    if (c.primary_key) add_name(out, c.name);
  for (const auto& index : indexes) {
    if (is_primary_key_index(index)) continue;
    for (size_t i = 0; i < index.columns.size(); ++i) {
      // A missing entry in sub_parts counts as no prefix. Prefixed parts are left out since they
      // do not cover the column whole.
      const bool prefixed = i < index.sub_parts.size() && index.sub_parts[i];
      if (!prefixed && !core::trim_ascii(index.columns[i]).empty()) add_name(out, index.columns[i]);
    }
  }
  for (const auto& k : keys) {
    if (core::iequals_ascii(k.table, table) && references_transferred(k, tables))
      for (const auto& c : k.columns) add_name(out, c);
    // The referenced side matters too, as its columns must be able to stand in a key. Only keys
    // without a referenced schema, from tables in the transfer, are matched to this table.
    if (!k.referenced_schema && core::iequals_ascii(k.referenced_table, table) &&
        named(tables, k.table))
      for (const auto& c : k.referenced_columns) add_name(out, c);
  }
  return out;
}

std::vector<std::string> text_key_columns(const std::vector<records::ColumnInfo>& columns,
                                          const std::vector<std::string>& key_columns,
                                          DbType source, DbType destination) {
  std::vector<std::string> out;
  if (!records::is_mysql_family(destination) || records::is_mysql_family(source)) return out;
  for (const auto& c : columns) {
    if (!named(key_columns, c.name)) continue;
    // The decision rests on the mapped type, not the source's own, so whatever source type ends up
    // as TEXT is caught and one that maps to a bounded VARCHAR is not.
    const std::string mapped = transfer_map_type(source, destination, c.col_type);
    if (std::holds_alternative<type_class::Text>(classify_mysql_type(normalize_type_text(mapped))))
      out.push_back(c.name);
  }
  return out;
}

std::vector<std::optional<uint64_t>> text_key_longest(connections::Session& source,
                                                      const std::string& table,
                                                      const std::vector<std::string>& names) {
  // Each expression counts characters, not bytes, to match kMysqlKeyChars. The cast is needed on
  // SQL Server because LEN refuses the old text and ntext types.
  return key_longest(source, table, names, [](DbType engine, const std::string& c) {
    return engine == DbType::mssql      ? fmt::format("MAX(LEN(CAST({} AS NVARCHAR(MAX))))", c)
           : engine == DbType::postgres ? fmt::format("MAX(char_length(CAST({} AS text)))", c)
                                        : fmt::format("MAX(length(CAST({} AS TEXT)))", c);
  });
}

std::vector<std::string> narrow_text_keys(std::vector<records::ColumnInfo>& columns,
                                          std::vector<records::IndexInfo>& indexes,
                                          const std::vector<std::string>& names,
                                          const std::vector<std::optional<uint64_t>>& longest,
                                          const std::vector<std::string>& whole_only, DbType source,
                                          DbType destination) {
  return narrow_keys(columns, indexes, names, longest, whole_only, source, destination, kTextKeys);
}

std::vector<std::string> binary_key_columns(const std::vector<records::ColumnInfo>& columns,
                                            const std::vector<std::string>& key_columns,
                                            DbType source, DbType destination) {
  std::vector<std::string> out;
  if (!records::is_mysql_family(destination) || records::is_mysql_family(source)) return out;
  for (const auto& c : columns) {
    if (!named(key_columns, c.name)) continue;
    const std::string mapped = transfer_map_type(source, destination, c.col_type);
    const TypeClass k = classify_mysql_type(normalize_type_text(mapped));
    // The binary class also includes types with a length, which key_part reads, so the name is
    // checked as well to pick only BLOB types.
    if (const auto* b = std::get_if<type_class::Binary>(&k);
        b && core::icontains_ascii(mapped, "BLOB"))
      out.push_back(c.name);
  }
  return out;
}

std::vector<std::optional<uint64_t>> binary_key_longest(connections::Session& source,
                                                        const std::string& table,
                                                        const std::vector<std::string>& names) {
  // Each expression counts bytes. SQLite's length counts characters for text and bytes for a blob,
  // hence the cast.
  return key_longest(source, table, names, [](DbType engine, const std::string& c) {
    return engine == DbType::mssql      ? fmt::format("MAX(DATALENGTH({}))", c)
           : engine == DbType::postgres ? fmt::format("MAX(octet_length({}))", c)
                                        : fmt::format("MAX(length(CAST({} AS BLOB)))", c);
  });
}

std::vector<std::string> narrow_binary_keys(std::vector<records::ColumnInfo>& columns,
                                            std::vector<records::IndexInfo>& indexes,
                                            const std::vector<std::string>& names,
                                            const std::vector<std::optional<uint64_t>>& longest,
                                            const std::vector<std::string>& whole_only,
                                            DbType source, DbType destination) {
  return narrow_keys(columns, indexes, names, longest, whole_only, source, destination,
                     kBinaryKeys);
}

namespace {

// What one key part takes in an InnoDB key: bytes per unit (4 for a
// utf8mb4 character, 1 for a byte), the units, and whether a prefix can
// shorten it.
struct KeyPart {
  // The defaults describe a fixed part of 8 bytes, used for types that are neither text nor bytes
  // and for a part that matches no column.
  uint32_t unit = 8;
  uint64_t units = 1;
  bool variable = false;
};

KeyPart key_part(const records::ColumnInfo* column, std::optional<uint32_t> prefix, DbType source,
                 DbType destination) {
  if (column == nullptr) return {};
  const TypeClass k = classify_mysql_type(
      normalize_type_text(transfer_map_type(source, destination, column->col_type)));
  std::optional<uint32_t> length;
  uint32_t unit = 4;
  if (const auto* v = std::get_if<type_class::Varchar>(&k))
    length = v->length;
  else if (const auto* c = std::get_if<type_class::Char>(&k))
    length = c->length;
  else if (const auto* b = std::get_if<type_class::Binary>(&k))
    unit = 1, length = b->length;
  else if (!std::holds_alternative<type_class::Text>(k))
    return {};
  // The shorter of length and prefix counts: VARCHAR(500) with prefix 100 takes 100 units, or 400
  // bytes.
  if (prefix) length = length ? std::min(*length, *prefix) : *prefix;
  // An unbounded text part without a prefix counts as 3072 units, so 12288 bytes, which puts its
  // index past the limit by itself.
  return {unit, length.value_or(kMysqlKeyBytes), true};
}

}  // namespace

std::vector<std::string> fit_composite_keys(const std::vector<records::ColumnInfo>& columns,
                                            std::vector<records::IndexInfo>& indexes, DbType source,
                                            DbType destination) {
  std::vector<std::string> notes;
  if (!records::is_mysql_family(destination) || records::is_mysql_family(source)) return notes;
  for (auto& index : indexes) {
    if (index.columns.empty()) continue;
    index.sub_parts.resize(index.columns.size());
    std::vector<KeyPart> parts;
    uint64_t total = 0, fixed = 0;
    size_t variable = 0;  // parts a prefix can shorten
    for (size_t j = 0; j < index.columns.size(); ++j) {
      const auto c = std::find_if(columns.begin(), columns.end(), [&](const auto& col) {
        return core::iequals_ascii(col.name, index.columns[j]);
      });
      parts.push_back(
          key_part(c == columns.end() ? nullptr : &*c, index.sub_parts[j], source, destination));
      const uint64_t bytes = parts.back().unit * parts.back().units;
      total += bytes;
      if (parts.back().variable)
        ++variable;
      else
        fixed += bytes;
    }
    // Exactly 3072 bytes still fits, as with one VARCHAR(768) at 4 bytes a character.
    if (total <= kMysqlKeyBytes) continue;
    const bool primary = index.primary || is_primary_key_index(index);
    // MariaDB makes a unique key of any width, by a hash of its values.
    if (index.unique && !primary && destination == DbType::mariadb) continue;
    // The last two tests also protect the share below: with no variable part it would divide by
    // zero, and with fixed parts over the limit the unsigned subtraction would wrap.
    if (primary || index.unique || variable == 0 || fixed >= kMysqlKeyBytes) {
      notes.push_back(fmt::format("keyTooLong: index {}: {} bytes, more than a key holds ({})",
                                  index.name, total, kMysqlKeyBytes));
      continue;
    }
    // The room left by the fixed parts, shared by the text and bytes parts.
    const uint64_t share = (kMysqlKeyBytes - fixed) / variable;
    // Parts within the share stay whole. Two VARCHAR(500) take 4000 bytes, share 1536 each and get
    // prefixes of 384 characters; VARCHAR(768) beside an 8-byte part has 3064 bytes left and gets
    // 766. The minimum of 1 avoids a zero prefix when the share is under one character.
    for (size_t j = 0; j < parts.size(); ++j)
      if (parts[j].variable && parts[j].unit * parts[j].units > share)
        index.sub_parts[j] = static_cast<uint32_t>(std::max<uint64_t>(1, share / parts[j].unit));
    notes.push_back(
        fmt::format("keyPrefixed: index {}: {} bytes in {}", index.name, total, kMysqlKeyBytes));
  }
  return notes;
}

}  // namespace quorsql::transfer
