"""What a hostile page (or another program of the user's) tries against dariv-hostd: widening the file
scope, racing the path check, SQL that reaches past the database, forged OAuth redirects, and a
server that hangs up in the middle of a message."""

import http.client
import os
import socket
import sqlite3
import tempfile
import threading
import unittest

from hostd_support import LiveHostd, free_port

SECRET = "outside the scope"


class Sandbox(unittest.TestCase):
    """A home, a temporary folder and a data folder of their own, and a file outside all three."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        root = self.tmp.name
        self.home, self.temp, self.data = (os.path.join(root, n) for n in ("home", "tmp", "data"))
        self.outside = os.path.join(root, "outside")
        for d in (os.path.join(self.home, ".config"), self.temp, self.outside):
            os.makedirs(d)
        self.secret = os.path.join(self.outside, "secret.txt")
        with open(self.secret, "w") as f:
            f.write(SECRET)
        self.user_dirs = os.path.join(self.home, ".config", "user-dirs.dirs")
        self.env = {"HOME": self.home, "TMPDIR": self.temp, "XDG_CONFIG_HOME": "", "XDG_CACHE_HOME": ""}
        self.host = None

    def start(self):
        self.host = LiveHostd(self.data, self.env)
        return self.host

    def tearDown(self):
        if self.host:
            self.assertEqual(self.host.close(), 0)
        self.tmp.cleanup()


class FileScope(Sandbox):
    def test_user_folders_outside_home_and_later_edits_widen_nothing(self):
        # The download folder is the configuration folder here, so that the page may write beside
        # the file that places the user folders: that file stays its own refusal.
        with open(self.user_dirs, "w") as f:
            f.write('XDG_MUSIC_DIR="/"\nXDG_VIDEOS_DIR="$HOME/../.."\nXDG_DOCUMENTS_DIR="$HOME/Docs"\n'
                    'XDG_DOWNLOAD_DIR="$HOME/.config"\n')
        os.makedirs(os.path.join(self.home, "Docs"))
        h = self.start()
        below_root = os.path.relpath(self.secret, "/")
        self.assertEqual(h.call("plugin:path|resolve_directory", {"directory": "audio"}),
                         ("ok", os.path.join(self.home, "Music")))
        self.assertEqual(h.call("plugin:path|resolve_directory", {"directory": "document"}),
                         ("ok", os.path.join(self.home, "Docs")))
        for args in ({"path": self.secret}, {"path": below_root, "baseDir": "audio"},
                     {"path": os.path.relpath(self.secret, os.path.dirname(self.tmp.name)), "baseDir": "video"}):
            kind, _ = h.call("plugin:fs|read_text_file", args)
            self.assertEqual(kind, "error", args)

        # The page cannot rewrite the file that places the user folders ...
        kind, text = h.call("plugin:fs|write_text_file",
                            {"path": ".config/user-dirs.dirs", "baseDir": "home", "data": 'XDG_MUSIC_DIR="/"\n'})
        self.assertEqual(kind, "error")
        self.assertIn("defines the file scope", text)
        # ... and when something else does, the running host keeps the folders it started with.
        with open(self.user_dirs, "w") as f:
            f.write(f'XDG_MUSIC_DIR="{self.outside}"\n')
        for cmd, args in (("read_text_file", {"path": self.secret}),
                          ("read_text_file", {"path": "secret.txt", "baseDir": "audio"}),
                          ("write_text_file", {"path": os.path.join(self.outside, "planted"), "data": "x"})):
            kind, _ = h.call("plugin:fs|" + cmd, args)
            self.assertEqual(kind, "error", (cmd, args))
        self.assertFalse(os.path.exists(os.path.join(self.outside, "planted")))
        self.assertEqual(h.call("plugin:fs|write_text_file", {"path": "n.txt", "baseDir": "document", "data": "in"}),
                         ("ok", None))
        kind, text = h.call("plugin:fs|write_text_file", {"path": "n.txt", "baseDir": "home", "data": "in"})
        self.assertEqual(kind, "error")
        self.assertIn("outside the folders a page may write", text)
        self.assertFalse(os.path.exists(os.path.join(self.home, "n.txt")))

    def test_a_page_writes_only_in_the_programs_and_the_users_file_folders(self):
        # A download folder on another disk (outside home), as user-dirs.dirs names it.
        other_disk = os.path.join(self.tmp.name, "disk2", "Hämtat")
        for d in (other_disk, os.path.join(self.home, "Documents"), os.path.join(self.home, ".config", "autostart"),
                  os.path.join(self.home, ".cache")):
            os.makedirs(d, exist_ok=True)
        with open(self.user_dirs, "w") as f:
            f.write(f'XDG_DOWNLOAD_DIR="{other_disk}"\n')
        bashrc = os.path.join(self.home, ".bashrc")
        with open(bashrc, "w") as f:
            f.write("# the user's")
        h = self.start()
        self.assertEqual(h.call("plugin:path|resolve_directory", {"directory": "download"}), ("ok", other_disk))
        cache = os.path.join(self.home, ".cache", "com.zentaquor.app")
        cases = (
            ("write_text_file", {"path": bashrc, "data": "evil"}, False),
            ("write_text_file", {"path": ".config/autostart/run.desktop", "baseDir": "home", "data": "x"}, False),
            ("mkdir", {"path": os.path.join(self.home, ".local")}, False),
            ("remove", {"path": bashrc}, False),
            ("write_text_file", {"path": os.path.join(self.temp, "t"), "data": "x"}, False),
            ("write_text_file", {"path": "a.txt", "baseDir": "appData", "data": "x"}, True),
            ("mkdir", {"path": cache}, True),
            ("write_text_file", {"path": os.path.join(cache, "c"), "data": "x"}, True),
            ("write_text_file", {"path": "d.txt", "baseDir": "document", "data": "x"}, True),
            ("write_text_file", {"path": "avtal.pdf", "baseDir": "download", "data": "x"}, True),
        )
        for cmd, args, allowed in cases:
            kind, text = h.call("plugin:fs|" + cmd, args)
            self.assertEqual(kind, "ok" if allowed else "error", (cmd, args, text))
        with open(bashrc) as f:
            self.assertEqual(f.read(), "# the user's")
        self.assertFalse(os.path.exists(os.path.join(self.home, ".config", "autostart", "run.desktop")))
        self.assertTrue(os.path.exists(os.path.join(other_disk, "avtal.pdf")))
        # Reads keep their reach.
        self.assertEqual(h.call("plugin:fs|read_text_file", {"path": bashrc}), ("ok", "# the user's"))

    def test_a_link_swapped_in_after_the_check_never_yields_the_outside_file(self):
        target = os.path.join(self.home, "swapped")
        inside = os.path.join(self.home, "inside")
        with open(inside, "w") as f:
            f.write("inside")
        os.link(inside, target)
        stop = threading.Event()

        def swap():
            # Each rename replaces the name in one step: a file, then a link out of the scope, again.
            tmp_link, tmp_file = target + ".l", target + ".f"
            while not stop.is_set():
                os.symlink(self.secret, tmp_link)
                os.rename(tmp_link, target)
                os.link(inside, tmp_file)
                os.rename(tmp_file, target)

        h = self.start()
        swapper = threading.Thread(target=swap)
        swapper.start()
        try:
            ids = [h.send("plugin:fs|read_text_file", {"path": target}) for _ in range(3000)]
            answers = [h.wait(i) for i in ids]
        finally:
            stop.set()
            swapper.join()
        leaked = [a for a in answers if a == ("ok", SECRET)]
        self.assertEqual(leaked, [])
        # The race was run: the file itself was read, and the link was met too.
        self.assertIn(("ok", "inside"), answers)
        self.assertTrue(any(kind == "error" for kind, _ in answers))


def stmt(sql, params=()):
    return {"sql": sql, "params": list(params)}


class SqlConfinement(Sandbox):
    DB = "sqlite:dariv.db"

    def sql(self, command, query):
        return self.host.call("plugin:sql|" + command, {"db": self.DB, "query": query, "values": []})

    def test_no_statement_reaches_another_file_or_the_schema(self):
        h = self.start()
        self.assertEqual(h.call("db_execute_batch", {"statements": [
            stmt("CREATE TABLE t (x)"), stmt("INSERT INTO t VALUES (1)")]})[0], "ok")
        other = os.path.join(self.outside, "other.db")
        con = sqlite3.connect(other)
        con.execute("CREATE TABLE private (x)")
        con.execute("INSERT INTO private VALUES ('not the page''s')")
        con.commit()
        con.close()
        created = os.path.join(self.outside, "created.db")
        copy = os.path.join(self.outside, "copy.db")
        reaching = [f"ATTACH DATABASE '{other}' AS o",
                    f"ATTACH DATABASE 'file:{created}?mode=rwc' AS o",
                    f"VACUUM INTO '{copy}'"]
        for query in reaching:
            kind, text = self.sql("execute", query)
            self.assertEqual(kind, "error", query)
            self.assertEqual(self.sql("select", "SELECT x FROM o.private")[0], "error")
            # The batch runs in a transaction of its own, which a COMMIT behind a comment leaves.
            kind, _ = h.call("db_execute_batch", {"statements": [
                stmt("/* out */ COMMIT"), stmt(query), stmt("INSERT INTO o.private VALUES (1)"), stmt("BEGIN")]})
            self.assertEqual(kind, "error", query)
        for path in (created, copy):
            self.assertFalse(os.path.exists(path), path)
        con = sqlite3.connect(other)
        self.assertEqual(con.execute("SELECT COUNT(*) FROM private").fetchone(), (1,))
        con.close()

        # A schema rewrite is refused and the file stays sound.
        self.sql("execute", "PRAGMA writable_schema = ON")
        self.assertEqual(self.sql("execute", "UPDATE sqlite_schema SET sql = 'garbage' WHERE name = 't'")[0], "error")
        self.assertEqual(h.call("db_execute_batch", {"statements": [
            stmt("PRAGMA writable_schema = ON"),
            stmt("UPDATE sqlite_master SET sql = 'garbage' WHERE name = 't'")]})[0], "error")

        # select reads and nothing else; the journal mode is still read through it.
        self.assertEqual(self.sql("select", "CREATE TABLE made_by_select (x)"),
                         ("error", "select takes read-only statements only"))
        self.assertEqual(self.sql("select", "INSERT INTO t VALUES (2)"),
                         ("error", "select takes read-only statements only"))
        self.assertEqual(self.sql("select", "PRAGMA journal_mode"), ("ok", [{"journal_mode": "wal"}]))
        self.assertEqual(self.sql("select", "SELECT x FROM t"), ("ok", [{"x": 1}]))
        # Ordinary maintenance still runs.
        self.assertEqual(self.sql("execute", "VACUUM")[0], "ok")
        self.assertEqual(self.host.close(), 0)
        self.host = None

        con = sqlite3.connect(os.path.join(self.data, "dariv.db"))
        try:
            self.assertEqual(con.execute("PRAGMA integrity_check").fetchone(), ("ok",))
            self.assertEqual(con.execute("SELECT name FROM sqlite_master ORDER BY name").fetchall(), [("t",)])
            self.assertEqual(con.execute("SELECT x FROM t").fetchall(), [(1,)])
        finally:
            con.close()


class OAuthForgedRedirects(Sandbox):
    def get(self, port, target):
        con = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
        try:
            con.request("GET", target)
            return con.getresponse().read().decode()
        finally:
            con.close()

    def test_a_redirect_without_the_state_ends_nothing_and_an_error_with_it_ends_the_sign_in(self):
        h = self.start()
        kind, info = h.call("oauth_bind_server", {"preferredPort": free_port(), "state": "s-right"})
        self.assertEqual(kind, "ok")
        waiting = h.send("oauth_wait_result", {"serverId": info["server_id"]})
        for target in ("/?error=access_denied", "/?code=x", "/?code=x&state=s-wrong",
                       "/?error=access_denied&state=S-RIGHT"):
            page = self.get(info["port"], target)
            self.assertIn("Security check did not pass", page, target)
            self.assertNotIn("s-right", page)
        page = self.get(info["port"], "/?error=consent_required&state=s-right")
        self.assertIn("OAuth error: consent_required", page)
        self.assertEqual(h.wait(waiting), ("error", "OAuth error: consent_required"))


class ScriptedImap:
    """An IMAP server that answers a login and a SELECT, and hangs up `cut` bytes into its answer to
    the fetch of a message."""

    MESSAGE = (b"From: a@example.test\r\nTo: b@example.test\r\nSubject: cut short\r\n"
               b"Message-ID: <cut@example.test>\r\n\r\n" + b"body line\r\n" * 40)

    def __init__(self, cut):
        self.cut = cut
        self.sock = socket.create_server(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self.converse, args=(conn,), daemon=True).start()

    def converse(self, conn):
        with conn, conn.makefile("rb") as lines:
            conn.sendall(b"* OK ready\r\n")
            for raw in lines:
                tag, _, command = raw.decode().rstrip("\r\n").partition(" ")
                word = command.split(" ")[0].upper()
                if word == "UID" and "FETCH" in command.upper():
                    head = b"* 1 FETCH (UID 5 FLAGS (\\Seen) BODY[] {%d}\r\n" % len(self.MESSAGE)
                    conn.sendall((head + self.MESSAGE)[:self.cut])
                    conn.shutdown(socket.SHUT_RDWR)
                    return
                if word == "SELECT":
                    conn.sendall(b"* 3 EXISTS\r\n* OK [UIDVALIDITY 77] ok\r\n* OK [UIDNEXT 9] ok\r\n"
                                 + tag.encode() + b" OK [READ-WRITE] selected\r\n")
                elif word == "CAPABILITY":
                    conn.sendall(b"* CAPABILITY IMAP4rev1\r\n" + tag.encode() + b" OK done\r\n")
                elif word == "LOGOUT":
                    conn.sendall(b"* BYE bye\r\n" + tag.encode() + b" OK bye\r\n")
                    return
                else:
                    conn.sendall(tag.encode() + b" OK done\r\n")

    def close(self):
        self.sock.close()


class FetchCutInsideALiteral(Sandbox):
    def test_a_lost_connection_is_not_reported_as_a_missing_message(self):
        h = self.start()
        # Before a word of the answer, inside the FETCH line, inside the message's literal.
        for cut, error in ((0, "connection lost"), (20, "connection lost (io: bytes remaining in stream)"),
                           (45 + 60, "connection lost (io: bytes remaining in stream)")):
            server = ScriptedImap(cut)
            try:
                config = {"host": "127.0.0.1", "port": server.port, "security": "none", "username": "u",
                          "password": "p", "auth_method": "password"}
                for cmd, args, step in (
                        ("imap_fetch_message_body", {"uid": 5}, "UID FETCH for UID 5"),
                        ("imap_fetch_raw_message", {"uid": 5}, "UID FETCH raw message"),
                        ("imap_fetch_attachment", {"uid": 5, "partId": "1"}, "UID FETCH attachment")):
                    answer = h.call(cmd, {"config": config, "folder": "INBOX", **args})
                    self.assertEqual(answer, ("error", f"{step} failed: {error}"), (cmd, cut))
            finally:
                server.close()


if __name__ == "__main__":
    unittest.main()
