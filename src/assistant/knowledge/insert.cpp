/*
 * Writes a batch of facts into a patch by composing one script, running it through the add-on and
 * counting the confirmation lines it prints. The count is kept live while the script runs, and
 * each confirmation is announced as an event. When the run ends, the full output is read a second
 * time to find entities that were not confirmed. The progress record is described in the records
 * namespace before its first use, which is why the namespaces close and reopen.
 */
#include "assistant/knowledge/insert.hpp"

#include <fmt/core.h>

#include "assistant/knowledge/kelvo.hpp"
#include "assistant/knowledge/kvq.hpp"
#include "core/error.hpp"
#include "core/events.hpp"
#include "core/utf8.hpp"
#include "records/codec.hpp"
#include "records/module_record.hpp"
#include "records/write.hpp"

namespace quorsql::assistant::knowledge {
namespace {

// The payload of the "knowledge-insert" event.
struct InsertProgress {
  uint64_t done = 0;
  uint64_t total = 0;
  // The confirmation line as printed by the add-on, with the space around it trimmed.
  std::string current;
};

}  // namespace
}  // namespace quorsql::assistant::knowledge

namespace quorsql::records {

// A specialization has to stand in the template's own namespace and before the first use that
// needs it, here the to_json call in insert_progress_json.
template <>
struct RecordDesc<assistant::knowledge::InsertProgress> {
  using Self = assistant::knowledge::InsertProgress;
  static constexpr std::string_view name = "InsertProgress";
  static constexpr auto fields =
      std::make_tuple(QUORSQL_FIELD(done), QUORSQL_FIELD(total), QUORSQL_FIELD(current));
};

}  // namespace quorsql::records

namespace quorsql::assistant::knowledge {
namespace {

QUORSQL_DEFINE_MODULE_RECORD(InsertProgress)

}  // namespace
}  // namespace quorsql::assistant::knowledge

namespace quorsql::assistant::knowledge {
namespace {

std::string prepared(std::string_view s) { return kvq_text(core::trim_unicode_space(s)); }

// `start` must not be past the end of `text`, or substr throws. After the last line it is set past
// the end: "a\nb" gives "a" with start 2, then "b" with start 4, so callers loop while start <
// size. A closing line feed adds no empty line.
std::string_view lines_view_next(std::string_view text, size_t& start) {
  size_t nl = text.find('\n', start);
  if (nl == std::string_view::npos) nl = text.size();
  std::string_view line = text.substr(start, nl - start);
  start = nl + 1;
  return line;
}

}  // namespace

std::string patch_file_name(std::string_view name) {
  // The comparison is by exact bytes: "x.vlp" stays, while "x.VLP" becomes "x.VLP.vlp".
  if (name.size() >= 4 && name.ends_with(".vlp")) return std::string(name);
  return std::string(name) + ".vlp";
}

std::string insert_statement(const records::Fact& fact, const records::InsertOptions& options) {
  std::string s =
      fmt::format("INSERT INTO EDGES (entity, relation, target) VALUES (\"{}\", \"{}\", \"{}\")",
                  prepared(fact.entity), prepared(fact.relation), prepared(fact.target));
  // Other modes send the bare statement and ignore the options below. In compose mode ALPHA is
  // always written: a confidence of 0.9 and no alpha give " CONFIDENCE 0.90 ALPHA 0.10 MODE
  // COMPOSE".
  if (options.mode == "compose") {
    if (options.at_layer) s += fmt::format(" AT LAYER {}", *options.at_layer);
    if (options.confidence) s += fmt::format(" CONFIDENCE {:.2f}", *options.confidence);
    s += fmt::format(" ALPHA {:.2f}", options.alpha.value_or(0.1));
    s += " MODE COMPOSE";
  }
  s += ';';
  return s;
}

std::string insert_script(const std::string& use, const std::string& patch_path_text,
                          const std::vector<records::Fact>& facts,
                          const records::InsertOptions& options) {
  // `use` must end its own line, since BEGIN PATCH follows directly, and the path goes between the
  // quotes as it stands, so the caller passes it through kvq_path first.
  std::string script = use;
  script += fmt::format("BEGIN PATCH \"{}\";\n", patch_path_text);
  for (const records::Fact& f : facts) {
    script += insert_statement(f, options);
    script += '\n';
  }
  script += "SAVE PATCH;\n";
  return script;
}

std::vector<std::string> unconfirmed_entities(std::string_view out,
                                              const std::vector<records::Fact>& facts,
                                              uint64_t inserted) {
  std::vector<std::string> failed;
  // With enough confirmations the output is not searched at all, whatever names its lines hold.
  if (inserted >= facts.size()) return failed;
  std::vector<std::string_view> keys;
  for (size_t start = 0; start < out.size();) {
    std::string_view line = core::trim_unicode_space(lines_view_next(out, start));
    if (line.size() < 10 || !line.starts_with("Inserted: ")) continue;
    std::string_view rest = line.substr(10);
    // "Inserted: Paris — capital of" gives the key "Paris"; a line without the dash gives all the
    // text after the prefix.
    keys.push_back(rest.substr(0, rest.find(" \u2014")));
  }
  for (const records::Fact& f : facts) {
    const std::string_view entity = core::trim_unicode_space(f.entity);
    bool found = false;
    // Matching is by entity alone, so one confirmed line covers every fact with that entity, and
    // the list can be shorter than the number of facts not inserted.
    for (std::string_view k : keys) found = found || k == entity;
    if (!found) failed.push_back(f.entity);
  }
  return failed;
}

std::string insert_progress_json(uint64_t done, uint64_t total, std::string_view current) {
  return records::to_json(InsertProgress{done, total, std::string(current)});
}

records::KnowledgeInsertResult knowledge_insert_batch(const std::string& model,
                                                      const std::string& patch_name,
                                                      const std::vector<records::Fact>& facts,
                                                      const records::InsertOptions& options) {
  // Both checks come before prepare_kvq, so an empty batch or a bad name starts nothing. The name
  // has to be plain because it becomes a file name inside the patch folder.
  if (facts.empty()) throw Error("Nema redaka za upis");
  if (!is_plain_name(patch_name)) throw Error("Neispravno ime datoteke");
  const KvqSetup s = prepare_kvq(model);
  const std::string file = patch_file_name(patch_name);
  const std::string script =
      insert_script(use_line(s.model), kvq_path(s.patches / file), facts, options);

  const uint64_t total = facts.size();
  uint64_t done = 0;
  // The callback changes `done` by reference while the add-on runs, so the total is read only
  // after run_kvq returns. With 3 facts the first confirmation sends done 1 of 3.
  const std::string out = run_kvq(s.kelvo, s.patches, script, [&](std::string_view line) {
    std::string_view t = core::trim_unicode_space(line);
    if (!t.starts_with("Inserted:")) return;
    ++done;
    core::emit_event("knowledge-insert", insert_progress_json(done, total, t));
  });

  records::KnowledgeInsertResult r;
  r.inserted = done;
  r.failed = unconfirmed_entities(out, facts, done);
  r.patch_file = file;
  return r;
}

}  // namespace quorsql::assistant::knowledge
