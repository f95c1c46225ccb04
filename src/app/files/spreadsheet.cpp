#include "app/files/spreadsheet.hpp"

#include <xlsxwriter.h>
#include <zip.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "app/files/os_files.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/utf8.hpp"

namespace quorsql::app::files {

namespace {

constexpr std::size_t kXlsxMaxColumns = 16384;
constexpr std::size_t kXlsxMaxRows = 1048576;
constexpr std::size_t kXlsxMaxCellChars = 32767;
constexpr int kMaxExactDigits = 15;  // every decimal of 15 digits survives a double

// Escapes & < > " and keeps the XML well-formed.
void append_xml_text(std::string& out, std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = core::decode_utf8(s, i).length;
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (n == 1) {
      switch (c) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '"':
          out += "&quot;";
          break;
        default:
          if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            out += "\xEF\xBF\xBD";
          else
            out.push_back(static_cast<char>(c));
      }
    } else if (n == 3 && c == 0xEF && s[i + 1] == '\xBF' &&
               (s[i + 2] == '\xBE' || s[i + 2] == '\xBF')) {
      out += "\xEF\xBF\xBD";  // U+FFFE and U+FFFF are no XML characters
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
}

void string_cell(std::string& out, std::string_view text) {
  out += "<table:table-cell office:value-type=\"string\"><text:p>";
  append_xml_text(out, text);
  out += "</text:p></table:table-cell>";
}

// Locale-independent: the GTK shell switches LC_NUMERIC to the user's.
double parse_number(const std::string& s) {
  double v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

}  // namespace

bool is_exact_number_text(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  std::size_t int_begin = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  std::size_t int_end = i;
  if (int_end == int_begin) return false;
  if (t[int_begin] == '0' && int_end - int_begin > 1) return false;  // "007" is a code, not seven
  std::size_t frac_begin = i, frac_end = i;
  if (i < t.size() && t[i] == '.') {
    frac_begin = ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    frac_end = i;
    if (frac_end == frac_begin) return false;
  }
  if (i != t.size()) return false;
  // Significant digits: from the first non-zero digit to the last digit of
  // the integer part or the last non-zero digit of the fraction.
  std::string digits(t.substr(int_begin, int_end - int_begin));
  std::string_view frac = t.substr(frac_begin, frac_end - frac_begin);
  while (!frac.empty() && frac.back() == '0') frac.remove_suffix(1);
  digits += frac;
  std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return t[0] != '-';  // "-0" would lose its sign
  return static_cast<int>(digits.size() - first) <= kMaxExactDigits;
}

std::vector<bool> numeric_columns(const std::vector<Row>& rows) {
  std::size_t width = 0;
  for (const Row& r : rows) width = std::max(width, r.size());
  std::vector<bool> seen(width, false), numeric(width, true);
  for (const Row& r : rows) {
    for (std::size_t c = 0; c < r.size(); ++c) {
      if (!r[c]) continue;
      seen[c] = true;
      if (numeric[c] && !is_exact_number_text(*r[c])) numeric[c] = false;
    }
  }
  for (std::size_t c = 0; c < width; ++c) numeric[c] = numeric[c] && seen[c];
  return numeric;
}

std::string plain_number_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

std::string ods_content_xml(const std::vector<std::string>& columns, const std::vector<Row>& rows) {
  std::vector<bool> numeric = numeric_columns(rows);
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<office:document-content"
      " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
      " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
      " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
      " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
      " office:version=\"1.2\">"
      "<office:body><office:spreadsheet><table:table table:name=\"Sheet1\">";
  out += "<table:table-row>";
  for (const std::string& name : columns) string_cell(out, name);
  out += "</table:table-row>";
  for (const Row& row : rows) {
    out += "<table:table-row>";
    for (std::size_t c = 0; c < row.size(); ++c) {
      const Cell& cell = row[c];
      if (!cell) {
        out += "<table:table-cell/>";
      } else if (numeric[c]) {
        out += "<table:table-cell office:value-type=\"float\" office:value=\"";
        out += plain_number_text(parse_number(*cell));
        out += "\"><text:p>";
        append_xml_text(out, *cell);
        out += "</text:p></table:table-cell>";
      } else {
        string_cell(out, *cell);
      }
    }
    out += "</table:table-row>";
  }
  out += "</table:table></office:spreadsheet></office:body></office:document-content>";
  return out;
}

namespace {

constexpr std::string_view kOdsMime = "application/vnd.oasis.opendocument.spreadsheet";
constexpr std::string_view kOdsManifest =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\""
    " manifest:version=\"1.2\">"
    "<manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.2\""
    " manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>"
    "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
    "</manifest:manifest>";

struct ZipArchive {
  zip_t* z = nullptr;
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;
  ZipArchive() = default;
  ~ZipArchive() {
    if (z != nullptr) zip_discard(z);
  }
};

[[noreturn]] void zip_fail(zip_t* z) { throw Error(zip_error_strerror(zip_get_error(z))); }

void add_entry(zip_t* z, const char* name, std::string_view data, zip_int32_t method) {
  zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
  if (src == nullptr) zip_fail(z);
  zip_int64_t idx = zip_file_add(z, name, src, ZIP_FL_ENC_UTF_8);
  if (idx < 0) {
    zip_source_free(src);
    zip_fail(z);
  }
  // The fastest deflate level: the markup is so repetitive that higher
  // levels gain little and cost several times the time.
  zip_uint32_t level = method == ZIP_CM_DEFLATE ? 1 : 0;
  if (zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), method, level) != 0) zip_fail(z);
}

}  // namespace

void write_ods_package(const std::string& path, const std::vector<std::string>& columns,
                       const std::vector<Row>& rows) {
  std::string content = ods_content_xml(columns, rows);
  ReplacingFile out(path);
  ZipArchive archive;
  int err = 0;
  archive.z = zip_open(out.temp_path().c_str(), ZIP_CREATE | ZIP_EXCL, &err);
  if (archive.z == nullptr) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string text = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw Error(text);
  }
  // The buffers must live until zip_close, which reads them.
  add_entry(archive.z, "mimetype", kOdsMime, ZIP_CM_STORE);
  add_entry(archive.z, "META-INF/manifest.xml", kOdsManifest, ZIP_CM_DEFLATE);
  add_entry(archive.z, "content.xml", content, ZIP_CM_DEFLATE);
  if (zip_close(archive.z) != 0) zip_fail(archive.z);
  archive.z = nullptr;
  out.commit();
}

void write_xlsx_file(const std::string& path, const std::vector<std::string>& columns,
                     const std::vector<Row>& rows) {
  // Refuse what XLSX cannot hold before anything is written.
  // Items beyond the column count are not part of the sheet.
  const std::size_t width = columns.size();
  if (width > kXlsxMaxColumns)
    throw Error::format("An XLSX sheet holds at most {} columns; these rows have {}",
                        kXlsxMaxColumns, width);
  if (rows.size() + 1 > kXlsxMaxRows)
    throw Error::format("An XLSX sheet holds at most {} rows; these rows need {} with the header",
                        kXlsxMaxRows, rows.size() + 1);
  auto check_cell = [](std::string_view text, std::size_t row, std::size_t col) {
    if (core::utf8_code_points(text) > kXlsxMaxCellChars)
      throw Error::format(
          "An XLSX cell holds at most {} characters; the text in row {}, column {} is longer",
          kXlsxMaxCellChars, row, col);
  };
  for (std::size_t c = 0; c < columns.size(); ++c) check_cell(columns[c], 1, c + 1);
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t c = 0; c < std::min(rows[r].size(), width); ++c)
      if (rows[r][c]) check_cell(*rows[r][c], r + 2, c + 1);

  std::vector<bool> numeric = numeric_columns(rows);
  ReplacingFile out(path);
  std::string tmpdir = core::private_temp_dir().string();
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;  // rows go to disk as they are written
  options.tmpdir = tmpdir.data();
  std::string temp = out.temp_path().string();
  lxw_workbook* wb = workbook_new_opt(temp.c_str(), &options);
  if (wb == nullptr) throw Error::format("Cannot create the workbook {}", path);
  struct Closer {
    lxw_workbook* wb;
    bool closed = false;
    ~Closer() {
      if (!closed) workbook_close(wb);  // frees it; the temporary file is removed after
    }
  } closer{wb};

  lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
  lxw_format* bold = workbook_add_format(wb);
  if (ws == nullptr || bold == nullptr) throw Error::format("Cannot create the workbook {}", path);
  format_set_bold(bold);
  auto check = [](lxw_error e) {
    if (e != LXW_NO_ERROR) throw Error(lxw_strerror(e));
  };
  for (std::size_t c = 0; c < columns.size(); ++c)
    check(worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), columns[c].c_str(), bold));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const Row& row = rows[r];
    auto xr = static_cast<lxw_row_t>(r + 1);
    for (std::size_t c = 0; c < std::min(row.size(), width); ++c) {
      if (!row[c]) continue;
      auto xc = static_cast<lxw_col_t>(c);
      if (numeric[c])
        check(worksheet_write_number(ws, xr, xc, parse_number(*row[c]), nullptr));
      else
        check(worksheet_write_string(ws, xr, xc, row[c]->c_str(), nullptr));
    }
  }
  closer.closed = true;
  check(workbook_close(wb));
  out.commit();
}

void export_query_result(const std::string& path, const std::vector<std::string>& columns,
                         const std::vector<Row>& rows, const std::optional<std::string>& format) {
  if (format && *format == "ods")
    write_ods_package(path, columns, rows);
  else
    write_xlsx_file(path, columns, rows);
}

}  // namespace quorsql::app::files
