#!/usr/bin/env bash
# plugin:http|fetch streaming a 50 MB body from a local HTTP server through dariv-hostd, against
# Debian's curl downloading the same body to /dev/null. Prints two ratios host/peer: the peak
# resident memory growth while the body passes (the host must stream, not hold the body), and the
# median wall time (3 rounds each).
set -euo pipefail
build=${1:?usage: bench/http_fetch_stream.sh BUILD_DIR}
hostd="$build/dariv-hostd-bench"
[ -x "$hostd" ] || { echo "http_fetch_stream: $hostd not built" >&2; exit 1; }
command -v curl >/dev/null || { echo "http_fetch_stream: curl missing" >&2; exit 1; }

exec python3 - "$hostd" <<'PY'
import http.server, json, os, statistics, subprocess, sys, tempfile, threading, time

hostd = sys.argv[1]
SIZE, BLOCK, ROUNDS = 50 * 1024 * 1024, 64 * 1024, 3
block = os.urandom(BLOCK)

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", str(SIZE))
        self.end_headers()
        try:
            for _ in range(SIZE // BLOCK):
                self.wfile.write(block)
        except (BrokenPipeError, ConnectionResetError):
            pass

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
url = f"http://127.0.0.1:{server.server_address[1]}/big"

def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0

def watch(pid, stop, out):
    peak = 0
    while not stop.is_set():
        try:
            peak = max(peak, rss_kb(pid))
        except (FileNotFoundError, ProcessLookupError):
            break
        time.sleep(0.005)
    out.append(peak)

def run_host(tmp):
    p = subprocess.Popen([hostd, "--data-dir", os.path.join(tmp, "data")], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, text=True)
    n = [0]
    def call(cmd, args):
        n[0] += 1
        p.stdin.write(json.dumps({"id": n[0], "cmd": cmd, "args": args}) + "\n"); p.stdin.flush()
        reply = json.loads(p.stdout.readline()); assert reply["ok"], reply
        return reply["result"]
    call("plugin:os|info", {})
    base = rss_kb(p.pid)
    stop, peak = threading.Event(), []
    t = threading.Thread(target=watch, args=(p.pid, stop, peak)); t.start()
    t0 = time.perf_counter()
    rid = call("plugin:http|fetch", {"method": "GET", "url": url})
    call("plugin:http|fetch_send", {"rid": rid})
    while call("plugin:http|fetch_read_body", {"rid": rid}) is not None:
        pass
    elapsed = time.perf_counter() - t0
    stop.set(); t.join()
    p.stdin.close(); p.wait(timeout=60)
    return elapsed, max(peak[0] - base, 1)

def run_peer():
    p = subprocess.Popen(["curl", "-s", "-o", "/dev/null", url])
    stop, peak = threading.Event(), []
    t0 = time.perf_counter()
    t = threading.Thread(target=watch, args=(p.pid, stop, peak)); t.start()
    p.wait(); elapsed = time.perf_counter() - t0
    stop.set(); t.join()
    return elapsed, max(peak[0], 1)

host, peer = [], []
with tempfile.TemporaryDirectory() as tmp:
    for _ in range(ROUNDS):
        host.append(run_host(tmp))
        peer.append(run_peer())
hm, pm = statistics.median(h[1] for h in host), statistics.median(p[1] for p in peer)
ht, pt = statistics.median(h[0] for h in host), statistics.median(p[0] for p in peer)
print(f"http_fetch_stream: memory growth host/curl = {hm / pm:.2f} ({hm} KiB vs {pm} KiB peak RSS; body 51200 KiB)")
print(f"http_fetch_stream: wall time host/curl = {ht / pt:.2f}")
PY
