/**
 * The registry of Gmail clients on `dariv-hostd`'s account rows: which accounts get a client, with
 * which tokens and credentials, and when a cached one is replaced. The clients are then used
 * against the Gmail peer, so a wrong token or credential shows as a refused request.
 */
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { insertAccount } from "../../core/accounts/accounts";
import { getDb } from "../../core/db/database";
import { setSecureSetting, setSetting } from "../../core/settings/settings";
import { migratedHostd, useDbPeer } from "../../testing/dbPeers";
import { useGmailPeer, useGoogleOrigins } from "../../testing/gmailPeer";
import { hostdMissing } from "../../testing/hostdBridge";
import { clearGmailClientsForTests, getGmailClient, initializeClients, removeClient } from "./gmailClients";

const gmail = useGmailPeer();

describe.skipIf(hostdMissing())("the Gmail client registry", () => {
  useDbPeer(migratedHostd);

  beforeEach(async () => {
    gmail().reset();
    useGoogleOrigins(gmail());
    clearGmailClientsForTests();
    vi.stubEnv("VITE_GOOGLE_CLIENT_ID", "built-in-id");
    vi.stubEnv("VITE_GOOGLE_CLIENT_SECRET", "");
  });
  afterEach(() => {
    clearGmailClientsForTests();
    vi.unstubAllEnvs();
  });

  async function account(id: string, fields: { provider?: string; tokens?: boolean; refresh?: boolean; active?: boolean; expiresAt?: number | null } = {}) {
    const tokens = gmail().auth.newTokens();
    await insertAccount({
      id,
      email: `${id}@gmail.test`,
      provider: fields.provider ?? "gmail_api",
      accessToken: fields.tokens === false ? null : tokens.accessToken,
      refreshToken: fields.tokens === false || fields.refresh === false ? "" : tokens.refreshToken,
      tokenExpiresAt: fields.expiresAt === undefined ? 4_000_000_000 : fields.expiresAt,
    });
    if (fields.active === false) await (await getDb()).execute("UPDATE accounts SET is_active = 0 WHERE id = $1", [id]);
    return tokens;
  }

  it.each([
    ["an id no row has", async () => undefined, "Account nobody not found"],
    ["an account without tokens", () => account("nobody", { tokens: false }), "Account nobody has no tokens"],
    ["an account without a refresh token", () => account("nobody", { refresh: false }), "Account nobody has no tokens"],
  ])("refuses %s", async (_name, arrange, text) => {
    await arrange();
    await expect(getGmailClient("nobody")).rejects.toThrow(text);
  });

  it("makes a client from the row, whatever the provider, and caches it until removed", async () => {
    await account("imap1", { provider: "imap" });
    const first = await getGmailClient("imap1");
    expect(await getGmailClient("imap1")).toBe(first);
    expect((await first.getProfile()).emailAddress).toBe("me@gmail.test");
    removeClient("imap1");
    expect(await getGmailClient("imap1")).not.toBe(first);
  });

  it("reads an empty expiry as 0, so the first request refreshes", async () => {
    await account("g1", { expiresAt: null });
    await setSecureSetting("google_client_secret", "users-secret");
    await (await getGmailClient("g1")).getProfile();
    const [refresh] = gmail().auth.grants("refresh_token");
    expect(Object.fromEntries(refresh as URLSearchParams)).toMatchObject({ client_id: "built-in-id", client_secret: "users-secret" });
  });

  it("uses a changed client id only for clients made afterwards", async () => {
    await account("g1", { expiresAt: 0 });
    const before = await getGmailClient("g1");
    await setSetting("google_client_id", "users-own-id");
    expect(before.clientId).toBe("built-in-id");
    removeClient("g1");
    const after = await getGmailClient("g1");
    expect(after.clientId).toBe("users-own-id");
    await after.getProfile();
    expect(gmail().auth.grants("refresh_token").map((r) => r.get("client_id"))).toEqual(["users-own-id"]);
    expect(gmail().auth.grants("refresh_token").at(-1)?.has("client_secret")).toBe(false);
  });

  it("initialises fresh clients for active Gmail API accounts with both tokens only", async () => {
    await account("g1");
    await account("g2", { active: false });
    await account("g3", { provider: "imap" });
    await account("g4", { refresh: false });
    const cached = await Promise.all(["g1", "g2", "g3"].map((id) => getGmailClient(id)));
    await initializeClients();
    const after = await Promise.all(["g1", "g2", "g3"].map((id) => getGmailClient(id)));
    // The active Gmail API account's client is replaced; the others keep what the cache held.
    expect(after.map((c, i) => c === cached[i])).toEqual([false, true, true]);
    await expect(getGmailClient("g4")).rejects.toThrow("Account g4 has no tokens");
  });
});
