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
