// @vitest-environment node
/**
 * Discovery and the connection test through the real host fetch (`dariv-hostd`): the probes
 * against a local HTTPS responder whose certificate the host trusts through SSL_CERT_FILE, the
 * login against Radicale.
 */
import fs from "node:fs";
import http from "node:http";
import https from "node:https";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridgeForTests } from "../../host";
import { HostdBridge, hostdPath } from "../../testing/hostdBridge";
import { COUNTED_CALENDAR_USERS, radicaleAvailable, startRadicalePeer, type RadicalePeer } from "../../testing/radicalePeer";
import { unusedPort } from "../../testing/smtpPeer";
import { makeThrowAwayCert } from "../../testing/throwAwayCert";
import {
  addressDomain,
  discoverCalDav,
  probeWellKnownCalDav,
  sendsPasswordUnencrypted,
  testCalDavConnection,
} from "./caldavDiscovery";

interface Seen {
  method: string;
  path: string;
  host: string;
  authorization: string | null;
}

interface Answer {
  status: number;
  headers?: Record<string, string>;
}

type Route = (method: string, path: string) => Answer;

/** A server that answers by the current `route` and records every request. */
function responder(tls?: https.ServerOptions) {
  const seen: Seen[] = [];
  let route: Route = () => ({ status: 404 });
  const handle = (req: http.IncomingMessage, res: http.ServerResponse) => {
    seen.push({
      method: req.method ?? "",
      path: req.url ?? "",
      host: req.headers.host ?? "",
      authorization: req.headers.authorization ?? null,
    });
    req.resume();
    const answer = route(req.method ?? "", req.url ?? "");
    res.writeHead(answer.status, answer.headers).end("body");
  };
  const server = tls ? https.createServer(tls, handle) : http.createServer(handle);
  return {
    seen,
    setRoute: (r: Route) => {
      route = r;
      seen.length = 0;
    },
    listen: () =>
      new Promise<number>((resolve) => server.listen(0, "127.0.0.1", () => resolve((server.address() as net.AddressInfo).port))),
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}

// Host processes and Radicale on a shared machine: slow at times, never a fault of the case.
vi.setConfig({ testTimeout: 30_000 });

const binary = hostdPath();
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "dariv-caldav-"));
const certDir = path.join(tmp, "tls");
fs.mkdirSync(certDir);
const { certFile, tls } = makeThrowAwayCert(certDir);

let host: HostdBridge;
const site = responder(tls);
let origin = "";

beforeAll(async () => {
  origin = `https://127.0.0.1:${await site.listen()}`;
  if (!binary) return;
  // The host reads it when it starts a transfer; the bridge's child inherits it.
  process.env.SSL_CERT_FILE = certFile;
  host = new HostdBridge(binary);
  delete process.env.SSL_CERT_FILE;
}, 30_000);

// The test set-up drops the bridge after every case.
beforeEach(() => {
  if (binary) setBridgeForTests(host);
});

afterAll(async () => {
  await host?.close();
  await site.close();
  fs.rmSync(tmp, { recursive: true, force: true });
});

describe("addresses and URLs", () => {
  it.each([
    ["Me@Example.COM", "example.com"],
    ["a@b@c.org", "b"],
    ["user@", null],
    ["@", null],
    ["no-at-sign", null],
    [" x@Pad.net ", "pad.net "],
  ])("the domain of %j is %j", (address, domain) => {
    expect(addressDomain(address)).toBe(domain);
  });

  it.each([
    ["http://cal.example.org/dav/", true],
    ["http://127.0.0.1:5232/", false],
    ["http://127.10.0.3/", false],
    ["http://localhost:5232/", false],
    ["http://[::1]:5232/", false],
    ["http://localhost.example.org/", true],
    ["https://cal.example.org/", false],
    ["not a url", false],
  ])("a password for %s goes unencrypted: %s", (url, clear) => {
    expect(sendsPasswordUnencrypted(url)).toBe(clear);
  });
});

describe.skipIf(!binary)("discovery through the host fetch", () => {
  it.each([
    ["gmail.com", "Google", "https://apidata.googleusercontent.com/caldav/v2/", false],
    ["ME.com", "iCloud", "https://caldav.icloud.com", true],
    ["messagingengine.com", "Fastmail", "https://caldav.fastmail.com/", false],
    ["zohomail.com", "Zoho", "https://calendar.zoho.com/caldav/", false],
    ["gmx.de", "GMX", "https://caldav.gmx.net/", false],
  ])("an address at %s is %s's without a request", async (domain, providerName, caldavUrl, needsAppPassword) => {
    const before = host.count("plugin:http|fetch");
    expect(await discoverCalDav(`someone@${domain}`)).toEqual({ providerName, caldavUrl, needsAppPassword });
    expect(host.count("plugin:http|fetch")).toBe(before);
  });

  const cases: Array<{
    name: string;
    wellKnown: Answer;
    nextcloud?: Answer;
    found: (origin: string) => { providerName: string | null; caldavUrl: string | null };
  }> = [
    {
      name: "a 301 with a relative Location is made absolute on the domain",
      wellKnown: { status: 301, headers: { Location: "/remote.php/dav/" } },
      found: (o) => ({ providerName: null, caldavUrl: `${o}/remote.php/dav/` }),
    },
    {
      name: "a 302 to another server gives that server",
      wellKnown: { status: 302, headers: { Location: "https://cal.example.test/dav/" } },
      found: () => ({ providerName: null, caldavUrl: "https://cal.example.test/dav/" }),
    },
    {
      name: "a relative Location without a slash resolves against the well-known address",
      wellKnown: { status: 307, headers: { Location: "dav/" } },
      found: (o) => ({ providerName: null, caldavUrl: `${o}/.well-known/dav/` }),
    },
    {
      name: "a 2xx gives the well-known address itself",
      wellKnown: { status: 207 },
      found: (o) => ({ providerName: null, caldavUrl: `${o}/.well-known/caldav` }),
    },
    {
      name: "a redirect to another scheme is not taken",
      wellKnown: { status: 301, headers: { Location: "file:///etc/passwd" } },
      nextcloud: { status: 404 },
      found: () => ({ providerName: null, caldavUrl: null }),
    },
    {
      name: "Nextcloud answering 401",
      wellKnown: { status: 404 },
      nextcloud: { status: 401 },
      found: (o) => ({ providerName: "Nextcloud", caldavUrl: `${o}/remote.php/dav/` }),
    },
    {
      name: "Nextcloud answering 200",
      wellKnown: { status: 500 },
      nextcloud: { status: 200 },
      found: (o) => ({ providerName: "Nextcloud", caldavUrl: `${o}/remote.php/dav/` }),
    },
    {
      name: "nothing found",
      wellKnown: { status: 404 },
      nextcloud: { status: 403 },
      found: () => ({ providerName: null, caldavUrl: null }),
    },
  ];

  it.each(cases)("$name", async ({ wellKnown, nextcloud, found }) => {
    site.setRoute((method, p) =>
      method === "GET" && p === "/.well-known/caldav"
        ? wellKnown
        : method === "OPTIONS" && p === "/remote.php/dav/"
          ? (nextcloud ?? { status: 599 })
          : { status: 200 },
    );
    expect(await discoverCalDav("someone@example.test", { origin })).toEqual({ ...found(origin), needsAppPassword: false });
    // The probes are a GET of the well-known address, never followed, then the Nextcloud OPTIONS.
    expect(site.seen.map((s) => `${s.method} ${s.path}`)).toEqual(
      nextcloud ? ["GET /.well-known/caldav", "OPTIONS /remote.php/dav/"] : ["GET /.well-known/caldav"],
    );
  });

  it("gives up on a server that never answers once the limit runs out", async () => {
    const silent = net.createServer(() => {});
    await new Promise<void>((r) => silent.listen(0, "127.0.0.1", () => r()));
    const port = (silent.address() as net.AddressInfo).port;
    try {
      const found = await discoverCalDav("someone@example.test", { origin: `https://127.0.0.1:${port}`, limitMs: 300 });
      expect(found).toEqual({ providerName: null, caldavUrl: null, needsAppPassword: false });
    } finally {
      silent.close();
    }
  });

  it("finds nothing on a certificate the host does not trust", async () => {
    const untrusting = new HostdBridge(binary as string);
    setBridgeForTests(untrusting);
    try {
      site.setRoute(() => ({ status: 200 }));
      expect(await probeWellKnownCalDav("example.test", { origin })).toBeNull();
      expect(site.seen).toEqual([]);
    } finally {
      await untrusting.close();
    }
  });
});

describe.skipIf(!binary || !radicaleAvailable())("the connection test against Radicale", () => {
  let radicale: RadicalePeer;
  beforeAll(async () => {
    radicale = await startRadicalePeer(COUNTED_CALENDAR_USERS);
  }, 30_000);
  afterAll(() => radicale?.stop());

  it.each([
    ["one", "pw-one", { success: true, message: "Connected — found 1 calendar", calendarCount: 1 }],
    ["two", "pw-two", { success: true, message: "Connected — found 2 calendars", calendarCount: 2 }],
    ["none", "pw-none", { success: true, message: "Connected — found 0 calendars", calendarCount: 0 }],
  ])("%s logs in and lists its calendars", async (user, password, result) => {
    expect(await testCalDavConnection(`${radicale.url}/`, user, password)).toEqual(result);
  });

  it("fails with the client's text on a wrong password and on a closed port", async () => {
    const wrong = await testCalDavConnection(`${radicale.url}/`, "one", "nope");
    expect(wrong.success).toBe(false);
    expect(wrong.calendarCount).toBe(0);
    expect(wrong.message).toMatch(/401/);
    const closed = await testCalDavConnection(`http://127.0.0.1:${await unusedPort()}/`, "one", "pw-one");
    expect(closed.success).toBe(false);
    expect(closed.message).toMatch(/connect/i);
  });

  it("never sends the password to another server a redirect names", async () => {
    // The server the user named sends its well-known address elsewhere; the client asks both ways
    // (PROPFIND, then GET) and would then log in wherever the redirect pointed.
    const named = responder();
    const elsewhere = responder();
    const namedPort = await named.listen();
    const elsewherePort = await elsewhere.listen();
    try {
      for (const target of [`http://localhost:${namedPort}/dav/`, `http://127.0.0.1:${elsewherePort}/dav/`]) {
        named.setRoute((_m, p) =>
          p === "/.well-known/caldav" ? { status: 301, headers: { Location: target } } : { status: 401 },
        );
        elsewhere.setRoute(() => ({ status: 401 }));
        const result = await testCalDavConnection(`http://127.0.0.1:${namedPort}/`, "one", "pw-one");
        expect(result.success).toBe(false);
        // The password went to the named server only: not to another host name, not to another port.
        const credentialed = [...named.seen, ...elsewhere.seen].filter((s) => s.authorization);
        expect(credentialed.length).toBeGreaterThan(0);
        expect(credentialed.every((s) => s.host === `127.0.0.1:${namedPort}`)).toBe(true);
      }
    } finally {
      await named.close();
      await elsewhere.close();
    }
  });
});
