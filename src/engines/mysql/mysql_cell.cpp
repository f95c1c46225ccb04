#include "engines/mysql/mysql_cell.hpp"

#include <charconv>
#include <cstdint>

#include "core/codec.hpp"
#include "core/file_forms.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "engines/mysql/mysql_types.hpp"
#include "engines/quote.hpp"

namespace quorsql::engines::mysql {
namespace {

// BIT values arrive as big-endian bytes, also in the text protocol.
bool append_bit(std::string& out, std::string_view bytes) {
  if (bytes.size() > 8) return false;
  uint64_t v = 0;
  for (unsigned char b : bytes) v = (v << 8) | b;
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  return true;
}

// An integer in the server's text form, checked and written back as digits.
template <class I>
bool append_integer_as(std::string& out, std::string_view s) {
  I v = 0;
  const char* end = s.data() + s.size();
  auto r = std::from_chars(s.data(), end, v);
  if (r.ec != std::errc() || r.ptr != end) return false;
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  return true;
}

// Integers keep the server's own digits on both roads, the zeros of a YEAR
// (0000) and of a ZEROFILL column included; only a text that is no integer
// is read and, if it is one after all, rewritten.
bool is_integer_text(std::string_view s, bool may_be_negative) {
  size_t i = may_be_negative && !s.empty() && s[0] == '-' ? 1 : 0;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

bool append_integer(std::string& out, std::string_view s, bool is_unsigned) {
  if (is_integer_text(s, !is_unsigned)) {
    out += s;
    return true;
  }
  return is_unsigned ? append_integer_as<uint64_t>(out, s) : append_integer_as<int64_t>(out, s);
}

// FLOAT and DOUBLE texts are already the server's layout: its text protocol
// writes them so, and the prepared reader writes the binary value so
// (mysql_number_text), with every digit a FLOAT needs.
bool append_float(std::string& out, std::string_view s) {
  if (!core::parse_double(s)) return false;
  out += s;
  return true;
}

// The numeric readings (integers, floats and decimals): the row's own text
// when it already is the shown form, else a text made in `scratch`; nullopt
// when the column is not numeric or its text is not a number. The view saves
// a copy per cell on the spool path, where most cells are numbers.
std::optional<std::string_view> numeric_view(const Column& c, std::string_view v,
                                             std::string& scratch) {
  if (is_integer_type(c.type)) {
    const bool is_unsigned = c.is_unsigned() || c.type == MYSQL_TYPE_YEAR;
    if (is_integer_text(v, !is_unsigned)) return v;
    const bool ok = is_unsigned ? append_integer_as<uint64_t>(scratch, v)
                                : append_integer_as<int64_t>(scratch, v);
    if (!ok) return std::nullopt;
    return std::string_view(scratch);
  }
  switch (c.type) {
    case MYSQL_TYPE_BIT:
      if (!append_bit(scratch, v)) return std::nullopt;
      return std::string_view(scratch);
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
      if (!core::parse_double(v)) return std::nullopt;
      return v;
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
      // The server writes the exact value with the column's scale.
      return v;
    default:
      return std::nullopt;
  }
}

bool shown_by_size(std::string_view v, BytesText bytes) {
  return bytes == BytesText::size_only ||
         (bytes == BytesText::text_when_utf8 && !core::is_valid_utf8(v));
}

// The text of a value that is not a number: nullopt when it has none.
// `v` points into the row or, for JSON, into `scratch`.
std::optional<std::string_view> non_numeric_text(const Column& c, std::string_view v,
                                                 std::string& scratch, BytesText bytes) {
  if (is_json_column(c)) {
    scratch = core::utf8_lossy(v);
    return std::string_view(scratch);
  }
  // Sessions run in UTC, so a TIMESTAMP's text already is its UTC form.
  if (is_temporal_type(c.type)) return v;
  if (is_string_type(c.type) || c.type == MYSQL_TYPE_GEOMETRY) {
    if (!holds_bytes(c)) return v;
    if (bytes == BytesText::hex) {
      core::append_file_hex_text(scratch, v);
      return std::string_view(scratch);
    }
    if (!shown_by_size(v, bytes)) return v;
    scratch = bytes_size_text(v.size());
    return std::string_view(scratch);
  }
  return std::nullopt;
}

}  // namespace

MysqlNumberForm mysql_number_form(const Column& c) {
  if (is_json_column(c)) return MysqlNumberForm::none;
  if (is_integer_type(c.type))
    return c.is_unsigned() || c.type == MYSQL_TYPE_YEAR ? MysqlNumberForm::unsigned_integer
                                                        : MysqlNumberForm::signed_integer;
  if (c.type == MYSQL_TYPE_DECIMAL || c.type == MYSQL_TYPE_NEWDECIMAL)
    return MysqlNumberForm::decimal;
  return MysqlNumberForm::none;
}

bool mysql_is_own_number(MysqlNumberForm form, std::string_view text) {
  switch (form) {
    case MysqlNumberForm::signed_integer:
      return is_integer_text(text, true);
    case MysqlNumberForm::unsigned_integer:
      return is_integer_text(text, false);
    case MysqlNumberForm::decimal:
      // numeric_view hands a decimal's text on as it is, whatever it holds.
      if (text.empty()) return false;
      for (char ch : text)
        if (!((ch >= '0' && ch <= '9') || ch == '-' || ch == '+' || ch == '.' || ch == 'e' ||
              ch == 'E'))
          return false;
      return true;
    case MysqlNumberForm::none:
      return false;
  }
  return false;
}

std::optional<size_t> mysql_cell_size_shown(const Row& row, size_t i, BytesText bytes) {
  const Column& c = row.column(i);
  const auto v = row.value(i);
  // The cheap tests first: spools ask this of every cell.
  if (!v || !holds_bytes(c) || (!is_string_type(c.type) && c.type != MYSQL_TYPE_GEOMETRY))
    return std::nullopt;
  if (is_json_column(c)) return std::nullopt;
  if (bytes == BytesText::hex || !shown_by_size(*v, bytes)) return std::nullopt;
  return v->size();
}

bool mysql_cell_holds_bytes(const Row& row, size_t i) {
  const Column& c = row.column(i);
  return row.value(i) && holds_bytes(c) &&
         (is_string_type(c.type) || c.type == MYSQL_TYPE_GEOMETRY) && !is_json_column(c);
}

std::optional<std::string_view> mysql_cell_view(const Row& row, size_t i, BytesText bytes,
                                                std::string& scratch) {
  const Column& c = row.column(i);
  auto v = row.value(i);
  if (!v) return std::nullopt;
  scratch.clear();
  if (!is_json_column(c))
    if (auto n = numeric_view(c, *v, scratch)) return n;
  return non_numeric_text(c, *v, scratch, bytes);
}

std::optional<std::string> mysql_cell_text(const Row& row, size_t i, BytesText bytes) {
  std::string scratch;
  const auto text = mysql_cell_view(row, i, bytes, scratch);
  if (!text) return std::nullopt;
  // A text made in `scratch` (a number, a size, a JSON text) is handed on, not copied.
  if (!scratch.empty() && text->data() == scratch.data()) return scratch;
  return std::string(*text);
}

enum class MysqlLiteralForm : uint8_t {
  // First forms: numbers written bare.
  not_a_number,
  signed_integer,
  unsigned_integer,
  bit,
  single_float,
  double_float,
  decimal,
  // Other forms: what a value that is no number becomes.
  null_literal,
  hex,
  json,
  text,
  text_unless_bytes,
};

namespace {

using Forms = std::pair<MysqlLiteralForm, MysqlLiteralForm>;

Forms literal_forms(const Column& c) {
  using F = MysqlLiteralForm;
  F number = F::not_a_number;
  if (c.type != MYSQL_TYPE_JSON) {
    if (is_integer_type(c.type)) {
      number =
          c.is_unsigned() || c.type == MYSQL_TYPE_YEAR ? F::unsigned_integer : F::signed_integer;
    } else {
      switch (c.type) {
        case MYSQL_TYPE_BIT:
          number = F::bit;
          break;
        case MYSQL_TYPE_FLOAT:
          number = F::single_float;
          break;
        case MYSQL_TYPE_DOUBLE:
          number = F::double_float;
          break;
        case MYSQL_TYPE_DECIMAL:
        case MYSQL_TYPE_NEWDECIMAL:
          number = F::decimal;
          break;
        default:
          break;
      }
    }
  }
  F other = F::null_literal;
  if (mysql_column_is_binary(c))
    other = F::hex;
  else if (is_json_column(c))
    other = F::json;
  else if (is_temporal_type(c.type))
    other = F::text;
  else if (is_string_type(c.type) || c.type == MYSQL_TYPE_GEOMETRY)
    other = holds_bytes(c) ? F::text_unless_bytes : F::text;
  return {number, other};
}

bool append_number(std::string& out, MysqlLiteralForm form, std::string_view v) {
  using F = MysqlLiteralForm;
  switch (form) {
    case F::signed_integer:
    case F::unsigned_integer: {
      const bool is_signed = form == F::signed_integer;
      return append_integer(out, v, !is_signed);
    }
    case F::bit:
      return append_bit(out, v);
    case F::single_float:
    case F::double_float:
      return append_float(out, v);
    case F::decimal:
      // The server writes the exact value with the column's scale.
      out += v;
      return true;
    default:
      return false;
  }
}

// A value this large has its literal's room reserved whole, with this much
// over for the bytes that close its row.
constexpr size_t kLargeLiteral = 65536, kLiteralSlack = 256;

void append_hex_literal(std::string& out, std::string_view bytes) {
  // Room for the digits and the row's closing bytes at once: a growth step
  // past a large value's digits would hold them twice over.
  if (bytes.size() >= kLargeLiteral) out.reserve(out.size() + 2 * bytes.size() + kLiteralSlack);
  out += "X'";
  core::append_hex_encode_upper(out, bytes);
  out += '\'';
}

void append_literal(std::string& out, Forms forms, std::optional<std::string_view> v) {
  using F = MysqlLiteralForm;
  if (!v) {
    out += "NULL";
    return;
  }
  if (forms.first != F::not_a_number && append_number(out, forms.first, *v)) return;
  switch (forms.second) {
    case F::hex:
      append_hex_literal(out, *v);
      return;
    case F::json:
      append_mysql_quote_literal(out, core::utf8_lossy(*v));
      return;
    case F::text:
      // Sessions run in UTC, so a TIMESTAMP's text already is its UTC form.
      append_mysql_quote_literal(out, *v);
      return;
    case F::text_unless_bytes:
      if (core::is_valid_utf8(*v))
        append_mysql_quote_literal(out, *v);
      else
        append_mysql_quote_literal(out, bytes_size_text(v->size()));
      return;
    default:
      out += "NULL";
      return;
  }
}

}  // namespace

void append_mysql_value_literal(std::string& out, const Row& row, size_t i) {
  append_literal(out, literal_forms(row.column(i)), row.value(i));
}

MysqlLiteralWriter::MysqlLiteralWriter(std::span<const Column> columns) {
  forms_.reserve(columns.size());
  for (const Column& c : columns) forms_.push_back(literal_forms(c));
}

void MysqlLiteralWriter::append(std::string& out, const Row& row, size_t i) const {
  append_literal(out, forms_[i], row.value(i));
}

std::string mysql_value_literal(const Row& row, size_t i) {
  std::string out;
  append_mysql_value_literal(out, row, i);
  return out;
}

Column describe_field(const MYSQL_FIELD& f) {
  Column c;
  c.name.assign(f.name, f.name_length);
  c.type = f.type;
  c.flags = f.flags;
  c.charsetnr = f.charsetnr;
  c.decimals = f.decimals;
  c.length = f.length;
  c.type_name = mysql_field_type_name(f.type, f.flags, f.charsetnr, f.length);
  if (f.db) c.db.assign(f.db, f.db_length);
  if (f.org_table) c.org_table.assign(f.org_table, f.org_table_length);
  if (f.org_name) c.org_name.assign(f.org_name, f.org_name_length);
  c.origin_known = true;
  return c;
}

}  // namespace quorsql::engines::mysql
