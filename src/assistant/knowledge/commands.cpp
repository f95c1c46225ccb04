/*
 * Exposes the knowledge add-on as named commands: each handler reads its arguments, calls the
 * function of the same name and turns the result into JSON text. Nothing is kept here between
 * calls, so the model and patch names travel with every command that needs them. Results that may
 * be absent, and commands without a result, answer the JSON word null.
 */
#include "assistant/knowledge/commands.hpp"

#include <optional>
#include <string>
#include <vector>

#include "assistant/knowledge/infer.hpp"
#include "assistant/knowledge/insert.hpp"
#include "assistant/knowledge/models.hpp"
#include "assistant/knowledge/patches.hpp"
#include "assistant/knowledge/verify.hpp"
#include "command/args.hpp"
#include "core/json_writer.hpp"
#include "records/knowledge.hpp"
#include "records/read.hpp"
#include "records/write.hpp"

namespace quorsql::assistant::knowledge {
namespace {

using command::Args;
using command::Mode;

// An absent value becomes the bare word null and a present one a quoted JSON string, so the text
// "null" itself arrives as "\"null\"" and the two stay apart.
std::string text_or_null(const std::optional<std::string>& s) {
  return s ? core::json_string(*s) : std::string("null");
}

// A missing applyPatches means the same as an empty list, so callers may leave it out when they
// want the model without patches.
std::vector<std::string> patch_list(Args& args) {
  return args.optional<std::vector<std::string>>("applyPatches")
      .value_or(std::vector<std::string>{});
}

}  // namespace

void register_commands(command::CommandTable& table) {
  table.add("knowledge_status", Mode::task,
            [](Args&) { return records::serialize_knowledge_status(knowledge_status()); });

  table.add("knowledge_pick_model", Mode::short_task,
            [](Args&) { return text_or_null(knowledge_pick_model()); });
  table.add("knowledge_pick_model_dir", Mode::short_task,
            [](Args&) { return text_or_null(knowledge_pick_model_dir()); });

  table.add("knowledge_prepare_model", Mode::task, [](Args& args) {
    // Arguments are read into locals first because C++ leaves the order of evaluation inside a
    // call open; this way sourcePath is always read before modelName.
    auto source = args.required<std::string>("sourcePath");
    auto name = args.optional<std::string>("modelName");
    return core::json_string(knowledge_prepare_model(source, name));
  });

  table.add("knowledge_delete_model", Mode::task, [](Args& args) {
    knowledge_delete_model(args.required<std::string>("model"));
    return std::string("null");
  });

  table.add("knowledge_run_kvq", Mode::task, [](Args& args) {
    auto model = args.required<std::string>("model");
    auto script = args.required<std::string>("script");
    // The script is passed on as received, and the add-on's raw output comes back as one JSON
    // string, not as parsed records.
    return core::json_string(knowledge_run_kvq(model, script, patch_list(args)));
  });

  table.add("knowledge_infer", Mode::task, [](Args& args) {
    auto model = args.required<std::string>("model");
    auto prompt = args.required<std::string>("prompt");
    // Left optional down to infer_top, which holds the default of 5 and the range 1 to 20; no
    // second default belongs here.
    auto top = args.optional<uint32_t>("top");
    return records::to_json(knowledge_infer(model, prompt, top, patch_list(args)));
  });

  table.add("knowledge_insert_batch", Mode::task, [](Args& args) {
    auto model = args.required<std::string>("model");
    auto patch = args.required<std::string>("patchName");
    auto facts = args.required<std::vector<records::Fact>>("facts");
    // Required as a whole, though within it the layer, confidence and alpha values count only when
    // the mode is "compose".
    auto options = args.required<records::InsertOptions>("options");
    return records::serialize_knowledge_insert_result(
        knowledge_insert_batch(model, patch, facts, options));
  });

  table.add("knowledge_verify_facts", Mode::task, [](Args& args) {
    auto model = args.required<std::string>("model");
    auto facts = args.required<std::vector<records::Fact>>("facts");
    // Takes applyPatches like the infer and script commands, so facts can be checked with chosen
    // patches or without them.
    return records::to_json(knowledge_verify_facts(model, facts, patch_list(args)));
  });

  table.add("knowledge_list_patches", Mode::task, [](Args& args) {
    return records::to_json(knowledge_list_patches(args.required<std::string>("model")));
  });

  table.add("knowledge_import_patch", Mode::task, [](Args& args) {
    return text_or_null(knowledge_import_patch(args.required<std::string>("model")));
  });

  table.add("knowledge_export_patch", Mode::task, [](Args& args) {
    auto model = args.required<std::string>("model");
    auto patch = args.required<std::string>("patch");
    return text_or_null(knowledge_export_patch(model, patch));
  });

  table.add("knowledge_delete_patch", Mode::task, [](Args& args) {
    auto model = args.required<std::string>("model");
    auto patch = args.required<std::string>("patch");
    knowledge_delete_patch(model, patch);
    return std::string("null");
  });

  table.add("knowledge_export_card", Mode::task, [](Args& args) {
    auto model = args.required<std::string>("model");
    auto patches = args.required<std::vector<std::string>>("patches");
    // Yields an optional card, so null has to be written by hand when there is none. Unlike
    // applyPatches above, `patches` is required here, though it may be an empty list.
    auto card = knowledge_export_card(model, patches);
    return card ? records::to_json(*card) : std::string("null");
  });
}

}  // namespace quorsql::assistant::knowledge
