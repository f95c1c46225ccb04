/*
 * Builds KVQ statements, runs a script through the add-on and turns a failed run into an Error.
 * prepare_kvq gathers the paths a command needs, use_line and apply_patch_lines write statements
 * whose paths go through kvq_path, and run_kvq passes the script on as a single argument. The exit
 * code alone does not decide success, so kvq_failure reads the output too.
 */
#include "assistant/knowledge/kvq.hpp"

#include <system_error>

#include <fmt/core.h>

#include "assistant/knowledge/kelvo.hpp"
#include "core/error.hpp"
#include "core/utf8.hpp"

namespace quorsql::assistant::knowledge {

// The views point into `out`, so its buffer must outlive them. "a\r\n\nb" gives "a", "" and "b";
// empty lines are kept.
std::vector<std::string_view> output_lines(std::string_view out) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < out.size()) {
    size_t nl = out.find('\n', start);
    if (nl == std::string_view::npos) nl = out.size();
    std::string_view line = out.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // After a last line without a break this is size + 1, which ends the loop just as well.
    start = nl + 1;
  }
  return lines;
}

std::optional<std::string> kvq_failure(int exit_code, std::string_view out, std::string_view err) {
  if (exit_code != 0) {
    std::string_view why = core::trim_unicode_space(err);
    if (why.empty()) why = core::trim_unicode_space(out);
    return fmt::format("KVQ error: {}", why);
  }
  for (const std::string_view line : output_lines(out)) {
    std::string_view trimmed = core::trim_unicode_space(line);
    if (trimmed.starts_with("Error:")) return fmt::format("KVQ error: {}", trimmed);
  }
  return std::nullopt;
}

std::string run_kvq(const std::filesystem::path& kelvo, const std::filesystem::path& cwd,
                    const std::string& script, const LineObserver& observer) {
  ProcessResult r;
  try {
    r = run_process(kelvo, {"kvq", script}, cwd, observer);
  } catch (const StartError& e) {
    throw Error::format("Failed to start the kelvo sidecar: {}", e.text());
  }
  if (auto failure = kvq_failure(r.exit_code, r.out, r.err)) throw Error(*failure);
  return std::move(r.out);
}

std::string use_line(const std::filesystem::path& model_folder) {
  return fmt::format("USE \"{}\";\n", kvq_path(model_folder));
}

std::string apply_patch_lines(const std::filesystem::path& patches,
                              const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    // Only patches of this model's own folder are applied.
    if (!is_plain_name(name)) continue;
    std::filesystem::path p = patches / name;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(p, ec)) continue;
    // A name holding a double quote passes the checks above and then makes kvq_path throw, so it
    // stops the whole build instead of being skipped.
    out += fmt::format("APPLY PATCH \"{}\";\n", kvq_path(p));
  }
  return out;
}

KvqSetup prepare_kvq(std::string_view model) {
  KvqSetup s;
  // Both lookups come before the folder is created, so a missing add-on or model leaves nothing
  // new on disk.
  s.kelvo = require_kelvo();
  s.model = model_dir(model);
  s.patches = patches_dir(model);
  std::error_code ec;
  std::filesystem::create_directories(s.patches, ec);
  if (ec) throw Error(os_error_text(ec.value()));
  return s;
}

}  // namespace quorsql::assistant::knowledge
