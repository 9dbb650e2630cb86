/**
 * What a Gmail delta does with new unread inbox mail beyond storing it: categorisation (with the
 * automatic archive and the bundle hold a verdict can bring), the notification, the filters and
 * the smart labels, in that order, then the refinement and the follow-up categorisation. Only
 * the order is checked here, so the categorisation, filter and smart-label modules and the
 * notifier (which shows nothing without a desktop) are each replaced by one that records its
 * call; the rules' own effect on a delta is checked in actions/gmailRules.peers.test.ts.
 */
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getAccount, insertAccount } from "../../core/accounts/accounts";
import { contactIndexingIdle } from "../../core/data/messages";
import { setBundleRule } from "../../core/data/bundles";
import { addVipSender } from "../../core/data/contacts";
import { getDb } from "../../core/db/database";
import { setSetting } from "../../core/settings/settings";
import { clearGmailClientsForTests, getGmailClient } from "../../services/google/gmailClients";
import { migratedHostd, useDbPeer } from "../../testing/dbPeers";
import { useGmailPeer, useGoogleOrigins } from "../../testing/gmailPeer";
import { captureConsole } from "../../testing/harness";
import { hostdMissing } from "../../testing/hostdBridge";
import { deltaSync, initialSync } from "./gmailSync";

const calls = vi.hoisted(() => ({ log: [] as string[], manual: new Set<string>() }));
const subjectOf = (input: { subject: string }) => input.subject;

vi.mock("../../services/ai/categorization", async (importOriginal) => {
  const real = await importOriginal<typeof import("../../services/ai/categorization")>();
  return {
    ...real,
    categorizeThread: vi.fn(async (input: { subject: string }) => {
      calls.log.push(`categorise ${subjectOf(input)}`);
      const category = /deal/i.test(input.subject) ? "Promotions" : /digest/i.test(input.subject) ? "Updates" : "Primary";
      return { category, source: "rules" as const };
    }),
    getThreadCategoryWithManual: vi.fn(async (_a: string, threadId: string) => (calls.manual.has(threadId) ? { category: "Primary", isManual: true } : null)),
    setThreadCategory: vi.fn(async () => undefined),
    refineCandidatesWithLlm: vi.fn(async (_a: string, candidates: readonly unknown[]) => {
      calls.log.push(`refine ${candidates.length}`);
      return { refined: 0, total: candidates.length, status: "ok" };
    }),
  };
});
vi.mock("../../core/notifications/notifier", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../core/notifications/notifier")>()),
  queueNewEmailNotification: vi.fn((from: string, subject: string) => void calls.log.push(`notify ${subject} from ${from}`)),
}));
vi.mock("../../services/filters/filters", () => ({
  applyFiltersToMessages: vi.fn(async (_a: string, messages: ReadonlyArray<{ subject: string | null }>) => {
    calls.log.push(`filters ${messages.map((m) => m.subject).join(",")}`);
    if (messages.some((m) => m.subject === "Boom")) throw new Error("rule store unreadable");
  }),
}));
vi.mock("../../services/filters/smartLabels", () => ({
  applySmartLabelsToMessages: vi.fn(async (_a: string, messages: ReadonlyArray<{ subject: string | null }>) => {
    calls.log.push(`smart labels ${messages.map((m) => m.subject).join(",")}`);
  }),
}));
vi.mock("../newThreadCategorization", () => ({
  categorizeNewThreads: vi.fn(async () => void calls.log.push("categorise new threads")),
}));

const gmail = useGmailPeer();

describe.skipIf(hostdMissing())("new mail in a Gmail delta", () => {
  useDbPeer(migratedHostd, contactIndexingIdle);
  const out = captureConsole();

  beforeEach(async () => {
    gmail().reset();
    useGoogleOrigins(gmail());
    clearGmailClientsForTests();
    calls.log.length = 0;
    calls.manual.clear();
    const tokens = gmail().auth.newTokens();
    await insertAccount({ id: "g1", email: gmail().email, provider: "gmail_api", accessToken: tokens.accessToken, refreshToken: tokens.refreshToken, tokenExpiresAt: 4_000_000_000 });
    vi.spyOn(console, "error").mockImplementation((...args: unknown[]) => void out.lines.push(args.map(String).join(" ")));
  });
  afterEach(() => vi.unstubAllEnvs());

  const settle = () => new Promise((resolve) => setTimeout(resolve, 50));
  const inboxOf = async (threadId: string) =>
    (await (await getDb()).select("SELECT 1 FROM thread_labels WHERE account_id = 'g1' AND thread_id = $1 AND label_id = 'INBOX'", [threadId])).length > 0;

  it("categorises, notifies, filters and smart-labels each re-read thread in that order, then refines and starts the categorisation", async () => {
    await setSetting("smart_notifications", "false");
    const client = await getGmailClient("g1");
    await initialSync(client, "g1", "inbox");
    const start = (await getAccount("g1"))?.history_id as string;
    calls.log.length = 0;

    gmail().addMessage({ threadId: "a", subject: "Hello", from: "Ann <ann@example.test>", labelIds: ["INBOX", "UNREAD"] });
    gmail().addMessage({ threadId: "b", subject: "Read already", labelIds: ["INBOX"] });
    gmail().addMessage({ threadId: "c", subject: "Boom", from: "c@example.test", labelIds: ["INBOX", "UNREAD"] });
    await deltaSync(client, "g1", start);
    await settle();

    expect(calls.log).toEqual([
      "categorise Hello",
      "notify Hello from Ann",
      "filters Hello",
      "smart labels Hello",
      "categorise Read already",
      "categorise Boom",
      "notify Boom from c@example.test",
      "filters Boom",
      "smart labels Boom",
      "refine 3",
      "categorise new threads",
    ]);
    expect(out.lines).toContain("Failed to apply filters to thread c Error: rule store unreadable");
  });

  it("notifies by category and VIP under smart notifications, and skips threads categorised by hand", async () => {
    await setSetting("smart_notifications", "true");
    await setSetting("notify_categories", "Primary");
    const client = await getGmailClient("g1");
    await initialSync(client, "g1", "inbox");
    const start = (await getAccount("g1"))?.history_id as string;
    calls.log.length = 0;
    calls.manual.add("m");
    await addVipSender("g1", "Boss@Example.test");

    gmail().addMessage({ threadId: "p", subject: "Great deal", from: "shop@example.test", labelIds: ["INBOX", "UNREAD"] });
    gmail().addMessage({ threadId: "v", subject: "Big deal", from: "Boss <boss@example.test>", labelIds: ["INBOX", "UNREAD"] });
    gmail().addMessage({ threadId: "m", subject: "By hand", from: "h@example.test", labelIds: ["INBOX", "UNREAD"] });
    await deltaSync(client, "g1", start);
    await settle();

    expect(calls.log.filter((l) => l.startsWith("notify") || /^categorise [A-Z]/.test(l))).toEqual([
      "categorise Great deal",
      "categorise Big deal",
      "notify Big deal from Boss",
      "notify By hand from h@example.test",
    ]);
  });

  it("archives a category listed for automatic archiving on the server and locally, and holds a bundled one", async () => {
    await setSetting("auto_archive_categories", "Promotions");
    await setBundleRule("g1", "Updates", true, true, { days: [0, 1, 2, 3, 4, 5, 6], hour: 8, minute: 0 });
    gmail().addMessage({ threadId: "p", subject: "Great deal", labelIds: ["INBOX", "UNREAD"] });
    gmail().addMessage({ threadId: "u", subject: "Weekly digest", labelIds: ["INBOX", "UNREAD"] });
    gmail().addMessage({ threadId: "h", subject: "Hi", labelIds: ["INBOX", "UNREAD"] });

    await initialSync(await getGmailClient("g1"), "g1", "inbox");

    expect(gmail().made(/modify/).map((r) => [r.line, JSON.parse(r.body)])).toEqual([["POST /threads/p/modify", { removeLabelIds: ["INBOX"] }]]);
    expect(gmail().threadLabels("p")).not.toContain("INBOX");
    expect([await inboxOf("p"), await inboxOf("u"), await inboxOf("h")]).toEqual([false, true, true]);
    const held = await (await getDb()).select<{ thread_id: string; category: string; held_until: number }>("SELECT thread_id, category, held_until FROM bundled_threads WHERE account_id = 'g1'");
    expect(held.map((h) => [h.thread_id, h.category])).toEqual([["u", "Updates"]]);
    expect(held[0]?.held_until).toBeGreaterThan(Date.now() / 1000);
    // The first run refines nothing and runs no filters: that is the delta's work.
    expect(calls.log.some((l) => l.startsWith("refine") || l.startsWith("filters") || l.startsWith("notify"))).toBe(false);
  });
});
