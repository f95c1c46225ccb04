#include "engines/mysql/mysql_number_text.hpp"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

#include "core/text.hpp"

namespace quorsql::engines::mysql {
namespace {

// The server's own limits of plain notation: the point at most this many
// places after the first digit, or fewer than this before it.
constexpr int kMaxPlainPoint = 15;
constexpr int kMinPlainPoint = -14;
// The digits the server writes of a FLOAT.
constexpr int kServerFloatDigits = 6;

// A value as significant digits d1..dn and the place of the point:
// value = 0.d1...dn * 10^point.
struct Digits {
  bool negative = false;
  char d[32];
  size_t n = 0;
  int point = 0;
};

// Reads to_chars' scientific text ("-1.25e+07").
Digits split_scientific(std::string_view sci) {
  Digits g;
  if (!sci.empty() && sci.front() == '-') {
    g.negative = true;
    sci.remove_prefix(1);
  }
  const size_t e = sci.find('e');
  for (char ch : sci.substr(0, e))
    if (ch != '.' && g.n < sizeof g.d) g.d[g.n++] = ch;
  while (g.n > 1 && g.d[g.n - 1] == '0') --g.n;
  int exp = 0;
  std::string_view x = sci.substr(e + 1);
  if (!x.empty() && x.front() == '+') x.remove_prefix(1);
  std::from_chars(x.data(), x.data() + x.size(), exp);
  g.point = exp + 1;
  return g;
}

template <typename F>
Digits scientific_digits(F v, int precision = -1) {
  char buf[64];
  const auto r =
      precision < 0
          ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific)
          : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, precision);
  return split_scientific(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

// Laid out in place, as the server does: grid pages write millions of these.
std::string layout(const Digits& g) {
  if (g.n == 1 && g.d[0] == '0') return "0";
  const int n = static_cast<int>(g.n);
  char buf[64];
  char* p = buf;
  if (g.negative) *p++ = '-';
  if (g.point >= kMinPlainPoint && (g.point <= kMaxPlainPoint || n > g.point)) {
    if (g.point <= 0) {
      *p++ = '0';
      *p++ = '.';
      for (int i = g.point; i < 0; ++i) *p++ = '0';
      std::memcpy(p, g.d, g.n);
      p += g.n;
    } else if (g.point >= n) {
      std::memcpy(p, g.d, g.n);
      p += g.n;
      for (int i = n; i < g.point; ++i) *p++ = '0';
    } else {
      std::memcpy(p, g.d, static_cast<size_t>(g.point));
      p += g.point;
      *p++ = '.';
      std::memcpy(p, g.d + g.point, g.n - static_cast<size_t>(g.point));
      p += g.n - static_cast<size_t>(g.point);
    }
    return std::string(buf, p);
  }
  *p++ = g.d[0];
  if (g.n > 1) {
    *p++ = '.';
    std::memcpy(p, g.d + 1, g.n - 1);
    p += g.n - 1;
  }
  *p++ = 'e';
  p = std::to_chars(p, buf + sizeof buf, g.point - 1).ptr;
  return std::string(buf, p);
}

std::string special_text(double v) {
  if (std::isnan(v)) return "NaN";
  return v < 0 ? "-inf" : "inf";
}

std::string fixed_text(double v, unsigned decimals) {
  // Enough for the widest DOUBLE and 30 places.
  char buf[400];
  const auto r =
      std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, static_cast<int>(decimals));
  std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
  // The server writes no sign on a value that rounds to zero.
  if (s.front() == '-' && s.find_first_not_of("-0.") == std::string_view::npos) s.remove_prefix(1);
  return std::string(s);
}

// What the server does with the text when it lands in a FLOAT: read as a
// DOUBLE, refused beyond the FLOAT range, else rounded to single precision.
bool reads_back_as(std::string_view text, float f) {
  const auto d = core::parse_double(text);
  return d && std::fabs(*d) <= FLT_MAX && static_cast<float>(*d) == f;
}

}  // namespace

std::string mysql_double_text(double d, unsigned decimals) {
  if (!std::isfinite(d)) return special_text(d);
  if (decimals < kNotFixedDecimals) return fixed_text(d, decimals);
  return layout(scientific_digits(d));
}

std::string mysql_float_text(float f, unsigned decimals) {
  if (!std::isfinite(f)) return special_text(f);
  if (decimals < kNotFixedDecimals) return fixed_text(f, decimals);
  // The server's own six digits when they read back; else the float's
  // shortest digits nearly always do. The value next to the FLOAT range
  // needs its digits cut rather than rounded, and a value next to a halfway
  // point of the double reading may need one more digit.
  std::string text = layout(scientific_digits(static_cast<double>(f), kServerFloatDigits - 1));
  if (reads_back_as(text, f)) return text;
  const Digits g = scientific_digits(f);
  text = layout(g);
  if (reads_back_as(text, f)) return text;
  const Digits full = scientific_digits(static_cast<double>(f), 16);
  for (size_t digits = g.n; digits <= 9; ++digits) {
    Digits rounded = scientific_digits(static_cast<double>(f), static_cast<int>(digits) - 1);
    text = layout(rounded);
    if (reads_back_as(text, f)) return text;
    Digits cut = full;
    cut.n = std::min(digits, full.n);
    while (cut.n > 1 && cut.d[cut.n - 1] == '0') --cut.n;
    text = layout(cut);
    if (reads_back_as(text, f)) return text;
  }
  return layout(full);
}

}  // namespace quorsql::engines::mysql
