"""The database commands and the read service through dariv-hostd, on a real data folder."""

import json
import os
import sqlite3
import subprocess
import tempfile
import unittest

HOSTD = os.environ.get("DARIV_HOSTD", "build/dariv-hostd")
DB = "sqlite:dariv.db"


def session(data_dir, calls):
    """Runs the calls (cmd, args) in one host process, each after the previous one's answer, as the
    web application does; answers in call order."""
    proc = subprocess.Popen([HOSTD, "--data-dir", data_dir], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    replies = []
    try:
        for i, (cmd, args) in enumerate(calls):
            proc.stdin.write(json.dumps({"id": i, "cmd": cmd, "args": args}) + "\n")
            proc.stdin.flush()
            reply = json.loads(proc.stdout.readline())
            assert reply["id"] == i, reply
            replies.append(reply)
        proc.stdin.close()
        assert proc.wait(timeout=60) == 0, proc.stderr.read()
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        proc.stdout.close()
        proc.stderr.close()
    return replies


def stmt(sql, params=()):
    return {"sql": sql, "params": list(params)}


class DbThroughHostd(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.data = os.path.join(self.tmp.name, "data")
        self.db = os.path.join(self.data, "dariv.db")

    def tearDown(self):
        self.tmp.cleanup()

    def test_writes_by_batch_and_reads_through_the_plugin(self):
        r = session(self.data, [
            ("db_execute_batch", {"statements": [
                stmt("CREATE TABLE accounts (id TEXT PRIMARY KEY, email TEXT, data BLOB, score REAL)"),
                stmt("INSERT INTO accounts (id, email, score) VALUES ($1, $2, $3)", ["a1", "ana@example.org", 0.5]),
                stmt("INSERT INTO accounts (id, email) VALUES ($1, $2)", ["a2", {"b": 1, "a": 2}]),
            ]}),
            ("plugin:sql|load", {"db": DB}),
            ("plugin:sql|select", {"db": DB, "query": "SELECT id, email, score FROM accounts WHERE email = $2 OR id = $1 ORDER BY id",
                                   "values": ["a2", "ana@example.org"]}),
            ("db_execute_batch", {"statements": [stmt("INSERT INTO accounts (id) VALUES ($1)", ["x"]),
                                                 stmt("INSERT INTO nowhere VALUES (1)")]}),
            ("plugin:sql|select", {"db": DB, "query": "SELECT COUNT(*) AS n FROM accounts", "values": []}),
            ("plugin:sql|load", {"db": "sqlite:/tmp/elsewhere.db"}),
            ("db_set_account_sentinel", {"count": 2}),
            ("db_wal_checkpoint", {}),
        ])
        self.assertTrue(r[0]["ok"], r[0])
        self.assertEqual(r[0]["result"]["rows_affected"], 2)
        self.assertEqual(list(r[0]["result"]), ["rows_affected", "elapsed_ms"])
        self.assertEqual(r[1]["result"], DB)
        self.assertEqual(r[2]["result"], [
            {"id": "a1", "email": "ana@example.org", "score": 0.5},
            {"id": "a2", "email": '{"a":2,"b":1}', "score": None},
        ])
        self.assertEqual(r[3]["error"], "SQL error: no such table: nowhere \u2014 INSERT INTO nowhere VALUES (1)")
        self.assertEqual(r[4]["result"], [{"n": 2}])
        self.assertEqual(r[5]["error"], "only sqlite:dariv.db can be loaded")
        self.assertFalse(os.path.exists("/tmp/elsewhere.db"))
        self.assertTrue(r[7]["result"].startswith("WAL checkpoint: busy=0, log="))
        with open(self.db + ".acctcount") as f:
            self.assertEqual(f.read(), "2")

        # The next start sees the accounts and the same data.
        r = session(self.data, [("db_is_stranded", {}), ("db_take_recovery_flag", {})])
        self.assertEqual([x["result"] for x in r], [False, False])
        con = sqlite3.connect(self.db)
        self.assertEqual(con.execute("SELECT COUNT(*) FROM accounts").fetchone()[0], 2)
        con.close()

    def test_corrupt_database_is_replaced_and_reported_once(self):
        os.makedirs(self.data, mode=0o700)
        garbage = bytes((i * 37 + 11) % 256 for i in range(16384))
        with open(self.db, "wb") as f:
            f.write(garbage)
        r = session(self.data, [("db_take_recovery_flag", {}), ("db_take_recovery_flag", {}), ("db_is_stranded", {}),
                                ("plugin:sql|select", {"db": DB, "query": "SELECT COUNT(*) AS n FROM sqlite_master"})])
        self.assertEqual([x.get("result") for x in r], [True, False, False, [{"n": 0}]])
        with open(self.db + ".corrupt", "rb") as f:
            self.assertEqual(f.read(), garbage)
        with open(self.db + ".acctcount") as f:
            self.assertEqual(f.read(), "0")

    def test_missing_accounts_with_a_sentinel_start_stranded(self):
        os.makedirs(self.data, mode=0o700)
        with open(self.db + ".acctcount", "w") as f:
            f.write("3\n")
        r = session(self.data, [("db_is_stranded", {}), ("db_recheck_stranded", {})])
        self.assertEqual([x["result"] for x in r], [True, True])


    def test_answers_of_every_size_arrive_whole_while_reads_answer_side_by_side(self):
        # Sizes around the host's own output buffer (a megabyte) and the few kilobytes a stream
        # buffer holds by default, sent at once so that the read threads answer side by side.
        sizes = [0, 1, 2047, 2048, 50_000, (1 << 19) - 20, 1 << 19, (1 << 19) + 20, 3 << 19]
        session(self.data, [("db_execute_batch", {"statements": [stmt("CREATE TABLE t (x)")]})])
        proc = subprocess.Popen([HOSTD, "--data-dir", self.data], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        calls = [{"id": i, "cmd": "plugin:sql|select",
                  "args": {"db": DB, "query": "SELECT replace(hex(zeroblob($1)), '0', 'x') AS s", "values": [n]}}
                 for i, n in enumerate(sizes * 3)]
        out, err = proc.communicate("".join(json.dumps(c) + "\n" for c in calls), timeout=60)
        self.assertEqual(proc.returncode, 0, err)
        lines = out.splitlines()
        self.assertEqual(len(lines), len(calls))
        answers = {m["id"]: m for m in map(json.loads, lines)}
        for c in calls:
            self.assertEqual(answers[c["id"]], {"id": c["id"], "ok": True, "result": [{"s": "x" * (2 * c["args"]["values"][0])}]},
                             c["args"]["values"][0])


if __name__ == "__main__":
    unittest.main()
