/*
 * Converts driver cells and spreadsheet cells into the texts that the grid, the dumps and the
 * exports show or write. The SQLite readers choose the text by storage class, and two small
 * queries tell a caller how a BLOB was shown. The PostgreSQL part builds SQL literals, with the
 * hex writer and the type error serving the binary-format template in the header. For JSON there
 * are two routes: keys escaped once and joined to each row's values, or whole objects with sorted
 * members.
 */
#include "catalog/cell_renderers.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/error.hpp"
#include "core/json_writer.hpp"
#include "core/utf8.hpp"
#include "engines/number_text.hpp"
#include "engines/row_sink.hpp"

namespace quorsql::catalog {
namespace {

std::string blob_text(std::string_view bytes) {
  if (core::is_valid_utf8(bytes)) return std::string(bytes);
  return engines::bytes_size_text(bytes.size());
}

}  // namespace

// Reads columns from `first` up to but not including `end`, cut off at the row's column count, so
// the result may be shorter than asked for. NULL arrives in the default branch and becomes
// nullopt, which keeps it distinct from an empty text.
OptionalTexts grid_sqlite_cells(const engines::sqlite::Statement& row, int first, int end) {
  OptionalTexts out;
  for (int i = first; i < end && i < row.column_count(); ++i) {
    switch (row.storage_class(i)) {
      case SQLITE_TEXT:
        out.emplace_back(std::string(row.text(i)));
        break;
      case SQLITE_INTEGER:
        out.emplace_back(std::to_string(row.int64(i)));
        break;
      case SQLITE_FLOAT:
        out.emplace_back(engines::plain_double_text(row.real(i)));
        break;
      case SQLITE_BLOB:
        out.emplace_back(blob_text(row.blob(i)));
        break;
      default:
        out.emplace_back(std::nullopt);
        break;
    }
  }
  return out;
}

// Has to apply the same UTF-8 test as blob_text, or the reported size would no longer match the
// cells that show one.
std::optional<size_t> grid_sqlite_size_shown(const engines::sqlite::Statement& row, int i) {
  if (row.storage_class(i) != SQLITE_BLOB) return std::nullopt;
  const std::string_view bytes = row.blob(i);
  if (core::is_valid_utf8(bytes)) return std::nullopt;
  return bytes.size();
}

bool grid_sqlite_holds_bytes(const engines::sqlite::Statement& row, int i) {
  return row.storage_class(i) == SQLITE_BLOB;
}

OptionalTexts stats_sqlite_cells(const engines::sqlite::Statement& row, int first, int end) {
  // Storage classes are exclusive, so the order of the readings only
  // matters for the driver; the texts equal the grid's.
  return grid_sqlite_cells(row, first, end);
}

void append_pg_dump_literal(std::string& out, const engines::postgres::Row& row, size_t i) {
  const auto v = row.value(i);
  if (!v) {
    out += "NULL";
    return;
  }
  // Room for a large value (and its row's closing bytes) at once: a growth
  // step past it would hold it twice over.
  if (v->size() >= 65536) out.reserve(out.size() + v->size() + 256);
  out += '\'';
  // Runs without a quote go in one append.
  size_t from = 0;
  // `at` is the next quote; the append takes the run including that quote and the line after adds
  // the second one. For it's, `at` is 2, so "it'" and "'" are written, then the tail "s", giving
  // 'it''s'. Backslashes are copied as they are, so the literal relies on
  // standard_conforming_strings being on.
  for (size_t at; (at = v->find('\'', from)) != std::string_view::npos; from = at + 1) {
    out.append(v->data() + from, at - from + 1);
    out += '\'';
  }
  out.append(v->data() + from, v->size() - from);
  out += '\'';
}

// Grows the string once and fills it through a pointer, high half of the byte first: 0xAF becomes
// "af". Going through unsigned char matters, because a negative char would index outside the digit
// table.
void append_hex(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  const size_t from = out.size();
  out.resize(from + 2 * bytes.size());
  char* p = out.data() + from;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    *p++ = kHex[b >> 4];
    *p++ = kHex[b & 15];
  }
}

void throw_not_binary_text(const engines::postgres::Row& row, size_t i) {
  throw Error("column " + row.column(i).name + " came in the binary format as type " +
              std::to_string(row.column(i).type) + ", not as its text");
}

// A lower bound only: it counts two digits per byte and leaves out quotes, prefix, casts and text
// columns. A bytea of 3 bytes counts 6, though its literal takes 10 characters; NULL counts
// nothing.
size_t pg_binary_dump_least_bytes(const engines::postgres::Row& row) {
  size_t n = 0;
  for (size_t i = 0; i < row.size(); ++i)
    if (row.column(i).type == engines::postgres::kByteaOid)
      if (const auto v = row.value(i)) n += 2 * v->size();
  return n;
}

std::vector<std::string> pg_dump_row_literals(const engines::postgres::Row& row, size_t first,
                                              size_t end) {
  std::vector<std::string> out;
  for (size_t i = first; i < end && i < row.size(); ++i) {
    std::string lit;
    append_pg_dump_literal(lit, row, i);
    out.push_back(std::move(lit));
  }
  return out;
}

OptionalTexts xlsx_preview_cell_text(const std::vector<SheetCell>& cells) {
  OptionalTexts out;
  out.reserve(cells.size());
  for (const auto& c : cells) {
    // Each kind has to add exactly one entry, since callers get the cells by position; a new kind
    // without a case here would shift the cells after it.
    switch (c.kind) {
      case SheetCell::Kind::empty:
        out.emplace_back(std::nullopt);
        break;
      case SheetCell::Kind::integer:
        out.emplace_back(std::to_string(c.integer));
        break;
      case SheetCell::Kind::floating:
        // Whole numbers print without a fraction, so 3.0 gives "3" while 2.5 goes to
        // plain_double_text. The size test comes first and also keeps the cast within int64_t; NaN
        // and infinities fail it and take the other branch.
        if (std::fabs(c.number) < 1e15 && std::trunc(c.number) == c.number)
          out.emplace_back(std::to_string(static_cast<int64_t>(c.number)));
        else
          out.emplace_back(engines::plain_double_text(c.number));
        break;
      case SheetCell::Kind::text:
      case SheetCell::Kind::iso_datetime:
      case SheetCell::Kind::iso_duration:
        out.emplace_back(c.text);
        break;
      case SheetCell::Kind::boolean:
        out.emplace_back(c.flag ? "true" : "false");
        break;
      case SheetCell::Kind::datetime:
        // Shows the sheet's serial number and not a calendar date.
        out.emplace_back(engines::plain_double_text(c.number));
        break;
      case SheetCell::Kind::error:
        out.emplace_back("#ERR:" + c.text);
        break;
    }
  }
  return out;
}

std::vector<std::string> json_export_keys(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const auto& n : names) {
    std::string s;
    core::append_json_string(s, n);
    out.push_back(std::move(s));
  }
  return out;
}

// The keys are inserted as they stand, so they must already be quoted and escaped, as
// json_export_keys returns them. With key "id" and cell 5 the member is "id": "5", the number
// staying a string.
std::vector<std::string> json_export_members(const std::vector<std::string>& keys,
                                             const OptionalTexts& row) {
  std::vector<std::string> out;
  out.reserve(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    std::string m = keys[i] + ": ";
    if (i < row.size() && row[i])
      core::append_json_string(m, *row[i]);
    else
      m += "null";
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<std::string> json_export_objects(const std::vector<std::string>& names,
                                             const std::vector<OptionalTexts>& rows) {
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    // The map gives both the byte order and the rule for repeated names. Names b, a, b with cells
    // 1, 2, 3 give a = "2", then b = "3". The values are pointers into `row`, which outlives the
    // map.
    std::map<std::string, const std::optional<std::string>*> members;
    static const std::optional<std::string> kNull;
    // A column past the end of the row points at the shared null, so a repeated name whose last
    // column is missing ends up null even if an earlier one had a value.
    for (size_t i = 0; i < names.size(); ++i) members[names[i]] = i < row.size() ? &row[i] : &kNull;
    core::JsonWriter w;
    w.begin_object();
    for (const auto& [name, value] : members) {
      w.key(name);
      if (*value)
        w.value(**value);
      else
        w.null();
    }
    w.end_object();
    out.push_back(w.take());
  }
  return out;
}

}  // namespace quorsql::catalog
