// Generic text helpers every module calls: joins and quote doubling for
// statement builders, ASCII case folding and comparison, ASCII trims and
// integer parsing. ASCII only and independent of the C locale (the GTK shell
// switches it to the user's). Pure functions; safe from any thread.
#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace quorsql::core {

// The items with `sep` between each two; empty for no items.
inline std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += sep;
    out += items[i];
  }
  return out;
}

// `s` with every `q` written twice, as a quoted SQL text or name needs.
inline std::string doubled(std::string_view s, char q) {
  std::string out;
  out.reserve(s.size() + 2);
  for (char ch : s) {
    out += ch;
    if (ch == q) out += q;
  }
  return out;
}

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
// `s` with A-Z (a-z) folded; every other byte, UTF-8 included, unchanged.
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
// Comparisons that fold A-Z only.
bool iequals_ascii(std::string_view a, std::string_view b);
bool istarts_with_ascii(std::string_view s, std::string_view prefix);
bool icontains_ascii(std::string_view haystack, std::string_view needle);

// The white space of the C locale: space, tab, LF, VT, FF and CR.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";
// The web's ASCII white space (encoding labels, HTML attributes): no VT.
inline constexpr std::string_view kWebAsciiSpace = " \t\n\f\r";
constexpr bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// `s` without the bytes of `blanks` at both ends. Protocols with a blank
// set of their own (HTTP's space and tab, kWebAsciiSpace) pass it.
std::string_view trim_ascii(std::string_view s, std::string_view blanks = kAsciiSpace);

namespace text_detail {
constexpr bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}
template <class T>
std::optional<T> read_whole(std::string_view s) {
  static_assert(std::is_integral_v<T>);
  T v{};
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}
}  // namespace text_detail

// The number the whole of `s` spells in ASCII digits (one or more, nothing
// else), within the range of T.
template <class T>
std::optional<T> parse_digits(std::string_view s) {
  if (!text_detail::all_digits(s)) return std::nullopt;
  return text_detail::read_whole<T>(s);
}

// As parse_digits, after an optional "+" (or, for signed types, "-").
template <class T>
std::optional<T> parse_integer(std::string_view s) {
  if (!s.empty() && s.front() == '+') return parse_digits<T>(s.substr(1));
  if (std::is_signed_v<T> && !s.empty() && s.front() == '-') {
    if (!text_detail::all_digits(s.substr(1))) return std::nullopt;
    return text_detail::read_whole<T>(s);  // with its sign, so the most negative value fits
  }
  return parse_digits<T>(s);
}

// The floating value the whole of `s` spells, read the same under every
// locale ("0.5" is one half also where the user's decimal mark is a comma).
// Accepts what servers write: an optional sign, digits with a "." and an
// exponent, and inf, infinity and nan in any case. A value beyond the
// type's range reads as the nearest one (infinity or zero, signed).
std::optional<double> parse_double(std::string_view s);
std::optional<float> parse_float(std::string_view s);

}  // namespace quorsql::core
