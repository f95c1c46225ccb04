// The INSERTs of literal values that a SQLite run sends, through prepared
// statements kept by shape: a dump's million rows of one table are
// compiled once and each row is bound, where compiling each row costs
// more than storing it. A row stores what its statement as written would
// store (see literal_insert.hpp); any other statement runs as written, and
// unless it is a row change, what was kept is let go then, so a change of
// the schema is never run past. Internal to the run; one run's thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "connections/session.hpp"
#include "engines/sqlite/sqlite_db.hpp"
#include "restore/literal_insert.hpp"

namespace quorsql::restore {

class SqliteInserts {
 public:
  // Runs `sql` when it is an INSERT of literals whose shape prepares, and
  // answers true (a failure of the row is thrown as the statement's).
  // False, with nothing run, for a statement to run as written. REQUIRES:
  // `session` is on SQLite and outlives this object.
  bool run(connections::Session& session, std::string_view sql);
  // Lets every kept statement go.
  void forget() { shapes_.clear(); }

 private:
  struct Shape {
    std::string key;  // head, NUL, shape code
    engines::sqlite::Statement statement;
  };
  Shape* shape_for(connections::Session& session, std::string_view head);

  std::vector<Shape> shapes_;  // the latest last
  std::vector<LiteralValue> values_;
  std::string code_;
  std::string key_;
};

}  // namespace quorsql::restore
