/**
 * The cloud user store on a real database file, and the account calls that change it, against the
 * cloud peer: sign-in with a code, sign-out, the early-updates switch and deleting the account.
 */
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getSetting, setSetting } from "../core/settings/settings";
import {
  checkCloudEmail,
  deleteCloudAccount,
  getCloudEarlyAccess,
  getCloudToken,
  sendCloudCode,
  setCloudEarlyAccess,
  setCloudSignedOutHandler,
  signOutCloud,
  verifyCloudCode,
} from "../services/cloud/accountApi";
import { jsonReply, useCloudPeer } from "../testing/cloudPeer";
import { useSqliteHost } from "../testing/harness";
import { useCloudUserStore } from "./cloudUserStore";

const cloud = useCloudPeer();
let signedOut: number;
const lines = () => cloud().http.map((r) => `${r.method} ${r.url} ${r.authorization ?? "-"}`);

const signedIn = () => cloud().signIn();

describe("sign-in, account settings and deletion", () => {
  useSqliteHost({ migrated: true });

  beforeEach(() => {
    signedOut = 0;
    useCloudUserStore.setState({ user: null, loading: true });
    setCloudSignedOutHandler(() => {
      signedOut += 1;
      void useCloudUserStore.getState().clearUser();
    });
  });
  afterEach(() => setCloudSignedOutHandler(null));

  it("goes from the address to the code to a stored token and user", async () => {
    expect(await checkCloudEmail("new@example.org")).toBe(false);
    await sendCloudCode("new@example.org");
    const code = cloud().accounts.get("new@example.org")!.code!;
    expect(code).toMatch(/^\d{6}$/);
    await expect(verifyCloudCode("new@example.org", "000000")).rejects.toThrow(/^invalid_code$/);

    const user = await verifyCloudCode("new@example.org", code);
    expect(user).toEqual({ id: cloud().accounts.get("new@example.org")!.id, email: "new@example.org" });
    expect(cloud().tokens.get(getCloudToken()!)).toEqual(user);
    await useCloudUserStore.getState().setUser(user);
    expect(JSON.parse((await getSetting("dariv_account"))!)).toEqual(user);
    expect(await checkCloudEmail("new@example.org")).toBe(true);

    useCloudUserStore.setState({ user: null, loading: true });
    await useCloudUserStore.getState().hydrate();
    expect(useCloudUserStore.getState()).toMatchObject({ user, loading: false });
    expect(cloud().http.map((r) => [r.url, JSON.parse(r.body) as unknown])).toEqual([
      ["/check-email", { email: "new@example.org" }],
      ["/send-code", { email: "new@example.org" }],
      ["/verify", { email: "new@example.org", code: "000000" }],
      ["/verify", { email: "new@example.org", code }],
      ["/check-email", { email: "new@example.org" }],
    ]);
  });

  it.each([
    [{ ok: false, message: "rate_limited", error: "other" }, "rate_limited"],
    [{ ok: false, error: "blocked" }, "blocked"],
    [{ ok: false }, "Request failed"],
  ])("reads a refused sign-in call %j as %s", async (body, text) => {
    cloud().answer("POST /send-code", jsonReply(body));
    await expect(sendCloudCode("a@example.org")).rejects.toThrow(new RegExp(`^${text}$`));
  });

  it.each([
    ["nothing", null],
    ["the empty text", ""],
    ["text that is not JSON", "{id:"],
    ["a record without an id", '{"email":"x@example.org"}'],
  ])("hydrates no user from %s", async (_, stored) => {
    if (stored !== null) await setSetting("dariv_account", stored);
    await useCloudUserStore.getState().hydrate();
    expect(useCloudUserStore.getState()).toMatchObject({ user: null, loading: false });
  });

  it("reads and sets the early-updates switch", async () => {
    signedIn();
    expect(await getCloudEarlyAccess()).toBe(false);
    expect(await setCloudEarlyAccess(true)).toBe(true);
    expect(await getCloudEarlyAccess()).toBe(true);
    cloud().answer("POST /early-access", jsonReply({ ok: false }));
    expect(await setCloudEarlyAccess(false)).toBe(false);
  });

  it("signs out whatever the service answers", async () => {
    const user = { id: "u-1", email: "ann@example.org" };
    await useCloudUserStore.getState().setUser(user);
    signedIn();
    cloud().answer("POST /logout", { status: 500, body: "" });
    await signOutCloud();
    await vi.waitFor(async () => expect(await getSetting("dariv_account")).toBe(""));
    expect([getCloudToken(), useCloudUserStore.getState().user, signedOut]).toEqual([null, null, 1]);
  });

  it.each([
    ["a confirmation", jsonReply({ ok: true }), { deleted: true }],
    ["an empty success", { status: 204, body: "" }, { deleted: true }],
    ["a success that says it did not", jsonReply({ ok: false, message: "open_subscription" }), { deleted: false, message: "open_subscription" }],
    ["a server failure", { status: 500, body: "" }, { deleted: false, message: "HTTP 500" }],
    ["a server failure with its reason", jsonReply({ error: "busy" }, 503), { deleted: false, message: "busy" }],
    ["a cut connection", { status: 200, drop: true }, { deleted: false, message: expect.any(String) }],
  ] as const)("reports the account deleted only after %s", async (_, reply, outcome) => {
    const user = { id: "u-1", email: "ann@example.org" };
    await useCloudUserStore.getState().setUser(user);
    const token = signedIn();
    cloud().answer("DELETE /me", reply);
    expect(await deleteCloudAccount()).toEqual(outcome);
    expect(lines()).toEqual([`DELETE /me Bearer ${token}`]);
    if (outcome.deleted) {
      await vi.waitFor(async () => expect(await getSetting("dariv_account")).toBe(""));
      expect([getCloudToken(), useCloudUserStore.getState().user, signedOut]).toEqual([null, null, 1]);
    } else {
      expect([getCloudToken(), useCloudUserStore.getState().user, signedOut]).toEqual([token, user, 0]);
      expect(JSON.parse((await getSetting("dariv_account"))!)).toEqual(user);
    }
  });
});
