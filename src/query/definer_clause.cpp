/*
 * Walks a statement from left to right, jumping over quoted parts, until it finds a DEFINER clause
 * to cut out. The skip helpers take an index and return the one just past what they recognised, or
 * nullopt when a required name is missing. Keywords are compared in an upper-cased copy while the
 * result is cut from the original, so both must keep the same length and indexes.
 */
#include "query/definer_clause.hpp"

#include <cctype>
#include <optional>

#include "core/text.hpp"

namespace quorsql::query {
namespace {

// Bytes from 0x80 up count as word characters, so a UTF-8 name is not split. The cast is needed
// because isalnum is undefined for negative values.
bool is_word_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

size_t skip_space(std::string_view s, size_t i) {
  while (i < s.size() && core::is_ascii_space(s[i])) ++i;
  return i;
}

// End of a quoted part starting at `i` (a doubled quote stays inside; a
// backslash escapes inside '...' and "...").
size_t skip_quoted(std::string_view s, size_t i) {
  const char q = s[i++];
  while (i < s.size()) {
    if (s[i] == '\\' && q != '`') {
      i += 2;
      continue;
    }
    if (s[i] == q) {
      if (i + 1 < s.size() && s[i + 1] == q) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  // Reached when the quote is not closed. A backslash at the very end moves the index past the
  // text, so the size is returned instead of the index.
  return s.size();
}

// End of one user or host part (quoted or bare) at `i`, or nullopt.
std::optional<size_t> skip_name(std::string_view s, size_t i) {
  if (i >= s.size()) return std::nullopt;
  if (s[i] == '`' || s[i] == '\'' || s[i] == '"') return skip_quoted(s, i);
  // A bare part may hold dots, percent signs and hyphens, as in 10.0.%, but not "@", which
  // therefore ends the user part.
  size_t j = i;
  while (j < s.size() && (is_word_char(s[j]) || s[j] == '.' || s[j] == '%' || s[j] == '-')) ++j;
  if (j == i) return std::nullopt;
  return j;
}

// End of the account after "DEFINER =", or nullopt when none follows.
std::optional<size_t> skip_account(std::string_view s, std::string_view upper, size_t i) {
  constexpr std::string_view kCurrentUser = "CURRENT_USER";
  // The character after the word is checked so that a longer name such as CURRENT_USERS is read as
  // an ordinary user.
  if (upper.substr(i, kCurrentUser.size()) == kCurrentUser &&
      (i + kCurrentUser.size() == s.size() || !is_word_char(s[i + kCurrentUser.size()]))) {
    size_t j = i + kCurrentUser.size();
    size_t k = skip_space(s, j);
    if (k < s.size() && s[k] == '(') {
      k = skip_space(s, k + 1);
      if (k < s.size() && s[k] == ')') return k + 1;
    }
    return j;
  }
  auto user_end = skip_name(s, i);
  if (!user_end) return std::nullopt;
  size_t j = *user_end;
  if (j < s.size() && s[j] == '@') {
    auto host_end = skip_name(s, j + 1);
    // An "@" without a host makes the account unrecognised, and the caller goes on searching.
    if (!host_end) return std::nullopt;
    j = *host_end;
  }
  return j;
}

}  // namespace

std::string strip_definer_in_create(std::string_view sql) {
  const std::string upper = core::ascii_upper(sql);
  auto has = [&](std::string_view w) { return upper.find(w) != std::string::npos; };
  // A quick filter over the whole text, quoted parts included; the walk below decides.
  if (!has("DEFINER") || !has("CREATE")) return std::string(sql);
  if (!has("TRIGGER") && !has("PROCEDURE") && !has("FUNCTION") && !has("VIEW") && !has("EVENT"))
    return std::string(sql);
  size_t w = skip_space(upper, 0);
  size_t we = w;
  while (we < upper.size() && is_word_char(upper[we])) ++we;
  const std::string_view first = std::string_view(upper).substr(w, we - w);
  if (first == "INSERT" || first == "UPDATE" || first == "SELECT" || first == "REPLACE")
    return std::string(sql);

  constexpr std::string_view kDefiner = "DEFINER";
  size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == '\'' || c == '"' || c == '`') {
      i = skip_quoted(sql, i);
      continue;
    }
    // Matches the whole word only, so a name such as MY_DEFINER is passed over.
    if (upper.compare(i, kDefiner.size(), kDefiner) == 0 && (i == 0 || !is_word_char(sql[i - 1])) &&
        (i + kDefiner.size() == sql.size() || !is_word_char(sql[i + kDefiner.size()]))) {
      size_t j = skip_space(sql, i + kDefiner.size());
      if (j < sql.size() && sql[j] == '=') {
        if (auto end = skip_account(sql, upper, skip_space(sql, j + 1))) {
          // The space after the account goes too and the space before the clause stays: "CREATE
          // DEFINER=a@b VIEW v" becomes "CREATE VIEW v".
          const size_t after = skip_space(sql, *end);
          std::string out(sql.substr(0, i));
          out.append(sql.substr(after));
          return out;
        }
      }
      // No "=" or no account follows, as in SQL SECURITY DEFINER, so the search resumes behind the
      // word.
      i += kDefiner.size();
      continue;
    }
    ++i;
  }
  return std::string(sql);
}

}  // namespace quorsql::query
