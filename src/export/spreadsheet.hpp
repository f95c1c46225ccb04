// The two spreadsheet formats of the exports: an XLSX workbook
// (libxlsxwriter in constant-memory mode, so rows go to disk as they are
// written) and an ODS package (libzip; content.xml is spooled to the
// private temporary folder and deflated from there). Both read their rows
// from a RowSource one at a time, so memory stays flat however many rows
// there are, and both publish the file only when it is complete
// (PendingFile), so a failure leaves an earlier file untouched.
//
// One sheet "Sheet1": a header row of the column names (bold in XLSX),
// then one row per data row. A cell stays text unless its column is
// numeric and its text is a plain decimal that a spreadsheet number keeps
// exactly, so "007", long digit strings and "1E+05" are never turned into
// numbers.
//
// Safe from any thread; each call uses only its own files.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

namespace quorsql::exports {

using Cell = std::optional<std::string>;
using Row = std::vector<Cell>;
// Fills `row` with the next row and answers true, or answers false at the
// end. May throw Error; the writer then stops and publishes nothing.
using RowSource = std::function<bool(Row& row)>;

// A plain decimal (optional "-", no superfluous leading zero, an optional
// fraction, no exponent) of at most 15 significant digits; not "-0".
bool is_exact_number_text(std::string_view text);

inline constexpr size_t kXlsxMaxColumns = 16384;
inline constexpr size_t kXlsxMaxRows = 1048576;
inline constexpr size_t kXlsxMaxCellChars = 32767;
inline constexpr const char* kXlsxRowLimit =
    "Row or column exceeds Excel's allowed limits (1,048,576 x 16,384).";

// `numeric[i]` says whether column i is numeric (missing entries: no).
// Data cells past the header's width are not written. Throws Error, and
// publishes nothing, for more than 16,384 columns, more than 1,048,575 data
// rows or a text longer than 32,767 characters, instead of writing a
// shortened workbook; the library's own error texts otherwise.
void write_xlsx_file(const std::filesystem::path& path, const std::vector<std::string>& columns,
                     const std::vector<bool>& numeric, const RowSource& next);

class PendingFile;

// The same workbook written from rows handed over cell by cell, so a
// reader can pass its rows straight on. The constructor writes the header
// row; finish() publishes the file. Destroyed without finish(), it leaves
// nothing behind. Throws as write_xlsx_file. One export, one thread.
class XlsxRowWriter {
 public:
  XlsxRowWriter(const std::filesystem::path& path, const std::vector<std::string>& columns,
                std::vector<bool> numeric);
  ~XlsxRowWriter();
  XlsxRowWriter(const XlsxRowWriter&) = delete;
  XlsxRowWriter& operator=(const XlsxRowWriter&) = delete;

  void begin_row();
  void cell(std::optional<std::string_view> text);
  void end_row() {}
  // Answers the data rows written.
  uint64_t finish();

 private:
  const char* c_text(std::string_view s);

  std::unique_ptr<PendingFile> out_;
  std::vector<bool> numeric_;
  size_t width_ = 0;
  ::lxw_workbook* wb_ = nullptr;
  ::lxw_worksheet* ws_ = nullptr;
  ::lxw_format* empty_text_ = nullptr;
  bool closed_ = false;
  size_t row_ = 0;
  size_t col_ = 0;
  std::string text_;
};

// The ODS package: "mimetype" (stored), "META-INF/manifest.xml" and
// "content.xml" (deflated), in that order. Every element of every row is
// written (rows may be longer or shorter than the header). Text never
// breaks the XML: characters XML cannot carry (controls other than tab, LF,
// CR; U+FFFE, U+FFFF) and invalid UTF-8 become U+FFFD, so the reader sees
// that something was there. Throws Error with the ZIP writer's or the
// system's text.
void write_ods_package(const std::filesystem::path& path, const std::vector<std::string>& columns,
                       const std::vector<bool>& numeric, const RowSource& next);

// The package's content.xml built in memory, for rows that are in memory
// anyway.
std::string ods_content_xml(const std::vector<std::string>& columns,
                            const std::vector<bool>& numeric, const RowSource& next);

// A RowSource over rows held in memory.
RowSource rows_source(const std::vector<Row>& rows);

}  // namespace quorsql::exports
