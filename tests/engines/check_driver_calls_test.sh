#!/usr/bin/env bash
# Plants one line that breaks a rule of scripts/check_driver_calls in a tree
# of its own and expects the check to fail naming that file and line; the
# same tree without it, and with the line where the rule allows it, passes.
set -euo pipefail
check="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/check_driver_calls"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
failures=0

# name|file|line
cases=(
  'status of a MariaDB connection|src/grid/save.cpp|  const bool open = (status & SERVER_STATUS_IN_TRANS) != 0;'
  'status of a MariaDB connection beside its reader|src/engines/mysql/mysql_cell.cpp|  if (st & SERVER_STATUS_IN_TRANS) return;'
  'status of a libpq connection beside its reader|src/engines/postgres/pg_copy.cpp|  return PQtransactionStatus(c) == PQTRANS_INTRANS;'
  'status of a SQLite database beside its reader|src/engines/sqlite/sqlite_cell.cpp|  if (sqlite3_get_autocommit(db) == 0) return;'
  'a driver call outside the engines|src/grid/save.cpp|  mysql_real_query(m, q, n);'
  'a transaction statement of a feature|src/grid/save.cpp|  session.execute("BEGIN");'
  'a flag for an open transaction|src/grid/save.cpp|  bool in_transaction_ = false;'
  'a double read through the locale|src/export/cells.cpp|  const double d = std::stod(text);'
  'a double written through the locale|src/export/cells.cpp|  std::snprintf(buf, sizeof buf, "%.17g", d);'
  'fmt told to use the locale|src/export/cells.cpp|  return fmt::format("{:L}", n);'
  'a stream given a locale|src/export/cells.cpp|  out.imbue(std::locale(""));'
  'the schema public in SQL|src/catalog/keys.cpp|  "SELECT relname FROM pg_class c JOIN pg_namespace n ON n.nspname = '"'"'public'"'"'";'
  'the current schema read as regnamespace|src/export/parts.cpp|      "WHERE c.relnamespace = current_schema()::regnamespace",'
  'a Session call hidden by the MySQL session|src/connections/mysql/mysql_session.hpp|  MysqlResult rows(std::string_view sql, const MysqlParams& params = {});'
  'a Session call beside its override|src/connections/mysql/mysql_session.hpp|  bool interrupt() const;'
  'a Session call hidden by a session of a source file|src/connections/pg_session.cpp|class PgSession final : public Session { void transaction(int depth); };'
)
# Lines the rules allow: the engine's own reader, a comment, a choice that
# is no state, numbers in one spelling, a session's calls of its own names
# and its overrides. (The MySQL session's class stays open: a line planted
# in its file lands among its members.)
allowed=(
  'src/engines/mysql/mysql_connection.cpp|  return (status & SERVER_STATUS_IN_TRANS) != 0;'
  'src/engines/postgres/pg_connection.hpp|  PGTransactionStatusType transaction_status() const { return PQtransactionStatus(h); }'
  'src/grid/save.cpp|  // Not PQtransactionStatus: the session answers it.'
  'src/grid/save.cpp|  bool in_transaction() override { return s_.in_transaction(); }'
  'src/export/cells.cpp|  return fmt::format("{:.2f} MB", mb);'
  'src/catalog/keys.cpp|  if (schema != "public") out += schema;'
  'src/catalog/keys.cpp|      "WHERE c.relnamespace = (SELECT oid FROM pg_namespace WHERE nspname = current_schema())",'
  'src/connections/session.hpp|class Session {'
  'src/connections/session.hpp| public:'
  'src/connections/session.hpp|  TextRows rows(std::string_view sql, const Params& params = {}) { return session_rows(sql, params); }'
  'src/connections/session.hpp|  void transaction(const std::function<void()>& work);'
  'src/connections/session.hpp|  virtual bool interrupt() = 0;'
  'src/connections/session.hpp|};'
  'src/connections/mysql/mysql_session.hpp|class MysqlSession final : public Session {'
  'src/connections/mysql/mysql_session.hpp| public:'
  'src/connections/mysql/mysql_session.hpp|  MysqlResult road_rows(std::string_view sql, const MysqlParams& params = {});'
  'src/connections/mysql/mysql_session.hpp|  bool interrupt() override;'
)

fresh_tree() {
  rm -rf "$tree/src"
  mkdir -p "$tree/src/engines"
  local rule file line
  for rule in "${allowed[@]}"; do
    IFS='|' read -r file line <<<"$rule"
    mkdir -p "$tree/$(dirname "$file")"
    printf '%s\n' "$line" >>"$tree/$file"
  done
}

fresh_tree
if ! out="$("$check" "$tree" 2>&1)"; then
  echo "FAIL: the tree of allowed lines fails:"; echo "$out"; failures=$((failures + 1))
fi

for c in "${cases[@]}"; do
  IFS='|' read -r what file line <<<"$c"
  fresh_tree
  mkdir -p "$tree/$(dirname "$file")"
  printf '// the file\n%s\n' "$line" >>"$tree/$file"
  at="$(($(wc -l <"$tree/$file")))"
  if out="$("$check" "$tree" 2>&1)"; then
    echo "FAIL: $what: passed"; failures=$((failures + 1))
  elif ! grep -qF "$file:$at:" <<<"$out"; then
    echo "FAIL: $what: the hit $file:$at is not named:"; echo "$out"; failures=$((failures + 1))
  fi
done

if [[ $failures -ne 0 ]]; then exit 1; fi
echo "check_driver_calls_test: ${#cases[@]} planted lines caught, the allowed ones passed"
