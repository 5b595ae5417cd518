"""Real clients against a running streaming-overlay server: Python's http.client over one
keep-alive connection for every row of the request checks, and raw sockets where http.client
would not send the bytes wanted.

    obs_clients.py PORT rows   every status row, the headers of every answer, the frame
    obs_clients.py PORT off    the frame answers 204 while the page and its files still serve
"""
import http.client
import json
import socket
import sys

PORT = int(sys.argv[1])
MODE = sys.argv[2]
HOST = f"127.0.0.1:{PORT}"
FIXED = {
    "cache-control": None,
    "content-security-policy": "default-src 'none'; script-src 'self'; style-src 'self' "
    "'unsafe-inline'; connect-src 'self' blob:; img-src 'self' data: blob:; font-src 'self'; "
    "worker-src 'self' blob:; frame-ancestors 'none'; base-uri 'none'",
    "x-content-type-options": "nosniff",
    "cross-origin-resource-policy": "same-origin",
}
failures = []


def check(name, ok, detail=""):
    if not ok:
        failures.append(f"{name}: {detail}")


def request(conn, method, path, headers, host=HOST):
    conn.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
    if host is not None:
        conn.putheader("Host", host)
    for key, value in headers.items():
        conn.putheader(key, value)
    conn.endheaders()
    response = conn.getresponse()
    body = response.read()
    return response, body


def expect(conn, name, method, path, status, headers=None, host=HOST, long_lived=False):
    response, body = request(conn, method, path, headers or {}, host)
    check(name, response.status == status, f"status {response.status}, wanted {status}")
    got = {k.lower(): v for k, v in response.getheaders()}
    for key, value in FIXED.items():
        wanted = value
        if key == "cache-control":
            wanted = "private, max-age=31536000, immutable" if long_lived else "no-store"
        check(name, got.get(key) == wanted, f"{key} is {got.get(key)!r}")
    check(name, "content-type" in got, "no content type")
    if status != 200:
        check(name, body == b"", f"body {body!r}")
        check(name, got.get("content-type") == "text/plain", f"type {got.get('content-type')}")
    return response, body


def rows():
    conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=30)
    frame_header = {"X-Pivora-Overlay": "1"}
    response, body = expect(conn, "page", "GET", "/overlay", 200)
    check("page", b'id="obs-root"' in body, "no root")
    check("page", response.getheader("Content-Type") == "text/html; charset=utf-8", "type")
    response, body = expect(conn, "frame", "GET", "/overlay/frame?t=5", 200, frame_header)
    check("frame", response.getheader("Content-Type") == "application/json", "type")
    frame = json.loads(body)
    keys = ["content", "device", "follow_motion", "language", "opacity", "restart_count",
            "size", "status", "status_age_ms"]
    check("frame keys", list(frame.keys()) == keys, list(frame.keys()))
    check("frame size", frame["size"] == [320.0, 393.6], frame["size"])
    check("frame text", b'"size":[320.0,393.6]' in body, body)
    check("frame status", frame["status"] is not None and frame["status"]["state"] == "running",
          frame["status"])
    check("frame device", frame["device"] is not None and frame["device"]["name"] == "Pad",
          frame["device"])
    response, body = expect(conn, "script", "GET", "/assets/app.js", 200, long_lived=True)
    check("script", response.getheader("Content-Type") == "application/javascript", "type")
    expect(conn, "model", "GET", "/assets/pad.glb", 200, long_lived=True)
    expect(conn, "style", "GET", "/assets/style.css", 200, long_lived=True)
    expect(conn, "font", "GET", "/assets/font.woff2", 200, long_lived=True)
    expect(conn, "same origin", "GET", "/overlay", 200,
           {"Origin": f"http://{HOST}", "Sec-Fetch-Site": "same-origin"})
    expect(conn, "head", "HEAD", "/overlay", 405)
    expect(conn, "post", "POST", "/overlay/frame", 405, frame_header)
    expect(conn, "put", "PUT", "/overlay", 405)
    expect(conn, "localhost", "GET", "/overlay", 403, host="localhost:%d" % PORT)
    expect(conn, "no host", "GET", "/overlay", 403, host=None)
    expect(conn, "other port", "GET", "/overlay", 403, host="127.0.0.1:1")
    expect(conn, "foreign origin", "GET", "/overlay", 403, {"Origin": "http://evil.example"})
    expect(conn, "null origin", "GET", "/overlay", 403, {"Origin": "null"})
    expect(conn, "cross site", "GET", "/assets/app.js", 403, {"Sec-Fetch-Site": "cross-site"})
    expect(conn, "frame without header", "GET", "/overlay/frame", 403)
    expect(conn, "frame header true", "GET", "/overlay/frame", 403, {"X-Pivora-Overlay": "true"})
    expect(conn, "frame header 01", "GET", "/overlay/frame", 403, {"X-Pivora-Overlay": "01"})
    for path in ["/overlay/", "/", "/assets/app.JS", "/assets/.hidden.js", "/assets/a..b.js",
                 "/assets/a%2F.js", "/assets/noext", "/assets/missing-1234.js",
                 "/assets/icon.svg", "/assets/page.js", "/index.html"]:
        expect(conn, path, "GET", path, 404)
    # Every row above went over the one connection: it was kept alive throughout.
    check("keep-alive", conn.sock is not None, "connection closed")
    conn.close()

    # A body is answered and then the connection is closed.
    with socket.create_connection(("127.0.0.1", PORT), timeout=30) as raw:
        raw.sendall(f"POST /overlay HTTP/1.1\r\nHost: {HOST}\r\nContent-Length: 4\r\n\r\nbody"
                    f"GET /overlay HTTP/1.1\r\nHost: {HOST}\r\n\r\n".encode())
        received = b""
        while True:
            chunk = raw.recv(65536)
            if not chunk:
                break
            received += chunk
        check("body", received.startswith(b"HTTP/1.1 405 "), received[:40])
        check("body", b"Connection: close\r\n" in received, received)
        check("body", received.count(b"HTTP/1.1 ") == 1, received)


def off():
    conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=30)
    response, body = expect(conn, "frame off", "GET", "/overlay/frame", 204,
                            {"X-Pivora-Overlay": "1"})
    check("frame off", body == b"", body)
    check("frame off", response.getheader("Content-Length") is None, "length on a 204")
    expect(conn, "page still", "GET", "/overlay", 200)
    expect(conn, "file still", "GET", "/assets/app.js", 200, long_lived=True)
    conn.close()


{"rows": rows, "off": off}[MODE]()
for failure in failures:
    print("FAIL", failure)
print("done", len(failures))
sys.exit(1 if failures else 0)
