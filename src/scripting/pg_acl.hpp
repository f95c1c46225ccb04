// What a PostgreSQL script writes beside an object's definition so that
// nothing of it is lost on the way: the privileges others hold on it, read
// from its ACL, and its comment. The statements name the object as the
// caller gives it, so they resolve where the script's definitions do.
// Callers run the reads on their own connection; one thread at a time.
#pragma once

#include <optional>
#include <string>

#include "engines/postgres/pg_connection.hpp"

namespace quorsql::scripting {

// Whose ACL is read, and how `object` names it.
enum class PgAclOf {
  relation,  // `object` is regclass text
  routine,   // the pg_proc oid, as text
  type,      // the pg_type oid, as text
  schema,    // the schema's name
};

// One GRANT per grantee (and grant option) of what the ACL gives to others
// than the object's owner, who holds its rights by owning it wherever it is
// loaded, in the ACL's order; a routine or type whose ACL leaves PUBLIC
// nothing first loses the rights PUBLIC holds by default, so a REVOKE
// leads, and the rights the ACL takes from the owner are taken from the
// loading role (CURRENT_USER), which owns what the script creates. "" for
// an ACL never changed.
// `target` follows ON: "TABLE \"t\"", "SEQUENCE s", "ROUTINE f(integer)".
// A grantee that does not exist where the script loads fails its own
// statement only. Throws the driver's text.
std::string pg_grants_sql(engines::postgres::Connection& c, PgAclOf kind, const std::string& object,
                          const std::string& target);

// The column privileges of the relation `regclass` (text), as GRANT ...
// (column) ON TABLE `table_sql`. Throws the driver's text.
std::string pg_column_grants_sql(engines::postgres::Connection& c, const std::string& regclass,
                                 const std::string& table_sql);

// "COMMENT ON <target> IS '<text>';\n", or "" without a comment.
std::string pg_comment_sql(const std::string& target, const std::optional<std::string>& comment);

}  // namespace quorsql::scripting
