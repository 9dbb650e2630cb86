"""A small Chrome DevTools Protocol client on the standard library alone.

The desktop host exposes CDP when QTWEBENGINE_REMOTE_DEBUGGING asks for it. This module reads the
target list over HTTP and talks to one target over a WebSocket (RFC 6455: client frames masked,
text messages, fragmented and long frames, ping and close), which is all a test needs.
"""

import base64
import json
import os
import socket
import struct
import time
import urllib.error
import urllib.parse
import urllib.request


class CdpError(Exception):
    pass


def list_targets(port, timeout=2.0):
    """The targets of the DevTools server on 127.0.0.1:port, or None while it is not listening."""
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=timeout) as r:
            return json.loads(r.read().decode("utf-8"))
    except (urllib.error.URLError, ConnectionError, socket.timeout, json.JSONDecodeError):
        return None


class WebSocket:
    def __init__(self, url, timeout=30.0):
        parts = urllib.parse.urlsplit(url)
        if parts.scheme != "ws":
            raise CdpError(f"not a ws:// URL: {url}")
        self._sock = socket.create_connection((parts.hostname, parts.port or 80), timeout=timeout)
        self._buffer = b""
        key = base64.b64encode(os.urandom(16)).decode("ascii")
        path = parts.path + (("?" + parts.query) if parts.query else "")
        request = (
            f"GET {path} HTTP/1.1\r\nHost: {parts.hostname}:{parts.port}\r\nUpgrade: websocket\r\n"
            f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n"
        )
        self._sock.sendall(request.encode("ascii"))
        head = self._read_until(b"\r\n\r\n")
        status = head.split(b"\r\n", 1)[0]
        if b" 101 " not in status + b" ":
            raise CdpError(f"WebSocket upgrade refused: {status!r}")

    def _read_until(self, marker):
        while marker not in self._buffer:
            self._fill()
        head, self._buffer = self._buffer.split(marker, 1)
        return head

    def _fill(self):
        chunk = self._sock.recv(1 << 16)
        if not chunk:
            raise CdpError("connection closed")
        self._buffer += chunk

    def _read_exact(self, n):
        while len(self._buffer) < n:
            self._fill()
        data, self._buffer = self._buffer[:n], self._buffer[n:]
        return data

    def _send_frame(self, opcode, payload):
        header = bytes([0x80 | opcode])
        n = len(payload)
        if n < 126:
            header += bytes([0x80 | n])
        elif n < 1 << 16:
            header += bytes([0x80 | 126]) + struct.pack("!H", n)
        else:
            header += bytes([0x80 | 127]) + struct.pack("!Q", n)
        mask = os.urandom(4)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self._sock.sendall(header + mask + masked)

    def send_text(self, text):
        self._send_frame(0x1, text.encode("utf-8"))

    def receive_text(self):
        message = b""
        while True:
            b0, b1 = self._read_exact(2)
            opcode, fin = b0 & 0x0F, b0 & 0x80
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack("!H", self._read_exact(2))[0]
            elif n == 127:
                n = struct.unpack("!Q", self._read_exact(8))[0]
            mask = self._read_exact(4) if b1 & 0x80 else None
            payload = self._read_exact(n)
            if mask:
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            if opcode == 0x8:
                raise CdpError("the target closed the connection")
            if opcode == 0x9:
                self._send_frame(0xA, payload)
                continue
            if opcode in (0x1, 0x2, 0x0):
                message += payload
                if fin:
                    return message.decode("utf-8")

    def close(self):
        try:
            self._send_frame(0x8, b"")
        except OSError:
            pass
        self._sock.close()


class Session:
    """One target's CDP session: numbered commands, events kept until asked for."""

    def __init__(self, ws_url, timeout=30.0):
        self._ws = WebSocket(ws_url, timeout)
        self._next = 0
        self.events = []

    def call(self, method, **params):
        self._next += 1
        mine = self._next
        self._ws.send_text(json.dumps({"id": mine, "method": method, "params": params}))
        while True:
            message = json.loads(self._ws.receive_text())
            if message.get("id") == mine:
                if "error" in message:
                    raise CdpError(f"{method}: {message['error']}")
                return message.get("result", {})
            if "method" in message:
                self.events.append(message)

    def evaluate(self, expression, await_promise=False):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True,
                           awaitPromise=await_promise)
        if "exceptionDetails" in result:
            raise CdpError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def close(self):
        self._ws.close()


def wait_for(predicate, timeout, interval=0.05, what="condition"):
    """Polls `predicate` until it returns a true value, which is returned; fails after `timeout` s."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


# Key input as a US keyboard gives it: the page sees `key`, `code` and the legacy key code, and a
# character key also types its text. DevTools modifier bits:
ALT, CTRL, META, SHIFT = 1, 2, 4, 8

_NAMED_KEYS = {
    # key: (code, key code, text typed)
    "Enter": ("Enter", 13, "\r"), "Escape": ("Escape", 27, None), "Tab": ("Tab", 9, None),
    "Backspace": ("Backspace", 8, None), "Delete": ("Delete", 46, None),
    "ArrowDown": ("ArrowDown", 40, None), "ArrowUp": ("ArrowUp", 38, None),
    "ArrowLeft": ("ArrowLeft", 37, None), "ArrowRight": ("ArrowRight", 39, None),
    "PageDown": ("PageDown", 34, None), "PageUp": ("PageUp", 33, None),
    **{f"F{n}": (f"F{n}", 111 + n, None) for n in range(1, 13)},
}
_PUNCTUATION = "`-=[]\\;',./"
_PUNCTUATION_CODES = ["Backquote", "Minus", "Equal", "BracketLeft", "BracketRight", "Backslash", "Semicolon",
                      "Quote", "Comma", "Period", "Slash"]
_PUNCTUATION_KEYCODES = [192, 189, 187, 219, 221, 220, 186, 222, 188, 190, 191]
_SHIFTED_PUNCTUATION = "~_+{}|:\"<>?"
_SHIFTED_DIGITS = ")!@#$%^&*("


def key_event(key, modifiers=0):
    """The `Input.dispatchKeyEvent` fields of one key on a US layout: a key name ("Enter",
    "ArrowDown"), a character ("j", "J", "?", "1", " "), the Shift bit added for characters that need
    it. Text goes with the key only when no Ctrl, Alt or Meta is held, as on a real keyboard."""
    text = None
    if key in _NAMED_KEYS:
        code, keycode, text = _NAMED_KEYS[key]
    elif key == " ":
        code, keycode, text = "Space", 32, " "
    elif len(key) == 1 and key.isascii() and key.isalpha():
        code, keycode, text = f"Key{key.upper()}", ord(key.upper()), key
        if key.isupper():
            modifiers |= SHIFT
    elif len(key) == 1 and key.isdigit():
        code, keycode, text = f"Digit{key}", ord(key), key
    elif len(key) == 1 and key in _SHIFTED_DIGITS:
        digit = str(_SHIFTED_DIGITS.index(key))
        code, keycode, text = f"Digit{digit}", ord(digit), key
        modifiers |= SHIFT
    elif len(key) == 1 and key in _PUNCTUATION + _SHIFTED_PUNCTUATION:
        shifted = key in _SHIFTED_PUNCTUATION
        i = (_SHIFTED_PUNCTUATION if shifted else _PUNCTUATION).index(key)
        code, keycode, text = _PUNCTUATION_CODES[i], _PUNCTUATION_KEYCODES[i], key
        if shifted:
            modifiers |= SHIFT
    else:
        raise ValueError(f"no US key gives {key!r}")
    fields = {"key": key, "code": code, "windowsVirtualKeyCode": keycode, "nativeVirtualKeyCode": keycode,
              "modifiers": modifiers}
    if text is not None and not modifiers & (CTRL | ALT | META):
        fields["text"] = text
    return fields


def press_key(session, key, modifiers=0):
    """One key pressed and released in `session`'s page (see `key_event`)."""
    fields = key_event(key, modifiers)
    session.call("Input.dispatchKeyEvent", type="keyDown" if "text" in fields else "rawKeyDown", **fields)
    fields.pop("text", None)
    session.call("Input.dispatchKeyEvent", type="keyUp", **fields)


def type_keys(session, text):
    """Types `text` key by key, as a person would on a US layout."""
    for character in text:
        press_key(session, character)
