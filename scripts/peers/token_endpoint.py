"""A local HTTPS OAuth token endpoint for tests: answers by path and records every request.

Paths: /ok, /no-refresh, /no-expires, /quoted-expires, /duplicate, /invalid-grant (400),
/redirect (302 to /ok), /binary-error (500, a body that is not UTF-8).
"""

import http.server
import json
import ssl
import threading

ANSWERS = {
    "/ok": (200, json.dumps({"access_token": "at-1", "refresh_token": "rt-1", "expires_in": 3599,
                             "token_type": "Bearer", "scope": "mail", "id_token": None}).encode()),
    "/no-refresh": (200, b'{"access_token":"at-2","expires_in":3600,"token_type":"Bearer"}'),
    "/no-expires": (200, b'{"access_token":"at","token_type":"Bearer"}'),
    "/quoted-expires": (200, b'{"access_token":"at","expires_in":"3600","token_type":"Bearer"}'),
    "/duplicate": (200, b'{"access_token":"a","access_token":"b","expires_in":1,"token_type":"Bearer"}'),
    "/invalid-grant": (400, b'{"error":"invalid_grant","error_description":"Token has been expired or revoked."}'),
    "/redirect": (302, b"moved"),
    "/binary-error": (500, b"\xff\xfe oops"),
}


class TokenEndpoint:
    def __init__(self, cert, key):
        self.requests = []
        endpoint = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                endpoint.requests.append({"path": self.path, "headers": dict(self.headers),
                                          "body": self.rfile.read(length).decode()})
                status, body = ANSWERS.get(self.path, (404, b"not found"))
                self.send_response(status)
                if status == 302:
                    self.send_header("Location", "/ok")
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        self.server.socket = ctx.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def url(self, path):
        return f"https://127.0.0.1:{self.port}{path}"

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()
