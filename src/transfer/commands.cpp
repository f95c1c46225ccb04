#include "transfer/commands.hpp"

#include "command/args.hpp"
#include "records/write.hpp"
#include "transfer/plan.hpp"

namespace quorsql::transfer {

void register_commands(command::CommandTable& table) {
  table.add("transfer_plan", command::Mode::task, [](command::Args& args) {
    auto src = args.required<records::Connection>("srcConn");
    auto src_db = args.required<std::string>("srcDb");
    auto tables = args.required<std::vector<std::string>>("tables");
    auto dst = args.required<records::Connection>("dstConn");
    auto options = args.required<records::TransferOptions>("options");
    auto extra = args.optional<std::vector<std::string>>("extraCollations")
                     .value_or(std::vector<std::string>{});
    return records::to_json(build_transfer_plan(src, src_db, tables, dst, options, extra));
  });
}

}  // namespace quorsql::transfer
