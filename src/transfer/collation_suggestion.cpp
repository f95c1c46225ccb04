#include "transfer/collation_suggestion.hpp"

#include <algorithm>
#include <utility>

#include "core/text.hpp"

namespace quorsql::transfer {
namespace {

// Language code and name, as the two naming styles write them.
constexpr std::pair<std::string_view, std::string_view> kLanguages[] = {
    {"hr", "croatian"},   {"sl", "slovenian"},  {"cs", "czech"},         {"pl", "polish"},
    {"de_pb", "german2"}, {"es", "spanish"},    {"es_trad", "spanish2"}, {"sv", "swedish"},
    {"da", "danish"},     {"et", "estonian"},   {"hu", "hungarian"},     {"is", "icelandic"},
    {"la", "roman"},      {"lt", "lithuanian"}, {"lv", "latvian"},       {"ro", "romanian"},
    {"sk", "slovak"},     {"tr", "turkish"},    {"vi", "vietnamese"},    {"eo", "esperanto"},
    {"fa", "persian"},    {"si", "sinhala"},
};

bool is_any(std::string_view s, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), s) != words.end();
}

std::optional<std::string> find_ci(const std::vector<std::string>& available,
                                   std::string_view name) {
  for (const auto& a : available)
    if (core::iequals_ascii(a, name)) return a;
  return std::nullopt;
}

std::vector<std::string> split_underscores(std::string_view s) {
  std::vector<std::string> out;
  for (;;) {
    const size_t at = s.find('_');
    out.emplace_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

}  // namespace

std::optional<std::string> suggest_collation(std::string_view missing,
                                             const std::vector<std::string>& available,
                                             const std::optional<std::string>& default_collation) {
  const std::string l = core::ascii_lower(missing);
  const size_t first = l.find('_');
  // A name without an underscore has no parts to build candidates from, so only the default and
  // the list's first element are left.
  if (first == std::string::npos) {
    if (default_collation)
      if (auto hit = find_ci(available, *default_collation)) return hit;
    if (available.empty()) return std::nullopt;
    return available.front();
  }
  const std::string cs = l.substr(0, first);
  std::vector<std::string> parts = split_underscores(std::string_view(l).substr(first + 1));
  std::vector<std::string> sensitivity;
  // Suffixes are taken from the end only, because "cs" is also the code for Czech:
  // "utf8mb4_cs_0900_ai_ci" loses "ci" and "ai", stops at "0900" and keeps "cs" as its language.
  while (!parts.empty() && is_any(parts.back(), {"ai", "as", "ci", "cs", "ks", "bin", "nopad"})) {
    sensitivity.push_back(parts.back());
    parts.pop_back();
  }
  std::vector<std::string> language;
  for (const auto& p : parts)
    if (!is_any(p, {"520", "400", "0900", "1400", "uca1400", "unicode", "general", "mysql500",
                    "nopad"}))
      language.push_back(p);
  const std::string g = core::join(language, "_");
  // A language not in the table keeps its own spelling as both code and name.
  std::string code = g;
  std::string name = g;
  // Either style finds the pair: "hr" and "croatian" both give code "hr" and name "croatian", so
  // the candidates below cover "utf8mb4_uca1400_croatian_ai_ci", "utf8mb4_hr_0900_ai_ci" and
  // "utf8mb4_croatian_ci".
  for (const auto& [c, n] : kLanguages)
    if (g == c || g == n) {
      code = c;
      name = n;
      break;
    }
  const auto removed = [&](std::string_view t) {
    return std::find(sensitivity.begin(), sensitivity.end(), t) != sensitivity.end();
  };

  std::vector<std::string> candidates;
  if (removed("bin")) {
    candidates.push_back(cs + "_bin");
    candidates.push_back(cs + "_0900_bin");
  }
  if (!g.empty()) {
    candidates.push_back(cs + "_uca1400_" + name + "_ai_ci");
    candidates.push_back(cs + "_" + code + "_0900_ai_ci");
    candidates.push_back(cs + "_" + name + "_ci");
  }
  if (removed("cs")) {
    candidates.push_back(cs + "_0900_as_cs");
    candidates.push_back(cs + "_uca1400_as_cs");
    candidates.push_back(cs + "_bin");
  }
  // Tried for every name that has an underscore, after the closer matches. "utf8mb4_0900_ai_ci"
  // has no language left, so its first candidate is "utf8mb4_uca1400_ai_ci".
  for (const char* general : {"_uca1400_ai_ci", "_0900_ai_ci", "_unicode_520_ci", "_unicode_ci"})
    candidates.push_back(cs + general);
  if (default_collation) candidates.push_back(*default_collation);
  candidates.push_back(cs + "_general_ci");

  // The outer loop runs over the candidates, so their order decides, not the order of the
  // available list.
  for (const auto& c : candidates)
    if (auto hit = find_ci(available, c)) return hit;
  if (available.empty()) return std::nullopt;
  return available.front();
}

}  // namespace quorsql::transfer
