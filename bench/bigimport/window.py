#!/usr/bin/env python3
"""A large CSV through the import wizard of the real desktop window (WebKitGTK
under an X server), the file chosen in the window's own file dialog:
    window.py <program> <work folder> <interface folder> <csv> <engine>
The CSV's ".counts" lies beside it (rows, sum of ids, bytes). Drives the
window through tests/desktop/window_driver.py, types the path into the
dialog (ctrl+L), and samples the resident memory of WebKit's web processes
from /proc while the import runs. Prints the seconds, the web processes'
memory over idle (their RSS peak while importing, minus their RSS before the
wizard opened; "target window_page_over_idle_mb 150 ratio ...") and whether
the rows on the server equal the file's. Needs the testenv's QUORSQL_TEST_*
variables of the engine.
"""

import json
import os
import subprocess
import sys
import threading
import time

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(root, "tests", "desktop"))
from window_driver import DriveError, Driver, memory  # noqa: E402

binary, work, dist, csv, engine = sys.argv[1:6]
env = os.environ
prefix = {"postgres": "QUORSQL_TEST_PG_", "mariadb": "QUORSQL_TEST_MYSQL_"}[engine]
if not env.get(prefix + "HOST"):
    print(f"no test server for {engine} ({prefix}* not set)", file=sys.stderr)
    sys.exit(1)
conn = {
    "id": "bench-bigimport", "name": "Big import bench", "db_type": engine,
    "host": env[prefix + "HOST"], "port": int(env[prefix + "PORT"]),
    "username": env[prefix + "USER"], "password": env[prefix + "PASSWORD"],
    "database": env[prefix + "DATABASE"],
}
database = conn["database"]
table = "bench_bigimport"
rows, id_sum, size = open(csv + ".counts").read().split()
settle = float(env.get("QUORSQL_BENCH_SETTLE", "5"))


def web_kb(pid):
    """RSS and PSS (KiB) of WebKit's web processes under the program."""
    g = memory(pid)["web"]
    return g[1], g[0]


def sql(drv, text):
    return drv.ipc("execute_query", {"conn": conn, "database": database, "sql": text}, timeout=600)


def choose_in_dialog(drv, before, path):
    """Types `path` into the file dialog that opened over the window."""
    for _ in range(100):
        ids = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(drv.proc.pid),
                              "--name", ".*"], capture_output=True, text=True).stdout.split()
        if [i for i in ids if i not in before]:
            break
        time.sleep(0.2)
    else:
        raise DriveError("no file dialog opened")
    time.sleep(1)
    drv.key("ctrl+l")
    time.sleep(0.3)
    drv.type(path)
    time.sleep(0.5)
    drv.key("Return")


drv = Driver(binary, work, dist)
status = 1
try:
    drv.wait_page("main")
    drv.window("main")
    drv.ipc("save_connection", {"conn": conn})
    sql(drv, f"DROP TABLE IF EXISTS {table}")
    drv.reload()
    drv.until("connection manager", f"!h.q('[data-testid=splash]') && h.find('[data-testid=conn-card]', {json.dumps(conn['name'])})")
    drv.click("[data-testid=conn-card]", conn["name"])
    drv.until("workspace", "h.find('[data-testid=workspace]')")
    db_row = "[data-testid=database-tree] [data-testid=tree-row]"
    drv.until("database row", f"h.find({json.dumps(db_row)}, {json.dumps(database)})", 30)
    drv.click(db_row, database)
    time.sleep(settle)
    idle_rss, idle_pss = web_kb(drv.proc.pid)

    drv.click("[data-testid=tb-import]")
    drv.until("wizard", f"document.querySelector('[data-testid=imp-db] option[value={json.dumps(database)}]')", 30)
    before = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(drv.proc.pid),
                             "--name", ".*"], capture_output=True, text=True).stdout.split()
    drv.click("[data-testid=imp-drop]")
    choose_in_dialog(drv, before, csv)
    drv.until("file chosen", f"h.find('[data-testid=imp-drop]', {json.dumps(os.path.basename(csv))})", 60)

    peak = {"rss": idle_rss, "pss": idle_pss}
    sampling = True

    # QUORSQL_BENCH_TRACE=1: the web processes' RSS every second as it runs.
    trace = env.get("QUORSQL_BENCH_TRACE") == "1"

    def sample():
        n = 0
        while sampling:
            rss, pss = web_kb(drv.proc.pid)
            if trace and rss > peak["rss"] + 20 * 1024:
                print(f"bigimport trace t={time.time() - t0:.1f} new_peak_web_rss_mb={rss / 1024:.1f}", flush=True)
            peak["rss"] = max(peak["rss"], rss)
            peak["pss"] = max(peak["pss"], pss)
            n += 1
            if trace and n % 5 == 0:
                print(f"bigimport trace t={time.time() - t0:.0f} web_rss_mb={rss / 1024:.1f}", flush=True)
            time.sleep(0.2)

    sampler = threading.Thread(target=sample, daemon=True)
    t0 = time.time()
    sampler.start()
    drv.click("[data-testid=imp-preview]")
    drv.until("preview", "h.find('[data-testid=imp-found]')", 300)
    drv.click("[data-testid=imp-next]")
    drv.until("target step", "h.find('[data-testid=imp-target-step]')")
    drv.click("[data-testid=imp-table-name]")
    drv.key("ctrl+a")
    drv.type(table)
    drv.until("table name", f"h.find('[data-testid=imp-table-name]').value === {json.dumps(table)}")
    drv.click("[data-testid=imp-import]")
    last = ""
    end = time.time() + 6 * 3600
    while True:
        got = drv.js("const r = h.find('[data-testid=imp-result]'); const p = h.find('[data-testid=imp-progress]');"
                     " return { done: !!r, progress: p ? p.textContent : null,"
                     " counts: r ? h.find('[data-testid=imp-result-counts]')?.textContent : null,"
                     " errors: r ? h.all('[data-testid=imp-result-errors]').map((e) => e.textContent) : [] };")
        if got["progress"]:
            last = got["progress"]
        if got["done"]:
            break
        if time.time() > end:
            raise DriveError("no import result")
        time.sleep(1)
    seconds = time.time() - t0
    sampling = False
    sampler.join()
    counted = sql(drv, f"SELECT COUNT(*), SUM(id) FROM {table}")["rows"][0]
    equal = [str(v) for v in counted] == [rows, id_sum]
    over = (peak["rss"] - idle_rss) / 1024
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    print(f'bigimport mode=window engine={engine} file_mb={int(size) / 1e6:.0f} rows={rows} seconds={seconds:.1f} '
          f'errors={len(got["errors"])} last_progress="{last}"', flush=True)
    print(f"bigimport web_idle_rss_mb={idle_rss / 1024:.1f} web_peak_rss_mb={peak['rss'] / 1024:.1f} "
          f"web_idle_pss_mb={idle_pss / 1024:.1f} web_peak_pss_mb={peak['pss'] / 1024:.1f} "
          f"rows_on_server={counted[0]} sum_ids={counted[1]} rows_equal={'yes' if equal else 'no'}", flush=True)
    for e in got["errors"][:5]:
        print(f"bigimport error: {e}", flush=True)
    print(f'target window_page_over_idle_mb 150 ratio {over / 150:.3f} over_idle_mb={over:.1f} load="{load}"', flush=True)
    sql(drv, f"DROP TABLE IF EXISTS {table}")
    status = 0 if equal and not got["errors"] else 1
except DriveError as e:
    print(f"[bigimport] the window did not get through: {e}", file=sys.stderr)
    try:
        shots = env.get("QUORSQL_BENCH_SHOTS", work)
        os.makedirs(shots, exist_ok=True)
        drv.save(drv.screenshot(), os.path.join(shots, "bigimport-window-failed.png"))
        print(f"[bigimport] the window as it was: {os.path.join(shots, 'bigimport-window-failed.png')}", file=sys.stderr)
    except Exception:  # noqa: BLE001 - the screenshot only helps; the error above is the answer
        pass
finally:
    drv.stop()
sys.exit(status)
