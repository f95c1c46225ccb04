// Feeds arbitrary bytes to the XLSX reader: with a first byte of 0 as the
// whole archive, otherwise as a sheet and its shared strings (split at the
// first NUL) packed into an otherwise valid workbook, so the XML readers
// are reached on every run. A bad workbook may only throw Error.
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "import/xlsx_reader.hpp"

namespace {

using namespace quorsql::import;

void add(zip_t* z, const char* name, const std::string& text) {
  zip_source_t* s = zip_source_buffer(z, text.data(), text.size(), 0);
  zip_int64_t at = zip_file_add(z, name, s, ZIP_FL_OVERWRITE);
  if (at >= 0) zip_set_file_compression(z, static_cast<zip_uint64_t>(at), ZIP_CM_STORE, 0);
}

std::string workbook(std::string_view sheet, std::string_view strings) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_source_keep(src);
  zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  const std::string ns =
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
  const std::string rels_ns =
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"";
  // libzip reads the buffers at zip_close, so they live until then.
  const std::string book =
      "<workbook " + ns + "><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>";
  const std::string rels = "<Relationships " + rels_ns + "><Relationship Id=\"rId1\" Type=\"" +
                           rel + "worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>";
  const std::string sheet_text(sheet), strings_text(strings);
  add(z, "xl/workbook.xml", book);
  add(z, "xl/_rels/workbook.xml.rels", rels);
  add(z, "xl/worksheets/sheet1.xml", sheet_text);
  add(z, "xl/sharedStrings.xml", strings_text);
  zip_close(z);
  std::string out;
  if (zip_source_open(src) == 0) {
    char buf[4096];
    zip_int64_t n;
    while ((n = zip_source_read(src, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    zip_source_close(src);
  }
  zip_source_free(src);
  zip_error_fini(&err);
  return out;
}

void read_all(const std::string& bytes) {
  try {
    for (const auto& name : xlsx_sheet_names(bytes)) {
      auto grid = xlsx_sheet_grid(bytes, name);
      auto p = xlsx_preview(std::move(grid), 1, 2, 50);
      (void)p;
    }
  } catch (const quorsql::Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] == 0) {
    read_all(std::string(in));
    return 0;
  }
  const size_t cut = in.find('\0');
  read_all(workbook(in.substr(0, cut), cut == std::string_view::npos ? "" : in.substr(cut + 1)));
  return 0;
}
