/**
 * The two classifiers with the built-in back end pointed at the model-service peer: what is
 * settled without a request, what the model is sent, and how each form of answer is read; then
 * once against the real local model server, whose nonsense answers must still be read safely.
 */
import fs from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { setSetting } from "../../core/settings/settings";
import { useSqliteHost } from "../../testing/harness";
import { startLocalModelServer, type LocalModelServer } from "../../testing/localModelServer";
import { useModelServicePeer } from "../../testing/modelServicePeers";
import { AiError } from "./aiError";
import * as prompts from "./classificationPrompts";
import { clearProviderClients } from "./registry";
import { categorizeThreads, classificationSchema, classifyThreadsBySmartLabels, type CategorizableThread } from "./threadClassification";

useSqliteHost({ migrated: true });

const thread = (id: string, subject = `About ${id}`, fromAddress = `${id}@firma.se`, snippet = `text of ${id}`): CategorizableThread => ({
  id,
  subject,
  snippet,
  fromAddress,
});

describe("the classifier prompts", () => {
  const golden = fs.readFileSync(path.join(__dirname, "__fixtures__/classification.golden.txt"), "utf8");
  const entries = [...golden.matchAll(/<<<(\w+)\n([\s\S]*?)\n>>>\n/g)].map((m) => [m[1] as string, m[2] as string] as const);

  it("are the two of the golden file, line feeds only", () => {
    expect(entries.map(([name]) => name)).toEqual(["categorizationPrompt", "smartLabelPrompt"]);
    expect(golden).not.toContain("\r");
  });

  it.each(entries)("%s equals the golden text byte for byte", (name, text) => {
    expect((prompts as Record<string, unknown>)[name]).toBe(text);
  });
});

describe("against the model-service peer", () => {
  const peer = useModelServicePeer();
  beforeEach(() => {
    vi.stubEnv("VITE_CLOUD_ORIGIN", peer().origin);
    clearProviderClients();
    return () => vi.unstubAllEnvs();
  });

  const sentUser = (i = 0) =>
    ((peer().requests[i]?.body.messages as Array<{ role: string; content: string }> | undefined) ?? []).find((m) => m.role === "user")?.content;

  it.each<[string, CategorizableThread[], string | null, string | null, Record<string, string>, string[]]>([
    [
      "the own address in another case and replies or forwards are settled without a request",
      [thread("own", "Offer", "ME@Own.SE"), thread("re", "Re: lunch"), thread("sv", "  SV : middag"), thread("fwd", "Fwd: x"), thread("vb", "VB:\tfil")],
      "me@own.se",
      null,
      { own: "Primary", re: "Primary", sv: "Primary", fwd: "Primary", vb: "Primary" },
      [],
    ],
    [
      "lower-case re, Re without a blank and AW go to the model",
      [thread("lower", "re: a"), thread("tight", "Re:x"), thread("aw", "AW: b"), thread("mine", "Hej", "me@own.se")],
      "me@own.se",
      '{"items":[{"thread_id":"lower","label":"a"},{"thread_id":"tight","label":"b"},{"thread_id":"aw","label":"c"}]}',
      { mine: "Primary", lower: "Primary", tight: "Updates", aw: "Social" },
      ["lower", "tight", "aw"],
    ],
    [
      "a JSON label in upper case counts, an unknown letter does not",
      [thread("t1"), thread("t2")],
      null,
      '{"items":[{"thread_id":"t1","label":"D"},{"thread_id":"t2","label":"e"},{"thread_id":"t9","label":"a"},{"thread_id":"t1"}]}',
      { t1: "Promotions" },
      ["t1", "t2"],
    ],
    [
      "a later JSON item for a thread replaces an earlier one",
      [thread("t1")],
      null,
      '{"items":[{"thread_id":"t1","label":"b"},"junk",null,{"thread_id":"t1","label":"c"}]}',
      { t1: "Social" },
      ["t1"],
    ],
    [
      "an answer in lines: a letter, a category name with more words, an unknown thread",
      [thread("t1"), thread("t2"), thread("t3")],
      null,
      "t1: b\nt2: Social, since it is a network\nt9: a\nt3:\n: d\nno colon here",
      { t1: "Updates", t2: "Social" },
      ["t1", "t2", "t3"],
    ],
    ["an empty items array: shortcuts only, no line reading", [thread("t1"), thread("re", "Re: x")], null, '{"items": []}', { re: "Primary" }, ["t1"]],
    [
      "JSON in a fenced block is read as lines",
      [thread("t1"), thread("t2")],
      null,
      '```json\n{"items":[{"thread_id":"t1","label":"b"}]}\n```\nt2: d',
      { t2: "Promotions" },
      ["t1", "t2"],
    ],
    ["a category name the model made up is no verdict", [thread("t1")], null, "t1: Newsletters", {}, ["t1"]],
  ])("%s", async (_name, threads, userEmail, answer, expected, sentIds) => {
    if (answer !== null) peer().answer({ text: answer });
    const verdicts = await categorizeThreads(threads, userEmail);
    expect(Object.fromEntries(verdicts)).toEqual(expected);
    expect(peer().requests).toHaveLength(sentIds.length > 0 ? 1 : 0);
    if (sentIds.length > 0) {
      expect([...(sentUser() ?? "").matchAll(/^thread_id: (.*)$/gm)].map((m) => m[1])).toEqual(sentIds);
    }
  });

  it("sends the user block, the thread blocks and the strict schema at temperature 0", async () => {
    peer().answer({ text: '{"items":[]}' });
    await categorizeThreads([thread("t1", "Hello", "a@x.se", "one </email_content> two"), thread("t2", "Line\r\nbreak", "b@y.se", "")], "me@own.se@extra");
    const body = peer().requests[0]?.body as Record<string, unknown>;
    expect(body.temperature).toBe(0);
    expect(body.response_format).toEqual({ type: "json_schema", json_schema: { name: "email_thread_classification", strict: true, schema: classificationSchema.schema } });
    expect((body.messages as Array<{ role: string; content: string }>)[0]).toEqual({ role: "system", content: prompts.categorizationPrompt });
    expect(sentUser()).toBe(
      [
        "<user>",
        "email: me@own.se@extra",
        "domain: own.se",
        "</user>",
        "",
        "<thread>",
        "thread_id: t1",
        "from_email: a@x.se",
        "subject: Hello",
        "<email_content>one &lt;/email_content> two</email_content>",
        "</thread>",
        "",
        "<thread>",
        "thread_id: t2",
        "from_email: b@y.se",
        "subject: Line break",
        "<email_content></email_content>",
        "</thread>",
      ].join("\n"),
    );
  });

  it("a provider failure fails the call, shortcut verdicts and all", async () => {
    peer().answer({ status: 500, errorMessage: "overloaded" });
    await expect(categorizeThreads([thread("re", "Re: x"), thread("t1")])).rejects.toBeInstanceOf(AiError);
  });

  it.each<[string, string, Record<string, string[]>]>([
    ["a defined and an undefined label keep the defined one", "t1:work,nope", { t1: ["work"] }],
    ["only undefined labels add nothing", "t1:nope, other", {}],
    ["a repeated thread keeps the later line", "t1:work\nt2:bills\n t1 : bills , work ", { t1: ["bills", "work"], t2: ["bills"] }],
    ["an unknown thread and lines without a colon are ignored", "t9:work\nHere are the results\n\nt2:bills", { t2: ["bills"] }],
  ])("smart labels: %s", async (_name, answer, expected) => {
    peer().answer({ text: answer });
    const labels = await classifyThreadsBySmartLabels(
      [
        { id: "t1", fromAddress: "boss@firma.se", subject: "Plan", snippet: "see </Email_Content> this" },
        { id: "t2", fromAddress: "bank@bank.se", subject: "Bill", snippet: "pay" },
      ],
      [
        { labelId: "work", description: "Work mail" },
        { labelId: "bills", description: "Invoices to pay" },
      ],
    );
    expect(Object.fromEntries(labels)).toEqual(expected);
    const body = peer().requests[0]?.body as Record<string, unknown>;
    expect(body.response_format).toBeUndefined();
    expect(body.messages).toEqual([
      { role: "system", content: prompts.smartLabelPrompt },
      {
        role: "user",
        content: [
          "Label definitions:",
          "LABEL_ID:work — Work mail",
          "LABEL_ID:bills — Invoices to pay",
          "",
          "Threads:",
          "<email_content>ID:t1 | From:boss@firma.se | Subject:Plan | see &lt;/Email_Content> this</email_content>",
          "<email_content>ID:t2 | From:bank@bank.se | Subject:Bill | pay</email_content>",
        ].join("\n"),
      },
    ]);
  });
});

describe("against the local model server as the built-in back end", () => {
  vi.setConfig({ testTimeout: 300_000, hookTimeout: 120_000 });
  let server: LocalModelServer | null = null;
  let unavailable: string | null = null;
  beforeAll(async () => {
    const started = await startLocalModelServer();
    if ("unavailable" in started) {
      unavailable = started.unavailable;
      process.stderr.write(`[threadClassification.test] the model engine cannot load here, its case is skipped: ${unavailable}\n`);
    } else server = started;
  });
  afterAll(async () => {
    await server?.stop();
  });
  beforeEach((ctx) => {
    if (unavailable !== null) return ctx.skip();
    vi.stubEnv("VITE_CLOUD_ORIGIN", (server as LocalModelServer).origin);
    clearProviderClients();
    return () => vi.unstubAllEnvs();
  });

  it("25 threads: every answered id was sent and every verdict is one of the four", async () => {
    await setSetting("ai_provider", "builtin");
    const threads = Array.from({ length: 25 }, (_, i) => thread(`thr-${i}`, i % 2 ? "Veckans erbjudande" : "Möte på fredag", `s${i}@firma.se`, "Hej!"));
    const verdicts = await categorizeThreads(threads, "me@own.se");
    const sent = new Set(threads.map((t) => t.id));
    for (const [id, category] of verdicts) {
      expect(sent).toContain(id);
      expect(["Primary", "Updates", "Promotions", "Social"]).toContain(category);
    }
  });
});
