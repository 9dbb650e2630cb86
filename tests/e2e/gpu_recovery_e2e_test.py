"""GPU recovery in the built program under Xvfb, on real timings: a drill that forces both captures
black makes the program restart itself once, and the restarted program, black again within ten
minutes, shows its dialog instead of looping.

The display must outlive the first process, so the program runs inside a shell that waits on after
it; the restarted process is found among this user's processes by its executable and its home.
"""

import os
import shutil
import signal
import struct
import subprocess
import time
import unittest

import cdp
from app_harness import AppHarness

HERE = os.path.dirname(os.path.abspath(__file__))
DIALOG_TITLE = "Grafikproblem på datorn"
RESTART_LINE = "gpu-recovery: restarting for a fresh WebView2 environment (source=drill)"
GIVE_UP_LINE = "gpu-recovery: black again within 10 min of a GPU restart — not looping"


def xwd_colours(data):
    """The number of distinct pixel values of an XWD image (ZPixmap, 24 or 32 bits a pixel)."""
    fields = struct.unpack("!25I", data[:100])
    header_size, bits_per_pixel, bytes_per_line, height, ncolours = fields[0], fields[11], fields[12], fields[5], fields[19]
    assert bits_per_pixel in (24, 32), f"unexpected XWD pixel size {bits_per_pixel}"
    step = bits_per_pixel // 8
    pixels = data[header_size + 12 * ncolours:][:bytes_per_line * height]
    return len({pixels[i:i + step] for row in range(height)
                for i in range(row * bytes_per_line, row * bytes_per_line + bytes_per_line - step + 1, step)})


class GpuRecoveryE2ETest(AppHarness):
    def setUp(self):
        super().setUp()
        self.env["DARIV_GPU_DRILL"] = "3"
        self.display_file = os.path.join(self.home, "display")
        self.marker = os.path.join(self.data_dir, ".gpu_restart")
        self.restarted = None

    def tearDown(self):
        # Both processes' lines, for reading a failure after the home is gone.
        if os.path.exists(self.log_file):
            shutil.copyfile(self.log_file, os.path.join(self.out, "gpu-recovery-dariv.log"))
        if self.restarted:
            for sig in (signal.SIGTERM, signal.SIGKILL):
                try:
                    os.kill(self.restarted, sig)
                except ProcessLookupError:
                    break
                deadline = time.monotonic() + 20
                while os.path.exists(f"/proc/{self.restarted}") and time.monotonic() < deadline:
                    time.sleep(0.1)
                if not os.path.exists(f"/proc/{self.restarted}"):
                    break
        super().tearDown()

    def programs(self):
        """Pids of the program running in this test's home."""
        app = os.path.realpath(self.app)
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                if os.path.realpath(f"/proc/{pid}/exe") != app:
                    continue
                with open(f"/proc/{pid}/environ", "rb") as f:
                    if f"HOME={self.home}".encode() in f.read().split(b"\0"):
                        found.append(int(pid))
            except OSError:
                pass
        return found

    def cmdline(self, pid):
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().split(b"\0")[1:]

    def display_env(self):
        with open(self.display_file) as f:
            display, authority = f.read().split("\n")[:2]
        env = dict(self.env, DISPLAY=display)
        if authority:
            env["XAUTHORITY"] = authority
        return env

    def xdotool(self, *args, check=True):
        done = subprocess.run(["xdotool", *map(str, args)], env=self.display_env(), capture_output=True, text=True,
                              timeout=30)
        if check:
            self.assertEqual(done.returncode, 0, f"xdotool {args}: {done.stderr}")
        return done.stdout.strip()

    def test_drill_restarts_once_then_gives_up_with_the_dialog(self):
        started = time.monotonic()
        # The shell keeps the display up after the first process has gone.
        self.start(log_name="app-gpu-recovery.log",
                   wrapper=(os.path.join(HERE, "with_desktop.sh"), self.display_file, "sh", "-c", '"$@"; exec sleep 600', "sh"))
        first = cdp.wait_for(lambda: self.programs() or None, 90, what="the program to start")[0]
        first_args = self.cmdline(first)

        cdp.wait_for(lambda: RESTART_LINE in self.logged(), 150, what="the restart")
        print(f"restart logged {time.monotonic() - started:.1f} s after start")
        with open(self.marker) as f:
            marker = f.read()
        self.assertRegex(marker, r"^[1-9][0-9]*$")
        self.assertLess(abs(int(marker) - time.time()), 300)

        # Looked for once the first has gone: until then the starter's own fork carries the same name.
        cdp.wait_for(lambda: first not in self.programs(), 60, what="the first process to end")
        self.restarted = cdp.wait_for(lambda: next(iter(self.programs()), None), 60, what="the restarted process")
        self.assertEqual(self.cmdline(self.restarted), first_args, "the same arguments")
        log = self.logged()
        self.assertIn("WAL checkpoint: busy=", log[:log.index(RESTART_LINE) + 2000])

        # The restarted process holds the single-instance socket: a further launch hands over and ends.
        launch = subprocess.run([self.app], env=self.display_env(), capture_output=True, timeout=60)
        self.assertEqual(launch.returncode, 0, launch.stdout.decode(errors="replace"))

        dialog = cdp.wait_for(lambda: self.xdotool("search", "--onlyvisible", "--name", DIALOG_TITLE, check=False) or None,
                              150, what="the dialog of the restarted process").split()[0]
        self.assertIn(GIVE_UP_LINE, self.logged())
        xwd = subprocess.run(["xwd", "-silent", "-id", dialog], env=self.display_env(), capture_output=True, timeout=30)
        self.assertEqual(xwd.returncode, 0, xwd.stderr)
        with open(os.path.join(self.out, "gpu-recovery-dialog.xwd"), "wb") as f:
            f.write(xwd.stdout)
        self.assertGreater(xwd_colours(xwd.stdout), 2, "the dialog is painted: background, text and button")

        # Real key input to the focused dialog: its one button takes Return.
        self.xdotool("windowactivate", "--sync", dialog)
        self.xdotool("key", "Return")
        cdp.wait_for(lambda: not self.xdotool("search", "--onlyvisible", "--name", DIALOG_TITLE, check=False) or None,
                     30, what="the dialog to close")
        with open(self.marker) as f:
            self.assertEqual(f.read(), marker, "giving up leaves the marker alone")
        self.assertEqual(self.logged().count(RESTART_LINE), 1, "one restart only")
        self.assertTrue(os.path.exists(f"/proc/{self.restarted}"), "the program goes on after the dialog")


if __name__ == "__main__":
    unittest.main()
