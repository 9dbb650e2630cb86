"""Secret wrapping through dariv-hostd against a real Secret Service (gnome-keyring) on a private
D-Bus session bus, and without any Secret Service.

With the service, the master key lives in the keyring: no key file appears in the data folder, a
second host process opens what the first sealed, and a keyring holding another key cannot open it.
"""

import base64
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from hostd_support import req, run_hostd

PLAIN = base64.b64encode(b"\x00settings key\xff").decode()


class SecretSession:
    """A session bus of its own with an unlocked gnome-keyring on it, in a throw-away home."""

    def __init__(self, home, unlock=True):
        os.makedirs(home, exist_ok=True)
        self.env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                        XDG_RUNTIME_DIR=home)
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=self.env)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.stdout.readline().strip()
        self.bus.stdout.close()
        # With --unlock the daemon makes an unlocked login keyring (the default collection) from the
        # password on its input; without it there is a Secret Service but no keyring to store in.
        self.keyring = subprocess.Popen(
            ["gnome-keyring-daemon", "--foreground", "--components=secrets"] + (["--unlock"] if unlock else []),
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.env)
        if unlock:
            self.keyring.stdin.write(b"test-password")
        self.keyring.stdin.close()
        deadline = time.monotonic() + 30
        while not self.serving():
            if time.monotonic() > deadline:
                raise AssertionError("gnome-keyring did not take its name on the bus")
            time.sleep(0.1)

    def serving(self):
        r = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                            "string:org.freedesktop.secrets"], env=self.env, capture_output=True, text=True)
        return "boolean true" in r.stdout

    def lookup(self):
        r = subprocess.run(["secret-tool", "lookup", "purpose", "secret-wrapping"], env=self.env, capture_output=True)
        return r.stdout if r.returncode == 0 else None

    def close(self):
        for proc in (self.keyring, self.bus):
            proc.terminate()
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


class SecretServiceTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="dariv-secrets-")
        self.sessions = []

    def tearDown(self):
        for s in self.sessions:
            s.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def session(self, name, unlock=True):
        s = SecretSession(os.path.join(self.root, name), unlock)
        self.sessions.append(s)
        return s

    def call(self, env, data_dir, cmd, key, value):
        replies, stderr = run_hostd([req(1, cmd, {key: value})], data_dir, env_extra=env, check_exit=True)
        self.assertIn(1, replies, stderr)
        return replies[1]

    def test_the_master_key_lives_in_the_keyring(self):
        s = self.session("alice")
        data = os.path.join(self.root, "alice-data")
        sealed = self.call(s.env, data, "dpapi_protect", "plaintextB64", PLAIN)
        self.assertTrue(sealed["ok"], sealed)
        self.assertNotEqual(sealed["result"], PLAIN)
        self.assertFalse(os.path.exists(os.path.join(data, ".master_key")), "no key file beside a Secret Service")
        stored = s.lookup()
        self.assertIsNotNone(stored, "the key is an item of the keyring")
        self.assertEqual(len(base64.b64decode(stored, validate=True)), 32)

        # A later process of the same user opens it with the key from the keyring.
        opened = self.call(s.env, data, "dpapi_unprotect", "ciphertextB64", sealed["result"])
        self.assertEqual(opened, {"id": 1, "ok": True, "result": PLAIN})

        # Another user's keyring holds another key.
        other = self.session("bob")
        foreign = self.call(other.env, os.path.join(self.root, "bob-data"), "dpapi_unprotect", "ciphertextB64",
                            sealed["result"])
        self.assertEqual(foreign["error"],
                         "CryptUnprotectData: the data is damaged or was protected under another key")

    def test_a_service_without_a_usable_keyring_is_never_asked_to_prompt(self):
        # Storing would need a keyring to be made, which opens a prompt; the host falls back to its
        # key file instead, and does not hang waiting for a prompt nobody answers.
        s = self.session("carol", unlock=False)
        data = os.path.join(self.root, "carol-data")
        sealed = self.call(s.env, data, "dpapi_protect", "plaintextB64", PLAIN)
        self.assertTrue(sealed["ok"], sealed)
        self.assertTrue(os.path.exists(os.path.join(data, ".master_key")))
        self.assertEqual(self.call(s.env, data, "dpapi_unprotect", "ciphertextB64", sealed["result"])["result"], PLAIN)

    def test_without_a_secret_service_a_private_key_file(self):
        data = os.path.join(self.root, "data")
        env = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.root, "no-bus"),
               "HOME": self.root}
        sealed = self.call(env, data, "dpapi_protect", "plaintextB64", PLAIN)
        self.assertTrue(sealed["ok"], sealed)
        key_file = os.path.join(data, ".master_key")
        self.assertEqual(os.stat(key_file).st_mode & 0o777, 0o600)
        opened = self.call(env, data, "dpapi_unprotect", "ciphertextB64", sealed["result"])
        self.assertEqual(opened["result"], PLAIN)

        # Bad base64 is refused before any key is looked up or made.
        fresh = os.path.join(self.root, "fresh")
        bad = self.call(env, fresh, "dpapi_protect", "plaintextB64", PLAIN.rstrip("="))
        self.assertTrue(bad["error"].startswith("decode plaintext: "), bad)
        self.assertFalse(os.path.exists(os.path.join(fresh, ".master_key")))


if __name__ == "__main__":
    unittest.main()
