/*
 * Streams rows into an XLSX workbook or an ODS package, with PendingFile publishing the finished
 * file. XLSX rows go cell by cell through XlsxRowWriter into the workbook library; finish() closes
 * the workbook before it commits. ODS rows first become markup in a private temporary file, which
 * is then zipped with two fixed entries. Both make a numeric cell only when the column is flagged
 * numeric and is_exact_number_text accepts the text, so other values keep their spelling as text.
 */
#include "export/spreadsheet.hpp"

#include <xlsxwriter.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>

#include <fmt/core.h>

#include "core/error.hpp"
#include "core/file_forms.hpp"
#include "core/files.hpp"
#include "core/utf8.hpp"
#include "engines/number_text.hpp"
#include "export/pending_file.hpp"
#include "export/value_format.hpp"
#include "query/result_cache.hpp"

namespace quorsql::exports {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxExactDigits = 15;  // every decimal of 15 digits survives a double

// Locale-independent: the GTK shell switches LC_NUMERIC to the user's.
double parse_number(std::string_view s) {
  double v = 0;
  // No error is checked because callers pass only text that is_exact_number_text accepted.
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

bool is_numeric_column(const std::vector<bool>& numeric, size_t i) {
  // A flag list shorter than the row leaves the remaining columns as text.
  return i < numeric.size() && numeric[i];
}

}  // namespace

// Accepts an optional minus, integer digits and an optional fraction, then counts the significant
// digits. A plus sign, an exponent, white space or a bare point as in "5." or ".5" makes the value
// text.
bool is_exact_number_text(std::string_view t) {
  size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  const size_t int_begin = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  const size_t int_end = i;
  if (int_end == int_begin) return false;
  if (t[int_begin] == '0' && int_end - int_begin > 1) return false;  // "007" is a code
  size_t frac_begin = i, frac_end = i;
  if (i < t.size() && t[i] == '.') {
    frac_begin = ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    frac_end = i;
    if (frac_end == frac_begin) return false;
  }
  if (i != t.size()) return false;
  std::string digits(t.substr(int_begin, int_end - int_begin));
  // Trailing zeros of the fraction do not count, but those of the integer part do. "0.00120"
  // becomes the digits "00012", of which two are significant; "1000000000000000" has sixteen and
  // stays text.
  std::string_view frac = t.substr(frac_begin, frac_end - frac_begin);
  while (!frac.empty() && frac.back() == '0') frac.remove_suffix(1);
  digits += frac;
  const size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return t[0] != '-';  // "-0" would lose its sign
  return static_cast<int>(digits.size() - first) <= kMaxExactDigits;
}

RowSource rows_source(const std::vector<Row>& rows) {
  // The position is shared so that copies of the returned function go on from the same row. The
  // function refers to `rows`, which has to outlive it.
  auto at = std::make_shared<size_t>(0);
  return [&rows, at](Row& row) {
    if (*at >= rows.size()) return false;
    row = rows[(*at)++];
    return true;
  };
}

// ---- XLSX ----

namespace {

void check_xlsx_text(std::string_view text, size_t row, size_t col) {
  // The limit is measured in code points, not bytes. `row` and `col` count from 1 for the message,
  // with the header as row 1.
  if (core::utf8_code_points(text) > kXlsxMaxCellChars)
    throw Error::format(
        "An XLSX cell holds at most {} characters; the text in row {}, column {} is longer. "
        "Nothing was written.",
        kXlsxMaxCellChars, row, col);
}

void check_xlsx(lxw_error e) {
  if (e != LXW_NO_ERROR) throw Error(lxw_strerror(e));
}

}  // namespace

XlsxRowWriter::XlsxRowWriter(const fs::path& path, const std::vector<std::string>& columns,
                             std::vector<bool> numeric)
    : out_(std::make_unique<PendingFile>(path)), numeric_(std::move(numeric)) {
  // Checked before the workbook exists, so this throw has nothing to close.
  if (columns.size() > kXlsxMaxColumns)
    throw Error::format("An XLSX sheet holds at most {} columns; this export has {}.",
                        kXlsxMaxColumns, columns.size());
  width_ = columns.size();
  // A named string, because the options hold a bare pointer that must stay valid during
  // workbook_new_opt.
  const std::string tmpdir = core::private_temp_dir().string();
  lxw_workbook_options options{};
  // In this mode the library cannot go back to an earlier row, so cells have to arrive in row
  // order.
  options.constant_memory = LXW_TRUE;  // rows go to disk as they are written
  options.tmpdir = const_cast<char*>(tmpdir.c_str());
  const std::string temp = out_->temp_path().string();
  wb_ = workbook_new_opt(temp.c_str(), &options);
  if (wb_ == nullptr) throw Error::format("Cannot create the workbook {}", path.string());
  ws_ = workbook_add_worksheet(wb_, nullptr);
  lxw_format* bold = workbook_add_format(wb_);
  empty_text_ = workbook_add_format(wb_);
  if (ws_ == nullptr || bold == nullptr || empty_text_ == nullptr) {
    workbook_close(wb_);
    throw Error::format("Cannot create the workbook {}", path.string());
  }
  format_set_bold(bold);
  format_set_num_format_index(empty_text_, core::kXlsxTextFormat);
  // The destructor does not run when the constructor throws, so the workbook has to be closed
  // here.
  try {
    for (size_t c = 0; c < width_; ++c) {
      check_xlsx_text(columns[c], 1, c + 1);
      check_xlsx(
          worksheet_write_string(ws_, 0, static_cast<lxw_col_t>(c), c_text(columns[c]), bold));
    }
  } catch (const Error&) {
    workbook_close(wb_);
    throw;
  }
}

XlsxRowWriter::~XlsxRowWriter() {
  if (!closed_) workbook_close(wb_);  // frees it; PendingFile removes the file
}

// The library writes XML from the bytes and wants them NUL-terminated; text
// that is not UTF-8 would break the sheet.
const char* XlsxRowWriter::c_text(std::string_view s) {
  // The returned pointer leads into text_ and holds only until the next call. Clean text is copied
  // as it is; otherwise invalid bytes are replaced and NULs dropped, so "a", NUL, "b" becomes
  // "ab".
  if (core::is_valid_utf8(s) && s.find('\0') == std::string_view::npos) {
    text_.assign(s);
    return text_.c_str();
  }
  text_ = core::utf8_lossy(s);
  text_.erase(std::remove(text_.begin(), text_.end(), '\0'), text_.end());
  return text_.c_str();
}

void XlsxRowWriter::begin_row() {
  // The header occupies sheet row 0, so row_ is both the sheet row and the number of data rows.
  // That leaves room for kXlsxMaxRows - 1 of them.
  ++row_;
  col_ = 0;
  if (row_ >= kXlsxMaxRows) throw Error(kXlsxRowLimit);
}

void XlsxRowWriter::cell(std::optional<std::string_view> text) {
  // The column advances for NULL and surplus cells too, so that the cells after a NULL keep their
  // place.
  const size_t c = col_++;
  if (!text || c >= width_) return;
  const auto xr = static_cast<lxw_row_t>(row_);
  const auto xc = static_cast<lxw_col_t>(c);
  // An identifier such as 12345678901234567890 in a numeric column fails the second test and is
  // written as text with its digits intact.
  if (is_numeric_column(numeric_, c) && is_exact_number_text(*text)) {
    check_xlsx(worksheet_write_number(ws_, xr, xc, parse_number(*text), nullptr));
  } else if (text->empty()) {
    // The library writes no string cell for an empty text; a blank cell in
    // the Text format stands for it, apart from NULL (no cell at all).
    check_xlsx(worksheet_write_blank(ws_, xr, xc, empty_text_));
  } else {
    check_xlsx_text(*text, row_ + 1, c + 1);
    check_xlsx(worksheet_write_string(ws_, xr, xc, c_text(*text), nullptr));
  }
}

uint64_t XlsxRowWriter::finish() {
  // Set before the close, because workbook_close frees the workbook even when it fails; the
  // destructor must not close it again.
  closed_ = true;
  // The library names only its own step ("Zip generic error ZIP_ERRNO ...");
  // the system's reason (a full disk) is what the user can act on.
  errno = 0;
  const lxw_error closed = workbook_close(wb_);
  if (closed != LXW_NO_ERROR && errno != 0) throw os_error(errno);
  check_xlsx(closed);
  // The library created the file by name, so commit() finds no descriptor and opens the file
  // itself.
  out_->commit();
  return row_;
}

void write_xlsx_file(const fs::path& path, const std::vector<std::string>& columns,
                     const std::vector<bool>& numeric, const RowSource& next) {
  XlsxRowWriter w(path, columns, numeric);
  Row row;
  // One Row serves the whole loop, so a source has to replace its contents rather than append to
  // them.
  while (next(row)) {
    w.begin_row();
    for (const Cell& cell : row)
      w.cell(cell ? std::optional<std::string_view>(*cell) : std::nullopt);
    w.end_row();
  }
  w.finish();
}

// ---- ODS ----

namespace {

constexpr std::string_view kOdsMime = "application/vnd.oasis.opendocument.spreadsheet";
constexpr std::string_view kOdsManifest =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
    "manifest:version=\"1.2\">\n"
    "  <manifest:file-entry manifest:full-path=\"/\" "
    "manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>\n"
    "  <manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>\n"
    "</manifest:manifest>";
constexpr std::string_view kOdsContentHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
    "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
    "office:version=\"1.2\"><office:body><office:spreadsheet><table:table table:name=\"Sheet1\">";
constexpr std::string_view kOdsContentTail =
    "</table:table></office:spreadsheet></office:body></office:document-content>";

// An empty text still gets a string cell with an empty paragraph, which sets it apart from the
// bare cell written for NULL.
void string_cell(std::string& out, std::string_view text) {
  out += "<table:table-cell office:value-type=\"string\"><text:p>";
  append_xml_quoted_text(out, text);
  out += "</text:p></table:table-cell>";
}

// Drops an archive that was not closed successfully, without writing its pending changes. `z` must
// be null once zip_close has succeeded, as that call frees the handle.
struct ZipArchive {
  zip_t* z = nullptr;
  ZipArchive() = default;
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;
  ~ZipArchive() {
    if (z != nullptr) zip_discard(z);
  }
};

// The message belongs to the archive, so it has to be read before the archive is discarded.
[[noreturn]] void zip_fail(zip_t* z) { throw Error(zip_error_strerror(zip_get_error(z))); }

void add_entry(zip_t* z, const char* name, zip_source_t* src, zip_int32_t method) {
  // The source is created in the caller's argument, and its failure is recorded in the archive.
  if (src == nullptr) zip_fail(z);
  const zip_int64_t idx = zip_file_add(z, name, src, ZIP_FL_ENC_UTF_8);
  if (idx < 0) {
    // The archive takes ownership of the source only when the add succeeds.
    zip_source_free(src);
    zip_fail(z);
  }
  // The fastest deflate level: the markup is so repetitive that higher
  // levels gain little and cost several times the time.
  const zip_uint32_t level = method == ZIP_CM_DEFLATE ? 1 : 0;
  if (zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), method, level) != 0) zip_fail(z);
}

// A file in the private temporary folder, removed when it goes away.
struct TempContent {
  fs::path path;
  std::FILE* f = nullptr;
  TempContent() {
    path = core::private_temp_dir() / ("quorsql_ods_" + query::new_cache_id() + ".xml");
    // The "x" makes fopen fail rather than overwrite a file that already has this name.
    f = std::fopen(path.c_str(), "wbx");
    if (f == nullptr) throw os_error(errno);
  }
  ~TempContent() {
    if (f != nullptr) std::fclose(f);
    std::error_code ec;
    fs::remove(path, ec);
  }
  void put(std::string& buf) {
    if (!buf.empty() && std::fwrite(buf.data(), 1, buf.size(), f) != buf.size())
      throw os_error(errno);
    buf.clear();
  }
  void close() {
    const int rc = std::fclose(f);
    // Cleared before the throw so that the destructor does not close the stream twice. The close
    // flushes buffered bytes, so a full disk may show up only here.
    f = nullptr;
    if (rc != 0) throw os_error(errno);
  }
};

// content.xml in pieces: `put` takes the text so far (at least every MiB
// and at the end) and leaves it empty.
void write_ods_content(const std::vector<std::string>& columns, const std::vector<bool>& numeric,
                       const RowSource& next, const std::function<void(std::string&)>& put) {
  std::string buf(kOdsContentHead);
  buf += "<table:table-row>";
  for (const std::string& name : columns) string_cell(buf, name);
  buf += "</table:table-row>";
  Row row;
  while (next(row)) {
    buf += "<table:table-row>";
    for (size_t c = 0; c < row.size(); ++c) {
      const Cell& cell = row[c];
      if (!cell) {
        buf += "<table:table-cell/>";
      } else if (is_numeric_column(numeric, c) && is_exact_number_text(*cell)) {
        buf += "<table:table-cell office:value-type=\"float\" office:value=\"";
        // The attribute holds the value to calculate with, while the paragraph keeps the source
        // spelling, such as 1.50.
        buf += engines::plain_double_text(parse_number(*cell));
        buf += "\"><text:p>";
        append_xml_quoted_text(buf, *cell);
        buf += "</text:p></table:table-cell>";
      } else {
        string_cell(buf, *cell);
      }
    }
    buf += "</table:table-row>";
    // Tested between rows, so a piece can exceed one MiB by up to a row's markup.
    if (buf.size() >= 1048576) put(buf);
  }
  buf += kOdsContentTail;
  put(buf);
}

}  // namespace

std::string ods_content_xml(const std::vector<std::string>& columns,
                            const std::vector<bool>& numeric, const RowSource& next) {
  std::string out;
  write_ods_content(columns, numeric, next, [&out](std::string& buf) {
    out += buf;
    // The writer goes on appending to the same buffer; without the clear, earlier text would be
    // added again.
    buf.clear();
  });
  return out;
}

void write_ods_package(const fs::path& path, const std::vector<std::string>& columns,
                       const std::vector<bool>& numeric, const RowSource& next) {
  // Declared before the archive and so destroyed after it: libzip reads this file only during
  // zip_close. Writing it first also means that a failing row source stops the export before the
  // package is begun.
  TempContent content;
  write_ods_content(columns, numeric, next, [&content](std::string& buf) { content.put(buf); });
  // Flushes the markup to disk, where libzip opens the file by name.
  content.close();

  PendingFile out(path);
  ZipArchive archive;
  int err = 0;
  // No archive exists to ask when the open fails, so the reason comes back through `err`.
  archive.z = zip_open(out.temp_path().c_str(), ZIP_CREATE | ZIP_EXCL, &err);
  if (archive.z == nullptr) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string text = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw Error(text);
  }
  // OpenDocument wants this entry first and uncompressed, so that the file type can be recognised
  // from the leading bytes. The buffers are not copied; static constants outlive the close that
  // reads them.
  add_entry(archive.z, "mimetype",
            zip_source_buffer(archive.z, kOdsMime.data(), kOdsMime.size(), 0), ZIP_CM_STORE);
  add_entry(archive.z, "META-INF/manifest.xml",
            zip_source_buffer(archive.z, kOdsManifest.data(), kOdsManifest.size(), 0),
            ZIP_CM_DEFLATE);
  add_entry(archive.z, "content.xml", zip_source_file(archive.z, content.path.c_str(), 0, -1),
            ZIP_CM_DEFLATE);
  // The entries are read, compressed and written here. After a failure the handle is still valid,
  // so zip_fail can read its error and ~ZipArchive discards it.
  if (zip_close(archive.z) != 0) zip_fail(archive.z);
  archive.z = nullptr;
  out.commit();
}

}  // namespace quorsql::exports
