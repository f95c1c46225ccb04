// Patch files of a model: the listing, import and export through the file
// dialogs, deletion, and the knowledge card built from chosen patches.
// Only files directly in the model's patches folder are touched. Blocking
// calls; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/knowledge.hpp"

namespace quorsql::assistant::knowledge {

// True when the part after the last "." of `name` is exactly "vlp" (a name
// whose only dot leads it has no extension).
bool is_patch_file_name(std::string_view name);

std::vector<records::PatchFileInfo> knowledge_list_patches(const std::string& model);
// The imported file name, or nullopt when the dialog was cancelled.
std::optional<std::string> knowledge_import_patch(const std::string& model);
// The path written, or nullopt when the dialog was cancelled.
std::optional<std::string> knowledge_export_patch(const std::string& model,
                                                  const std::string& patch);
void knowledge_delete_patch(const std::string& model, const std::string& patch);

// The facts of inserted operations, one target per (entity, relation) in
// the order each pair first appeared; a later operation replaces the target.
class FactTable {
 public:
  void put(std::string entity, std::string relation, std::string target);
  size_t size() const { return order_.size(); }
  // Relation groups in order of first appearance: (relation, [(entity, target)]).
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> groups()
      const;

 private:
  std::vector<std::pair<std::string, std::string>> order_;
  std::map<std::pair<std::string, std::string>, std::string> targets_;
};

// Adds the "insert" operations of one patch file's JSON text; `entry` names
// the patch in the errors ("Patch {} is not valid JSON: {}").
void collect_patch_facts(std::string_view entry, std::string_view json_text, FactTable& table);
// The Markdown card; `date` as "YYYY-MM-DD".
std::string render_card(std::string_view model, const FactTable& facts, std::string_view date);
// Today in UTC as "YYYY-MM-DD" (a clock before 1970 counts as 1970-01-01).
std::string today_utc_date();
// The civil date of a day count since 1970-01-01.
std::string civil_date(int64_t days);

// Null (nullopt) when the save dialog is cancelled.
std::optional<records::KnowledgeCardResult> knowledge_export_card(
    const std::string& model, const std::vector<std::string>& patches);

}  // namespace quorsql::assistant::knowledge
