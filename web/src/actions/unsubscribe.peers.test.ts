// @vitest-environment node
/**
 * Unsubscribing end to end: the one-click POST through `dariv-hostd`'s fetch to a local HTTPS
 * endpoint written here (a throw-away certificate the host trusts through SSL_CERT_FILE; loopback
 * admitted by the test-only build setting), the mail through the real send path into the SMTP
 * peer, and an opener that records what it was handed (the host has no browser to open).
 */
import fs from "node:fs";
import http from "node:http";
import https from "node:https";
import type net from "node:net";
import os from "node:os";
import path from "node:path";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { getDb } from "../core/db/database";
import { setQueueEnvironmentForTests } from "../core/queue/environment";
import { setBridgeForTests, type DarivBridge } from "../host";
import { clearEmailProvidersForTests } from "../services/emailProviders";
import { executeUnsubscribe, getSubscriptions, getUnsubscribeStatus, oneClickRefusal, parseUnsubscribeHeaders, type UnsubscribeResult } from "../services/unsubscribe";
import { migratedHostd, useDbPeer, type DbPeer } from "../testing/dbPeers";
import { captureConsole } from "../testing/harness";
import { hostdMissing } from "../testing/hostdBridge";
import { startSmtpPeer, unusedPort, type SmtpPeer } from "../testing/smtpPeer";
import { makeThrowAwayCert } from "../testing/throwAwayCert";
import "./emailActions";

vi.mock("../sync/syncManager", () => ({ triggerSync: vi.fn(() => Promise.resolve()) }));
vi.setConfig({ testTimeout: 60_000, hookTimeout: 60_000 });

interface Seen {
  method: string;
  path: string;
  contentType: string | null;
  cookie: string | null;
  authorization: string | null;
  body: string;
}

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "dariv-unsub-"));
const { certFile, tls } = makeThrowAwayCert(tmp);

/** The list's endpoint: answers by path ("/ok", "/fail", "/moved"), recording every request. */
const seen: Seen[] = [];
const endpoint = https.createServer(tls, (req: http.IncomingMessage, res: http.ServerResponse) => {
  const chunks: Buffer[] = [];
  req.on("data", (c: Buffer) => chunks.push(c));
  req.on("end", () => {
    seen.push({
      method: req.method ?? "",
      path: req.url ?? "",
      contentType: req.headers["content-type"] ?? null,
      cookie: req.headers.cookie ?? null,
      authorization: req.headers.authorization ?? null,
      body: Buffer.concat(chunks).toString("utf8"),
    });
    if (req.url?.startsWith("/fail")) res.writeHead(500).end("no");
    else if (req.url?.startsWith("/moved")) res.writeHead(302, { Location: "/ok" }).end();
    else res.writeHead(200).end("unsubscribed");
  });
});

let origin = "";
let smtp: SmtpPeer;
let closedPort = 0;

beforeAll(async () => {
  origin = `https://127.0.0.1:${await new Promise<number>((resolve) => endpoint.listen(0, "127.0.0.1", () => resolve((endpoint.address() as net.AddressInfo).port)))}`;
  [smtp, closedPort] = await Promise.all([startSmtpPeer(), unusedPort()]);
});

afterAll(async () => {
  await smtp?.stop();
  await new Promise<void>((resolve) => endpoint.close(() => resolve()));
  fs.rmSync(tmp, { recursive: true, force: true });
});

/** The host as the window has it, trusting the endpoint's certificate. */
async function trustingHostd(): Promise<DbPeer> {
  process.env.SSL_CERT_FILE = certFile;
  try {
    return await migratedHostd();
  } finally {
    delete process.env.SSL_CERT_FILE;
  }
}

/** Every call to `dariv-hostd`, except the opener's, which it records and answers (or refuses). */
class RecordingOpener implements DarivBridge {
  readonly opened: string[] = [];
  refuse = false;
  constructor(private readonly host: DarivBridge) {}
  async invoke(name: string, argsJson: string): Promise<unknown> {
    if (name !== "plugin:opener|open_url") return this.host.invoke(name, argsJson);
    if (this.refuse) throw "no default browser";
    this.opened.push((JSON.parse(argsJson) as { url: string }).url);
    return null;
  }
  onEvent(handler: (event: string, payload: unknown) => void): void {
    this.host.onEvent(handler);
  }
}

interface UnsubscribeCase {
  label: string;
  header: (origin: string) => string;
  post?: string;
  /** "bad": an account whose SMTP login is refused. */
  account?: "good" | "bad";
  /** The test-only setting off: loopback is refused like any private address. */
  noLoopback?: boolean;
  result: UnsubscribeResult;
  /** Paths the endpoint was asked, as "METHOD path". */
  requests: string[];
  mail?: { to: string; subject: string };
  opened?: (origin: string) => string[];
  record: (origin: string) => { method: string; status: string; unsubscribe_url: string };
}

const ONE_CLICK = "List-Unsubscribe=One-Click";
const LIST = "leave@list.example";

const CASES: UnsubscribeCase[] = [
  {
    label: "https + mailto + one-click: only the POST",
    header: (o) => `<mailto:${LIST}>, <${o}/ok/u1>`,
    post: ONE_CLICK,
    result: { method: "http_post", success: true },
    requests: ["POST /ok/u1"],
    record: (o) => ({ method: "http_post", status: "unsubscribed", unsubscribe_url: `${o}/ok/u1` }),
  },
  {
    label: "without the post header: the mail",
    header: (o) => `<${o}/ok/u1>, <mailto:${LIST}>`,
    result: { method: "mailto", success: true },
    requests: [],
    mail: { to: LIST, subject: "unsubscribe" },
    record: (o) => ({ method: "mailto", status: "unsubscribed", unsubscribe_url: `${o}/ok/u1` }),
  },
  {
    label: "https only: the browser",
    header: (o) => `<${o}/ok/page>`,
    result: { method: "browser", success: true },
    requests: [],
    opened: (o) => [`${o}/ok/page`],
    record: (o) => ({ method: "browser", status: "unsubscribed", unsubscribe_url: `${o}/ok/page` }),
  },
  {
    label: "mailto only and a refused send: failed, with the mailto target",
    header: () => `<mailto:${LIST}>`,
    account: "bad",
    result: { method: "browser", success: false },
    requests: [],
    record: () => ({ method: "browser", status: "failed", unsubscribe_url: LIST }),
  },
  {
    label: "a query part and a percent-encoded subject",
    header: () => `<mailto:${LIST}?subject=Remove%20me%20please&body=ignored%20text>`,
    result: { method: "mailto", success: true },
    requests: [],
    mail: { to: LIST, subject: "Remove me please" },
    record: () => ({ method: "mailto", status: "unsubscribed", unsubscribe_url: `${LIST}?subject=Remove%20me%20please&body=ignored%20text` }),
  },
  {
    label: "a malformed percent-encoding fails the mail and the browser opens",
    header: (o) => `<mailto:${LIST}?Subject=100%>, <${o}/ok/page>`,
    result: { method: "browser", success: true },
    requests: [],
    opened: (o) => [`${o}/ok/page`],
    record: (o) => ({ method: "browser", status: "unsubscribed", unsubscribe_url: `${o}/ok/page` }),
  },
  {
    label: "capital schemes are not recognised",
    header: (o) => `<HTTPS://${o.slice("https://".length)}/ok/u1>, <MAILTO:${LIST}>`,
    post: ONE_CLICK,
    result: { method: "browser", success: false },
    requests: [],
    record: (o) => ({ method: "browser", status: "failed", unsubscribe_url: `<HTTPS://${o.slice("https://".length)}/ok/u1>, <MAILTO:${LIST}>` }),
  },
  {
    label: "a one-click target on plain http gets no POST; the mail goes",
    header: (o) => `<http://${o.slice("https://".length)}/ok/u1>, <mailto:${LIST}>`,
    post: ONE_CLICK,
    result: { method: "mailto", success: true },
    requests: [],
    mail: { to: LIST, subject: "unsubscribe" },
    record: (o) => ({ method: "mailto", status: "unsubscribed", unsubscribe_url: `http://${o.slice("https://".length)}/ok/u1` }),
  },
  {
    label: "a one-click target on a private address gets no POST; the browser opens",
    header: () => "<https://192.168.1.20/u1>",
    post: ONE_CLICK,
    result: { method: "browser", success: true },
    requests: [],
    opened: () => ["https://192.168.1.20/u1"],
    record: () => ({ method: "browser", status: "unsubscribed", unsubscribe_url: "https://192.168.1.20/u1" }),
  },
  {
    label: "loopback without the test-only setting gets no POST",
    header: (o) => `<${o}/ok/u1>, <mailto:${LIST}>`,
    post: ONE_CLICK,
    noLoopback: true,
    result: { method: "mailto", success: true },
    requests: [],
    mail: { to: LIST, subject: "unsubscribe" },
    record: (o) => ({ method: "mailto", status: "unsubscribed", unsubscribe_url: `${o}/ok/u1` }),
  },
  {
    label: "a redirect answer is not followed; the next step runs",
    header: (o) => `<${o}/moved/u1>, <mailto:${LIST}>`,
    post: ONE_CLICK,
    result: { method: "mailto", success: true },
    requests: ["POST /moved/u1"],
    mail: { to: LIST, subject: "unsubscribe" },
    record: (o) => ({ method: "mailto", status: "unsubscribed", unsubscribe_url: `${o}/moved/u1` }),
  },
  {
    label: "an error answer and no mailto: the browser opens the page",
    header: (o) => `<${o}/fail/u1>`,
    post: "list-unsubscribe=one-click",
    result: { method: "browser", success: true },
    requests: ["POST /fail/u1"],
    opened: (o) => [`${o}/fail/u1`],
    record: (o) => ({ method: "browser", status: "unsubscribed", unsubscribe_url: `${o}/fail/u1` }),
  },
];

describe.skipIf(hostdMissing() && process.env.CI !== "true")("unsubscribing through dariv-hostd", () => {
  const peer = useDbPeer(trustingHostd);
  const out = captureConsole();
  let opener: RecordingOpener;

  beforeEach(async () => {
    vi.stubEnv("VITE_UNSUBSCRIBE_ADMIT_LOOPBACK", "true");
    opener = new RecordingOpener(peer().bridge);
    setBridgeForTests(opener);
    setQueueEnvironmentForTests({ isOnline: () => true });
    clearEmailProvidersForTests();
    seen.length = 0;
    vi.spyOn(console, "error").mockImplementation((...args: unknown[]) => void out.lines.push(args.map(String).join(" ")));
    const db = await getDb();
    for (const [id, password] of [["good", "pass"], ["bad", "wrong"]] as const) {
      await db.execute(
        `INSERT INTO accounts (id, email, provider, imap_host, imap_port, imap_security, imap_username, imap_password, smtp_host, smtp_port, smtp_security, smtp_password)
         VALUES ($1, $2, 'imap', '127.0.0.1', $3, 'none', 'user', $4, '127.0.0.1', $5, 'none', $4)`,
        [id, `${id}@example.test`, closedPort, password, smtp.port],
      );
    }
    return () => {
      vi.unstubAllEnvs();
      setQueueEnvironmentForTests(null);
    };
  });

  const recordOf = async (account: string, from: string) =>
    (await (await getDb()).select<Record<string, unknown>>("SELECT * FROM unsubscribe_actions WHERE account_id = $1 AND from_address = $2", [account, from]))[0];

  it.each(CASES)("$label", async (c) => {
    if (c.noLoopback) vi.stubEnv("VITE_UNSUBSCRIBE_ADMIT_LOOPBACK", "false");
    const account = c.account ?? "good";
    const before = Math.floor(Date.now() / 1000);
    const mailsBefore = smtp.received.length;
    const result = await executeUnsubscribe(account, "t1", " News@List.Example ", "The List", c.header(origin), c.post ?? null);

    expect(result).toEqual(c.result);
    expect(seen.map((s) => `${s.method} ${s.path}`)).toEqual(c.requests);
    for (const s of seen) {
      expect([s.contentType, s.body, s.cookie, s.authorization]).toEqual(["application/x-www-form-urlencoded", ONE_CLICK, null, null]);
    }
    if (c.mail) {
      const mail = await smtp.next();
      expect(mail.rcpt).toEqual([c.mail.to]);
      expect(mail.from).toBe(`${account}@example.test`);
      expect(Buffer.from(mail.data, "base64").toString("utf8")).toMatch(new RegExp(`^Subject: ${c.mail.subject}\\r?$`, "m"));
    }
    expect(smtp.received.length - mailsBefore).toBe(c.mail ? 1 : 0);
    expect(opener.opened).toEqual(c.opened?.(origin) ?? []);
    const record = await recordOf(account, "news@list.example");
    expect(record).toMatchObject({ ...c.record(origin), thread_id: "t1", from_name: "The List" });
    expect(record?.unsubscribed_at).toBeGreaterThanOrEqual(before);
    expect(await getUnsubscribeStatus(account, "NEWS@list.example ")).toBe(c.record(origin).status);
  });

  it("a second attempt keeps the first target and name, and takes the new thread, method, status and time", async () => {
    await executeUnsubscribe("good", "t1", "news@list.example", "The List", `<${origin}/ok/page>`, null);
    await (await getDb()).execute("UPDATE unsubscribe_actions SET unsubscribed_at = 5");
    opener.refuse = true;
    expect(await executeUnsubscribe("good", "t2", "NEWS@list.example", "Renamed", `<${origin}/ok/other>`, null)).toEqual({ method: "browser", success: false });
    expect(out.lines.some((l) => l.startsWith("Browser unsubscribe failed:"))).toBe(true);
    const record = await recordOf("good", "news@list.example");
    expect(record).toMatchObject({ thread_id: "t2", from_name: "The List", unsubscribe_url: `${origin}/ok/page`, method: "browser", status: "failed" });
    expect(record?.unsubscribed_at).toBeGreaterThan(5);
    expect((await (await getDb()).select("SELECT id FROM unsubscribe_actions")).length).toBe(1);
  });

  it("lists every sender with an unsubscribe header, newest first, with its state", async () => {
    const db = await getDb();
    const rows: Array<[string, string, string | null, string, string | null, number]> = [
      ["m1", "News@List.example", "List", "<https://list.example/a>", null, 1000],
      ["m2", "news@list.example", "The List", "<https://list.example/b>", "List-Unsubscribe=One-Click", 3000],
      ["m3", "shop@store.example", null, "<mailto:out@store.example>", null, 2000],
      ["m4", "friend@example.test", "Friend", null as unknown as string, null, 4000],
    ];
    for (const [id, from, name, header, post, date] of rows) {
      await db.execute(
        "INSERT INTO messages (id, account_id, thread_id, from_address, from_name, list_unsubscribe, list_unsubscribe_post, date) VALUES ($1, 'good', 't', $2, $3, $4, $5, $6)",
        [id, from, name, header, post, date],
      );
    }
    await executeUnsubscribe("good", "t", "news@list.example", "List", `<${origin}/ok/page>`, null);

    const list = await getSubscriptions("good");
    expect(list.map((s) => [s.from_address.toLowerCase(), s.from_name, s.latest_unsubscribe_header, s.latest_unsubscribe_post, s.message_count, s.latest_date, s.status])).toEqual([
      ["news@list.example", "The List", "<https://list.example/b>", "List-Unsubscribe=One-Click", 2, 3000, "unsubscribed"],
      ["shop@store.example", null, "<mailto:out@store.example>", null, 1, 2000, null],
    ]);
    expect(await getUnsubscribeStatus("good", "shop@store.example")).toBeNull();
  });
});

describe("reading the headers and choosing a one-click target", () => {
  it.each<[string, string | null, string | null, { httpUrl: string | null; mailtoAddress: string | null; hasOneClick: boolean }]>([
    ["both, mailto first", "<mailto:a@b.example?subject=x>, <https://l.example/u>", "List-Unsubscribe=One-Click", { httpUrl: "https://l.example/u", mailtoAddress: "a@b.example?subject=x", hasOneClick: true }],
    ["plain http counts as a web target", "<http://l.example/u>", null, { httpUrl: "http://l.example/u", mailtoAddress: null, hasOneClick: false }],
    ["capitals and bare targets do not count", "<Https://l.example/u>, mailto:a@b.example, <MailTo:c@d.example>", "x", { httpUrl: null, mailtoAddress: null, hasOneClick: false }],
    ["nothing", null, null, { httpUrl: null, mailtoAddress: null, hasOneClick: false }],
  ])("%s", (_label, header, post, expected) => {
    expect(parseUnsubscribeHeaders(header, post)).toEqual(expected);
  });

  it.each<[string, string | null, string | null]>([
    ["https://list.example/u", null, null],
    ["http://list.example/u", "not https", "not https"],
    ["https://user:pw@list.example/u", "carries credentials", "carries credentials"],
    ["https://localhost:8443/u", "a loopback address", null],
    ["https://app.localhost/u", "a loopback address", null],
    ["https://127.0.0.2/u", "a loopback address", null],
    ["https://[::1]/u", "a loopback address", null],
    ["https://[::ffff:127.0.0.1]/u", "a loopback address", null],
    ["https://10.1.2.3/u", "a private or link-local address", "a private or link-local address"],
    ["https://172.16.0.1/u", "a private or link-local address", "a private or link-local address"],
    ["https://172.32.0.1/u", null, null],
    ["https://192.168.0.1/u", "a private or link-local address", "a private or link-local address"],
    ["https://169.254.169.254/latest", "a private or link-local address", "a private or link-local address"],
    ["https://0.0.0.0/u", "a private or link-local address", "a private or link-local address"],
    ["https://[fd00::1]/u", "a private or link-local address", "a private or link-local address"],
    ["https://[fe80::1]/u", "a private or link-local address", "a private or link-local address"],
    ["https://[::ffff:192.168.1.1]/u", "a private or link-local address", "a private or link-local address"],
    ["https://[2001:db8::1]/u", null, null],
    ["not a url", "not a URL", "not a URL"],
  ])("%s: %s, with loopback admitted: %s", (target, refused, refusedWithLoopback) => {
    expect(oneClickRefusal(target, false)).toBe(refused);
    expect(oneClickRefusal(target, true)).toBe(refusedWithLoopback);
  });
});
