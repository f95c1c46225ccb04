// Large bytea values of a PostgreSQL row change sent as what they are: a
// hex literal of many megabytes is taken out of the statement's text and
// goes as a binary parameter of declared type bytea, so the driver never
// holds the text twice over. Only where the parameter means exactly what
// the literal meant; anything else keeps the statement as written. Pure
// functions; safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorsql::restore {

// Hex literals shorter than this (a value under 512 KiB) stay in the text:
// they cost the driver little, and most statements never pay for the scan.
inline constexpr std::size_t kLargeHexLiteral = std::size_t{1} << 20;

struct ByteaParams {
  std::string sql;  // the statement with $1, $2, ... in their place
  // The statement's own text, each literal's bytes written where its hex
  // was: the value is never held beside its text.
  std::string decoded;
  struct Place {
    std::size_t at, size;
  };
  std::vector<Place> places;  // of each value in `decoded`, in order

  // The bytes of each value, valid while this lives unchanged.
  std::vector<std::string_view> values() const;
};

// The statement with each literal of at least `least` bytes taken out,
// when it has one that qualifies (`sql` then moves into the answer's
// `decoded`, and is left empty; otherwise it stays as it was): a plain '\x<hex>' (an even number of
// hex digits, nothing else: not E'', U&'', dollar-quoted, nor joined to
// another literal across a line end) typed by the statement itself as
// ::bytea, ::"bytea" or ::pg_catalog.bytea (and not as an array or a name
// under a schema called bytea). None when there is none, or when the
// statement names a $n parameter of its own. Literals are found by the
// script lexer, so nothing inside a comment, a name or another literal is
// touched. REQUIRES: the session reads literals with
// standard_conforming_strings on (otherwise '\x..' means other bytes);
// `sql` is one statement.
std::optional<ByteaParams> take_bytea_literals(std::string& sql,
                                               std::size_t least = kLargeHexLiteral);

// The text the run shows of a statement whose text it lets go of: as many
// bytes as the longest preview of a statement shows (100,000 characters
// of a failed one, each up to four bytes).
std::string statement_preview(std::string_view sql);

// `error_text` of a failure of the statement take_bytea_literals made,
// with the server's position dropped: it counts in the text that was sent,
// which the user never sees.
std::string without_position(std::string_view error_text);

}  // namespace quorsql::restore
