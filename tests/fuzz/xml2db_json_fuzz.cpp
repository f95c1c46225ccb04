// Feeds arbitrary bytes to the JSON import as a file: the first byte picks
// JSON Lines or one document, the rest is the file. The scan, the model and
// the record reader run over it; a bad file may only throw Error, and a
// file the scan takes must be read into rows as well.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/error.hpp"
#include "import/xml2db_json.hpp"
#include "import/xml2db_model.hpp"

namespace {

using namespace quorsql::import;

const std::string& input_path() {
  static const std::string path = [] {
    const int fd = memfd_create("xml2db_json_fuzz", 0);
    if (fd < 0) __builtin_trap();
    return "/proc/self/fd/" + std::to_string(fd);
  }();
  return path;
}

void rewrite(const uint8_t* data, size_t size) {
  const int fd = std::stoi(input_path().substr(input_path().rfind('/') + 1));
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool lines = data[0] & 1;
  rewrite(data + 1, size - 1);
  Xml2DbModel model;
  try {
    model = build_xml2db_model(analyze_json_file(input_path(), lines), "",
                               quorsql::records::DbType::sqlite);
  } catch (const quorsql::Error&) {
    return 0;
  }
  for (const auto& record : read_json_records(input_path(), lines, model)) {
    if (record.empty() || record.front().table != 0) __builtin_trap();
    for (const auto& row : record) {
      const auto& t = model.tables.at(row.table);
      if (row.cells.size() != 1 + (t.parent_key ? 1 : 0) + t.columns.size()) __builtin_trap();
    }
  }
  return 0;
}
