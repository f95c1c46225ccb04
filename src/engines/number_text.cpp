#include "engines/number_text.hpp"

#include <charconv>
#include <cmath>

namespace quorsql::engines {
namespace {

template <typename F>
std::string plain_text(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Fixed notation of a double can reach about 330 characters.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string out(buf, res.ptr);
  return out;
}

}  // namespace

std::string plain_double_text(double d) { return plain_text(d); }
std::string plain_float_text(float f) { return plain_text(f); }

}  // namespace quorsql::engines
