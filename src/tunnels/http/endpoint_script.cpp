/*
 * Fills the PHP endpoint template with a tunnel key and two PHP limits. build_tunnel_script checks
 * its inputs before it copies the template, so a refused input yields an Error and no partly
 * filled script.
 */
#include "tunnels/http/endpoint_script.hpp"

#include "core/error.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "tunnels/http/envelope.hpp"

namespace quorsql::tunnels::http {
namespace {

// The length cap lets 9999999 through and refuses 10000000. Signs, spaces and decimal points fail
// too, as does an empty text.
bool one_to_seven_digits(std::string_view s) {
  if (s.empty() || s.size() > 7) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Only the first occurrence is replaced, which relies on the template holding each placeholder
// once. A missing placeholder throws, so a script cannot go out with a value silently left out.
void replace_once(std::string& text, std::string_view placeholder, std::string_view value) {
  size_t at = text.find(placeholder);
  if (at == std::string::npos) throw Error::format("tunnel script template lacks {}", placeholder);
  text.replace(at, placeholder.size(), value);
}

}  // namespace

std::string build_tunnel_script(std::string_view key, const std::optional<std::string>& time_limit,
                                const std::optional<std::string>& memory_limit) {
  // The key lands inside a PHP string: anything but hex digits would break
  // the file, so it is checked here rather than on the host.
  parse_tunnel_key(key);
  const std::string_view time = core::trim_unicode_space(time_limit.value_or(""));
  if (!time.empty() && !one_to_seven_digits(time))
    throw Error::format("max_execution_time must be whole seconds (0 = unlimited), not \"{}\"",
                        time);
  const std::string_view memory = core::trim_unicode_space(memory_limit.value_or(""));
  if (!memory.empty() && memory != "-1") {
    std::string_view digits = memory;
    char last = digits.back();
    if (last == 'G' || last == 'g' || last == 'M' || last == 'm' || last == 'K' || last == 'k')
      digits.remove_suffix(1);
    if (!one_to_seven_digits(digits))
      throw Error::format("memory_limit must look like 256M, 1G or -1 (unlimited), not \"{}\"",
                          memory);
  }
  std::string script(endpoint_template());
  // parse_tunnel_key ignores white space around the key, so the same trimming is needed here to
  // keep it out of the PHP string.
  replace_once(script, "__QUOR_TUNNEL_KEY__", core::trim_unicode_space(key));
  replace_once(script, "__QUOR_TIME_LIMIT__", time);
  replace_once(script, "__QUOR_MEMORY_LIMIT__", core::ascii_upper(memory));
  return script;
}

}  // namespace quorsql::tunnels::http
