/*
 * Turns the raw words of the engines' catalogs into the texts the catalog readers hand on. The
 * functions work from their arguments alone, so they may be called in any order. The two foreign
 * key functions say "no rule" with nullopt, while the column type text falls back to the type as
 * the catalog reported it. The trigger scan upper-cases the statement, cuts it into words and
 * looks only at those before ON.
 */
#include "catalog/text_rules.hpp"

#include <algorithm>

#include <fmt/core.h>

#include "core/text.hpp"
#include "core/utf8.hpp"

namespace quorsql::catalog {

std::vector<std::string> split_commas(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t comma = s.find(',', start);
    if (comma == std::string_view::npos) {
      // The last piece is added even when empty, so "a," gives "a" and "", and the empty text
      // gives one empty piece.
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, comma - start));
    start = comma + 1;
  }
}

std::optional<std::string> pg_fk_action_word(std::string_view code) {
  // front() on an empty view is undefined, so this test has to come first.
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
  std::string_view t = core::trim_ascii(*desc);
  // Letter case and outer blanks do not matter here: " set_null " comes out as "SET NULL".
  if (t.empty() || core::iequals_ascii(t, "NO_ACTION")) return std::nullopt;
  std::string out = core::ascii_upper(t);
  std::replace(out.begin(), out.end(), '_', ' ');
  return out;
}

std::string pg_column_type_text(std::string_view data_type, std::string_view udt_name,
                                std::optional<int32_t> char_len,
                                std::optional<int32_t> num_precision,
                                std::optional<int32_t> num_scale) {
  std::string_view t = core::trim_ascii(data_type);
  if (t.empty()) return {};
  if (core::iequals_ascii(t, "ARRAY") || core::iequals_ascii(t, "USER-DEFINED"))
    return udt_name.empty() ? std::string(t) : std::string(udt_name);
  const std::string l = core::ascii_lower(t);
  const bool has_len = char_len && *char_len > 0;
  // A substring test, so "character varying" with length 20 gives "character varying(20)"; without
  // a positive length the type stays bare.
  if (l.find("char") != std::string::npos) {
    if (has_len) return fmt::format("{}({})", t, *char_len);
  } else if (l.find("bit") != std::string::npos && has_len) {
    return fmt::format("{}({})", t, *char_len);
  }
  // Precision 10 with no scale gives "numeric(10,0)"; without a precision the text is plain
  // "numeric".
  if ((l == "numeric" || l == "decimal") && num_precision && *num_precision > 0)
    return fmt::format("{}({},{})", t, *num_precision,
                       num_scale && *num_scale > 0 ? *num_scale : 0);
  return std::string(t);
}

namespace {

std::vector<std::string> unicode_words(std::string_view s) {
  std::vector<std::string> words;
  std::string cur;
  size_t i = 0;
  while (i < s.size()) {
    const size_t start = i;
    // Text read from SQLite's schema is taken as its bytes say; a broken
    // sequence is one byte that is no white space.
    const core::Utf8Char c = core::decode_utf8(s, i, core::Utf8Forms::any_shape);
    // A length of 0 still moves on by one byte, otherwise the loop would never end on a broken
    // sequence.
    i += c.length == 0 ? 1 : c.length;
    if (core::is_unicode_space(c.code_point)) {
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
  const std::vector<std::string> all = unicode_words(core::ascii_upper(create_sql));
  auto on = std::find(all.begin(), all.end(), "ON");
  if (on == all.end()) return {"BEFORE", {}};
  // Words after ON are the table and the body, whose own statements would be mistaken for the
  // event: "AFTER INSERT ON a BEGIN UPDATE b" must give INSERT only.
  const std::vector<std::string> head(all.begin(), on);
  auto has = [&](std::string_view w) {
    return std::find(head.begin(), head.end(), w) != head.end();
  };

  TriggerTimingEvents out;
  out.timing = "BEFORE";
  // Written as k + 1 < size() because size() - 1 would wrap round when nothing precedes ON.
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
