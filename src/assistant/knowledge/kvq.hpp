// KVQ scripts: the statements every knowledge command writes, the run of
// one script through the add-on, and how its outcome is judged.
// Pure builders and one blocking runner; safe from any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/knowledge/process.hpp"

namespace quorsql::assistant::knowledge {

// The lines of the add-on's output, in order, each without its "\n" or
// "\r\n"; text after the last line break is a line too, and a break at
// the very end starts none.
std::vector<std::string_view> output_lines(std::string_view out);

// The failure text of a finished run, or nullopt when it succeeded:
// a non-zero exit gives "KVQ error: " and the trimmed error text (the
// trimmed output when the error text is blank); exit 0 with an output line
// that starts with "Error:" after leading blanks gives "KVQ error: " and
// that line trimmed.
std::optional<std::string> kvq_failure(int exit_code, std::string_view out, std::string_view err);

// Runs `script` as `kelvo kvq <script>` in `cwd` and answers its standard
// output (each line followed by "\n"). Throws Error "Failed to start the
// kelvo sidecar: {}" when it cannot start, the kvq_failure text, or the
// process driver's own texts.
std::string run_kvq(const std::filesystem::path& kelvo, const std::filesystem::path& cwd,
                    const std::string& script, const LineObserver& observer = {});

// `USE "<model folder>";\n`. Throws Error when the path cannot be quoted.
std::string use_line(const std::filesystem::path& model_folder);
// One `APPLY PATCH "<path>";\n` for each name that is a plain name of a
// regular file in `patches`, in order; other names are left out silently.
std::string apply_patch_lines(const std::filesystem::path& patches,
                              const std::vector<std::string>& names);

// The folders every script command needs, in the order the commands look
// them up: add-on, model folder, patches folder (created with its parents).
struct KvqSetup {
  std::filesystem::path kelvo;
  std::filesystem::path model;
  std::filesystem::path patches;
};
KvqSetup prepare_kvq(std::string_view model);

}  // namespace quorsql::assistant::knowledge
