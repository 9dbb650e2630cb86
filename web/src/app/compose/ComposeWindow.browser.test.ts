// @vitest-environment node
/**
 * The compose windows in Chromium with the real editor, as the frame mounts them through the
 * manager hook: when a message may be sent and every way of sending it, attachments and the 25 MB
 * total, the geometry of zoom and drag, the autosave, the mailto hand-over, the one-time restore of
 * stored drafts and the tabs bar. Signatures come from `dariv-hostd` when it is built.
 * Screenshots of the window and the tabs bar in both palettes go to the system's temporary folder.
 */
import { mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import path, { join } from "node:path";
import Database from "better-sqlite3";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { useBrowserPage } from "../../testing/browserPage";
import { migratedDataDir } from "../../testing/dbPeers";
import { HostdBridge, hostdPath } from "../../testing/hostdBridge";
import { hasChromium } from "../../testing/pageBundle";
import type { ComposeMountOptions } from "./ComposeWindow.browserPage";

const MB = 1024 * 1024;
const hostd = hostdPath();
const SHOTS = join(tmpdir(), "dariv-compose-window");
const READ = { timeout: 10_000 };
const AUTOSAVE = { timeout: 15_000 };

const emptyPayload = (patch: Record<string, unknown> = {}) => ({
  to: [],
  cc: [],
  bcc: [],
  showCc: false,
  showBcc: false,
  subject: "",
  bodyHtml: "",
  attachments: [],
  ...patch,
});

describe.skipIf(!hasChromium)("compose windows in Chromium", { timeout: 90_000 }, () => {
  const page = useBrowserPage({
    entry: new URL("./ComposeWindow.browserPage.tsx", import.meta.url),
    bundle: "composeWindowPageBundle",
    ready: "composePage",
    viewport: { width: 1200, height: 900 },
  });
  let host: HostdBridge | null = null;
  const logs: string[] = [];

  beforeAll(async () => {
    mkdirSync(SHOTS, { recursive: true });
    if (hostd) {
      const dataDir = await migratedDataDir();
      const db = new Database(path.join(dataDir, "dariv.db"));
      db.prepare("INSERT INTO accounts (id, email, provider) VALUES ('acc-sig', 'me@example.test', 'imap')").run();
      db.prepare(
        `INSERT INTO signatures (id, account_id, name, body_html, is_default, auto_insert)
         VALUES ('sig-1', 'acc-sig', 'Kontor', '<p>Anna Berg<br>Berg &amp; Söner<script>x()</script></p>', 1, 'new')`,
      ).run();
      db.close();
      const bridge = new HostdBridge(hostd, dataDir);
      host = bridge;
      await page().exposeFunction("__host", (name: string, argsJson: string) => bridge.invoke(name, argsJson));
    }
    page().on("console", (message) => logs.push(message.text()));
  }, 120_000);

  afterAll(async () => {
    await host?.close();
  });

  const mount = async (options: ComposeMountOptions = {}) => {
    logs.length = 0;
    await page().evaluate((o) => window.composePage.mount(o), options);
  };
  const open = () => page().evaluate(() => window.composePage.openCompose());
  const win = () => page().getByRole("dialog", { name: "Compose new email" });
  const subject = () => win().getByRole("textbox", { name: "Subject" });
  const toInput = () => win().getByRole("group", { name: "To", exact: true }).locator(".v2-recip-input");
  const editor = () => win().locator(".v2-dariv-editor");
  const sendButton = () => win().locator(".v2-send-main");
  const sent = () => page().evaluate(() => window.composePage.sent);
  const windows = () => page().evaluate(() => window.composePage.windows());
  const rows = () => page().evaluate(() => window.composePage.rows());
  const toasts = () => page().evaluate(() => window.composePage.toasts());
  const tabTexts = () => page().locator(".v2-compose-tab-text").allTextContents();
  const focused = () => page().evaluate(() => document.activeElement?.className ?? "");
  const addTo = async (address: string) => {
    await toInput().fill(address);
    await toInput().press("Enter");
  };
  // Files made in the page: large buffers through the protocol would take seconds each.
  const pick = (files: [string, number][]) =>
    page().evaluate((list) => {
      const input = document.querySelector<HTMLInputElement>('.v2-cw input[type="file"]')!;
      const transfer = new DataTransfer();
      for (const [name, size] of list) transfer.items.add(new File([new Uint8Array(size)], name));
      input.files = transfer.files;
      input.dispatchEvent(new Event("change", { bubbles: true }));
    }, files);
  const chipNames = () => win().locator(".v2-cw-attachments .v2-attach-chip-name").allTextContents();

  it("opens on the subject, and sends only once there is a To recipient and some text", async () => {
    await mount();
    await open();
    await expect.poll(focused).toContain("v2-compose-subject-input");
    // Cc and Bcc are reached by click only: Tab goes from To straight on.
    expect(await win().locator(".v2-recip-add-btn").evaluateAll((els) => els.map((e) => (e as HTMLElement).tabIndex))).toEqual([-1, -1]);

    // ArrowRight leaves the subject only from its very end.
    await subject().fill("Hej");
    await subject().press("Home");
    await subject().press("ArrowRight");
    expect(await focused()).toContain("v2-compose-subject-input");
    await subject().press("End");
    await subject().press("ArrowRight");
    await expect.poll(focused).toContain("v2-recip-input");
    await subject().fill("");

    await addTo("anna.berg@example.se");
    expect(await sendButton().isDisabled()).toBe(true);
    await subject().press("Control+Enter");
    await editor().click();
    await page().keyboard.press("Control+e");
    expect(await page().evaluate(() => window.composePage.afterSend)).toEqual([["archive", ""]]);
    expect(await sent()).toEqual([]);

    await page().keyboard.type("x");
    await expect.poll(() => sendButton().isDisabled()).toBe(false);
    await subject().press("Control+Enter");
    const [request] = await sent();
    // A typed bare address is named by its local part.
    expect(request).toMatchObject({ to: "anna.berg <anna.berg@example.se>", subject: "", attachments: [] });
    expect(request!.draftId).toMatch(/^compose-\d+$/);
    expect(request!.body).toContain("x");
    expect(request).not.toHaveProperty("cc");
    expect(request).not.toHaveProperty("scheduleAt");
    expect(await windows()).toEqual([]);
  });

  it.each([
    { how: "Ctrl+Enter in the body", after: [], remind: false },
    { how: "Ctrl+H in the body", after: [["snooze", "Möte"]], remind: false },
    { how: "the send button", after: [], remind: false },
    { how: "the remind menu", after: [], remind: true },
  ])("sends the written message through $how", async ({ how, after, remind }) => {
    await mount();
    await open();
    await subject().fill(" Möte ");
    await addTo("Bo Ek <bo@ek.se>");
    await win().getByRole("button", { name: "Cc", exact: true }).click();
    await win().getByRole("group", { name: "Cc", exact: true }).locator(".v2-recip-input").fill("cia@lund.se");
    await win().getByRole("group", { name: "Cc", exact: true }).locator(".v2-recip-input").press("Enter");
    await editor().click();
    await page().keyboard.type("Hej Bo");
    if (how === "Ctrl+Enter in the body") await page().keyboard.press("Control+Enter");
    else if (how === "Ctrl+H in the body") await page().keyboard.press("Control+h");
    else if (how === "the send button") await sendButton().click();
    else {
      await win().getByRole("button", { name: "Remind me if no reply" }).click();
      const first = page().getByRole("menuitem").first();
      await first.click();
    }
    const [request] = await sent();
    expect(request).toMatchObject({ to: "Bo Ek <bo@ek.se>", cc: "cia <cia@lund.se>", subject: "Möte", body: "<p>Hej Bo</p>" });
    expect(request).not.toHaveProperty("bcc");
    expect(await page().evaluate(() => window.composePage.afterSend)).toEqual(after);
    if (remind) {
      expect(request!.remindAt).toBeGreaterThan(Date.now());
      expect(logs.some((l) => l.startsWith("[ui-v2] Påminnelse satt: "))).toBe(true);
    } else expect(request).not.toHaveProperty("remindAt");
  });

  it.each([
    { what: "no To recipient", to: null, greeting: "Hej there," },
    { what: "a typed bare address", to: "anna.berg@example.se", greeting: "Hej anna.berg," },
  ])("greets with the first To name in a template: $what", async ({ to, greeting }) => {
    await mount({ snippets: [{ id: "s1", trigger: ";;hej", label: "Hälsning", body: "Hej {firstName},", bodyHtml: "<p>Hej {firstName},</p>" }] });
    await open();
    if (to) await addTo(to);
    await editor().click();
    await page().keyboard.type(";;hej");
    await page().keyboard.press("Enter");
    await expect.poll(() => editor().innerText()).toContain(greeting);
  });

  it.each([
    {
      what: "three 10 MB files in one pick add two and name the third",
      stored: 0,
      files: [["a.bin", 10 * MB], ["b.bin", 10 * MB], ["c.bin", 10 * MB]] as [string, number][],
      chips: ["a.bin", "b.bin"],
      error: 'Total size over 25 MB, "c.bin" was skipped.',
    },
    {
      what: "a restored 24 MB draft refuses a byte over the last megabyte",
      stored: 24 * MB,
      files: [["over.bin", MB + 1]] as [string, number][],
      chips: ["old.pdf"],
      error: 'Total size over 25 MB, "over.bin" was skipped.',
    },
    {
      what: "a restored 24 MB draft takes exactly one more megabyte",
      stored: 24 * MB,
      files: [["exact.bin", MB]] as [string, number][],
      chips: ["old.pdf", "exact.bin"],
      error: null,
    },
  ])("counts attachments against 25 MB: $what", async ({ stored, files, chips, error }) => {
    const attachments = stored > 0 ? [{ name: "old.pdf", mime: "application/pdf", size: stored, base64: "*" }] : [];
    await mount({ stored: stored > 0 ? [{ id: "compose-1", payload: emptyPayload({ subject: "Gammalt", attachments }), updatedAt: 10 }] : [] });
    if (stored === 0) await open();
    await win().waitFor();
    await pick(files);
    await expect.poll(chipNames, READ).toEqual(chips);
    if (error) expect(await win().getByRole("alert").textContent()).toBe(error);
    else expect(await win().getByRole("alert").count()).toBe(0);
  });

  it("comes back to where it was before zooming out, wherever it was dragged meanwhile", async () => {
    await mount();
    await open();
    const start = { x: 60, y: 54, w: 1080, h: 792 };
    expect((await windows())[0]!.position).toEqual(start);

    await win().getByRole("button", { name: "Zoom out" }).click();
    expect((await windows())[0]!.position).toEqual({ x: 240, y: 140, w: 720, h: 620 });

    const drag = async (from: [number, number], to: [number, number]) => {
      await page().mouse.move(...from);
      await page().mouse.down();
      await page().mouse.move(...to, { steps: 4 });
      await page().mouse.up();
    };
    const header = async () => {
      const box = (await win().locator(".v2-cw-title").boundingBox())!;
      return [box.x + box.width + 40, box.y + box.height / 2] as [number, number];
    };
    let [hx, hy] = await header();
    await drag([hx, hy], [hx + 200, hy + 240]);
    expect((await windows())[0]!.position).toMatchObject({ x: 440, y: 380, w: 720, h: 620 });
    // Pulled far out, the window stays 8 px inside on the right and its header 48 px above the foot.
    [hx, hy] = await header();
    await drag([hx, hy], [hx + 2000, hy + 2000]);
    expect((await windows())[0]!.position).toMatchObject({ x: 1200 - 720 - 8, y: 900 - 48 });
    const box = (await win().boundingBox())!;
    expect([box.x, box.y]).toEqual([472, 852]);

    await win().getByRole("button", { name: "Expand" }).click();
    expect((await windows())[0]!.position).toEqual(start);
  });

  it("stores a window left empty once it is filled, removes it when emptied, and stores it again", async () => {
    await mount();
    await open();
    const id = (await windows())[0]!.id;
    await page().waitForTimeout(1_800);
    expect(await rows()).toEqual([]);
    expect((await page().evaluate(() => window.composePage.calls())).filter((c) => c[0] !== "unmark")).toEqual([]);

    await subject().fill("Offert");
    await expect.poll(rows, AUTOSAVE).toEqual([expect.objectContaining({ id, account_id: "acc-cw", payload: expect.objectContaining({ subject: "Offert" }) })]);
    await subject().fill("  ");
    await expect.poll(rows, AUTOSAVE).toEqual([]);
    await editor().click();
    await page().keyboard.type("Text igen");
    await expect.poll(rows, AUTOSAVE).toEqual([expect.objectContaining({ id, payload: expect.objectContaining({ bodyHtml: "<p>Text igen</p>" }) })]);
  });

  it("sends at once after a schedule is cancelled in the header pill, and with the time when it is kept", async () => {
    await mount();
    const armSchedule = async () => {
      await subject().press("Control+Shift+Enter");
      const first = page().locator(".v2-schedule-menu").getByRole("menuitem").first();
      const label = (await first.locator("span").first().textContent())!;
      await first.click();
      return label;
    };
    const write = async () => {
      await open();
      await subject().fill("Möte");
      await addTo("bo@ek.se");
    };

    await write();
    const label = await armSchedule();
    expect(logs).toContain(`[ui-v2] Schemaläggning armerad: ${label}`);
    const pill = win().locator(".v2-cw-header .v2-rf-schedule-pill");
    expect(await pill.getAttribute("title")).toBe(`Scheduled: ${label}`);
    await pill.getByRole("button", { name: "Cancel scheduling" }).click();
    expect(await pill.count()).toBe(0);
    await subject().press("Control+Enter");
    expect(await sent()).toHaveLength(1);
    expect((await sent())[0]).not.toHaveProperty("scheduleAt");

    await write();
    await armSchedule();
    await subject().press("Control+Enter");
    const [, scheduled] = await sent();
    expect(scheduled!.scheduleAt).toBeGreaterThan(Date.now());
  });

  it("steps aside for a mailto message, and names its tab by subject, first address or \"Utkast\"", async () => {
    await mount();
    await open();
    await subject().fill("Påbörjat");
    await open(); // c with a window open
    expect(await windows()).toHaveLength(1);

    const fire = (detail: unknown) =>
      page().evaluate((d) => window.dispatchEvent(new CustomEvent("dariv-open-compose", { detail: d })), detail);
    await fire(null);
    expect(await windows()).toHaveLength(1);
    await fire({ to: [{ name: "Bo Ek", email: "bo@ek.se" }], cc: [{ name: "", email: "cia@lund.se" }], bcc: [], subject: "Från länk", bodyHtml: "<p>Hej Bo</p>" });
    expect((await windows()).map((w) => [w.minimized, w.preview])).toEqual([
      [true, "New message"],
      [false, "Från länk"],
    ]);
    await expect.poll(() => editor().innerText()).toContain("Hej Bo");
    expect(await subject().inputValue()).toBe("Från länk");
    expect(await win().getByRole("group", { name: "Cc", exact: true }).count()).toBe(1);
    expect(await win().getByRole("group", { name: "Bcc", exact: true }).count()).toBe(0);

    await fire({ to: [{ name: "Bo Ek", email: "bo@ek.se" }], cc: [], bcc: [], subject: "", bodyHtml: "" });
    await fire({ to: [], cc: [], bcc: [], subject: "", bodyHtml: "" });
    expect(await tabTexts()).toEqual(["New message", "Från länk", "bo@ek.se"]);
    expect((await windows()).map((w) => w.preview)).toEqual(["New message", "Från länk", "bo@ek.se", "Utkast"]);
    expect(await win().count()).toBe(1);
  });

  it("reopens three message drafts as windows and leaves the reply draft alone", async () => {
    const reply = { mode: "reply", original: { threadId: "t1" } };
    await mount({
      stored: [
        { id: "compose-1", accountId: "acc-gone", payload: emptyPayload({ subject: "Äldst", to: [{ name: "", email: "a@x.se" }] }), updatedAt: 100 },
        { id: "compose-2", payload: emptyPayload({ subject: "Nyast" }), updatedAt: 300 },
        { id: "compose-3", accountId: "acc-other", payload: emptyPayload({ bodyHtml: "<p>utan ämne</p>" }), updatedAt: 200 },
        { id: "rf-reply-t1", payload: emptyPayload({ reply }), updatedAt: 400 },
      ],
    });
    await expect.poll(windows).toHaveLength(3);
    expect((await windows()).map((w) => [w.id, w.minimized, w.preview, w.accountId])).toEqual([
      ["compose-2", false, "Nyast", "acc-cw"],
      ["compose-3", true, "Draft", "acc-other"],
      ["compose-1", true, "Äldst", null],
    ]);
    expect(await subject().inputValue()).toBe("Nyast");
    expect(await page().evaluate(() => window.composePage.replyRestores)).toEqual([]);
    expect(await toasts()).toEqual([{ kind: "info", title: "4 drafts restored", body: "Your started email is right where you left off.", durationMs: 5000 }]);
  });

  it("reopens the reply window on a lone reply draft with a one-draft toast", async () => {
    await mount({ stored: [{ id: "rf-forward-t9", payload: emptyPayload({ reply: { mode: "forward", original: {} } }), updatedAt: 5 }] });
    await expect.poll(() => page().evaluate(() => window.composePage.replyRestores)).toEqual(["rf-forward-t9"]);
    expect(await windows()).toEqual([]);
    expect((await toasts()).map((t) => t.title)).toEqual(["Draft restored"]);
  });

  it("closes a tab with its draft without showing it, and a click on a tab swaps the open window", async () => {
    await mount({
      stored: [
        { id: "compose-a", payload: emptyPayload({ subject: "Första" }), updatedAt: 30 },
        { id: "compose-b", payload: emptyPayload({ subject: "Andra" }), updatedAt: 20 },
        { id: "compose-c", payload: emptyPayload({ subject: "Tredje" }), updatedAt: 10 },
      ],
    });
    await expect.poll(tabTexts).toEqual(["Andra", "Tredje"]);
    await page().locator(".v2-compose-tab").filter({ hasText: "Andra" }).getByRole("button", { name: "Close draft" }).click();
    expect((await rows()).map((r) => r.id).sort()).toEqual(["compose-a", "compose-c"]);
    expect((await windows()).map((w) => [w.id, w.minimized])).toEqual([
      ["compose-a", false],
      ["compose-c", true],
    ]);

    await page().locator(".v2-compose-tab").filter({ hasText: "Tredje" }).click();
    expect(await subject().inputValue()).toBe("Tredje");
    expect(await tabTexts()).toEqual(["Första"]);
    await win().getByRole("button", { name: "Close" }).click();
    expect((await rows()).map((r) => r.id)).toEqual(["compose-a"]);
    expect(await win().count()).toBe(0);
  });

  it.skipIf(!hostd)("puts the account's signature for new mail under the body and after the text it sends", async () => {
    await mount({ accountId: "acc-sig" });
    await open();
    const preview = win().locator(".v2-signature-preview");
    await expect.poll(() => preview.innerText()).toContain("Berg & Söner");
    expect(await preview.innerHTML()).not.toContain("script");
    await addTo("bo@ek.se");
    await editor().click();
    await page().keyboard.type("Hälsningar");
    await subject().press("Control+Enter");
    const [request] = await sent();
    expect(request!.body).toMatch(/^<p>Hälsningar<\/p><div style="margin-top:16px;border-top:1px solid #e5e5e5;padding-top:12px"><p>Anna Berg<br>Berg &amp; Söner<\/p><\/div>$/);
  });

  it.each([false, true])("paints the window and the tabs bar (dark: %s)", async (dark) => {
    await mount({
      dark,
      stored: [
        { id: "compose-x", payload: emptyPayload({ subject: "Offert på takbyte", to: [{ name: "Anna Berg", email: "anna@berg.se" }], bodyHtml: "<p>Hej Anna,</p><p>Här kommer underlaget.</p>", attachments: [{ name: "offert-med-ett-mycket-långt-filnamn.pdf", mime: "application/pdf", size: 3 * MB, base64: "*" }] }), updatedAt: 9 },
        { id: "compose-y", payload: emptyPayload({ subject: "Möte på torsdag" }), updatedAt: 8 },
      ],
    });
    await expect.poll(chipNames).toEqual(["offert-med-ett-mycket-långt-filnamn.pdf"]);
    const chipWidth = (await win().locator(".v2-cw-chip").boundingBox())!.width;
    expect(chipWidth).toBeLessThanOrEqual(260);
    const paint = await win().evaluate((el) => getComputedStyle(el).backgroundColor);
    expect(paint).not.toBe("rgba(0, 0, 0, 0)");
    expect(await win().evaluate((el) => getComputedStyle(el).zIndex)).toBe("75");
    await page().screenshot({ path: join(SHOTS, `compose-window-${dark ? "dark" : "light"}.png`) });
  });
});
