#!/usr/bin/env python3
"""The program's own functions that run from start-up until the window sits
idle, then those that a table's grid and a query's result run, for
src/app/startup_order.txt (bench/memory/startup_order runs it in a private
X server):
    startup_order.py <program> <work folder> <list to write> [seconds]
Two runs under callgrind: a first start (no saved connection, the page from
the program's own asset server) left for <seconds> (default 60), and a start
with a saved MariaDB connection driven as the memory bench drives it
(tests/desktop/window_driver.py) until its card shows and has settled, its
profile taken there, then on through the benchmark table's grid and a
SQL editor's result of a few thousand of its rows (the code a
1,000,000-row result runs, in less time under callgrind). Every function of
the program's object that ran by idle is listed first, then the rest, each
group by symbol name."""

import glob
import os
import re
import subprocess
import sys
import time

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(root, "tests", "desktop"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_profile import bench_profile, open_tree_to_table, row  # noqa: E402
from window_driver import Driver  # noqa: E402

program, work, out = (os.path.realpath(sys.argv[1]), sys.argv[2], sys.argv[3])
seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 60
dist = os.path.join(root, "ui", "dist")


def wrapper(profile):
    """A program that runs ours under callgrind, writing `profile`."""
    path = os.path.join(work, os.path.basename(profile) + ".sh")
    with open(path, "w") as f:
        f.write("#!/bin/sh\nexec valgrind --tool=callgrind --dump-instr=no --demangle=no "
                f"--callgrind-out-file={profile} {program} \"$@\" 2>>{profile}.log\n")
    os.chmod(path, 0o755)
    return path


def first_start(profile):
    data = os.path.join(work, "first-start")
    os.makedirs(data, mode=0o700, exist_ok=True)
    env = dict(os.environ, XDG_DATA_HOME=data, DBUS_SESSION_BUS_ADDRESS=f"unix:path={work}/no-bus")
    env.pop("QUORSQL_SHELL", None)
    proc = subprocess.Popen([wrapper(profile)], env=env, stdout=subprocess.DEVNULL)
    time.sleep(seconds)
    proc.terminate()
    proc.wait(timeout=120)


def saved_connection(profile):
    folder = os.path.join(work, "saved")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    conn, db, table, C, P, T = bench_profile("startup-order", "Start-up order")
    setup = Driver(program, folder, dist)
    try:
        setup.wait_page("main")
        setup.ipc("save_connection", {"conn": conn})
    finally:
        setup.stop()
    drv = Driver(wrapper(profile), folder, dist)
    try:
        drv.wait_page("main", timeout=300)
        drv.until("connection manager", "!h.q('[data-testid=splash]') && h.find('[data-testid=conn-card]')", 300)
        time.sleep(20)
        # The idle part of the profile, apart from what follows.
        subprocess.run(["callgrind_control", "--dump=idle", str(drv.proc.pid)], check=True,
                       stdout=subprocess.DEVNULL)
        drv.click("[data-testid=conn-card]", conn["name"])
        drv.until("workspace", "h.find('[data-testid=workspace]')", 300)
        open_tree_to_table(drv, C, P, T, 10, 300)
        drv.click(row(T), button=3)
        drv.click('[data-testid=tree-menu] [data-action="openData"]')
        drv.until("grid rows", "h.find('[data-testid=table-data] tr[data-row=\"0\"]')", 300)
        drv.click("[data-testid=tb-new-query]")
        drv.type_sql(".tab-screen:not(.hidden) [data-testid=sql-code-editor]", f"SELECT * FROM {db}.{table} LIMIT 5000")
        drv.click(".tab-screen:not(.hidden) [data-testid=sql-run]")
        drv.until("run end", "h.find('[data-testid=sql-grid-scroll]') && !h.find('[data-testid=sql-running]')", 600)
        time.sleep(10)
    finally:
        drv.stop()


def ran(profile):
    """The names of the functions of our object that callgrind saw run;
    its names are compressed: "(id) name" once, "(id)" after."""
    names, objects, current, out = {}, {}, None, set()
    entry = re.compile(r"(c?ob|c?fn)=\((\d+)\)(?: (.*))?")
    with open(profile, errors="replace") as f:
        for line in f:
            m = entry.match(line.rstrip("\n"))
            if not m:
                continue
            kind, key, name = m.groups()
            table = objects if kind.endswith("ob") else names
            if name:
                table[key] = name
            if kind == "ob":
                current = objects.get(key)
            elif kind == "fn" and current == program:
                out.add(names[key])
    return out


first = os.path.join(work, "first-start.callgrind")
saved = os.path.join(work, "saved.callgrind")
first_start(first)
idle, later = ran(first), set()
if os.environ.get("QUORSQL_TEST_MYSQL_HOST"):
    saved_connection(saved)
    # callgrind_control's dump is the part numbered 1, the rest at exit.
    parts = sorted(glob.glob(saved + "*"))
    idle |= ran(next(p for p in parts if p.endswith(".1")))
    for p in parts:
        if not p.endswith((".1", ".log")):
            later |= ran(p)
else:
    print("[startup-order] no QUORSQL_TEST_MYSQL_* variables: the saved connection, grid and result are left out")
# Only names the program defines as code: the link places each one's
# section (one per function) by this list.
defined = set()
nm = subprocess.run(["nm", "--defined-only", program], capture_output=True, text=True, check=True)
for line in nm.stdout.splitlines():
    parts = line.split()
    if len(parts) == 3 and parts[1] in "tTwW":
        defined.add(parts[2])
listed = sorted(idle & defined) + sorted((later - idle) & defined)
with open(out, "w") as f:
    f.write("\n".join(listed) + "\n")
print(f"[startup-order] {len(idle & defined)} of the program's {len(defined)} functions ran by idle, "
      f"{len((later - idle) & defined)} more after; written to {out}")
