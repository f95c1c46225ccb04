/*
 * Checks facts against a model by asking it to complete one sentence per fact. The facts become
 * prompts in a single script, its output is cut into ranked blocks, and the block at each position
 * grades the fact at the same position. Blocks and facts are joined by order alone, so the script
 * must ask in the order of `facts`.
 */
#include "assistant/knowledge/verify.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "assistant/knowledge/infer.hpp"
#include "assistant/knowledge/kvq.hpp"
#include "core/error.hpp"
#include "core/utf8.hpp"

namespace quorsql::assistant::knowledge {
namespace {

// Lower-casing uses the root locale so that the result does not change with the system language,
// as Turkish rules for "I" would make it.
std::string normalised(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(core::trim_unicode_space(s))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace

std::string verification_prompt(const records::Fact& fact) {
  std::string relation(core::trim_unicode_space(fact.relation));
  for (char& c : relation)
    if (c == '-' || c == '_') c = ' ';
  return "The " + relation + " of " + std::string(core::trim_unicode_space(fact.entity)) + " is";
}

std::vector<std::vector<records::InferenceItem>> split_infer_blocks(std::string_view out) {
  std::vector<std::vector<records::InferenceItem>> blocks;
  std::string acc;
  auto flush = [&] {
    auto items = read_infer_output(acc);
    if (!items.empty()) blocks.push_back(std::move(items));
    acc.clear();
  };
  for (const std::string_view line : output_lines(out)) {
    std::string_view t = core::trim_unicode_space(line);
    // Text before the first ranking lands in a block of its own, which flush drops when no item is
    // read from it. "10." does not match, so a longer ranking stays whole.
    if (t.size() >= 2 && t.starts_with("1.") && !acc.empty()) flush();
    acc.append(line);
    acc.push_back('\n');
  }
  if (!acc.empty()) flush();
  return blocks;
}

bool token_matches(std::string_view token, std::string_view target) {
  const std::string t = normalised(target);
  const std::string k = normalised(token);
  // "Par" matches "Paris" while "Pa" does not. The length is in bytes after lower-casing.
  return t == k || (k.size() >= 3 && t.starts_with(k));
}

records::VerifiedFact grade_fact(const records::Fact& fact,
                                 const std::vector<records::InferenceItem>* block) {
  records::VerifiedFact v;
  v.entity = fact.entity;
  v.relation = fact.relation;
  v.target = fact.target;
  v.status = "fail";
  if (block == nullptr || block->empty()) return v;
  v.top_token = block->front().token;
  v.top_percent = block->front().percent;
  if (token_matches(block->front().token, fact.target)) {
    v.status = "ok";
  } else {
    for (size_t i = 1; i < block->size(); ++i)
      if (token_matches((*block)[i].token, fact.target)) {
        v.status = "weak";
        break;
      }
  }
  return v;
}

std::vector<records::VerifiedFact> knowledge_verify_facts(
    const std::string& model, const std::vector<records::Fact>& facts,
    const std::vector<std::string>& apply_patches) {
  const KvqSetup s = prepare_kvq(model);
  std::string script = use_line(s.model);
  script += apply_patch_lines(s.patches, apply_patches);
  for (const records::Fact& f : facts) script += infer_line(verification_prompt(f), 3);
  const auto blocks = split_infer_blocks(run_kvq(s.kelvo, s.patches, script));
  std::vector<records::VerifiedFact> out;
  // A fact beyond the last block gets nullptr and so fails without a top token being filled in.
  for (size_t k = 0; k < facts.size(); ++k)
    out.push_back(grade_fact(facts[k], k < blocks.size() ? &blocks[k] : nullptr));
  return out;
}

}  // namespace quorsql::assistant::knowledge
