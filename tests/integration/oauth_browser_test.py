"""The loopback sign-in as a browser sees it: headless Chromium follows a provider's redirect to the
listener that oauth_bind_server opened, and oauth_wait_result returns the code."""

import http.server
import json
import os
import shutil
import subprocess
import tempfile
import threading
import unittest

from hostd_support import HOSTD, req

HERE = os.path.dirname(os.path.abspath(__file__))
CHROMIUM = os.environ.get("CHROMIUM", "/usr/bin/chromium")


class Hostd:
    """A running dariv-hostd, one request at a time."""

    def __init__(self, data_dir):
        self.proc = subprocess.Popen([HOSTD, "--data-dir", data_dir], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def reply(self):
        while True:
            msg = json.loads(self.proc.stdout.readline())
            if "id" in msg:
                return msg

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)
        self.proc.stdout.close()


def provider(redirect_to):
    """A stand-in authorisation page that sends the browser on with a 302, as a provider does."""

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(302)
            self.send_header("Location", redirect_to)
            self.send_header("Content-Length", "0")
            self.end_headers()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


@unittest.skipUnless(shutil.which("node") and os.path.exists(CHROMIUM), "needs node and Chromium")
class BrowserSignIn(unittest.TestCase):
    def test_redirect_through_a_real_browser(self):
        with tempfile.TemporaryDirectory() as tmp:
            host = Hostd(os.path.join(tmp, "data"))
            try:
                host.send(req(1, "oauth_bind_server", {"preferredPort": 0, "state": "St-9/x"}))
                bound = host.reply()
                self.assertTrue(bound["ok"], bound)
                port = bound["result"]["port"]
                host.send(req(2, "oauth_wait_result", {"serverId": bound["result"]["server_id"]}))
                server = provider(f"http://127.0.0.1:{port}/?code=4%2F0Ab+c&state=St-9%2Fx&scope=mail")
                try:
                    out = subprocess.run(["node", os.path.join(HERE, "oauth_browser.mjs"),
                                          f"http://127.0.0.1:{server.server_address[1]}/authorize"],
                                         capture_output=True, text=True, timeout=90)
                finally:
                    server.shutdown()
                    server.server_close()
                self.assertEqual(out.returncode, 0, out.stderr)
                page = json.loads(out.stdout)
                self.assertEqual(page["h1"], "Account Connected!")
                self.assertEqual(page["title"], "Dariv")
                self.assertTrue(page["url"].startswith(f"http://127.0.0.1:{port}/?code="), page)
                waited = host.reply()
                self.assertEqual(waited, {"id": 2, "ok": True, "result": {"code": "4/0Ab c", "state": "St-9/x"}})
            finally:
                host.close()


if __name__ == "__main__":
    unittest.main()
