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

#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// Session settings a script made, oldest first: (key, statement as run).
using SessionList = std::vector<std::pair<std::string, std::string>>;
// Records a USE or session SET statement under its key, replacing an
// earlier entry of the key; other statements change nothing.
void track_session_statement(SessionList& session, const std::string& statement);

}  // namespace quorsql::connections
