#include "engines/number_text.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

#include "core/text.hpp"

namespace quorsql::engines {
namespace {

template <typename F>
std::string plain_text(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // The shortest round-trip digits come from the scientific form; they are
  // then laid out without exponent (fixed notation would print every digit
  // of the binary value, 1e30f as 1000000015047466219876688855040).
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr - buf);
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const auto e_pos = sci.find('e');
  const int exp = *core::parse_integer<int>(sci.substr(e_pos + 1));
  std::string digits;
  for (char ch : sci.substr(0, e_pos))
    if (ch != '.') digits += ch;
  // digits = d1 d2 ... dn, value = 0.d1...dn * 10^(exp + 1)
  const int point = exp + 1;
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, point);
    out += '.';
    out += digits.substr(point);
  }
  return out;
}

}  // namespace

std::string plain_double_text(double d) { return plain_text(d); }
std::string plain_float_text(float f) { return plain_text(f); }

}  // namespace quorsql::engines
