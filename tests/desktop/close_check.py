#!/usr/bin/env python3
"""The desktop window's close button with unsaved SQL, on the real program.

Run inside an X server (tests/shell/CMakeLists.txt runs it under xvfb-run):
    close_check.py <program> <parent of the work folder> <interface folder> [en|de]
Types SQL into a query tab of a SQLite profile, presses the window's close
button and answers the question with "Stay on Page"; a press well past the
window's five seconds of patience must ask again and keep the window. A page
kept busy past the patience gets the window's own question instead ("Wait"
keeps the window, and the page's question follows once it answers); only
"Leave Page" ends the program. The page is in the language given
(English by default), and so must the question be: it is found by its
title, and left by the mnemonic of its "Leave Page" button. Prints one line
per check and exits non-zero when one failed.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import DriveError, Driver  # noqa: E402

# The question's title and the keys of its "Leave Page" button, and the title
# of the window's own question for a page that does not answer, by language.
QUESTIONS = {"en": ("Unsaved work", "alt+l", "The page does not answer"),
             "de": ("Nicht gespeicherte Arbeit", "alt+s", "Die Seite antwortet nicht")}
binary, parent, dist = sys.argv[1:4]
language = sys.argv[4] if len(sys.argv) > 4 else "en"
QUESTION, LEAVE_KEYS, SILENT = QUESTIONS[language]
os.makedirs(parent, exist_ok=True)
# A fresh app-data folder and web storage on every run.
work = tempfile.mkdtemp(prefix="close-", dir=parent)
drv = Driver(binary, work, dist)
failures = []


def check(ok, what):
    print(f"{'ok  ' if ok else 'FAIL'} {what}", flush=True)
    if not ok:
        failures.append(what)
    return ok


def question_gone(title, timeout=10):
    end = time.time() + timeout
    while time.time() < end:
        if drv.find_window(title, timeout=0) is None:
            return True
        time.sleep(0.2)
    return False


def press(title, keys, timeout=10):
    """Answers the question titled `title` with `keys`; False when none shows."""
    wid = drv.find_window(title, timeout=timeout)
    if wid is None:
        return False
    subprocess.run(["xdotool", "windowfocus", "--sync", wid], check=False)
    time.sleep(0.3)
    drv.key(keys)
    return question_gone(title)


def answer(keys, timeout=30):
    """Answers the page's question with `keys`; False when none is shown. A
    loaded page may answer after the window's patience: its own question
    is then waited out with "Wait" (Escape), as a user would."""
    end = time.time() + timeout
    while time.time() < end and drv.proc.poll() is None:
        if drv.find_window(QUESTION, timeout=0) is not None:
            return press(QUESTION, keys)
        if drv.find_window(SILENT, timeout=0) is not None:
            print(f"note the page answered late: {SILENT!r} was waited out", flush=True)
            press(SILENT, "Escape")
        time.sleep(0.2)
    return False


status = 1
try:
    drv.wait_page("main")
    drv.window("main")
    others = drv.others()
    check(not others, f"no other program's window on this display ({os.environ.get('DISPLAY')}: {others})")
    conn = {"id": "close-lite", "name": "Close SQLite", "db_type": "sqlite",
            "host": os.path.join(work, "close.db"), "port": 0, "username": "", "database": "main"}
    drv.ipc("save_connection", {"conn": conn})
    drv.js("const s = JSON.parse(localStorage.getItem('quorsql-settings') || '{}');"
           f"s.language = {json.dumps(language)};"
           "localStorage.setItem('quorsql-settings', JSON.stringify(s)); return true;")
    drv.reload()
    drv.click("[data-testid=conn-card]", conn["name"])
    drv.until("workspace", "h.find('[data-testid=workspace]')")
    if not drv.js("return !!h.find('[data-testid=tb-new-query]');"):
        drv.click("[data-testid=toolbar-more]")
    drv.click("[data-testid=tb-new-query]")
    drv.type_sql(".tab-screen:not(.hidden) [data-testid=sql-code-editor]", "SELECT 'kept work'")

    drv.close_button()
    check(answer("Escape"), "the first close asks, and Stay on Page keeps the window")
    # Past the patience the window keeps for a page that does not answer.
    time.sleep(7)
    drv.close_button()
    asked = drv.find_window(QUESTION) is not None
    check(asked, "a close 7 s after Stay on Page asks again")
    check(drv.proc.poll() is None, "the program still runs after the second close")
    if asked:
        check(answer("Escape"), "Stay on Page a second time keeps the window")
        check(drv.js("return h.find('.tab-screen:not(.hidden) [data-testid=sql-code-editor]')"
                     "?.shadowRoot?.querySelector('.cm-content')?.textContent.includes('kept work');")
              is True, "the typed SQL is still in its tab")
        # A page busy past the patience: the window asks itself, and waiting
        # keeps the window until the page's own question comes.
        drv.js("setTimeout(() => { const end = Date.now() + 12000; while (Date.now() < end); }, 200);"
               "return true;")
        time.sleep(0.5)
        drv.close_button()
        silent = drv.find_window(SILENT, timeout=15) is not None
        check(silent, "a close the busy page does not answer gets the window's own question")
        check(drv.proc.poll() is None, "the program still runs while the page does not answer")
        if silent:
            check(press(SILENT, "Escape"), "Wait answers the window's own question")
            check(drv.find_window(QUESTION, timeout=30) is not None and press(QUESTION, "Escape"),
                  "after Wait the page's own question comes once it answers, and Stay keeps the window")
        drv.close_button()
        check(answer(LEAVE_KEYS), "Leave Page answers the question")
        try:
            code = drv.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, f"Leave Page closes the last window and the program ends with status 0 ({code})")
    status = 0 if not failures else 1
except DriveError as e:
    print(f"FAIL the window could not be driven: {e}")
finally:
    drv.stop()
    if status != 0:
        print("program's standard error:\n" + open(os.path.join(work, "program.err")).read()[-3000:])
    else:
        shutil.rmtree(work, ignore_errors=True)
sys.exit(status)
