/**
 * The mail rules on a real database, carried out by the real email actions (the rules sit below
 * the actions and reach them through the port this module fills as it loads): what reaches the
 * account's provider per thread is what the user's own clicks would send.
 */
import { beforeEach, describe, expect, it, vi } from "vitest";
import { getDb } from "../core/db/database";
import { setQueueEnvironmentForTests } from "../core/queue/environment";
import { clearEmailProvidersForTests, setEmailProviderForTests } from "../services/emailProviders";
import {
  applyFiltersToMessages,
  createFilterRule,
  deleteFilterRule,
  filterActionsToLabelOps,
  getEnabledFilterRules,
  getFilterRules,
  matchesFilterCriteria,
  updateFilterRule,
  type FilterActions,
  type FilterCriteria,
} from "../services/filters/filters";
import { scriptedProvider, seedThread, type ScriptedProvider } from "../testing/actionTestKit";
import { captureConsole, useSqliteHost } from "../testing/harness";
import { newInboxMessage } from "../testing/parsedMessages";
import type { ParsedMessage } from "../sync/parsedMessage";
import "./emailActions";

vi.mock("../sync/syncManager", () => ({ triggerSync: vi.fn(() => Promise.resolve()) }));
vi.mock("../stores/threadNavigation", () => ({ getCurrentThreadId: vi.fn(() => null), openThread: vi.fn() }));

const out = captureConsole();

interface Rule {
  criteria: FilterCriteria | string;
  actions: FilterActions | string;
  enabled?: boolean;
}

interface FilterCase {
  label: string;
  rules: Rule[];
  messages: ParsedMessage[];
  /** Provider calls per thread, in order, as "method arg". */
  calls: Record<string, string[]>;
}

const phishy = '<p>Hello</p><a href="https://example.test/track?campaign=quarterly-invoice">see</a>';

const CASES: FilterCase[] = [
  {
    label: "a word of the sender's name in another case, and the same word in an address",
    rules: [{ criteria: { from: "acme" }, actions: { applyLabel: "Acme" } }],
    messages: [
      newInboxMessage("m1", "t1", { fromName: "ACME Billing", fromAddress: "billing@example.test" }),
      newInboxMessage("m2", "t2", { fromName: "Someone", fromAddress: "news@acme.example" }),
      newInboxMessage("m3", "t3", { fromName: "Other", fromAddress: "other@example.test" }),
    ],
    calls: { t1: ["addLabel Acme"], t2: ["addLabel Acme"] },
  },
  {
    label: "a body criterion met only inside an HTML attribute",
    rules: [{ criteria: { body: "Quarterly-Invoice" }, actions: { star: true } }],
    messages: [newInboxMessage("m1", "t1", { bodyText: "Hello", bodyHtml: phishy })],
    calls: { t1: ["addLabel STARRED", "star true"] },
  },
  {
    label: "empty criteria apply to every message",
    rules: [{ criteria: {}, actions: { markRead: true } }],
    messages: [newInboxMessage("m1", "t1"), newInboxMessage("m2", "t2", { fromName: "X", subject: null })],
    calls: { t1: ["markRead true"], t2: ["markRead true"] },
  },
  {
    label: "two rules with one label add it once",
    rules: [
      { criteria: { subject: "report" }, actions: { applyLabel: "Reports" } },
      { criteria: { to: "me@" }, actions: { applyLabel: "Reports" } },
    ],
    messages: [newInboxMessage("m1", "t1", { subject: "Weekly REPORT" })],
    calls: { t1: ["addLabel Reports"] },
  },
  {
    label: "archive plus trash remove INBOX once and add TRASH",
    rules: [
      { criteria: { from: "spam" }, actions: { archive: true } },
      { criteria: { from: "spam" }, actions: { trash: true } },
    ],
    messages: [newInboxMessage("m1", "t1", { fromAddress: "spam@example.test" })],
    calls: { t1: ["addLabel TRASH", "removeLabel INBOX"] },
  },
  {
    label: "different rules on messages of one thread unite",
    rules: [
      { criteria: { subject: "first" }, actions: { applyLabel: "A" } },
      { criteria: { subject: "second" }, actions: { applyLabel: "B", markRead: true } },
      { criteria: { hasAttachment: true }, actions: { archive: true } },
    ],
    messages: [
      newInboxMessage("m1", "t1", { subject: "the first" }),
      newInboxMessage("m2", "t1", { subject: "the second", hasAttachments: true }),
    ],
    calls: { t1: ["addLabel A", "addLabel B", "removeLabel INBOX", "markRead true"] },
  },
  {
    label: "hasAttachment false adds no condition",
    rules: [{ criteria: { hasAttachment: false, subject: "" }, actions: { applyLabel: "All" } }],
    messages: [newInboxMessage("m1", "t1")],
    calls: { t1: ["addLabel All"] },
  },
  {
    label: "disabled and broken-JSON rules never run, the others do",
    rules: [
      { criteria: {}, actions: { applyLabel: "Disabled" }, enabled: false },
      { criteria: "{not json", actions: { applyLabel: "BrokenCriteria" } },
      { criteria: {}, actions: "not json" },
      { criteria: {}, actions: { applyLabel: "Runs" } },
    ],
    messages: [newInboxMessage("m1", "t1")],
    calls: { t1: ["addLabel Runs"] },
  },
];

describe("applying the mail rules to new mail", () => {
  useSqliteHost({ migrated: true });
  let provider: ScriptedProvider;

  beforeEach(async () => {
    setQueueEnvironmentForTests({ isOnline: () => true });
    clearEmailProvidersForTests();
    provider = scriptedProvider();
    setEmailProviderForTests("a1", provider);
    vi.spyOn(console, "error").mockImplementation((...args: unknown[]) => void out.lines.push(args.map(String).join(" ")));
    for (const id of ["t1", "t2", "t3"]) await seedThread({ threadId: id, labels: ["INBOX"], messages: [[`${id}-m`, null]] });
    return () => setQueueEnvironmentForTests(null);
  });

  async function storeRules(rules: Rule[]): Promise<void> {
    const db = await getDb();
    for (const [i, rule] of rules.entries()) {
      const id = await createFilterRule({ accountId: "a1", name: `rule ${i}`, isEnabled: rule.enabled, criteria: {}, actions: {} });
      const text = (v: unknown) => (typeof v === "string" ? v : JSON.stringify(v));
      await db.execute("UPDATE filter_rules SET criteria_json = $1, actions_json = $2, created_at = $3 WHERE id = $4", [
        text(rule.criteria),
        text(rule.actions),
        1000 + i,
        id,
      ]);
    }
  }

  const byThread = () => {
    const seen: Record<string, string[]> = {};
    for (const call of provider.calls) {
      const threadId = String(call.args[0]);
      const arg = call.method === "markRead" || call.method === "star" ? call.args[2] : call.args[1];
      (seen[threadId] ??= []).push(`${call.method} ${String(arg)}`);
    }
    return seen;
  };

  it.each(CASES)("$label", async (c) => {
    await storeRules(c.rules);
    await applyFiltersToMessages("a1", c.messages);
    expect(byThread()).toEqual(c.calls);
  });

  it("a thread whose operations fail is logged and the others go on", async () => {
    await storeRules([{ criteria: {}, actions: { applyLabel: "L" } }]);
    // The thread store's queue cannot be written and the server refuses: the action throws.
    setEmailProviderForTests("a1", scriptedProvider({ addLabel: (threadId: string) => (threadId === "t1" ? Promise.reject(new Error("temporarily unavailable 503")) : Promise.resolve()) } as never));
    await (await getDb()).execute("DROP TABLE pending_operations");
    await applyFiltersToMessages("a1", [newInboxMessage("m1", "t1"), newInboxMessage("m2", "t2")]);
    expect(out.lines.some((l) => l.startsWith("Failed to apply filter actions to thread t1"))).toBe(true);
    expect(out.lines.some((l) => l.includes("thread t2"))).toBe(false);
  });

  it("does nothing without an enabled rule", async () => {
    await storeRules([{ criteria: {}, actions: { applyLabel: "Off" }, enabled: false }]);
    await applyFiltersToMessages("a1", [newInboxMessage("m1", "t1")]);
    expect(provider.calls).toEqual([]);
  });
});

describe("the filter rules", () => {
  const host = useSqliteHost({ migrated: true });

  it("are stored, listed in order, changed only where told and deleted", async () => {
    const a = await createFilterRule({ accountId: "a1", name: "A", criteria: { from: "x" }, actions: { star: true } });
    const b = await createFilterRule({ accountId: "a1", name: "B", isEnabled: false, criteria: {}, actions: { archive: true } });
    await (await getDb()).execute("UPDATE filter_rules SET created_at = created_at - 5 WHERE id = $1", [b]);
    expect((await getFilterRules("a1")).map((r) => [r.name, r.is_enabled])).toEqual([["B", 0], ["A", 1]]);
    expect((await getEnabledFilterRules("a1")).map((r) => r.id)).toEqual([a]);

    const before = host().calls.length;
    await updateFilterRule(a, {});
    expect(host().calls.length).toBe(before);
    await updateFilterRule(a, { criteria: { subject: "y" }, isEnabled: false });
    const row = (await getFilterRules("a1")).find((r) => r.id === a)!;
    expect([row.name, JSON.parse(row.criteria_json), JSON.parse(row.actions_json), row.is_enabled]).toEqual(["A", { subject: "y" }, { star: true }, 0]);

    await deleteFilterRule(b);
    expect((await getFilterRules("a1")).map((r) => r.id)).toEqual([a]);
  });

  it("turn actions into label operations in a fixed order", () => {
    expect(filterActionsToLabelOps({ applyLabel: "L", archive: true, trash: true, star: true, markRead: true })).toEqual({
      addLabelIds: ["L", "TRASH", "STARRED"],
      removeLabelIds: ["INBOX", "INBOX"],
      markRead: true,
      star: true,
    });
    expect(filterActionsToLabelOps({ applyLabel: "" })).toEqual({ addLabelIds: [], removeLabelIds: [], markRead: false, star: false });
  });

  it("match missing fields as empty text", () => {
    const bare = newInboxMessage("m", "t", { fromName: null, fromAddress: null, toAddresses: null, subject: null });
    expect(matchesFilterCriteria(bare, { from: " " })).toBe(true);
    expect(matchesFilterCriteria(bare, { to: "a" })).toBe(false);
    expect(matchesFilterCriteria(bare, { subject: "a" })).toBe(false);
    expect(matchesFilterCriteria(bare, { hasAttachment: true })).toBe(false);
  });
});
