// Feeds arbitrary bytes to the JSON import as a file: the first byte picks
// JSON Lines or one document, the rest is the file. The scan, the model and
// the record reader run over it; a bad file may only throw Error, and a
// file the scan takes must be read into rows as well.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/error.hpp"
#include "import/xml2db_json.hpp"
#include "import/xml2db_model.hpp"
#include "memory_file.hpp"

using namespace quorsql::import;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool lines = data[0] & 1;
  fuzz::rewrite_memory_file(data + 1, size - 1);
  Xml2DbModel model;
  try {
    model = build_xml2db_model(analyze_json_file(fuzz::memory_file_path(), lines), "",
                               quorsql::records::DbType::sqlite);
  } catch (const quorsql::Error&) {
    return 0;
  }
  for (const auto& record : read_json_records(fuzz::memory_file_path(), lines, model)) {
    if (record.empty() || record.front().table != 0) __builtin_trap();
    for (const auto& row : record) {
      const auto& t = model.tables.at(row.table);
      if (row.cells.size() != 1 + (t.parent_key ? 1 : 0) + t.columns.size()) __builtin_trap();
    }
  }
  return 0;
}
