/*
 * Ties three command names to the transfer functions. Each handler reads its arguments by name
 * from Args, makes one call and hands the result back as JSON. Nothing is kept between calls: both
 * connections and the options come with every request. The quoted argument names are what callers
 * send, so renaming one here breaks them.
 */
#include "transfer/commands.hpp"

#include "command/args.hpp"
#include "records/write.hpp"
#include "transfer/object_copy.hpp"
#include "transfer/plan.hpp"
#include "transfer/table_copy.hpp"
#include "transfer/transfer_records.hpp"

namespace quorsql::transfer {

void register_commands(command::CommandTable& table) {
  table.add("transfer_plan", command::Mode::task, [](command::Args& args) {
    auto src = args.required<records::Connection>("srcConn");
    auto src_db = args.required<std::string>("srcDb");
    auto tables = args.required<std::vector<std::string>>("tables");
    auto dst = args.required<records::Connection>("dstConn");
    auto options = args.required<records::TransferOptions>("options");
    // Absent, this is an empty list, so the plan function sees no difference between a caller that
    // sent none and one that left it out.
    auto extra = args.optional<std::vector<std::string>>("extraCollations")
                     .value_or(std::vector<std::string>{});
    // The destination database lets the index names avoid its relations.
    auto dst_db = args.optional<std::string>("dstDb").value_or("");
    return records::to_json(build_transfer_plan(src, src_db, tables, dst, options, extra, dst_db));
  });
  table.add("transfer_tables", command::Mode::task, [](command::Args& args) {
    auto src = args.required<records::Connection>("srcConn");
    auto src_db = args.required<std::string>("srcDb");
    auto tables = args.required<std::vector<std::string>>("tables");
    auto dst = args.required<records::Connection>("dstConn");
    auto dst_db = args.required<std::string>("dstDb");
    auto options = args.required<records::TransferOptions>("options");
    // The sink given here is called back while the copy runs; the JSON is built only once the
    // whole copy has returned.
    return to_json(transfer_tables(src, src_db, tables, dst, dst_db, options,
                                   [](const TransferProgress& p) { emit_transfer_progress(p); }));
  });
  table.add("transfer_views_functions", command::Mode::task, [](command::Args& args) {
    auto src = args.required<records::Connection>("srcConn");
    auto src_db = args.required<std::string>("srcDb");
    auto views = args.required<std::vector<std::string>>("views");
    auto functions = args.required<std::vector<records::FunctionInfo>>("functions");
    auto dst = args.required<records::Connection>("dstConn");
    auto dst_db = args.required<std::string>("dstDb");
    ObjectCopyOptions o;
    o.drop_if_exists = args.required<bool>("dropIfExists");
    o.continue_on_error = args.required<bool>("continueOnError");
    // A caller that does not mention the definer gets it adjusted, and one without a collation map
    // gets an empty one. The two flags above have no fallback.
    o.adjust_definer = args.optional<bool>("adjustDefiner").value_or(true);
    o.collation_map = args.optional<CollationMap>("collationMap").value_or(CollationMap{});
    return to_json(
        copy_views_and_routines([](const TransferProgress& p) { emit_transfer_progress(p); }, src,
                                src_db, views, functions, dst, dst_db, o));
  });
}

}  // namespace quorsql::transfer
