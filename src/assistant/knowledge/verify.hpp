// Fact verification: one INFER ... TOP 3 per fact in one script, the
// output cut back into one ranked block per fact, and the grading of each
// fact as "ok", "weak" or "fail". Pure helpers and one blocking command;
// safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "records/knowledge.hpp"

namespace quorsql::assistant::knowledge {

// "The {relation} of {entity} is", both trimmed, "-" and "_" of the
// relation written as spaces.
std::string verification_prompt(const records::Fact& fact);
// One item list per answered INFER: a line starting "1." (once trimmed)
// begins a new block; blocks in which no ranked line is found are dropped.
std::vector<std::vector<records::InferenceItem>> split_infer_blocks(std::string_view out);
// Trimmed and lower-cased equal, or the target starts with a token of at
// least three bytes.
bool token_matches(std::string_view token, std::string_view target);
// The grade of one fact against its block (nullptr: the fact has none).
records::VerifiedFact grade_fact(const records::Fact& fact,
                                 const std::vector<records::InferenceItem>* block);

std::vector<records::VerifiedFact> knowledge_verify_facts(
    const std::string& model, const std::vector<records::Fact>& facts,
    const std::vector<std::string>& apply_patches);

}  // namespace quorsql::assistant::knowledge
