// The prepared models: the status of the add-on and its models, preparing
// a model from a GGUF file, a safetensors folder or a vindex folder, and
// choosing and deleting models. Blocking calls; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "records/knowledge.hpp"

namespace quorsql::assistant::knowledge {

// Sum of the sizes of the regular files directly in `dir`; links and
// folders count nothing; 0 when it cannot be read. Never fails.
uint64_t dir_size(const std::filesystem::path& dir);

// Never starts the add-on. Throws Error "app_data_dir: {}" only when the
// add-on lookup cannot resolve app data.
records::KnowledgeStatus knowledge_status();

// Letters and digits (Unicode), "-", "_" and "." stay; every other
// character becomes "-".
std::string clean_model_name(std::string_view name);

// The "knowledge-prepare" payload.
std::string prepare_progress_json(std::string_view stage, std::string_view message,
                                  std::string_view model);

// Answers the name the model now has; emits "knowledge-prepare" events.
// The add-on's conversion runs as long as it takes.
std::string knowledge_prepare_model(const std::string& source_path,
                                    const std::optional<std::string>& model_name);

// The open dialogs of a model source: the chosen path, or nullopt.
std::optional<std::string> knowledge_pick_model();
std::optional<std::string> knowledge_pick_model_dir();

// Removes <models>/<model>.vindex with everything in it; links inside are
// removed as links. Throws model_not_found_text for a model that is not
// prepared.
void knowledge_delete_model(const std::string& model);

}  // namespace quorsql::assistant::knowledge
