// Feeds arbitrary bytes to the XML import as a file: the scan, the model
// built from it and the row reader over the same bytes. A bad file may only
// throw Error; a scan that succeeds must be read into rows as well.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/error.hpp"
#include "import/xml2db_model.hpp"
#include "import/xml2db_xml.hpp"
#include "memory_file.hpp"

using namespace quorsql::import;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::rewrite_memory_file(data, size);
  Xml2DbModel model;
  try {
    model = build_xml2db_model(
        analyze_xml_file(fuzz::memory_file_path()), "p_",
        size % 2 ? quorsql::records::DbType::postgres : quorsql::records::DbType::mariadb);
  } catch (const quorsql::Error&) {
    return 0;
  }
  std::size_t rows = 0;
  read_xml_rows(
      fuzz::memory_file_path(), model,
      [&](std::size_t table, ImportRow cells) {
        const auto& t = model.tables.at(table);
        if (cells.size() != 1 + (t.parent_key ? 1 : 0) + t.columns.size()) __builtin_trap();
        ++rows;
      },
      [] {});
  return 0;
}
