"""The peer of the IMAP benchmarks: Debian's mbsync (isync) pulling one folder of a loopback
Dovecot into an empty Maildir over a plain connection; imported by the benchmark scripts."""

import os
import shutil
import subprocess
import time


def mbsync_pull(scratch, port, user, password, folder="INBOX", fsync=True):
    """Seconds mbsync takes to pull `folder` into a new Maildir under `scratch` (made durable message
    by message with `fsync`, as mbsync is configured by default), and the number of messages it
    left there."""
    box = os.path.join(scratch, "maildir")
    shutil.rmtree(box, ignore_errors=True)
    os.makedirs(box)
    with open(os.path.join(scratch, "pass"), "w") as f:
        f.write(password + "\n")
    conf = os.path.join(scratch, "mbsyncrc")
    with open(conf, "w") as f:
        f.write(f"""FSync {'yes' if fsync else 'no'}

IMAPAccount bench
Host 127.0.0.1
Port {port}
User {user}
PassCmd "cat {scratch}/pass"
SSLType None
AuthMechs LOGIN

IMAPStore remote
Account bench

MaildirStore local
Path {box}/
Inbox {box}/INBOX

Channel bench
Far :remote:{folder}
Near :local:INBOX
Sync Pull
Create Near
SyncState *
""")
    t0 = time.perf_counter()
    # stderr: mbsync warns on every run that the loopback login is not encrypted.
    subprocess.run(["mbsync", "-q", "-c", conf, "bench"], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - t0
    got = sum(len(os.listdir(os.path.join(box, "INBOX", d))) for d in ("cur", "new"))
    return elapsed, got
