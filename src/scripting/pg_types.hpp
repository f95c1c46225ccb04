// The enum and domain types of PostgreSQL scripts, each written so that it
// is created once and skipped where it already exists, after the types it
// stands on (a domain's base type, an array's element type). Used by the
// table script for its columns' types and by the object script for the
// types no table uses. One instance per script; one thread at a time.
#pragma once

#include <set>
#include <string>

#include "engines/postgres/pg_connection.hpp"
#include "records/connection.hpp"

namespace quorsql::scripting {

class PgTypeScript {
 public:
  PgTypeScript(engines::postgres::Connection& c, records::DbType engine) : c_(c), engine_(engine) {}

  // Scripts the type with this oid (text) and the types it stands on; a
  // type already seen, a built-in and any other kind of type add nothing.
  void add(const std::string& oid);
  // Counts the type as scripted elsewhere, so add() leaves it out.
  void skip(const std::string& oid) { seen_.insert(oid); }

  // The DO statements of the enum types; of the domains that need no
  // function of the user; of the domains whose checks (or whose base
  // domain's checks) call one. Each in the order the types were added.
  const std::string& enums() const { return enums_; }
  const std::string& plain_domains() const { return plain_domains_; }
  const std::string& calling_domains() const { return calling_domains_; }

 private:
  engines::postgres::Connection& c_;
  records::DbType engine_;
  std::set<std::string> seen_, calling_;
  std::string enums_, plain_domains_, calling_domains_;
};

// "DO $quor$ BEGIN <statement>; EXCEPTION WHEN duplicate_object THEN NULL;
// END $quor$;\n".
std::string pg_ignore_duplicate(const std::string& statement);

}  // namespace quorsql::scripting
