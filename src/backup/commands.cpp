/*
 * Binds the backup commands to the command table, all in task mode. Each handler reads its named
 * arguments into typed values, passes them to a dump function and answers with a string. The
 * handlers hold no dump logic and keep nothing between calls.
 */
#include "backup/commands.hpp"

#include "backup/database_dump.hpp"
#include "backup/sample_dump.hpp"
#include "command/args.hpp"

namespace quorsql::backup {

void register_commands(command::CommandTable& table) {
  table.add("dump_database", command::Mode::task, [](command::Args& args) {
    auto conn = args.required<records::Connection>("conn");
    auto database = args.required<std::string>("database");
    auto path = args.required<std::string>("path");
    auto include_data = args.required<bool>("includeData");
    // PostgreSQL: the schema to dump, in place of the connection's own.
    auto schema = args.optional<std::string>("schema").value_or("");
    // The table count goes back as decimal text, 12 tables as "12"; an empty schema stands for
    // none named.
    return std::to_string(write_database_dump(conn, database, path, include_data, schema));
  });
  // Takes the same conn, database, tables and includeParents arguments as the export below, but no
  // path, limit or fromEnd.
  table.add("sample_dump_plan", command::Mode::task, [](command::Args& args) {
    auto conn = args.required<records::Connection>("conn");
    auto database = args.required<std::string>("database");
    auto tables = args.required<std::vector<std::string>>("tables");
    auto include_parents = args.required<bool>("includeParents");
    return serialize_sample_dump_plan(sample_dump_plan(conn, database, tables, include_parents));
  });
  table.add("export_tables_sample_sql", command::Mode::task, [](command::Args& args) {
    auto conn = args.required<records::Connection>("conn");
    SampleDumpRequest req;
    req.database = args.required<std::string>("database");
    req.tables = args.required<std::vector<std::string>>("tables");
    req.path = args.required<std::string>("path");
    req.limit = args.required<uint64_t>("limit");
    req.from_end = args.required<bool>("fromEnd");
    req.include_parents = args.required<bool>("includeParents");
    return serialize_sample_export_result(sample_dump_sql(conn, req));
  });
}

}  // namespace quorsql::backup
