/*
 * Builds the script for a prediction or for the user's own statements, runs it through the add-on
 * and reads ranked predictions back. Both commands share one path: prepare_kvq yields the model,
 * the program and the patch folder, then the USE line, the patch lines and the statements are
 * joined in that order and run_kvq runs them once. knowledge_infer parses the output with
 * parse_decimal's help; knowledge_run_kvq returns it untouched.
 */
#include "assistant/knowledge/infer.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/core.h>

#include "assistant/knowledge/kelvo.hpp"
#include "assistant/knowledge/kvq.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace quorsql::assistant::knowledge {

std::optional<double> parse_decimal(std::string_view s) {
  bool negative = false;
  std::string_view body = s;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  // A second sign is refused here because from_chars accepts a minus itself and would read "+-5"
  // as -5.
  if (body.empty() || body.front() == '+' || body.front() == '-') return std::nullopt;
  const double sign = negative ? -1.0 : 1.0;
  if (core::iequals_ascii(body, "inf") || core::iequals_ascii(body, "infinity"))
    return sign * std::numeric_limits<double>::infinity();
  if (core::iequals_ascii(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // from_chars would also take "nan(...)" and "infinit"; only digits here.
  for (char c : body)
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'))
      return std::nullopt;
  double v = 0;
  const auto r =
      std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  // The whole text must be used up: "1.5.2" stops at the second point and "1e" at the e, and both
  // give nullopt. This comes before the range check because from_chars sets ptr past the number
  // even when it is out of range.
  if (r.ptr != body.data() + body.size()) return std::nullopt;
  if (r.ec == std::errc::result_out_of_range) {
    // Too large reads as infinity, too small as zero.
    const size_t e = body.find_first_of("eE");
    // The sign of the exponent decides: "1e999" becomes infinity, "1e-999" becomes 0 and "-1e-999"
    // becomes -0.0.
    const bool tiny = e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-';
    return tiny ? sign * 0.0 : sign * std::numeric_limits<double>::infinity();
  }
  if (r.ec != std::errc()) return std::nullopt;
  return sign * v;
}

std::vector<records::InferenceItem> read_infer_output(std::string_view out) {
  std::vector<records::InferenceItem> items;
  for (std::string_view line : output_lines(out)) {
    line = core::trim_unicode_space(line);
    if (line.size() < 2 || line[0] < '0' || line[0] > '9' || line[1] != '.') continue;
    std::string_view rest = line.substr(2);
    const size_t paren = rest.find('(');
    if (paren == std::string_view::npos) continue;
    records::InferenceItem item;
    item.token = std::string(core::trim_unicode_space(rest.substr(0, paren)));
    // For "1. the (12.25%, logit 3.1)" the token is "the" and the number text "12.25%, logit
    // 3.1)", cut at the percent sign to 12.25.
    std::string_view number = rest.substr(paren + 1);
    number = number.substr(0, number.find_first_of(",%"));
    item.percent = parse_decimal(core::trim_unicode_space(number)).value_or(0.0);
    items.push_back(std::move(item));
  }
  return items;
}

uint32_t infer_top(std::optional<uint32_t> top) {
  // Absent gives 5, 0 gives 1 and 50 gives 20, so odd requests are adjusted and never refused.
  const uint32_t n = top.value_or(5);
  return n == 0 ? 1 : std::min<uint32_t>(n, 20);
}

std::string infer_line(std::string_view prompt, uint32_t top) {
  return fmt::format("INFER \"{}\" TOP {};\n", kvq_text(prompt), top);
}

std::vector<records::InferenceItem> knowledge_infer(const std::string& model,
                                                    const std::string& prompt,
                                                    std::optional<uint32_t> top,
                                                    const std::vector<std::string>& apply_patches) {
  const KvqSetup s = prepare_kvq(model);
  std::string script = use_line(s.model);
  script += apply_patch_lines(s.patches, apply_patches);
  script += infer_line(prompt, infer_top(top));
  return read_infer_output(run_kvq(s.kelvo, s.patches, script));
}

std::string knowledge_run_kvq(const std::string& model, const std::string& script,
                              const std::vector<std::string>& apply_patches) {
  const KvqSetup s = prepare_kvq(model);
  std::string text = use_line(s.model);
  text += apply_patch_lines(s.patches, apply_patches);
  // Added without kvq_text, since this is statement text and not a quoted value; nothing is
  // appended, so the script must bring its own closing semicolons.
  text += script;
  return run_kvq(s.kelvo, s.patches, text);
}

}  // namespace quorsql::assistant::knowledge
