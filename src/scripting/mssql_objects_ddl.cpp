// SQL Server's views, functions and procedures as GO-separated batches,
// ordered by the server's own dependency catalog and, among objects free to
// go, functions before views before procedures.
#include "core/text.hpp"
#include "dump_text/dependency_order.hpp"
#include "engines/mssql/mssql_client.hpp"
#include "engines/mssql/mssql_values.hpp"
#include "engines/quote.hpp"
#include "scripting/objects_ddl.hpp"

namespace quorsql::scripting {
namespace {

namespace ms = engines::mssql;

// Read by column position in mssql_objects_ddl. sys.objects pads its type codes to two characters,
// hence the RTRIM, and OBJECT_DEFINITION is NULL for an encrypted module.
constexpr const char* kObjectsSql =
    "SELECT o.object_id, OBJECT_SCHEMA_NAME(o.object_id), o.name, RTRIM(o.type), "
    "OBJECT_DEFINITION(o.object_id) FROM sys.objects o WHERE o.type IN ('V', 'P', 'FN', 'IF', "
    "'TF') AND o.is_ms_shipped = 0 ORDER BY OBJECT_SCHEMA_NAME(o.object_id), o.name";
// Each pair runs from the object that refers to the one referred to. Self-references are left out,
// so a recursive function does not wait for itself.
constexpr const char* kPairsSql =
    "SELECT DISTINCT referencing_id, referenced_id FROM sys.sql_expression_dependencies WHERE "
    "referenced_id IS NOT NULL AND referencing_id <> referenced_id";

struct Entry {
  std::string key, qualified, type_code;
  std::optional<std::string> definition;
};

// Keys and pairs both take their ids through here, so the two compare as equal text.
std::string id_text(const ms::Row& row, size_t i) {
  const auto v = ms::mssql_opt_int(row, i);
  return std::to_string(v.value_or(0));
}

// The query admits V, P, FN, IF and TF only, so what is left after the first two is one of the
// three function kinds.
std::string kind_word(const std::string& type_code) {
  if (type_code == "V") return "VIEW";
  if (type_code == "P") return "PROCEDURE";
  return "FUNCTION";
}

}  // namespace

std::string mssql_objects_ddl(const records::Connection& conn, const std::string& database) {
  ms::MssqlClient client = ms::mssql_connect(conn, database);
  std::vector<Entry> entries;
  for (const ms::Row& r : ms::mssql_query_rows(client, kObjectsSql)) {
    Entry e;
    e.key = id_text(r, 0);
    e.qualified =
        engines::quote_ident(records::DbType::mssql, ms::mssql_opt_text(r, 1).value_or("dbo")) +
        "." + engines::quote_ident(records::DbType::mssql, ms::mssql_opt_text(r, 2).value_or(""));
    e.type_code = std::string(core::trim_ascii(ms::mssql_opt_text(r, 3).value_or("")));
    e.definition = ms::mssql_opt_text(r, 4);
    entries.push_back(std::move(e));
  }
  // With no objects there is nothing to order, and the second query is spared.
  if (entries.empty()) return "";
  std::vector<dump_text::DependencyPair> pairs;
  for (const ms::Row& r : ms::mssql_query_rows(client, kPairsSql))
    pairs.emplace_back(id_text(r, 0), id_text(r, 1));

  std::vector<std::string> keys;
  std::vector<dump_text::RankedObject> ranked;
  for (const Entry& e : entries) {
    keys.push_back(e.key);
    ranked.push_back({e.key, e.type_code});
  }
  std::string out;
  for (const std::string& key : dump_text::order_by_dependencies_ranked(keys, pairs, ranked)) {
    const Entry* e = nullptr;
    for (const Entry& candidate : entries)
      if (candidate.key == key) {
        e = &candidate;
        break;
      }
    const std::string kind = kind_word(e->type_code);
    // An encrypted object gets a note and no DROP, so a copy already in the loading database
    // stays.
    if (!e->definition) {
      out += "-- " + kind + " " + engines::comment_text(e->qualified) +
             " is encrypted; its definition cannot be read.\n";
      continue;
    }
    // The name is quoted as an identifier and then again as the body of a string: [dbo].[o'x]
    // becomes N'[dbo].[o''x]'. The GO after the DROP is needed because SQL Server wants CREATE
    // VIEW, FUNCTION or PROCEDURE to open its batch.
    out += "IF OBJECT_ID(N'" + core::doubled(e->qualified, '\'') + "') IS NOT NULL DROP " + kind +
           " " + e->qualified + ";\nGO\n" + std::string(core::trim_ascii(*e->definition)) +
           "\nGO\n";
  }
  return out;
}

}  // namespace quorsql::scripting
