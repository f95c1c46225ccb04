"""Drives the program's real desktop window under an X server (Xvfb).

The program is started with its GTK window and QUORSQL_SHELL_DEV_URL
pointed at a loopback server of this module, which serves the built
interface (ui/dist) with agent.js added to the page. The agent takes jobs
(small async JavaScript bodies) from this server and answers them; the
pointer and the keys go through xdotool, so every click is a real X event
on the window. Screenshots are taken of the window itself with ImageMagick's
import and checked here.

Used by tests/desktop/screens.py and bench/memory/window_memory.py. One
Driver per program run; its methods are called from one thread.
"""

import ctypes
import http.server
import json
import os
import queue
import re
import shutil
import socket
import subprocess
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))


class DriveError(Exception):
    pass


class _Hub:
    """Jobs for the agent of each window role, and their answers."""

    def __init__(self):
        self.lock = threading.Condition()
        self.jobs = {"main": queue.Queue(), "detached": queue.Queue()}
        self.latest = {}  # role -> id of the newest page loaded
        self.hellos = 0
        self.results = {}
        self.seq = 0


def _handler(dist, hub, log):
    agent = open(os.path.join(HERE, "agent.js"), "rb").read()

    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *a, **k):
            super().__init__(*a, directory=dist, **k)

        def log_message(self, fmt, *a):
            log.write((fmt % a) + "\n")
            log.flush()

        def send_bytes(self, status, body=b"", kind="text/plain"):
            self.send_response(status)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(body)

        def send_idle(self):
            try:
                self.send_bytes(204)
            except OSError:
                pass  # the page was reloaded or closed while it waited for a job

        def do_GET(self):
            url = urllib.parse.urlparse(self.path)
            if url.path == "/__drive/agent.js":
                return self.send_bytes(200, agent, "text/javascript")
            if url.path == "/__drive/next":
                q = urllib.parse.parse_qs(url.query)
                role, me = q.get("role", ["main"])[0], q.get("id", [""])[0]
                try:
                    job = hub.jobs[role].get(timeout=10)
                except (queue.Empty, KeyError):
                    return self.send_idle()
                with hub.lock:
                    stale = hub.latest.get(role) != me
                if stale:
                    # A page that has been reloaded since: the job is for its successor.
                    hub.jobs[role].put(job)
                    return self.send_idle()
                try:
                    return self.send_bytes(200, json.dumps(job).encode(), "application/json")
                except OSError:
                    hub.jobs[role].put(job)
                    return None
            if url.path in ("/", "/index.html"):
                html = open(os.path.join(dist, "index.html"), "rb").read()
                html = html.replace(b"</body>", b'<script src="/__drive/agent.js"></script></body>')
                return self.send_bytes(200, html, "text/html")
            return super().do_GET()

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
            path = urllib.parse.urlparse(self.path).path
            try:
                msg = json.loads(body or b"{}")
            except ValueError:
                return self.send_bytes(400)
            with hub.lock:
                if path == "/__drive/hello":
                    hub.latest[msg["role"]] = msg["id"]
                    hub.hellos += 1
                elif path == "/__drive/result":
                    hub.results[msg["seq"]] = msg
                hub.lock.notify_all()
            self.send_bytes(200)

    return Handler


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Shot:
    """A screenshot of one window: RGB pixels and their size."""

    def __init__(self, ppm):
        fields, pos = [], 0
        while len(fields) < 4:
            while ppm[pos:pos + 1].isspace():
                pos += 1
            start = pos
            while not ppm[pos:pos + 1].isspace():
                pos += 1
            fields.append(ppm[start:pos])
        self.ppm = ppm
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = ppm[pos + 1:]

    def sample(self, x0=0, y0=0, w=None, h=None, step=4):
        w = self.width - x0 if w is None else w
        h = self.height - y0 if h is None else h
        out = []
        for y in range(max(0, y0), min(self.height, y0 + h), step):
            row = y * self.width * 3
            for x in range(max(0, x0), min(self.width, x0 + w), step):
                i = row + x * 3
                out.append(self.pixels[i:i + 3])
        return out


def drawn(shot, box, previous=None):
    """Checks that the window shows a drawn page, that the marker's box holds
    drawn content and, given the screenshot of the screen before, that the
    box shows something new. Answers (ok, summary)."""
    whole = shot.sample(step=5)
    counts = {}
    for px in whole:
        counts[px] = counts.get(px, 0) + 1
    top = max(counts.values()) * 100 // max(1, len(whole))
    region = shot.sample(box["x"], box["y"], box["w"], box["h"], step=3)
    lum = [(p[0] * 3 + p[1] * 6 + p[2]) // 10 for p in region]
    colours = len(set(region))
    contrast = (max(lum) - min(lum)) if lum else 0
    changed = None
    if previous is not None and previous.width == shot.width and previous.height == shot.height:
        before = previous.sample(box["x"], box["y"], box["w"], box["h"], step=3)
        changed = sum(1 for a, b in zip(before, region) if a != b) * 1000 // max(1, len(region)) / 10
    summary = (f"{len(counts)} colours, most common {top}%, marker {box['w']}x{box['h']} with "
               f"{colours} colours and contrast {contrast}"
               + ("" if changed is None else f", {changed}% of it changed"))
    ok = (len(counts) >= 12 and top < 97 and colours >= 4 and contrast >= 60
          and (changed is None or changed >= 3))
    return ok, summary


class Driver:
    """One run of the program with its window, and the means to drive it."""

    def __init__(self, binary, work, dist, extra_env=None):
        for tool in ("xdotool", "import", "convert"):
            if not shutil.which(tool):
                raise DriveError(f"{tool} is missing (scripts/setup installs it)")
        if not os.path.isfile(os.path.join(dist, "index.html")):
            raise DriveError(f"no built interface in {dist}: build first")
        self.work = work
        self.hub = _Hub()
        self.log = open(os.path.join(work, "drive-requests.log"), "a")
        port = free_port()
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), _handler(dist, self.hub, self.log))
        self.httpd.daemon_threads = True
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        env = dict(os.environ)
        env.pop("QUORSQL_SHELL", None)
        env.update({
            "XDG_DATA_HOME": os.path.join(work, "data"),
            "QUORSQL_SHELL_DEV_URL": f"http://127.0.0.1:{port}",
            # No session bus: the program keeps its key in its own file at
            # once instead of waiting for a keyring that is not under test.
            "DBUS_SESSION_BUS_ADDRESS": f"unix:path={work}/no-bus",
        })
        env.update(extra_env or {})
        self.out = open(os.path.join(work, "program.out"), "w")
        self.err = open(os.path.join(work, "program.err"), "w")
        self.proc = subprocess.Popen([binary], env=env, stdout=self.out, stderr=self.err)
        self.origin = {}

    # --- the page ---------------------------------------------------------

    def wait_page(self, role="main", after=0, timeout=60):
        """Waits for a page of the role to load (a hello counted past `after`)."""
        end = time.time() + timeout
        with self.hub.lock:
            while not (self.hub.hellos > after and role in self.hub.latest):
                left = end - time.time()
                if left <= 0 or self.proc.poll() is not None:
                    raise DriveError(f"no {role} page loaded within {timeout} s "
                                     f"(program status {self.proc.poll()})")
                self.hub.lock.wait(min(left, 0.5))
            return self.hub.hellos

    def js(self, code, role="main", timeout=30):
        """Runs `code` (an async function body with the agent's helpers in
        `h`) in the window's page and answers its return value."""
        with self.hub.lock:
            self.hub.seq += 1
            seq = self.hub.seq
        self.hub.jobs[role].put({"seq": seq, "code": code})
        end = time.time() + timeout
        with self.hub.lock:
            while seq not in self.hub.results:
                left = end - time.time()
                if left <= 0:
                    raise DriveError(f"the page did not answer within {timeout} s: {code[:100]}")
                if self.proc.poll() is not None:
                    raise DriveError(f"the program ended with status {self.proc.poll()}")
                self.hub.lock.wait(min(left, 0.5))
            msg = self.hub.results.pop(seq)
        if not msg.get("ok"):
            raise DriveError(msg.get("error"))
        return msg.get("value")

    def ipc(self, cmd, args, timeout=60):
        return self.js(f"return await h.ipc({json.dumps(cmd)}, {json.dumps(args)});", timeout=timeout)

    def reload(self, role="main"):
        seen = self.hub.hellos
        self.js("setTimeout(() => location.reload(), 50); return true;", role)
        self.wait_page(role, after=seen)

    # --- the window -------------------------------------------------------

    def window(self, role="main", timeout=30):
        """The X window id and position of the role's window (the widest of
        the program's windows with that title)."""
        pattern = "^QuorSQL$" if role == "main" else "^QuorSQL — "
        end = time.time() + timeout
        while True:
            found = []
            for wid in self._search(pattern):
                geo = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid],
                                     capture_output=True, text=True).stdout
                g = dict(re.findall(r"(\w+)=(\d+)", geo))
                if g and int(g["WIDTH"]) >= 600:
                    found.append((int(g["WIDTH"]), wid, int(g["X"]), int(g["Y"]), int(g["HEIGHT"])))
            if found:
                w, wid, x, y, h = max(found)
                self.origin[role] = (wid, x, y, w, h)
                return self.origin[role]
            if time.time() > end or self.proc.poll() is not None:
                raise DriveError(f"no {role} window titled {pattern} appeared")
            time.sleep(0.2)

    def close_button(self, role="main"):
        """Asks the role's window to close as its title bar's close button
        does: the WM_DELETE_WINDOW message a window manager sends."""
        send_delete_window(int(self.window(role)[0]))

    def find_window(self, title, timeout=10):
        """The X window id of a visible window titled exactly `title`, or
        None when none shows within `timeout` seconds."""
        end = time.time() + timeout
        while True:
            ids = self._search(f"^{re.escape(title)}$")
            if ids:
                return ids[0]
            if time.time() > end or self.proc.poll() is not None:
                return None
            time.sleep(0.2)

    def _search(self, pattern):
        """Visible windows of this program only whose title matches: another
        program's windows on the same display are never driven."""
        return subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.proc.pid),
                               "--name", pattern], capture_output=True, text=True).stdout.split()

    def others(self, pattern="^QuorSQL"):
        """Visible windows titled like ours that belong to another program:
        a sign that the display is shared."""
        everyone = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", pattern],
                                  capture_output=True, text=True).stdout.split()
        mine = set(self._search(pattern))
        return [w for w in everyone if w not in mine]

    def _xdo(self, *args):
        subprocess.run(["xdotool", *map(str, args)], check=True)

    def point(self, sel, text=None, role="main", timeout=20):
        p = self.js(f"return await h.pointOf({json.dumps(sel)}, {json.dumps(text)}, {timeout * 1000});",
                    role, timeout + 10)
        _, x, y, _, _ = self.origin.get(role) or self.window(role)
        return x + p["x"], y + p["y"]

    def click(self, sel, text=None, button=1, role="main", timeout=20):
        x, y = self.point(sel, text, role, timeout)
        self._xdo("mousemove", "--sync", x, y)
        time.sleep(0.05)
        self._xdo("click", button)
        time.sleep(0.2)

    def drag(self, sel, dx, dy, role="main"):
        x, y = self.point(sel, None, role)
        self._xdo("mousemove", "--sync", x, y)
        self._xdo("mousedown", 1)
        steps = 12
        for i in range(1, steps + 1):
            self._xdo("mousemove", x + dx * i // steps, y + dy * i // steps)
            time.sleep(0.04)
        self._xdo("mouseup", 1)

    def type(self, text):
        self._xdo("type", "--delay", 15, text)

    def type_sql(self, host, text):
        """Types SQL into the code editor under `host` (its view lives in a
        shadow root) and waits until the page holds all of it; the
        completion list that typing opens is closed again."""
        self.click(host)
        self.type(text)
        self.until("the typed text", f"h.find({json.dumps(host)})?.shadowRoot?.querySelector('.cm-content')"
                   f"?.textContent.includes({json.dumps(text)})", 20)
        self.key("Escape")
        time.sleep(0.2)

    def key(self, *keys):
        self._xdo("key", *keys)

    def until(self, what, js_expr, timeout=20, role="main"):
        """Waits in the page until the expression is true; answers its value."""
        return self.js(f"return await h.until({json.dumps(what)}, async () => ({js_expr}), {timeout * 1000});",
                       role, timeout + 10)

    def screenshot(self, role="main"):
        wid = self.window(role)[0]
        ppm = subprocess.run(["import", "-window", wid, "-depth", "8", "ppm:-"],
                             capture_output=True, check=True).stdout
        return Shot(ppm)

    def save(self, shot, path):
        subprocess.run(["convert", "ppm:-", path], input=shot.ppm, check=True)

    def errors(self):
        try:
            return self.js("return h.errors;", timeout=10)
        except DriveError:
            return []

    def stop(self):
        """Ends the program as a desktop session does (SIGTERM) and answers
        its exit status."""
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.httpd.shutdown()
        return self.proc.returncode


class _XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessage), ("pad", ctypes.c_long * 24)]


def send_delete_window(wid):
    """Sends the window the WM_DELETE_WINDOW message (xdotool's windowclose
    destroys the window instead, which no program can refuse)."""
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                             ctypes.POINTER(_XEvent)]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x.XOpenDisplay(None)
    if not dpy:
        raise DriveError("no X display to send the close to")
    ev = _XEvent()
    ev.xclient.type = 33  # ClientMessage
    ev.xclient.window = wid
    ev.xclient.message_type = x.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    ev.xclient.format = 32
    ev.xclient.data[0] = x.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    x.XSendEvent(dpy, wid, 0, 0, ctypes.byref(ev))
    x.XFlush(dpy)
    x.XCloseDisplay(dpy)


def memory(pid):
    """PSS, RSS and USS (private pages) in KiB, from /proc/PID/smaps_rollup,
    of the program and of every process below it, and their count, grouped
    as the back-end, WebKit's web processes, its network process and
    anything else: {group: [pss, rss, processes, uss]}."""
    groups = {g: [0, 0, 0, 0] for g in ("backend", "web", "network", "other")}
    for p, comm in process_tree(pid):
        try:
            vals = {}
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    k, _, rest = line.partition(":")
                    if k in ("Pss", "Rss", "Private_Clean", "Private_Dirty"):
                        vals[k] = int(rest.split()[0])
        except (OSError, ValueError):
            continue
        group = ("backend" if p == pid else "web" if comm.startswith("WebKitWebProces")
                 else "network" if comm.startswith("WebKitNetworkPr") else "other")
        g = groups[group]
        g[0] += vals.get("Pss", 0)
        g[1] += vals.get("Rss", 0)
        g[2] += 1
        g[3] += vals.get("Private_Clean", 0) + vals.get("Private_Dirty", 0)
    return groups


def sharers(pid, library="libwebkit2gtk-4.1.so"):
    """Processes outside the program's tree that map `library`. PSS splits
    a shared page among all who map it, so while another program of
    WebKit's runs, the program's PSS reads lower than on a quiet machine."""
    mine = {p for p, _ in process_tree(pid)}
    count = 0
    for d in os.listdir("/proc"):
        if not d.isdigit() or int(d) in mine:
            continue
        try:
            with open(f"/proc/{d}/maps") as f:
                if library in f.read():
                    count += 1
        except OSError:
            pass
    return count


def mappings(pid, top=8):
    """The largest PSS (KiB) of one process by what is mapped: a file's name,
    "[heap]", "[anon]" and the like."""
    sizes, name = {}, "[anon]"
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                head = line.split(None, 1)[0]
                if not head.endswith(":"):
                    parts = line.split()
                    name = os.path.basename(parts[5]) if len(parts) > 5 else "[anon]"
                elif head == "Pss:":
                    sizes[name] = sizes.get(name, 0) + int(line.split()[1])
    except OSError:
        return []
    return sorted(sizes.items(), key=lambda kv: -kv[1])[:top]


def process_tree(pid):
    """The pid and every process below it, with its command name."""
    children = {}
    for d in os.listdir("/proc"):
        if d.isdigit():
            try:
                with open(f"/proc/{d}/stat") as f:
                    children.setdefault(int(f.read().rsplit(")", 1)[1].split()[1]), []).append(int(d))
            except (OSError, ValueError, IndexError):
                pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        try:
            with open(f"/proc/{p}/comm") as f:
                out.append((p, f.read().strip()))
        except OSError:
            pass
        todo.extend(children.get(p, []))
    return out
