// The user types of PostgreSQL scripts (enums, domains, composite and range
// types), each written so that it is created once and skipped where it
// already exists, after the types it stands on (a domain's base type, an
// array's element type, a composite's attribute types, a range's subtype).
// Used by the table script for its columns' types, by the object script
// for the types no table uses, and by the table copy for the types its
// columns need on another PostgreSQL database. One instance per script;
// one thread at a time.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "engines/postgres/pg_connection.hpp"
#include "records/connection.hpp"

namespace quorsql::scripting {

// How the scripted types are named: with their schema (a script replays
// the source's schemas, each type with its comment and grants), or, for a
// copy into another database's schema, without one; the types of other
// schemas are then left out, as the copied columns name them with their
// schema.
enum class PgTypeNames { qualified, current_schema };

class PgTypeScript {
 public:
  PgTypeScript(engines::postgres::Connection& c, records::DbType engine,
               PgTypeNames names = PgTypeNames::qualified)
      : c_(c), engine_(engine), names_(names) {}

  // Scripts the type with this oid (text) and the types it stands on; a
  // type already seen, a built-in and any other kind of type add nothing.
  void add(const std::string& oid);
  // Counts the type as scripted elsewhere, so add() leaves it out.
  void skip(const std::string& oid) { seen_.insert(oid); }

  // The DO statements of the types that need no function of the user, in
  // dependency order; then of those that call one (a domain's check, a
  // range's difference function) or stand on such a type, written after
  // the functions.
  const std::string& plain() const { return plain_; }
  const std::string& calling() const { return calling_types_; }

 private:
  engines::postgres::Connection& c_;
  records::DbType engine_;
  PgTypeNames names_;
  std::set<std::string> seen_, calling_;
  std::string plain_, calling_types_;

  // Appends the statement, then `after`, to the bucket its dependencies
  // put it in.
  void place(const std::string& oid, bool calling, const std::string& statement,
             const std::string& after = "");
  // A script's comment and grants of the type; "" for a copy.
  std::string kept(const std::string& oid, const std::string& target,
                   const std::optional<std::string>& comment);
  bool is_calling(const std::string& oid) const { return calling_.count(oid) > 0; }
  void composite(const std::string& oid, const std::string& name,
                 const std::optional<std::string>& comment);
  void range(const std::string& oid, const std::string& name,
             const std::optional<std::string>& comment);
};

// "DO $quor$ BEGIN <statement>; EXCEPTION WHEN duplicate_object THEN NULL;
// END $quor$;\n".
std::string pg_ignore_duplicate(const std::string& statement);

}  // namespace quorsql::scripting
