/*
 * Finds, removes, replaces or inserts the DEFINER clause of a DDL text, and swaps collation names
 * in such texts and in table options. The definer functions build on find_definer_clause, whose
 * byte range the callers cut out or overwrite. The collation functions share one map, in which a
 * blank target leaves its name alone. Searches run on an upper-cased copy while the cuts are made
 * in the original, so both must keep the same byte offsets.
 */
#include "transfer/ddl_rewrite.hpp"

#include "core/text.hpp"

namespace quorsql::transfer {
namespace {

size_t skip_space(std::string_view s, size_t i) {
  while (i < s.size() && core::is_ascii_space(s[i])) ++i;
  return i;
}

// One account part from `i`: quoted up to its partner, or bare up to white
// space or "@". None when an opening quote has no partner.
std::optional<size_t> account_part_end(std::string_view s, size_t i) {
  if (i < s.size() && (s[i] == '\'' || s[i] == '`')) {
    const size_t close = s.find(s[i], i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return close + 1;
  }
  while (i < s.size() && !core::is_ascii_space(s[i]) && s[i] != '@') ++i;
  return i;
}

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_blank(std::string_view s) { return core::trim_ascii(s).empty(); }

}  // namespace

// Answers the clause as [start, end) offsets: "CREATE DEFINER=`a`@`h` VIEW v" gives {7, 22}. A
// DEFINER without "=" after it, as in SQL SECURITY DEFINER, is passed over and the search goes on.
// The host is optional, so a bare CURRENT_USER() ends the clause by itself.
std::optional<std::pair<size_t, size_t>> find_definer_clause(std::string_view text) {
  const std::string upper = core::ascii_upper(text);
  constexpr std::string_view kWord = "DEFINER";
  for (size_t at = upper.find(kWord); at != std::string::npos;
       at = upper.find(kWord, at + kWord.size())) {
    size_t i = skip_space(text, at + kWord.size());
    if (i >= text.size() || text[i] != '=') continue;
    size_t end = i + 1;  // nothing read after "=" (an unpartnered quote)
    i = skip_space(text, i + 1);
    if (auto user_end = account_part_end(text, i)) {
      end = *user_end;
      const size_t j = skip_space(text, end);
      if (j < text.size() && text[j] == '@')
        if (auto host_end = account_part_end(text, j + 1)) end = *host_end;
    }
    return std::pair{at, end};
  }
  return std::nullopt;
}

// White space on both sides of the clause collapses to one space, so "CREATE DEFINER=a VIEW v"
// becomes "CREATE VIEW v"; a clause that opens the text leaves no leading space.
std::string strip_definer(std::string_view text) {
  const auto clause = find_definer_clause(text);
  if (!clause) return std::string(text);
  std::string_view before = text.substr(0, clause->first);
  while (!before.empty() && core::is_ascii_space(before.back())) before.remove_suffix(1);
  const std::string_view after = text.substr(skip_space(text, clause->second));
  if (before.empty()) return std::string(after);
  return std::string(before) + " " + std::string(after);
}

std::string adjust_definer(const TargetDefiner& mode, std::string_view text) {
  switch (mode.kind) {
    case TargetDefiner::Kind::off:
      return std::string(text);
    case TargetDefiner::Kind::no_account:
      return strip_definer(text);
    case TargetDefiner::Kind::account:
      break;
  }
  if (const auto clause = find_definer_clause(text))
    return std::string(text.substr(0, clause->first)) + "DEFINER=" + mode.definer +
           std::string(text.substr(clause->second));
  // With no clause to replace, one goes in before the earliest keyword found. The smallest offset
  // decides, not the list order: a view has SQL SECURITY before VIEW, a procedure has it after its
  // name.
  const std::string upper = core::ascii_upper(text);
  size_t point = std::string::npos;
  for (std::string_view kw :
       {"SQL SECURITY ", " VIEW ", " PROCEDURE ", " FUNCTION ", " TRIGGER "}) {
    const size_t at = upper.find(kw);
    if (at == std::string::npos) continue;
    // Steps over the keyword's leading space, so the clause lands between that space and the word.
    const size_t p = kw.front() == ' ' ? at + 1 : at;
    if (point == std::string::npos || p < point) point = p;
  }
  if (point == std::string::npos) return std::string(text);
  return std::string(text.substr(0, point)) + "DEFINER=" + mode.definer + " " +
         std::string(text.substr(point));
}

std::string replace_word_ci(std::string_view text, std::string_view word,
                            std::string_view replacement) {
  // An empty word would match without moving `from` on, and the loop might not end.
  if (word.empty()) return std::string(text);
  const std::string upper = core::ascii_upper(text);
  const std::string w = core::ascii_upper(word);
  std::string out;
  size_t copied = 0;
  size_t from = 0;
  for (size_t at = upper.find(w, from); at != std::string::npos; at = upper.find(w, from)) {
    // Neighbours that are word characters rule a match out: "utf8" is not replaced inside
    // "utf8mb4".
    const bool starts = at == 0 || !is_word_char(text[at - 1]);
    const size_t end = at + w.size();
    const bool ends = end >= text.size() || !is_word_char(text[end]);
    if (starts && ends) {
      out.append(text.substr(copied, at - copied));
      out.append(replacement);
      // The search resumes in the original text, so a replacement that contains the word is not
      // replaced again.
      copied = from = end;
    } else {
      from = at + 1;
    }
  }
  out.append(text.substr(copied));
  return out;
}

std::string apply_collation_map_to_text(std::string_view text, const CollationMap& map) {
  std::string out(text);
  // Each pair works on the result of the pairs before it, so their order can matter.
  for (const auto& [from, to] : map)
    if (!is_blank(to)) out = replace_word_ci(out, from, to);
  return out;
}

std::string mapped_collation(const std::string& collation, const CollationMap& map) {
  for (const auto& [from, to] : map)
    if (!is_blank(to) && core::iequals_ascii(from, collation)) return to;
  return collation;
}

TableOptions apply_collation_map_to_table_options(TableOptions options, const CollationMap& map) {
  if (!options.collation) return options;
  const std::string to = mapped_collation(*options.collation, map);
  if (to == *options.collation) return options;
  options.collation = to;
  // The character set follows the new collation, as its part before the first "_": "utf8mb4_bin"
  // gives "utf8mb4", and "binary", without one, stays whole.
  options.charset = to.substr(0, to.find('_'));
  return options;
}

}  // namespace quorsql::transfer
