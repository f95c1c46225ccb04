// Upper-case names of PostgreSQL types by OID, as result columns show them
// (INT4, TIMESTAMPTZ, TEXT[], ...). Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorsql::engines::postgres {

// The OIDs of the built-in types the readers and writers treat apart.
inline constexpr uint32_t kByteaOid = 17, kTextOid = 25;

// The name of a built-in type, arrays as their element's name followed by
// "[]"; nullopt for a type the server defines at run time (enums, domains,
// composites), whose name must be read from pg_type.
std::optional<std::string> pg_builtin_type_name(uint32_t oid);

}  // namespace quorsql::engines::postgres
