// Answers of the knowledge add-on's commands that no other module shares:
// inference items, verified facts, the patch listing and the card result,
// and the writers of the status and insert report (their records, like
// Fact and InsertOptions, sit with the other results and options).
// Plain values; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/analysis_results.hpp"
#include "records/options.hpp"
#include "records/record.hpp"

namespace quorsql::records {

struct InferenceItem {
  std::string token;
  double percent = 0;  // non-finite values are written as null

  bool operator==(const InferenceItem&) const = default;
};

struct VerifiedFact {
  std::string entity;
  std::string relation;
  std::string target;
  std::string status;  // "ok", "weak" or "fail"
  std::string top_token;
  double top_percent = 0;
};

struct PatchFileInfo {
  std::string name;
  uint64_t size_bytes = 0;
  uint64_t modified_ms = 0;
};

struct KnowledgeCardResult {
  std::string path;
  uint64_t facts = 0;
  uint64_t est_tokens = 0;
};

QUORSQL_RECORD_CODEC(InferenceItem);
QUORSQL_RECORD_CODEC(VerifiedFact);
QUORSQL_RECORD_CODEC(PatchFileInfo);
QUORSQL_RECORD_CODEC(KnowledgeCardResult);

// The compact JSON answers of knowledge_status and knowledge_insert_batch.
std::string serialize_knowledge_status(const KnowledgeStatus& status);
std::string serialize_knowledge_insert_result(const KnowledgeInsertResult& result);

}  // namespace quorsql::records
