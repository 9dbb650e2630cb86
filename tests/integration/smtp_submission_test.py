"""smtp_send_email and smtp_test_connection through dariv-hostd against real SMTP servers on 127.0.0.1:
Debian's aiosmtpd and npm smtp-server (scripts/peers/smtp_peer.mjs)."""

import base64
import json
import os
import ssl
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS = os.path.join(HERE, "..", "..", "scripts", "peers")
sys.path.insert(0, PEERS)
try:
    import aiosmtpd  # noqa: F401
except ImportError:  # a Python of its own on PATH; Debian's package lives in the system's folder
    sys.path.append("/usr/lib/python3/dist-packages")
from aiosmtpd.controller import Controller  # noqa: E402
from aiosmtpd.smtp import AuthResult, LoginPassword  # noqa: E402

from hostd_support import CertTestCase, free_port, req, run_hostd  # noqa: E402


def b64url(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).decode().rstrip("=")


def run(lines, data_dir, env_extra):
    return run_hostd(lines, data_dir, env_extra, timeout=180, check_exit=True)


def config(port, security, username="user", password="pass", auth="password", **extra):
    return {"host": "127.0.0.1", "port": port, "security": security, "username": username,
            "password": password, "auth_method": auth, **extra}


def send(id_, cfg, message: bytes):
    return req(id_, "smtp_send_email", {"config": cfg, "rawEmail": b64url(message)})


def test_conn(id_, cfg):
    return req(id_, "smtp_test_connection", {"config": cfg})


MESSAGE = (b"From: \"Sender, S.\" <sender@example.org>\r\n"
           b"To: to@example.org\r\n"
           b"Cc: Carl <cc@example.org>\r\n"
           b"Bcc: hidden1@example.org,\r\n"
           b"\thidden2@example.org\r\n"
           b"Subject: =?UTF-8?Q?Hej_d=C3=A5?=\r\n"
           b"Message-ID: <m1@example.org>\r\n"
           b"MIME-Version: 1.0\r\n"
           b"Content-Type: text/plain; charset=utf-8\r\n"
           b"\r\n"
           b"Line one\r\n"
           b".\r\n"
           b"..two dots\r\n"
           b"Bcc: not a header here\r\n")
WITHOUT_BCC = MESSAGE.replace(b"Bcc: hidden1@example.org,\r\n\thidden2@example.org\r\n", b"")
RECIPIENTS = ["to@example.org", "cc@example.org", "hidden1@example.org", "hidden2@example.org"]


class Recorder:
    def __init__(self):
        self.messages = []

    async def handle_DATA(self, server, session, envelope):
        self.messages.append({"from": envelope.mail_from, "rcpt": list(envelope.rcpt_tos),
                              "data": envelope.original_content, "options": list(envelope.mail_options)})
        return "250 Message accepted for delivery"


def authenticator(server, session, envelope, mechanism, auth_data):
    if isinstance(auth_data, LoginPassword) and auth_data.login == b"user" and auth_data.password == b"pass":
        return AuthResult(success=True)
    # handled=False: aiosmtpd answers the failure itself (535); otherwise the client hears nothing.
    return AuthResult(success=False, handled=False)


class AiosmtpdServers(CertTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cls.cert, cls.key)
        cls.servers = {}

        def start(name, **kw):
            rec = Recorder()
            c = Controller(rec, hostname="127.0.0.1", port=free_port(), authenticator=authenticator,
                           auth_required=True, decode_data=False, **kw)
            c.start()
            cls.servers[name] = (c, rec)

        start("starttls", tls_context=ctx, require_starttls=True)
        start("implicit", ssl_context=ctx, auth_require_tls=False)
        start("plain", auth_require_tls=False)

    @classmethod
    def tearDownClass(cls):
        for c, _ in cls.servers.values():
            c.stop()
        super().tearDownClass()

    def port(self, name):
        return self.servers[name][0].port

    def received(self, name):
        return self.servers[name][1].messages

    def test_sends_tests_and_refusals(self):
        st, imp, pl = self.port("starttls"), self.port("implicit"), self.port("plain")
        seen = {name: len(self.received(name)) for name in self.servers}
        bcc_only = b"From: a@example.org\r\nBcc: solo@example.org\r\nSubject: x\r\n\r\nhi\r\n"
        lines = [
            send(1, config(st, "starttls"), MESSAGE),
            send(2, config(imp, "ssl"), bcc_only),
            send(3, config(imp, "TLS"), MESSAGE),
            send(4, config(pl, "none"), MESSAGE),
            send(5, config(pl, "starttls"), MESSAGE),  # this server offers no STARTTLS
            send(6, config(st, "starttls", password="wrong"), MESSAGE),
            test_conn(7, config(st, "starttls")),
            test_conn(8, config(imp, "tls", password="wrong")),
            send(9, config(st, "starttls"), b"From: a@example.org\r\nSubject: none\r\n\r\nx\r\n"),
            send(10, config(pl, "none"), b"To: b@example.org\r\n\r\nx\r\n"),
            send(11, config(pl, "none"), b"From: Nobody\r\nTo: b@example.org\r\n\r\nx\r\n"),
        ]
        r, stderr = run(lines, self.data_dir, {"SSL_CERT_FILE": self.cert})
        ok = {"ok": True, "result": {"success": True, "message": "Email sent successfully"}}
        for i in (1, 2, 3, 4):
            self.assertEqual({k: r[i][k] for k in ("ok", "result") if k in r[i]}, ok, r[i])

        # To, Cc and Bcc all receive it, in that order; the Bcc field itself never travels.
        self.assertEqual(len(self.received("starttls")), seen["starttls"] + 1)
        got = self.received("starttls")[-1]
        self.assertEqual(got["from"], "sender@example.org")
        self.assertEqual(got["rcpt"], RECIPIENTS)
        self.assertEqual(got["data"], WITHOUT_BCC)
        self.assertEqual([m["data"] for m in self.received("plain")[seen["plain"]:]], [WITHOUT_BCC])
        implicit = self.received("implicit")[seen["implicit"]:]
        self.assertEqual(sorted(m["rcpt"][0] for m in implicit), ["solo@example.org", "to@example.org"])
        solo = next(m for m in implicit if m["rcpt"] == ["solo@example.org"])
        self.assertEqual(solo["data"], b"From: a@example.org\r\nSubject: x\r\n\r\nhi\r\n")

        self.assertEqual(r[5]["error"], "SMTP send error: the server does not offer STARTTLS")
        self.assertTrue(r[6]["error"].startswith("SMTP send error: authentication failed: permanent error (535)"),
                        r[6])
        self.assertEqual(r[7]["result"], {"success": True, "message": "Connection successful"})
        self.assertTrue(r[8]["error"].startswith("SMTP test error: authentication failed: permanent error (535)"),
                        r[8])
        self.assertEqual(r[9]["error"], "No recipients found in email")
        self.assertEqual(r[10]["error"], "No From address found in email")
        self.assertEqual(r[11]["error"], "Invalid From address 'Nobody': missing '@'")
        self.assertNotIn("pass", stderr.replace("password", ""))

    def test_a_message_of_megabytes_arrives_byte_for_byte(self):
        # Larger than the pieces DATA goes out in, over TLS, with dotted lines and a Bcc field in
        # it: the server holds exactly the message without its Bcc field.
        lines = [(b"." if i % 7 == 0 else b"") + base64.b64encode(bytes([i % 251]) * (40 + i % 31))
                 for i in range(40000)]
        body = b"\r\n".join(lines) + b"\r\n"
        header = b"From: a@example.org\r\nBcc: z@example.org\r\nTo: b@example.org\r\nSubject: big\r\n\r\n"
        before = len(self.received("starttls"))
        r, _ = run([send(1, config(self.port("starttls"), "starttls"), header + body)],
                   self.data_dir, {"SSL_CERT_FILE": self.cert})
        self.assertTrue(r[1]["ok"], r[1])
        (got,) = self.received("starttls")[before:]
        self.assertEqual(got["rcpt"], ["b@example.org", "z@example.org"])
        self.assertGreater(len(body), 2 << 20)
        self.assertEqual(got["data"], header.replace(b"Bcc: z@example.org\r\n", b"") + body)

    def test_certificates_are_checked_unless_the_account_opts_out(self):
        imp = self.port("implicit")
        before = len(self.received("implicit"))
        r, _ = run([send(1, config(imp, "tls"), MESSAGE),
                    send(2, config(imp, "tls", accept_invalid_certs=True), MESSAGE),
                    test_conn(3, config(self.port("starttls"), "starttls"))],
                   self.data_dir, {"SSL_CERT_FILE": "/nonexistent"})
        self.assertIn("certificate verify failed", r[1]["error"])
        self.assertTrue(r[1]["error"].startswith("SMTP send error: TLS handshake failed"), r[1])
        self.assertTrue(r[2]["ok"], r[2])
        self.assertTrue(r[3]["error"].startswith("SMTP test error: TLS handshake failed"), r[3])
        self.assertEqual(len(self.received("implicit")), before + 1)


class NodePeer:
    """One smtp-server process with the given options."""

    def __init__(self, **opts):
        script = os.path.join(PEERS, "smtp_peer.mjs")
        self.proc = subprocess.Popen(["node", script, json.dumps(opts)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        self.port = json.loads(self.proc.stdout.readline())["port"]

    def messages(self):
        out, _ = self.proc.communicate(timeout=30)  # closing stdin ends the peer
        return [json.loads(line) for line in out.splitlines()]


class SmtpServerPeer(CertTestCase):
    def test_mechanisms_extensions_and_tls_modes(self):
        tls = {"cert": self.cert, "key": self.key}
        peers = {
            "xoauth2": NodePeer(authMethods=["PLAIN", "LOGIN", "XOAUTH2"], **tls),
            "login_implicit": NodePeer(secure=True, authMethods=["LOGIN"], **tls),
            "password_only": NodePeer(authMethods=["PLAIN", "LOGIN"], **tls),
            "no8bit": NodePeer(hide8BITMIME=True, hideSMTPUTF8=True, **tls),
            "noutf8": NodePeer(hideSMTPUTF8=True, **tls),
            "noauth": NodePeer(disabledCommands=["AUTH"], authOptional=True, **tls),
        }
        utf8_body = "From: a@example.org\r\nTo: b@example.org\r\nSubject: x\r\n\r\nH\u00e4lsningar \u2014 \u00e5\r\n".encode()
        utf8_rcpt = "From: a@example.org\r\nTo: b\u00e5@example.org\r\n\r\nx\r\n".encode()
        p = {k: v.port for k, v in peers.items()}
        lines = [
            send(1, config(p["xoauth2"], "starttls", password="token", auth="oauth2"), MESSAGE),
            send(2, config(p["xoauth2"], "starttls", password="expired", auth="oauth2"), MESSAGE),
            send(3, config(p["password_only"], "starttls", password="token", auth="oauth2"), MESSAGE),
            send(4, config(p["login_implicit"], "tls"), utf8_body),
            send(5, config(p["no8bit"], "starttls"), utf8_body),
            send(6, config(p["noutf8"], "starttls"), utf8_rcpt),
            send(7, config(p["noauth"], "starttls"), MESSAGE),
            test_conn(8, config(p["noauth"], "starttls")),
            send(9, config(p["xoauth2"], "starttls"), utf8_rcpt),
        ]
        r, _ = run(lines, self.data_dir, {"SSL_CERT_FILE": self.cert})
        got = {k: v.messages() for k, v in peers.items()}

        self.assertTrue(r[1]["ok"], r[1])
        self.assertTrue(r[2]["error"].startswith("SMTP send error: authentication failed:"), r[2])
        self.assertEqual(r[3]["error"], "SMTP send error: No compatible authentication mechanism was found")
        self.assertTrue(r[4]["ok"], r[4])
        self.assertEqual(r[5]["error"],
                         "SMTP send error: Message contains non-ascii chars but server does not support 8BITMIME")
        self.assertEqual(r[6]["error"],
                         "SMTP send error: Envelope contains non-ascii chars but server does not support SMTPUTF8")
        # No AUTH offered: the message is not sent unauthenticated.
        self.assertEqual(r[7]["error"], "SMTP send error: No compatible authentication mechanism was found")
        self.assertEqual(r[8]["error"], "SMTP test error: No compatible authentication mechanism was found")
        self.assertTrue(r[9]["ok"], r[9])

        xo = sorted(got["xoauth2"], key=lambda m: m["rcpt"][0])
        self.assertEqual(len(xo), 2)
        self.assertEqual(xo[1]["rcpt"], RECIPIENTS)
        self.assertEqual(base64.b64decode(xo[1]["data"]), WITHOUT_BCC)
        self.assertEqual(xo[0]["rcpt"], ["b\u00e5@example.org"])
        self.assertTrue(xo[0]["mailArgs"].get("SMTPUTF8"), xo[0])
        self.assertEqual([m["user"] for m in xo], ["user", "user"])
        (login,) = got["login_implicit"]
        self.assertEqual(base64.b64decode(login["data"]), utf8_body)
        self.assertEqual(login["mailArgs"].get("BODY"), "8BITMIME")
        self.assertEqual(got["no8bit"], [])
        self.assertEqual(got["noauth"], [])
        self.assertEqual(got["noutf8"], [])
        self.assertEqual(got["password_only"], [])


if __name__ == "__main__":
    unittest.main()
