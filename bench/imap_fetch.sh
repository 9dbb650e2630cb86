#!/usr/bin/env bash
# imap_fetch_messages of a 10,000-message folder (whole messages) from a private Dovecot on 127.0.0.1
# through dariv-hostd, the way the web application's initial sync asks for it: one imap_search_folder,
# then chunks of 200 UIDs one after the other. The peer is Debian's mbsync (isync) syncing the same
# folder into an empty Maildir over the same plain loopback connection. Both read the same warmed
# Dovecot; prints messages per second for each (median of 3 rounds, alternating) and host/peer.
# mbsync as configured by default makes each message durable (fsync) before it goes on; the host
# only hands the messages over, so mbsync with "FSync no" is measured and printed as well.
set -euo pipefail
build=${1:?usage: bench/imap_fetch.sh BUILD_DIR}
here=$(cd "$(dirname "$0")/.." && pwd)
# The unsanitised build of the host: the test build carries AddressSanitizer.
hostd="$build/dariv-hostd-bench"
[ -x "$hostd" ] || { echo "imap_fetch: $hostd not built" >&2; exit 1; }
command -v mbsync >/dev/null || { echo "imap_fetch: mbsync missing (scripts/setup: isync)" >&2; exit 1; }

exec python3 - "$hostd" "$here/scripts/peers/dovecot_peer.py" "$here/bench/lib" <<'PY'
import json, os, shutil, statistics, subprocess, sys, tempfile, time

hostd, peer_script = sys.argv[1], sys.argv[2]
sys.path.insert(0, sys.argv[3])
from mbsync_pull import mbsync_pull
N, CHUNK, ROUNDS, BODY = 10000, 200, 3, 2048

peer = subprocess.Popen([sys.executable, peer_script, "--messages", str(N), "--body-bytes", str(BODY)],
                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
info = json.loads(peer.stdout.readline())
if "error" in info:
    sys.exit("imap_fetch: the Dovecot peer did not start: " + info["error"])
config = {"host": "127.0.0.1", "port": info["plain"], "security": "none", "username": info["user"],
          "password": info["password"], "auth_method": "password", "accept_invalid_certs": False}
tmp = tempfile.mkdtemp(prefix="dariv-bench-imap-")

def run_host():
    p = subprocess.Popen([hostd, "--data-dir", os.path.join(tmp, "host")], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    n = [0]
    def call(cmd, args):
        n[0] += 1
        p.stdin.write(json.dumps({"id": n[0], "cmd": cmd, "args": args}) + "\n"); p.stdin.flush()
        while True:  # host events may come in between
            reply = json.loads(p.stdout.readline())
            if reply.get("id") == n[0]:
                break
        assert reply["ok"], reply
        return reply["result"]
    t0 = time.perf_counter()
    uids = call("imap_search_folder", {"config": config, "folder": "INBOX", "sinceDate": None})["uids"]
    got = 0
    for i in range(0, len(uids), CHUNK):
        got += len(call("imap_fetch_messages", {"config": config, "folder": "INBOX", "uids": uids[i:i + CHUNK]})["messages"])
    elapsed = time.perf_counter() - t0
    p.stdin.close(); p.wait(timeout=60)
    assert got == N, got
    return elapsed

def run_mbsync(fsync=True):
    elapsed, got = mbsync_pull(tmp, info["plain"], info["user"], info["password"], fsync=fsync)
    assert got == N, got
    return elapsed

try:
    # One unmeasured run each, so that Dovecot's index and the page cache are warm for both.
    run_host(); run_mbsync()
    host, peer_times, unsynced = [], [], []
    for _ in range(ROUNDS):
        host.append(run_host())
        peer_times.append(run_mbsync())
        unsynced.append(run_mbsync(fsync=False))
    h, m, u = statistics.median(host), statistics.median(peer_times), statistics.median(unsynced)
    print(f"imap_fetch: {N} messages of ~{BODY} bytes in chunks of {CHUNK}: dariv-hostd {N / h:.0f} msg/s, "
          f"mbsync {N / m:.0f} msg/s, host/peer {(N / h) / (N / m):.2f}x; "
          f"mbsync with FSync no {N / u:.0f} msg/s, host/peer {(N / h) / (N / u):.2f}x")
finally:
    peer.stdin.close(); peer.wait(timeout=60)
    shutil.rmtree(tmp, ignore_errors=True)
PY
