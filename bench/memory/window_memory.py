#!/usr/bin/env python3
"""Memory of the desktop window in use, driven through its real controls
(tests/desktop/window_driver.py) inside an X server:
    window_memory.py <program> <work folder> <interface folder> <floor program> [React page [bundle page [result page]]]
Measures the back-end and WebKit's processes (PSS, RSS and USS from
/proc/PID/smaps_rollup) idle at the connection manager, after the benchmark
table's grid is open and after a SQL editor holds its 1,000,000-row result.
First the floor: floor_window.c (a blank page in a window made with the
program's WebKit settings, of its main window's size) measured alone in the
same X server, then, given the page, the same window drawing it (a heading
rendered by the interface's React: the floor under any screen of ours,
"stage=react_floor"), and, given a page holding the interface's own script
and style sheet with nothing to draw into, that one ("stage=bundle_floor":
what the bundle costs before any screen). Prints one "window_memory stage=..." line per stage,
each with its difference to the floor (and to the React floor), and
    target window_used_pss_mb 200 ratio <PSS after the result / 200 MB> load="<1 5 15 min>"
    target window_over_floor_mb stage=idle limit=25 value=<PSS - floor>
    target window_over_floor_mb stage=result limit=45 value=<PSS - floor>
Each stage line gives anonymous_mb too (and, past the React floor,
anonymous_over_react_floor_mb): the tree's anonymous memory, its heaps,
which other programs running WebKit beside it do not move as they move PSS,
and that of the back-end and of the web process apart
(anonymous_backend_mb=, anonymous_web_mb=).
Each stage line gives backend_cpu_s and web_cpu_s too: the user + system CPU
time the back-end and its web process have used since start.
Each gives x_shm_mb too: the back-end's (or the floor window's) resident
System V shared memory, the window's pixels handed to the X server, one
window-sized buffer per shared-memory block its repaints have used, and
web_engine_rss_mb: the resident pages of the script engine's library in
the web process, which other programs mapping it do not move, and
web_webkit_rss_mb: the same of WebKit's own library, the code our pages'
scripts and features reach.
A stage line counts the processes outside the program that map WebKit too
(webkit_elsewhere=): they take a share of its pages off the program's PSS,
so a figure taken beside them is low; the USS beside it is not.
Last, the floor under the screens themselves ("stage=screens_floor_<stage>"
for idle, grid and result): the document each of those stages showed,
copied as static HTML (screen_copy.js: its elements, texts and style rules,
its scripts left out) and drawn in the floor window. What a stage holds over
its screens' floor is what our code adds to the document it draws:
    window_floor screens stage=<stage> over_react_floor_mb=<floor - React floor>
      anonymous_over_react_floor_mb=<the same, anonymous> ours_over_floor_mb=<stage - floor>
      anonymous_ours_over_floor_mb=<the same, anonymous> anonymous_web_ours_over_floor_mb=<web process's alone>
Given the result page (result_floor.jsx: the React floor with the SQL
editor's CodeMirror holding the query and a plain React table of the rows
in view of a 500-row page of the result), the least a window needs to show what the result stage
shows, measured in that window too ("stage=result_floor"), and
    window_floor result stage=result over_react_floor_mb=<floor - React floor>
      anonymous_over_react_floor_mb=<the same, anonymous> ours_over_floor_mb=<result - floor>
      anonymous_ours_over_floor_mb=<the same, anonymous> anonymous_web_ours_over_floor_mb=<web process's alone>
With QUORSQL_BENCH_MEMORY_AGAIN=1, after the result every tab is closed and
the grid and the result are opened again ("workspace", "closed",
"grid_again" and "result_again" stages), and
    window_memory held stage=result first_opening_mb=<result - workspace>
      second_opening_mb=<result_again - closed> left_after_closing_mb=<closed - workspace>
      anonymous_... the same of the anonymous memory
what the screens hold while open, apart from what their first opening
left for good once closed (the script engine's code of what ran, the high
water of its heap).
With QUORSQL_BENCH_MEMORY_HEAPS=1 each stage of the program is followed by
its malloc heaps apart, read by gdb (heap_arenas.py), one line per arena:
    backend_heaps stage=<stage> arena=<n> system_kb= top_kb= free_kb= free_chunks=
      free_small_kb= resident_kb=<its mapping's RSS> live_kb=<system - top - free>
      held_free_kb=<resident - live: freed pieces no trim returns, less the live
      blocks never written, which count as live but are not resident>
Needs the testenv's QUORSQL_TEST_MYSQL_* variables and the benchmark table.
"""

import json
import os
import shutil
import sys
import time

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(root, "tests", "desktop"))
from bench_profile import bench_profile, open_tree_to_table, row  # noqa: E402
from smaps import mapped_rss_mb  # noqa: E402
from window_driver import DriveError, Driver, mappings, memory, process_tree, sharers  # noqa: E402

binary, work, dist, floor_binary = sys.argv[1:5]
react_page = sys.argv[5] if len(sys.argv) > 5 else None
bundle_page = sys.argv[6] if len(sys.argv) > 6 else None
result_page = sys.argv[7] if len(sys.argv) > 7 else None
env = os.environ
settle = float(env.get("QUORSQL_BENCH_SETTLE", "8"))
# QUORSQL_BENCH_MEMORY_DETAIL=1: each process's largest mappings by PSS (MB) too.
detail = env.get("QUORSQL_BENCH_MEMORY_DETAIL") == "1"
# QUORSQL_BENCH_MEMORY_SMAPS=<folder>: each stage's /proc/PID/smaps of every
# process kept there (<stage>.<command>.smaps), to compare mapping by mapping,
# and the screens' static copies (screens_<stage>.html).
smaps_dir = env.get("QUORSQL_BENCH_MEMORY_SMAPS")
# QUORSQL_BENCH_PROGRAM_ENV="NAME=VALUE ...": settings added to the program's
# environment alone (say, JSC_* settings of its web process), the floors
# keeping the program's own: a paired round of the settings against none.
program_env = dict(a.split("=", 1) for a in env.get("QUORSQL_BENCH_PROGRAM_ENV", "").split())
# QUORSQL_BENCH_MEMORY_WORKSPACE=1: a "workspace" stage too, once the tree
# shows the table and before its grid opens: what the workspace and the tree
# hold apart from the table's grid.
workspace_stage = env.get("QUORSQL_BENCH_MEMORY_WORKSPACE") == "1"
# QUORSQL_BENCH_MEMORY_NO_TABLE=1: the table's grid is never opened, so the
# result stage holds no table tab behind the editor (and no grid stage is
# measured): what that tab costs the result, its leftovers included.
no_table = env.get("QUORSQL_BENCH_MEMORY_NO_TABLE") == "1"
# QUORSQL_BENCH_MEMORY_HEAPS=1: after each stage of the program, its malloc
# heaps apart (heap_arenas.py under gdb, once the stage is measured): what
# each holds live and what it keeps resident beyond that.
heaps = env.get("QUORSQL_BENCH_MEMORY_HEAPS") == "1"
# QUORSQL_BENCH_MEMORY_AGAIN=1: after the result, every tab is closed
# ("closed") and the table's grid and the SQL editor's result are opened a
# second time ("grid_again", "result_again"): what each screen holds while
# open (its second opening's cost) apart from what its first opening left
# for good (the script engine's code of what ran, its heap's high water).
again = env.get("QUORSQL_BENCH_MEMORY_AGAIN") == "1" and not no_table


def keep_smaps(pid, stage):
    if not smaps_dir:
        return
    os.makedirs(smaps_dir, exist_ok=True)
    for p, comm in process_tree(pid):
        try:
            with open(f"/proc/{p}/smaps") as f, open(os.path.join(smaps_dir, f"{stage}.{comm}.smaps"), "w") as out:
                out.write(f.read())
        except OSError:
            pass
conn, db, table, C, P, T = bench_profile("bench-memory", "Memory bench")


def print_heaps(pid, stage):
    """One "backend_heaps" line per malloc arena of the back-end: its size,
    top and free chunks (read by gdb), the resident KB of its mapping, what
    it holds live (size - top - free; chunks in a thread's own cache count
    as live) and what it keeps resident beyond that (held_free_kb; below
    zero where live blocks were never written and so are not resident)."""
    import subprocess
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "heap_arenas.py")
    try:
        out = subprocess.run(["gdb", "-p", str(pid), "-batch", "-nx", "-x", script],
                             capture_output=True, text=True, timeout=120).stdout
    except (OSError, subprocess.TimeoutExpired) as e:
        print(f"backend_heaps stage={stage} unreadable: {e}", flush=True)
        return
    spans = []
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            head = line.split(None, 1)[0]
            if "-" in head and not head.endswith(":"):
                lo, hi = (int(x, 16) for x in head.split("-"))
                spans.append([lo, hi, 0])
            elif head == "Rss:" and spans:
                spans[-1][2] = int(line.split()[1])
    found = False
    for line in out.splitlines():
        if line == "arenas unreadable":
            print(f"backend_heaps stage={stage} unreadable: no symbols of glibc's allocator", flush=True)
            return
        if not line.startswith("arena="):
            continue
        found = True
        v = dict(item.split("=", 1) for item in line.split())
        base = int(v["base"], 16)
        resident = next((kb for lo, hi, kb in spans if lo <= base < hi), 0)
        live = int(v["system_kb"]) - int(v["top_kb"]) - int(v["free_kb"])
        print(f"backend_heaps stage={stage} arena={v['arena']} system_kb={v['system_kb']} top_kb={v['top_kb']} "
              f"free_kb={v['free_kb']} free_chunks={v['free_chunks']} free_small_kb={v['free_small_kb']} "
              f"resident_kb={resident} live_kb={live} held_free_kb={resident - live}", flush=True)
    if not found:
        print(f"backend_heaps stage={stage} unreadable: gdb gave no arenas", flush=True)


def measure_floor(stage, page=None):
    """The floor window's PSS (MB) alone, after its page (blank without one)
    has loaded, its anonymous memory (MB) and that of each side apart."""
    import subprocess
    folder = os.path.join(work, stage)
    os.makedirs(folder, mode=0o700, exist_ok=True)
    proc = subprocess.Popen([floor_binary, folder] + ([page] if page else []), stdout=subprocess.PIPE, text=True)
    try:
        line = proc.stdout.readline()
        if "floor ready" not in line:
            raise DriveError(f"the floor window did not load its page ({stage})")
        time.sleep(settle)
        g = memory(proc.pid)
        shm = x_shm_mb(proc.pid)
        engine = web_engine_rss_mb(proc.pid)
        webkit_code = web_engine_rss_mb(proc.pid, "libwebkit2gtk")
        sides = anonymous_by_process(proc.pid)
        anon = sum(sides.values())
        shared = sharers(proc.pid)
        keep_smaps(proc.pid, stage)
        if detail:
            for pid, comm in process_tree(proc.pid):
                print(f"  {comm}: " + ", ".join(f"{n} {k / 1024:.1f}" for n, k in mappings(pid)), flush=True)
    finally:
        proc.terminate()
        proc.wait(timeout=30)
    mb = lambda kib: kib / 1024  # noqa: E731
    total = g["backend"][0] + g["web"][0] + g["network"][0] + g["other"][0]
    print(f"window_memory stage={stage} window_pss_mb={mb(g['backend'][0]):.1f} "
          f"web_pss_mb={mb(g['web'][0]):.1f} network_pss_mb={mb(g['network'][0]):.1f} "
          f"total_pss_mb={mb(total):.1f} total_uss_mb={mb(sum(v[3] for v in g.values())):.1f} "
          f"anonymous_mb={anon:.1f} anonymous_backend_mb={sides['backend']:.1f} anonymous_web_mb={sides['web']:.1f} "
          f"x_shm_mb={shm:.1f} web_engine_rss_mb={engine:.1f} web_webkit_rss_mb={webkit_code:.1f} processes={sum(v[2] for v in g.values())} webkit_elsewhere={shared}", flush=True)
    return mb(total), anon, sides


floor_mb = None
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "screen_copy.js")) as f:
    screen_copy = f.read()
# Each stage's document as static HTML, and what the stage measured.
screens = {}
measured = {}
react_floor_mb = None
react_floor_anon = None
bundle_floor_mb = None
bundle_floor_anon = None
result_floor = None


def x_shm_mb(pid):
    """The window's pixels handed to the X server: the process's resident
    System V shared memory (MB), one window-sized buffer per block GTK's
    uploads have used."""
    return mapped_rss_mb(pid, "/SYSV")


def web_engine_rss_mb(pid, library="libjavascriptcoregtk"):
    """Resident pages (MB) of the script engine's library (or another) in
    the web processes below `pid`: its compilers' code, which RSS counts
    whoever else maps the library, where PSS and USS move with them."""
    return sum(mapped_rss_mb(p, library) for p, comm in process_tree(pid) if comm.startswith("WebKitWebProces"))


def anonymous_by_process(pid):
    """The anonymous memory (MB), heaps, JS and page memory, which no other
    program shares, so other WebKit programs running beside it do not move
    this figure as they move PSS and USS: of the back-end (the process itself), of
    WebKit's web processes and of the rest below it, apart: which side a
    change of the page or of the back-end moved."""
    out = {"backend": 0.0, "web": 0.0, "rest": 0.0}
    for p, comm in process_tree(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Anonymous:"):
                        side = "backend" if p == pid else "web" if comm.startswith("WebKitWebProces") else "rest"
                        out[side] += int(line.split()[1]) / 1024
        except (OSError, ValueError):
            pass
    return out


def cpu_seconds(pid):
    """User + system CPU time (s) the process has used so far, and that of
    its web process: load moves it far less than it moves wall time."""
    def of(p):
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        except (OSError, ValueError, IndexError):
            return 0.0
    web = sum(of(p) for p, comm in process_tree(pid) if comm.startswith("WebKitWebProces"))
    return of(pid), web


def measure(drv, stage):
    time.sleep(settle)
    cpu, web_cpu = cpu_seconds(drv.proc.pid)
    g = memory(drv.proc.pid)
    shm = x_shm_mb(drv.proc.pid)
    engine = web_engine_rss_mb(drv.proc.pid)
    webkit_code = web_engine_rss_mb(drv.proc.pid, "libwebkit2gtk")
    sides = anonymous_by_process(drv.proc.pid)
    anon = sum(sides.values())
    shared = sharers(drv.proc.pid)
    keep_smaps(drv.proc.pid, stage)
    mb = lambda kib: kib / 1024  # noqa: E731
    webkit = g["web"][0] + g["network"][0]
    total = g["backend"][0] + webkit + g["other"][0]
    print(f"window_memory stage={stage} backend_pss_mb={mb(g['backend'][0]):.1f} "
          f"web_pss_mb={mb(g['web'][0]):.1f} network_pss_mb={mb(g['network'][0]):.1f} "
          f"webkit_pss_mb={mb(webkit):.1f} other_pss_mb={mb(g['other'][0]):.1f} "
          f"total_pss_mb={mb(total):.1f} backend_rss_mb={mb(g['backend'][1]):.1f} "
          f"webkit_rss_mb={mb(g['web'][1] + g['network'][1]):.1f} "
          f"total_uss_mb={mb(sum(v[3] for v in g.values())):.1f} x_shm_mb={shm:.1f} "
          f"web_engine_rss_mb={engine:.1f} web_webkit_rss_mb={webkit_code:.1f} "
          f"processes={sum(v[2] for v in g.values())} webkit_elsewhere={shared} "
          f"backend_cpu_s={cpu:.2f} web_cpu_s={web_cpu:.2f} "
          f"over_floor_mb={mb(total) - floor_mb:.1f}"
          + (f" over_react_floor_mb={mb(total) - react_floor_mb:.1f}" if react_floor_mb else "")
          + f" anonymous_mb={anon:.1f} anonymous_backend_mb={sides['backend']:.1f} anonymous_web_mb={sides['web']:.1f}"
          + (f" anonymous_over_react_floor_mb={anon - react_floor_anon:.1f}" if react_floor_mb else "")
          + (f" over_bundle_floor_mb={mb(total) - bundle_floor_mb:.1f}"
             f" anonymous_over_bundle_floor_mb={anon - bundle_floor_anon:.1f}" if bundle_floor_mb else ""), flush=True)
    if shared:
        # Their share of WebKit's pages is taken off ours: the PSS above is
        # lower than a quiet machine gives, the USS is not.
        print(f"[memory-bench] {shared} other process(es) map WebKit now: PSS reads low at stage {stage}", flush=True)
    if detail:
        for pid, comm in process_tree(drv.proc.pid):
            print(f"  {comm}: " + ", ".join(f"{n} {k / 1024:.1f}" for n, k in mappings(pid)), flush=True)
    if heaps:
        print_heaps(drv.proc.pid, stage)
    return total, anon, sides


def copy_screens(drv, stage):
    """Keeps the document the stage shows as static HTML, for its floor;
    taken once the stage is measured, so the copying is not in its figure."""
    page = os.path.join(work, f"screens_{stage}.html")
    with open(page, "w") as f:
        f.write(drv.js(screen_copy, timeout=60))
    screens[stage] = page
    if smaps_dir:
        # Kept beside the smaps: a floor page to take apart by hand.
        shutil.copy(page, smaps_dir)


try:
    floor_mb = measure_floor("floor")[0]
    if react_page:
        react_floor_mb, react_floor_anon, _ = measure_floor("react_floor", react_page)
    if bundle_page:
        bundle_floor_mb, bundle_floor_anon, _ = measure_floor("bundle_floor", bundle_page)
    if result_page:
        result_floor = measure_floor("result_floor", result_page)
except DriveError as e:
    print(f"[memory-bench] {e}", file=sys.stderr)
    sys.exit(1)
# The connection is saved by a run of its own: the measured run starts with
# it as a user's program does, its page loaded once. A reload to show it
# left the first page's garbage in the web process (about 5 MB at idle).
status = 1
try:
    setup = Driver(binary, work, dist, program_env)
    try:
        setup.wait_page("main")
        setup.ipc("save_connection", {"conn": conn})
    finally:
        setup.stop()
except DriveError as e:
    print(f"[memory-bench] the connection could not be saved: {e}", file=sys.stderr)
    sys.exit(1)
drv = Driver(binary, work, dist, program_env)
try:
    drv.wait_page("main")
    drv.window("main")
    drv.until("connection manager", f"!h.q('[data-testid=splash]') && h.find('[data-testid=conn-card]', {json.dumps(conn['name'])})")
    measured["idle"] = measure(drv, "idle")
    idle = measured["idle"][0]
    copy_screens(drv, "idle")

    def open_grid():
        drv.click(row(T), button=3)
        drv.click('[data-testid=tree-menu] [data-action="openData"]')
        drv.until("grid rows", "h.find('[data-testid=table-data] tr[data-row=\"0\"]')", 120)

    def open_result():
        drv.click("[data-testid=tb-new-query]")
        drv.type_sql(".tab-screen:not(.hidden) [data-testid=sql-code-editor]", f"SELECT * FROM {db}.{table}")
        if detail:
            measure(drv, "editor")
        t0 = time.time()
        drv.click(".tab-screen:not(.hidden) [data-testid=sql-run]")
        drv.until("run end", "h.find('[data-testid=sql-grid-scroll]') && !h.find('[data-testid=sql-running]')", 600)
        shown = drv.js("return h.find('.tab-screen:not(.hidden) [data-testid=sql-editor-tab]').textContent.match(/1[.,\\s]?000[.,\\s]?000/)?.[0] ?? null;")
        print(f"window_memory result_seconds={time.time() - t0:.1f} rows_total_shown={shown}", flush=True)
        if not shown:
            raise DriveError("the editor does not show a 1,000,000-row result")

    drv.click("[data-testid=conn-card]", conn["name"])
    drv.until("workspace", "h.find('[data-testid=workspace]')")
    open_tree_to_table(drv, C, P, T, 3, 30)
    if workspace_stage or again:
        measured["workspace"] = measure(drv, "workspace")
    if not no_table:
        open_grid()
        measured["grid"] = measure(drv, "grid")
        copy_screens(drv, "grid")

    open_result()
    measured["result"] = measure(drv, "result")
    total = measured["result"][0]
    copy_screens(drv, "result")
    if detail:
        print("  page: " + json.dumps(drv.js("return { nodes: document.getElementsByTagName('*').length, "
                                           "loaded: h.all('[data-testid=sql-grid-scroll]').map((e) => e.dataset.loaded) };")))
    if again:
        # Closing a tab with a result asks first; the answer closes it.
        while n := drv.js("return h.all('[data-testid=tab-close]').length;"):
            drv.click("[data-testid=tab-close]")
            drv.until("tab closed or asked", f"h.q('[data-testid=dialog-ok]') || h.all('[data-testid=tab-close]').length < {n}")
            if drv.js("return !!h.q('[data-testid=dialog-ok]');"):
                drv.click("[data-testid=dialog-ok]")
            drv.until("tab closed", f"!h.q('[data-testid=queued-dialog]') && h.all('[data-testid=tab-close]').length < {n}")
        closed = measure(drv, "closed")
        open_grid()
        measure(drv, "grid_again")
        open_result()
        result_again = measure(drv, "result_again")
        mb = lambda kib: kib / 1024  # noqa: E731
        # Both openings start from the workspace with no tab: the first's
        # excess over the second is what it left for good.
        ws = measured["workspace"]
        print(f"window_memory held stage=result first_opening_mb={mb(measured['result'][0] - ws[0]):.1f} "
              f"second_opening_mb={mb(result_again[0] - closed[0]):.1f} "
              f"left_after_closing_mb={mb(closed[0] - ws[0]):.1f} "
              f"anonymous_first_opening_mb={measured['result'][1] - ws[1]:.1f} "
              f"anonymous_second_opening_mb={result_again[1] - closed[1]:.1f} "
              f"anonymous_left_after_closing_mb={closed[1] - ws[1]:.1f}", flush=True)
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    print(f'target window_used_pss_mb 200 ratio {total / 1024 / 200:.3f} load="{load}"')
    print(f'target window_over_floor_mb stage=idle limit=25 value={idle / 1024 - floor_mb:.1f} '
          f'floor_mb={floor_mb:.1f} load="{load}"')
    print(f'target window_over_floor_mb stage=result limit=45 value={total / 1024 - floor_mb:.1f} '
          f'floor_mb={floor_mb:.1f} load="{load}"')
    status = 0
except DriveError as e:
    print(f"[memory-bench] the window in use did not get through: {e}", file=sys.stderr)
finally:
    drv.stop()
# The screens' floors, each measured alone once the program has gone.
try:
    if result_floor and "result" in measured:
        pss, anon, sides = result_floor
        total, used_anon, used_sides = measured["result"]
        print("window_floor result stage=result"
              + (f" over_react_floor_mb={pss - react_floor_mb:.1f}"
                 f" anonymous_over_react_floor_mb={anon - react_floor_anon:.1f}" if react_floor_mb else "")
              + f" ours_over_floor_mb={total / 1024 - pss:.1f} anonymous_ours_over_floor_mb={used_anon - anon:.1f}"
              f" anonymous_web_ours_over_floor_mb={used_sides['web'] - sides['web']:.1f}", flush=True)
    for stage, page in screens.items():
        pss, anon, sides = measure_floor(f"screens_floor_{stage}", page)
        total, used_anon, used_sides = measured[stage]
        print(f"window_floor screens stage={stage}"
              + (f" over_react_floor_mb={pss - react_floor_mb:.1f}"
                 f" anonymous_over_react_floor_mb={anon - react_floor_anon:.1f}" if react_floor_mb else "")
              + f" ours_over_floor_mb={total / 1024 - pss:.1f} anonymous_ours_over_floor_mb={used_anon - anon:.1f}"
              f" anonymous_web_ours_over_floor_mb={used_sides['web'] - sides['web']:.1f}", flush=True)
except DriveError as e:
    print(f"[memory-bench] {e}", file=sys.stderr)
    status = 1
sys.exit(status)
