#include "grid/commands.hpp"

#include "command/args.hpp"
#include "core/json_writer.hpp"
#include "grid/grid_ops.hpp"
#include "records/grid_filter.hpp"
#include "records/write.hpp"

namespace quorsql::grid {

void register_commands(command::CommandTable& table) {
  table.add("query_table_data", command::Mode::task, [](command::Args& args) {
    auto conn = args.required<records::Connection>("conn");
    auto database = args.required<std::string>("database");
    auto tbl = args.required<std::string>("table");
    auto limit = args.required<uint32_t>("limit");
    auto offset = args.required<uint32_t>("offset");
    auto filter = args.optional<GridFilter>("filter");
    auto sort = args.optional<GridSort>("sort");
    return records::to_json(read_table_page(conn, database, tbl, limit, offset, filter, sort));
  });

  table.add("save_row", command::Mode::task, [](command::Args& args) {
    auto conn = args.required<records::Connection>("conn");
    auto database = args.required<std::string>("database");
    auto tbl = args.required<std::string>("table");
    auto cols = args.required<std::vector<std::string>>("colNames");
    auto values = args.required<Values>("newValues");
    auto pk = args.required<std::vector<std::string>>("pkColumns");
    auto pk_values = args.required<Values>("pkOriginalValues");
    auto is_new = args.required<bool>("isNew");
    return std::to_string(save_row(conn, database, tbl, cols, values, pk, pk_values, is_new));
  });

  table.add("existing_pk_values", command::Mode::task, [](command::Args& args) {
    auto conn = args.required<records::Connection>("conn");
    auto database = args.required<std::string>("database");
    auto tbl = args.required<std::string>("table");
    auto pk = args.required<std::vector<std::string>>("pkColumns");
    auto keys = args.required<Tuples>("keys");
    std::string out = "[";
    for (auto pos : existing_pk_values(conn, database, tbl, pk, keys)) {
      if (out.size() > 1) out.push_back(',');
      out += std::to_string(pos);
    }
    return out + "]";
  });

  table.add("delete_rows", command::Mode::task, [](command::Args& args) {
    auto conn = args.required<records::Connection>("conn");
    auto database = args.required<std::string>("database");
    auto tbl = args.required<std::string>("table");
    auto pk = args.required<std::vector<std::string>>("pkColumns");
    auto rows = args.required<Tuples>("pkRows");
    return std::to_string(delete_rows(conn, database, tbl, pk, rows));
  });

  table.add("save_query_row", command::Mode::task, [](command::Args& args) {
    auto conn = args.required<records::Connection>("conn");
    auto database = args.required<std::string>("database");
    auto tbl = args.required<std::string>("table");
    auto all = args.required<std::vector<std::string>>("allColNames");
    auto original = args.required<Values>("originalValues");
    auto changed = args.required<std::vector<std::string>>("changedColNames");
    auto values = args.required<Values>("newValues");
    return std::to_string(update_query_row(conn, database, tbl, all, original, changed, values));
  });
}

}  // namespace quorsql::grid
