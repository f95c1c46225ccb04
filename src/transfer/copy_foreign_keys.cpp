/*
 * Moves foreign keys around a table copy in three steps that must run in order. Keys between the
 * listed tables are dropped and remembered, the source's keys are added once the rows are in, and
 * remembered keys that are still absent are put back. The remembered groups are the only state
 * passed from the first step to the last; everything else is read from the catalogs again. Failed
 * statements do not end the run.
 */
#include "transfer/copy_foreign_keys.hpp"

#include <algorithm>

#include "catalog/foreign_keys.hpp"
#include "core/text.hpp"
#include "transfer/exec_sql.hpp"
#include "transfer/index_names.hpp"
#include "transfer/index_statements.hpp"

namespace quorsql::transfer {

using records::DbType;

namespace {

// Compares position by position, because the order pairs each column with its referenced one: (a,
// b) and (b, a) are different lists here.
bool same_names_ci(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!core::iequals_ascii(a[i], b[i])) return false;
  return true;
}

// The same reference, whatever the constraint is called.
bool same_reference(const ForeignKeyGroup& a, const ForeignKeyGroup& b) {
  // Only tables and columns decide. The ON DELETE and ON UPDATE rules are not compared, so a key
  // that differs in those alone still counts as the same reference.
  return core::iequals_ascii(a.table, b.table) &&
         core::iequals_ascii(a.referenced_table, b.referenced_table) &&
         same_names_ci(a.columns, b.columns) &&
         same_names_ci(a.referenced_columns, b.referenced_columns);
}

}  // namespace

std::vector<ForeignKeyGroup> predrop_foreign_keys(const Run& r,
                                                  const std::vector<std::string>& tables) {
  std::vector<ForeignKeyGroup> dropped;
  // In SQLite a key is part of the table's own definition and goes away with the table, so there
  // is nothing to drop ahead.
  if (r.dst.db_type == DbType::sqlite) return dropped;
  std::vector<records::ForeignKeyInfo> rows;
  try {
    for (const auto& fk : catalog::get_foreign_keys(r.dst, r.dst_db))
      if (!fk.referenced_schema && any_name_ci(tables, fk.table_name) &&
          any_name_ci(tables, fk.referenced_table))
        rows.push_back(fk);
  } catch (const std::exception&) {
    // A destination without those tables has no keys to drop.
    return dropped;
  }
  // Grouping first means a key over two columns is dropped once, not once per column row.
  for (auto& g : group_foreign_keys(rows)) {
    try {
      transfer_exec_sql(r.dst, r.dst_db,
                        drop_foreign_key_statement(g.table, g.constraint, r.dst.db_type));
      // Remembered only after the drop has succeeded, so the restore step never tries to add a key
      // that was left standing.
      dropped.push_back(std::move(g));
    } catch (const std::exception&) {
      // Still in place: nothing to put back.
    }
  }
  return dropped;
}

void foreign_key_phase(const Run& r, std::vector<TransferTableReport>& reports,
                       const std::vector<std::string>& standing) {
  std::vector<std::string> ok;
  for (const auto& rep : reports)
    if (!rep.error || any_name_ci(standing, rep.table)) ok.push_back(rep.table);
  if (ok.empty()) return;
  std::vector<records::ForeignKeyInfo> rows;
  try {
    for (const auto& fk : catalog::get_foreign_keys(r.src, r.src_db))
      if (any_name_ci(ok, fk.table_name)) rows.push_back(fk);
  } catch (const std::exception& e) {
    // A report exists here: `ok` was filled from `reports` and is not empty.
    reports.front().warnings.push_back(fmt::format("FOREIGN KEYS → {}", e.what()));
    return;
  }
  const auto groups = group_foreign_keys(rows);
  if (groups.empty()) return;
  auto [statements, skipped] = foreign_key_statements(groups, ok, r.dst.db_type);
  // Tables that were kept may still hold keys from an earlier run. The drop uses the name the new
  // statement will give, so constraint fk of table orders is dropped as orders_fk; otherwise
  // adding it again would clash.
  if (r.o.drop_if_exists && !r.o.create_table) {
    std::vector<std::string> drops;
    for (const auto& s : statements)
      drops.push_back(drop_foreign_key_statement(s.table, fk_constraint_name(s.constraint, s.table),
                                                 r.dst.db_type));
    run_silent(r.dst, r.dst_db, drops);
  }
  // A table SQLite created holds its keys already (add_sqlite_foreign_keys).
  const bool in_create = r.dst.db_type == DbType::sqlite && r.o.create_table;
  std::vector<ForeignKeyGroup> present;
  // Read once before the loop, since this branch only checks keys and adds none.
  if (in_create) try {
      present = group_foreign_keys(catalog::get_foreign_keys(r.dst, r.dst_db));
    } catch (const std::exception& e) {
      reports.front().warnings.push_back(fmt::format("FOREIGN KEYS → {}", e.what()));
      return;
    }
  for (const auto& s : statements) {
    auto* rep = report_for(reports, s.table);
    // Counted before the attempt, so a key that fails shows as the gap between found and created.
    if (rep) ++rep->foreign_keys_found;
    if (in_create) {
      // SQLite keeps no constraint names: the key is found by what it joins.
      const auto g = std::find_if(groups.begin(), groups.end(), [&](const ForeignKeyGroup& k) {
        // The statement carries the source's constraint name, not the one written into its SQL,
        // which is why it can be matched with the source groups.
        return k.table == s.table && k.constraint == s.constraint;
      });
      const bool made =
          g != groups.end() && std::any_of(present.begin(), present.end(),
                                           [&](const auto& p) { return same_reference(p, *g); });
      if (rep && made) ++rep->foreign_keys_created;
      if (rep && !made)
        rep->warnings.push_back(
            fmt::format("FOREIGN KEY {}.{} is missing on the destination", s.table, s.constraint));
      continue;
    }
    TransferProgress p;
    p.table = s.table;
    p.status = "info";
    p.code = "creatingForeignKey";
    p.message = s.constraint;
    p.detail = s.sql;
    r.progress(p);
    try {
      transfer_exec_sql(r.dst, r.dst_db, s.sql);
      if (rep) ++rep->foreign_keys_created;
    } catch (const std::exception& e) {
      if (rep) rep->warnings.push_back(s.sql + " → " + e.what());
    }
  }
  // Each entry is text such as "orders.fk_customer → customers". The part before the first dot
  // picks the report, orders; the part after the last arrow, customers, is looked up among the
  // reports to tell a failed table from one that was not selected.
  for (const auto& s : skipped) {
    auto* rep = report_for(reports, s.substr(0, s.find('.')));
    if (!rep) continue;
    // A table of this transfer that failed is no table left out of it.
    constexpr std::string_view kArrow = " → ";
    const auto at = s.rfind(kArrow);
    const bool failed =
        at != std::string::npos && report_for(reports, s.substr(at + kArrow.size())) != nullptr;
    rep->warnings.push_back(fmt::format(
        "FOREIGN KEY {} — {}", s,
        failed ? "referenced table was not copied" : "referenced table not in this transfer"));
  }
}

void restore_predropped_keys(const Run& r, const std::vector<ForeignKeyGroup>& dropped,
                             std::vector<TransferTableReport>& reports) {
  // The check on `reports` also protects the call to back() below.
  if (dropped.empty() || reports.empty()) return;
  std::vector<ForeignKeyGroup> present;
  std::optional<std::string> read_error;
  try {
    present = group_foreign_keys(catalog::get_foreign_keys(r.dst, r.dst_db));
  } catch (const std::exception& e) {
    read_error = e.what();
  }
  for (const auto& k : dropped) {
    auto* rep = report_for(reports, k.table);
    // A table the run never reached has no report, so its warning goes to the last one.
    if (!rep) rep = &reports.back();
    // Without the destination's list, adding blindly could double a key that the copy already
    // brought.
    if (read_error) {
      rep->warnings.push_back(fmt::format(
          "FOREIGN KEY {}.{} → {} was dropped before the copy; the destination's keys could not "
          "be read to check it: {}",
          k.table, k.constraint, k.referenced_table, *read_error));
      continue;
    }
    // The copy may have added the key under a longer name, so it is looked for by what it joins.
    if (std::any_of(present.begin(), present.end(),
                    [&](const ForeignKeyGroup& p) { return same_reference(p, k); }))
      continue;
    const auto sql = add_foreign_key_statement(k, r.dst.db_type);
    TransferProgress p;
    p.table = k.table;
    p.status = "info";
    p.code = "creatingForeignKey";
    p.message = k.constraint;
    p.detail = sql;
    r.progress(p);
    try {
      transfer_exec_sql(r.dst, r.dst_db, sql);
    } catch (const std::exception& e) {
      rep->warnings.push_back(
          fmt::format("FOREIGN KEY {}.{} → {} was dropped before the copy and is lost: {} → {}",
                      k.table, k.constraint, k.referenced_table, sql, e.what()));
    }
  }
}

}  // namespace quorsql::transfer
