#include "backup/sample_dump.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "backup/database_dump.hpp"
#include "catalog/foreign_keys.hpp"
#include "catalog/tables.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "dump_text/dependency_order.hpp"
#include "dump_text/dump_file.hpp"
#include "dump_text/packet_limit.hpp"
#include "dump_text/rows.hpp"
#include "engines/mssql/mssql_catalog.hpp"
#include "engines/quote.hpp"
#include "records/write.hpp"
#include "scripting/pg_schema.hpp"
#include "scripting/table_ddl.hpp"

namespace quorsql::backup {
namespace {

using records::Connection;
using records::DbType;

// Parent keys per query: enough to keep the statements few, few enough to
// keep each one small.
constexpr size_t kKeysPerQuery = 200;

// The table as a statement names it: qualified by its database on the
// MySQL family, where a pooled session may have been moved elsewhere.
std::string qualified_table(DbType engine, const std::string& database, const std::string& name) {
  if (records::is_mysql_family(engine) && !database.empty())
    return engines::quote_ident(engine, database) + "." +
           dump_text::dump_quote_qualified(engine, name);
  return dump_text::dump_quote_qualified(engine, name);
}

std::vector<dump_text::ValueRow> fetch(const Connection& conn, const std::string& database,
                                       const std::string& sql) {
  return dump_text::fetch_rows_any_engine(conn, database, sql, {});
}

// Every leading and trailing N and quote removed, then unsigned digits
// with an optional plus; anything else counts as 0.
uint64_t count_value(const std::vector<dump_text::ValueRow>& rows) {
  if (rows.empty() || rows.front().empty()) return 0;
  std::string_view v = rows.front().front();
  while (!v.empty() && (v.front() == 'N' || v.front() == '\'')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == 'N' || v.back() == '\'')) v.remove_suffix(1);
  return core::parse_integer<uint64_t>(v).value_or(0);
}

std::optional<std::vector<size_t>> positions_of(const std::vector<std::string>& wanted,
                                                const std::vector<std::string>& columns) {
  std::vector<size_t> out;
  for (const auto& w : wanted) {
    auto it = std::find(columns.begin(), columns.end(), w);
    if (it == columns.end()) return std::nullopt;
    out.push_back(static_cast<size_t>(it - columns.begin()));
  }
  return out;
}

std::string sample_header(const SampleDumpRequest& req) {
  // Names go into comment lines, where a line break would end the comment.
  std::vector<std::string> names;
  for (const auto& t : req.tables) names.push_back(engines::comment_text(t));
  return "-- QuorSQL export (sample)\n-- Baza: " + engines::comment_text(req.database) +
         "\n-- Tabele: " + core::join(names, ", ") + "\n-- Uzorak: " + std::to_string(req.limit) +
         " redaka " + (req.from_end ? "od kraja" : "od početka") + " po odabranoj tabeli" +
         (req.include_parents ? " + povezani redci iz roditeljskih tabela" : "") +
         "\n-- Generated: " + utc_now() + "\n\n";
}

// The table's own rows: the first or last `limit` by key, or by the
// engine's order without a key.
void read_sample(const Connection& conn, const SampleDumpRequest& req, const std::string& name,
                 SampleTable& t) {
  const DbType engine = conn.db_type;
  std::vector<dump_text::ValueRow> rows;
  if (!t.key_positions.empty()) {
    std::vector<catalog::OrderKey> keys;
    for (const auto& c : t.ddl.pk_columns) keys.push_back({c, req.from_end});
    rows = fetch(conn, req.database,
                 dump_text::dump_select_sql(engine, name, t.ddl, std::nullopt, keys, req.limit, 0,
                                            req.database, true));
    if (req.from_end) std::reverse(rows.begin(), rows.end());
  } else {
    uint64_t offset = 0;
    if (req.from_end) {
      const uint64_t count = count_value(
          fetch(conn, req.database,
                std::string("SELECT COUNT(*)") + (engine == DbType::postgres ? "::text" : "") +
                    " FROM " + (engine == DbType::postgres ? "ONLY " : "") +
                    qualified_table(engine, req.database, name)));
      offset = count > req.limit ? count - req.limit : 0;
    }
    rows = fetch(conn, req.database,
                 dump_text::dump_select_sql(engine, name, t.ddl, std::nullopt, {}, req.limit,
                                            offset, req.database, true));
  }
  for (auto& r : rows) add_sample_row(t, std::move(r));
  t.sampled_rows = t.rows.size();
}

}  // namespace

std::vector<FkLink> sample_fk_links(const Connection& conn, const std::string& database) {
  const std::vector<std::string> names = catalog::list_tables(conn, database);
  const std::set<std::string> known(names.begin(), names.end());
  // SQL Server names both tables schema-qualified, as list_tables does.
  const std::vector<records::ForeignKeyInfo> records =
      conn.db_type == DbType::mssql ? engines::mssql::mssql_list_foreign_keys(conn, database)
                                    : catalog::get_foreign_keys(conn, database);
  return group_fk_links(records, known);
}

std::vector<SamplePlanEntry> sample_dump_plan(const Connection& conn, const std::string& database,
                                              const std::vector<std::string>& tables,
                                              bool include_parents) {
  std::vector<FkLink> links;
  if (include_parents) links = sample_fk_links(conn, database);
  std::vector<SamplePlanEntry> plan = sample_plan_tables(tables, links, include_parents);
  for (auto& e : plan) e.has_pk = !scripting::table_ddl(conn, database, e.name).pk_columns.empty();
  return plan;
}

std::string serialize_sample_dump_plan(const std::vector<SamplePlanEntry>& plan) {
  return records::to_json(records::SampleDumpPlan{plan});
}

SampleTable sample_table_state(const Connection& conn, const std::string& database,
                               const std::string& table, bool selected) {
  SampleTable t;
  t.ddl = scripting::table_ddl(conn, database, table);
  t.key_positions =
      positions_of(t.ddl.pk_columns, t.ddl.insert_columns).value_or(std::vector<size_t>{});
  t.selected = selected;
  return t;
}

std::string serialize_sample_export_result(const SampleExportResult& result) {
  return records::to_json(result);
}

SampleExportResult sample_dump_sql(const Connection& conn, const SampleDumpRequest& req) {
  if (req.limit == 0) throw Error("The number of rows must be at least 1.");
  const DbType engine = conn.db_type;
  std::vector<FkLink> links;
  if (req.include_parents) links = sample_fk_links(conn, req.database);

  // A PostgreSQL table's rows may live in the tables that inherit from it
  // or partition it: those are sampled too, each from its own rows.
  std::vector<dump_text::DependencyPair> parents;
  std::vector<std::string> sampled = req.tables;
  if (engine == DbType::postgres) {
    auto lease = connections::get_pg_pool(conn, req.database)->acquire();
    parents = dump_text::pg_table_parents(*lease);
    sampled = dump_text::with_descendants(req.tables, parents);
  }
  std::unordered_map<std::string, SampleTable> map;
  std::vector<std::string> order;
  for (const auto& name : sampled) {
    // The map is keyed by name: a table named twice is sampled once.
    if (map.count(name) != 0) continue;
    const bool chosen = std::find(req.tables.begin(), req.tables.end(), name) != req.tables.end();
    SampleTable t = sample_table_state(conn, req.database, name, chosen);
    read_sample(conn, req, name, t);
    order.push_back(name);
    map.emplace(name, std::move(t));
  }

  // Follow each row's keys once; a table that receives rows later is
  // visited again for the new rows only. Rows enter only with a new key,
  // and a key is fetched only when no held row has it, so this ends.
  for (;;) {
    auto next = std::find_if(order.begin(), order.end(), [&](const std::string& n) {
      const SampleTable& t = map.at(n);
      return t.followed_rows < t.rows.size();
    });
    if (next == order.end()) break;
    const std::string child = *next;
    std::vector<dump_text::ValueRow> fresh;
    {
      SampleTable& t = map.at(child);
      fresh.assign(t.rows.begin() + static_cast<std::ptrdiff_t>(t.followed_rows), t.rows.end());
      t.followed_rows = t.rows.size();
    }
    for (const auto& link : links) {
      if (link.child != child) continue;
      const std::string& parent = link.parent;
      if (map.count(parent) == 0) {
        map.emplace(parent, sample_table_state(conn, req.database, parent, false));
        order.push_back(parent);
      }
      SampleTable& p = map.at(parent);
      const auto child_pos = positions_of(link.child_columns, map.at(child).ddl.insert_columns);
      const auto parent_pos = positions_of(link.parent_columns, p.ddl.insert_columns);
      if (!child_pos || !parent_pos) continue;

      std::unordered_set<KeyTuple, KeyTupleHash> held;
      for (const auto& r : p.rows) held.insert(project_row(r, *parent_pos));
      std::vector<KeyTuple> missing;
      std::unordered_set<KeyTuple, KeyTupleHash> queued;
      for (const auto& r : fresh) {
        KeyTuple key = project_row(r, *child_pos);
        if (std::find(key.begin(), key.end(), "NULL") != key.end()) continue;
        if (held.count(key) != 0 || !queued.insert(key).second) continue;
        missing.push_back(std::move(key));
      }
      for (size_t first = 0; first < missing.size(); first += kKeysPerQuery) {
        const std::vector<KeyTuple> batch(
            missing.begin() + static_cast<std::ptrdiff_t>(first),
            missing.begin() +
                static_cast<std::ptrdiff_t>(std::min(missing.size(), first + kKeysPerQuery)));
        const std::string sql = dump_text::dump_select_sql(
            engine, parent, p.ddl, key_match_condition(engine, link.parent_columns, batch), {},
            std::nullopt, 0, req.database, true);
        for (auto& r : fetch(conn, req.database, sql)) add_sample_row(p, std::move(r));
      }
    }
  }

  // A partition or inheriting table is created after its parent as well.
  std::vector<FkLink> creation = links;
  for (const auto& [table, parent] : parents) creation.push_back({table, {}, parent, {}});
  SampleExportResult result;
  std::vector<dump_text::DumpTableItem> items;
  const size_t packet = dump_text::server_packet_bytes(conn, req.database);
  for (const auto& name : order_parents_first(order, creation)) {
    SampleTable& t = map.at(name);
    std::string left_out;
    if (engine == DbType::postgres)
      for (const std::string& n :
           scripting::pg_drop_rules_naming_absent(conn, req.database, name, order, t.ddl))
        left_out += " (" + n + ")";
    sort_rows_by_key(t);
    SampleTableSummary s{name, t.selected, !t.key_positions.empty(), t.rows.size(),
                         t.rows.size() - t.sampled_rows};
    result.total_rows += s.rows;
    std::string note =
        " (" + std::to_string(s.rows) + " rows" +
        (s.added_rows != 0 ? ", " + std::to_string(s.added_rows) + " referenced" : "") + ")" +
        left_out;
    items.push_back({name, t.ddl, dump_text::dump_insert_sql(engine, name, t.ddl, t.rows, packet),
                     std::move(note)});
    result.tables.push_back(std::move(s));
  }
  const std::string header = sample_header(req);
  std::string script = dump_text::assemble_tables_sql(engine, header, items, "");
  if (engine == DbType::postgres) {
    // The schema first, then its tables in one statement, behind the
    // prologue's encoding, so a parent's DROP does not meet its children
    // over an existing database.
    std::vector<std::string> names;
    for (const auto& item : items) names.push_back(item.name);
    script.insert(header.size() + dump_text::script_prologue(engine).size(),
                  scripting::pg_schema_prologue_sql(conn, req.database) +
                      dump_text::pg_drop_tables_sql(names));
  }
  dump_text::DumpFile file(req.path);
  file.write(script);
  file.commit();
  return result;
}

}  // namespace quorsql::backup
