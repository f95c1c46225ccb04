#!/usr/bin/env python3
# Serves the built interface (ui/dist) on a loopback port for the program's
# window (QUORSQL_SHELL_DEV_URL), with drive.js added to index.html, and
# records what the driver reports. Arguments: dist folder, port, a JSON file
# with the driver's settings, a folder where each report becomes a file.
import http.server, os, sys, urllib.parse

dist, port, conf, reports = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
here = os.path.dirname(os.path.abspath(__file__))


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **k):
        super().__init__(*a, directory=dist, **k)

    def log_message(self, fmt, *a):
        with open(os.path.join(reports, "requests.log"), "a") as f:
            f.write((fmt % a) + "\n")

    def send_bytes(self, body, kind):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = urllib.parse.urlparse(self.path).path
        if path == "/__bench/conf":
            return self.send_bytes(open(conf, "rb").read(), "application/json")
        if path == "/__bench/drive.js":
            return self.send_bytes(open(os.path.join(here, "drive.js"), "rb").read(), "text/javascript")
        if path in ("/", "/index.html"):
            html = open(os.path.join(dist, "index.html"), "rb").read()
            html = html.replace(b"</body>", b'<script src="/__bench/drive.js"></script></body>')
            return self.send_bytes(html, "text/html")
        return super().do_GET()

    def do_POST(self):
        path = urllib.parse.unquote(urllib.parse.urlparse(self.path).path)
        if path.startswith("/__bench/"):
            name = path[len("/__bench/"):].replace("/", " ", 1)
            with open(os.path.join(reports, name.split(" ")[0].replace("/", "_")), "a") as f:
                f.write(name + "\n")
        self.send_bytes(b"", "text/plain")


http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler).serve_forever()
