#!/usr/bin/env python3
"""The whole program's first sync of a 10,000-message inbox under Xvfb; run by bench/first_sync.sh.

A private Dovecot holds 10,000 messages in INBOX (reply chains of five, ~2 KB bodies, the newest a
week old). The built `dariv` (DARIV_APP) starts in English on a home of its own, and the account is
added through the wizard as a new user adds it, with the SMTP peer beside. The clock starts at the
wizard's last click. The page records, whenever the drawn rows of the thread list change, which
threads the top rows show; once every message is stored and the account marked synced, those
records say when the list's top rows first were the newest threads in order (the newest 50, or
as many as the list draws at the top of its view).

Peer: `mbsync` with FSync yes pulling the same folder into a Maildir, after the program's run, on
the same server. Prints the two times and their ratio. DARIV_BENCH_PROFILE=1 adds the page's main
thread self time by function over the sync (the DevTools protocol's sampling profiler).
"""

import os
import shutil
import sys
import tempfile
import time
from email.utils import formatdate

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))

import cdp  # noqa: E402
from mbsync_pull import mbsync_pull  # noqa: E402
from imap_account import ImapAccountHarness  # noqa: E402

N = int(os.environ.get("DARIV_BENCH_MESSAGES", 10_000))
CHAIN = 5
BODY = 2048
SHOWN = 50
GOAL_S = 2.0
PROFILE = os.environ.get("DARIV_BENCH_PROFILE") == "1"
SYNC_TIMEOUT = 600

# Records the top rows of the thread list each time the drawn rows change: the list draws only the
# lines near its view, each in an item carrying its place in the list.
PROBE = """
(() => {
  const probe = { t0: null, seen: [] };
  window.__firstSync = probe;
  let last = '';
  const record = () => {
    if (probe.t0 === null) return;
    const rows = [];
    for (const item of document.querySelectorAll('.v2-thread-item[data-index]')) {
      const row = item.querySelector('[data-thread-id]');
      if (row) rows.push([Number(item.getAttribute('data-index')), row.getAttribute('data-thread-id')]);
    }
    rows.sort((a, b) => a[0] - b[0]);
    const top = rows.slice(0, %d).map((r) => r[1]);
    const key = top.join(',');
    if (key === last) return;
    last = key;
    probe.seen.push([performance.now() - probe.t0, top]);
  };
  new MutationObserver(record).observe(document.body, {
    subtree: true, childList: true, attributes: true, attributeFilter: ['data-thread-id', 'data-index'] });
  return true;
})()
""" % SHOWN


def inbox(now):
    filler = ("Lorem ipsum dolor sit amet, consectetur adipiscing elit. " * (BODY // 57 + 1))[:BODY]
    messages = []
    for i in range(N):
        chain, k = divmod(i, CHAIN)
        when = now - 14 * 86400 + i * 60
        lines = [
            f"From: Sender {chain % 97} <s{chain % 97}@bench.example>",
            "To: Dariv User <dariv@example.org>",
            f"Subject: {'Re: ' if k else ''}Thread {chain}",
            f"Date: {formatdate(when)}",
            f"Message-ID: <c{chain}-{k}@bench.example>",
        ]
        if k:
            lines += [f"In-Reply-To: <c{chain}-{k - 1}@bench.example>",
                      "References: " + " ".join(f"<c{chain}-{j}@bench.example>" for j in range(k))]
        lines += ["MIME-Version: 1.0", "Content-Type: text/plain; charset=utf-8", "", filler, ""]
        messages.append(("\r\n".join(lines), when))
    return messages


def mbsync(imap, fsync):
    scratch = tempfile.mkdtemp(prefix="dariv-bench-mbsync-")
    try:
        seconds, got = mbsync_pull(scratch, imap["plain"], imap["user"], imap["password"], fsync=fsync)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if got != N:
        raise SystemExit(f"first_sync: mbsync stored {got} messages, not {N}")
    return seconds


def self_time(profile):
    """Milliseconds of self time per function of a DevTools CPU profile, largest first."""
    nodes = {n["id"]: n for n in profile["nodes"]}
    spent = {}
    stamps = profile.get("timeDeltas", [])
    for node_id, delta in zip(profile.get("samples", []), stamps[1:] + [0]):
        frame = nodes[node_id]["callFrame"]
        name = f"{frame['functionName'] or '(anonymous)'} {os.path.basename(frame['url'])}:{frame['lineNumber'] + 1}"
        spent[name] = spent.get(name, 0) + delta / 1000
    return sorted(spent.items(), key=lambda kv: -kv[1])


class FirstSync(ImapAccountHarness):
    def runTest(self):
        pass

    def measure(self):
        imap, smtp, _ = self.start_servers(inbox(int(time.time())))
        self.env.update({"LANG": "en_US.UTF-8", "LANGUAGE": "en_US", "TZ": "UTC"})
        self.start(log_name="first-sync.log")
        self.session = self.booted_main_session()
        self.addCleanup(self.session.close)
        self.reload_main("en", "!!document.querySelector('[data-ui=v2] .v2-header button')", "the frame after the reload")
        self.wait_main_shown_and_splash_closed(self.session)
        self.click_button("Add account")
        self.wait("document.querySelectorAll('.v2-addacc-card .v2-addacc-option').length === 4", "the provider list")
        self.fill_imap_wizard(imap, smtp)
        self.evaluate(PROBE)
        if PROFILE:
            self.session.call("Profiler.enable")
            self.session.call("Profiler.setSamplingInterval", interval=500)
            self.session.call("Profiler.start")
        self.evaluate("window.__firstSync.t0 = performance.now(); 0")
        t0 = time.monotonic()
        self.click_button("Add account")

        def synced():
            rows = self.db_rows("SELECT id, history_id FROM accounts")
            if not rows or not rows[0][1]:
                return False
            return self.db_rows("SELECT COUNT(*) FROM messages WHERE account_id = ?", rows[0][0])[0][0] == N
        cdp.wait_for(synced, SYNC_TIMEOUT, interval=0.1, what="the first sync to store every message")
        whole = time.monotonic() - t0
        profile = self.session.call("Profiler.stop")["profile"] if PROFILE else None

        account_id = self.db_rows("SELECT id FROM accounts")[0][0]
        newest = [r[0] for r in self.db_rows(
            "SELECT t.id FROM threads t JOIN thread_labels l ON l.account_id = t.account_id AND l.thread_id = t.id"
            " WHERE t.account_id = ? AND l.label_id = 'INBOX' ORDER BY t.last_message_at DESC LIMIT ?", account_id, SHOWN)]
        # The list settles on the newest threads once the sync is through.
        cdp.wait_for(lambda: any(top and top == newest[:len(top)] for _, top in self.evaluate("window.__firstSync.seen")),
                     30, interval=0.2, what="the list to show the newest threads")
        seen = self.evaluate("window.__firstSync.seen")
        shown = next((at, len(top)) for at, top in seen if top and top == newest[:len(top)])
        durable = mbsync(imap, True)
        return shown, whole, durable, profile


def main():
    harness = FirstSync()
    harness.setUp()
    try:
        (shown_ms, rows), whole, durable, profile = harness.measure()
    finally:
        harness.tearDown()
        harness.doCleanups()
    print(f"first_sync: the whole program's first sync of {N:,} messages in INBOX from Dovecot on loopback under Xvfb, "
          f"from the wizard's last click: the top {rows} rows the newest threads in order after {shown_ms / 1000:.2f} s "
          f"(goal: the newest {SHOWN} within {GOAL_S:.0f} s); every message stored and the account marked after "
          f"{whole:.2f} s; mbsync FSync yes {durable:.2f} s, ours/mbsync {whole / durable:.2f}x (goal <= 1x)")
    if profile:
        total = sum(ms for _, ms in self_time(profile))
        for name, ms in self_time(profile)[:25]:
            print(f"first_sync: profile {ms:8.0f} ms {100 * ms / total:5.1f}% {name}")


if __name__ == "__main__":
    main()
