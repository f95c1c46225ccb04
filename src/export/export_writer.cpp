/*
 * Turns the rows of a cache or spool file into an export file. CacheRows reads them one at a time
 * in the requested order, and export_from_cache sends them to the spreadsheet writers, to
 * write_sql or to a TextRowWriter. The TextRowWriter also serves callers that stream rows straight
 * from a database: start() comes first, then begin_row(), cell() and end_row() for each row, then
 * finish(). The text and SQL roads write through an ExportSink, so an error before its finish()
 * leaves no file at the path.
 */
#include "export/export_writer.hpp"

#include <algorithm>

#include <fmt/core.h>

#include "core/codec.hpp"
#include "core/error.hpp"
#include "core/json_writer.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "dump_text/dump_text.hpp"
#include "engines/column_types.hpp"
#include "engines/quote.hpp"
#include "engines/sqlite/sqlite_db.hpp"
#include "export/export_sink.hpp"
#include "export/spreadsheet.hpp"
#include "export/value_format.hpp"
#include "query/result_cache.hpp"
#include "query/row_text.hpp"

namespace quorsql::exports {

namespace {

using records::DbType;
using records::ExportOptions;

enum class Format { delimited, json, xml, sql, xlsx, ods };

// The match is exact: "XLSX" in capitals falls through to delimited text.
Format format_of(const std::string& word) {
  if (word == "ods") return Format::ods;
  if (word == "xml") return Format::xml;
  if (word == "sql") return Format::sql;
  if (word == "json") return Format::json;
  if (word == "xlsx") return Format::xlsx;
  return Format::delimited;  // "tsv", "csv", "txt" and every other word
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The compact row text that the caches and spools hold (strings and nulls,
// no white space), read into `row` without building a JSON document. False
// for anything else; the caller then hands the text to the JSON reader,
// whose verdict and error text decide.
bool read_compact_row(std::string_view t, query::Row& row) {
  row.clear();
  size_t i = 0;
  // With at least two characters the look at t[1] below stays inside the text; "[]" is a valid row
  // without cells.
  if (t.size() < 2 || t[i++] != '[') return false;
  if (t[i] == ']') return i + 1 == t.size();
  while (true) {
    if (t.compare(i, 4, "null") == 0) {
      row.emplace_back();
      i += 4;
    } else if (t[i] == '"') {
      std::string& out = row.emplace_back(std::string()).value();
      ++i;
      while (true) {
        // Plain stretches are copied in one piece up to the next quote or backslash, so only
        // escapes are handled character by character.
        const size_t stop = t.find_first_of("\\\"", i);
        if (stop == std::string_view::npos) return false;
        for (size_t k = i; k < stop; ++k)
          if (static_cast<unsigned char>(t[k]) < 0x20) return false;  // not JSON
        out.append(t.substr(i, stop - i));
        i = stop + 1;
        if (t[stop] == '"') break;
        if (i >= t.size()) return false;
        const char e = t[i++];
        switch (e) {
          case '"':
            out += '"';
            break;
          case '\\':
            out += '\\';
            break;
          case '/':
            out += '/';
            break;
          case 'b':
            out += '\b';
            break;
          case 'f':
            out += '\f';
            break;
          case 'n':
            out += '\n';
            break;
          case 'r':
            out += '\r';
            break;
          case 't':
            out += '\t';
            break;
          case 'u': {
            // The value of the four hex digits at `at`, or -1 when the text ends too soon or a
            // character is no hex digit.
            auto unit = [&](size_t at) -> int {
              if (at + 4 > t.size()) return -1;
              int v = 0;
              for (size_t k = 0; k < 4; ++k) {
                const int d = hex_digit(t[at + k]);
                if (d < 0) return -1;
                v = v * 16 + d;
              }
              return v;
            };
            int cp = unit(i);
            if (cp < 0) return false;
            i += 4;
            // Characters beyond U+FFFF are escaped in JSON as two units, a high one (D800 to DBFF)
            // followed by a low one (DC00 to DFFF).
            if (cp >= 0xD800 && cp <= 0xDFFF) {
              // Only whole surrogate pairs here; the JSON reader judges the rest.
              if (cp > 0xDBFF || t.compare(i, 2, "\\u") != 0) return false;
              const int low = unit(i + 2);
              // A malformed second unit comes back as -1, which this range test refuses too.
              if (low < 0xDC00 || low > 0xDFFF) return false;
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
              i += 6;
            }
            core::append_utf8(out, static_cast<char32_t>(cp));
            break;
          }
          default:
            return false;
        }
      }
    } else {
      return false;
    }
    if (i >= t.size()) return false;
    // The bracket must be the last character; even a trailing space sends the row to the JSON
    // reader.
    if (t[i] == ']') return i + 1 == t.size();
    if (t[i++] != ',') return false;
  }
}

// The rows of a cache file in the requested order, one at a time. A cell
// the cache marks as the size of a byte value is refused: writing the size
// would put a text where the value was.
class CacheRows {
 public:
  CacheRows(const std::filesystem::path& file, const std::optional<records::CacheSort>& sort,
            const std::vector<std::string>& columns)
      : db_(engines::sqlite::Database::open(file.string(), engines::sqlite::OpenMode::read_only)),
        select_(db_->prepare("SELECT data, bytes FROM results ORDER BY " +
                             (sort ? cache_sort_order_by(sort) : std::string(query::kCacheOrder)))),
        columns_(columns) {}

  // Reads the next row into `row`, replacing what it held; false after the last one. Throws when
  // the row has a cell of which only the size was kept, so such an export stops instead of writing
  // a wrong value.
  bool next(query::Row& row) {
    if (!select_.step()) return false;
    // Counted before the marks are checked, so the error names the row from 1 in the order of the
    // export.
    ++read_;
    const std::string_view text = select_.text(0);
    // A refused text may leave some cells in `row`; the assignment replaces them all.
    if (!read_compact_row(text, row)) row = query::parse_row_text(text);
    if (select_.storage_class(1) != SQLITE_NULL) {
      const std::vector<query::ByteMark> marks = query::parse_byte_marks(select_.text(1));
      if (!marks.empty()) {
        // The first marked column of the row is the one named.
        const auto col = static_cast<size_t>(
            std::min_element(marks.begin(), marks.end(), [](const auto& a, const auto& b) {
              return a.col < b.col;
            })->col);
        // A mark beyond the known columns is still refused, with an empty column name.
        throw Error(fmt::format(kBytesNotKept, read_, col < columns_.size() ? columns_[col] : ""));
      }
    }
    return true;
  }

 private:
  // Declared before select_, because the statement is prepared on this database and must be
  // destroyed before it.
  std::unique_ptr<engines::sqlite::Database> db_;
  engines::sqlite::Statement select_;
  // Only referred to, so the caller's column list must outlive this reader.
  const std::vector<std::string>& columns_;
  uint64_t read_ = 0;
};

// A row shorter than the column list reads as NULL in its missing places. The static null lets the
// function return a reference in both cases.
const std::optional<std::string>& cell_at(const query::Row& row, size_t i) {
  static const std::optional<std::string> kNull;
  return i < row.size() ? row[i] : kNull;
}

// The character is taken as unsigned because std::isspace is undefined for negative values, which
// bytes above 127 would be where char is signed.
bool has_non_space(const std::string& s) {
  for (unsigned char c : s)
    if (!std::isspace(c)) return true;
  return false;
}

// Writes the rows as INSERT statements between the session settings of a dump and their epilogue,
// and answers the number of rows. The sink is left unfinished: the caller publishes the file.
uint64_t write_sql(ExportSink& sink, const std::vector<std::string>& columns,
                   const std::vector<std::string>& types, const std::string& table_name,
                   CacheRows& rows, DbType engine, const ExportOptions& o) {
  // A table name of nothing but white space counts as not given.
  const std::string& target =
      o.sql_table && has_non_space(*o.sql_table) ? *o.sql_table : table_name;
  std::string column_list;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) column_list += ", ";
    column_list += engines::quote_ident(engine, columns[i]);
  }
  const std::string prefix = "INSERT INTO " + dump_text::dump_quote_qualified(engine, target) +
                             " (" + column_list + ") VALUES";
  const std::vector<bool> numeric = numeric_flags(types, columns.size());
  // Rows are grouped to keep the script short: 1,200 rows make statements of 500, 500 and 200.
  // SQLite gets one row for each statement.
  const size_t per_statement = engine == DbType::sqlite ? 1 : 500;
  // The dump's session settings: the cached texts are UTC and plain
  // quoted values, and explicit zeros are kept.
  sink.write("-- QuorSQL export\n-- Generated: " + export_header_time() + "\n\n" +
             dump_text::script_prologue(engine));
  uint64_t count = 0;
  size_t open_rows = 0;
  query::Row row;
  std::string text;
  while (rows.next(row)) {
    // open_rows is 0 only at the start of a statement, so that row brings the INSERT text and the
    // following ones just a comma.
    text = open_rows == 0 ? prefix + "\n  (" : ",\n  (";
    // Goes by the columns, not by the cells, so each value list matches the column list: missing
    // cells become NULL and surplus ones are dropped.
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) text += ", ";
      text += export_sql_literal(engine, cell_at(row, i), numeric[i]);
    }
    text += ")";
    if (++open_rows == per_statement) {
      text += ";\n";
      open_rows = 0;
    }
    sink.write(text);
    ++count;
  }
  // Only a partly filled statement is still open here; after exactly 500 rows the loop has already
  // ended it.
  if (open_rows > 0) sink.write(";\n");
  sink.write(dump_text::script_epilogue(engine));
  return count;
}

}  // namespace

bool is_row_text_format(const ExportOptions& options) {
  const Format f = format_of(options.format);
  return f == Format::delimited || f == Format::json || f == Format::xml;
}

// Creating the sink resolves the encoding and opens the temporary file. For "tsv" a comma counts
// as the unchanged default and becomes a tab, while another delimiter is kept. one_byte_ picks the
// faster calls that take single characters; an empty or longer quote or delimiter goes the way of
// strings.
TextRowWriter::TextRowWriter(const std::filesystem::path& path, const ExportOptions& options)
    : options_(options),
      kind_(format_of(options.format) == Format::json  ? Kind::json
            : format_of(options.format) == Format::xml ? Kind::xml
                                                       : Kind::delimited),
      sink_(std::make_unique<ExportSink>(path, options.encoding)),
      delimiter_(options.format == "tsv" && options.delimiter == "," ? "\t" : options.delimiter),
      one_byte_(delimiter_.size() == 1 && options.quote_char.size() == 1) {}

TextRowWriter::~TextRowWriter() = default;

// Needed before the first row: it sets width_, to which each row is cut or filled, and prepares
// the names that cell() indexes.
void TextRowWriter::start(const std::vector<std::string>& columns) {
  width_ = columns.size();
  switch (kind_) {
    case Kind::delimited:
      if (options_.include_headers) {
        for (size_t i = 0; i < columns.size(); ++i) {
          if (i > 0) line_ += delimiter_;
          append_delimited_field(line_, columns[i], delimiter_, options_.quote_char);
        }
        sink_->write(line_);
        // Makes the first row begin with the row delimiter, which separates it from the header.
        written_ = true;
      }
      break;
    case Kind::json:
      // Escaped once here with the colon attached, so that each cell merely appends its name.
      for (const std::string& c : columns) names_.push_back(core::json_string(c) + ": ");
      sink_->write("[");
      break;
    case Kind::xml:
      // Two columns may get the same element name.
      for (const std::string& c : columns) names_.push_back(xml_element_name(c));
      sink_->write("<?xml version=\"1.0\" encoding=\"" + xml_encoding_name(options_.encoding) +
                   "\"?>\n<rows>\n");
      break;
  }
}

// Rows are formatted straight into the sink's buffer, and only end_row() lets the sink pass it on,
// so the buffer may exceed its threshold by up to a row.
void TextRowWriter::begin_row() {
  std::string& line = sink_->buffer();
  at_ = 0;
  switch (kind_) {
    case Kind::delimited:
      // The delimiter goes between records, so the file has none after its last row, nor before
      // the first one when there is no header.
      if (written_) line += options_.row_delimiter;
      break;
    case Kind::json:
      // rows_ counts finished rows, so it is still 0 throughout the first one.
      line += rows_ == 0 ? "\n  {" : ",\n  {";
      break;
    case Kind::xml:
      line += "  <row>\n";
      break;
  }
}

void TextRowWriter::cell(std::optional<std::string_view> text) {
  // Surplus cells are dropped; names_ has no entry for them.
  if (at_ >= width_) return;
  if (!text) return null_cell();
  std::string& line = sink_->buffer();
  switch (kind_) {
    case Kind::delimited:
      if (at_ > 0) {
        if (one_byte_)
          line.push_back(delimiter_[0]);
        else
          line += delimiter_;
      }
      // A text that reads as the NULL text (the empty text, by default) is
      // quoted, so a reader tells it from NULL.
      if (*text == options_.null_value && !options_.quote_char.empty())
        append_quoted_field(line, *text, options_.quote_char);
      else if (one_byte_)
        append_delimited_field(line, *text, delimiter_[0], options_.quote_char[0]);
      else
        append_delimited_field(line, *text, delimiter_, options_.quote_char);
      break;
    case Kind::json:
      if (at_ > 0) line += ", ";
      line += names_[at_];
      core::append_json_string(line, *text);
      break;
    case Kind::xml:
      line += "    <";
      line += names_[at_];
      // Text that XML cannot carry is written as Base64, and the attribute tells a reader to
      // decode it.
      if (xml_carries(*text)) {
        line += ">";
        append_xml_text(line, *text);
      } else {
        line += " ";
        line += xml_base64_attribute();
        line += ">";
        line += core::base64_encode(*text);
      }
      line += "</";
      line += names_[at_];
      line += ">\n";
      break;
  }
  ++at_;
}

void TextRowWriter::null_cell() {
  std::string& line = sink_->buffer();
  switch (kind_) {
    case Kind::delimited:
      if (at_ > 0) line += delimiter_;
      // Here quotes are not forced, unlike in cell() for a value of the same text, which keeps the
      // two apart.
      append_delimited_field(line, options_.null_value, delimiter_, options_.quote_char);
      break;
    case Kind::json:
      if (at_ > 0) line += ", ";
      line += names_[at_];
      line += "null";
      break;
    case Kind::xml:
      line += "    <";
      line += names_[at_];
      line += " null=\"true\"/>\n";
      break;
  }
  ++at_;
}

// Fills a short row with nulls first, so each record has width_ fields: with three columns and one
// cell given, two nulls follow.
void TextRowWriter::end_row() {
  while (at_ < width_) null_cell();
  std::string& line = sink_->buffer();
  switch (kind_) {
    case Kind::delimited:
      break;
    case Kind::json:
      line += "}";
      break;
    case Kind::xml:
      line += "  </row>\n";
      break;
  }
  sink_->filled();
  written_ = true;
  ++rows_;
}

// Closes the document and publishes the file. Without rows the JSON is "[]" on one line, and the
// XML keeps its empty rows element.
uint64_t TextRowWriter::finish() {
  if (kind_ == Kind::json) sink_->write(rows_ == 0 ? "]" : "\n]");
  if (kind_ == Kind::xml) sink_->write("</rows>\n");
  sink_->finish();
  return rows_;
}

// Answers exactly `columns` flags: a column without a type counts as not numeric, and surplus
// types are ignored.
std::vector<bool> numeric_flags(const std::vector<std::string>& column_types, size_t columns) {
  std::vector<bool> out(columns, false);
  for (size_t i = 0; i < columns && i < column_types.size(); ++i)
    out[i] = engines::is_numeric_column_type(column_types[i]);
  return out;
}

uint64_t export_from_cache(const std::vector<std::string>& columns,
                           const std::vector<std::string>& column_types,
                           const std::string& table_name, const std::filesystem::path& path,
                           const std::optional<records::CacheSort>& sort,
                           const std::filesystem::path& cache_file, DbType engine,
                           const ExportOptions& options) {
  const Format format = format_of(options.format);
  if (format == Format::xlsx || format == Format::ods) {
    CacheRows rows(cache_file, sort, columns);
    uint64_t count = 0;
    // The spreadsheet writers pull the rows through this function one by one, and the count
    // answered to the caller is taken as they do.
    RowSource next = [&](Row& row) {
      if (!rows.next(row)) return false;
      ++count;
      return true;
    };
    const std::vector<bool> numeric = numeric_flags(column_types, columns.size());
    if (format == Format::xlsx)
      write_xlsx_file(path, columns, numeric, next);
    else
      write_ods_package(path, columns, numeric, next);
    return count;
  }
  // The label is checked before the cache is opened or the disk touched.
  if (format == Format::sql) {
    // SQL scripts are written in UTF-8 whatever encoding the options name.
    ExportSink sink(path, "utf-8");
    CacheRows rows(cache_file, sort, columns);
    const uint64_t count =
        write_sql(sink, columns, column_types, table_name, rows, engine, options);
    sink.finish();
    return count;
  }
  TextRowWriter writer(path, options);
  CacheRows rows(cache_file, sort, columns);
  writer.start(columns);
  query::Row row;
  // An error from next(), such as a cell with only its size kept, leaves before finish(), so no
  // partial file is published.
  while (rows.next(row)) {
    writer.begin_row();
    for (const auto& cell : row)
      writer.cell(cell ? std::optional<std::string_view>(*cell) : std::nullopt);
    writer.end_row();
  }
  return writer.finish();
}

}  // namespace quorsql::exports
