#!/usr/bin/env python3
"""An HTTPS server on 127.0.0.1 for the update tests.

Usage: tls_server.py CERT KEY ROUTES_DIR

Prints the port it listens on, then serves until its standard input ends. Each request path
/a/b is answered from ROUTES_DIR/a/b when that file exists (status 200), and from
ROUTES_DIR/a/b.route, a JSON object, when that exists:
  {"status": 302, "location": "..."}        a redirect
  {"status": 404}                           a refusal (with a short body)
  {"file": "name", "length": "none"}        the file's bytes without Content-Length (chunked)
  {"file": "name", "length": N}             the file's bytes announced as N bytes (N larger is cut)
  {"file": "name", "gate": "name"}          writes ROUTES_DIR/name.reached, then waits until
                                            ROUTES_DIR/name.open exists before answering
Anything else is 404.
"""
import http.server
import json
import os
import ssl
import sys
import threading
import time

CERT, KEY, ROOT = sys.argv[1], sys.argv[2], sys.argv[3]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_bytes(self, status, data, length=None):
        self.send_response(status)
        if length == "none":
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            step = 1 << 16
            for i in range(0, len(data), step):
                part = data[i:i + step]
                self.wfile.write(b"%x\r\n" % len(part) + part + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
            return
        self.send_header("Content-Length", str(len(data) if length is None else length))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        path = os.path.normpath(os.path.join(ROOT, self.path.lstrip("/").split("?")[0]))
        if not path.startswith(os.path.abspath(ROOT)):
            self.send_bytes(404, b"no")
            return
        try:
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    self.send_bytes(200, f.read())
                return
            if not os.path.isfile(path + ".route"):
                self.send_bytes(404, b"not found")
                return
            with open(path + ".route") as f:
                route = json.load(f)
            gate = route.get("gate")
            if gate:
                open(os.path.join(ROOT, gate + ".reached"), "w").close()
                while not os.path.exists(os.path.join(ROOT, gate + ".open")):
                    time.sleep(0.005)
            if "location" in route:
                self.send_response(route["status"])
                self.send_header("Location", route["location"])
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if "file" in route:
                with open(os.path.join(ROOT, route["file"]), "rb") as f:
                    self.send_bytes(route.get("status", 200), f.read(), route.get("length"))
                return
            self.send_bytes(route.get("status", 404), b"refused")
        except (BrokenPipeError, ConnectionResetError):
            pass


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(CERT, KEY)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()
    os._exit(0)


main()
