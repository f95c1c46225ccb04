// Fact insertion into a patch: the script of knowledge_insert_batch, the
// reading of the add-on's "Inserted:" confirmations, and the command.
// Pure builders and one blocking command; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "records/knowledge.hpp"

namespace quorsql::assistant::knowledge {

// `name` with ".vlp" appended unless its last four bytes already are ".vlp".
std::string patch_file_name(std::string_view name);
// One INSERT INTO EDGES statement, ended by ";" (no line feed).
std::string insert_statement(const records::Fact& fact, const records::InsertOptions& options);
// The whole script: USE, BEGIN PATCH, one insert per fact, SAVE PATCH.
std::string insert_script(const std::string& use, const std::string& patch_path_text,
                          const std::vector<records::Fact>& facts,
                          const records::InsertOptions& options);
// The entities that not one "Inserted: <key> — ..." line of `out` names
// (as received, in fact order); empty when `inserted` covers every fact.
std::vector<std::string> unconfirmed_entities(std::string_view out,
                                              const std::vector<records::Fact>& facts,
                                              uint64_t inserted);
// The "knowledge-insert" payload.
std::string insert_progress_json(uint64_t done, uint64_t total, std::string_view current);

// Emits "knowledge-insert" once per confirmation line while the add-on runs.
records::KnowledgeInsertResult knowledge_insert_batch(const std::string& model,
                                                      const std::string& patch_name,
                                                      const std::vector<records::Fact>& facts,
                                                      const records::InsertOptions& options);

}  // namespace quorsql::assistant::knowledge
