#include "engines/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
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
  // of the binary value, 1e30f as 1000000015047466219876688855040). Laid
  // out in place: grid pages and copies write millions of these.
  char sci_buf[64];
  auto res = std::to_chars(sci_buf, sci_buf + sizeof sci_buf, v, std::chars_format::scientific);
  std::string_view sci(sci_buf, res.ptr - sci_buf);
  const bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  const auto e_pos = sci.find('e');
  const int exp = *core::parse_integer<int>(sci.substr(e_pos + 1));
  char digits[32];
  size_t n = 0;
  for (char ch : sci.substr(0, e_pos))
    if (ch != '.') digits[n++] = ch;
  // digits = d1 d2 ... dn, value = 0.d1...dn * 10^(exp + 1)
  const int point = exp + 1;
  size_t size = negative ? 1 : 0;
  if (point <= 0)
    size += 2 + static_cast<size_t>(-point) + n;
  else if (static_cast<size_t>(point) >= n)
    size += static_cast<size_t>(point);
  else
    size += n + 1;
  std::string out(size, '0');
  char* p = out.data();
  if (negative) *p++ = '-';
  if (point <= 0) {
    p[1] = '.';
    std::memcpy(p + 2 + (-point), digits, n);
  } else if (static_cast<size_t>(point) >= n) {
    std::memcpy(p, digits, n);  // the zeros after them are in place
  } else {
    std::memcpy(p, digits, static_cast<size_t>(point));
    p[point] = '.';
    std::memcpy(p + point + 1, digits + point, n - static_cast<size_t>(point));
  }
  return out;
}

}  // namespace

std::string plain_double_text(double d) { return plain_text(d); }
std::string plain_float_text(float f) { return plain_text(f); }

}  // namespace quorsql::engines
