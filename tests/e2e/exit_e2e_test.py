"""A termination signal, as a logout or `kill` sends it, in the built program under Xvfb over CDP.

The program asks the main page to write its drafts before it ends, as the tray's Quit does: it waits
for the page's answer, or for its limit when the page cannot answer, and ends either way.
"""

import os
import signal
import unittest

import cdp
from app_harness import START_TIMEOUT, AppHarness


class ExitTest(AppHarness):
    def program_pid(self):
        """The program itself among the processes the harness started (the display's wrapper leads)."""
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as f:
                    stat = f.read()
            except OSError:
                continue
            name = stat[stat.index("(") + 1:stat.rindex(")")]
            fields = stat[stat.rindex(")") + 2:].split()
            if name == "dariv" and int(fields[2]) == self.proc.pid:  # the process group
                return int(entry)
        return None

    def test_a_termination_signal_asks_the_page_then_ends(self):
        # The first start shows no mail view, whose listener answers the question; with the page's
        # script stopped as well, nothing can answer, and the program must still end after its limit.
        # (The answer itself, through the real event service, is the unit and desktop tests' part.)
        for name, paused in (("page running", False), ("page paused", True)):
            with self.subTest(name):
                if self.proc is not None:
                    self.stop_app()
                self.start(log_name=f"app-exit-{'paused' if paused else 'running'}.log")
                session = self.loaded_main_session()
                self.wait_main_shown_and_splash_closed(session)
                if paused:
                    session.call("Debugger.enable")
                    session.call("Debugger.pause")
                pid = cdp.wait_for(self.program_pid, 30, what="the program's process")
                before = len(self.logged())
                os.kill(pid, signal.SIGTERM)
                cdp.wait_for(lambda: not os.path.exists(f"/proc/{pid}"), 60, interval=0.1,
                             what="the program to end after SIGTERM")
                session.close()
                log = self.logged()[before:]
                self.assertIn("exit: signal 15 received", log)
                self.assertIn("exit: asking the page to write its drafts first (up to 2000 ms)", log)
                # A paused page cannot answer; a running one may have loaded the view that answers
                # by the time the signal comes, on a slow machine, and either way the program ends.
                if paused:
                    self.assertIn("exit: the page did not answer in time", log)
                # The database is folded into its file before the end, as before a restart.
                self.assertIn("WAL checkpoint: busy=0", log)

if __name__ == "__main__":
    unittest.main()
