// Text operations on the definitions of views, routines and triggers before
// they run on the destination: the MySQL DEFINER clause (found, removed or
// set) and collation names replaced as the user mapped them (database
// qualifiers follow the destination by dump_text/definition_retarget.hpp).
// None of them parses SQL; they search and replace by the rules written
// beside each.
// Pure functions; safe from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorsql::transfer {

// What a copy does to the DEFINER clause of a definition: keeps it (off),
// removes it (no_account: the destination's account could not be read) or
// names the destination's account (account).
struct TargetDefiner {
  enum class Kind { off, no_account, account };
  Kind kind = Kind::off;
  // For `account`: the account as it follows "DEFINER=", quoted by the
  // caller (`user`@`host`).
  std::string definer;
};

// Engine, character set and collation of a MySQL-family table.
struct TableOptions {
  std::optional<std::string> engine;
  std::optional<std::string> charset;
  std::optional<std::string> collation;

  bool operator==(const TableOptions&) const = default;
};

using CollationMap = std::map<std::string, std::string>;

// Byte range [first, second) of "DEFINER = account" (the word in any case,
// followed by "="); none when there is none ("SQL SECURITY DEFINER" is none).
std::optional<std::pair<size_t, size_t>> find_definer_clause(std::string_view text);
std::string strip_definer(std::string_view text);
std::string adjust_definer(const TargetDefiner& mode, std::string_view text);
// Whole-word occurrences of `word` (ASCII case ignored; letters, digits and
// "_" count as word characters) replaced by `replacement`.
std::string replace_word_ci(std::string_view text, std::string_view word,
                            std::string_view replacement);
// replace_word_ci for every entry of the map whose value is not blank.
std::string apply_collation_map_to_text(std::string_view text, const CollationMap& map);
// The collation the map gives `collation` (keys compared ignoring ASCII
// case, blank values ignored); `collation` itself when none.
std::string mapped_collation(const std::string& collation, const CollationMap& map);
// The collation mapped (ASCII case ignored, blank values ignored) and the
// character set taken from the new collation's name.
TableOptions apply_collation_map_to_table_options(TableOptions options, const CollationMap& map);

}  // namespace quorsql::transfer
