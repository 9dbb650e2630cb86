// @vitest-environment node
import { mkdirSync } from "node:fs";
import path from "node:path";
import Database from "better-sqlite3";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { useBrowserPage } from "../../testing/browserPage";
import { migratedDataDir } from "../../testing/dbPeers";
import { HostdBridge, hostdPath } from "../../testing/hostdBridge";
import { hasChromium } from "../../testing/pageBundle";
import type { ReplyMountOptions } from "./ReplyForwardComposer.browserPage";

const MB = 1024 * 1024;
const hostd = hostdPath();
const SHOTS = process.env.DARIV_SCREENSHOTS;
// Reading megabytes as base64 in the page takes a while.
const READ = { timeout: 10_000 };

describe.skipIf(!hasChromium)("reply window on the real editor in Chromium", { timeout: 90_000 }, () => {
  const page = useBrowserPage({
    entry: new URL("./ReplyForwardComposer.browserPage.tsx", import.meta.url),
    bundle: "replyForwardPageBundle",
    ready: "replyPage",
    viewport: { width: 1200, height: 900 },
  });

  const mount = (options: ReplyMountOptions = {}) => page().evaluate((o) => window.replyPage.mount(o), options);
  const dialog = () => page().getByRole("dialog", { name: "Reply or forward" });
  const chips = (label: string) => dialog().getByRole("group", { name: label, exact: true }).locator("[data-recip-chip]");
  const addresses = async (label: string) => {
    const row = dialog().getByRole("group", { name: label, exact: true });
    if ((await row.count()) === 0) return null;
    return row.locator("[data-recip-chip]").evaluateAll((els) => els.map((e) => e.getAttribute("title")));
  };
  const subject = () => dialog().getByRole("textbox", { name: "Subject" });
  const editor = () => dialog().locator(".v2-dariv-editor");
  const tab = (name: string) => dialog().getByRole("tab", { name, exact: true });
  const sent = () => page().evaluate(() => window.replyPage.sent);
  const store = () => page().evaluate(() => window.replyPage.store());
  const stripNames = () => dialog().locator(".v2-rf-attachments .v2-attach-chip").evaluateAll((els) => els.map((e) => (e.getAttribute("title") ?? "").split(" (")[0]));
  const alert = () => dialog().getByRole("alert").allTextContents();
  // Files made in the page: large buffers through the protocol would take seconds each.
  const pick = (files: [string, number][]) =>
    page().evaluate(
      ([list, mb]) => {
        const input = document.querySelector<HTMLInputElement>('.v2-rf-dialog input[type="file"]')!;
        const transfer = new DataTransfer();
        for (const [name, size] of list) transfer.items.add(new File([new Uint8Array(size * mb)], name));
        input.files = transfer.files;
        input.dispatchEvent(new Event("change", { bubbles: true }));
      },
      [files, MB] as const,
    );
  const typeTo = async (text: string) => {
    const input = dialog().getByRole("group", { name: "To", exact: true }).locator(".v2-recip-input");
    await input.fill(text);
    await input.press("Enter");
  };

  it("recomputes recipients and subject on every tab switch, dropping hand edits", async () => {
    await mount({ mode: "replyAll" });
    expect(await addresses("To")).toEqual(["anna@berg.se", "bo@ek.se"]);
    expect(await addresses("Cc")).toEqual(["cia@lund.se"]);
    await expect.poll(() => subject().inputValue()).toBe("SV: Offert på takbyte");

    await subject().fill("Mitt eget ämne");
    await chips("To").first().locator(".v2-recip-chip-close").click();
    await typeTo("ny@mottagare.se");
    expect(await addresses("To")).toEqual(["bo@ek.se", "ny@mottagare.se"]);

    await tab("Forward").click();
    await expect.poll(() => addresses("To")).toEqual([]);
    expect(await addresses("Cc")).toEqual([]); // shown once, never hidden again
    expect(await subject().inputValue()).toBe("VB: Offert på takbyte");

    await tab("Reply").click();
    await expect.poll(() => addresses("To")).toEqual(["anna@berg.se"]);
    expect(await subject().inputValue()).toBe("SV: Offert på takbyte");

    await tab("Reply all").click();
    await expect.poll(() => addresses("To")).toEqual(["anna@berg.se", "bo@ek.se"]);
    expect(await addresses("Cc")).toEqual(["cia@lund.se"]);
  });

  it("lists the original attachments on Forward again after a detour through Reply", async () => {
    await mount({ mode: "forward" });
    expect(await stripNames()).toEqual(["offert.pdf", "ritning.png"]);
    await dialog().locator(".v2-attach-chip").nth(1).locator("button").click();
    expect(await stripNames()).toEqual(["offert.pdf"]);
    await tab("Reply").click();
    await expect.poll(() => dialog().locator(".v2-rf-attachments").count()).toBe(0);
    await tab("Forward").click();
    await expect.poll(stripNames).toEqual(["offert.pdf", "ritning.png"]);
  });

  it("sends a forward with an empty body and carries the listed originals; a reply needs text", async () => {
    await mount({ mode: "forward" });
    await typeTo('"Doe, John" <j@x.se>');
    expect(await chips("To").locator(".v2-recip-chip-name").allTextContents()).toEqual(["Doe, John"]);
    await editor().click();
    // An autosave before the address was typed may drop the still empty draft; only the send counts.
    const callsBeforeSend = (await store()).calls.length;
    await page().keyboard.press("Control+Enter");
    await expect.poll(sent).toHaveLength(1);
    const [request] = await sent();
    expect(request).toMatchObject({
      mode: "forward",
      to: '"Doe, John" <j@x.se>',
      subject: "VB: Offert på takbyte",
      forwardOriginalAttachments: [
        { providerAttachmentId: "p1", filename: "offert.pdf", mimeType: "application/pdf" },
        { providerAttachmentId: null, filename: "ritning.png", mimeType: "image/png" },
      ],
    });
    expect(request).not.toHaveProperty("cc");
    expect(request).not.toHaveProperty("attachments");
    // The frame deletes the stored draft once the send went out; the window never does.
    expect((await store()).calls.slice(callsBeforeSend).filter((c) => c[0] === "delete")).toEqual([]);

    await mount({ mode: "reply" });
    await editor().click();
    await page().keyboard.press("Control+Enter");
    expect(await dialog().locator(".v2-send-main").isDisabled()).toBe(true);
    await page().keyboard.type("Tack!");
    await tab("Reply").click();
    await page().keyboard.press("Control+Enter"); // outside the editor, still the window's send key
    await expect.poll(sent).toHaveLength(1);
    expect((await sent())[0]).toMatchObject({ mode: "reply", to: "Anna Berg <anna@berg.se>", body: "<p>Tack!</p>" });
  });

  it("skips and names each file that would cross 25 MB, not counting the originals", async () => {
    await mount({ mode: "forward" });
    await pick([["a.bin", 15], ["b.bin", 12], ["c.bin", 9], ["d.bin", 3]]);
    await expect.poll(stripNames, READ).toEqual(["offert.pdf", "ritning.png", "a.bin", "c.bin"]);
    await expect.poll(alert).toEqual(['Total size over 25 MB, "d.bin" was skipped.']);
    await pick([["e.bin", 2]]);
    await expect.poll(alert).toEqual(['Total size over 25 MB, "e.bin" was skipped.']);
    // Removing one clears the error and makes room.
    await dialog().locator(".v2-attach-chip", { hasText: "a.bin" }).locator("button").click();
    await expect.poll(alert).toEqual([]);
    await pick([["e.bin", 2]]);
    await expect.poll(stripNames, READ).toEqual(["offert.pdf", "ritning.png", "c.bin", "e.bin"]);
  });

  it("stores nothing for an empty reply and stores typed text 1.5 s after the last key, also after an empty state", async () => {
    await page().clock.install();
    // Installed, the page's clock still follows real time; paused, it moves only when the test moves
    // it, so a keystroke that a busy machine delivers late cannot let the autosave's time run out.
    await page().clock.pauseAt(await page().evaluate(() => Date.now() + 1_000));
    try {
      await mount({ mode: "reply" });
      await editor().click();
      await page().keyboard.type("x");
      await page().keyboard.press("Backspace");
      await page().clock.runFor(1_600);
      await expect.poll(async () => (await store()).calls.map((c) => c[0])).toEqual(["unmark", "delete", "unmark"]);
      expect((await store()).rows).toEqual([]);

      await page().keyboard.type("Hej");
      await page().clock.runFor(1_400);
      await page().keyboard.type("!");
      await page().clock.runFor(1_400);
      expect((await store()).rows).toEqual([]);
      await page().clock.runFor(200);
      await expect.poll(async () => (await store()).rows).toHaveLength(1);
      const [row] = (await store()).rows;
      expect(row).toMatchObject({
        id: "rf-reply-t1",
        account_id: "acc1",
        payload: { bodyHtml: "<p>Hej!</p>", subject: "SV: Offert på takbyte", reply: { mode: "reply", original: { messageId: "m1" } } },
      });
    } finally {
      // The page serves the file's later cases, whose clock must follow real time again.
      await page().clock.resume();
    }
  });

  it("Ctrl+E without a recipient sends nothing and still asks to archive", async () => {
    await mount({ mode: "reply" });
    await chips("To").first().locator(".v2-recip-chip-close").click();
    await editor().click();
    await page().keyboard.type("Hej");
    await page().keyboard.press("Control+e");
    await expect.poll(() => page().evaluate(() => window.replyPage.afterSend)).toEqual([["archive", "SV: Offert på takbyte"]]);
    expect(await sent()).toEqual([]);
  });

  it("Escape closes the template list first, the window second", async () => {
    await mount({ mode: "reply", snippets: [{ id: "s1", trigger: ";;tack", label: "Tack", body: "Tack {firstName}!", bodyHtml: "" }] });
    await dialog().getByRole("button", { name: "Templates", exact: true }).click();
    await expect.poll(() => page().getByRole("listbox", { name: "Templates" }).count()).toBe(1);
    await page().keyboard.press("Escape");
    await expect.poll(() => page().getByRole("listbox", { name: "Templates" }).count()).toBe(0);
    expect(await page().evaluate(() => window.replyPage.closed)).toBe(0);
    await page().keyboard.press("Escape");
    await expect.poll(() => page().evaluate(() => window.replyPage.closed)).toBe(1);
  });

  it("asks the draft writer with the trimmed subject and the To addresses, and offers the button only with a writer", async () => {
    await mount({ mode: "reply" });
    expect(await dialog().getByRole("button", { name: "AI writes draft" }).count()).toBe(0);

    await mount({ mode: "replyAll", draft: "Tack, vi hörs på måndag." });
    await subject().fill("  SV: Offert på takbyte  ");
    const button = dialog().getByRole("button", { name: "AI writes draft" });
    expect(await button.getAttribute("title")).toBe("AI is writing a draft");
    await button.click();
    await expect.poll(() => editor().textContent()).toContain("Tack, vi hörs på måndag.");
    expect(await page().evaluate(() => window.replyPage.draftRequests)).toEqual([
      { subject: "SV: Offert på takbyte", recipients: ["anna@berg.se", "bo@ek.se"] },
    ]);
  });

  it("greets the first To recipient by first name in a template", async () => {
    await mount({ mode: "reply", snippets: [{ id: "s1", trigger: ";;tack", label: "Tack", body: "Tack {firstName}!", bodyHtml: "" }] });
    await editor().click();
    await page().keyboard.type(";;tack");
    await page().keyboard.press("Enter");
    await expect.poll(() => editor().textContent()).toBe("Tack Anna!");
  });

  it("focuses the text on Reply and the To field on Forward", async () => {
    const focused = () => page().evaluate(() => document.activeElement?.closest(".v2-dariv-editor, .v2-recip-row")?.className ?? null);
    await mount({ mode: "reply" });
    await expect.poll(focused).toContain("v2-dariv-editor");
    await mount({ mode: "forward" });
    await expect.poll(focused).toContain("v2-recip-row");
  });

  it("sends with the pending schedule, cancels it from the header, and reminds through the bell", async () => {
    await mount({ mode: "reply" });
    await editor().click();
    await page().keyboard.type("Hej");
    await page().keyboard.press("Control+Shift+Enter");
    const scheduleMenu = page().getByRole("menu", { name: "Schedule send" });
    await scheduleMenu.getByRole("menuitem").first().click();
    const pill = dialog().locator(".v2-rf-schedule-pill");
    await expect.poll(() => pill.count()).toBe(1);
    await pill.getByRole("button", { name: "Cancel scheduling" }).click();
    await expect.poll(() => pill.count()).toBe(0);

    await dialog().getByRole("button", { name: "Schedule send", exact: true }).click();
    await scheduleMenu.getByRole("menuitem").first().click();
    await expect.poll(() => pill.count()).toBe(1);
    await dialog().locator(".v2-send-main").click();
    await expect.poll(sent).toHaveLength(1);
    expect(typeof (await sent())[0]!.scheduleAt).toBe("number");
    expect(await pill.count()).toBe(0); // a send uses the schedule up

    await dialog().getByRole("button", { name: "Remind me if no reply" }).click();
    await page().getByRole("menu").getByRole("menuitem").first().click();
    await expect.poll(sent).toHaveLength(2);
    const second = (await sent())[1]!;
    expect(typeof second.remindAt).toBe("number");
    expect(second).not.toHaveProperty("scheduleAt");
  });

  it("drags by the header within the window's edges, but not from its buttons", async () => {
    await mount({ mode: "reply" });
    const rect = () => dialog().evaluate((el) => ({ x: el.getBoundingClientRect().left, y: el.getBoundingClientRect().top, w: el.getBoundingClientRect().width }));
    const drag = async (from: { x: number; y: number }, to: { x: number; y: number }) => {
      await page().mouse.move(from.x, from.y);
      await page().mouse.down();
      await page().mouse.move(to.x, to.y, { steps: 3 });
      await page().mouse.up();
    };
    const start = await rect();
    const title = await dialog().locator(".v2-rf-title").boundingBox();
    await drag({ x: title!.x + 5, y: title!.y + 5 }, { x: -400, y: -400 });
    expect(await rect()).toMatchObject({ x: 8, y: 8 });
    const moved = await dialog().locator(".v2-rf-title").boundingBox();
    await drag({ x: moved!.x + 5, y: moved!.y + 5 }, { x: 5000, y: 5000 });
    expect(await rect()).toMatchObject({ x: 1200 - start.w - 8, y: 900 - 48 });
    const close = await dialog().getByRole("button", { name: "Close", exact: true }).boundingBox();
    const before = await rect();
    await page().mouse.move(close!.x + 3, close!.y + 3);
    await page().mouse.down();
    await page().mouse.move(100, 100, { steps: 3 });
    await page().mouse.up();
    expect(await rect()).toEqual(before);
  });

  it.each([
    ["replyAll", "To Anna +1"],
    ["forward", "No recipients"],
  ] as const)("the minimised %s card shows its recipients", async (mode, text) => {
    await mount({ mode, minimized: true });
    const card = page().locator(".v2-rf-minimized");
    expect(await card.locator(".v2-rf-minimized-to").textContent()).toBe(text);
    expect(await dialog().isHidden()).toBe(true);
    await card.click();
    expect(await page().evaluate(() => window.replyPage.minimizeCalls)).toBe(1);
    await card.getByRole("button", { name: "Close" }).click();
    expect(await page().evaluate(() => [window.replyPage.closed, window.replyPage.minimizeCalls])).toEqual([1, 1]);
  });

  it("keeps what was typed while minimised and Escape does nothing then", async () => {
    await mount({ mode: "reply" });
    await editor().click();
    await page().keyboard.type("Utkast");
    await page().evaluate(() => window.replyPage.setMinimized(true));
    await page().keyboard.press("Escape");
    expect(await page().evaluate(() => window.replyPage.closed)).toBe(0);
    await page().evaluate(() => window.replyPage.setMinimized(false));
    await expect.poll(() => editor().textContent()).toBe("Utkast");
  });

  it.skipIf(!SHOTS).each([false, true])("paints (dark: %s)", async (dark) => {
    await mount({ mode: "replyAll", dark, seedBodyHtml: "<p>Hej Anna,</p><p>tack för offerten!</p>" });
    await expect.poll(() => editor().textContent()).toContain("tack");
    mkdirSync(SHOTS!, { recursive: true });
    const palette = dark ? "dark" : "light";
    await page().screenshot({ path: `${SHOTS}/reply-window-${palette}.png` });

    await mount({ mode: "forward", dark });
    await typeTo("dag@dal.se");
    await pick([["protokoll.docx", 1], ["stor.bin", 30]]);
    await expect.poll(alert, READ).toHaveLength(1);
    await dialog().getByRole("button", { name: "Schedule send", exact: true }).click();
    await page().getByRole("menu", { name: "Schedule send" }).getByRole("menuitem").first().click();
    await page().screenshot({ path: `${SHOTS}/forward-window-${palette}.png` });
    await page().evaluate(() => window.replyPage.setMinimized(true));
    await page().screenshot({ path: `${SHOTS}/reply-minimised-${palette}.png` });
  });
});

describe.skipIf(!hasChromium || !hostd)("reply window signatures on the real host", { timeout: 60_000 }, () => {
  const page = useBrowserPage({
    entry: new URL("./ReplyForwardComposer.browserPage.tsx", import.meta.url),
    bundle: "replyForwardPageBundle",
    ready: "replyPage",
    viewport: { width: 1200, height: 900 },
  });
  let host: HostdBridge;

  beforeAll(async () => {
    const dataDir = await migratedDataDir();
    const db = new Database(path.join(dataDir, "dariv.db"));
    db.prepare("INSERT INTO accounts (id, email, provider) VALUES ('acc1', 'me@dariv.se', 'imap')").run();
    const sign = db.prepare(
      "INSERT INTO signatures (id, account_id, name, body_html, is_default, sort_order, created_at, is_active, auto_insert) VALUES (?, 'acc1', ?, ?, ?, ?, 0, ?, ?)",
    );
    sign.run("s-work", "Jobb", '<p>Anna Berg<br>Dariv AB</p><img src="x" onerror="window.hit=1"><script>window.hit=2</script>', 1, 0, 1, "all");
    sign.run("s-home", "Privat", "<p>/Anna</p>", 0, 1, 1, "all");
    sign.run("s-old", "Gammal", "<p>old</p>", 0, 2, 0, "all");
    db.prepare("INSERT INTO contacts (id, email, display_name) VALUES ('c1', 'dag@dal.se', 'Dag Dal')").run();
    db.close();
    host = new HostdBridge(hostd!, dataDir);
    await page().exposeFunction("__host", (name: string, argsJson: string) => host.invoke(name, argsJson));
  }, 120_000);

  afterAll(async () => {
    await host?.close();
  });

  const dialog = () => page().getByRole("dialog", { name: "Reply or forward" });
  const sent = () => page().evaluate(() => window.replyPage.sent);
  const signatureButton = () => dialog().locator('.v2-rf-actions button[aria-haspopup="menu"][aria-label^="Signature"], .v2-rf-actions button[aria-label="Select signature"]');

  it("preselects the default signature, previews it sanitised and appends it at send; \"No signature\" drops it", async () => {
    await page().evaluate(() => window.replyPage.mount({ mode: "reply" }));
    await expect.poll(() => signatureButton().getAttribute("title")).toBe("Signature: Jobb");
    const preview = dialog().locator(".v2-signature-preview");
    expect(await preview.innerText()).toBe("Anna Berg\nDariv AB");
    expect(await preview.locator("script").count()).toBe(0);

    await dialog().locator(".v2-dariv-editor").click();
    await page().keyboard.type("Tack!");
    await page().keyboard.press("Control+Enter");
    await expect.poll(sent).toHaveLength(1);
    const body = (await sent())[0]!.body;
    expect(body.startsWith('<p>Tack!</p><div style="margin-top:16px;border-top:1px solid #e5e5e5;padding-top:12px"><p>Anna Berg<br>Dariv AB</p>')).toBe(true);
    expect(body.endsWith("</div>")).toBe(true);
    expect(body).not.toMatch(/script|onerror/);

    await signatureButton().click();
    expect(await page().getByRole("menuitemradio").allTextContents()).toEqual(["No signature", "Jobb", "Privat"]);
    await page().getByRole("menuitemradio", { name: "No signature" }).click();
    await expect.poll(() => signatureButton().getAttribute("title")).toBe("Select signature");
    expect(await preview.count()).toBe(0);
    await dialog().locator(".v2-dariv-editor").click();
    await page().keyboard.press("Control+Enter");
    await expect.poll(sent).toHaveLength(2);
    expect((await sent())[1]!.body).toBe("<p>Tack!</p>");
    expect(await page().evaluate(() => (window as unknown as { hit?: number }).hit)).toBeUndefined();
  });

  it("leaves an open suggestion list to Escape before closing the window", async () => {
    await page().evaluate(() => window.replyPage.mount({ mode: "reply" }));
    const input = dialog().getByRole("group", { name: "Cc", exact: true }).locator(".v2-recip-input");
    await dialog().getByRole("button", { name: "Cc", exact: true }).click();
    await input.click();
    await page().keyboard.type("da");
    const list = dialog().locator(".v2-recip-suggest");
    await expect.poll(() => list.locator(".v2-recip-suggest-item").allTextContents(), { timeout: 10_000 }).toEqual([expect.stringContaining("Dag Dal")]);
    await page().keyboard.press("Escape");
    await expect.poll(() => list.count()).toBe(0);
    expect(await page().evaluate(() => window.replyPage.closed)).toBe(0);
    await page().keyboard.press("Escape");
    await expect.poll(() => page().evaluate(() => window.replyPage.closed)).toBe(1);
  });
});
