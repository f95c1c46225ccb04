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


def open_tree_to_table(drv, c, p, t, shown_s, opened_s):
    """Opens the tree from the connection down to the table's row: each level
    the window did not already show (within shown_s) is clicked open and
    waited for (within opened_s)."""
    from window_driver import DriveError

    for node, child in ((c, p), (p, f"{p}::tables"), (f"{p}::tables", t)):
        try:
            drv.until(child, f"h.find({json.dumps(row(child))})", shown_s)
        except DriveError:
            drv.click(row(node))
            drv.until(child, f"h.find({json.dumps(row(child))})", opened_s)
