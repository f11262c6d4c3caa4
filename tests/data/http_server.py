#!/usr/bin/env python3
"""A tiny HTTP server for the download tests, bound to 127.0.0.1 only.

Usage: http_server.py PORTFILE ROOT [LOGFILE]
Serves files from ROOT, plus a few fixed answers:
  /status/<code>            answers with that status
  /redirect/<path>          302 to /<path>
  /typed/<mime-with-_>/<f>  serves ROOT/<f> with the given content type ('_' for '/',
                            percent-escapes decoded: image_jpeg%3B%20charset%3Dbinary)
  /page.html                a web page
  /redirect-file            302 to a file:// URL, which must be refused
  /, /dir/, /?q=1           ROOT/index.jpg (a file is served by its name, the query aside)
It writes the chosen port to PORTFILE and stops after 120 seconds. With LOGFILE,
the path of every request is appended to it as a line before it is answered.
"""
import http.server
import os
import sys
import threading
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    root = "."
    log = None
    lock = threading.Lock()

    def log_message(self, *args):
        pass

    def parse_request(self):
        ok = super().parse_request()
        if ok and self.log:
            with self.lock, open(self.log, "a") as f:
                f.write(self.path + "\n")
        return ok

    def send_body(self, code, ctype, body):
        self.send_response(code)
        if ctype:
            self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        parts = self.path.split("/")
        if self.path.startswith("/status/"):
            self.send_body(int(parts[2]), "text/plain", b"status")
        elif self.path == "/redirect-file":
            self.send_response(302)
            self.send_header("Location", "file:///etc/hostname")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif self.path.startswith("/redirect/"):
            self.send_response(302)
            self.send_header("Location", "/" + "/".join(parts[2:]))
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif self.path.startswith("/typed/"):
            ctype = urllib.parse.unquote(parts[2].replace("_", "/"))
            name = os.path.basename("/".join(parts[3:]))
            try:
                with open(os.path.join(self.root, name), "rb") as f:
                    self.send_body(200, ctype, f.read())
            except OSError:
                self.send_body(404, "text/plain", b"missing")
        elif self.path == "/page.html":
            self.send_body(200, "text/html; charset=utf-8", b"<html><body>not an image</body></html>")
        else:
            name = os.path.basename(self.path.split("?", 1)[0]) or "index.jpg"
            try:
                with open(os.path.join(self.root, name), "rb") as f:
                    data = f.read()
            except OSError:
                self.send_body(404, "text/plain", b"missing")
                return
            ctype = "image/jpeg" if name.lower().endswith((".jpg", ".jpeg")) else \
                "image/tiff" if name.lower().endswith((".tif", ".tiff")) else "application/octet-stream"
            self.send_body(200, ctype, data)


def main():
    Handler.root = sys.argv[2]
    Handler.log = sys.argv[3] if len(sys.argv) > 3 else None
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    tmp = sys.argv[1] + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, sys.argv[1])
    threading.Timer(120, server.shutdown).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
