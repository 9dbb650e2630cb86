"""The host's HTTP fetch against a local HTTP server: streaming a large body in bounded pieces,
holding the server back while the page does not read, cancelling, curl's own error texts and the
scope of URLs."""

import base64
import hashlib
import http.server
import json
import os
import tempfile
import threading
import time
import unittest

from hostd_support import LiveHostd, free_port

BIG = 50 * 1024 * 1024
BLOCK = 64 * 1024


def block(i):
    """Block i of the big body: distinct bytes per block, so a lost or repeated piece shows."""
    seed = hashlib.sha256(str(i).encode()).digest()
    return (seed * (BLOCK // len(seed)))[:BLOCK]


BIG_SHA = hashlib.sha256(b"".join(block(i) for i in range(BIG // BLOCK))).hexdigest()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, port):
        super().__init__(("127.0.0.1", port), Handler)
        self.sent = 0
        self.aborted = threading.Event()
        self.release = threading.Event()  # ends the answers that hold back


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path == "/big":
            self.send_response(200)
            self.send_header("Content-Length", str(BIG))
            self.send_header("Content-Type", "application/octet-stream")
            self.end_headers()
            try:
                for i in range(BIG // BLOCK):
                    self.wfile.write(block(i))
                    self.server.sent += BLOCK
            except (BrokenPipeError, ConnectionResetError):
                self.server.aborted.set()
            return
        if self.path == "/to-file":
            self.send_response(302)
            self.send_header("Location", "file:///etc/passwd")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path in ("/stall", "/drip"):
            # /stall sends its head and a few bytes, then nothing; /drip a byte now and then, for ever.
            self.send_response(200)
            self.send_header("Content-Length", "1000000")
            self.end_headers()
            try:
                self.wfile.write(b"first")
                self.wfile.flush()
                while not self.server.release.wait(0.05 if self.path == "/drip" else 30):
                    self.wfile.write(b".")
                    self.wfile.flush()
            except (BrokenPipeError, ConnectionResetError):
                pass
            return
        if self.path == "/redirect":
            self.send_response(301)
            self.send_header("Location", "/echo?from=redirect")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.do_POST()

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        out = json.dumps({"method": self.command, "path": self.path,
                          "auth": self.headers.get("Authorization"),
                          "type": self.headers.get("Content-Type"),
                          "body": body.decode("utf-8", "replace")}).encode()
        self.send_response(404 if self.path == "/missing" else 200, "Odd Reason" if self.path == "/missing" else None)
        self.send_header("Content-Type", "application/json")
        self.send_header("X-Echo", "yes")
        self.send_header("Content-Length", str(len(out)))
        self.end_headers()
        self.wfile.write(out)

    do_DELETE = do_POST


class HttpFetch(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.port = free_port()
        cls.server = Server(cls.port)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.base = f"http://127.0.0.1:{cls.port}"

    @classmethod
    def tearDownClass(cls):
        cls.server.release.set()
        cls.server.shutdown()
        cls.server.server_close()

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.host = LiveHostd(os.path.join(self.tmp.name, "data"))

    def tearDown(self):
        self.assertEqual(self.host.close(), 0)
        self.tmp.cleanup()

    def ok(self, cmd, args):
        kind, value = self.host.call(cmd, args)
        self.assertEqual(kind, "ok", value)
        return value

    def start(self, url, **extra):
        rid = self.ok("plugin:http|fetch", {"method": "GET", "url": url, **extra})
        return rid, self.host.call("plugin:http|fetch_send", {"rid": rid})

    def read_all(self, rid):
        chunks = []
        while True:
            piece = self.ok("plugin:http|fetch_read_body", {"rid": rid})
            if piece is None:
                return chunks
            chunks.append(base64.b64decode(piece["data"]))

    def test_request_and_response_round_trip(self):
        body = base64.b64encode("List-Unsubscribe=One-Click".encode()).decode()
        rid = self.ok("plugin:http|fetch", {
            "method": "POST", "url": self.base + "/missing",
            "headers": [["Authorization", "Bearer t0ken"], ["Content-Type", "application/x-www-form-urlencoded"]],
            "body": body, "connectTimeout": 5000})
        head = self.ok("plugin:http|fetch_send", {"rid": rid})
        self.assertEqual((head["status"], head["statusText"], head["url"]), (404, "Odd Reason", self.base + "/missing"))
        self.assertIn(["X-Echo", "yes"], head["headers"])
        echoed = json.loads(b"".join(self.read_all(rid)))
        self.assertEqual(echoed, {"method": "POST", "path": "/missing", "auth": "Bearer t0ken",
                                  "type": "application/x-www-form-urlencoded", "body": "List-Unsubscribe=One-Click"})
        # Redirects are followed; the answer names where it ended.
        rid, (kind, head) = self.start(self.base + "/redirect")
        self.assertEqual((kind, head["status"], head["url"]), ("ok", 200, self.base + "/echo?from=redirect"))
        self.assertEqual(json.loads(b"".join(self.read_all(rid)))["path"], "/echo?from=redirect")

    def test_streams_a_large_body_in_bounded_pieces_and_holds_the_server_back(self):
        # The idle limit is short: a body held back for the page is no silence of the server's.
        rid, (kind, head) = self.start(self.base + "/big", idleTimeout=300)
        self.assertEqual((kind, head["status"]), ("ok", 200))
        first = base64.b64decode(self.ok("plugin:http|fetch_read_body", {"rid": rid})["data"])
        # The page stops reading: the host must stop taking the body in, so the server stalls
        # with most of it unsent instead of the host buffering it all.
        stalled, deadline = -1, time.monotonic() + 30
        while self.server.sent != stalled and time.monotonic() < deadline:
            stalled = self.server.sent
            time.sleep(0.5)
        self.assertEqual(self.server.sent, stalled, "the server went on sending while nobody read")
        self.assertLess(stalled, BIG // 2)
        rest = self.read_all(rid)
        pieces = [first] + rest
        self.assertTrue(all(0 < len(p) <= 256 * 1024 for p in pieces))
        digest = hashlib.sha256()
        for p in pieces:
            digest.update(p)
        self.assertEqual(sum(len(p) for p in pieces), BIG)
        self.assertEqual(digest.hexdigest(), BIG_SHA)

    def test_cancel_stops_the_transfer(self):
        self.server.aborted.clear()
        rid, (kind, _) = self.start(self.base + "/big")
        self.assertEqual(kind, "ok")
        self.ok("plugin:http|fetch_read_body", {"rid": rid})
        self.assertIsNone(self.ok("plugin:http|fetch_cancel", {"rid": rid}))
        self.assertTrue(self.server.aborted.wait(20), "the server kept its connection after a cancel")
        self.assertLess(self.server.sent, BIG)
        self.assertEqual(self.host.call("plugin:http|fetch_read_body", {"rid": rid}), ("error", "unknown request id"))

    def test_a_cancel_while_waiting_for_the_head_rejects_the_wait(self):
        # A listening socket that never answers: the head never comes.
        import socket
        silent = socket.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen(1)
        try:
            rid = self.ok("plugin:http|fetch", {"method": "GET", "url": f"http://127.0.0.1:{silent.getsockname()[1]}/"})
            waiting = self.host.send("plugin:http|fetch_send", {"rid": rid})
            self.ok("plugin:http|fetch_cancel", {"rid": rid})
            self.assertEqual(self.host.wait(waiting), ("error", "request cancelled"))
        finally:
            silent.close()

    def test_a_silent_server_ends_at_the_idle_limit_and_a_dripping_one_at_the_overall_limit(self):
        import socket
        silent = socket.socket()  # accepts (the kernel does) and never says a word
        silent.bind(("127.0.0.1", 0))
        silent.listen(1)
        idle = "the server sent nothing for 300 ms"
        cases = (
            # url, limits, the error, whether the head came first
            (f"http://127.0.0.1:{silent.getsockname()[1]}/", {"idleTimeout": 300}, idle, False),
            (self.base + "/stall", {"idleTimeout": 300}, idle, True),
            # Its idle limit stays far above the drip's 50 ms, which a loaded machine stretches.
            (self.base + "/drip", {"idleTimeout": 5000, "timeout": 1500}, "Operation timed out after", True),
        )
        try:
            for url, limits, expected, head_first in cases:
                with self.subTest(url=url):
                    rid, (kind, head) = self.start(url, **limits)
                    if not head_first:
                        self.assertEqual((kind, head), ("error", expected))
                        continue
                    self.assertEqual((kind, head["status"]), ("ok", 200))
                    while True:
                        kind, piece = self.host.call("plugin:http|fetch_read_body", {"rid": rid})
                        if kind == "error" or piece is None:
                            break
                    self.assertEqual(kind, "error")
                    self.assertTrue(piece.startswith(expected), piece)
            for limits in ({"timeout": 0}, {"idleTimeout": -1}, {"timeout": "1000"}):
                kind, text = self.host.call("plugin:http|fetch", {"url": self.base, **limits})
                self.assertEqual(kind, "error", limits)
                self.assertIn("must be a number of milliseconds", text)
        finally:
            silent.close()

    def test_failures_keep_curls_text_and_other_schemes_are_refused(self):
        closed = free_port()
        _, (kind, text) = self.start(f"http://127.0.0.1:{closed}/")
        self.assertEqual(kind, "error")
        self.assertIn(f"Failed to connect to 127.0.0.1 port {closed}", text)
        _, (kind, text) = self.start(self.base + "/to-file")
        self.assertEqual(kind, "error")
        self.assertIn("file", text.lower())
        for url in ("file:///etc/passwd", "ftp://127.0.0.1/x", "javascript:alert(1)"):
            kind, text = self.host.call("plugin:http|fetch", {"method": "GET", "url": url})
            self.assertEqual(kind, "error", url)
            self.assertTrue(text.startswith("url not allowed by the scope") or text == "invalid URL", text)
        kind, text = self.host.call("plugin:http|fetch", {"url": self.base, "headers": [["X-A", "b\r\nEvil: 1"]]})
        self.assertEqual((kind, text), ("error", "invalid header"))


if __name__ == "__main__":
    unittest.main()
