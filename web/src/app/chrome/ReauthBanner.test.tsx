/**
 * The re-authentication banners on the real host's database, and signing in again through the
 * host's loopback listener and token exchange against Microsoft's endpoints played on 127.0.0.1.
 */
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterAll, beforeEach, describe, expect, it, vi } from "vitest";
import { getAccount, insertAccount, insertOAuthImapAccount, markAccountNeedsReauth } from "../../core/accounts/accounts";
import { getDb } from "../../core/db/database";
import { setBridgeForTests } from "../../host";
import { activateCatalogue, CatalogueProvider } from "../../locales";
import { migratedHostd, useDbPeer } from "../../testing/dbPeers";
import { redirectFollowingBridge } from "../../testing/oauthPeer";

// Microsoft's origin is a build setting, read when the sign-in modules load (on the first press).
const microsoft = await vi.hoisted(async () => {
  const { FakeMicrosoft: Peer } = await import("../../testing/microsoftPeer");
  const peer = new Peer();
  await peer.listen();
  process.env.VITE_MICROSOFT_LOGIN_ORIGIN = peer.origin;
  return peer;
});
afterAll(() => microsoft.close());

const { ReauthBanner, REAUTH_REFRESH_MS } = await import("./ReauthBanner");

const peer = useDbPeer(migratedHostd);
/** The pages "the system browser" was sent to. */
let browsed: string[];

beforeEach(() => {
  activateCatalogue("en");
  browsed = [];
  microsoft.claims = {};
  const host = peer().bridge;
  // The system browser: it follows Microsoft's redirect back to the host's loopback listener.
  setBridgeForTests(redirectFollowingBridge(host, browsed));
});

const banners = () => [...document.querySelectorAll(".v2-reauth-banner")].map((b) => b.querySelector(".v2-reauth-title")?.textContent);
const errorText = () => document.querySelector(".v2-reauth-error")?.textContent ?? null;

async function account(id: string, email: string, reauth: boolean, sortOrder: number) {
  await insertAccount({ id, email, provider: "imap" });
  const db = await getDb();
  await db.execute("UPDATE accounts SET sort_order = $1, last_sync_error = $2 WHERE id = $3", [sortOrder, "token refresh failed", id]);
  if (reauth) await markAccountNeedsReauth(id, "invalid_grant");
}

function mount() {
  return render(
    <CatalogueProvider>
      <ReauthBanner />
    </CatalogueProvider>,
  );
}

describe("the banners", () => {
  it("shows one banner per paused account in the accounts' order, none for the others", async () => {
    await account("b", "second@example.org", true, 2);
    await account("a", "first@example.org", true, 1);
    await account("c", "fine@example.org", false, 3);
    mount();
    await waitFor(() => expect(banners()).toEqual(["Sync paused for first@example.org", "Sync paused for second@example.org"]));
  });

  it("follows the accounts on the window's events and every 30 seconds", async () => {
    await account("a", "first@example.org", false, 1);
    await account("b", "second@example.org", false, 2);
    vi.useFakeTimers({ toFake: ["setInterval"] });
    try {
      mount();
      await new Promise((r) => setTimeout(r, 200));
      expect(banners()).toEqual([]);
      await markAccountNeedsReauth("a", "invalid_grant");
      act(() => void window.dispatchEvent(new CustomEvent("dariv-account-needs-reauth", { detail: { accountId: "a" } })));
      await waitFor(() => expect(banners()).toHaveLength(1));
      await markAccountNeedsReauth("b", "invalid_grant");
      act(() => void vi.advanceTimersByTime(REAUTH_REFRESH_MS));
      await waitFor(() => expect(banners()).toHaveLength(2));
    } finally {
      vi.useRealTimers();
    }
  });

  it("shows a failed sign-in's error, clears it on the next attempt, and hiding the only banner takes the stack and the error", async () => {
    // No OAuth registration stored: the sign-in cannot even start.
    await account("a", "first@example.org", true, 1);
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    mount();
    const button = await screen.findByRole("button", { name: "Sign in again" });
    fireEvent.click(button);
    await waitFor(() => expect(errorText()).toMatch(/^Error: Account first@example.org has no OAuth provider metadata/));
    expect(console.error).toHaveBeenCalledWith("[ReauthBanner] reauth failed:", expect.stringContaining("no OAuth provider"));
    fireEvent.click(screen.getByRole("button", { name: "Sign in again" }));
    // The next attempt starts by clearing it.
    expect(errorText()).toBeNull();
    await waitFor(() => expect(errorText()).not.toBeNull());
    fireEvent.click(screen.getByRole("button", { name: "Hide" }));
    expect(document.querySelector(".v2-reauth-banner-stack")).toBeNull();
    // Hidden until the window reloads, even though the account is still paused.
    act(() => void window.dispatchEvent(new CustomEvent("dariv-account-needs-reauth", { detail: { accountId: "a" } })));
    await new Promise((r) => setTimeout(r, 200));
    expect(document.querySelector(".v2-reauth-banner-stack")).toBeNull();
  });
});

it("signs a Microsoft account in again and the banner goes", async () => {
  await insertOAuthImapAccount({
    id: "ms",
    email: "kim@contoso.test",
    accessToken: "at-old",
    refreshToken: "rt-old",
    tokenExpiresAt: 1,
    provider: "imap",
    oauthProvider: "microsoft",
    oauthClientId: "dariv-test-app",
    imapHost: "outlook.office365.com",
  });
  await markAccountNeedsReauth("ms", "AADSTS70008: refresh token expired");
  microsoft.claims = { preferred_username: "kim@contoso.test", name: "Kim" };
  const reauthed: unknown[] = [];
  const onReauthed = (e: Event) => reauthed.push((e as CustomEvent).detail);
  window.addEventListener("dariv-account-reauthed", onReauthed);
  try {
    mount();
    fireEvent.click(await screen.findByRole("button", { name: "Sign in again" }));
    expect(await screen.findByRole("button", { name: "Opening…" })).toHaveProperty("disabled", true);
    await waitFor(() => expect(document.querySelector(".v2-reauth-banner-stack")).toBeNull(), { timeout: 20_000 });
  } finally {
    window.removeEventListener("dariv-account-reauthed", onReauthed);
  }
  expect(reauthed).toEqual([{ accountId: "ms" }]);
  expect(browsed).toHaveLength(1);
  expect(new URL(browsed[0]!).origin).toBe(microsoft.origin);
  expect(microsoft.tokenRequests.at(-1)?.get("client_id")).toBe("dariv-test-app");
  const row = await getAccount("ms");
  expect(row).toMatchObject({ needs_reauth: 0, access_token: expect.stringMatching(/^at-/), refresh_token: expect.stringMatching(/^rt-/) });
  expect(errorText()).toBeNull();
});
