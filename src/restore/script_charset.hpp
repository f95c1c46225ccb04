// The character set a script declares for the statements after it ("SET
// NAMES latin1" of a MySQL-family dump, "SET client_encoding = 'LATIN1'" of
// a PostgreSQL one). The statements go to the server as their bytes stand
// and the server reads them by that declaration; this only turns what the
// user is shown (statements and the server's messages, which come back in
// the same set) into UTF-8 text. A value belongs to one run and one thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "script/sql_lexer.hpp"

namespace quorsql::restore {

class DeclaredCharset {
 public:
  explicit DeclaredCharset(script::ScriptDialect dialect) : dialect_(dialect) {}

  // Takes note of a statement that ran: one that sets the connection's
  // character set changes what follows. Any other statement is ignored.
  void note(std::string_view statement);

  // `bytes` as text to show: decoded from the declared set when that is
  // one other than UTF-8 (binary and unknown ones leave the bytes as they
  // are, for the JSON writer to mark what is not UTF-8).
  std::string shown(std::string_view bytes) const;

  // The converter's name of the declared set; empty for UTF-8 and for sets
  // whose bytes are shown as they stand.
  const std::string& converter() const { return converter_; }

 private:
  script::ScriptDialect dialect_;
  std::string converter_;
  std::map<std::string, std::string> saved_;  // user variable -> converter
};

// The converter's name of a character set named by a MySQL-family
// (`postgres` false) or PostgreSQL client setting; empty for the UTF-8
// sets, binary and ASCII ones, and names it does not know.
std::string charset_converter_name(std::string_view name, bool postgres);

}  // namespace quorsql::restore
