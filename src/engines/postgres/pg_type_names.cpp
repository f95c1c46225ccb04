/*
 * Answers type names from a fixed table, without asking the server. The table is turned once into
 * a hash map in which a type and its array type are separate entries, and lookups then only read
 * that map. A type missing from the table gives nullopt, which callers take as the sign to query
 * pg_type.
 */
#include "engines/postgres/pg_type_names.hpp"

#include <string_view>
#include <unordered_map>

namespace quorsql::engines::postgres {
namespace {

// One type with its array type; an array_oid of 0 means no array entry is made for it.
struct Builtin {
  uint32_t oid;
  uint32_t array_oid;
  std::string_view name;
};

// OIDs are fixed by the server's catalog (pg_type.dat) and never change.
constexpr Builtin kBuiltins[] = {
    {16, 1000, "BOOL"},
    {17, 1001, "BYTEA"},
    {18, 1002, "\"CHAR\""},
    {19, 1003, "NAME"},
    {20, 1016, "INT8"},
    {21, 1005, "INT2"},
    {22, 1006, "INT2VECTOR"},
    {23, 1007, "INT4"},
    {24, 1008, "REGPROC"},
    {25, 1009, "TEXT"},
    {26, 1028, "OID"},
    {27, 1010, "TID"},
    {28, 1011, "XID"},
    {29, 1012, "CID"},
    {30, 1013, "OIDVECTOR"},
    {114, 199, "JSON"},
    {142, 143, "XML"},
    {600, 1017, "POINT"},
    {601, 1018, "LSEG"},
    {602, 1019, "PATH"},
    {603, 1020, "BOX"},
    {604, 1027, "POLYGON"},
    {628, 629, "LINE"},
    {650, 651, "CIDR"},
    {700, 1021, "FLOAT4"},
    {701, 1022, "FLOAT8"},
    {705, 0, "UNKNOWN"},
    {718, 719, "CIRCLE"},
    {774, 775, "MACADDR8"},
    {790, 791, "MONEY"},
    {829, 1040, "MACADDR"},
    {869, 1041, "INET"},
    {1033, 1034, "ACLITEM"},
    {1042, 1014, "CHAR"},
    {1043, 1015, "VARCHAR"},
    {1082, 1182, "DATE"},
    {1083, 1183, "TIME"},
    {1114, 1115, "TIMESTAMP"},
    {1184, 1185, "TIMESTAMPTZ"},
    {1186, 1187, "INTERVAL"},
    {1266, 1270, "TIMETZ"},
    {1560, 1561, "BIT"},
    {1562, 1563, "VARBIT"},
    {1700, 1231, "NUMERIC"},
    {1790, 2201, "REFCURSOR"},
    {2202, 2207, "REGPROCEDURE"},
    {2203, 2208, "REGOPER"},
    {2204, 2209, "REGOPERATOR"},
    {2205, 2210, "REGCLASS"},
    {2206, 2211, "REGTYPE"},
    {2249, 2287, "RECORD"},
    {2275, 1263, "CSTRING"},
    {2276, 0, "ANY"},
    {2278, 0, "VOID"},
    {2950, 2951, "UUID"},
    {3220, 3221, "PG_LSN"},
    {3614, 3643, "TSVECTOR"},
    {3615, 3645, "TSQUERY"},
    {3734, 3735, "REGCONFIG"},
    {3769, 3770, "REGDICTIONARY"},
    {3802, 3807, "JSONB"},
    {3904, 3905, "INT4RANGE"},
    {3906, 3907, "NUMRANGE"},
    {3908, 3909, "TSRANGE"},
    {3910, 3911, "TSTZRANGE"},
    {3912, 3913, "DATERANGE"},
    {3926, 3927, "INT8RANGE"},
    {4072, 4073, "JSONPATH"},
    {4089, 4090, "REGNAMESPACE"},
    {4096, 4097, "REGROLE"},
    {4191, 4192, "REGCOLLATION"},
    {4451, 6150, "INT4MULTIRANGE"},
    {4532, 6151, "NUMMULTIRANGE"},
    {4533, 6152, "TSMULTIRANGE"},
    {4534, 6153, "TSTZMULTIRANGE"},
    {4535, 6155, "DATEMULTIRANGE"},
    {4536, 6157, "INT8MULTIRANGE"},
    {5038, 5039, "PG_SNAPSHOT"},
};

// Built on the first call; C++ lets one thread initialise a function's static while others wait,
// and nothing changes the map afterwards. It is allocated and never destroyed, so a lookup during
// program exit still finds it.
const std::unordered_map<uint32_t, std::string>& names() {
  static const auto* map = [] {
    auto* m = new std::unordered_map<uint32_t, std::string>();
    for (const auto& b : kBuiltins) {
      m->emplace(b.oid, std::string(b.name));
      // For INT4 this adds 1007 as "INT4[]" beside 23 as "INT4"; for VOID, whose array_oid is 0,
      // nothing is added, so OID 0 stays unknown.
      if (b.array_oid != 0) m->emplace(b.array_oid, std::string(b.name) + "[]");
    }
    return m;
  }();
  return *map;
}

}  // namespace

// Returns a copy, so the caller may move or change the name without touching the shared map.
std::optional<std::string> pg_builtin_type_name(uint32_t oid) {
  const auto& m = names();
  auto it = m.find(oid);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

}  // namespace quorsql::engines::postgres
