"""What the integration tests share: the dariv-hostd under test, its request lines, a scripted run,
free loopback ports and a throw-away TLS certificate."""

import json
import os
import socket
import subprocess
import sys
import tempfile
import unittest

HOSTD = os.environ.get("DARIV_HOSTD", "build/dariv-hostd")
PEERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "peers")
sys.path.insert(0, PEERS)
from tls_cert import make_cert  # noqa: E402


def req(id_, cmd, args=None, **extra):
    return json.dumps({"id": id_, "cmd": cmd, "args": args if args is not None else {}, **extra})


def free_port():
    """A loopback port nobody listens on (at the moment of asking)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run_hostd(lines, data_dir, env_extra=None, timeout=120, check_exit=False):
    """Feeds the request lines to a fresh dariv-hostd; answers (replies by id, standard error)."""
    env = dict(os.environ, **(env_extra or {}))
    proc = subprocess.run([HOSTD, "--data-dir", data_dir], input="\n".join(lines) + "\n",
                          capture_output=True, text=True, timeout=timeout, env=env)
    if check_exit and proc.returncode != 0:
        raise AssertionError(f"dariv-hostd ended with {proc.returncode}: {proc.stderr[-4000:]}")
    replies = {}
    for raw in proc.stdout.splitlines():
        msg = json.loads(raw)
        if msg.get("id") is not None:
            replies[msg["id"]] = msg
    return replies, proc.stderr


class CertTestCase(unittest.TestCase):
    """A temporary folder per test class with a self-signed certificate and a data folder."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.cert, cls.key = make_cert(cls.tmp.name)
        cls.data_dir = os.path.join(cls.tmp.name, "data")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()


class LiveHostd:
    """A dariv-hostd kept running for a conversation: send a request, wait for its answer, while
    events are collected on the side."""

    def __init__(self, data_dir, env_extra=None):
        env = dict(os.environ, **(env_extra or {}))
        self.proc = subprocess.Popen([HOSTD, "--data-dir", data_dir], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        self.next_id = 0
        self.answers = {}
        self.events = []

    def send(self, cmd, args=None, window=None):
        """Sends a request and answers its id without waiting."""
        self.next_id += 1
        extra = {"window": window} if window else {}
        self.proc.stdin.write(req(self.next_id, cmd, args, **extra) + "\n")
        self.proc.stdin.flush()
        return self.next_id

    def wait(self, id_):
        """The answer to request id_: ("ok", result) or ("error", text)."""
        while id_ not in self.answers:
            raw = self.proc.stdout.readline()
            if not raw:
                raise AssertionError("dariv-hostd ended: " + self.proc.stderr.read()[-4000:])
            msg = json.loads(raw)
            if "event" in msg:
                self.events.append(msg)
            else:
                self.answers[msg["id"]] = msg
        msg = self.answers.pop(id_)
        return ("ok", msg["result"]) if msg["ok"] else ("error", msg["error"])

    def call(self, cmd, args=None, window=None):
        return self.wait(self.send(cmd, args, window))

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=60)
        finally:
            self.proc.stdout.close()
            self.proc.stderr.close()
        return self.proc.returncode
