/**
 * Smart labels on a real database with the built-in model back end pointed at the model-service
 * peer, applied through the real email actions: which threads the model is asked about, and
 * which labels reach the provider.
 */
import { beforeEach, describe, expect, it, vi } from "vitest";
import { getDb } from "../core/db/database";
import { setQueueEnvironmentForTests } from "../core/queue/environment";
import { setSetting } from "../core/settings/settings";
import { clearProviderClients } from "../services/ai/registry";
import { clearEmailProvidersForTests, setEmailProviderForTests } from "../services/emailProviders";
import type { FilterCriteria } from "../services/filters/filters";
import {
  applySmartLabelsToMessages,
  computeSmartLabels,
  createSmartLabelRule,
  deleteSmartLabelRule,
  getEnabledSmartLabelRules,
  getSmartLabelRules,
  updateSmartLabelRule,
} from "../services/filters/smartLabels";
import type { ParsedMessage } from "../sync/parsedMessage";
import { scriptedProvider, seedThread, type ScriptedProvider } from "../testing/actionTestKit";
import { captureConsole, useSqliteHost } from "../testing/harness";
import { useModelServicePeer, type ModelReply } from "../testing/modelServicePeers";
import { newInboxMessage } from "../testing/parsedMessages";
import "./emailActions";

vi.mock("../sync/syncManager", () => ({ triggerSync: vi.fn(() => Promise.resolve()) }));
vi.mock("../stores/threadNavigation", () => ({ getCurrentThreadId: vi.fn(() => null), openThread: vi.fn() }));

const out = captureConsole();

interface Rule {
  labelId: string;
  criteria?: FilterCriteria | string;
  enabled?: boolean;
}

interface SmartCase {
  label: string;
  rules: Rule[];
  messages: ParsedMessage[];
  aiEnabled?: false;
  model?: ModelReply;
  /** Thread ids the model was asked about, in order; absent: no request. */
  asked?: string[];
  /** Labels added per thread. */
  added: Record<string, string[]>;
  logged?: string;
}

const acme = (id: string, threadId: string, fields: Partial<ParsedMessage> = {}) =>
  newInboxMessage(id, threadId, { fromName: "Acme Billing", fromAddress: "billing@acme.example", ...fields });

const CASES: SmartCase[] = [
  {
    label: "a criteria rule and a description-only rule: the criteria give one, the model the other",
    rules: [{ labelId: "Bills", criteria: { from: "acme" } }, { labelId: "Work" }],
    messages: [acme("m1", "t1")],
    model: { text: "t1: Work" },
    asked: ["t1"],
    added: { t1: ["Bills", "Work"] },
  },
  {
    label: "every label settled by criteria: no model call",
    rules: [
      { labelId: "Bills", criteria: { from: "acme" } },
      { labelId: "Money", criteria: { subject: "subject" } },
    ],
    messages: [acme("m1", "t1"), acme("m2", "t2")],
    added: { t1: ["Bills", "Money"], t2: ["Bills", "Money"] },
  },
  {
    label: "two messages of one thread: only the first is looked at",
    rules: [{ labelId: "Bills", criteria: { subject: "invoice" } }, { labelId: "Work" }],
    messages: [
      newInboxMessage("m1", "t1", { subject: "Lunch?" }),
      newInboxMessage("m2", "t1", { subject: "Invoice attached" }),
    ],
    model: { text: "t1: Work" },
    asked: ["t1"],
    added: { t1: ["Work"] },
  },
  {
    label: "a failing model keeps the criteria labels and adds no other",
    rules: [{ labelId: "Bills", criteria: { from: "acme" } }, { labelId: "Work" }],
    messages: [acme("m1", "t1"), newInboxMessage("m2", "t2")],
    model: { status: 500, errorMessage: "overloaded" },
    asked: ["t1", "t2"],
    added: { t1: ["Bills"] },
    logged: "Smart label AI classification failed:",
  },
  { label: "no enabled rule: nothing, and no request", rules: [{ labelId: "Bills", enabled: false }], messages: [acme("m1", "t1")], added: {} },
  {
    label: "an empty criteria object is no criteria",
    rules: [{ labelId: "Bills", criteria: {} }, { labelId: "Spare", criteria: "{broken" }],
    messages: [acme("m1", "t1")],
    model: { text: "t1: Spare" },
    asked: ["t1"],
    added: { t1: ["Spare"] },
  },
  {
    label: "with AI switched off no mail text leaves the machine; the criteria still apply",
    rules: [{ labelId: "Bills", criteria: { from: "acme" } }, { labelId: "Work" }],
    messages: [acme("m1", "t1")],
    aiEnabled: false,
    added: { t1: ["Bills"] },
  },
];

describe("smart labels on new mail", () => {
  useSqliteHost({ migrated: true });
  const peer = useModelServicePeer();
  let provider: ScriptedProvider;

  beforeEach(async () => {
    vi.stubEnv("VITE_CLOUD_ORIGIN", peer().origin);
    clearProviderClients();
    setQueueEnvironmentForTests({ isOnline: () => true });
    clearEmailProvidersForTests();
    provider = scriptedProvider();
    setEmailProviderForTests("a1", provider);
    vi.spyOn(console, "error").mockImplementation((...args: unknown[]) => void out.lines.push(args.map(String).join(" ")));
    for (const id of ["t1", "t2"]) await seedThread({ threadId: id, labels: ["INBOX"] });
    return () => {
      vi.unstubAllEnvs();
      setQueueEnvironmentForTests(null);
    };
  });

  async function storeRules(rules: Rule[]): Promise<void> {
    const db = await getDb();
    for (const [i, rule] of rules.entries()) {
      const id = await createSmartLabelRule({
        accountId: "a1",
        labelId: rule.labelId,
        aiDescription: `Mail about ${rule.labelId}`,
        criteria: typeof rule.criteria === "object" ? rule.criteria : undefined,
        isEnabled: rule.enabled,
      });
      const fields = typeof rule.criteria === "string" ? ", criteria_json = $2" : "";
      await db.execute(`UPDATE smart_label_rules SET created_at = $1${fields} WHERE id = $${fields ? 3 : 2}`, [1000 + i, ...(fields ? [rule.criteria] : []), id]);
    }
  }

  const askedThreads = () =>
    peer().requests.flatMap((r) => {
      const user = (r.body.messages as Array<{ role: string; content: string }>).find((m) => m.role === "user")?.content ?? "";
      return [...user.matchAll(/ID:(\S+) \|/g)].map((m) => m[1]!);
    });

  it.each(CASES)("$label", async (c) => {
    await storeRules(c.rules);
    if (c.aiEnabled === false) await setSetting("ai_enabled", "false");
    if (c.model) peer().answer(c.model);
    await applySmartLabelsToMessages("a1", c.messages);

    if (c.asked) expect(askedThreads()).toEqual(c.asked);
    else expect(peer().requests).toEqual([]);
    const added: Record<string, string[]> = {};
    for (const call of provider.calls.filter((x) => x.method === "addLabel")) (added[String(call.args[0])] ??= []).push(String(call.args[1]));
    for (const list of Object.values(added)) list.sort();
    expect(added).toEqual(c.added);
    if (c.logged) expect(out.lines.some((l) => l.startsWith(c.logged!))).toBe(true);
  });

  it("sends the model the first message's subject, snippet and sender with every definition", async () => {
    await storeRules([{ labelId: "Bills", criteria: { from: "acme" } }, { labelId: "Work" }]);
    peer().answer({ text: "t1: Bills, Work" });
    const answer = await computeSmartLabels("a1", [acme("m1", "t1", { subject: "Your invoice", snippet: "Due soon" }), acme("m2", "t1", { subject: "Later" })]);
    expect(answer).toEqual([{ threadId: "t1", labelIds: ["Bills", "Work"] }]);
    const user = (peer().requests[0]!.body.messages as Array<{ role: string; content: string }>).find((m) => m.role === "user")!.content;
    expect(user).toContain("LABEL_ID:Bills — Mail about Bills");
    expect(user).toContain("LABEL_ID:Work — Mail about Work");
    expect(user).toContain("ID:t1 | From:billing@acme.example | Subject:Your invoice | Due soon");
    expect(user).not.toContain("Later");
  });

  it("a failing label operation is logged and the others go on", async () => {
    await storeRules([{ labelId: "Bills", criteria: {from: "acme"} }, { labelId: "Money", criteria: { from: "acme" } }]);
    setEmailProviderForTests("a1", scriptedProvider({ addLabel: (_t: string, label: string) => (label === "Bills" ? Promise.reject(new Error("temporarily unavailable 503")) : Promise.resolve()) } as never));
    await (await getDb()).execute("DROP TABLE pending_operations");
    await applySmartLabelsToMessages("a1", [acme("m1", "t1")]);
    expect(out.lines.some((l) => l.startsWith("Failed to apply smart label Bills to thread t1"))).toBe(true);
    const labels = await (await getDb()).select<{ label_id: string }>("SELECT label_id FROM thread_labels WHERE thread_id = 't1' ORDER BY label_id");
    expect(labels.map((l) => l.label_id)).toContain("Money");
  });
});

describe("the smart label rules", () => {
  const host = useSqliteHost({ migrated: true });

  it("are stored, listed in order, changed only where told, cleared and deleted", async () => {
    const a = await createSmartLabelRule({ accountId: "a1", labelId: "L1", aiDescription: "one", criteria: { from: "x" } });
    const b = await createSmartLabelRule({ accountId: "a1", labelId: "L2", aiDescription: "two", isEnabled: false });
    await (await getDb()).execute("UPDATE smart_label_rules SET created_at = created_at - 5 WHERE id = $1", [b]);
    expect((await getSmartLabelRules("a1")).map((r) => [r.label_id, r.criteria_json, r.is_enabled])).toEqual([
      ["L2", null, 0],
      ["L1", '{"from":"x"}', 1],
    ]);
    expect((await getEnabledSmartLabelRules("a1")).map((r) => r.id)).toEqual([a]);
    const before = host().calls.length;
    await updateSmartLabelRule(a, {});
    expect(host().calls.length).toBe(before);
    await updateSmartLabelRule(a, { criteria: null, aiDescription: "changed" });
    expect((await getSmartLabelRules("a1")).find((r) => r.id === a)).toMatchObject({ criteria_json: null, ai_description: "changed", label_id: "L1" });
    await deleteSmartLabelRule(b);
    expect((await getSmartLabelRules("a1")).map((r) => r.id)).toEqual([a]);
  });
});
