/**
 * The scam check: the weighing of signals, the link rules over mail written in the shapes real
 * scams take (fixtures of this project), and the stored verdicts on a real database: light and
 * full checks, known and established senders, and trusting a sender.
 */
import fs from "node:fs";
import path from "node:path";
import { beforeEach, describe, expect, it } from "vitest";
import { getDb } from "../../core/db/database";
import { useSqliteHost } from "../../testing/harness";
import {
  analyzeThreadsBatch,
  assessThreat,
  detectLinkMismatch,
  documentExtensions,
  ensureThreadThreat,
  freeMailDomains,
  orgTokens,
  riskyExtensions,
  trustThread,
  type ThreatInput,
} from "./threatAnalysis";

const fixture = (name: string) => fs.readFileSync(path.join(__dirname, "__fixtures__", name), "utf8");
const DECEPTIVE = '<p>Sign in at <a href="https://acme.example.login-check.test/x">www.acme.example</a></p>';

const input = (fields: Partial<ThreatInput>): ThreatInput => ({
  fromName: "Someone",
  fromAddress: "someone@elsewhere.example",
  myDomains: ["acme.example"],
  knownSender: false,
  establishedSender: false,
  attachmentNames: [],
  ...fields,
});

describe("weighing the signals", () => {
  it.each<[string, Partial<ThreatInput>, string, number, string[]]>([
    ["a first-time sender alone", {}, "none", 1, ["first_time_sender"]],
    ["a first-time sender with a PDF", { attachmentNames: ["Invoice 2291.PDF"] }, "warn", 2, ["first_time_sender", "doc_attachment"]],
    ["a known sender with an exe", { knownSender: true, attachmentNames: ["setup.exe"] }, "warn", 2, ["risky_attachment"]],
    ["a known sender with a PDF", { knownSender: true, attachmentNames: ["report.pdf"] }, "none", 0, []],
    ["a new sender using the company's token", { fromName: "ACME IT Support" }, "warn", 4, ["spoofed_sender", "first_time_sender"]],
    ["the same with a deceptive link", { fromName: "ACME IT Support", bodyHtml: DECEPTIVE }, "danger", 6, ["spoofed_sender", "first_time_sender", "link_mismatch"]],
    ["an established sender with that name", { fromName: "Acme IT Support", knownSender: true, establishedSender: true }, "none", 1, ["spoofed_sender"]],
    ["a display name holding the company's whole domain", { fromName: "it@acme.example", knownSender: true }, "danger", 6, ["spoofed_sender", "spoofed_name_email"]],
    ["a display name holding another address", { fromName: "billing@bank.example", knownSender: true }, "warn", 3, ["spoofed_name_email"]],
    ["a display name holding the sender's own address", { fromName: "someone@elsewhere.example", knownSender: true }, "none", 0, []],
    ["a colleague of the own domain, whatever the name", { fromName: "Acme Payroll", fromAddress: "pay@ACME.example", knownSender: true }, "none", 0, []],
    ["a risky and a document attachment from a stranger", { attachmentNames: ["a.docx", "run.JS "] }, "warn", 4, ["first_time_sender", "risky_attachment", "doc_attachment"]],
    ["the same with a deceptive link", { attachmentNames: ["a.docx", "run.js"], bodyHtml: DECEPTIVE }, "danger", 6, ["first_time_sender", "risky_attachment", "doc_attachment", "link_mismatch"]],
    ["a name without an extension", { knownSender: true, attachmentNames: ["exe", "archive."] }, "none", 0, []],
  ])("%s", (_label, fields, level, score, signals) => {
    expect(assessThreat(input(fields))).toEqual({ level, score, signals });
  });

  it("takes organisation tokens only from own, non-free domains of four letters or more", () => {
    expect(orgTokens([" Acme.example ", "gmail.com", "ab.se", "acme.se", "", "nordbank.co.uk"])).toEqual(["acme", "nordbank"]);
    expect([riskyExtensions.size, documentExtensions.size, freeMailDomains.size]).toEqual([31, 11, 15]);
  });
});

describe("deceptive links", () => {
  it.each<[string, string, boolean]>([
    ["its own host with www. in front", '<a href="https://example.com/a">www.example.com</a>', false],
    ["its host without the www.", '<a href="https://www.example.com/a">example.com</a>', false],
    ["a parent domain of its host", '<a href="https://mail.example.com/a">example.com</a>', false],
    ["a www. name of a sibling host", '<a href="https://tickets.example.com/a">www.example.com</a>', false],
    ["a host with an xn-- label, whatever the text", '<a href="https://xn--e1awd7f.example/">Click</a>', true],
    ["a look-alike name in another script", '<a href="https://\u0430pple.example/">Apple</a>', true],
    ["another domain at the start of the text", '<a href="https://mybank.example.evil.test/">mybank.example</a>', true],
    ["another domain after //", '<a href="https://evil.test/">https://mybank.example/login</a>', true],
    ["another domain after www. inside the text", '<a href="https://evil.test/">Visit www.mybank.example today</a>', true],
    ["a domain in the middle of the text", '<a href="https://evil.test/">Visit mybank.example today</a>', false],
    ["a scheme in capitals", '<a href="HTTPS://evil.test/">mybank.example</a>', true],
    ["a mailto link", '<a href="mailto:a@evil.test">mybank.example</a>', false],
    ["an unparsable address", '<a href="https://[oops/">mybank.example</a>', false],
    ["plain words", '<a href="https://evil.test/">Read more</a>', false],
  ])("%s", (_label, html, deceptive) => {
    expect(detectLinkMismatch(html)).toBe(deceptive);
  });

  it.each<[string, boolean]>([
    ["bank-notice.html", true],
    ["parcel-homograph.html", true],
    ["invoice-display-name.html", true],
    ["newsletter-clean.html", false],
  ])("in %s: %s", (name, deceptive) => {
    expect(detectLinkMismatch(fixture(name))).toBe(deceptive);
  });
});

const ME = "me@acme.example";
let serial = 0;

async function message(threadId: string, from: string, fields: { name?: string; html?: string; date?: number; to?: string; account?: string } = {}): Promise<string> {
  const id = `m${(serial += 1)}`;
  await (await getDb()).execute(
    "INSERT INTO messages (id, account_id, thread_id, from_address, from_name, to_addresses, body_html, date) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
    [id, fields.account ?? "a1", threadId, from, fields.name ?? null, fields.to ?? null, fields.html ?? null, fields.date ?? Date.now() - 1000 + serial],
  );
  return id;
}

async function thread(id: string, account = "a1"): Promise<void> {
  await (await getDb()).execute("INSERT INTO threads (id, account_id, subject, last_message_at, message_count) VALUES ($1, $2, 's', 0, 1)", [id, account]);
}

async function attach(messageId: string, filename: string, inline = false): Promise<void> {
  await (await getDb()).execute("INSERT INTO attachments (id, message_id, account_id, filename, is_inline) VALUES ($1, $2, 'a1', $3, $4)", [
    `${messageId}-${filename}`,
    messageId,
    filename,
    inline ? 1 : 0,
  ]);
}

const stored = async (id: string) =>
  (await (await getDb()).select<{ threat_level: string | null; threat_signals: string | null }>("SELECT threat_level, threat_signals FROM threads WHERE id = $1", [id]))[0];

describe("verdicts of threads", () => {
  const host = useSqliteHost({ migrated: true });
  beforeEach(() => void host());

  it("stores a first check, and never recomputes a final level", async () => {
    await thread("t1");
    const m = await message("t1", "stranger@elsewhere.example");
    await attach(m, "invoice.pdf");
    await attach(m, "logo.png", true);
    expect(await ensureThreadThreat("a1", "t1", [ME])).toEqual({ level: "warn", signals: ["first_time_sender", "doc_attachment"] });
    expect(await stored("t1")).toEqual({ threat_level: "warn", threat_signals: '["first_time_sender","doc_attachment"]' });
    await (await getDb()).execute("DELETE FROM attachments");
    expect(await ensureThreadThreat("a1", "t1", [ME])).toEqual({ level: "warn", signals: ["first_time_sender", "doc_attachment"] });
    await (await getDb()).execute("UPDATE threads SET threat_signals = 'not json' WHERE id = 't1'");
    expect(await ensureThreadThreat("a1", "t1", [ME])).toEqual({ level: "warn", signals: [] });
  });

  it("answers none for a thread it does not know and for one without a sender", async () => {
    expect(await ensureThreadThreat("a1", "nowhere", [ME])).toEqual({ level: "none", signals: [] });
    expect(await stored("nowhere")).toBeUndefined();
    await thread("t1");
    await message("t1", "");
    expect(await ensureThreadThreat("a1", "t1", [ME])).toEqual({ level: "none", signals: [] });
    expect((await stored("t1"))?.threat_level).toBe("none");
  });

  it("knows a sender from other threads, and takes three of them as established", async () => {
    for (const other of ["o1", "o2", "o3"]) {
      await thread(other);
      await message(other, "Helpdesk@Elsewhere.example");
    }
    await thread("t1");
    await message("t1", "helpdesk@elsewhere.example", { name: "ACME Helpdesk" });
    // Established: the company's name costs 1 only.
    expect(await ensureThreadThreat("a1", "t1", [ME])).toEqual({ level: "none", signals: ["spoofed_sender"] });

    await (await getDb()).execute("DELETE FROM messages WHERE thread_id IN ('o3', 't1')");
    await thread("t2");
    await message("t2", "helpdesk@elsewhere.example", { name: "ACME Helpdesk" });
    expect(await ensureThreadThreat("a1", "t2", [ME])).toEqual({ level: "warn", signals: ["spoofed_sender"] });
  });

  it("takes mail the user sent to the sender as correspondence", async () => {
    await thread("sent");
    await message("sent", ME, { to: "Partner <partner@elsewhere.example>" });
    await thread("t1");
    await message("t1", "partner@elsewhere.example", { name: "Acme partner desk" });
    // Without the sent mail: a new sender using the company's name, 4 and "warn".
    expect(await ensureThreadThreat("a1", "t1", [ME, "other@example.test"])).toEqual({ level: "none", signals: ["spoofed_sender"] });
  });

  it("a light batch stores none_light and reads no bodies; a full check re-assesses with the body", async () => {
    for (const id of ["t1", "t2", "t3"]) await thread(id);
    await message("t1", "it@elsewhere.example", { name: "Acme IT", html: DECEPTIVE });
    await message("t2", "news@shop.example", { html: DECEPTIVE });
    await message("t3", "news@other.example");
    await (await getDb()).execute("UPDATE threads SET threat_level = 'none' WHERE id = 't3'");

    expect(await analyzeThreadsBatch("a1", ["t1", "t2", "t3", "missing"], [ME])).toBe(true);
    expect(await stored("t1")).toEqual({ threat_level: "warn", threat_signals: '["spoofed_sender","first_time_sender"]' });
    expect(await stored("t2")).toEqual({ threat_level: "none_light", threat_signals: '["first_time_sender"]' });
    expect((await stored("t3"))?.threat_level).toBe("none");

    // A light call keeps none_light; a full one reads the body and finds the link.
    expect(await ensureThreadThreat("a1", "t2", [ME], { light: true })).toEqual({ level: "none_light", signals: ["first_time_sender"] });
    expect(await ensureThreadThreat("a1", "t2", [ME])).toEqual({ level: "warn", signals: ["first_time_sender", "link_mismatch"] });
    expect(await ensureThreadThreat("a1", "t1", [ME])).toEqual({ level: "warn", signals: ["spoofed_sender", "first_time_sender"] });
  });

  it("a batch takes at most its limit, only of its account and only unassessed threads", async () => {
    for (const id of ["t1", "t2", "t3"]) {
      await thread(id);
      await message(id, "x@shop.example");
    }
    await thread("b1", "a2");
    await message("b1", "x@shop.example", { account: "a2" });
    expect(await analyzeThreadsBatch("a1", [], [ME])).toBe(false);
    expect(await analyzeThreadsBatch("a1", ["t1", "t2", "t3", "b1"], [ME], 2)).toBe(false);
    const levels = await (await getDb()).select<{ id: string; threat_level: string | null }>("SELECT id, threat_level FROM threads ORDER BY id");
    expect(levels.filter((l) => l.threat_level !== null).length).toBe(2);
    expect(levels.find((l) => l.id === "b1")?.threat_level).toBeNull();
  });

  it("trusting marks every thread of the sender, and later threads from it are trusted", async () => {
    for (const id of ["t1", "t2", "t3"]) await thread(id);
    await message("t1", "Scary@Elsewhere.example", { name: "ACME Payroll", html: DECEPTIVE });
    await message("t2", "scary@elsewhere.example");
    await message("t3", "someone@else.example");
    expect((await ensureThreadThreat("a1", "t1", [ME])).level).toBe("danger");

    expect(await trustThread("a1", "t1")).toBe("scary@elsewhere.example");
    expect([(await stored("t1"))?.threat_level, (await stored("t2"))?.threat_level, (await stored("t3"))?.threat_level]).toEqual(["trusted", "trusted", null]);
    // The signals stay as they were.
    expect((await stored("t1"))?.threat_signals).toContain("link_mismatch");
    const rows = await (await getDb()).select<{ address: string; created_at: number }>("SELECT address, created_at FROM trusted_senders");
    expect(rows.map((r) => r.address)).toEqual(["scary@elsewhere.example"]);
    expect(rows[0]!.created_at).toBeGreaterThan(1e12);

    await thread("t4");
    await message("t4", "SCARY@elsewhere.example", { name: "ACME Payroll", html: DECEPTIVE });
    expect(await ensureThreadThreat("a1", "t4", [ME])).toEqual({ level: "trusted", signals: [] });
    expect(await trustThread("a1", "t4")).toBe("scary@elsewhere.example");

    await thread("empty");
    expect(await trustThread("a1", "empty")).toBeNull();
    expect((await stored("empty"))?.threat_level).toBe("trusted");
  });
});
