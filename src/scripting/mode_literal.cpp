/*
 * Builds the text that wraps a CREATE statement in session settings and then puts the session
 * back. The blocks nest: mode_wrapped makes the inner one, and names_wrapped goes around it or
 * around a bare statement. Saved values live in user variables of the session, so a finished block
 * has to run on one connection from start to end.
 */
#include "scripting/mode_literal.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "engines/quote.hpp"

namespace quorsql::scripting {
namespace {

// A character set or collation name as the server lists them; anything
// else is no name, so nothing from a catalog cell reaches the script as
// SQL.
bool plain_name(std::string_view name) {
  // all_of is true for an empty range, so an empty name needs its own test.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// The cast matters where char is signed: a byte such as 0xC3 would be negative there, and would
// pass as below 0x80.
bool ascii_only(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string mode_literal_body(std::string_view mode) {
  return core::doubled(core::doubled(mode, '\\'), '\'');
}

std::string mode_wrapped(std::string_view mode, std::string_view create) {
  return "SET @quor_sql_mode = @@SESSION.sql_mode;\nSET SESSION sql_mode = '" +
         mode_literal_body(mode) + "';\nDELIMITER ;;\n" + std::string(create) +
         ";;\nDELIMITER ;\nSET SESSION sql_mode = @quor_sql_mode;\n";
}

std::string names_wrapped(std::string_view charset, std::string_view collation,
                          std::string_view create, std::string block) {
  if (!plain_name(charset)) return block;
  // Lowered for the comparison only; the script gets the charset as the server spelled it. With
  // latin1, an all-ASCII statement gives SET NAMES latin1, and one holding an é gives SET NAMES
  // utf8mb4.
  const std::string cs = core::ascii_lower(charset);
  const bool utf8 = cs == "utf8" || cs == "utf8mb3" || cs == "utf8mb4";
  // Two statements: the collation of a session may belong to another
  // character set than its client's.
  const std::string set =
      "SET NAMES " + (utf8 || ascii_only(create) ? std::string(charset) : "utf8mb4") + ";\n" +
      (plain_name(collation) ? "SET collation_connection = " + std::string(collation) + ";\n" : "");
  return "SET @quor_cs_client = @@character_set_client, @quor_cs_results = "
         "@@character_set_results, @quor_col_connection = @@collation_connection;\n" +
         set + block +
         "SET character_set_client = @quor_cs_client, character_set_results = @quor_cs_results, "
         "collation_connection = @quor_col_connection;\n";
}

std::string kept_reference_comment(std::string_view kind, std::string_view name,
                                   const dump_text::RetargetedDefinition& definition,
                                   std::string_view database) {
  if (!definition.kept) return "";
  return "-- " + engines::comment_text(kind) + " " + engines::comment_text(name) + ": " +
         engines::comment_text(dump_text::kept_reference_warning(*definition.kept, database)) +
         "\n";
}

}  // namespace quorsql::scripting
