#include "catalog/text_rules.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace quorsql::catalog {

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

bool icontains_ascii(std::string_view haystack, std::string_view needle) {
  return ascii_lower(haystack).find(ascii_lower(needle)) != std::string::npos;
}

std::string_view trim_ascii(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<int64_t> parse_int64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulate as a negative number so INT64_MIN fits.
  int64_t v = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    int d = c - '0';
    if (v < (kMin + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (!negative) {
    if (v == kMin) return std::nullopt;
    v = -v;
  }
  return v;
}

std::optional<uint32_t> parse_uint32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

std::vector<std::string> split_commas(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t comma = s.find(',', start);
    if (comma == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, comma - start));
    start = comma + 1;
  }
}

std::optional<std::string> pg_fk_action_word(std::string_view code) {
  if (code.empty()) return std::nullopt;
  switch (code.front()) {
    case 'c':
      return "CASCADE";
    case 'd':
      return "SET DEFAULT";
    case 'n':
      return "SET NULL";
    case 'r':
      return "RESTRICT";
    default:
      return std::nullopt;
  }
}

std::optional<std::string> mssql_fk_action_word(const std::optional<std::string>& desc) {
  if (!desc) return std::nullopt;
  std::string_view t = trim_ascii(*desc);
  if (t.empty() || iequals_ascii(t, "NO_ACTION")) return std::nullopt;
  std::string out = ascii_upper(t);
  std::replace(out.begin(), out.end(), '_', ' ');
  return out;
}

std::string pg_column_type_text(std::string_view data_type, std::string_view udt_name,
                                std::optional<int32_t> char_len,
                                std::optional<int32_t> num_precision,
                                std::optional<int32_t> num_scale) {
  std::string_view t = trim_ascii(data_type);
  if (t.empty()) return {};
  if (iequals_ascii(t, "ARRAY") || iequals_ascii(t, "USER-DEFINED"))
    return udt_name.empty() ? std::string(t) : std::string(udt_name);
  const std::string l = ascii_lower(t);
  const bool has_len = char_len && *char_len > 0;
  if (l.find("char") != std::string::npos) {
    if (has_len) return fmt::format("{}({})", t, *char_len);
  } else if (l.find("bit") != std::string::npos && has_len) {
    return fmt::format("{}({})", t, *char_len);
  }
  if ((l == "numeric" || l == "decimal") && num_precision && *num_precision > 0)
    return fmt::format("{}({},{})", t, *num_precision,
                       num_scale && *num_scale > 0 ? *num_scale : 0);
  return std::string(t);
}

namespace {

// Decodes one UTF-8 code point at `i`; a broken sequence counts as one
// byte that is no white space.
char32_t next_code_point(std::string_view s, size_t& i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  const int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
  if (extra == 0) {
    ++i;
    return c;
  }
  // The sequence must fit: its last byte is at i + extra.
  if (extra < 0 || i + static_cast<size_t>(extra) >= s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = c & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    const unsigned char cc = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
    if ((cc & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  i += static_cast<size_t>(extra) + 1;
  return cp;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::vector<std::string> unicode_words(std::string_view s) {
  std::vector<std::string> words;
  std::string cur;
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    char32_t cp = next_code_point(s, i);
    if (is_unicode_space(cp)) {
      if (!cur.empty()) words.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.append(s.substr(start, i - start));
    }
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  return words;
}

}  // namespace

TriggerTimingEvents sqlite_trigger_timing_events(std::string_view create_sql) {
  const std::vector<std::string> all = unicode_words(ascii_upper(create_sql));
  auto on = std::find(all.begin(), all.end(), "ON");
  if (on == all.end()) return {"BEFORE", {}};
  const std::vector<std::string> head(all.begin(), on);
  auto has = [&](std::string_view w) {
    return std::find(head.begin(), head.end(), w) != head.end();
  };

  TriggerTimingEvents out;
  out.timing = "BEFORE";
  for (size_t k = 0; k + 1 < head.size(); ++k)
    if (head[k] == "INSTEAD" && head[k + 1] == "OF") out.timing = "INSTEAD OF";
  if (out.timing == "BEFORE" && has("AFTER")) out.timing = "AFTER";
  for (const char* ev : {"INSERT", "UPDATE", "DELETE"}) {
    if (has(ev)) {
      out.events.emplace_back(ev);
      break;
    }
  }
  return out;
}

}  // namespace quorsql::catalog
