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
change from the screen before. Between the screens, the keys this window's
engine names its own way are walked: Tab and Shift+Tab stay inside the
dialogs, the profile opens with Enter, F10 walks the menu bar, Shift+F10
opens the tree's menu and its submenus, the grid edits and sorts by keys,
and the Enter that closes a dialog presses nothing else. Prints one line per
screen and walk, then "screenshot: ..." and exits non-zero when one failed.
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
    (DB, "CREATE TABLE once_log (id INT AUTO_INCREMENT PRIMARY KEY)"),
    (env.get("QUORSQL_TEST_MYSQL_DATABASE", ""), f"DROP DATABASE IF EXISTS {DB}_once"),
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


def walk(name, run):
    """A walk by keys between the screens: a line of its own, no screenshot."""
    t0 = time.time()
    try:
        run()
        ok, summary = True, "done"
    except (DriveError, OSError) as e:
        ok, summary = False, str(e)
        drv.key("Escape")
        drv.key("Escape")
    results.append(ok)
    print(f"{'ok  ' if ok else 'FAIL'} {name}: {summary} ({time.time() - t0:.1f} s)", flush=True)


def focused():
    return drv.js("const e = document.activeElement; const a = (n) => e?.getAttribute(n) || '';"
                  " return {testid: a('data-testid'), node: a('data-node-id'), action: a('data-action'),"
                  " label: a('aria-label'), text: (e?.textContent || '').trim().slice(0, 60)};")


def keys_until(key, want, what, most=40):
    """Presses `key` until what has the keys answers `want`."""
    for _ in range(most + 1):
        f = focused()
        if want(f):
            return f
        drv.key(key)
    raise DriveError(f"{key} did not reach {what}; the keys are at {focused()}")


def stays_in(box, key, presses):
    for i in range(presses):
        drv.key(key)
        if not drv.js(f"return !!document.querySelector({json.dumps(box)})?.contains(document.activeElement);"):
            raise DriveError(f"{key} press {i + 1} left {box} for {focused()}")


def count_of(sql):
    """The JS expression that reads a count of the desktop database."""
    return "h.ipc('execute_query', " + json.dumps({"conn": CONN, "database": DB, "sql": sql}) + ").then((r) => r.rows[0][0])"


def editor_by_keys():
    # The pointer over the window, so the keys go to it.
    drv.click("[data-testid=conn-status]")
    keys_until("Tab", lambda f: f["testid"] == "new-connection", "the New Connection button")
    drv.key("Return")
    editor = "[data-testid=connection-editor]"
    drv.until("the connection editor", f"h.find('{editor}')")
    stays_in(editor, "shift+Tab", 16)
    stays_in(editor, "Tab", 4)
    drv.key("Escape")
    drv.until("the editor closed", f"!h.q('{editor}')")


def tree_menu_by_keys():
    drv.click("[data-testid=tree-search]")
    drv.key("Tab")
    table = f"{P}::items"
    keys_until("Down", lambda f: f["node"] == table, "the items row")
    drv.key("shift+F10")
    drv.until("the tree's menu", "h.find('[data-testid=tree-menu]')")
    keys_until("Down", lambda f: f["text"].startswith("Maintenance"), "the Maintenance submenu")
    drv.key("Right")
    keys_until("Down", lambda f: f["action"] == "maintenance:check", "CHECK", 4)
    drv.key("Return")
    dialog = "[data-testid=maintenance-dialog]"
    drv.until("the maintenance dialog", f"h.find('{dialog}')")
    stays_in(dialog, "shift+Tab", 5)
    drv.key("Escape")
    drv.until("the dialog closed", f"!h.q('{dialog}')")
    if focused()["node"] != table:
        raise DriveError(f"focus not back on the row: {focused()}")


def grid_by_keys():
    grid = ".tab-screen:not(.hidden) [data-testid=table-data]"
    drv.click(f'{grid} tr[data-row="0"] td[data-col="1"]')
    drv.key("Return")
    drv.until("the cell editor", "document.activeElement?.getAttribute('data-testid') === 'grid-editor'")
    drv.key("ctrl+a")
    drv.type("Lamp by keys")
    drv.key("Return")
    drv.key("ctrl+s")
    drv.until("the saved cell", count_of("SELECT name FROM items WHERE id = 1") + ".then((v) => v === 'Lamp by keys')")
    drv.key("Up")
    drv.key("Up")
    drv.key("shift+F10")
    drv.until("the column menu", f"h.find('{grid} [data-testid=grid-col-menu]')")
    drv.key("Down")
    drv.key("Return")
    names = f'[...document.querySelectorAll(`{grid} tr[data-row] td[data-col="1"]`)].map((td) => td.textContent).join()'
    drv.until("the rows sorted by name, descending", f"{names} === 'Lamp by keys,Desk,Chair'")


def enter_acts_once():
    """Enter in the New Database dialog: the Run button pressed before it
    opened runs its statement once."""
    host = ".tab-screen:not(.hidden) [data-testid=sql-code-editor]"
    sql = f"INSERT INTO {DB}.once_log VALUES (NULL)"
    drv.click(host)
    drv.key("ctrl+a")
    drv.type(sql)
    drv.until("the typed statement", f"h.find({json.dumps(host)})?.shadowRoot?.querySelector('.cm-content')?.textContent === {json.dumps(sql)}")
    drv.key("Escape")
    drv.click(".tab-screen:not(.hidden) [data-testid=sql-run]")
    idle = "!h.q('.tab-screen:not(.hidden) [data-testid=sql-running]')"
    try:
        drv.until("the insert", count_of("SELECT COUNT(*) FROM once_log") + f".then((n) => n === '1' && {idle})")
    except DriveError as e:
        shown = drv.js("return h.find('.tab-screen:not(.hidden) [data-testid=sql-editor-tab]')?.innerText.slice(0, 400);")
        raise DriveError(f"{e}; the tab shows: {shown}")
    drv.click(row(C), button=3)
    drv.click('[data-testid=tree-menu] [data-action="createDb"]')
    drv.until("the New Database dialog", "h.find('[data-testid=create-db-dialog] input')")
    drv.type(f"{DB}_once")
    drv.key("Return")
    drv.until("the new database in the tree", f"h.find({json.dumps(row(f'{C}::{DB}_once'))})")
    drv.until("no run", idle)
    runs = drv.js(f"return await {count_of('SELECT COUNT(*) FROM once_log')};")
    if runs != "1":
        raise DriveError(f"the Run button's statement ran {runs} times")
    # The connection's databases were read again, folded: the screens after need them open.
    expand(CONN["id"], DB, "items")


def scheduler_editor_keys():
    drv.click("[data-testid=sch-new]")
    drv.until("the task editor", "h.find('[data-testid=sch-editor]')")
    stays_in("[data-testid=sch-editor]", "shift+Tab", 12)
    drv.key("Escape")
    drv.until("the editor closed", "!h.q('[data-testid=sch-editor]')")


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
    keys_until("Tab", lambda f: f["testid"] == "conn-card" and f["label"] == CONN["name"], "the profile's card")
    drv.key("Return")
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
    # The Tools menu by keys: F10, three titles on, Down opens it.
    drv.key("F10")
    for _ in range(3):
        drv.key("Right")
    # The keys reach the page after xdotool returns: wait for the last one.
    try:
        drv.until("the Tools menu's title", "document.activeElement?.getAttribute('aria-label') === 'Tools'", 5)
    except DriveError:
        raise DriveError(f"F10 and Right reach {focused()}, not the Tools menu") from None
    drv.key("Down")
    keys_until("Down", lambda f: f["text"].startswith("Lorebench"), "the Lorebench entry (is the add-on's test program built?)", 8)
    drv.key("Return")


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
    walk("connection-editor-keys", editor_by_keys)
    screen("workspace-tree", "[data-testid=database-tree]", open_workspace, f"h.find({json.dumps(row(f'{P}::items'))})")
    walk("tree-menu-keys", tree_menu_by_keys)
    screen("settings-dialog", "[data-testid=settings-dialog]", tool("tb-settings"))
    walk("settings-dialog-keys", lambda: stays_in("[data-testid=settings-dialog]", "shift+Tab", 12))
    drv.key("Escape")
    drv.until("settings closed", "!h.find('[data-testid=settings-dialog]')")
    grid = "[data-testid=table-data]"
    screen("table-data", grid, tree_menu(f"{P}::items", "openData"), f"h.find('{grid} tr[data-row=\"2\"]')")
    walk("grid-keys", grid_by_keys)
    screen("table-structure", "[data-testid=table-structure]", tree_menu(f"{P}::items", "openStructure"))
    screen("trigger-editor", "[data-testid=trigger-editor]", tree_menu(f"{P}::items", "triggers"))
    screen("table-history", "[data-testid=table-history-tab]", tree_menu(f"{P}::audit", "rowHistory"))
    screen("query", "[data-testid=sql-editor-tab]", new_query,
           "h.find('[data-testid=sql-grid-scroll]') && !h.find('[data-testid=sql-running]')"
           " && h.find('[data-testid=sql-grid-scroll]').textContent.includes('Chair')")
    walk("enter-acts-once", enter_acts_once)
    screen("query-split", "[data-testid=split-editor]", lambda: drv.click("[data-testid=tab-new-split]"))
    screen("er-diagram", "[data-testid=er-diagram]", tree_menu(P, "er"), "h.find('[data-testid=er-table]')")
    screen("view-editor", "[data-testid=view-editor]", tree_menu(P, "newView"))
    screen("backup-restore", "[data-testid=backup-restore]", tree_menu(P, "backup"))
    screen("structure-compare", "[data-testid=structure-compare-tab]", tree_menu(P, "structCompare"))
    screen("data-transfer", "[data-testid=transfer-wizard]", tree_menu(P, "dataTransfer"))
    screen("visual-query", "[data-testid=vqb-tab]", tree_menu(P, "visualQuery"))
    screen("process-list", "[data-testid=process-list-tab]", tree_menu(P, "processList"))
    screen("task-scheduler", "[data-testid=task-scheduler]", tree_menu(P, "scheduler"))
    walk("scheduler-editor-keys", scheduler_editor_keys)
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
print(f"screenshot: {passed} of {len(results)} screens drawn and walks done, kept in {shots}")
sys.exit(status)
