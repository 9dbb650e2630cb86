/**
 * The print document against golden copies, built from threads stored in `dariv-hostd`'s
 * database; inline images come from Dovecot through the account's IMAP provider. Delete a golden
 * file (or set UPDATE_GOLDEN=1) to write it anew, then read the difference before committing it.
 */
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { batchExecute } from "../../core/db/batchExecute";
import { setBridgeForTests, type DarivBridge } from "../../host";
import { clearAllProviders, getEmailProvider } from "../../services/emailProviders";
import { migratedHostd, useDbPeer } from "../../testing/dbPeers";
import { imapPeersUnavailable, logoMail, peerAccountStatement, startDovecotPeer, type DovecotPeer } from "../../testing/dovecotPeer";
import { buildThreadPrintHtml, formatSize, printThread } from "./printThread";

vi.setConfig({ testTimeout: 120_000, hookTimeout: 120_000 });

const unavailable = imapPeersUnavailable();
const ACC = "acc-print";
const LOGO = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 73, 72, 68, 82, 250, 251]);
const NOW = new Date(Date.UTC(2026, 0, 15, 13, 5));
const T0 = Date.UTC(2025, 11, 1, 10, 0);
const golden = (name: string) => path.join(__dirname, "__golden__", `${name}.html`);

function matchGolden(name: string, html: string): void {
  const file = golden(name);
  if (process.env.UPDATE_GOLDEN === "1" || !existsSync(file)) writeFileSync(file, `${html}\n`);
  expect(`${html}\n`).toBe(readFileSync(file, "utf8"));
}

interface Row {
  id: string;
  thread: string;
  subject?: string | null;
  from?: string | null;
  name?: string | null;
  to?: string | null;
  cc?: string | null;
  html?: string | null;
  text?: string | null;
  snippet?: string | null;
  messageId?: string | null;
  date: number;
}

const message = (m: Row) => ({
  sql: `INSERT INTO messages (id, account_id, thread_id, from_address, from_name, to_addresses, cc_addresses, subject, snippet, date, body_html, body_text, message_id_header)
        VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13)`,
  params: [m.id, ACC, m.thread, m.from ?? null, m.name ?? null, m.to ?? null, m.cc ?? null, m.subject ?? null, m.snippet ?? null, m.date, m.html ?? null, m.text ?? null, m.messageId ?? null],
});

const attachment = (id: string, messageId: string, a: { filename: string | null; size: number | null; inline?: boolean; cid?: string; providerId?: string; type?: string }) => ({
  sql: `INSERT INTO attachments (id, message_id, account_id, filename, mime_type, size, is_inline, content_id, gmail_attachment_id)
        VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)`,
  params: [id, messageId, ACC, a.filename, a.type ?? "application/pdf", a.size, a.inline ? 1 : 0, a.cid ?? null, a.providerId ?? null],
});

describe.skipIf(!!unavailable)("the thread's print document", () => {
  let dovecot: DovecotPeer | undefined;
  const savedTz = process.env.TZ;
  beforeAll(async () => {
    process.env.TZ = "Europe/Stockholm";
    dovecot = await startDovecotPeer([], { folders: [{ name: "Nyheter", messages: [{ text: logoMail("firma.se", "Nyhetsbrev", "nb-1", LOGO) }] }] });
  });
  afterAll(() => {
    dovecot?.stop();
    if (savedTz === undefined) delete process.env.TZ;
    else process.env.TZ = savedTz;
  });
  const peer = useDbPeer(migratedHostd);

  beforeEach(async () => {
    clearAllProviders();
    const d = dovecot!;
    await batchExecute([peerAccountStatement(ACC, "dariv@example.test", d, d.plain)]);
  });
  afterEach(() => clearAllProviders());

  it("one message: its sender, quoted names unquoted, attachment sizes, the fetched image, and the pixel for a failed and an unmatched cid:", async () => {
    const id = `imap-${ACC}-Nyheter-1`;
    const part = (await (await getEmailProvider(ACC)).fetchMessage(id)).attachments.find((a) => a.isInline)!;
    await batchExecute([
      message({
        id,
        thread: "t1",
        subject: 'Offert <tak> & "fönster"',
        from: "info@firma.se",
        name: "Firma & Co",
        to: '"Ek, Bo" <bo@example.se>, anna@example.se',
        cc: '"Åsa Berg" <asa@example.se>',
        html:
          '<div>Hej <img src="cid:logo@firma.se"> <img src="CID:<broken@firma.se>"> <img src="cid:nowhere@firma.se"> <img src="cid:odd@firma.se">' +
          '<img src="https://tracker.example/p.gif"><script>alert(1)</script><a href="javascript:alert(2)">länk</a></div>',
        messageId: "<one@firma.se>",
        date: T0,
      }),
      attachment("a-logo", id, { filename: "logo.png", size: part.size, inline: true, cid: "<logo@firma.se>", providerId: part.gmailAttachmentId!, type: "image/png" }),
      attachment("a-broken", id, { filename: "broken.png", size: 10, inline: true, cid: "broken@firma.se", providerId: "no-such-part", type: "image/gif" }),
      // The same part under a type that would break out of the address: it goes in as image/png.
      attachment("a-odd", id, { filename: "odd.png", size: 10, inline: true, cid: "odd@firma.se", providerId: part.gmailAttachmentId!, type: 'image/png"><x' }),
      attachment("a-0", id, { filename: "tom.txt", size: 0 }),
      attachment("a-1", id, { filename: "avtal.pdf", size: 1536 }),
      attachment("a-2", id, { filename: "ritning <v2>.pdf", size: 1_572_864 }),
      attachment("a-3", id, { filename: null, size: 99 }),
    ]);
    const html = (await buildThreadPrintHtml(ACC, "t1", "sv", NOW))!;
    expect(html.split(`data:image/png;base64,${LOGO.toString("base64")}`)).toHaveLength(3);
    expect(html).not.toMatch(/cid:|<script|javascript:/i);
    matchGolden("one-message", html);
  });

  it("three messages: the copy stored twice prints once, sender forms, the snippet of a body-less message, no subject", async () => {
    await batchExecute([
      message({ id: "m1", thread: "t3", from: "anna@example.se", name: "Anna", to: "dariv@example.test", html: "<p>Första</p><blockquote>citat</blockquote>", messageId: "<dup@example.se>", date: T0 }),
      message({ id: "m1-copy", thread: "t3", from: "anna@example.se", name: "Anna", html: "<p>Första igen</p>", messageId: "dup@example.se", date: T0 + 60_000 }),
      message({ id: "m2", thread: "t3", subject: "", from: "bo@example.se", text: "Rad ett\nRad två <b>inte fet</b> cid:plain", date: T0 + 120_000 }),
      message({ id: "m3", thread: "t3", snippet: "Bara ett utdrag & inget mer", date: T0 + 180_000 }),
    ]);
    const html = (await buildThreadPrintHtml(ACC, "t3", "sv", NOW))!;
    expect(html).toContain("3 meddelanden · utskrivet");
    expect(html).not.toContain("Första igen");
    matchGolden("three-messages", html);
  });

  it("no messages: no document, and nothing handed to the host to print", async () => {
    expect(await buildThreadPrintHtml(ACC, "none", "sv", NOW)).toBeNull();
    expect(await printThread(ACC, "none")).toBe(false);
    expect(peer().bridge.calls.filter((c) => c.name.startsWith("plugin:print"))).toEqual([]);
  });

  it("hands the document and its subject to the host's print path", async () => {
    await batchExecute([message({ id: "p1", thread: "tp", subject: "Möte & mat", from: "a@example.se", text: "x", date: T0 })]);
    const printed: Array<{ html: string; title: string }> = [];
    const inner = peer().bridge;
    const recorder: DarivBridge = {
      invoke: (name, argsJson) => {
        if (name !== "plugin:print|print_html") return inner.invoke(name, argsJson);
        printed.push(JSON.parse(argsJson) as { html: string; title: string });
        return Promise.resolve(false);
      },
      onEvent: (handler) => inner.onEvent(handler),
    };
    setBridgeForTests(recorder);
    expect(await printThread(ACC, "tp", "en")).toBe(true);
    expect(printed).toHaveLength(1);
    expect(printed[0]!.title).toBe("Möte & mat");
    expect(printed[0]!.html).toContain("<h1>Möte &amp; mat</h1>");
  });
});

describe("attachment sizes", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1536, "2 kB"],
    [1024 * 1024 - 1, "1024 kB"],
    [1_572_864, "1.5 MB"],
  ])("%i bytes: %s", (bytes, text) => expect(formatSize(bytes)).toBe(text));
});
