#!/usr/bin/env bash
# Runs inside xvfb-run: starts the real program with its desktop window,
# waits for the window, takes a screenshot of the screen and checks that
# the page is drawn (its background and text colours, not a blank view).
# Usage: window_check.sh <program> <work folder>
set -uo pipefail
binary="$1"
work="$2"
# One SQLite profile, so the workspace can be opened by a click.
mkdir -p -m 700 "$work/data-window/com.quorsql.app"
: > "$work/window.db"
printf '[{"id":"win-1","name":"Window file","db_type":"sqlite","host":"%s","port":0,"username":"","password":""}]' \
  "$work/window.db" > "$work/data-window/com.quorsql.app/connections.json"
env -u QUORSQL_SHELL XDG_DATA_HOME="$work/data-window" "$binary" > "$work/window.out" 2> "$work/window.err" &
pid=$!
found=""
for _ in $(seq 1 150); do
  if xwininfo -root -tree 2>/dev/null | grep -q '"QuorSQL"'; then found=1; break; fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
if [ -z "$found" ]; then
  echo "no window titled QuorSQL appeared"
  cat "$work/window.err"
  kill -TERM "$pid" 2>/dev/null
  exit 1
fi
# The splash plays first; give the page a moment after mapping.
status=1
for _ in $(seq 1 30); do
  sleep 0.5
  import -window root -depth 8 "ppm:$work/shot.ppm" 2>/dev/null || continue
  if python3 - "$work/shot.ppm" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
# Binary PPM: "P6 <w> <h> <max>" then RGB triples.
fields, pos = [], 0
while len(fields) < 4:
    while data[pos:pos+1].isspace(): pos += 1
    start = pos
    while not data[pos:pos+1].isspace(): pos += 1
    fields.append(data[start:pos])
pixels = data[pos+1:]
count = {}
for i in range(0, len(pixels) - 2, 3 * 7):
    px = pixels[i:i+3]
    count[px] = count.get(px, 0) + 1
background = count.get(bytes([0x0d, 0x11, 0x17]), 0)
heading = count.get(bytes([0xe6, 0xed, 0xf3]), 0)
total = sum(count.values())
print(f"screenshot: {len(count)} colours, page background {background * 100 // total}%, text pixels {heading}")
sys.exit(0 if background * 5 > total and heading > 20 else 1)
PY
  then status=0; break; fi
done
[ "$status" -eq 0 ] || echo "the window shows no drawn page"

# A tab dragged down out of the tab bar opens a window of its own. The
# positions follow the stylesheet's fixed layout: the first profile card,
# then the first tab under the title bar and toolbar.
if [ "$status" -eq 0 ]; then
  if ! command -v xdotool >/dev/null; then
    echo "the drag-out check needs xdotool (scripts/setup installs it)"
    status=1
  else
    sleep 3
    # GTK makes a small helper window of the same name; the page is the wide one.
    for w in $(xdotool search --name '^QuorSQL$'); do
      eval "$(xdotool getwindowgeometry --shell "$w")"
      [ "$WIDTH" -ge 900 ] && break
    done
    # The first card of the connection manager, below its title bar and toolbar.
    xdotool mousemove $((X + 120)) $((Y + 150)) click 1
    sleep 1.5
    # The toolbar's New Query button.
    xdotool mousemove $((X + 66)) $((Y + 60)) click 1
    sleep 0.8
    xdotool mousemove $((X + 300)) $((Y + 97)) mousedown 1
    for _ in $(seq 1 12); do
      xdotool mousemove_relative 0 20
      sleep 0.05
    done
    xdotool mouseup 1
    detached=""
    for _ in $(seq 1 50); do
      if xwininfo -root -tree 2>/dev/null | grep -q 'SQL Query'; then detached=1; break; fi
      sleep 0.2
    done
    if [ -n "$detached" ]; then
      echo "detached window: $(xwininfo -root -tree | grep -o '"QuorSQL[^"]*SQL Query"' | head -n1)"
    else
      echo "dragging the tab out opened no detached window"
      import -window root -depth 8 "png:$work/drag.png" 2>/dev/null
      status=1
    fi
  fi
fi
kill -TERM "$pid"
wait "$pid"
exit_status=$?
if [ "$exit_status" -ne 0 ]; then
  echo "the program ended with status $exit_status"
  cat "$work/window.err"
  status=1
fi
exit "$status"
