#!/usr/bin/env python3
"""The desktop window, one screen of each kind, against the test servers.

Run inside an X server (tests/e2e/window_check.sh runs it under xvfb-run):
    screens.py <program> <work folder> <interface folder> <screenshot folder>
Starts the program with its real window, opens through the window's own
controls (real pointer and keys) the connection manager, the workspace with
its tree, the settings dialog, every tab kind of the interface on a MariaDB
profile and a detached tab window, and keeps a screenshot of each as
<screenshot folder>/<screen>.png. Each screenshot must show a drawn page,
the screen's own marker shown uncovered and drawn in the pixels, and a
change from the screen before. Prints one line per screen, then
"screenshot: ..." and exits non-zero when a screen failed.
"""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import DriveError, Driver, drawn  # noqa: E402

binary, work, dist, shots = sys.argv[1:5]
os.makedirs(shots, exist_ok=True)
for old in os.listdir(shots):
    if old.endswith(".png"):
        os.remove(os.path.join(shots, old))
env = os.environ
if not env.get("QUORSQL_TEST_MYSQL_HOST") or not env.get("QUORSQL_TEST_PG_HOST"):
    print("the window test needs the test servers (QUORSQL_TEST_MYSQL_* and QUORSQL_TEST_PG_* from scripts/testenv)")
    sys.exit(1)

DB = "quor_desktop"
CONN = {
    "id": "desk-my", "name": "Desktop MariaDB", "db_type": "mariadb",
    "host": env["QUORSQL_TEST_MYSQL_HOST"], "port": int(env["QUORSQL_TEST_MYSQL_PORT"]),
    "username": env["QUORSQL_TEST_MYSQL_USER"], "password": env["QUORSQL_TEST_MYSQL_PASSWORD"],
    "database": DB,
}
FIXTURE = [
    (env.get("QUORSQL_TEST_MYSQL_DATABASE", ""), f"DROP DATABASE IF EXISTS {DB}"),
    (env.get("QUORSQL_TEST_MYSQL_DATABASE", ""), f"CREATE DATABASE {DB}"),
    (DB, "CREATE TABLE items (id INT PRIMARY KEY, name VARCHAR(40), price DECIMAL(8,2))"),
    (DB, "INSERT INTO items VALUES (1, 'Lamp', 12.50), (2, 'Desk', 120.00), (3, 'Chair', 45.90)"),
    (DB, "CREATE TABLE orders (id INT PRIMARY KEY, item_id INT, qty INT, "
         "FOREIGN KEY (item_id) REFERENCES items (id))"),
    (DB, "CREATE TABLE audit (id INT PRIMARY KEY, note VARCHAR(40)) WITH SYSTEM VERSIONING"),
    (DB, "INSERT INTO audit VALUES (1, 'first')"),
    (DB, "UPDATE audit SET note = 'second' WHERE id = 1"),
    (DB, "CREATE VIEW cheap AS SELECT * FROM items WHERE price < 50"),
    (DB, "CREATE FUNCTION twice(x INT) RETURNS INT RETURN x * 2"),
]
PG_DB = env.get("QUORSQL_TEST_PG_DATABASE", "")
PG = {
    "id": "desk-pg", "name": "Desktop PostgreSQL", "db_type": "postgres",
    "host": env.get("QUORSQL_TEST_PG_HOST", ""), "port": int(env.get("QUORSQL_TEST_PG_PORT", "0")),
    "username": env.get("QUORSQL_TEST_PG_USER", ""), "password": env.get("QUORSQL_TEST_PG_PASSWORD", ""),
    "database": PG_DB,
}
PG_FIXTURE = [
    "DROP TABLE IF EXISTS quor_desk_cities",
    "CREATE TABLE quor_desk_cities (id int PRIMARY KEY, name text, founded date)",
    "INSERT INTO quor_desk_cities VALUES (1, 'Sarajevo', '1461-01-01'), (2, 'Zagreb', '1094-01-01'), "
    "(3, 'Ljubljana', '1144-01-01')",
]
C = f"conn::{CONN['id']}"
P = f"{C}::{DB}"

drv = Driver(binary, work, dist)
results = []
previous = [None]


def row(node):
    return f'[data-testid=tree-row][data-node-id={json.dumps(node)}]'


def shoot(name, marker, ready=None, role="main", timeout=20):
    """Waits for the screen's marker (and its ready condition), takes the
    window's screenshot and checks it."""
    if ready:
        drv.until(f"{name} ready", ready, timeout, role)
    box = drv.js(f"return await h.marker({json.dumps(marker)}, {timeout * 1000});", role, timeout + 10)
    # The web process paints a moment after the page has changed.
    for _ in range(8):
        time.sleep(0.4)
        shot = drv.screenshot(role)
        ok, summary = drawn(shot, box, previous[0] if role == "main" else None)
        if ok:
            break
    path = os.path.join(shots, f"{name}.png")
    drv.save(shot, path)
    if role == "main":
        previous[0] = shot
    return ok, f"{summary}; {path}"


def screen(name, marker, open_it, ready=None, role="main", timeout=20):
    t0 = time.time()
    try:
        open_it()
        ok, summary = shoot(name, marker, ready, role, timeout)
    except (DriveError, OSError) as e:
        ok, summary = False, str(e)
        # Whatever the failed step left open must not cover the next screen.
        drv.key("Escape")
        drv.key("Escape")
    results.append(ok)
    print(f"{'ok  ' if ok else 'FAIL'} {name}: {summary} ({time.time() - t0:.1f} s)", flush=True)
    return ok


def tree_menu(node, action):
    def go():
        drv.click(row(node), button=3)
        drv.click(f"[data-testid=tree-menu] [data-action={json.dumps(action)}]")
    return go


def tool(testid):
    def go():
        shown = drv.js(f"return !!h.find('[data-testid={testid}]');")
        if not shown:
            drv.click("[data-testid=toolbar-more]")
        drv.click(f"[data-testid={testid}]")
    return go


def expand(conn, db, table):
    c = f"conn::{conn}"
    p = f"{c}::{db}"
    drv.until("connection row", f"h.find({json.dumps(row(c))})")
    # The tree may open the active connection by itself.
    for node, child in ((c, p), (p, f"{p}::tables"), (f"{p}::tables", f"{p}::{table}")):
        try:
            drv.until(child, f"h.find({json.dumps(row(child))})", 3)
        except DriveError:
            drv.click(row(node))
            drv.until(child, f"h.find({json.dumps(row(child))})", 15)


def open_workspace():
    drv.click("[data-testid=conn-card]", CONN["name"])
    drv.until("workspace", "h.find('[data-testid=workspace]')")
    expand(CONN["id"], DB, "items")


def postgres_grid():
    expand(PG["id"], PG_DB, "quor_desk_cities")
    tree_menu(f"conn::{PG['id']}::{PG_DB}::quor_desk_cities", "openData")()


def new_query():
    tool("tb-new-query")()
    drv.type_sql(".tab-screen:not(.hidden) [data-testid=sql-code-editor]", f"SELECT * FROM {DB}.items ORDER BY id")
    drv.click(".tab-screen:not(.hidden) [data-testid=sql-run]")


def knowledge():
    for i in range(1, 8):
        drv.click(f"[data-testid=menu-bar] > .menu-item:nth-child({i})")
        if drv.js("return !!h.find('.menu-drop [role=menuitem]', 'Lorebench');"):
            drv.click(".menu-drop [role=menuitem]", "Lorebench")
            return
        drv.key("Escape")
    raise DriveError("no menu holds the Lorebench entry (is the add-on's test program built?)")


def detach():
    tab = json.dumps(f"table::{CONN['id']}::{DB}::items")
    drv.click(f"[data-testid=tab][data-tab-id={tab}]")
    drv.drag(".tab.active", 0, 260)
    drv.window("detached")
    drv.wait_page("detached")


status = 1
try:
    drv.wait_page("main")
    drv.window("main")
    for where, sql in FIXTURE:
        drv.ipc("execute_query", {"conn": CONN, "database": where, "sql": sql})
    for sql in PG_FIXTURE:
        drv.ipc("execute_query", {"conn": PG, "database": PG_DB, "sql": sql})
    drv.ipc("save_connection", {"conn": CONN})
    drv.ipc("save_connection", {"conn": PG})
    drv.reload()

    screen("connection-manager", "[data-testid=connection-manager]", lambda: None,
           f"!h.q('[data-testid=splash]') && h.find('[data-testid=conn-card]', {json.dumps(CONN['name'])})")
    screen("workspace-tree", "[data-testid=database-tree]", open_workspace, f"h.find({json.dumps(row(f'{P}::items'))})")
    screen("settings-dialog", "[data-testid=settings-dialog]", tool("tb-settings"))
    drv.key("Escape")
    drv.until("settings closed", "!h.find('[data-testid=settings-dialog]')")
    grid = "[data-testid=table-data]"
    screen("table-data", grid, tree_menu(f"{P}::items", "openData"), f"h.find('{grid} tr[data-row=\"2\"]')")
    screen("table-structure", "[data-testid=table-structure]", tree_menu(f"{P}::items", "openStructure"))
    screen("trigger-editor", "[data-testid=trigger-editor]", tree_menu(f"{P}::items", "triggers"))
    screen("table-history", "[data-testid=table-history-tab]", tree_menu(f"{P}::audit", "rowHistory"))
    screen("query", "[data-testid=sql-editor-tab]", new_query,
           "h.find('[data-testid=sql-grid-scroll]') && !h.find('[data-testid=sql-running]')"
           " && h.find('[data-testid=sql-grid-scroll]').textContent.includes('Chair')")
    screen("query-split", "[data-testid=split-editor]", lambda: drv.click("[data-testid=tab-new-split]"))
    screen("er-diagram", "[data-testid=er-diagram]", tree_menu(P, "er"), "h.find('[data-testid=er-table]')")
    screen("view-editor", "[data-testid=view-editor]", tree_menu(P, "newView"))
    screen("backup-restore", "[data-testid=backup-restore]", tree_menu(P, "backup"))
    screen("structure-compare", "[data-testid=structure-compare-tab]", tree_menu(P, "structCompare"))
    screen("data-transfer", "[data-testid=transfer-wizard]", tree_menu(P, "dataTransfer"))
    screen("visual-query", "[data-testid=vqb-tab]", tree_menu(P, "visualQuery"))
    screen("process-list", "[data-testid=process-list-tab]", tree_menu(P, "processList"))
    screen("task-scheduler", "[data-testid=task-scheduler]", tree_menu(P, "scheduler"))
    screen("procedure-editor", "[data-testid=procedure-editor]", tree_menu(f"{P}::functions", "openRoutines"))
    screen("user-management", "[data-testid=user-management]", tree_menu(C, "users"))
    screen("privilege-manager", "[data-testid=privilege-manager]", tree_menu(C, "privileges"))
    screen("data-search", "[data-testid=data-search-tab]", tool("tb-search"))
    screen("data-compare", "[data-testid=data-compare-tab]", tool("tb-compare"))
    screen("query-profiler", "[data-testid=profiler-tab]", tool("tb-profiler"))
    screen("knowledge", "[data-testid=knowledge-tab]", knowledge)
    screen("table-data-postgres", grid, postgres_grid, f"h.find('{grid} tr[data-row=\"2\"]')?.closest('{grid}').textContent.includes('Ljubljana')")
    screen("detached-window", "[data-testid=detached-view]", detach,
           "h.find('[data-testid=table-data] tr[data-row=\"2\"]')", role="detached")
    errors = drv.errors()
    if errors:
        print(f"note: the page reported {len(errors)} uncaught error(s): {errors[:5]}")
    status = 0 if all(results) else 1
except DriveError as e:
    print(f"FAIL the window could not be driven: {e}")
finally:
    code = drv.stop()
    if code != 0:
        print(f"FAIL the program ended with status {code} on SIGTERM")
        status = 1
    if status != 0:
        print("program's standard error:\n" + open(os.path.join(work, "program.err")).read()[-3000:])
passed = sum(1 for r in results if r)
print(f"screenshot: {passed} of {len(results)} screens drawn, kept in {shots}")
sys.exit(status)
