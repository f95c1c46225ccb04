"""The benchmark server's MariaDB profile the window benches save, and the
tree's selectors for its database and table."""

import json
import os


def bench_profile(conn_id, name):
    """(profile, database, table, connection node, database node, table
    node) from the testenv's QUORSQL_TEST_MYSQL_* and the benchmark table's
    names."""
    env = os.environ
    db = env.get("QUORSQL_BENCH_DATABASE", "quorsql_bench")
    table = env.get("QUORSQL_BENCH_TABLE", "bench_rows")
    conn = {
        "id": conn_id, "name": name, "db_type": "mariadb",
        "host": env["QUORSQL_TEST_MYSQL_HOST"], "port": int(env["QUORSQL_TEST_MYSQL_PORT"]),
        "username": env["QUORSQL_TEST_MYSQL_USER"], "password": env["QUORSQL_TEST_MYSQL_PASSWORD"],
        "database": db,
    }
    c = f"conn::{conn_id}"
    p = f"{c}::{db}"
    return conn, db, table, c, p, f"{p}::{table}"


def row(node):
    """The tree's row of a node."""
    return f'[data-testid=tree-row][data-node-id={json.dumps(node)}]'
