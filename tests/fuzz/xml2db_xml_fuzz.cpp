// Feeds arbitrary bytes to the XML import as a file: the scan, the model
// built from it and the row reader over the same bytes. A bad file may only
// throw Error; a scan that succeeds must be read into rows as well.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/error.hpp"
#include "import/xml2db_model.hpp"
#include "import/xml2db_xml.hpp"

namespace {

using namespace quorsql::import;

// One in-memory file for the whole run, rewritten for every input.
const std::string& input_path() {
  static const std::string path = [] {
    const int fd = memfd_create("xml2db_xml_fuzz", 0);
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
  rewrite(data, size);
  Xml2DbModel model;
  try {
    model = build_xml2db_model(
        analyze_xml_file(input_path()), "p_",
        size % 2 ? quorsql::records::DbType::postgres : quorsql::records::DbType::mariadb);
  } catch (const quorsql::Error&) {
    return 0;
  }
  std::size_t rows = 0;
  read_xml_rows(
      input_path(), model,
      [&](std::size_t table, ImportRow cells) {
        const auto& t = model.tables.at(table);
        if (cells.size() != 1 + (t.parent_key ? 1 : 0) + t.columns.size()) __builtin_trap();
        ++rows;
      },
      [] {});
  return 0;
}
