"""oauth_exchange_token and oauth_refresh_token through dariv-hostd against a local HTTPS endpoint."""

import unittest

from hostd_support import CertTestCase, free_port, req, run_hostd
from token_endpoint import TokenEndpoint


def run(lines, data_dir, env_extra):
    return run_hostd(lines, data_dir, env_extra)[0]


def exchange(id_, url, **over):
    args = {"tokenUrl": url, "code": "c/1 +", "clientId": "cid", "redirectUri": "http://127.0.0.1:17248",
            "codeVerifier": None, "clientSecret": None, "scope": None}
    args.update(over)
    return req(id_, "oauth_exchange_token", args)


def refresh(id_, url, **over):
    args = {"tokenUrl": url, "refreshToken": "rt-0", "clientId": "cid", "clientSecret": None, "scope": None}
    args.update(over)
    return req(id_, "oauth_refresh_token", args)


class TokenCalls(CertTestCase):
    def test_forms_answers_and_failure_texts(self):
        with TokenEndpoint(self.cert, self.key) as ep:
            dead = free_port()
            lines = [
                exchange(1, ep.url("/ok"), clientSecret="", scope=""),
                exchange(2, ep.url("/ok"), codeVerifier="", clientSecret="sec&ret", scope="a b"),
                refresh(3, ep.url("/no-refresh")),
                refresh(4, ep.url("/no-refresh"), clientSecret="s", scope=""),
                exchange(5, ep.url("/no-expires")),
                exchange(6, ep.url("/quoted-expires")),
                refresh(7, ep.url("/duplicate")),
                refresh(8, ep.url("/invalid-grant")),
                exchange(9, ep.url("/redirect")),
                exchange(10, ep.url("/binary-error")),
                exchange(11, f"https://127.0.0.1:{dead}/token"),
                refresh(12, "http://token.example/token"),
                exchange(13, "not a url"),
            ]
            r = run(lines, self.data_dir, {"SSL_CERT_FILE": self.cert})
            bodies = {}
            for rec in ep.requests:
                bodies.setdefault(rec["path"], []).append(rec["body"])
                self.assertEqual(rec["headers"]["Content-Type"], "application/x-www-form-urlencoded")
        self.assertEqual(r[1]["result"], {"access_token": "at-1", "refresh_token": "rt-1", "expires_in": 3599,
                                          "token_type": "Bearer", "scope": "mail", "id_token": None})
        self.assertEqual(sorted(bodies["/ok"]), sorted([
            # An empty secret is no secret; an empty scope is still a scope; a null verifier is absent.
            "code=c%2F1+%2B&client_id=cid&redirect_uri=http%3A%2F%2F127.0.0.1%3A17248"
            "&grant_type=authorization_code&scope=",
            "code=c%2F1+%2B&client_id=cid&redirect_uri=http%3A%2F%2F127.0.0.1%3A17248"
            "&grant_type=authorization_code&code_verifier=&client_secret=sec%26ret&scope=a+b",
        ]))
        self.assertEqual(sorted(bodies["/no-refresh"]), sorted([
            "refresh_token=rt-0&client_id=cid&grant_type=refresh_token",
            "refresh_token=rt-0&client_id=cid&grant_type=refresh_token&client_secret=s&scope=",
        ]))
        self.assertEqual(r[3]["result"], {"access_token": "at-2", "refresh_token": None, "expires_in": 3600,
                                          "token_type": "Bearer", "scope": None, "id_token": None})
        for i in (5, 6, 7):
            self.assertFalse(r[i]["ok"])
            self.assertTrue(r[i]["error"].startswith("Failed to parse token response: "), r[i])
        self.assertEqual(r[8]["error"], "Token refresh failed: " + '{"error":"invalid_grant",'
                         '"error_description":"Token has been expired or revoked."}')
        # The redirect is not followed: the form never reaches the second address.
        self.assertEqual(r[9]["error"], "Token exchange failed: moved")
        self.assertEqual(len(bodies["/redirect"]), 1)
        self.assertEqual(r[10]["error"], "Token exchange failed: Unknown error")
        self.assertTrue(r[11]["error"].startswith("Token exchange request failed: "), r[11])
        self.assertEqual(r[12]["error"], "Token refresh request failed: the token URL must use https")
        self.assertTrue(r[13]["error"].startswith("Token exchange request failed: invalid URL"), r[13])

    def test_an_untrusted_certificate_is_refused(self):
        with TokenEndpoint(self.cert, self.key) as ep:
            r = run([exchange(1, ep.url("/ok"))], self.data_dir, {"SSL_CERT_FILE": ""})
            self.assertEqual(ep.requests, [])
        self.assertFalse(r[1]["ok"])
        self.assertTrue(r[1]["error"].startswith("Token exchange request failed: "), r[1])


if __name__ == "__main__":
    unittest.main()
