#include "import/commands.hpp"

#include "command/args.hpp"
#include "core/json_writer.hpp"
#include "import/row_import.hpp"
#include "import/xlsx_reader.hpp"
#include "records/write.hpp"

namespace quorsql::import {

namespace {

// The workbook travels as a JSON array of byte values.
std::string read_bytes(command::Args& args, std::string_view key) {
  const boost::json::value* v = args.lookup(key);
  if (v == nullptr) (void)args.required<boost::json::value>(key);  // the missing-key error
  if (!v->is_array()) throw args.invalid(key, "expected an array of bytes");
  std::string out;
  out.reserve(v->as_array().size());
  for (const auto& b : v->as_array()) {
    if (b.is_int64() && b.as_int64() >= 0 && b.as_int64() <= 255)
      out.push_back(static_cast<char>(b.as_int64()));
    else if (b.is_uint64() && b.as_uint64() <= 255)
      out.push_back(static_cast<char>(b.as_uint64()));
    else
      throw args.invalid(key, "expected an array of bytes (integers from 0 to 255)");
  }
  return out;
}

std::string preview_json(const XlsxPreview& p) {
  core::JsonWriter w;
  w.begin_object();
  w.key("headers");
  w.begin_array();
  for (const auto& h : p.headers) w.value(h);
  w.end_array();
  w.key("rows");
  w.begin_array();
  for (const auto& row : p.rows) {
    w.begin_array();
    for (const auto& c : row) {
      if (c)
        w.value(*c);
      else
        w.null();
    }
    w.end_array();
  }
  w.end_array();
  w.key("total_rows");
  w.value(p.total_rows);
  w.end_object();
  return w.take();
}

}  // namespace

void register_commands(command::CommandTable& table) {
  table.add("import_rows", command::Mode::task, [](command::Args& args) {
    ImportRowsRequest r;
    r.conn = args.required<records::Connection>("conn");
    r.database = args.required<std::string>("database");
    r.table = args.required<std::string>("table");
    r.columns = args.required<std::vector<std::string>>("columns");
    r.rows = args.required<std::vector<ImportRow>>("rows");
    r.on_duplicate = args.required<std::string>("onDuplicate");
    r.create_table = args.required<bool>("createTable");
    r.new_columns = args.optional<std::vector<records::NewColumnDef>>("newColumns");
    return records::to_json(import_rows_run(r));
  });
  table.add("list_xlsx_sheets", command::Mode::at_once, [](command::Args& args) {
    const std::string bytes = read_bytes(args, "data");
    core::JsonWriter w;
    w.begin_array();
    for (const auto& name : xlsx_sheet_names(bytes)) w.value(name);
    w.end_array();
    return w.take();
  });
  table.add("parse_xlsx_preview", command::Mode::at_once, [](command::Args& args) {
    const std::string bytes = read_bytes(args, "data");
    const auto sheet = args.required<std::string>("sheet");
    const auto header_row = args.required<std::uint32_t>("headerRow");
    const auto first_data_row = args.required<std::uint32_t>("firstDataRow");
    const auto max_rows = args.required<std::uint32_t>("maxRows");
    return preview_json(
        xlsx_preview(xlsx_sheet_grid(bytes, sheet), header_row, first_data_row, max_rows));
  });
}

}  // namespace quorsql::import
