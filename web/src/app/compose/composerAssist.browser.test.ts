// @vitest-environment node
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { useBrowserPage } from "../../testing/browserPage";
import { migratedHostd, type DbPeer } from "../../testing/dbPeers";
import { hostdPath } from "../../testing/hostdBridge";
import { hasChromium } from "../../testing/pageBundle";
import type { AiAnswer, AssistMountOptions, TemplateRow } from "./composerAssist.browserPage";

const template = (id: string, name: string, shortcut: string | null, body_html: string): TemplateRow => ({ id, name, shortcut, body_html });

const TEMPLATES = [
  template("t1", "Hälsning", "hej", "<p>Hej {firstName},</p>"),
  template("t2", "Öppet hus", null, "<p>Välkommen på öppet hus!</p>"),
  template("t3", "Kontrakt", "avtal", "<p>Avtalet är bifogat.</p>"),
  template("t4", "Tack", "tack", "<p>Tack så mycket!</p>"),
];
const PLAIN = [{ id: "p1", trigger: ";;rader", label: "Två stycken", body: "Rad ett\n\nRad två", bodyHtml: "" }];
const LABELS = ["Hälsning", "Öppet hus", "Kontrakt", "Tack", "Två stycken"];

describe.skipIf(!hasChromium)("composer helpers on the real editor in Chromium", { timeout: 90_000 }, () => {
  const page = useBrowserPage({
    entry: new URL("./composerAssist.browserPage.tsx", import.meta.url),
    bundle: "composerAssistPageBundle",
    ready: "assistPage",
    viewport: { width: 900, height: 700 },
  });

  async function mount(options: AssistMountOptions = {}): Promise<void> {
    await page().evaluate((o) => window.assistPage.mount(o), { templates: TEMPLATES, plainSnippets: PLAIN, ...options });
    await page().click(".v2-dariv-editor");
  }
  const type = (text: string) => page().keyboard.type(text);
  const press = (key: string) => page().keyboard.press(key);
  const state = () => page().evaluate(() => window.assistPage.state());
  const html = () => page().evaluate(() => window.assistPage.html());
  const listRows = () => page().locator('[role="listbox"] [role="option"]').allTextContents();
  const answer = (a: AiAnswer, hold = false) => page().evaluate(([x, h]) => window.assistPage.answer(x, h), [a, hold] as const);
  const aiCalls = () => page().evaluate(() => window.assistPage.aiCalls);
  const rewrite = async (label: string) => {
    await page().click("#rewrite");
    await page().getByRole("menuitem", { name: label, exact: true }).click();
  };
  const banner = () => page().locator(".v2-ai-undo-banner");

  describe("snippet autocomplete", () => {
    it("opens on the two semicolons and narrows by label or trigger in any letter case", async () => {
      await mount();
      await type(";;");
      await expect.poll(state).toMatchObject({ open: true, query: "", rows: LABELS });
      await type("TA");
      // "Kontrakt" by its trigger only, "Tack" by its label and trigger.
      await expect.poll(state).toMatchObject({ open: true, query: "TA", rows: ["Kontrakt", "Tack"] });
      expect(await listRows()).toEqual(["Kontrakt;;avtal", "Tack;;tack"]);
    });

    it.each([
      ["a letter outside A–Z", "ö"],
      ["a blank", " "],
    ])("closes on %s after the trigger", async (_case, key) => {
      await mount();
      await type(";;ta");
      await expect.poll(state).toMatchObject({ open: true });
      await type(key);
      await expect.poll(state).toMatchObject({ open: false, query: null });
      expect(await page().locator('[role="listbox"]').count()).toBe(0);
    });

    it("closes a triggered list on a selection, but keeps one opened by hand", async () => {
      await mount();
      await type("x ;;ta");
      await expect.poll(state).toMatchObject({ open: true });
      await press("Shift+ArrowLeft");
      await expect.poll(state).toMatchObject({ open: false, query: null });

      await mount();
      await page().click("#templates");
      await expect.poll(state).toMatchObject({ open: true, query: null });
      await page().click(".v2-dariv-editor");
      await type("hej");
      await press("Shift+ArrowLeft");
      await expect.poll(html).toBe("<p>hej</p>");
      expect(await state()).toMatchObject({ open: true, query: null, rows: LABELS });
    });

    it("moves the highlight within the list, keeps it while the count stays and pulls it in when the count drops", async () => {
      await mount();
      await type(";;");
      for (const [key, index] of [
        ["ArrowDown", 1],
        ["End", 4],
        ["ArrowDown", 4],
        ["ArrowUp", 3],
        ["Home", 0],
        ["ArrowUp", 0],
        ["End", 4],
      ] as const) {
        await press(key);
        await expect.poll(state).toMatchObject({ activeIdx: index });
      }
      // Five rows to two: the highlight lands on the last row that is left.
      await type("ta");
      await expect.poll(state).toMatchObject({ rows: ["Kontrakt", "Tack"], activeIdx: 1 });
      await type("c");
      await expect.poll(state).toMatchObject({ rows: ["Tack"], activeIdx: 0 });
      await press("Tab");
      await expect.poll(html).toBe("<p>Tack så mycket!</p>");
      expect(await state()).toMatchObject({ open: false, query: null, activeIdx: 0 });
    });

    it("replaces the whole trigger with the personalised snippet, keeping the caret in the editor", async () => {
      await mount({ firstName: "Anna" });
      await type(";;hej");
      await expect.poll(state).toMatchObject({ rows: ["Hälsning"] });
      await press("Enter");
      await expect.poll(html).toBe("<p>Hej Anna,</p>");
      await type("!");
      await expect.poll(html).toBe("<p>Hej Anna,!</p>");
    });

    it("inserts a two-paragraph plain snippet as one paragraph with two line breaks", async () => {
      await mount();
      await type(";;rader");
      await press("Enter");
      await expect.poll(html).toBe("<p>Rad ett<br><br>Rad två</p>");
    });

    it("inserts a hostile first name as text", async () => {
      const name = "<img src=x onerror=alert(1)>";
      await mount({ firstName: name });
      await type(";;hej");
      await press("Enter");
      await expect.poll(html).toBe("<p>Hej &lt;img src=x onerror=alert(1)&gt;,</p>");
      expect(await page().locator(".v2-dariv-editor img").count()).toBe(0);
      expect(await page().locator(".v2-dariv-editor").textContent()).toBe(`Hej ${name},`);
    });

    it("leaves Enter to the editor when nothing matches", async () => {
      await mount();
      await type(";;zzz");
      await expect.poll(state).toMatchObject({ open: true, rows: [] });
      expect(await page().locator('[role="listbox"]').textContent()).toBe("No template matches ;;zzz.");
      await press("Enter");
      await expect.poll(html).toBe("<p>;;zzz</p><p></p>");

      // A list opened by hand without templates stays open over the new line.
      await mount({ templates: [], plainSnippets: [] });
      await page().click("#templates");
      await page().click(".v2-dariv-editor");
      await type("a");
      await press("Enter");
      await expect.poll(html).toBe("<p>a</p><p></p>");
      expect(await state()).toMatchObject({ open: true });
      expect(await page().locator('[role="listbox"]').textContent()).toBe("No templates yet.");
    });

    it("leaves keys with Ctrl or Alt, and Escape closes the list", async () => {
      await mount();
      await type(";;");
      await press("Control+End");
      await press("Alt+ArrowDown");
      await expect.poll(state).toMatchObject({ open: true, activeIdx: 0 });
      await press("Escape");
      await expect.poll(state).toMatchObject({ open: false, query: null });
      expect(await html()).toBe("<p>;;</p>");
    });

    it("inserts a row chosen with the mouse where the trigger was typed", async () => {
      await mount();
      await type("Hi ;;a");
      await expect.poll(state).toMatchObject({ rows: ["Kontrakt", "Tack", "Två stycken"], activeIdx: 0 });
      await page().getByRole("option", { name: /Tack/ }).hover();
      await expect.poll(state).toMatchObject({ activeIdx: 1 });
      const look = await page().evaluate(() => {
        const list = document.querySelector('[role="listbox"]')!;
        const [first, second] = [...list.querySelectorAll('[role="option"]')].map((row) => getComputedStyle(row).backgroundColor);
        return { width: list.getBoundingClientRect().width, first, second };
      });
      // The active row stands out from the others.
      expect(look.width).toBe(280);
      expect(look.second).not.toBe(look.first);
      await page().getByRole("option", { name: /Tack/ }).click();
      await expect.poll(html).toBe("<p>Hi </p><p>Tack så mycket!</p>");
      expect(await state()).toMatchObject({ open: false });
    });
  });

  describe("AI rewrite, draft and undo", () => {
    // The real AI layer reads its settings from a real host: a fresh database, so no provider.
    const hostd = hostdPath();
    let host: DbPeer | undefined;
    beforeAll(async () => {
      if (!hostd) return;
      host = await migratedHostd(hostd);
      const bridge = host.bridge;
      await page().exposeFunction("__host", (name: string, argsJson: string) => bridge.invoke(name, argsJson));
    }, 60_000);
    afterAll(async () => {
      await host?.close();
    });

    const ORIGINAL = "<p>Hej Anna,</p><p>Jag <strong>undrar</strong> om vi kan ses på torsdag?</p>";

    it("rewrites shorter, offers the undo, and Undo restores the exact HTML", async () => {
      await mount({ defaultValue: ORIGINAL });
      await answer({ text: "<p>Ses torsdag?</p>" }, true);
      await rewrite("Shorter");
      await expect.poll(aiCalls).toEqual([["retone", ORIGINAL, "shorter"]]);
      // While it runs the button is busy and the open menu marks the running mode.
      expect(await page().locator("#rewrite").isDisabled()).toBe(true);
      await page().evaluate(() => window.assistPage.release());
      await expect(banner().textContent()).resolves.toContain("AI förkortade texten");
      expect(await html()).toBe("<p>Ses torsdag?</p>");
      await page().getByRole("button", { name: "Undo AI change" }).click();
      expect(await html()).toBe(ORIGINAL);
      expect(await banner().count()).toBe(0);
    });

    it("marks the running mode in the menu", async () => {
      await mount({ defaultValue: ORIGINAL, keepMenu: true });
      await answer({ text: "<p>x</p>" }, true);
      await page().click("#rewrite");
      await page().getByRole("menuitem", { name: "Friendlier" }).click();
      const rows = page().getByRole("menuitem");
      expect(await rows.allTextContents()).toEqual(["Fix typos", "Friendlier …", "More formal", "Shorter", "Longer", "Straight to the point"]);
      expect(await rows.evaluateAll((els) => els.every((el) => (el as HTMLButtonElement).disabled))).toBe(true);
      await page().evaluate(() => window.assistPage.release());
      await expect.poll(() => banner().textContent()).toContain("AI gjorde texten vänligare");
    });

    it("fixes typos through the proofreader", async () => {
      await mount({ defaultValue: "<p>Hje</p>" });
      await answer({ text: "<p>Hej</p>" });
      await rewrite("Fix typos");
      await expect.poll(() => banner().textContent()).toContain("AI rättade stavfel");
      expect(await aiCalls()).toEqual([["proofreadText", "<p>Hje</p>"]]);
    });

    it("withdraws the offer after sixty seconds, and at once on the next typed character", async () => {
      await mount({ defaultValue: ORIGINAL });
      await page().clock.install();
      await answer({ text: "<p>Kort</p>" });
      await rewrite("Shorter");
      await expect.poll(() => banner().count()).toBe(1);
      await page().clock.runFor(59_000);
      expect(await banner().count()).toBe(1);
      await page().clock.runFor(1_000);
      await expect.poll(() => banner().count()).toBe(0);

      await answer({ text: "<p>Längre text</p>" });
      await rewrite("Longer");
      await expect.poll(() => banner().count()).toBe(1);
      await page().click(".v2-dariv-editor");
      await type("x");
      await expect.poll(() => banner().count()).toBe(0);
    });

    it.each([
      ["an empty body", "<p></p>", { text: "<p>x</p>" }, 0],
      ["a body of blanks", "<p>   </p>", { text: "<p>x</p>" }, 0],
      ["a blank answer", ORIGINAL, { text: "  " }, 1],
      ["an unchanged answer", ORIGINAL, { text: ORIGINAL }, 1],
    ])("changes nothing and offers nothing for %s", async (_case, body, reply, calls) => {
      await mount({ defaultValue: body });
      const before = await html();
      await answer(reply as AiAnswer);
      await rewrite("Shorter");
      await expect.poll(async () => (await aiCalls()).length).toBe(calls);
      await expect.poll(() => page().locator("#rewrite").isDisabled()).toBe(false);
      expect(await html()).toBe(before);
      expect(await banner().count()).toBe(0);
    });

    it("parses what the model answers, so script and handlers never reach the editor", async () => {
      await mount({ defaultValue: ORIGINAL });
      await answer({ text: '<p onclick="steal()">Hej</p><script>steal()</script><a href="javascript:steal()">länk</a>' });
      await rewrite("More formal");
      await expect.poll(() => banner().count()).toBe(1);
      const result = await html();
      expect(result).not.toMatch(/script|onclick|javascript:/i);
      expect(result).toContain("Hej");
    });

    it("adds a draft below existing text after an empty paragraph, and Undo removes it", async () => {
      await mount({ defaultValue: "<p>Hej Anna,</p>" });
      await answer({ text: "<p>Här är offerten.</p>" });
      await page().click("#draft");
      await expect.poll(html).toBe("<p>Hej Anna,</p><p></p><p>Här är offerten.</p>");
      expect(await page().evaluate(() => window.assistPage.draftRequests)).toEqual([{ subject: "Offert", recipients: ["anna@example.com"] }]);
      await expect.poll(() => banner().textContent()).toContain("AI skrev ett utkast");
      await page().getByRole("button", { name: "Undo AI change" }).click();
      expect(await html()).toBe("<p>Hej Anna,</p>");
    });

    it("writes a draft into an empty body without a leading empty paragraph, once per click", async () => {
      await mount();
      await answer({ text: "<p>Utkast</p>" }, true);
      await page().evaluate(() => {
        void window.assistPage.runDraft();
        void window.assistPage.runDraft();
      });
      expect(await page().locator("#draft").isDisabled()).toBe(true);
      await page().evaluate(() => window.assistPage.release());
      await expect.poll(html).toBe("<p>Utkast</p>");
      expect(await aiCalls()).toEqual([["draft"]]);
      await page().locator(".v2-ai-undo-dismiss").click();
      expect(await banner().count()).toBe(0);
      expect(await html()).toBe("<p>Utkast</p>");
    });

    it.skipIf(!hostd)("shows the settings hint without an AI provider, and a click hides it", async () => {
      await mount({ defaultValue: ORIGINAL, realAi: true });
      await rewrite("Shorter");
      const error = page().locator("#rewrite-error .v2-ai-inline-error");
      await expect.poll(() => error.textContent()).toBe("No AI active, choose a provider in Settings → AI");
      expect(await error.getAttribute("role")).toBe("alert");
      expect(await error.getAttribute("title")).toBe("Click to hide");
      await error.click();
      expect(await error.count()).toBe(0);
      expect(await html()).toBe(ORIGINAL);
    });

    it("shows any other failure's own text under its button, and a new attempt clears it", async () => {
      await mount({ defaultValue: "<p>Hej</p>" });
      await answer({ fail: "rate limited" });
      await page().click("#draft");
      const error = page().locator("#draft-error .v2-ai-inline-error");
      await expect.poll(() => error.textContent()).toBe("rate limited");
      expect(await html()).toBe("<p>Hej</p>");
      await answer({ text: "<p>Ny</p>" }, true);
      await page().click("#draft");
      await expect.poll(() => error.count()).toBe(0);
      await page().evaluate(() => window.assistPage.release());
      await expect.poll(html).toBe("<p>Hej</p><p></p><p>Ny</p>");
    });
  });
});
