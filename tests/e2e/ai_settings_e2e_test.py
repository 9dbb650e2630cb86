"""The AI section of the settings dialog in the built program: its look in light and dark, and the
local-model card installing a model from a small NDJSON server on 127.0.0.1 (never a real model
download), with progress shown and the model made the active provider in the stored settings.
"""

import json
import os
import sqlite3
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import cdp
from app_harness import AppHarness, png_brightness, png_colours

MODEL = "llama3.2:3b"


class _ModelServer(BaseHTTPRequestHandler):
    """The tag list (no models yet) and a pull that reports half a layer, then waits for the test."""

    protocol_version = "HTTP/1.1"

    def do_GET(self):
        if self.path != "/api/tags":
            self.send_error(404)
            return
        body = json.dumps({"models": []}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.server.pulls.append(json.loads(self.rfile.read(length) or b"{}"))
        if self.path != "/api/pull":
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/x-ndjson")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()

        def chunk(event):
            line = (json.dumps(event) + "\n").encode()
            self.wfile.write(b"%x\r\n%s\r\n" % (len(line), line))
            self.wfile.flush()

        chunk({"status": "pulling manifest"})
        chunk({"status": "pulling 6a0746a1ec1a", "digest": "sha256:6a07", "total": 2000, "completed": 1000})
        self.server.release.wait(60)
        chunk({"status": "verifying sha256 digest"})
        chunk({"status": "success"})
        self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()

    def log_message(self, *args):
        pass


class AiSettingsTest(AppHarness):
    def start_model_server(self):
        server = ThreadingHTTPServer(("127.0.0.1", 0), _ModelServer)
        server.daemon_threads = True
        server.pulls = []
        server.release = threading.Event()
        threading.Thread(target=server.serve_forever, daemon=True).start()

        def stop():
            server.release.set()
            server.shutdown()
            server.server_close()
        self.addCleanup(stop)
        return server

    def seed(self, origin):
        """One account, switched off so that nothing is synchronised, and the local server's address."""
        self.first_start("app-ai-settings-first.log")
        db = sqlite3.connect(os.path.join(self.data_dir, "dariv.db"))
        with db:
            db.execute("INSERT INTO accounts (id, email, display_name, provider, imap_host, imap_port, is_active, sort_order)"
                       " VALUES ('acc-one', 'one@example.org', 'One', 'imap', '127.0.0.1', 1, 0, 1)")
            db.execute("INSERT INTO settings (key, value) VALUES ('ollama_server_url', ?)"
                       " ON CONFLICT(key) DO UPDATE SET value = excluded.value", (origin,))
        db.close()
        with open(os.path.join(self.data_dir, "dariv.db.acctcount"), "w") as f:
            f.write("1")

    def setting(self, key):
        rows = self.db_rows("SELECT value FROM settings WHERE key = ?", key)
        return rows[0][0] if rows else None

    def painted(self, name):
        png, path = self.screenshot(self.session, name)
        self.assertGreater(png_colours(png), 8, f"the screenshot {path} is not painted")
        return png_brightness(png)

    def settled(self):
        """Waits for the colour transitions a theme switch starts (spinners turn for ever)."""
        cdp.wait_for(lambda: self.session.evaluate(
            "document.getAnimations().filter(a => a.playState === 'running'"
            " && a.effect?.getTiming().iterations !== Infinity).length === 0"), 15, interval=0.1,
            what="the theme's transitions to end")

    def light_and_dark(self, name):
        root = "document.querySelector('[data-ui=v2]')"
        self.settled()
        light = self.painted(f"{name}-light.png")
        self.session.evaluate(f"{root}.classList.add('v2-dark'); 0")
        self.settled()
        dark = self.painted(f"{name}-dark.png")
        self.session.evaluate(f"{root}.classList.remove('v2-dark'); 0")
        self.settled()
        self.assertLess(dark, light - 20, f"the dark {name} is not darker")

    def text_of(self, selector):
        return self.session.evaluate(f"document.querySelector({selector!r})?.textContent ?? null")

    def test_the_local_model_card_installs_a_model_with_progress_and_makes_it_active(self):
        server = self.start_model_server()
        origin = f"http://127.0.0.1:{server.server_address[1]}"
        self.seed(origin)
        self.start(log_name="app-ai-settings.log")
        self.session = self.booted_main_session()
        self.session.call("Runtime.enable")
        self.session.call("Log.enable")
        self.wait_main_shown_and_splash_closed(self.session)
        self.reload_main("en", "!!document.querySelector('[data-ui=v2] .v2-header button')", "the frame's header")

        for kind in ("rawKeyDown", "keyUp"):
            self.session.call("Input.dispatchKeyEvent", type=kind, key=",", code="Comma", modifiers=2,
                              windowsVirtualKeyCode=188, nativeVirtualKeyCode=188)
        cdp.wait_for(lambda: self.session.evaluate("!!document.querySelector('.v2-settings-backdrop')"), 30,
                     interval=0.2, what="the settings dialog")
        self.session.evaluate(
            "[...document.querySelectorAll('.v2-settings-nav-item')].find(b => b.textContent === 'AI').click(); 0")
        cdp.wait_for(lambda: self.session.evaluate(
            "!!document.getElementById('ai-prov-claude') && !document.getElementById('ai-prov-claude').disabled"),
            30, interval=0.2, what="the AI section with the stored choice read")
        cards = "[...document.querySelectorAll('.v2-ai-card')]"
        self.assertEqual(self.session.evaluate(f"{cards}.map(c => c.classList.contains('is-on'))"), [False, True, False])
        self.assertTrue(self.session.evaluate("document.getElementById('ai-prov-none').checked"))
        self.assertIn("Not downloaded", self.text_of(".v2-ai-card:nth-of-type(3) .v2-ai-card-status"))
        self.light_and_dark("ai-settings")

        # The maintenance block is at the section's end; it must be drawn too.
        self.session.evaluate("document.querySelector('.v2-ai-maintenance').scrollIntoView(); 0")
        self.light_and_dark("ai-settings-maintenance")
        self.session.evaluate("document.querySelector('.v2-settings-ai').scrollIntoView(); 0")

        # Turning the local-model card on: the server has no model, so it is pulled with progress.
        self.click(".v2-ai-card", 2)
        cdp.wait_for(lambda: "50%" in (self.text_of(".v2-ollama-progress") or ""), 30, interval=0.2,
                     what="the download at 50 %")
        self.assertIn(f"Downloading {MODEL}, 50% (pulling 6a0746a1ec1a)", self.text_of(".v2-ollama-progress"))
        self.assertEqual(self.session.evaluate("document.querySelector('.v2-ollama-bar-fill').style.width"), "50%")
        self.assertEqual(self.session.evaluate(f"{cards}.map(c => c.classList.contains('is-on'))"), [False, False, True])
        # Nothing is switched over before the model is there.
        self.assertNotEqual(self.setting("ai_provider"), "ollama")
        self.light_and_dark("ai-settings-downloading")

        server.release.set()
        cdp.wait_for(lambda: f"Active · {MODEL}" in (self.text_of(".v2-ai-card:nth-of-type(3) .v2-ai-card-status") or ""),
                     30, interval=0.2, what="the model to be active")
        self.assertEqual(server.pulls, [{"name": MODEL, "stream": True}])
        self.assertEqual(
            {k: self.setting(k) for k in ("ollama_server_url", "ollama_model", "ai_provider", "ai_enabled")},
            {"ollama_server_url": origin, "ollama_model": MODEL, "ai_provider": "ollama", "ai_enabled": "true"})
        self.painted("ai-settings-ready-light.png")
        self.assertEqual(self.page_errors(), [])
