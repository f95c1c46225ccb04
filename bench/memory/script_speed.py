#!/usr/bin/env python3
"""Speed of the screens in the desktop window itself, under WebKit's own
script engine (bench/editor, bench/resultgrid and bench/sidebar drive the
interface in headless Chromium, whose engine no JSC_* setting reaches):
    script_speed.py <program> <work folder> <interface folder> <label> [NAME=VALUE...]
Starts the program with the settings given added to its environment, and
times through the real interface what those benches time: the tree opening
the benchmark database's tables, the table's grid opening, a 1,000,000-row
result in a SQL editor, three seconds of frames while its grid scrolls at a
wheel's pace with far jumps (the editor bench's walk), and Ctrl+End to the
last row drawn after a walk through the middle (the result grid bench's).
Prints one line:
    script_speed label=<label> tree_ms= grid_ms= result_ms= frame_p50_ms=
      frame_p95_ms= frame_max_ms= frames= ctrl_end_ms= web_cpu_s= backend_cpu_s=
      jsc="<the JSC_* settings the web process holds>" load="<1 5 15 min>"
web_cpu_s and backend_cpu_s: user + system time of the web process and of
the back-end from the tree's opening to the end, which other programs on
the machine move far less than they move the wall-clock figures.
Needs the testenv's QUORSQL_TEST_MYSQL_* variables and the benchmark table.
"""

import json
import os
import sys
import time

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(root, "tests", "desktop"))
from bench_profile import bench_profile, row  # noqa: E402
from window_driver import DriveError, Driver, process_tree  # noqa: E402

binary, work, dist, label = sys.argv[1:5]
extra = dict(a.split("=", 1) for a in sys.argv[5:])
env = os.environ
conn, db, table, C, P, T = bench_profile("bench-speed", "Speed bench")
TICK = os.sysconf("SC_CLK_TCK")


def cpu_s(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def web_pid(pid):
    for p, comm in process_tree(pid):
        if comm.startswith("WebKitWebProces"):
            return p
    raise DriveError("no web process")


def jsc_settings(pid):
    with open(f"/proc/{pid}/environ", "rb") as f:
        pairs = [v.decode() for v in f.read().split(b"\0") if v.startswith(b"JSC_")]
    return " ".join(sorted(pairs))


def timed(drv, what, js, timeout=120):
    t0 = time.time()
    drv.until(what, js, timeout)
    return (time.time() - t0) * 1000


# In the page: the editor bench's three seconds of frames.
FRAMES = """
const el = h.find('.tab-screen:not(.hidden) [data-testid=sql-grid-scroll]');
return await new Promise((resolve) => {
  const deltas = [];
  let last = performance.now();
  const start = last;
  const step = () => {
    const now = performance.now();
    deltas.push(now - last);
    last = now;
    el.scrollTop += deltas.length % 60 === 0 ? 26 * 50000 : 26 * 60;
    if (now - start < 3000) requestAnimationFrame(step);
    else {
      deltas.shift();
      const sorted = [...deltas].sort((a, b) => a - b);
      const pct = (p) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];
      resolve({ frames: deltas.length, p50: pct(0.5), p95: pct(0.95), max: sorted[sorted.length - 1] });
    }
  };
  requestAnimationFrame(step);
});
"""

# In the page: the result grid bench's walk through the middle, back to the
# top, then Ctrl+End timed until the last row's cells are drawn.
CTRL_END = """
const el = h.find('.tab-screen:not(.hidden) [data-testid=sql-grid-scroll]');
const total = 1000000;
const frame = () => new Promise((r) => requestAnimationFrame(r));
const drawn = (key) => {
  const first = el.querySelector('tbody tr[data-row]');
  return first && !el.querySelector('tbody tr[data-wait]') && Math.abs(Number(first.dataset.row) - Math.max(0, key - 20)) <= 40;
};
for (let i = 0; i < 10; i++) {
  const key = 150000 + i * 500;
  el.scrollTop = (key / total) * (el.scrollHeight - el.clientHeight);
  const t0 = performance.now();
  await frame();
  while (!drawn(key)) {
    if (performance.now() - t0 > 10000) throw new Error('rows near ' + key + ' not drawn');
    await frame();
  }
}
el.scrollTop = 0;
for (let t0 = performance.now(); !drawn(0); await frame())
  if (performance.now() - t0 > 10000) throw new Error('the top is not drawn');
return await new Promise((resolve, reject) => {
  const lastRow = total - 1;
  const t0 = performance.now();
  el.dispatchEvent(new KeyboardEvent('keydown', { key: 'End', code: 'End', ctrlKey: true, bubbles: true, cancelable: true }));
  const poll = () => {
    const tr = el.querySelector('tr[data-row="' + lastRow + '"]');
    if (tr && tr.querySelectorAll('td')[1]?.textContent === String(lastRow + 1)) resolve(performance.now() - t0);
    else if (performance.now() - t0 > 10000) reject(new Error('last row not drawn'));
    else requestAnimationFrame(poll);
  };
  poll();
});
"""

os.makedirs(work, mode=0o700, exist_ok=True)
setup = Driver(binary, work, dist, extra)
try:
    setup.wait_page("main")
    setup.ipc("save_connection", {"conn": conn})
finally:
    setup.stop()
drv = Driver(binary, work, dist, extra)
try:
    drv.wait_page("main")
    drv.window("main")
    drv.until("connection manager", f"!h.q('[data-testid=splash]') && h.find('[data-testid=conn-card]', {json.dumps(conn['name'])})")
    web = web_pid(drv.proc.pid)
    jsc = jsc_settings(web)
    web0, back0 = cpu_s(web), cpu_s(drv.proc.pid)

    drv.click("[data-testid=conn-card]", conn["name"])
    drv.until("workspace", "h.find('[data-testid=workspace]')")
    tree_ms = 0.0
    for node, child in ((C, P), (P, f"{P}::tables"), (f"{P}::tables", T)):
        try:
            drv.until(child, f"h.find({json.dumps(row(child))})", 3)
        except DriveError:
            drv.click(row(node))
            tree_ms += timed(drv, child, f"h.find({json.dumps(row(child))})", 30)
    drv.click(row(T), button=3)
    drv.click('[data-testid=tree-menu] [data-action="openData"]')
    grid_ms = timed(drv, "grid rows", "h.find('[data-testid=table-data] tr[data-row=\"0\"]')")

    drv.click("[data-testid=tb-new-query]")
    drv.type_sql(".tab-screen:not(.hidden) [data-testid=sql-code-editor]", f"SELECT * FROM {db}.{table}")
    drv.click(".tab-screen:not(.hidden) [data-testid=sql-run]")
    result_ms = timed(drv, "run end", "h.find('[data-testid=sql-grid-scroll]') && !h.find('[data-testid=sql-running]')", 600)
    drv.until("first row", "h.find('.tab-screen:not(.hidden) [data-testid=sql-grid-scroll] tr[data-row=\"0\"]')", 60)
    f = drv.js(FRAMES, timeout=60)
    ctrl_end_ms = drv.js(CTRL_END, timeout=180)
    web_cpu, back_cpu = cpu_s(web) - web0, cpu_s(drv.proc.pid) - back0
    with open("/proc/loadavg") as lf:
        load = " ".join(lf.read().split()[:3])
    print(f"script_speed label={label} tree_ms={tree_ms:.0f} grid_ms={grid_ms:.0f} result_ms={result_ms:.0f} "
          f"frame_p50_ms={f['p50']:.1f} frame_p95_ms={f['p95']:.1f} frame_max_ms={f['max']:.1f} frames={f['frames']} "
          f"ctrl_end_ms={ctrl_end_ms:.0f} web_cpu_s={web_cpu:.2f} backend_cpu_s={back_cpu:.2f} "
          f'jsc="{jsc}" load="{load}"', flush=True)
except DriveError as e:
    print(f"[script-speed] the window in use did not get through ({label}): {e}", file=sys.stderr)
    sys.exit(1)
finally:
    drv.stop()
