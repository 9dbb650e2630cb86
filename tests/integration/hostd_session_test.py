"""A scripted session with dariv-hostd over its JSON-lines protocol."""

import json
import os
import subprocess
import tempfile
import time
import unittest

from hostd_support import HOSTD, req

CONFIG = {"host": "127.0.0.1", "port": 1, "security": "none", "username": "u",
          "password": "p", "auth_method": "password"}


def run_session(lines, data_dir, extra_args=()):
    """Feeds the lines, closes stdin and returns (replies by id, events, other lines, exit code)."""
    proc = subprocess.run([HOSTD, "--data-dir", data_dir, *extra_args],
                          input="\n".join(lines) + "\n", capture_output=True, text=True, timeout=60)
    replies, events, other = {}, [], []
    for raw in proc.stdout.splitlines():
        msg = json.loads(raw)
        if "event" in msg:
            events.append(msg)
        elif msg.get("id") is not None:
            assert msg["id"] not in replies, f"answered twice: {raw}"
            replies[msg["id"]] = msg
        else:
            other.append(msg)
    return replies, events, other, proc.returncode, proc.stderr


class HostdSession(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.data_dir = os.path.join(self.tmp.name, "data")

    def tearDown(self):
        self.tmp.cleanup()

    def test_scripted_session(self):
        lines = [
            req(1, "log_frontend_event", {"level": "info", "message": "from a script"}),
            req(2, "nope"),
            req(3, "db_is_stranded"),
            req(4, "imap_fetch_new_uids", {"config": CONFIG, "folder": "INBOX", "sinceUid": -1}),
            req(5, "imap_fetch_new_uids", {"config": CONFIG, "folder": "INBOX", "sinceUid": 1.5}),
            req(6, "plugin:fs|read_text_file", {"path": "/etc/hostname"}),
            req("seven", "close_splashscreen", window="splashscreen"),
            "",
            "this is not json",
            json.dumps({"id": 8, "args": {}}),
        ] + [req(100 + i, "imap_list_folders", {"config": CONFIG}) for i in range(20)]
        replies, events, other, code, stderr = run_session(lines, self.data_dir)
        self.assertEqual(code, 0, stderr)
        self.assertEqual(replies[1], {"id": 1, "ok": True, "result": None})
        self.assertEqual(replies[2], {"id": 2, "ok": False, "error": "Command nope not found"})
        self.assertEqual(replies[3], {"id": 3, "ok": True, "result": False})
        self.assertEqual(replies[4]["error"], "invalid args `sinceUid` for command `imap_fetch_new_uids`: "
                                              "invalid value: integer `-1`, expected u32")
        self.assertEqual(replies[5]["error"], "invalid args `sinceUid` for command `imap_fetch_new_uids`: "
                                              "invalid type: floating point `1.5`, expected u32")
        self.assertEqual(replies[6]["error"], "forbidden path: /etc/hostname")
        self.assertEqual(replies["seven"], {"id": "seven", "ok": True, "result": None})
        self.assertEqual(replies[8]["error"], 'invalid request: missing "cmd"')
        # Every task call gets its own answer, paired by id, before the host exits.
        for i in range(20):
            self.assertTrue(replies[100 + i]["error"].startswith("TCP connect to 127.0.0.1:1 failed: "),
                            replies[100 + i])
        self.assertEqual(len(other), 1)
        self.assertFalse(other[0]["ok"])
        self.assertTrue(other[0]["error"].startswith("invalid request: invalid JSON"))
        self.assertNotIn("this is not json", other[0]["error"])
        self.assertEqual(events, [])
        self.assertTrue(os.path.isdir(self.data_dir))
        self.assertEqual(os.stat(self.data_dir).st_mode & 0o777, 0o700)

    def test_requests_in_pieces_however_the_input_is_cut(self):
        # A request of several megabytes, two requests in one write, cuts inside a request, inside
        # a multi-byte character and between CR and LF, and a last request without its line end.
        big = req(1, "db_is_stranded", {"pad": "x" * (3 << 20)})
        raw_utf8 = json.dumps({"id": 3, "cmd": "nope", "args": {"s": "\u00e5\u00e4"}}, ensure_ascii=False)
        text = (big + "\n" + req(2, "db_is_stranded") + "\r\n" + raw_utf8 + "\n\n" + req(4, "db_is_stranded")).encode()
        cuts = sorted({1, 5, 1 << 20, (3 << 20) - 7, len(big) + 1, text.index(b"\r\n") + 1,
                       text.index(b"\xc3\xa5\xc3") + 1, len(text) - 3})
        proc = subprocess.Popen([HOSTD, "--data-dir", self.data_dir], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        for start, end in zip([0] + cuts, cuts + [len(text)]):
            proc.stdin.write(text[start:end])
            proc.stdin.flush()
            time.sleep(0.05)
        out, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 0, err)
        replies = {m["id"]: m for m in map(json.loads, out.decode().splitlines())}
        self.assertEqual(replies, {1: {"id": 1, "ok": True, "result": False},
                                   2: {"id": 2, "ok": True, "result": False},
                                   3: {"id": 3, "ok": False, "error": "Command nope not found"},
                                   4: {"id": 4, "ok": True, "result": False}})

    def test_empty_input_exits_cleanly(self):
        replies, events, other, code, _ = run_session([], self.data_dir)
        self.assertEqual((replies, events, other, code), ({}, [], [], 0))

    def test_unknown_option_is_refused(self):
        proc = subprocess.run([HOSTD, "--bogus"], capture_output=True, text=True, timeout=30)
        self.assertEqual(proc.returncode, 2)
        self.assertIn("usage: dariv-hostd", proc.stderr)


if __name__ == "__main__":
    unittest.main()
