#!/usr/bin/env python3
"""Key-to-paint latency of "j" in the whole program under Xvfb; run by bench/key_latency.sh.

The built `dariv` (DARIV_APP) starts once on a scratch home to make its database; 2,000 inbox
threads of one IMAP account are written into that file, and the program starts again on it. Over
the DevTools protocol, "j" is then pressed 200 times as a key event carrying `key` and `code`, one
press at a time at a steady reading pace. The page times each press itself: from the key event's
own time stamp to the first task after the frame that shows the next row as active. The active
row changes in some task; the animation callback requested after that change runs just before the
frame that draws it, and a message posted from that callback is handled once that frame is out.

Prints p50 and p95 and their ratios to one animation frame at 60 Hz, the floor: a change made on a
key press cannot be seen before the next frame. Beside it, for reading the figure, the same timing of
a key no map binds (F9), taking turns with j, whose own listener recolours one pixel at once: what
the view's input and frame pipeline alone cost; and the share of j's time until the row changes.
"""

import os
import sqlite3
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

import cdp  # noqa: E402
from app_harness import START_TIMEOUT, AppHarness, free_port  # noqa: E402

THREADS = 2000
PRESSES = int(os.environ.get("DARIV_BENCH_KEY_PRESSES", 200))
WARM_UP = 10
# Between presses: about what a person reading down a list takes, so that each press meets the
# window as a reader's next press does (the reading pane has had the previous thread).
PACE_S = 0.15
FRAME_MS = 1000 / 60
ACCOUNT = "bench-keys"
OWN = "bench@example.org"

PROBE = """
(() => {
  const active = () => {
    const row = document.querySelector('[role=row][aria-selected=true]');
    return row ? row.getAttribute('data-thread-id') : null;
  };
  const probe = { j: [], bare: [], change: [], pending: null, missed: 0 };
  window.__keyLatency = probe;
  // A change made inside a frame's animation callbacks is drawn by that same frame; one made in a
  // task between frames, by the next. Animation callbacks are marked while they run (until the
  // microtasks they leave behind, which include the mutation records of the change, are done).
  const nativeFrame = window.requestAnimationFrame.bind(window);
  let insideFrame = false;
  window.requestAnimationFrame = (callback) => nativeFrame((time) => {
    insideFrame = true;
    try { callback(time); } finally { queueMicrotask(() => { insideFrame = false; }); }
  });
  // The time of the first task after the frame that draws the change.
  const afterPaint = (press) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      probe[press.kind].push(performance.now() - press.start);
      probe.pending = null;
    };
    channel.port2.postMessage(0);
  };
  const afterNextFrame = (press) => nativeFrame(() => afterPaint(press));
  const observer = new MutationObserver(() => {
    const press = probe.pending;
    if (!press || press.kind !== 'j' || press.seen || active() === press.from) return;
    press.seen = true;
    probe.change.push(performance.now() - press.start);
    if (insideFrame) afterPaint(press);
    else afterNextFrame(press);
  });
  observer.observe(document.querySelector('[data-ui=v2]'), {
    subtree: true, attributes: true, attributeFilter: ['aria-selected'], childList: true });
  // The bare path beside it: a key no map binds recolours a pixel at once, in its own listener.
  const dot = document.createElement('div');
  dot.style.cssText = 'position:fixed;left:0;bottom:0;width:1px;height:1px;z-index:2147483647;pointer-events:none';
  document.body.appendChild(dot);
  // Capturing on the window: before the application's own listener sees the key.
  window.addEventListener('keydown', (event) => {
    if (event.key !== 'j' && event.key !== 'F9') return;
    if (probe.pending) probe.missed += 1;
    const press = { kind: event.key === 'j' ? 'j' : 'bare', start: event.timeStamp || performance.now(),
                    from: active(), seen: false };
    probe.pending = press;
    if (press.kind === 'bare') {
      dot.style.background = probe.bare.length % 2 ? '#000' : '#fff';
      afterNextFrame(press);
    }
  }, true);
  return true;
})()
"""


def seed(path):
    """One IMAP account whose server is a closed port (its syncs fail at once and change no
    thread) and THREADS inbox threads of one to three messages, a minute apart."""
    now = int(time.time() * 1000)
    db = sqlite3.connect(path)
    with db:
        db.execute(
            "INSERT INTO accounts (id, email, display_name, provider, imap_host, imap_port, imap_security,"
            " imap_username, auth_method, sort_order) VALUES (?, ?, 'Bench User', 'imap', '127.0.0.1', ?, 'none',"
            " ?, 'password', 1)", (ACCOUNT, OWN, free_port(), ACCOUNT))
        db.execute("INSERT OR REPLACE INTO settings (key, value) VALUES ('active_account_id', ?)", (ACCOUNT,))
        threads, labels, messages = [], [], []
        for t in range(THREADS):
            last = now - (t + 1) * 60_000
            count = 1 + t % 3
            subject = f"Quarterly review {t}: figures, notes and the next steps"
            threads.append((f"t{t}", ACCOUNT, subject, f"Snippet of thread {t}", last, count, 1))
            labels.append((f"t{t}", ACCOUNT))
            for j in range(count):
                sender = (t * 7 + j * 13) % 500
                messages.append((
                    f"m{t}-{j}", ACCOUNT, f"t{t}", f"person{sender}@example{sender % 50}.org", f"Person {sender}",
                    OWN, subject, f"Message {j} of thread {t}", last - (count - 1 - j) * 60_000,
                    f"<p>Hello,</p><p>Message {j} of thread {t}: the figures for the quarter are attached "
                    f"below, with the notes from the last meeting.</p><p>Best regards<br>Person {sender}</p>"))
        db.executemany(
            "INSERT INTO threads (id, account_id, subject, snippet, last_message_at, message_count, is_read)"
            " VALUES (?, ?, ?, ?, ?, ?, ?)", threads)
        db.executemany("INSERT INTO thread_labels (thread_id, account_id, label_id) VALUES (?, ?, 'INBOX')", labels)
        db.executemany(
            "INSERT INTO messages (id, account_id, thread_id, from_address, from_name, to_addresses, subject,"
            " snippet, date, is_read, body_html) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?)", messages)
    db.close()
    with open(path + ".acctcount", "w") as f:
        f.write("1")


def quantile(xs, q):
    """Nearest rank, rounding down, as the web benchmarks' figures do."""
    s = sorted(xs)
    return s[min(len(s) - 1, int(q * len(s)))]


def measure(harness):
    harness.start(log_name="key-latency-first.log")
    harness.booted_main_session().close()
    harness.stop_app()
    seed(os.path.join(harness.data_dir, "dariv.db"))

    harness.start(log_name="key-latency.log")
    session = harness.booted_main_session()
    try:
        harness.wait_main_shown_and_splash_closed(session)
        cdp.wait_for(lambda: session.evaluate(
            "document.querySelectorAll('[role=row][data-thread-id]').length > 10"
            " && !!document.querySelector('[role=row][aria-selected=true]')"), START_TIMEOUT, interval=0.2,
            what="the inbox with an active thread")
        # The start-up's sync attempt and first paints settle first.
        time.sleep(3)
        session.evaluate(PROBE)
        # The two keys take turns, so that a change in the machine's load falls on both alike.
        for n in range(WARM_UP + PRESSES):
            for key, kind in (("j", "j"), ("F9", "bare")):
                cdp.press_key(session, key)
                cdp.wait_for(lambda: session.evaluate(f"window.__keyLatency.{kind}.length > {n}"), 10,
                             interval=0.005, what=f"the paint of press {n + 1} of {key}")
                time.sleep(PACE_S)
        samples = session.evaluate("window.__keyLatency")
        position = session.evaluate(
            "[...document.querySelectorAll('[role=row][data-thread-id]')]"
            ".find(r => r.getAttribute('aria-selected') === 'true').getAttribute('data-thread-id')")
    finally:
        session.close()
    if samples["missed"] or position != f"t{WARM_UP + PRESSES}":
        raise SystemExit(f"key_latency: {samples['missed']} presses overlapped; the active thread is {position}, "
                         f"not t{WARM_UP + PRESSES}")
    return samples["j"][WARM_UP:], samples["bare"][WARM_UP:], samples["change"][WARM_UP:]


def main():
    harness = AppHarness()
    harness.setUp()
    try:
        ours, bare, change = measure(harness)
    finally:
        harness.tearDown()
        harness.doCleanups()
    p50, p95 = quantile(ours, 0.5), quantile(ours, 0.95)
    b50, b95 = quantile(bare, 0.5), quantile(bare, 0.95)
    c50, c95 = quantile(change, 0.5), quantile(change, 0.95)
    print(f"key_latency: {len(ours)} presses of j over {THREADS:,} threads in the Qt view under Xvfb, key event "
          f"to the frame showing the next active row: p50 {p50:.1f} ms p95 {p95:.1f} ms; one animation frame "
          f"{FRAME_MS:.1f} ms (the floor): ratio p50 {p50 / FRAME_MS:.2f}x p95 {p95 / FRAME_MS:.2f}x "
          f"(goal: p95 within 2x), of which the key event to the row's change p50 {c50:.1f} ms p95 {c95:.1f} ms; "
          f"a bare key recolouring a pixel in its own listener p50 {b50:.1f} ms "
          f"p95 {b95:.1f} ms, {b50 / FRAME_MS:.2f}x {b95 / FRAME_MS:.2f}x")


if __name__ == "__main__":
    main()
