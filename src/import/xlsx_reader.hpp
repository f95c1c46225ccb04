// Our XLSX reader for the import dialog: the sheet names of a workbook and
// the used-range grid of one sheet, read from the file's bytes with libzip
// and expat (no DTDs, no external entities). Every part is streamed out of
// the archive, so a part's size is bounded by a limit of its own rather
// than by what the archive claims.
//
// Pure functions over bytes; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorsql::import {

using XlsxCell = std::optional<std::string>;  // none for an empty cell
using XlsxGrid = std::vector<std::vector<XlsxCell>>;

// The sheet names in workbook order. Throws Error when the bytes are not a
// readable XLSX workbook.
std::vector<std::string> xlsx_sheet_names(std::string_view bytes);

// The used range of the sheet named `sheet` as rows of equal width, every
// cell already as its preview text (xlsx_cell_text). Throws Error for an
// unreadable workbook or a sheet it does not have.
XlsxGrid xlsx_sheet_grid(std::string_view bytes, std::string_view sheet);

// The text of one cell from its type attribute ("n" when absent, "s", "str",
// "inlineStr", "b", "e", "d") and its value text (for "s" the shared string
// already looked up).
XlsxCell xlsx_cell_text(std::string_view type, std::string_view value);

// A number as the preview shows it: whole numbers below 10^15 as integers,
// else the shortest text that reads back the same, never in exponent form.
std::string xlsx_number_text(double value);

struct XlsxPreview {
  std::vector<std::string> headers;
  XlsxGrid rows;
  std::uint64_t total_rows = 0;
};

// Header names and data rows cut from a grid (header row 0: "col1"...).
XlsxPreview xlsx_preview(XlsxGrid grid, std::uint32_t header_row, std::uint32_t first_data_row,
                         std::uint32_t max_rows);

}  // namespace quorsql::import
