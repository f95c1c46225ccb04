#!/usr/bin/env python3
"""The desktop window on a small screen: it opens inside the screen, so the
page's last line, the status line, is on it.

Run inside an X server of 1366 x 768 (tests/e2e/run runs it under xvfb-run):
    window_size.py <program> <work folder> <interface folder> <width> <height>
Prints one line and exits non-zero when the window or its page reaches
beyond the screen.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import DriveError, Driver  # noqa: E402

binary, work, dist = sys.argv[1:4]
screen_w, screen_h = int(sys.argv[4]), int(sys.argv[5])
os.makedirs(work, exist_ok=True)
drv = Driver(binary, work, dist)
try:
    drv.wait_page()
    _, x, y, w, h = drv.window()
    problems = []
    if x < 0 or y < 0 or x + w > screen_w or y + h > screen_h:
        problems.append(f"window {w}x{h} at {x},{y} leaves the {screen_w}x{screen_h} screen")
    # The page fills the window: its bottom line, the status line, is drawn
    # where the window ends.
    inner = drv.js("return window.innerHeight;")
    if y + inner > screen_h:
        problems.append(f"the page ends at {y + inner}, below the {screen_h}-pixel screen")
    if problems:
        print("; ".join(problems))
        sys.exit(1)
    print(f"window {w}x{h} at {x},{y} inside {screen_w}x{screen_h}")
except DriveError as e:
    print(f"window size check: {e}")
    sys.exit(1)
finally:
    drv.stop()
