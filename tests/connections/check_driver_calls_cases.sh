#!/usr/bin/env bash
# The gate of scripts/check_driver_calls on small trees of its own: each
# case is one source file and whether the gate must refuse it.
set -uo pipefail
gate="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/check_driver_calls"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# file|line of source|refused (1) or passed (0)
cases=(
  'src/import/a.cpp|  db.execute("COMMIT");|1'
  'src/import/a.cpp|  db.execute("begin immediate");|1'
  'src/grid/a.cpp|  run("SAVEPOINT " + name);|1'
  'src/grid/a.cpp|  run("RELEASE SAVEPOINT quor_rows");|1'
  'src/grid/a.cpp|  run("ROLLBACK TO SAVEPOINT quor_rows");|1'
  'src/grid/a.cpp|  run("START TRANSACTION");|1'
  'src/restore/a.cpp|  undo_ = "ROLLBACK";|1'
  'src/restore/a.cpp|  if (s.over_tunnel()) return;|1'
  'src/connections/a.cpp|  if (s.over_tunnel()) s.execute("ROLLBACK");|0'
  'src/grid/a.cpp|  // The server sends "COMMIT" back as its tag.|0'
  'src/grid/a.cpp|  run("SELECT 1 AS begin_at");|0'
  'src/grid/a.cpp|  run("BEGINNING");|0'
  'src/grid/a.cpp|  run("DO $q$ BEGIN PERFORM 1; END $q$");|0'
  'src/dump_text/dump_text.cpp|  return "COMMIT;\n";|0'
  'src/dump_text/dump_text.cpp|  db.execute("COMMIT");|1'
  'src/restore/prepare.cpp|  return core::iequals_ascii(word, "BEGIN");|0'
  'src/restore/prepare.cpp|  lease->execute("BEGIN");|1'
  'src/grid/mssql_rows.cpp|  ms::mssql_execute(c_, "BEGIN TRANSACTION");|0'
  'src/query/result_cache.cpp|  db.execute("BEGIN");|0'
  'src/assistant/knowledge/insert.cpp|  s += "BEGIN PATCH \"x\";\n";|0'
  'src/assistant/knowledge/insert.cpp|  db.execute("COMMIT");|1'
  'src/grid/a.cpp|  if (text.starts_with("<binary ")) return true;|1'
  'src/export/export_writer.cpp|  const bool size = v.find("<binary ") == 0;|1'
  'src/export/export_commands.cpp|  if (!text.starts_with("<binary ")) return std::nullopt;|0'
  'src/engines/row_sink.hpp|  out += "<binary ";|0'
  'src/grid/a.cpp|  session.pg().execute("DELETE FROM t");|1'
  'src/import/a.cpp|  auto& c = session->mysql();|1'
  'src/transfer/a.cpp|  db_ = &session.sqlite();|1'
  'src/transfer/a.cpp|  session.pg_statement([&](auto& c) { return c.execute("x"); });|0'
  'src/connections/a.cpp|  return session.sqlite();|0'
  'src/grid/a.cpp|  // session.pg() would skip the guard|0'
  'src/grid/a.cpp|  auto lease = connections::get_pg_pool(conn, db)->acquire();|1'
  'src/transfer/a.cpp|  connections::ScopedSqliteLease lease(dst);|1'
  'src/catalog/a.cpp|  auto pool = get_mysql_pool (conn, "");|1'
  'src/admin/a.cpp|  auto pool = connections::get_pg_pool(conn, "postgres");|0'
  'src/connections/a.cpp|  ScopedSqliteLease db_;|0'
  'src/import/made_table.cpp|    schema::drop_tables(r.conn, r.database, {r.table});|1'
  'src/import/made_table.cpp|bool table_exists(const records::Connection& conn, const std::string& t);|1'
  'src/import/pg_rows.cpp|  const auto session = connections::Session::open(r.conn, r.database);|1'
  'src/import/a.cpp|  auto s = connections::MysqlSession::dedicated(conn, db, {});|1'
  'src/import/row_import.cpp|  const auto session = connections::Session::open(r.conn, r.database);|0'
  'src/import/row_import.cpp|  remove_made_table(r.conn, r.table);|1'
  'src/import/made_table.cpp|  const std::string where = r.conn.name.empty() ? "" : r.conn.name;|0'
  'src/import/xml2db_run.cpp|  exec_import_statement(r.conn, database, sql);|0'
  'src/grid/commands.cpp|    fetch_cell_bytes(c.conn, c.database, c.table);|0'
)

failures=0
for c in "${cases[@]}"; do
  file="${c%%|*}"
  rest="${c#*|}"
  line="${rest%|*}"
  want="${rest##*|}"
  root="$work/tree"
  rm -rf "$root"
  mkdir -p "$root/src/engines" "$root/$(dirname "$file")"
  printf '%s\n' "$line" >"$root/$file"
  "$gate" "$root" >"$work/out" 2>&1
  rc=$?
  got=$([[ $rc -eq 1 ]] && echo 1 || echo 0)
  if [[ $rc -gt 1 ]]; then got="error $rc"; fi
  if [[ "$got" != "$want" ]]; then
    echo "FAIL: $file: $line: wanted $want, got $got"
    sed 's/^/  /' "$work/out"
    failures=$((failures + 1))
  elif [[ $want == 1 ]] && ! grep -qF "$file:1:" "$work/out"; then
    echo "FAIL: $file: $line: refused without naming $file:1"
    failures=$((failures + 1))
  fi
done
echo "${#cases[@]} cases, $failures failed"
[[ $failures -eq 0 ]]
