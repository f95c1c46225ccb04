/*
 * Describes the knowledge records that belong to this module and writes two answers whose records
 * come from the included headers. Each table is followed directly by its codec definition, because
 * the specialization must be declared before anything instantiates RecordDesc for that type. No
 * field is marked optional or defaulted, so a new one added in the same way is required on reading
 * too.
 */
#include "records/knowledge.hpp"

#include "records/read.hpp"
#include "records/write.hpp"

namespace quorsql::records {

template <>
struct RecordDesc<InferenceItem> {
  using Self = InferenceItem;
  static constexpr std::string_view name = "InferenceItem";
  static constexpr auto fields = std::make_tuple(QUORSQL_FIELD(token), QUORSQL_FIELD(percent));
};
QUORSQL_DEFINE_RECORD(InferenceItem)

template <>
struct RecordDesc<VerifiedFact> {
  using Self = VerifiedFact;
  static constexpr std::string_view name = "VerifiedFact";
  // top_token and top_percent are two flat fields, not a nested InferenceItem.
  static constexpr auto fields =
      std::make_tuple(QUORSQL_FIELD(entity), QUORSQL_FIELD(relation), QUORSQL_FIELD(target),
                      QUORSQL_FIELD(status), QUORSQL_FIELD(top_token), QUORSQL_FIELD(top_percent));
};
QUORSQL_DEFINE_RECORD(VerifiedFact)

template <>
struct RecordDesc<PatchFileInfo> {
  using Self = PatchFileInfo;
  static constexpr std::string_view name = "PatchFileInfo";
  static constexpr auto fields =
      std::make_tuple(QUORSQL_FIELD(name), QUORSQL_FIELD(size_bytes), QUORSQL_FIELD(modified_ms));
};
QUORSQL_DEFINE_RECORD(PatchFileInfo)

template <>
struct RecordDesc<KnowledgeCardResult> {
  using Self = KnowledgeCardResult;
  static constexpr std::string_view name = "KnowledgeCardResult";
  static constexpr auto fields =
      std::make_tuple(QUORSQL_FIELD(path), QUORSQL_FIELD(facts), QUORSQL_FIELD(est_tokens));
};
QUORSQL_DEFINE_RECORD(KnowledgeCardResult)

std::string serialize_knowledge_status(const KnowledgeStatus& status) { return to_json(status); }

// Called without the pretty flag, to_json gives the compact form.
std::string serialize_knowledge_insert_result(const KnowledgeInsertResult& result) {
  return to_json(result);
}

}  // namespace quorsql::records
