/*
 * Registers the export commands: each handler takes its typed arguments from the call, hands them
 * to an export function and shapes the answer. The two that read a live table answer with the
 * warnings of that read; the two that write rows already fetched answer only the row count, as
 * text.
 */
#include "export/commands.hpp"

#include "command/answer.hpp"
#include "command/args.hpp"
#include "export/export_commands.hpp"
#include "export/table_exports.hpp"

namespace quorsql::exports {

void register_commands(command::CommandTable& table) {
  table.add("export_table_view", command::Mode::task, [](command::Args& args) {
    TableView view;
    view.conn = args.required<records::Connection>("conn");
    view.database = args.required<std::string>("database");
    view.table = args.required<std::string>("table");
    view.filter = args.optional<records::GridFilter>("filter");
    view.sort = args.optional<records::GridSort>("sort");
    // A left-out list and an empty list reach the export alike, as an empty vector.
    view.columns =
        args.optional<std::vector<std::string>>("columns").value_or(std::vector<std::string>{});
    auto path = args.required<std::string>("path");
    auto options = args.required<records::ExportOptions>("options");
    const ExportedRows done = export_table_view(view, path, options);
    return command::with_warnings("rows", done.rows, done.warnings);
  });

  table.add("export_table", command::Mode::task, [](command::Args& args) {
    auto conn = args.required<records::Connection>("conn");
    auto database = args.required<std::string>("database");
    auto tbl = args.required<std::string>("table");
    auto format = args.required<std::string>("format");
    auto path = args.required<std::string>("path");
    // The path goes under a key, beside the warnings: a table read over the
    // HTTP tunnel in pages by place may miss rows or hold them twice, and
    // the fixed layouts have no place to say so, so the answer must.
    const std::vector<std::string> warnings = export_table(conn, database, tbl, format, path);
    return command::with_warnings("path", path, warnings);
  });

  table.add("export_rows", command::Mode::task, [](command::Args& args) {
    auto columns = args.required<std::vector<std::string>>("columns");
    // Without types no column counts as numeric or as a byte column, so size texts in the cells
    // are not recognised either.
    auto types = args.optional<std::vector<std::string>>("columnTypes");
    auto rows = args.required<std::vector<query::Row>>("rows");
    auto path = args.required<std::string>("path");
    auto options = args.required<records::ExportOptions>("options");
    auto db_type = args.optional<records::DbType>("dbType");
    auto tbl = args.optional<std::string>("table");
    // Stays optional, because no marks and an empty list differ: without marks a byte column's
    // "<binary 5 bytes>" is taken for a size, while with an empty list it is plain data.
    auto marks = args.optional<ByteMarks>("binaryCells");
    // The fallback table name matters to the SQL format only, and there a non-blank sql_table in
    // the options goes before it.
    return std::to_string(export_rows(columns, types.value_or(std::vector<std::string>{}), rows,
                                      path, options, db_type.value_or(records::DbType::mysql),
                                      tbl.value_or("query_result"), marks));
  });

  table.add("export_query_from_cache", command::Mode::task, [](command::Args& args) {
    auto query_id = args.required<std::string>("queryId");
    auto path = args.required<std::string>("path");
    auto options = args.required<records::ExportOptions>("options");
    auto sort = args.optional<records::CacheSort>("sort");
    auto db_type = args.optional<records::DbType>("dbType");
    // The engine decides how SQL output quotes names and values; a caller that names none gets
    // MySQL's form.
    return std::to_string(export_query_from_cache(query_id, path, options, sort,
                                                  db_type.value_or(records::DbType::mysql)));
  });
}

}  // namespace quorsql::exports
