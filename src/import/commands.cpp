#include "import/commands.hpp"

#include "command/args.hpp"
#include "core/dialogs.hpp"
#include "core/utf8.hpp"
#include "import/row_import.hpp"
#include "import/xlsx_reader.hpp"
#include "import/xml2db_run.hpp"
#include "records/analysis_results.hpp"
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

std::string preview_json(XlsxPreview p) {
  return records::to_json(
      records::XlsxPreview{std::move(p.headers), std::move(p.rows), p.total_rows});
}

std::string pick_import_file(const std::optional<std::string>& title,
                             const std::optional<std::string>& filter_label) {
  core::FileDialogRequest req;
  req.kind = core::FileDialogRequest::Kind::open_file;
  req.title = title.value_or("Select an XML or JSON file");
  req.filters = {{filter_label.value_or("XML / JSON files"), {"xml", "json", "jsonl", "ndjson"}}};
  const auto path = core::run_file_dialog(req);
  if (!path) return "null";
  return records::to_json(core::utf8_lossy(*path));
}

}  // namespace

void register_commands(command::CommandTable& table) {
  table.add("import_rows", command::Mode::task,
            [](command::Args& args) {
              ImportRowsRequest r;
              r.conn = args.required<records::Connection>("conn");
              r.database = args.required<std::string>("database");
              r.table = args.required<std::string>("table");
              r.columns = args.required<std::vector<std::string>>("columns");
              r.more_rows = args.take_feed("rows");
              r.on_duplicate = args.required<std::string>("onDuplicate");
              r.create_table = args.required<bool>("createTable");
              r.new_columns = args.optional<std::vector<records::NewColumnDef>>("newColumns");
              r.window = args.window();
              return records::to_json(import_rows_run(std::move(r)));
            },
            {"rows"},
            // The page sends the rows last, so they are written as they arrive.
            {"conn", "database", "table", "columns", "onDuplicate", "createTable", "newColumns"});
  table.add("list_xlsx_sheets", command::Mode::task, [](command::Args& args) {
    const std::string bytes = read_bytes(args, "data");
    return records::to_json(xlsx_sheet_names(bytes));
  });
  table.add("parse_xlsx_preview", command::Mode::task, [](command::Args& args) {
    const std::string bytes = read_bytes(args, "data");
    const auto sheet = args.required<std::string>("sheet");
    const auto header_row = args.required<std::uint32_t>("headerRow");
    const auto first_data_row = args.required<std::uint32_t>("firstDataRow");
    const auto max_rows = args.required<std::uint32_t>("maxRows");
    return preview_json(
        xlsx_preview(xlsx_sheet_grid(bytes, sheet), header_row, first_data_row, max_rows));
  });
  table.add("xml2db_pick_file", command::Mode::task, [](command::Args& args) {
    const auto title = args.optional<std::string>("title");
    const auto filter_label = args.optional<std::string>("filterLabel");
    return pick_import_file(title, filter_label);
  });
  table.add("xml2db_analyze", command::Mode::task, [](command::Args& args) {
    const auto path = args.required<std::string>("path");
    const auto db_type = args.required<records::DbType>("dbType");
    const auto options = args.required<records::Xml2DbOptions>("options");
    return xml2db_analyze(path, db_type, options);
  });
  table.add("xml2db_execute", command::Mode::task, [](command::Args& args) {
    const auto path = args.required<std::string>("path");
    const auto conn = args.required<records::Connection>("conn");
    const auto database = args.required<std::string>("database");
    const auto options = args.required<records::Xml2DbOptions>("options");
    return xml2db_results_json(xml2db_run(path, conn, database, options));
  });
}

}  // namespace quorsql::import
