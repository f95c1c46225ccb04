// The JSON side of the XML/JSON import: whole-file JSON documents and JSON
// Lines (one document per line), mapped onto the XML import's terms (a
// record is an occurrence of the root element, a member holding an object a
// child element, one holding an array a repeated child, a scalar member an
// attribute) so one model serves both. Objects' members are taken in
// ascending byte order of their names; nesting is limited to 127 levels.
//
// A whole-file document is parsed whole into memory, and the import keeps
// every record's rows until the file has been read. Each call opens and
// closes its file on the caller's thread; calls share nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "import/row_statements.hpp"
#include "import/xml2db_model.hpp"

namespace quorsql::import {

enum class ImportFileKind { Xml, Json, JsonLines };

// By the extension alone (ASCII case ignored): "json" a document, "jsonl"
// and "ndjson" JSON Lines, anything else (or none) XML.
ImportFileKind import_file_kind(std::string_view path);

// The file name without its extension; "root" when that is empty or blank.
std::string json_root_name(std::string_view path);

// true "1", false "0", integers in plain decimal, other numbers in their
// shortest form with a "." or exponent, strings trimmed; else empty.
std::string json_scalar_text(const boost::json::value& v);

// The scan of a JSON or JSON Lines file. Throws Error: "Cannot open file:
// {}", "JSON error: {}", "Cannot read line {}: {}", "JSON error on line {}:
// {}".
Xml2DbScan analyze_json_file(const std::string& path, bool lines);

// One row of a record: its table and cells in import_insert_columns order.
struct JsonRecordRow {
  std::size_t table = 0;
  ImportRow cells;
};

// Every record of the file as its rows, root row first and every row after
// its parent; ids count from 1 per table over the whole file. Throws the
// texts of analyze_json_file; nothing is returned on failure.
std::vector<std::vector<JsonRecordRow>> read_json_records(const std::string& path, bool lines,
                                                          const Xml2DbModel& model);
// The same rows handed to `each` record by record as the file is read, so
// no more than one record's rows (and, for a single JSON document, the
// document) are held. Throws what read_json_records throws, and what
// `each` throws.
void for_each_json_record(const std::string& path, bool lines, const Xml2DbModel& model,
                          const std::function<void(std::vector<JsonRecordRow>&&)>& each);

}  // namespace quorsql::import
