// A row of a MySQL-family result as the cell renderers read it: the
// column descriptions the server sent and, per cell, the value in the
// server's text form (or none for SQL NULL). A Row is a view: it is valid
// until the reader that produced it moves to the next row.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <mysql.h>

namespace quorsql::engines::mysql {

// The binary character set: string columns in it hold bytes, not text.
inline constexpr unsigned kBinaryCharset = 63;

struct Column {
  std::string name;
  enum_field_types type = MYSQL_TYPE_NULL;
  unsigned flags = 0;
  unsigned charsetnr = 0;
  unsigned decimals = 0;
  unsigned long length = 0;
  // The type name as users know it ("INT", "VARBINARY", "JSON", ...).
  std::string type_name;
  // Where the server says the values come from: the field's database,
  // original table and original column, empty for an expression. Known
  // only where the server sent them (not over the HTTP tunnel).
  std::string db, org_table, org_name;
  bool origin_known = false;

  bool is_unsigned() const { return (flags & UNSIGNED_FLAG) != 0; }
  bool is_binary() const { return charsetnr == kBinaryCharset; }
};

// Describes a result field; the type name comes from the server's extended
// metadata when it sends one (MariaDB's JSON, INET6, UUID), else from the
// type code, flags, character set and length.
Column describe_field(const MYSQL_FIELD& field);

class Row {
 public:
  Row(std::span<const Column> columns, const char* const* values, const unsigned long* lengths)
      : columns_(columns), values_(values), lengths_(lengths) {}

  size_t size() const { return columns_.size(); }
  const Column& column(size_t i) const { return columns_[i]; }
  std::span<const Column> columns() const { return columns_; }
  // The cell's bytes in text form; nullopt for SQL NULL.
  std::optional<std::string_view> value(size_t i) const {
    if (values_[i] == nullptr) return std::nullopt;
    return std::string_view(values_[i], lengths_[i]);
  }

 private:
  std::span<const Column> columns_;
  const char* const* values_;
  const unsigned long* lengths_;
};

}  // namespace quorsql::engines::mysql
