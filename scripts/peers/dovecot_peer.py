#!/usr/bin/env python3
"""A private Dovecot for tests, on 127.0.0.1 only.

Writes its own configuration, a self-signed certificate, a passwd-file user and a generated Maildir
into a temporary folder (nothing of the system's configuration is read or changed), starts
`dovecot -F`, and prints one JSON line with the ports and credentials. It runs until its standard
input closes or it receives SIGTERM, then stops Dovecot and removes the folder.

Listeners: "plain" (IMAP on which STARTTLS is offered; the same port serves STARTTLS tests) and
"tls" (implicit TLS). XOAUTH2 goes through an `oauth2` passdb whose introspection endpoint is a
small HTTP server inside this process; it accepts exactly the token it prints.

Usage: dovecot_peer.py [--messages N] [--body-bytes N] [--mixed-mime] [--dir DIR] [--cert-host NAME]
                       [--capture-fetch FILE] [--special-use]
                       [--no-move] [--layout FILE] [--users N] [--read-only FOLDER]...
  --mixed-mime          INBOX gets the mixed MIME messages of `mixed_message` instead of plain text ones,
                        each received one day after the one before (message 1 on 2 Jan 2025)
  --cert-host NAME      the only name the certificate is made out to (default: localhost and
                        127.0.0.1), for tests of the host-name check
  --capture-fetch FILE  logs in, selects INBOX, writes the server's raw answer to
                        "UID FETCH 1:* (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[])" to FILE, exits.
  --special-use         adds the folders of SPECIAL_USE_FOLDERS: "Papierkorb" marked \\Trash, "Archive"
                        marked \\Junk (its name alone would say \\Archive), "Skräp & Co" (modified UTF-7 on
                        disk, two messages, one unseen) and "Projekt.2026" in a namespace of its own, whose
                        prefix "Projekt" is listed \\Noselect.
  --users N             N users, each with a mailbox of its own made as the options say: "dariv" (whose
                        mailbox is the folder's "home"), then "dariv2" ... "darivN", all with the one password;
                        the JSON line lists them under "users". Cases that each need a fresh mailbox share one
                        server this way instead of starting one each.
  --no-move             MOVE is left out of the announced capabilities, for clients' copy-and-expunge road
  --read-only FOLDER    (repeatable) the user may look into FOLDER but not put mail in or take it out: Dovecot's
                        ACL plugin answers a COPY or MOVE into it with "NO [NOPERM] Permission denied", as a
                        shared or locked folder of a real server does. FOLDER is a name of the list above.
  --layout FILE         adds the folders and messages of a JSON file, after everything the other options make:
                          {"folders": [{"name": "Sent Items", "special_use": "\\\\Sent",
                                        "messages": [{"text": "From: ...\\r\\n...",
                                                      "internal_date": "2025-03-01T10:00:00Z",
                                                      "flags": ["\\\\Seen", "\\\\Flagged"]}]}]}
                        "name" is the folder's name as a client shows it (UTF-8, "." between levels; "INBOX" is
                        the inbox; a folder the other options already make gets the messages added);
                        "special_use" (optional) is written into the configuration as --special-use does.
                        Messages get UIDs in list order, after those of the other options. "text" is the whole
                        RFC 5322 message, stored as given; "internal_date" (optional, default 14 Dec 2025) is
                        ISO 8601 text (UTC when it names no offset) or Unix seconds; "flags" (optional) takes \\Seen, \\Flagged, \\Draft,
                        \\Answered and \\Deleted.
"""
import argparse
import base64
import datetime
import http.server
import json
import os
import pwd
import grp
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

USER = "dariv"
# Holds a double quote and a backslash: LOGIN must quote both.
PASSWORD = 'p"w\\d-' + secrets.token_hex(4)
# Dovecot's own list after login, less MOVE.
NO_MOVE_CAPABILITY = (
    "IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE SORT SORT=DISPLAY THREAD=REFERENCES THREAD=REFS "
    "THREAD=ORDEREDSUBJECT MULTIAPPEND URL-PARTIAL CATENATE UNSELECT CHILDREN NAMESPACE UIDPLUS "
    "LIST-EXTENDED I18NLEVEL=1 CONDSTORE QRESYNC ESEARCH ESORT SEARCHRES WITHIN CONTEXT=SEARCH "
    "LIST-STATUS BINARY LITERAL+")

def capability_line(no_move, no_condstore, no_qresync=False):
    """The capabilities announced: Dovecot's own with MOVE, or the plain list without MOVE, without
    QRESYNC, or without CONDSTORE and QRESYNC (a server that keeps no modification sequences)."""
    if not no_move and not no_condstore and not no_qresync:
        return "+MOVE"
    words = NO_MOVE_CAPABILITY.split()
    if not no_move:
        words.append("MOVE")
    dropped = ("CONDSTORE", "QRESYNC") if no_condstore else ("QRESYNC",) if no_qresync else ()
    return " ".join(w for w in words if w not in dropped)


FOLDERS = ["Archive", "Sent", "Trash", "Drafts", "Work Items", 'Quote"d', "Back\\slash"]
# --special-use: the wire names (modified UTF-7, "." as the hierarchy delimiter) and the messages each holds.
SPECIAL_USE_FOLDERS = {"Papierkorb": 0, "Skr&AOQ-p &- Co": 2}
SPECIAL_USE = {"Papierkorb": "\\Trash", "Archive": "\\Junk"}
# --layout: Maildir flag letters of the system flags a layout may set.
LAYOUT_FLAGS = {"\\Draft": "D", "\\Flagged": "F", "\\Answered": "R", "\\Seen": "S", "\\Deleted": "T"}
LAYOUT_DEFAULT_DATE = 1765700000  # 14 Dec 2025, the received date of the generated messages
# Above every generated message's file name, so that a layout's messages take the next UIDs in list order.
LAYOUT_NAME_BASE = 1790000000


def mutf7(name):
    """A folder name in IMAP's modified UTF-7, the form Dovecot keeps on disk."""
    out, run = [], []

    def flush():
        if run:
            data = "".join(run).encode("utf-16-be")
            out.append("&" + base64.b64encode(data).decode().rstrip("=").replace("/", ",") + "-")
            run.clear()

    for ch in name:
        if 0x20 <= ord(ch) <= 0x7e:
            flush()
            out.append("&-" if ch == "&" else ch)
        else:
            run.append(ch)
    flush()
    return "".join(out)


def read_layout(path):
    """The folders of a --layout file, checked: a mistake in a fixture stops the peer with its reason."""
    with open(path, encoding="utf-8") as f:
        layout = json.load(f)
    folders = []
    for folder in layout.get("folders", []):
        name = folder["name"]
        if not name or name.startswith(".") or name.endswith(".") or ".." in name or "/" in name:
            raise ValueError("unusable folder name %r" % name)
        use = folder.get("special_use")
        if use is not None and not use.startswith("\\"):
            raise ValueError("special use %r of %r lacks its backslash" % (use, name))
        messages = []
        for m in folder.get("messages", []):
            date = m.get("internal_date", LAYOUT_DEFAULT_DATE)
            if isinstance(date, str):
                parsed = datetime.datetime.fromisoformat(date.replace("Z", "+00:00"))
                # A date without an offset is UTC, so a fixture means the same day on every machine.
                if parsed.tzinfo is None:
                    parsed = parsed.replace(tzinfo=datetime.timezone.utc)
                date = parsed.timestamp()
            unknown = [f for f in m.get("flags", []) if f not in LAYOUT_FLAGS]
            if unknown:
                raise ValueError("unknown flags %r in %r" % (unknown, name))
            letters = "".join(sorted(LAYOUT_FLAGS[f] for f in set(m.get("flags", []))))
            messages.append((m["text"].encode("utf-8"), int(date), letters))
        folders.append({"name": name, "special_use": use, "messages": messages})
    return folders


def layout_box(root, name):
    return root if name.upper() == "INBOX" else os.path.join(root, "." + mutf7(name))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def message(i, body_bytes):
    line = "Line %d of the body of message %d, some text to fill it.\r\n"
    body = ""
    n = 0
    while len(body) < body_bytes:
        body += line % (n, i)
        n += 1
    return (
        "From: Sender %d <sender%d@example.test>\r\n"
        "To: Dariv Test <dariv@example.test>\r\n"
        "Subject: Test message %d\r\n"
        "Date: Mon, 14 Dec 2026 10:%02d:00 +0100\r\n"
        "Message-ID: <msg%d@example.test>\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n"
        "\r\n" % (i, i, i, i % 60, i) + body
    ).encode()


MIXED_BASE = 1735732800  # 2025-01-01 12:00 UTC: noon, so that no time zone moves the day
MIXED_NO_DATE = 7        # the message without a Date header
MIXED_NO_HEADERS = 13    # bytes without a single header field: no MIME parser makes a message of them


def mixed_message(i):
    """Message i of the --mixed-mime mailbox; its shape cycles with i % 6."""
    kind = i % 6
    date = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(MIXED_BASE + i * 86400))
    head = "From: Sender %d <sender%d@example.test>\r\nTo: Dariv Test <dariv@example.test>\r\n" % (i, i)
    if i != MIXED_NO_DATE:
        head += "Date: %s\r\n" % date
    head += "Message-ID: <mixed%d@example.test>\r\nMIME-Version: 1.0\r\n" % i
    if i == MIXED_NO_HEADERS:
        return b"\r\nA body with no header block above it.\r\n"
    if kind == 0:
        return (head + "Subject: Plain %d\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
                "Gr\u00fc\u00dfe from message %d.\r\n" % (i, i)).encode()
    if kind == 1:
        return (head + "Subject: Alternative %d\r\n"
                'Content-Type: multipart/alternative; boundary="alt%d"\r\n\r\n'
                "--alt%d\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nText part %d\r\n"
                "--alt%d\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>HTML part %d</p>\r\n"
                "--alt%d--\r\n" % (i, i, i, i, i, i, i)).encode()
    if kind == 2:
        blob = base64.encodebytes(bytes(range(256)) * 4).decode().replace("\n", "\r\n")
        return (head + "Subject: Attachment %d\r\n"
                'Content-Type: multipart/mixed; boundary="mix%d"\r\n\r\n'
                "--mix%d\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nSee the attachment of %d.\r\n"
                "--mix%d\r\nContent-Type: application/octet-stream; name=\"data%d.bin\"\r\n"
                "Content-Disposition: attachment; filename=\"data%d.bin\"\r\n"
                "Content-Transfer-Encoding: base64\r\n\r\n%s--mix%d--\r\n"
                % (i, i, i, i, i, i, i, blob, i)).encode()
    if kind == 3:
        return (head + "Subject: =?ISO-8859-1?Q?Gr=FC=DFe_Latin1_%d?=\r\n"
                "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n"
                "\r\nCaf=E9 cr=E8me number %d.\r\n" % (i, i)).encode()
    if kind == 4:
        return (head + "Subject: Windows-1252 %d\r\n"
                "Content-Type: text/html; charset=windows-1252\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                % i).encode() + b"<p>\x93Quoted\x94 \x80 price %d</p>\r\n" % i
    return (head + "Subject: Inline image %d\r\n"
            'Content-Type: multipart/related; boundary="rel%d"\r\n\r\n'
            "--rel%d\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<img src=\"cid:img%d@example.test\">\r\n"
            "--rel%d\r\nContent-Type: image/png\r\nContent-ID: <img%d@example.test>\r\n"
            "Content-Disposition: inline\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==\r\n"
            "--rel%d--\r\n" % (i, i, i, i, i, i, i)).encode()


def mixed_flags(i):
    """Maildir flag letters (in the ASCII order Maildir wants) of mixed message i."""
    return ("D" if i % 7 == 0 else "") + ("F" if i % 5 == 0 else "") + ("S" if i % 2 else "")


def maildir_name(seconds, i, flags):
    """A file name of the form a delivery agent writes: seconds, microseconds, process id, host.
    The microseconds and process id vary as they do in real deliveries; names that differ in one
    short counter only all fall into a few buckets of Dovecot's file-name hash, and every folder
    scan then takes time that grows with the square of the folder's size."""
    return "%d.M%dP%d.dariv:2,%s" % (seconds, (i * 7919) % 1000000, 4000 + i, flags)


def make_maildir(home, uid, gid, count, body_bytes, mixed=False, special_use=False, layout=()):
    root = os.path.join(home, "Maildir")
    boxes = [root] + [os.path.join(root, "." + f) for f in FOLDERS]
    if special_use:
        boxes += [os.path.join(root, "." + f) for f in SPECIAL_USE_FOLDERS]
        boxes += [os.path.join(home, "Projekt", ".2026")]
    boxes += [layout_box(root, folder["name"]) for folder in layout]
    for box in boxes:
        for sub in ("cur", "new", "tmp"):
            os.makedirs(os.path.join(box, sub), exist_ok=True)
    if special_use:
        for name, n in SPECIAL_USE_FOLDERS.items():
            for i in range(1, n + 1):
                path = os.path.join(root, "." + name, "cur", maildir_name(1765800000 + i, i, "S" if i == 1 else ""))
                with open(path, "wb") as f:
                    f.write(message(100 + i, body_bytes))
    base = 1765700000
    for i in range(1, count + 1):
        flags = "S" if i % 2 else ""
        if i % 5 == 0:
            flags = "FS"
        received = base + i
        if mixed:
            flags, received = mixed_flags(i), MIXED_BASE + i * 86400
        path = os.path.join(root, "cur", maildir_name(base + i, i, flags))
        with open(path, "wb") as f:
            f.write(mixed_message(i) if mixed else message(i, body_bytes))
        os.utime(path, (received, received))
    n = 0
    for folder in layout:
        for text, received, flags in folder["messages"]:
            n += 1
            path = os.path.join(layout_box(root, folder["name"]), "cur", maildir_name(LAYOUT_NAME_BASE + n, n, flags))
            with open(path, "wb") as f:
                f.write(text)
            # Dovecot takes a Maildir message's internal date from its file's modification time.
            os.utime(path, (received, received))
    subscribed = FOLDERS + [mutf7(f["name"]) for f in layout if f["name"].upper() != "INBOX"]
    with open(os.path.join(root, "subscriptions"), "w") as f:
        f.write("\n".join(subscribed) + "\n")
    for dirpath, dirnames, filenames in os.walk(home):
        os.chown(dirpath, uid, gid)
        for name in filenames:
            os.chown(os.path.join(dirpath, name), uid, gid)


class Introspection(http.server.BaseHTTPRequestHandler):
    token = ""

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode()
        fields = dict(p.split("=", 1) for p in body.split("&") if "=" in p)
        ok = fields.get("token") == self.token
        reply = json.dumps({"active": ok, "username": USER} if ok else {"active": False}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


def special_use_namespace(special_use, layout):
    uses = dict(SPECIAL_USE) if special_use else {}
    uses.update((f["name"], f["special_use"]) for f in layout if f["special_use"])
    quote = lambda name: name.replace("\\", "\\\\").replace('"', '\\"')
    boxes = "".join('  mailbox "%s" {\n    special_use = %s\n  }\n' % (quote(name), use) for name, use in uses.items())
    conf = "namespace inbox {\n  inbox = yes\n  separator = .\n%s}\n" % boxes
    if special_use:
        # A namespace's prefix is a parent that holds no messages: the server lists it \Noselect.
        conf += ("namespace projekt {\n  prefix = Projekt.\n  separator = .\n  location = maildir:~/Projekt\n"
                 "  list = yes\n  subscriptions = no\n}\n")
    return conf


def user_names(count):
    return [USER] + ["%s%d" % (USER, n) for n in range(2, count + 1)]


def user_home(d, user):
    return os.path.join(d, "home" if user == USER else "home-" + user)


def write_config(d, ports, oauth_port, uid, gid, cert_host=None, special_use=False, no_move=False, layout=(),
                 users=(USER,), acl=False, no_condstore=False, no_qresync=False):
    names = "DNS:%s" % cert_host if cert_host else "DNS:localhost,IP:127.0.0.1"
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
         "-subj", "/CN=%s" % (cert_host or "localhost"), "-addext", "subjectAltName=" + names,
         "-keyout", os.path.join(d, "key.pem"), "-out", os.path.join(d, "cert.pem")],
        check=True, capture_output=True)
    with open(os.path.join(d, "passwd"), "w") as f:
        for user in users:
            f.write("%s:{PLAIN}%s:%d:%d::%s::\n" % (user, PASSWORD, uid, gid, user_home(d, user)))
    with open(os.path.join(d, "oauth2.conf"), "w") as f:
        f.write("introspection_mode = post\n"
                "introspection_url = http://127.0.0.1:%d/introspect\n"
                "username_attribute = username\n"
                "active_attribute = active\n"
                "active_value = true\n" % oauth_port)
    conf = """
base_dir = {d}/run
state_dir = {d}/state
instance_name = dariv-peer-{plain}
log_path = {d}/dovecot.log
listen = 127.0.0.1
protocols = imap
ssl = yes
ssl_cert = <{d}/cert.pem
ssl_key = <{d}/key.pem
ssl_min_protocol = TLSv1.2
disable_plaintext_auth = no
auth_mechanisms = plain login xoauth2 oauthbearer
default_login_user = dovenull
default_internal_user = dovecot
first_valid_uid = 1
mail_location = maildir:~/Maildir
mailbox_list_index = no
mail_plugins = {plugins}
protocol imap {{
  mail_max_userip_connections = 200
  imap_capability = {capability}
}}
passdb {{
  driver = passwd-file
  args = scheme=PLAIN {d}/passwd
}}
passdb {{
  driver = oauth2
  mechanisms = xoauth2 oauthbearer
  args = {d}/oauth2.conf
}}
userdb {{
  driver = passwd-file
  args = {d}/passwd
}}
service imap-login {{
  inet_listener imap {{
    address = 127.0.0.1
    port = {plain}
  }}
  inet_listener imaps {{
    address = 127.0.0.1
    port = {tls}
    ssl = yes
  }}
}}
service imap {{
  process_limit = 256
}}
service stats {{
  unix_listener stats-reader {{
    mode = 0666
  }}
  unix_listener stats-writer {{
    mode = 0666
  }}
}}
""".format(d=d, capability=capability_line(no_move, no_condstore, no_qresync), plugins="acl" if acl else "", **ports) + (
        "plugin {\n  acl = vfile\n}\n" if acl else "") + (
        special_use_namespace(special_use, layout) if special_use or layout else "")
    path = os.path.join(d, "dovecot.conf")
    with open(path, "w") as f:
        f.write(conf)
    return path


# A Dovecot starting among many other tests on a small machine can take a while to listen.
def wait_for_port(port, proc, log, timeout=60):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if proc.poll() is not None:
            raise RuntimeError("dovecot exited: " + open(log).read() if os.path.exists(log) else "dovecot exited")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
                if s.recv(100).startswith(b"* OK"):
                    return
        except OSError:
            pass
        time.sleep(0.1)
    raise RuntimeError("dovecot did not listen on %d" % port)


def capture_fetch(port, path):
    s = socket.create_connection(("127.0.0.1", port))
    f = s.makefile("rb")
    f.readline()

    def command(line):
        s.sendall(line.encode() + b"\r\n")

    def until(tag):
        while True:
            line = f.readline()
            if line.startswith(tag.encode() + b" "):
                return line

    quoted = '"' + PASSWORD.replace("\\", "\\\\").replace('"', '\\"') + '"'
    command("a1 LOGIN %s %s" % (USER, quoted))
    until("a1")
    command("a2 SELECT INBOX")
    until("a2")
    command("a3 UID FETCH 1:* (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[])")
    with open(path, "wb") as out:
        while True:
            line = f.readline()
            if line.startswith(b"a3 "):
                break
            out.write(line)
            if line.endswith(b"}\r\n"):
                n = int(line[line.rindex(b"{") + 1:-3])
                out.write(f.read(n))
    s.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--messages", type=int, default=5)
    ap.add_argument("--body-bytes", type=int, default=400)
    ap.add_argument("--mixed-mime", action="store_true")
    ap.add_argument("--dir")
    ap.add_argument("--capture-fetch")
    ap.add_argument("--cert-host")
    ap.add_argument("--special-use", action="store_true")
    ap.add_argument("--no-move", action="store_true")
    ap.add_argument("--no-condstore", action="store_true")
    ap.add_argument("--no-qresync", action="store_true")
    ap.add_argument("--layout")
    ap.add_argument("--users", type=int, default=1)
    ap.add_argument("--read-only", action="append", default=[], choices=FOLDERS)
    args = ap.parse_args()
    try:
        layout = read_layout(args.layout) if args.layout else []
    except (OSError, ValueError, KeyError, TypeError) as e:
        why = str(e) if isinstance(e, ValueError) else "%s: %s" % (type(e).__name__, e)
        print(json.dumps({"error": "layout %s: %s" % (args.layout, why)}), flush=True)
        sys.exit(2)

    d = args.dir or tempfile.mkdtemp(prefix="dariv-dovecot-")
    os.makedirs(d, exist_ok=True)
    os.chmod(d, 0o755)
    uid = pwd.getpwnam("nobody").pw_uid
    gid = grp.getgrnam("nogroup").gr_gid
    users = user_names(max(1, args.users))
    for user in users:
        make_maildir(user_home(d, user), uid, gid, args.messages, args.body_bytes, args.mixed_mime,
                     args.special_use, layout)
        for folder in args.read_only:
            # Lookup, read and flags; neither insert nor expunge.
            acl = os.path.join(user_home(d, user), "Maildir", "." + folder, "dovecot-acl")
            with open(acl, "w") as f:
                f.write("owner lrws\n")
            os.chown(acl, uid, gid)

    Introspection.token = "tok-" + secrets.token_hex(8)
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Introspection)
    # A short poll: stopping waits for the loop to notice.
    threading.Thread(target=httpd.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True).start()

    log = os.path.join(d, "dovecot.log")
    proc = None

    def end_dovecot():
        # Nothing of a test server's state outlives it, so it is not shut down in order (which takes
        # Dovecot's master a second and more): its whole process group goes at once.
        if proc is not None and proc.poll() is None:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            proc.wait()

    def stop(*_):
        end_dovecot()
        httpd.shutdown()
        if not args.dir:
            shutil.rmtree(d, ignore_errors=True)
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    # A port found free can be taken by another test's server before Dovecot binds it (many peers
    # start at once under a parallel test run): then start again on other ports.
    for attempt in range(4):
        ports = {"plain": free_port(), "tls": free_port()}
        conf = write_config(d, ports, httpd.server_address[1], uid, gid, args.cert_host, args.special_use,
                            args.no_move, layout, users, bool(args.read_only), args.no_condstore,
                            args.no_qresync)
        proc = subprocess.Popen(["dovecot", "-F", "-c", conf], stdin=subprocess.DEVNULL, start_new_session=True,
                                stdout=subprocess.DEVNULL, stderr=open(os.path.join(d, "stderr.log"), "w"))
        try:
            wait_for_port(ports["plain"], proc, log)
            break
        except Exception as e:
            end_dovecot()
            if attempt == 3:
                print(json.dumps({"error": str(e)}), flush=True)
                stop()

    if args.capture_fetch:
        capture_fetch(ports["plain"], args.capture_fetch)
        stop()

    print(json.dumps({
        "host": "127.0.0.1", "plain": ports["plain"], "starttls": ports["plain"], "tls": ports["tls"],
        "user": USER, "password": PASSWORD, "oauth_token": Introspection.token, "dir": d,
        "folders": FOLDERS, "messages": args.messages, "users": users,
    }), flush=True)
    try:
        sys.stdin.read()
    except Exception:
        pass
    stop()


if __name__ == "__main__":
    main()
