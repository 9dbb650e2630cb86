/**
 * The account REST channel against the cloud peer: the bearer token in the page's storage and the
 * 401 rules with their single refresh.
 */
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { jsonReply, useCloudPeer, type PeerReply } from "../../testing/cloudPeer";
import {
  clearCloudSession,
  cloudFetch,
  getCloudToken,
  refreshCloudToken,
  setCloudSignedOutHandler,
  setCloudToken,
  signOutAllSessions,
} from "./accountApi";

const cloud = useCloudPeer();
let signedOut: number;
const lines = () => cloud().http.map((r) => `${r.method} ${r.url} ${r.authorization ?? "-"}`);
const unauthorized: PeerReply = { status: 401, body: "" };

beforeEach(() => {
  signedOut = 0;
  setCloudSignedOutHandler(() => (signedOut += 1));
});

afterEach(() => setCloudSignedOutHandler(null));

const signedIn = () => cloud().signIn();

describe("the bearer token and the 401 rules", () => {
  it("refreshes an expired token once and repeats the call with the fresh one", async () => {
    const old = signedIn();
    cloud().answer("GET /me", unauthorized);
    const body = await cloudFetch("/me", { method: "GET" });
    const fresh = getCloudToken();
    expect(fresh).not.toBe(old);
    expect(body).toEqual({ user: { id: expect.any(String), email: "ann@example.org", early_access: false } });
    expect(lines()).toEqual([`GET /me Bearer ${old}`, `POST /refresh Bearer ${old}`, `GET /me Bearer ${fresh}`]);
    expect(cloud().http.map((r) => r.contentType)).toEqual(Array(3).fill("application/json"));
    expect(signedOut).toBe(0);
  });

  it.each([
    [401, null, 1],
    [404, null, 1],
    [405, null, 1],
    [500, "kept", 0],
  ] as const)("a refresh answered %i leaves the token %s and runs the signed-out callback %i time(s)", async (status, kept, callbacks) => {
    const token = signedIn();
    cloud().answer("GET /me", unauthorized, unauthorized);
    cloud().answer("POST /refresh", { status, body: "" });
    expect(await cloudFetch("/me")).toEqual({});
    expect(getCloudToken()).toBe(kept ? token : null);
    expect(signedOut).toBe(callbacks);
    expect(lines()).toEqual([`GET /me Bearer ${token}`, `POST /refresh Bearer ${token}`]);
  });

  it("ends the session when the call is refused again after a successful refresh", async () => {
    signedIn();
    cloud().answer("GET /me", unauthorized, unauthorized);
    expect(await cloudFetch("/me")).toEqual({});
    expect(lines().map((l) => l.split(" ").slice(0, 2).join(" "))).toEqual(["GET /me", "POST /refresh", "GET /me"]);
    expect([getCloudToken(), signedOut]).toEqual([null, 1]);
  });

  it("lets two calls refused at once share one refresh", async () => {
    signedIn();
    cloud().answer("GET /me", unauthorized, unauthorized);
    const [a, b] = await Promise.all([cloudFetch("/me"), cloudFetch("/me")]);
    expect([a.user, b.user]).toEqual([expect.objectContaining({ email: "ann@example.org" }), expect.objectContaining({ email: "ann@example.org" })]);
    expect(lines().filter((l) => l.startsWith("POST /refresh"))).toHaveLength(1);
    expect(signedOut).toBe(0);
  });

  it("never refreshes for the refresh path itself", async () => {
    const token = signedIn();
    cloud().answer("POST /refresh", unauthorized);
    expect(await cloudFetch("/refresh", { method: "POST" })).toEqual({});
    expect(lines()).toEqual([`POST /refresh Bearer ${token}`]);
    expect([getCloudToken(), signedOut]).toEqual([token, 0]);
  });

  it("treats an empty stored token as none: no header, and a refresh answers expired unsent", async () => {
    localStorage.setItem("dariv_token", "");
    expect(getCloudToken()).toBeNull();
    cloud().answer("GET /me", unauthorized);
    expect(await cloudFetch("/me")).toEqual({});
    expect(await refreshCloudToken()).toBe("expired");
    expect(lines()).toEqual(["GET /me -"]);
    expect(signedOut).toBe(0);
  });

  it.each([
    ["an empty body", { status: 200, body: "" }, {}],
    ["a body that is not JSON", { status: 502, body: "<html>bad gateway</html>", type: "text/html" }, {}],
    ["a JSON value that is no record", jsonReply([1, 2]), {}],
    ["a refusal with a body", jsonReply({ ok: false, error: "nope" }, 403), { ok: false, error: "nope" }],
  ] as const)("answers %s as its record, whatever the status", async (_, reply, expected) => {
    signedIn();
    cloud().answer("POST /early-access", reply);
    expect(await cloudFetch("/early-access", { method: "POST", body: "{}" })).toEqual(expected);
  });

  it.each([
    ["ok without a token", jsonReply({ ok: true }), "error"],
    ["a token without ok", jsonReply({ token: "t" }), "error"],
    ["a body that is not JSON", { status: 200, body: "{" }, "error"],
    ["a server failure", { status: 503, body: "" }, "error"],
    ["a cut connection", { status: 200, drop: true }, "error"],
    ["a fresh token", jsonReply({ ok: true, token: "tok-new" }), "ok"],
  ] as const)("reads a refresh answered with %s as %s", async (_, reply, outcome) => {
    const token = signedIn();
    cloud().answer("POST /refresh", reply);
    expect(await refreshCloudToken()).toBe(outcome);
    expect(getCloudToken()).toBe(outcome === "ok" ? "tok-new" : token);
  });

  it("survives storage that refuses: no token, writes ignored", async () => {
    const read = vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    const write = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(getCloudToken()).toBeNull();
    expect(() => setCloudToken("t")).not.toThrow();
    expect(await refreshCloudToken()).toBe("expired");
    read.mockRestore();
    write.mockRestore();
  });

  it("fails a call as a network failure and sends nothing without a configured service", async () => {
    signedIn();
    vi.stubEnv("VITE_CLOUD_ORIGIN", "");
    await expect(cloudFetch("/me")).rejects.toThrow("Failed to fetch");
    expect(await refreshCloudToken()).toBe("error");
    expect(cloud().http).toEqual([]);
  });

  it("ends every other session once for callers who ask together, keeping this one", async () => {
    const old = signedIn();
    const other = cloud().issueToken("ann@example.org");
    expect(await Promise.all([signOutAllSessions(), signOutAllSessions()])).toEqual([true, true]);
    expect(lines()).toEqual([`POST /sign-out-all Bearer ${old}`]);
    const fresh = getCloudToken()!;
    expect([cloud().tokens.has(old), cloud().tokens.has(other), cloud().tokens.has(fresh)]).toEqual([false, false, true]);

    cloud().answer("POST /sign-out-all", jsonReply({ ok: true }));
    expect(await signOutAllSessions()).toBe(false);
    expect(getCloudToken()).toBe(fresh);
  });

  it("clears the token and tells the callback on clearCloudSession", () => {
    signedIn();
    clearCloudSession();
    expect([getCloudToken(), signedOut, localStorage.getItem("dariv_token")]).toEqual([null, 1, null]);
  });
});

