// Inference: the INFER statement, the reading of its ranked output lines,
// and the knowledge_infer and knowledge_run_kvq commands that run them.
// Pure readers and blocking commands; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/knowledge.hpp"

namespace quorsql::assistant::knowledge {

// The ranked lines of INFER output ("3. Paris (41.5%)", "1. the (12.25%,
// logit 3.1)"): a one-digit rank and a full stop, the token up to the first
// "(", the percentage up to the first "," or "%". Lines that do not fit are
// skipped; a number that cannot be read gives 0.
std::vector<records::InferenceItem> read_infer_output(std::string_view out);
// A decimal number as the add-on prints it (sign, fraction, exponent,
// "inf"/"infinity"/"nan" in any case), whatever the C locale; nullopt when
// `s` is no such number as a whole.
std::optional<double> parse_decimal(std::string_view s);

// How many predictions to ask for: 5 when not given, else clamped to 1..20.
uint32_t infer_top(std::optional<uint32_t> top);
// `INFER "<prompt>" TOP <n>;\n` with the prompt prepared by kvq_text.
std::string infer_line(std::string_view prompt, uint32_t top);

std::vector<records::InferenceItem> knowledge_infer(const std::string& model,
                                                    const std::string& prompt,
                                                    std::optional<uint32_t> top,
                                                    const std::vector<std::string>& apply_patches);

// The KVQ console: USE and APPLY PATCH lines, then the user's text as it
// stands; answers the add-on's standard output.
std::string knowledge_run_kvq(const std::string& model, const std::string& script,
                              const std::vector<std::string>& apply_patches);

}  // namespace quorsql::assistant::knowledge
