// Where a MySQL-family script's own transactions begin and end, read from
// the statements' text, for a road that cannot keep a session from one
// request to the next (the HTTP tunnel): a request may end only where no
// transaction of the script is open, since the endpoint's session ends
// with the request and the server rolls back what was not committed.
//
// Pure and cheap to copy; one thread at a time.
#pragma once

#include <string_view>

namespace quorsql::restore {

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

}  // namespace quorsql::restore
