#!/usr/bin/env python3
"""Pages drawn in the floor window, each measured alone, in rounds:
    floor_pages.py <floor program> <work folder> <rounds> <page or http:// address>...
Each round loads every page in turn (a fresh window each time, so one page's
leftovers are not the next one's), waits for it to settle and prints
    floor_page round=<n> page=<name> web_anonymous_mb=<the web process's anonymous memory>
      web_webkit_rss_mb=<its resident pages of libwebkit2gtk> network_rss_mb=<the network process's RSS>
then, for each page, its figures over all rounds. Taking one piece away from
a screen's static copy (bench/memory/run keeps them beside the smaps) and
measuring both in the same rounds says what that piece holds: the web
process's anonymous memory moves by what the document holds, where PSS moves
with other programs mapping WebKit.
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "tests", "desktop"))
from window_driver import process_tree  # noqa: E402
from smaps import mapped_rss_mb  # noqa: E402

floor_binary, work, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
pages = sys.argv[4:]
settle = float(os.environ.get("QUORSQL_BENCH_SETTLE", "8"))


def field(path, name):
    """The sum (MB) of the lines `name` (in kB) of an smaps file."""
    kb = 0
    with open(path) as f:
        for line in f:
            if line.startswith(name):
                kb += int(line.split()[1])
    return kb / 1024


def measure(page, folder):
    os.makedirs(folder, mode=0o700, exist_ok=True)
    proc = subprocess.Popen([floor_binary, folder, page], stdout=subprocess.PIPE, text=True)
    try:
        if "floor ready" not in proc.stdout.readline():
            raise SystemExit(f"floor_pages: the floor window did not load {page}")
        time.sleep(settle)
        out = {"web_anonymous_mb": 0.0, "web_webkit_rss_mb": 0.0, "network_rss_mb": 0.0}
        for pid, comm in process_tree(proc.pid):
            if comm.startswith("WebKitWebProces"):
                out["web_anonymous_mb"] += field(f"/proc/{pid}/smaps_rollup", "Anonymous:")
                out["web_webkit_rss_mb"] += mapped_rss_mb(pid, "libwebkit2gtk")
            elif comm.startswith("WebKitNetworkPr"):
                out["network_rss_mb"] += field(f"/proc/{pid}/smaps_rollup", "Rss:")
        return out
    finally:
        proc.terminate()
        proc.wait(timeout=30)


names = [os.path.basename(p.rstrip("/")) or p for p in pages]
seen = {i: [] for i in range(len(pages))}
for r in range(rounds):
    for i, page in enumerate(pages):
        m = measure(page, os.path.join(work, f"r{r}-p{i}"))
        seen[i].append(m)
        print(f"floor_page round={r} page={names[i]} " + " ".join(f"{k}={v:.1f}" for k, v in m.items()), flush=True)
for i, runs in seen.items():
    print(f"floor_page page={names[i]} " + " ".join(f"{k}=" + ",".join(f"{m[k]:.1f}" for m in runs) for k in runs[0]), flush=True)
