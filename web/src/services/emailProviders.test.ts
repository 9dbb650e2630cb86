import { beforeEach, describe, expect, it } from "vitest";
import { captureConsole, useSqliteHost } from "../testing/harness";
import {
  clearAllProviders,
  clearEmailProvidersForTests,
  getEmailProvider,
  invalidateProviderConfig,
  removeProvider,
  setEmailProviderForTests,
  type EmailProvider,
} from "./emailProviders";
import { GraphProvider } from "../sync/graph/graphProvider";
import { ImapProvider } from "./imap/imapProvider";

const host = useSqliteHost({ migrated: true });
captureConsole();

function addAccount(id: string, provider: string, password = "first"): void {
  const db = host().openDirect();
  db.prepare(
    "INSERT INTO accounts (id, email, provider, imap_host, imap_port, imap_security, imap_password) VALUES (?, ?, ?, '127.0.0.1', 1, 'none', ?)",
  ).run(id, `${id}@example.org`, provider, password);
  db.close();
}

function setPassword(id: string, password: string): void {
  const db = host().openDirect();
  db.prepare("UPDATE accounts SET imap_password = ? WHERE id = ?").run(password, id);
  db.close();
}

// The stand-in host knows no IMAP command, so each call fails after the settings were sent.
async function passwordSent(provider: EmailProvider): Promise<unknown> {
  await expect(provider.fetchRawMessage(`imap-${provider.accountId}-INBOX-1`)).rejects.toBe(
    "unknown command imap_fetch_raw_message",
  );
  const call = host().calls.filter((c) => c.name === "imap_fetch_raw_message").pop();
  return (call?.args.config as { password: string }).password;
}

beforeEach(() => clearAllProviders());

describe("getEmailProvider", () => {
  it.each([["imap"], ["caldav"], [""]])("gives an account whose provider is %j an ImapProvider", async (kind) => {
    addAccount("a1", kind);
    const provider = await getEmailProvider("a1");
    expect(provider).toBeInstanceOf(ImapProvider);
    expect([provider.type, provider.accountId]).toEqual(["imap", "a1"]);
  });

  it("keeps one instance per account until removeProvider", async () => {
    addAccount("a1", "imap");
    addAccount("a2", "imap");
    const first = await getEmailProvider("a1");
    expect(await getEmailProvider("a1")).toBe(first);
    expect(await getEmailProvider("a2")).not.toBe(first);
    removeProvider("a1");
    const rebuilt = await getEmailProvider("a1");
    expect(rebuilt).not.toBe(first);
    expect(await getEmailProvider("a1")).toBe(rebuilt);
  });

  it.each([
    ["an unknown id", null, "Account a1 not found"],
    ["a Gmail API account without tokens", "gmail_api", "Account a1 has no tokens"],
  ])("fails for %s without caching the failure", async (_label, kind, text) => {
    if (kind) addAccount("a1", kind);
    await expect(getEmailProvider("a1")).rejects.toThrow(text);
    // The account becomes an IMAP one (or is created): the next call must not answer the failure.
    const db = host().openDirect();
    db.prepare("DELETE FROM accounts WHERE id = 'a1'").run();
    db.close();
    addAccount("a1", "imap");
    expect(await getEmailProvider("a1")).toBeInstanceOf(ImapProvider);
  });

  it("builds and keeps a GraphProvider for a Microsoft 365 account", async () => {
    addAccount("a1", "office365_api");
    const provider = await getEmailProvider("a1");
    expect(provider).toBeInstanceOf(GraphProvider);
    expect([provider.accountId, provider.type]).toEqual(["a1", "office365_api"]);
    expect(await getEmailProvider("a1")).toBe(provider);
  });

  it("answers a provider registered through the test seam, without reading the account", async () => {
    const scripted = { accountId: "nowhere", type: "gmail_api" } as unknown as EmailProvider;
    setEmailProviderForTests("nowhere", scripted);
    expect(await getEmailProvider("nowhere")).toBe(scripted);
    clearEmailProvidersForTests();
    await expect(getEmailProvider("nowhere")).rejects.toThrow("Account nowhere not found");
  });
});

describe("invalidateProviderConfig", () => {
  it("makes a cached password account's provider read the new password, and only then", async () => {
    addAccount("a1", "imap", "first");
    const provider = await getEmailProvider("a1");
    expect(await passwordSent(provider)).toBe("first");
    setPassword("a1", "second");
    expect(await passwordSent(provider)).toBe("first");
    invalidateProviderConfig("a1");
    expect(await passwordSent(provider)).toBe("second");
    expect(await getEmailProvider("a1")).toBe(provider);
  });

  it("does nothing for an account without a cached provider or with another kind of provider", async () => {
    const scripted = { accountId: "g1", type: "gmail_api" } as unknown as EmailProvider;
    setEmailProviderForTests("g1", scripted);
    expect(() => invalidateProviderConfig("g1")).not.toThrow();
    expect(() => invalidateProviderConfig("never-built")).not.toThrow();
    expect(await getEmailProvider("g1")).toBe(scripted);
  });
});
