// A PostgreSQL sequence as a script writes it: its attributes, so that it
// comes back with the same type, step, bounds, start, cache and cycling,
// and its position, so that it goes on where it stood.
// Callers run it on their own connection; one thread at a time.
#pragma once

#include <optional>
#include <string>

#include "engines/postgres/pg_connection.hpp"

namespace quorsql::scripting {

struct PgSequence {
  std::string name;                       // the relation name, unquoted
  std::string type;                       // " AS integer"; identity columns take it from the column
  std::string options;                    // " INCREMENT BY 1 ... NO CYCLE"
  std::optional<std::string> last_value;  // none: never used, or not readable
  std::string start;
  // False when the reading role may not read where the sequence stands
  // (it holds neither SELECT nor USAGE on it): last_value is then unknown.
  bool position_readable = true;
};

// Reads the sequence that `regclass_text` names (resolved on the session's
// search path). Throws the driver's text, or "Sequence {} not found".
PgSequence read_pg_sequence(engines::postgres::Connection& c, const std::string& regclass_text);

// "SELECT setval(<target>, <last value>, true);\n", or the start with false
// for a sequence never used. `target` is SQL text naming the sequence. For
// a position the role could not read, a comment that names the sequence
// and says its position is not in the script.
std::string pg_setval_sql(const std::string& target, const PgSequence& s);

}  // namespace quorsql::scripting
