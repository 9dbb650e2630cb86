// @vitest-environment node
/**
 * The quick reply in Chromium with the real editor, on the real host: unsent text per thread,
 * the send keys and their after-send calls, attachments and their 25 MB total, templates,
 * the AI rewrite on an empty box, the pop-out hand-over, scheduling, and the private notes.
 * Screenshots of both tabs in both palettes go to the system's temporary folder.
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
import type { QuickReplyCall, QuickReplyMountOptions } from "./QuickReply.browserPage";

const hostd = hostdPath();
const SHOTS = join(tmpdir(), "dariv-quick-reply");
const MB = 1024 * 1024;

const HELLO = { id: "s-hej", trigger: ";;hej", label: "Hälsning", body: "Hej {firstName},", bodyHtml: "<p>Hej {firstName},</p>" };

describe.skipIf(!hasChromium || !hostd)("quick reply in Chromium", { timeout: 60_000 }, () => {
  const page = useBrowserPage({
    entry: new URL("./QuickReply.browserPage.tsx", import.meta.url),
    bundle: "quickReplyPageBundle",
    ready: "quickReplyPage",
    viewport: { width: 760, height: 560 },
  });
  let host: HostdBridge;
  const logs: string[] = [];

  beforeAll(async () => {
    mkdirSync(SHOTS, { recursive: true });
    const dataDir = await migratedDataDir();
    const db = new Database(path.join(dataDir, "dariv.db"));
    db.prepare("INSERT INTO accounts (id, email, provider) VALUES ('acc-qr', 'me@example.test', 'imap')").run();
    db.close();
    host = new HostdBridge(hostd!, dataDir);
    await page().exposeFunction("__host", (name: string, argsJson: string) => host.invoke(name, argsJson));
    page().on("console", (message) => logs.push(message.text()));
  }, 120_000);

  afterAll(async () => {
    await host?.close();
  });

  const mount = async (options: QuickReplyMountOptions = {}) => {
    await page().evaluate((o) => window.quickReplyPage.mount(o), options);
    await page().locator(".v2-dariv-editor").waitFor();
  };
  const unmount = () => page().evaluate(() => window.quickReplyPage.unmount());
  const editor = () => page().locator(".v2-dariv-editor");
  const type = async (text: string) => {
    await editor().click();
    await page().keyboard.type(text);
  };
  const press = (key: string) => page().keyboard.press(key);
  // The editor lets go of the focus in the next animation frame, which a busy machine can delay.
  const editorFocused = () => page().evaluate(() => !!document.activeElement?.classList.contains("v2-dariv-editor"));
  /** The recorded calls other than focus changes. */
  const calls = async () => (await page().evaluate(() => window.quickReplyPage.calls)).filter((c: QuickReplyCall) => c[0] !== "focus");
  const file = (name: string, size: number, mimeType = "application/pdf") => ({ name, mimeType, size });
  // Built inside the page: tens of megabytes would otherwise cross the wire to it first.
  const attach = (...files: ReturnType<typeof file>[]) =>
    page().evaluate((list) => {
      const input = document.querySelector<HTMLInputElement>(".v2-reply-toolbar input[type=file]")!;
      const picked = new DataTransfer();
      for (const f of list) picked.items.add(new File([new Uint8Array(f.size).fill(7)], f.name, { type: f.mimeType }));
      input.files = picked.files;
      input.dispatchEvent(new Event("change", { bubbles: true }));
    }, files);
  const chips = () => page().locator(".v2-reply-attachment-name").allTextContents();
  const attachError = () => page().locator(".v2-reply-attach-error");

  it("keeps unsent text per thread across closing the box, and drops it once sent", async () => {
    await mount({ draftKey: "t-keep" });
    await type("Hej Anna, det låter bra.");
    await unmount();
    await mount({ draftKey: "t-other" });
    await expect.poll(() => editor().textContent()).toBe("");
    await mount({ draftKey: "t-keep" });
    await expect.poll(() => editor().textContent()).toBe("Hej Anna, det låter bra.");
    expect(await page().locator(".v2-send-main").isDisabled()).toBe(false);

    await editor().click();
    await press("Control+Enter");
    await expect.poll(calls).toEqual([["send", "<p>Hej Anna, det låter bra.</p>", null, null]]);
    expect(await editor().textContent()).toBe("");
    await mount({ draftKey: "t-keep" });
    await page().waitForTimeout(100);
    expect(await editor().textContent()).toBe("");
    expect(await page().locator(".v2-send-main").isDisabled()).toBe(true);
  });

  it("does nothing on send with a blank text and no attachments, and sends attachments alone", async () => {
    await mount({ draftKey: "t-blank" });
    await type("   ");
    await press("Control+Enter");
    await page().waitForTimeout(100);
    expect(await calls()).toEqual([]);

    await attach(file("offert.pdf", 1200));
    await expect.poll(chips).toEqual(["offert.pdf"]);
    await editor().click();
    await press("Control+Enter");
    await expect.poll(calls).toHaveLength(1);
    const [[, , , sent]] = (await calls()) as [[string, string, number | null, { id: string; filename: string; mimeType: string; size: number }[]]];
    expect(sent).toMatchObject([{ filename: "offert.pdf", mimeType: "application/pdf", size: 1200 }]);
    expect(sent[0]!.id).toMatch(/^qr-att-\d{13}-[0-9a-z]{6}$/);
    expect(await chips()).toEqual([]);
  });

  it("keeps 20 MB and skips the next 10 MB, naming it; a new pick clears the message", async () => {
    await mount({ draftKey: "t-size" });
    await attach(file("ritning.pdf", 20 * MB));
    await expect.poll(chips, { timeout: 20_000 }).toEqual(["ritning.pdf"]);
    await attach(file("bilder.zip", 10 * MB, ""), file("liten.txt", 2 * MB, "text/plain"));
    await expect.poll(() => attachError().textContent(), { timeout: 20_000 }).toBe('Total size over 25 MB, "bilder.zip" was skipped.');
    // What fits after the skipped file is still added, and counts for what comes after it.
    expect(await chips()).toEqual(["ritning.pdf", "liten.txt"]);
    expect(await attachError().getAttribute("role")).toBe("alert");
    expect(await page().locator(".v2-reply-toolbar").getByRole("button", { name: "Attach more files (2 selected)" }).count()).toBe(1);

    await attach(file("sista.txt", 3 * MB + 1, "text/plain"));
    await expect.poll(() => attachError().textContent()).toBe('Total size over 25 MB, "sista.txt" was skipped.');
    await page().getByRole("button", { name: "Remove liten.txt" }).click();
    await attach(file("sista.txt", 3 * MB, "text/plain"));
    await expect.poll(chips, { timeout: 20_000 }).toEqual(["ritning.pdf", "sista.txt"]);
    expect(await attachError().count()).toBe(0);
  });

  it.each([
    ["Control+e", "archive"],
    ["Control+h", "snooze"],
  ])("%s sends and then asks for %s, also with nothing to send", async (key, action) => {
    await mount({ draftKey: `t-${action}` });
    await type("Klart!");
    await press(key);
    await expect.poll(calls).toEqual([
      ["send", "<p>Klart!</p>", null, null],
      ["after", action],
    ]);
    await press(key);
    await expect.poll(calls).toHaveLength(3);
    expect((await calls())[2]).toEqual(["after", action]);
  });

  it("leaves with Escape without sending, and goes back with ArrowLeft at the very start", async () => {
    await mount({ draftKey: "t-esc" });
    await type("ab");
    await press("ArrowLeft");
    // One character in is not the start. The editor reads a caret move from the page a moment later.
    await page().waitForTimeout(100);
    expect(await calls()).toEqual([]);
    await press("Home");
    // Until the editor has taken the caret move, ArrowLeft stays where it is; once at the start
    // it leaves the editor, so a further press reaches nothing.
    await expect
      .poll(async () => {
        await press("ArrowLeft");
        return calls();
      })
      .toEqual([["back"]]);
    await expect.poll(editorFocused).toBe(false);

    await type("c");
    await press("Escape");
    await expect.poll(calls).toEqual([["back"], ["dismiss"]]);
    await expect.poll(editorFocused).toBe(false);
    // The text stays for the next time the box opens.
    expect((await editor().textContent())?.split("").sort().join("")).toBe("abc");
  });

  it("fills {firstName} from the reply's first name, from the ;; completion and from the menu", async () => {
    await mount({ draftKey: "t-tpl", replyTo: "Åsa", snippets: [HELLO] });
    await type(";;hej");
    await press("Enter");
    await expect.poll(() => editor().innerHTML()).toContain("<p>Hej Åsa,</p>");

    await mount({ draftKey: "t-tpl-menu", replyTo: "<b>Bo</b>", snippets: [HELLO] });
    await page().getByRole("button", { name: "Templates", exact: true }).click();
    await page().getByRole("option", { name: /Hälsning/ }).click();
    await expect.poll(() => editor().textContent()).toBe("Hej <b>Bo</b>,");
    expect(await editor().locator("b").count()).toBe(0);
  });

  it("makes no rewrite call for an empty box; with text the AI layer is asked", async () => {
    await mount({ draftKey: "t-ai" });
    const rewrite = async () => {
      await page().getByRole("button", { name: "AI rewrites tone" }).click();
      await page().getByRole("menuitem", { name: "Shorter" }).click();
    };
    const hint = page().locator(".v2-ai-inline-error");
    await rewrite();
    await page().waitForTimeout(300);
    // A call would have met the host without an AI provider and left its hint.
    expect(await hint.count()).toBe(0);
    await type("Hej");
    await rewrite();
    await expect.poll(() => hint.textContent()).toBe("No AI active, choose a provider in Settings → AI");
    expect(await editor().textContent()).toBe("Hej");
  });

  it("writes the AI draft into the box with its undo offer", async () => {
    await mount({ draftKey: "t-draft", draft: "<p>Tack, vi ses på torsdag.</p>" });
    await page().getByRole("button", { name: "AI writes draft" }).click();
    await expect.poll(() => editor().innerHTML()).toBe("<p>Tack, vi ses på torsdag.</p>");
    expect(await page().locator(".v2-ai-undo-banner").count()).toBe(1);
  });

  it("hands the HTML and the attachments to the pop-out and keeps nothing back", async () => {
    await mount({ draftKey: "t-pop", promote: true });
    await type("Fortsätt här");
    await attach(file("a.pdf", 10));
    await expect.poll(chips).toEqual(["a.pdf"]);
    const popout = page().getByRole("button", { name: "Continue in pop-out" });
    expect(await popout.getAttribute("title")).toBe("Continue in pop-out, where you can change recipients and subject");
    await popout.click();
    await expect.poll(calls).toHaveLength(1);
    const [[name, html, files]] = (await calls()) as [[string, string, { filename: string }[]]];
    expect([name, html, files.map((f) => f.filename)]).toEqual(["promote", "<p>Fortsätt här</p>", ["a.pdf"]]);
    expect(await chips()).toEqual([]);
    await mount({ draftKey: "t-pop", promote: true });
    await page().waitForTimeout(100);
    expect(await editor().textContent()).toBe("");

    await page().getByRole("button", { name: "Continue in pop-out" }).click();
    await expect.poll(calls).toEqual([["promote", "", []]]);
  });

  it("arms a schedule, sends with its time, and a click on the armed button cancels it", async () => {
    await mount({ draftKey: "t-sched" });
    await type("Senare");
    await press("Control+Shift+Enter");
    const menu = page().locator(".v2-schedule-menu");
    await menu.waitFor();
    const first = menu.getByRole("menuitem").first();
    const label = (await first.locator("span").first().textContent())!;
    logs.length = 0;
    await first.click();
    expect(await menu.count()).toBe(0);
    expect(logs).toContain(`[ui-v2] Schemaläggning armerad: ${label}`);
    const armed = page().getByRole("button", { name: `Scheduled: ${label}` });
    expect(await armed.getAttribute("title")).toBe(`Scheduled: ${label}, click to cancel`);
    expect(await page().locator(".v2-reply-schedule-badge").textContent()).toBe(label);
    await page().screenshot({ path: join(SHOTS, "quick-reply-light.png") });

    await armed.click();
    expect(await page().getByRole("button", { name: "Schedule send" }).count()).toBe(1);
    await page().getByRole("button", { name: "Schedule send" }).click();
    await menu.getByRole("menuitem").first().click();
    await editor().click();
    await press("Control+Enter");
    await expect.poll(calls).toHaveLength(1);
    const [[, , at]] = (await calls()) as [[string, string, number]];
    expect(at).toBeGreaterThan(Date.now());
  });

  it("shows the private notes on the real host, and paints both tabs in the dark palette", async () => {
    await mount({ draftKey: "t-notes", recipientsLabel: "Anna Berg", replyMode: "replyAll", promote: true, dark: true });
    await type("Hej Anna, tack för senast!");
    await attach(file("offert-2026-slutlig-version-med-bilagor.pdf", 380_000));
    await expect.poll(chips).toHaveLength(1);
    expect(await page().locator(".v2-reply-recip").textContent()).toBe("Reply all: Anna Berg");
    await page().screenshot({ path: join(SHOTS, "quick-reply-dark.png") });

    await page().getByRole("tab", { name: "Private note" }).click();
    expect(await page().locator(".v2-reply.is-note-mode .v2-reply-private-badge").textContent()).toBe("Private · never sent");
    const field = page().locator(".v2-notes-input");
    await expect.poll(() => page().evaluate(() => document.activeElement?.className)).toBe("v2-notes-input");
    await field.fill("Mejlade lön 17/6");
    await page().getByRole("button", { name: "Whole conversation" }).click();
    await field.press("Control+Enter");
    await expect.poll(() => page().locator(".v2-note-row").count(), { timeout: 10_000 }).toBe(1);
    await page().getByRole("button", { name: "Add note" }).click();
    await field.fill("Ringde Anna om offerten");
    await page().getByRole("button", { name: "Save note" }).click();
    await expect.poll(() => page().locator(".v2-note-row").count(), { timeout: 10_000 }).toBe(2);
    await page().screenshot({ path: join(SHOTS, "notes-dark.png") });

    // Writing the next note leaves the notes before it in full view: the box grows, the list does not scroll.
    await page().getByRole("button", { name: "Add note" }).click();
    await field.waitFor();
    const list = await page().locator(".v2-notes-list").evaluate((el) => ({ shown: el.clientHeight, needed: el.scrollHeight }));
    expect(list.shown).toBe(list.needed);
    await page().screenshot({ path: join(SHOTS, "notes-writing-dark.png") });

    await mount({ draftKey: "t-notes", noteMessageId: "m-2" });
    await page().getByRole("tab", { name: "Quick reply" }).waitFor();
    // The unsent text came back; the notes for another message of the thread hold only the conversation's.
    expect(await editor().textContent()).toBe("Hej Anna, tack för senast!");
    await page().getByRole("tab", { name: "Private note" }).click();
    await expect.poll(() => page().locator(".v2-note-body").allTextContents(), { timeout: 10_000 }).toEqual(["Mejlade lön 17/6"]);
    await page().getByRole("button", { name: "Edit" }).click();
    await page().screenshot({ path: join(SHOTS, "notes-light.png") });

    const look = await page().evaluate(() => {
      const style = (selector: string) => getComputedStyle(document.querySelector(selector)!);
      return { badge: style(".v2-reply-private-badge").color, editing: style(".v2-note-row.is-editing").borderTopColor, box: style(".v2-reply").backgroundColor };
    });
    // Gold marks what stays private; the note tab sits on the subtle background.
    expect(look.badge).toBe("rgb(138, 109, 27)");
    expect(look.editing).toBe("rgb(138, 109, 27)");
    expect(look.box).toBe("rgb(243, 240, 232)");
  });
});
