#!/usr/bin/env bash
# db_execute_batch of 10,000 INSERTs through dariv-hostd, against Debian's sqlite3 shell running the
# same inserts in one transaction on a database with the same settings. Prints host/peer as a ratio
# of median wall times (5 rounds each; the host's time is from sending the call to its answer, the
# shell's from its start to its exit).
set -euo pipefail
build=${1:?usage: bench/db_batch.sh BUILD_DIR}
# The unsanitised build of the host: the test build carries AddressSanitizer.
hostd="$build/dariv-hostd-bench"
[ -x "$hostd" ] || { echo "db_batch: $hostd not built" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "db_batch: sqlite3 shell missing (scripts/setup)" >&2; exit 1; }

exec python3 - "$hostd" <<'PY'
import json, os, shutil, statistics, subprocess, sys, tempfile, time

hostd = sys.argv[1]
N, ROUNDS = 10000, 5
SCHEMA = "CREATE TABLE messages (id TEXT PRIMARY KEY, thread_id TEXT, subject TEXT, date INTEGER, unread INTEGER)"

def row(i):
    return [f"m{i}", f"t{i // 7}", f"Subject number {i} with some text", 1700000000000 + i, i % 2]

def run_host(tmp):
    data = os.path.join(tmp, "host")
    p = subprocess.Popen([hostd, "--data-dir", data], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    def call(line):
        p.stdin.write(line); p.stdin.flush()
        reply = json.loads(p.stdout.readline())
        assert reply["ok"], reply
        return reply
    def request(i, statements):
        return json.dumps({"id": i, "cmd": "db_execute_batch", "args": {"statements": statements}}) + "\n"
    call(request(0, [{"sql": SCHEMA, "params": []}]))
    line = request(1, [{"sql": "INSERT INTO messages (id, thread_id, subject, date, unread) VALUES ($1, $2, $3, $4, $5)",
                        "params": row(i)} for i in range(N)])
    t0 = time.perf_counter()
    reply = call(line)
    elapsed = time.perf_counter() - t0
    assert reply["result"]["rows_affected"] == N, reply
    p.stdin.close(); p.wait(timeout=60)
    return elapsed

def sql_text(v):
    return "'" + v.replace("'", "''") + "'" if isinstance(v, str) else str(v)

def run_shell(tmp):
    db = os.path.join(tmp, "peer.db")
    setup = "PRAGMA journal_mode = WAL;\nPRAGMA synchronous = NORMAL;\nPRAGMA cache_size = -262144;\n" + SCHEMA + ";\n"
    subprocess.run(["sqlite3", db], input=setup, text=True, check=True, capture_output=True)
    lines = ["PRAGMA synchronous = NORMAL;", "BEGIN;"]
    lines += ["INSERT INTO messages (id, thread_id, subject, date, unread) VALUES (%s);" % ", ".join(map(sql_text, row(i)))
              for i in range(N)]
    lines += ["COMMIT;", "PRAGMA wal_checkpoint(PASSIVE);"]
    script = "\n".join(lines) + "\n"
    t0 = time.perf_counter()
    subprocess.run(["sqlite3", db], input=script, text=True, check=True, capture_output=True)
    return time.perf_counter() - t0

host, peer = [], []
for _ in range(ROUNDS):
    tmp = tempfile.mkdtemp(prefix="dariv-bench-")
    try:
        host.append(run_host(tmp))
        peer.append(run_shell(tmp))
    finally:
        shutil.rmtree(tmp)
h, s = statistics.median(host), statistics.median(peer)
print(f"db_batch: {N} INSERTs in one batch: dariv-hostd {h * 1000:.0f} ms, sqlite3 shell {s * 1000:.0f} ms, "
      f"ratio {h / s:.2f}x (goal: within 1.5x)")
PY
