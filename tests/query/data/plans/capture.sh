#!/usr/bin/env bash
# Captures the plan fixtures of the plan-tree tests from the real servers of
# scripts/testenv. Usage: source DIR/env; tests/query/data/plans/capture.sh
# Rewrites mariadb_*.json and pg_*.json beside this script. Timings inside
# the ANALYZE plans differ per run; the tests read only their presence.
set -euo pipefail
cd "$(dirname "$0")"

mysql_cmd=(mariadb -h "$QUORSQL_TEST_MYSQL_HOST" -P "$QUORSQL_TEST_MYSQL_PORT"
  -u "$QUORSQL_TEST_MYSQL_USER" "-p$QUORSQL_TEST_MYSQL_PASSWORD" --skip-ssl
  "$QUORSQL_TEST_MYSQL_DATABASE")
export PGPASSWORD="$QUORSQL_TEST_PG_PASSWORD"
pg_cmd=(psql -X -q -v ON_ERROR_STOP=1 -h "$QUORSQL_TEST_PG_HOST" -p "$QUORSQL_TEST_PG_PORT"
  -U "$QUORSQL_TEST_PG_USER" -d "$QUORSQL_TEST_PG_DATABASE")

# The same two tables on both servers: 200 customers in five cities, 3000
# orders spread over them.
"${mysql_cmd[@]}" <<'SQL'
DROP TABLE IF EXISTS plan_orders, plan_customers;
CREATE TABLE plan_customers (id INT PRIMARY KEY, name VARCHAR(50), city VARCHAR(30),
  KEY city_idx (city));
CREATE TABLE plan_orders (id INT PRIMARY KEY, customer_id INT, total DECIMAL(10,2),
  status VARCHAR(10), KEY cust_idx (customer_id));
INSERT INTO plan_customers SELECT seq, CONCAT('c', seq),
  ELT(1 + seq % 5, 'Oslo', 'Rome', 'Paris', 'Lima', 'Kyiv') FROM seq_1_to_200;
INSERT INTO plan_orders SELECT seq, 1 + seq % 200, seq % 997,
  ELT(1 + seq % 3, 'new', 'paid', 'sent') FROM seq_1_to_3000;
ANALYZE TABLE plan_customers, plan_orders;
SQL
"${pg_cmd[@]}" <<'SQL'
DROP TABLE IF EXISTS plan_orders, plan_customers;
CREATE TABLE plan_customers (id INT PRIMARY KEY, name VARCHAR(50), city VARCHAR(30));
CREATE INDEX city_idx ON plan_customers (city);
CREATE TABLE plan_orders (id INT PRIMARY KEY, customer_id INT, total NUMERIC(10,2),
  status VARCHAR(10));
CREATE INDEX cust_idx ON plan_orders (customer_id);
INSERT INTO plan_customers SELECT g, 'c' || g,
  (ARRAY['Oslo', 'Rome', 'Paris', 'Lima', 'Kyiv'])[1 + g % 5] FROM generate_series(1, 200) g;
INSERT INTO plan_orders SELECT g, 1 + g % 200, g % 997,
  (ARRAY['new', 'paid', 'sent'])[1 + g % 3] FROM generate_series(1, 3000) g;
ANALYZE plan_customers, plan_orders;
SQL

declare -A queries=(
  [join]="SELECT c.name, o.total FROM plan_customers c JOIN plan_orders o ON o.customer_id = c.id WHERE c.city = 'Rome' AND o.total > 500"
  [sort]="SELECT * FROM plan_orders ORDER BY total DESC LIMIT 5"
  [group]="SELECT c.city, SUM(o.total) FROM plan_customers c JOIN plan_orders o ON o.customer_id = c.id GROUP BY c.city ORDER BY 2"
  [subquery]="SELECT c.name, (SELECT MAX(total) FROM plan_orders o WHERE o.customer_id = c.id) m FROM plan_customers c WHERE c.id IN (SELECT customer_id FROM plan_orders WHERE total > 900)"
  [union]="SELECT id FROM plan_customers WHERE city = 'Oslo' UNION SELECT customer_id FROM plan_orders WHERE status = 'new'"
  [blockjoin]="SELECT o.status, o.total FROM plan_orders o JOIN plan_customers c ON c.name = o.status"
)

for name in "${!queries[@]}"; do
  q=${queries[$name]}
  "${mysql_cmd[@]}" -N -r -e "EXPLAIN FORMAT=JSON $q" > "mariadb_$name.json"
  "${mysql_cmd[@]}" -N -r -e "ANALYZE FORMAT=JSON $q" > "mariadb_${name}_analyze.json"
  "${pg_cmd[@]}" -A -t -c "EXPLAIN (FORMAT JSON) $q" > "pg_$name.json"
  "${pg_cmd[@]}" -A -t -c "EXPLAIN (FORMAT JSON, ANALYZE, BUFFERS) $q" > "pg_${name}_analyze.json"
done

"${mysql_cmd[@]}" -e "DROP TABLE plan_orders, plan_customers"
"${pg_cmd[@]}" -c "DROP TABLE plan_orders, plan_customers"
