// The XML side of the XML/JSON import: one streaming pass over a file with
// expat, either scanning it into statistics or reading it into the rows of
// an import model. Element and attribute names are taken as written, cut
// after their last ":" (namespace declarations are attributes like any
// other), which is why this reader parses without expat's namespace mode
// and does not use the spreadsheet reader's stream.
//
// External entities are never loaded and a document that declares entities
// is refused, so no file can expand itself (billion laughs) or reach
// another file. Each call opens, reads and closes its file on the caller's
// thread; calls share nothing.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "import/row_statements.hpp"
#include "import/xml2db_model.hpp"

namespace quorsql::import {

// The scan of an XML file. Throws Error: "Cannot open file: {}", "XML
// error: {}", "The XML file has no root element.", or the refusal of
// entity declarations.
Xml2DbScan analyze_xml_file(const std::string& path);

// A row of one model table, cells in import_insert_columns order.
using RowConsumer = std::function<void(std::size_t table, ImportRow cells)>;

// Reads the file into rows of `model`: a row opens at the start tag of an
// element whose path names a table and reaches `push` at its end tag, so
// children arrive before their parent. `every_2000_rows` is called after
// each 2000th row. Throws the texts of analyze_xml_file, and whatever
// `push` throws.
void read_xml_rows(const std::string& path, const Xml2DbModel& model, const RowConsumer& push,
                   const std::function<void()>& every_2000_rows);

}  // namespace quorsql::import
