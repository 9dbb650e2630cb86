/**
 * The mail accounts of the Account section through `dariv-hostd` on the migrated schema, with the
 * Graph peer for the Office 365 resync. Google's sign-in is a stand-in: a browser sign-in cannot
 * be driven from here, and the section only hands it the account and takes its outcome. An IMAP
 * account signed in by OAuth signs in again for real: the host's loopback listener and token
 * exchange against the authorisation server of testing/oauthPeer on 127.0.0.1.
 */
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getAccount, getAllAccounts, insertAccount, insertOAuthImapAccount, markAccountNeedsReauth, type NewAccount } from "../../core/accounts/accounts";
import { getDb } from "../../core/db/database";
import { answerSyncRequestsWith } from "../../core/syncRequests";
import { setBridgeForTests } from "../../host";
import { CatalogueProvider } from "../../locales";
import { reauthorizeAccount } from "../../services/google/gmailClients";
import { toAccountSummary, useAccountStore } from "../../stores/accountStore";
import { migratedHostd, useDbPeer } from "../../testing/dbPeers";
import { tokenFor, useGraphPeer, useGraphRoots } from "../../testing/graphPeer";
import { captureConsole } from "../../testing/harness";
import { redirectFollowingBridge } from "../../testing/oauthPeer";
import { resetSyncManagerForTests, triggerSync } from "../../sync/syncManager";
import { getFolderSyncStatus, resetFolderSyncForTests, runFolderResync } from "./accountSettings";
import { SettingsAccounts } from "./SettingsAccounts";

vi.mock("../../services/google/gmailClients", async (original) => ({
  ...(await original<typeof import("../../services/google/gmailClients")>()),
  reauthorizeAccount: vi.fn(),
}));

// The sign-in endpoints are build settings, read as the sign-in modules load with the imports above.
const provider = await vi.hoisted(async () => {
  const { FakeAuthorizationServer } = await import("../../testing/oauthPeer");
  const peer = new FakeAuthorizationServer();
  await peer.listen();
  process.env.VITE_YAHOO_LOGIN_ORIGIN = peer.origin;
  process.env.VITE_MICROSOFT_LOGIN_ORIGIN = peer.origin;
  return peer;
});
afterAll(() => provider.close());

const graph = useGraphPeer();
const db = useDbPeer(() => migratedHostd());
const log = captureConsole();

beforeEach(() => {
  graph().reset();
  graph().standardFolders();
  useGraphRoots(graph());
  resetFolderSyncForTests();
  vi.spyOn(console, "error").mockImplementation((...args: unknown[]) => void log.lines.push(args.map(String).join(" ")));
});
afterEach(() => {
  cleanup();
  resetSyncManagerForTests();
  resetFolderSyncForTests();
  vi.mocked(reauthorizeAccount).mockReset();
  vi.unstubAllEnvs();
  useAccountStore.setState({ accounts: [], activeAccountId: null });
});

async function accounts(...list: NewAccount[]): Promise<void> {
  for (const a of list) await insertAccount({ provider: "imap", ...a });
  useAccountStore.getState().setAccounts((await getAllAccounts()).map(toAccountSummary), list[0]?.id ?? null);
}

const show = () =>
  render(
    <CatalogueProvider>
      <SettingsAccounts />
    </CatalogueProvider>,
  );
const row = (id: string) => document.querySelector(`.v2-account-row[data-account-id="${id}"]`) as HTMLElement;
const button = (id: string, name: string) => within(row(id)).queryByRole("button", { name }) as HTMLButtonElement | null;

describe("the account rows", () => {
  it("with one account have no drag handle", async () => {
    await accounts({ id: "a", email: "a@x.se" });
    show();
    await screen.findByText("a@x.se");
    expect(document.querySelector(".v2-drag-handle")).toBeNull();
    expect(row("a").getAttribute("draggable")).toBeNull();
  });

  it("show provider and scope, and offer Resync only to Office 365 and Re-authorize to all but password IMAP", async () => {
    await accounts(
      { id: "o", email: "o@contoso.test", provider: "office365_api", accessToken: tokenFor("o") },
      { id: "g", email: "g@gmail.com", provider: "gmail_api", displayName: "Gee" },
      { id: "p", email: "p@x.se" },
      { id: "q", email: "q@x.se", authMethod: "oauth2" },
      { id: "c", email: "c@dav.se", provider: "caldav" },
    );
    show();
    await screen.findByText("Gee");
    expect(document.querySelectorAll(".v2-drag-handle")).toHaveLength(5);
    expect(within(row("o")).getByText(/Office 365/)).toBeTruthy();
    expect(row("g").textContent).toContain("g@gmail.com · Gmail · Inbox");
    expect(row("c").textContent).toContain("· caldav ·");
    const offered = (name: string) => ["o", "g", "p", "q", "c"].filter((id) => button(id, name));
    expect(offered("Resync")).toEqual(["o"]);
    expect(offered("Re-authorize")).toEqual(["o", "g", "q", "c"]);
    expect(offered("Edit")).toHaveLength(5);
    expect(offered("Remove")).toHaveLength(5);
  });

  it("a drop commits the shown order once and keeps the active account", async () => {
    await accounts({ id: "a", email: "a@x.se" }, { id: "b", email: "b@x.se" }, { id: "c", email: "c@x.se" });
    act(() => useAccountStore.getState().setActiveAccount("b"));
    show();
    await screen.findByText("c@x.se");
    const handle = row("c").querySelector(".v2-drag-handle") as HTMLElement;
    const data = { setData: vi.fn(), effectAllowed: "" };
    fireEvent.dragStart(handle, { dataTransfer: data });
    expect(data.setData).toHaveBeenCalledWith("text/plain", "c");
    fireEvent.dragEnter(row("a"));
    fireEvent.drop(row("c"));
    fireEvent.dragEnd(handle);
    await waitFor(() => expect(useAccountStore.getState().accounts.map((a) => a.id)).toEqual(["c", "a", "b"]));
    expect(useAccountStore.getState().activeAccountId).toBe("b");
    const stored = await (await getDb()).select<{ id: string; sort_order: number }>("SELECT id, sort_order FROM accounts ORDER BY sort_order");
    expect(stored.map((r) => `${r.id}${r.sort_order}`)).toEqual(["c1", "a2", "b3"]);
  });
});

describe("the Office 365 resync", () => {
  it("shows its progress under the row, one at a time in the window, and clears itself", async () => {
    await accounts({ id: "o", email: "o@contoso.test", provider: "office365_api", accessToken: tokenFor("o") });
    show();
    await screen.findByText("o@contoso.test");
    fireEvent.click(button("o", "Resync") as HTMLButtonElement);
    // A second request while it runs does nothing.
    await runFolderResync("o");
    expect(button("o", "Resync")?.disabled).toBe(true);
    const status = await screen.findByText(/^(Done! \d+ folder\(s\) synced, \d+ emails fetched\.|All folders are already synced\.)$/, undefined, {
      timeout: 30_000,
    });
    expect(status).toBeTruthy();
    expect(graph().requests.filter((r) => r.line.startsWith("GET /me/mailFolders") && !r.line.includes("/messages")).length).toBeGreaterThan(0);
    const folderLists = graph().requests.filter((r) => r.line === "GET /me/mailFolders").length;
    expect(folderLists).toBeLessThanOrEqual(1);
    expect(getFolderSyncStatus()?.done).toBe(true);
    await waitFor(() => expect(getFolderSyncStatus()).toBeNull(), { timeout: 15_000 });
    expect(screen.queryByRole("status")).toBeNull();
  });
});

describe("re-authorising", () => {
  it("a Gmail account signs in through Google, clears its flag and tells the banner", async () => {
    await accounts({ id: "g", email: "g@gmail.com", provider: "gmail_api" });
    await (await getDb()).execute("UPDATE accounts SET needs_reauth = 1, last_sync_error = 'expired' WHERE id = 'g'");
    vi.mocked(reauthorizeAccount).mockResolvedValue(undefined);
    const heard: unknown[] = [];
    const onReauthed = (e: Event) => heard.push((e as CustomEvent).detail);
    window.addEventListener("dariv-account-reauthed", onReauthed);
    show();
    await screen.findByText("g@gmail.com");
    fireEvent.click(button("g", "Re-authorize") as HTMLButtonElement);
    await waitFor(() => expect(heard).toEqual([{ accountId: "g" }]));
    window.removeEventListener("dariv-account-reauthed", onReauthed);
    expect(reauthorizeAccount).toHaveBeenCalledWith("g", "g@gmail.com");
    const [flags] = await (await getDb()).select<{ needs_reauth: number; last_sync_error: string | null }>(
      "SELECT needs_reauth, last_sync_error FROM accounts WHERE id = 'g'",
    );
    expect(flags).toEqual({ needs_reauth: 0, last_sync_error: null });
  });

  it.each([
    [
      "Gmail signed in as another address",
      { id: "g", email: "g@gmail.com", provider: "gmail_api" },
      "Signed in as other@gmail.com, but expected g@gmail.com. Please sign in with the correct account.",
    ],
    [
      "an IMAP OAuth account without its provider's details",
      { id: "q", email: "q@x.se", authMethod: "oauth2" },
      "Account q@x.se has no OAuth provider metadata — can't re-authenticate automatically. Remove and re-add the account.",
    ],
    [
      "a CalDAV account",
      { id: "c", email: "c@dav.se", provider: "caldav" },
      "Account c@dav.se has no OAuth provider metadata — can't re-authenticate automatically. Remove and re-add the account.",
    ],
  ])("%s shows the failure under its row", async (_name, account, message) => {
    await accounts(account);
    vi.mocked(reauthorizeAccount).mockRejectedValue(new Error(message));
    show();
    await screen.findByText(account.email);
    fireEvent.click(button(account.id, "Re-authorize") as HTMLButtonElement);
    expect((await screen.findByText(message)).className).toBe("v2-account-error");
    expect(log.lines.some((l) => l.startsWith("[reauth] failed:"))).toBe(true);
  });
});

describe("re-authorising an IMAP account signed in by OAuth", () => {
  /** Sync requests the sign-in makes: the account's mail server is the provider's, not reachable from here. */
  let syncs: string[][];
  let browsed: string[];

  beforeEach(() => {
    syncs = [];
    browsed = [];
    answerSyncRequestsWith(async (ids) => void syncs.push(ids));
    setBridgeForTests(redirectFollowingBridge(db().bridge, browsed));
  });
  afterEach(() => answerSyncRequestsWith(triggerSync));

  async function flagged(id: string, email: string, oauthProvider: string): Promise<void> {
    await insertOAuthImapAccount({
      id,
      email,
      accessToken: "at-old",
      refreshToken: "rt-old",
      tokenExpiresAt: 1,
      oauthProvider,
      oauthClientId: `dariv-${oauthProvider}-app`,
      imapHost: "imap.provider.test",
    });
    await markAccountNeedsReauth(id, "invalid_grant");
    useAccountStore.getState().setAccounts((await getAllAccounts()).map(toAccountSummary), id);
  }

  const stored = async (id: string) =>
    (
      await (await getDb()).select<{ access_token: string; refresh_token: string; needs_reauth: number; last_sync_error: string | null }>(
        "SELECT access_token, refresh_token, needs_reauth, last_sync_error FROM accounts WHERE id = $1",
        [id],
      )
    )[0];

  it.each([
    // Yahoo names the user through its user-information endpoint, Microsoft in the ID token; the
    // stored address may differ from the signed-in one in case only.
    ["Yahoo", "y", "Ann@Yahoo.test", "ann@yahoo.test", "yahoo"],
    ["Microsoft", "m", "kim@contoso.test", "Kim@Contoso.test", "microsoft"],
  ])("%s: the button signs in through the browser and the host, stores the new tokens and clears the flag", async (_name, id, email, signedIn, oauthProvider) => {
    await flagged(id, email, oauthProvider);
    provider.identity = { ...provider.identity, email: signedIn };
    const earlier = provider.grants("authorization_code").length;
    const before = Math.floor(Date.now() / 1000);
    show();
    await screen.findByText(email);
    fireEvent.click(button(id, "Re-authorize") as HTMLButtonElement);
    await waitFor(() => expect(button(id, "Re-authorize")?.disabled).toBe(true));
    await waitFor(async () => expect((await stored(id))?.needs_reauth).toBe(0), { timeout: 30_000 });
    await waitFor(() => expect(button(id, "Re-authorize")?.disabled).toBe(false), { timeout: 15_000 });
    const after = Math.floor(Date.now() / 1000);

    expect(row(id).querySelector(".v2-account-error")).toBeNull();
    expect(browsed).toHaveLength(1);
    const asked = new URL(browsed[0]!);
    expect(asked.origin).toBe(provider.origin);
    expect(asked.searchParams.get("client_id")).toBe(`dariv-${oauthProvider}-app`);
    // The fake refuses a code whose verifier, client or redirect differ from the authorisation request.
    const exchanges = provider.grants("authorization_code").slice(earlier);
    expect(exchanges).toHaveLength(1);
    expect(exchanges[0]!.get("redirect_uri")).toMatch(/^http:\/\/(localhost|127\.0\.0\.1):\d+(\/|$)/);

    const account = await getAccount(id);
    expect(provider.isAccessToken(account?.access_token ?? undefined)).toBe(true);
    expect(account?.refresh_token).toMatch(/^rt-\d+$/);
    expect(account?.token_expires_at).toBeGreaterThanOrEqual(before + provider.expiresIn);
    expect(account?.token_expires_at).toBeLessThanOrEqual(after + provider.expiresIn);
    const raw = await stored(id);
    expect(raw).toMatchObject({ needs_reauth: 0, last_sync_error: null });
    // Sealed at rest, as the tokens it replaced were.
    expect(raw?.access_token).not.toContain(account?.access_token);
    expect(raw?.refresh_token).not.toContain(account?.refresh_token);
    await waitFor(() => expect(syncs).toEqual([[id]]));
  });

  it("signed in as another mailbox shows the mismatch under the row and keeps the old tokens and the flag", async () => {
    await flagged("y", "ann@yahoo.test", "yahoo");
    provider.identity = { ...provider.identity, email: "bob@yahoo.test" };
    show();
    await screen.findByText("ann@yahoo.test");
    fireEvent.click(button("y", "Re-authorize") as HTMLButtonElement);
    const message = 'Du loggade in som "bob@yahoo.test" men kontot är "ann@yahoo.test". Logga in med rätt konto eller ta bort kontot och lägg till det på nytt.';
    expect((await screen.findByText(message, undefined, { timeout: 30_000 })).className).toBe("v2-account-error");
    expect(await getAccount("y")).toMatchObject({ access_token: "at-old", refresh_token: "rt-old", needs_reauth: 1 });
    expect(syncs).toEqual([]);
  });
});

describe("removing an account from its row", () => {
  it("asks, removes, logs the counts and lists the rest; the active account moves to the first", async () => {
    await accounts({ id: "a", email: "a@x.se" }, { id: "b", email: "b@x.se" });
    await (await getDb()).execute(
      "INSERT INTO labels (id, account_id, name, type) VALUES ('INBOX', 'a', 'Inbox', 'system'), ('SENT', 'a', 'Sent', 'system')",
    );
    show();
    await screen.findByText("a@x.se");
    fireEvent.click(button("a", "Remove") as HTMLButtonElement);
    const dialog = screen.getByRole("dialog", { name: "Remove account?" });
    expect(dialog.querySelector("strong")?.textContent).toBe("a@x.se");
    expect(dialog.textContent).toContain("The mailbox in the cloud is not affected.");
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete permanently" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(log.lines).toContain("[delete-account] Wiped 2 rows across 1 tables");
    expect(row("a")).toBeNull();
    expect(row("b")).not.toBeNull();
    expect(useAccountStore.getState().activeAccountId).toBe("b");
  });

  it("that fails keeps the dialog with the error and its buttons back, and the account stays", async () => {
    await accounts({ id: "a", email: "a@x.se" });
    await (await getDb()).execute("CREATE TRIGGER refuse BEFORE DELETE ON accounts BEGIN SELECT RAISE(ABORT, 'database is locked'); END");
    show();
    await screen.findByText("a@x.se");
    fireEvent.click(button("a", "Remove") as HTMLButtonElement);
    const dialog = screen.getByRole("dialog", { name: "Remove account?" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete permanently" }));
    const error = await within(dialog).findByText(/^Error: .*database is locked/);
    expect(error.className).toBe("v2-settings-error");
    expect(within(dialog).getByRole("button", { name: "Delete permanently" }).hasAttribute("disabled")).toBe(false);
    expect(within(dialog).getByRole("button", { name: "Cancel" }).hasAttribute("disabled")).toBe(false);
    expect(log.lines.some((l) => l.startsWith("[delete-account] failed:"))).toBe(true);
    expect(useAccountStore.getState().accounts.map((a) => a.id)).toEqual(["a"]);
  });
});
