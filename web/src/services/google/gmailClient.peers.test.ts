/**
 * The Gmail client against the Gmail peer: real HTTP to 127.0.0.1 for the API and Google's token
 * endpoint, the account row in `dariv-hostd`'s SQLite.
 */
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getAccount, insertAccount } from "../../core/accounts/accounts";
import { getDb } from "../../core/db/database";
import { decryptValue, isEncryptedValue } from "../../core/settings/crypto";
import { migratedHostd, useDbPeer } from "../../testing/dbPeers";
import { gmailErrorReply, useGmailPeer, useGoogleOrigins, type GmailPeer, type PeerReply } from "../../testing/gmailPeer";
import { hostdMissing } from "../../testing/hostdBridge";
import { GmailClient, gmailClock } from "./gmailClient";

const NOW_S = 1_800_000_000;
const gmail = useGmailPeer();

const throttled = (retryAfter?: string): PeerReply => ({
  ...gmailErrorReply(429, "Rate Limit Exceeded", "rateLimitExceeded"),
  ...(retryAfter === undefined ? {} : { headers: { "Retry-After": retryAfter } }),
});
const unauthorised = gmailErrorReply(401, "Request had invalid authentication credentials.", "UNAUTHENTICATED");
const body = (reply: PeerReply) => JSON.stringify(reply.body);

interface Case {
  name: string;
  /** Seconds the access token has left when the client is made; 0 means "expiresAt 0". */
  left: number | "zero";
  setup?: (peer: GmailPeer) => void;
  run: (client: GmailClient) => Promise<unknown>;
  outcome: string | (() => string);
  tokenRequests: number;
  waits?: number[];
  /** Gmail requests the peer saw, as lines with their query. */
  sent?: string[];
}

describe.skipIf(hostdMissing())("the Gmail client against the Gmail peer", () => {
  useDbPeer(migratedHostd);
  let waits: number[];
  let tokens: { accessToken: string; refreshToken: string };

  beforeEach(async () => {
    gmail().reset();
    useGoogleOrigins(gmail());
    waits = [];
    gmailClock.replace({ now: () => NOW_S * 1000, sleep: async (ms) => void waits.push(ms) });
    tokens = gmail().auth.newTokens();
    await insertAccount({ id: "g1", email: gmail().email, provider: "gmail_api", accessToken: tokens.accessToken, refreshToken: tokens.refreshToken, tokenExpiresAt: NOW_S + 3600 });
  });
  afterEach(() => {
    gmailClock.replace(null);
    vi.unstubAllEnvs();
  });

  const make = (left: number | "zero") =>
    new GmailClient("g1", "client-1", { ...tokens, expiresAt: left === "zero" ? 0 : NOW_S + left }, "secret-1");
  const refreshes = () => gmail().auth.grants("refresh_token").length;
  const sentLines = () => gmail().requests.map((r) => `${r.line}${r.hadQuestionMark ? `?${r.rawQuery}` : ""}`);

  it.each<Case>([
    { name: "a client made with expiresAt 0 refreshes before its first request", left: "zero", run: (c) => c.getProfile().then((p) => p.emailAddress), outcome: "me@gmail.test", tokenRequests: 1 },
    { name: "301 s left: no refresh", left: 301, run: (c) => c.getProfile().then((p) => p.emailAddress), outcome: "me@gmail.test", tokenRequests: 0 },
    { name: "299 s left: one refresh", left: 299, run: (c) => c.getProfile().then((p) => p.emailAddress), outcome: "me@gmail.test", tokenRequests: 1 },
    { name: "exactly 300 s left: no refresh", left: 300, run: (c) => c.getProfile().then((p) => p.emailAddress), outcome: "me@gmail.test", tokenRequests: 0 },
    {
      name: "ten requests at once near expiry share one token request",
      left: 10,
      run: (c) => Promise.all(Array.from({ length: 10 }, () => c.getProfile())).then((all) => all.length),
      outcome: "10",
      tokenRequests: 1,
    },
    {
      name: "a 401 then success answers the second body after one refresh",
      left: 3600,
      setup: (p) => p.answer("GET /profile", { status: 401, body: unauthorised.body }),
      run: (c) => c.getProfile().then((p) => p.emailAddress),
      outcome: "me@gmail.test",
      tokenRequests: 1,
    },
    {
      name: "a 401 twice fails with the status and the body",
      left: 3600,
      setup: (p) => p.answer("GET /profile", unauthorised, unauthorised),
      run: (c) => c.getProfile(),
      outcome: `Gmail API error: 401 ${body(unauthorised)}`,
      tokenRequests: 1,
    },
    {
      name: "429 with Retry-After 3 waits 3,000 ms",
      left: 3600,
      setup: (p) => p.answer("GET /labels", throttled("3")),
      run: (c) => c.listLabels().then((l) => l.labels.length > 0),
      outcome: "true",
      tokenRequests: 0,
      waits: [3000],
    },
    {
      name: "429 without Retry-After waits 1,000 then 2,000 ms, and a third 429 fails",
      left: 3600,
      setup: (p) => p.answer("GET /labels", throttled(), throttled(), throttled()),
      run: (c) => c.listLabels(),
      outcome: `Gmail API error: 429 ${body(throttled())}`,
      tokenRequests: 0,
      waits: [1000, 2000],
    },
    {
      name: "a Retry-After that is not a number retries at once",
      left: 3600,
      setup: (p) => p.answer("GET /labels", throttled("soon")),
      run: (c) => c.listLabels().then(() => "ok"),
      outcome: "ok",
      tokenRequests: 0,
      waits: [],
    },
    {
      name: "deleting a draft (204) yields nothing",
      left: 3600,
      setup: (p) => p.drafts.set("r1", { id: "r1", messageId: p.addMessage({ labelIds: ["DRAFT"] }).id }),
      run: (c) => c.deleteDraft("r1").then((v) => String(v)),
      outcome: "undefined",
      tokenRequests: 0,
    },
    {
      name: "a bare label delete answered 429 fails at once",
      left: 3600,
      setup: (p) => p.answer("DELETE /labels/Label_9", throttled("1")),
      run: (c) => c.deleteLabel("Label_9"),
      outcome: `Gmail API error: 429 ${body(throttled("1"))}`,
      tokenRequests: 0,
      waits: [],
      sent: ["DELETE /labels/Label_9"],
    },
    {
      name: "a bare thread delete after a 401 is not repeated",
      left: 3600,
      setup: (p) => p.answer("DELETE /threads/t1", unauthorised),
      run: (c) => c.deleteThread("t1"),
      outcome: `Gmail API error: 401 ${body(unauthorised)}`,
      tokenRequests: 0,
      sent: ["DELETE /threads/t1"],
    },
    { name: "listThreads without options sends no ?", left: 3600, run: (c) => c.listThreads().then(() => "ok"), outcome: "ok", tokenRequests: 0, sent: ["GET /threads"] },
    {
      name: "listThreads with maxResults and q sends both",
      left: 3600,
      run: (c) => c.listThreads({ maxResults: 100, q: "in:inbox" }).then(() => "ok"),
      outcome: "ok",
      tokenRequests: 0,
      sent: ["GET /threads?maxResults=100&q=in%3Ainbox"],
    },
    {
      name: "listThreads with every key, in order, an empty label list included",
      left: 3600,
      run: (c) => c.listThreads({ labelIds: [], maxResults: 5, pageToken: "p 1", q: "a&b" }).then(() => "ok"),
      outcome: "ok",
      tokenRequests: 0,
      sent: ["GET /threads?labelIds=&maxResults=5&pageToken=p%201&q=a%26b"],
    },
    {
      name: "getHistory sends the four default types in order",
      left: 3600,
      run: (c) => c.getHistory("1000").then((h) => h.historyId),
      outcome: "1000",
      tokenRequests: 0,
      sent: ["GET /history?startHistoryId=1000&historyTypes=messageAdded&historyTypes=messageDeleted&historyTypes=labelAdded&historyTypes=labelRemoved"],
    },
    {
      name: "a revoked refresh token fails with Google's answer",
      left: 0,
      setup: (p) => p.auth.revoke(tokens.refreshToken),
      run: (c) => c.getProfile(),
      outcome: () => `Token refresh failed: ${JSON.stringify({ error: "invalid_grant", error_description: `refresh token ${tokens.refreshToken} is not valid` })}`,
      tokenRequests: 1,
      sent: [],
    },
  ])("$name", async ({ left, setup, run, outcome, tokenRequests, waits: expectedWaits, sent }) => {
    setup?.(gmail());
    gmail().requests.length = 0;
    const result = await run(make(left)).then(String, (e: Error) => e.message);
    expect(result).toBe(typeof outcome === "string" ? outcome : outcome());
    expect(refreshes()).toBe(tokenRequests);
    if (expectedWaits) expect(waits).toEqual(expectedWaits);
    if (sent) expect(sentLines()).toEqual(sent);
  });

  it("the encoded path reaches the peer as one segment", async () => {
    gmail().addMessage({ id: "a/b?c", threadId: "t" });
    const message = await make(3600).getMessage("a/b?c");
    expect(message.id).toBe("a/b?c");
    expect(gmail().requests.at(-1)?.path).toBe("/messages/a%2Fb%3Fc");
  });

  it("refreshes with the form fields in order and stores the new token encrypted with its expiry, the refresh token untouched", async () => {
    const before = await (await getDb()).select<{ refresh_token: string }>("SELECT refresh_token FROM accounts WHERE id = 'g1'");
    const client = make(0);
    await client.getProfile();
    const [form] = gmail().auth.grants("refresh_token");
    expect([...(form as URLSearchParams).keys()]).toEqual(["refresh_token", "client_id", "grant_type", "client_secret"]);
    expect(Object.fromEntries(form as URLSearchParams)).toMatchObject({ refresh_token: tokens.refreshToken, client_id: "client-1", client_secret: "secret-1" });

    const [row] = await (await getDb()).select<{ access_token: string; refresh_token: string; token_expires_at: number }>(
      "SELECT access_token, refresh_token, token_expires_at FROM accounts WHERE id = 'g1'",
    );
    expect(isEncryptedValue(row?.access_token ?? "")).toBe(true);
    const fresh = await decryptValue(row?.access_token ?? "");
    expect(fresh).not.toBe(tokens.accessToken);
    expect(gmail().auth.isAccessToken(fresh)).toBe(true);
    expect(row?.token_expires_at).toBe(NOW_S + 3600);
    expect(row?.refresh_token).toBe(before[0]?.refresh_token);
    expect((await getAccount("g1"))?.refresh_token).toBe(tokens.refreshToken);
    // The request went out with the new token.
    expect(gmail().requests.at(-1)?.headers.authorization).toBe(`Bearer ${fresh}`);
  });

  it("sends no secret when the client has none, and tries again after a failed refresh", async () => {
    const client = new GmailClient("g1", "client-1", { ...tokens, expiresAt: 0 });
    gmail().auth.revoke(tokens.refreshToken);
    await expect(client.getProfile()).rejects.toThrow(/^Token refresh failed: /);
    expect(gmail().auth.grants("refresh_token").at(-1)?.has("client_secret")).toBe(false);
    await expect(client.getProfile()).rejects.toThrow(/^Token refresh failed: /);
    expect(refreshes()).toBe(2);
  });

  it.each([
    ["another origin", "http://127.0.0.1:1/steal"],
    ["a look-alike host", "https://www.googleapis.com.evil.test/gmail/v1"],
    ["not an address", "http//:nowhere"],
  ])("refuses to send the bearer token to %s before anything is sent", async (_name, address) => {
    gmail().requests.length = 0;
    await expect(make(3600).request(address)).rejects.toThrow(/^Refusing to send the Google token to /);
    expect(gmail().requests).toEqual([]);
  });

  it("takes an absolute address on the configured API origin", async () => {
    const profile = await make(3600).request<{ emailAddress: string }>(`${gmail().origin}/gmail/v1/users/me/profile`);
    expect(profile.emailAddress).toBe("me@gmail.test");
  });

  it("sends JSON bodies without absent fields and the two headers on every request", async () => {
    const client = make(3600);
    await client.createLabel("Work");
    await client.sendMessage(Buffer.from("Subject: hi\r\n\r\nbody").toString("base64url"));
    const [create, send] = gmail().requests;
    expect(JSON.parse(create?.body ?? "")).toEqual({ name: "Work", labelListVisibility: "labelShow", messageListVisibility: "show" });
    expect(JSON.parse(send?.body ?? "")).toEqual({ raw: Buffer.from("Subject: hi\r\n\r\nbody").toString("base64url") });
    expect(create?.headers["content-type"]).toBe("application/json");
    expect(create?.headers.authorization).toBe(`Bearer ${tokens.accessToken}`);
  });
});
