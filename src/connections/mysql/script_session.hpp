// What a MySQL-family script's statements do to their session, read from
// their text, for a road that cannot keep a session from one request to
// the next (the HTTP tunnel): where the script's own transactions begin
// and end (a request may end only where none is open, since the endpoint's
// session ends with the request and the server rolls back what was not
// committed), and which session settings it made (run again ahead of every
// later request).
//
// Pure and cheap to copy; one thread at a time.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/text_rows.hpp"

namespace quorsql::connections {

class ScriptTransaction {
 public:
  // The next statement, as it is run.
  void feed(std::string_view statement);
  // True while statements have run that only a later COMMIT makes durable:
  // inside START TRANSACTION / BEGIN, or after any statement while
  // autocommit is off.
  bool open() const { return open_; }
  // True after SET autocommit = 0 (or OFF) until it is set back.
  bool autocommit_off() const { return autocommit_off_; }
  // The session ended with the transaction open: the server undid it.
  // Autocommit stays as the script set it.
  void rolled_back() {
    open_ = false;
    explicit_ = false;
  }

 private:
  bool explicit_ = false;
  bool autocommit_off_ = false;
  bool open_ = false;
};

// What one statement may change of its session's state, read from its
// text (past the comments in front of it).
struct SessionChange {
  // User variables it names (lower case, as the server folds them): read
  // back whether it sets them or not, since a read-back of one never set
  // answers NULL, which sets nothing.
  std::vector<std::string> user_variables;
  // Session system variables it sets (SET NAMES counts as the three it sets).
  std::vector<std::string> settings;
  // Settings it gives back to the server, which must not be set again: the
  // clock (timestamp) set to DEFAULT or 0 runs on, where a read-back of it
  // would pin it.
  std::vector<std::string> released;
  // A USE, run again as it stands (it holds no expression), and the
  // database it names.
  std::optional<std::string> use;
  std::optional<std::string> use_database;
  // The database a DROP DATABASE (or SCHEMA) drops: the session is left
  // without one when it is the session's own.
  std::optional<std::string> drops_database;
  // The statement may have changed a user variable or setting: their values
  // must be read back after it, in the same session.
  bool read_back = false;
  // LAST_INSERT_ID(): the statement reads it (the function without an
  // argument, @@last_insert_id, @@identity), sets it outright (a SET of
  // it), or may change it (an insert, a CREATE TABLE ... SELECT, a CALL or
  // EXECUTE, the function with an argument).
  bool reads_last_insert_id = false;
  bool sets_last_insert_id = false;
  bool may_change_last_insert_id = false;
  // A SET of RAND_SEED1 or RAND_SEED2 (see seeds_next_statement).
  bool seeds_random = false;
};
SessionChange session_change(std::string_view statement);

// True for a SET of RAND_SEED1 or RAND_SEED2: the seeds hold for the next
// statement's RAND() only and read back as 0, so they cannot be carried by
// value and the statement after it must run in the same session. Cheap on
// a long statement that is no SET.
bool seeds_next_statement(std::string_view statement);

// True when the statement's first word (past the comments and
// parentheses in front of it) is one of a statement that only reads:
// SELECT, SHOW, DESC, DESCRIBE, EXPLAIN, WITH, VALUES, TABLE or HELP. Any
// other may write, however it reads (an INSERT ... RETURNING, a CALL).
bool statement_only_reads(std::string_view statement);

// The user variables and session settings a script made so far, carried by
// value from one request to the next: read back at the end of what set them
// (a SELECT in the same request), and set as literals ahead of the next
// request, so that an expression such as LAST_INSERT_ID() is never evaluated
// again in a session where it means something else.
class ScriptSessionState {
 public:
  // `database`: the database the session starts in (empty: none).
  explicit ScriptSessionState(std::string database = {}) : database_(std::move(database)) {}
  void note(const SessionChange& change);
  // True once the script dropped the database its session was in: the
  // session goes on with none, as a server leaves it, so a later request
  // must open its session without one (no USE runs ahead of it).
  bool no_database() const { return no_database_; }
  // One SELECT of every noted variable and setting, each as the parts of a
  // literal; empty when nothing is noted.
  std::string read_back_sql() const;
  // Takes the row that read_back_sql() of this same state answered. Throws
  // Error when the row is not of that form.
  void take(const engines::TextRow& row);
  // True when `setting` is noted.
  bool notes(std::string_view setting) const;
  // True while insert_id is noted and not known to be used up: the next
  // insert of an AUTO_INCREMENT value takes it (and it reads 0 after).
  bool insert_id_pending() const;
  // insert_id while it is pending is changed by a statement other than a
  // SET (used up by an insert): its value must be read back after every
  // statement, or a later request would set a stale one.
  // The SELECT of `settings` alone, and the taking of the row it answered
  // (Error when it is not of that form). REQUIRES: each of them is noted.
  static std::string read_back_sql_of(const std::vector<std::string>& settings);
  void take_settings(const std::vector<std::string>& settings, const engines::TextRow& row);
  // LAST_INSERT_ID(), which every insert of an AUTO_INCREMENT value sets,
  // is read once at the end of each request that may have changed it (this
  // SELECT, after its last statement) and set ahead of the next. Known
  // from the start (a fresh session's 0).
  static std::string last_insert_id_read_sql();
  // Takes the cell that SELECT answered (Error when it is not of its form).
  // `set_outright`: a statement of that request that ran set it by a SET.
  // While the value is not known the request began with a fresh session's
  // 0, so a 0 read back stays not known unless it was set outright.
  void take_last_insert_id(const engines::TextCell& cell, bool set_outright);
  // The request ended before its read, after a statement that may have
  // changed the value: a statement that reads it must not run until a
  // request reads it back again.
  void lose_last_insert_id() { last_insert_id_.reset(); }
  bool last_insert_id_known() const { return last_insert_id_.has_value(); }
  // The statements that give a fresh session this state, in order.
  std::vector<std::string> statements() const;

 private:
  std::optional<std::string> use_;
  std::string database_;  // the session's database as the script left it
  bool no_database_ = false;
  std::vector<std::string> user_variables_;
  std::vector<std::string> settings_;
  std::map<std::string, std::string> literals_;      // "@name" or "name": the value as SQL
  std::optional<std::string> last_insert_id_ = "0";  // as SQL; none while not known
};

}  // namespace quorsql::connections
