/*
 * Folds, compares and trims ASCII text and reads floating numbers without the locale. Bytes
 * outside A-Z and a-z must match exactly in the comparisons. Both number parsers share one
 * template, which takes the whole text or nothing and leaves values beyond the type's range to a
 * helper that picks infinity or zero.
 */
#include "core/text.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace quorsql::core {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

bool istarts_with_ascii(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals_ascii(s.substr(0, prefix.size()), prefix);
}

// Searches folded copies of both texts; an empty needle is found in every haystack.
bool icontains_ascii(std::string_view haystack, std::string_view needle) {
  return ascii_lower(haystack).find(ascii_lower(needle)) != std::string::npos;
}

std::string_view trim_ascii(std::string_view s, std::string_view blanks) {
  const size_t b = s.find_first_not_of(blanks);
  // A text that is empty or all blanks gives an empty view.
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

namespace {

// from_chars leaves the value alone when it is out of range; the decimal
// exponent of the first significant digit tells overflow from underflow.
template <class F>
F out_of_range_value(std::string_view s) {
  const bool negative = s.front() == '-';
  if (negative || s.front() == '+') s.remove_prefix(1);
  const size_t e = s.find_first_of("eE");
  const std::string_view mantissa = s.substr(0, e);
  // The halved limits used below for an overlong exponent leave room to add lead.
  long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view ex = s.substr(e + 1);
    if (!ex.empty() && ex.front() == '+') ex.remove_prefix(1);
    // An exponent too long for a long is far outside every range anyway.
    if (std::from_chars(ex.data(), ex.data() + ex.size(), exponent).ec != std::errc())
      exponent = !ex.empty() && ex.front() == '-' ? std::numeric_limits<long>::min() / 2
                                                  : std::numeric_limits<long>::max() / 2;
  }
  // Without a "." the point counts as sitting after the last digit.
  const size_t point = std::min(mantissa.find('.'), mantissa.size());
  const size_t first = mantissa.find_first_not_of("0.");
  long lead = 0;  // decimal exponent of the first significant digit
  // 123.4 has first 0 and point 3, so lead is 2; 0.001 has first 4 and point 1, so lead is -3.
  if (first != std::string_view::npos)
    lead = first < point ? static_cast<long>(point - first - 1) : -static_cast<long>(first - point);
  // 1e999 gives 0 + 999, so infinity; 0.001e-400 gives -3 - 400, so zero.
  const F v = lead + exponent > 0 ? std::numeric_limits<F>::infinity() : F(0);
  return negative ? -v : v;
}

template <class F>
std::optional<F> parse_floating(std::string_view s) {
  // from_chars takes no "+" of its own; servers and users may write one.
  std::string_view body = s;
  if (!body.empty() && body.front() == '+') body.remove_prefix(1);
  // Refuses "+" alone, "++1" and "+-1"; the last would otherwise pass, since from_chars does take
  // a minus.
  if (body.empty() || body.front() == '+' || (body.front() == '-' && s.front() == '+'))
    return std::nullopt;
  F v{};
  const auto r = std::from_chars(body.data(), body.data() + body.size(), v);
  // Tested before the range error, because from_chars reports the end of the number even when it
  // is out of range: "1e999x" is refused, not read as infinity.
  if (r.ptr != body.data() + body.size()) return std::nullopt;
  if (r.ec == std::errc::result_out_of_range) return out_of_range_value<F>(s);
  if (r.ec != std::errc()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<double> parse_double(std::string_view s) { return parse_floating<double>(s); }
std::optional<float> parse_float(std::string_view s) { return parse_floating<float>(s); }

}  // namespace quorsql::core
