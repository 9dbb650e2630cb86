// @vitest-environment node
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { bundlePage, hasChromium } from "../../../testing/pageBundle";
import type { MountOptions } from "./RichTextEditor.browserPage";
import { connectChromium } from "../../../testing/sharedChromium";

// The system clipboard is only open to a secure origin, so the page is served as localhost.
const ORIGIN = "http://localhost:4173";

describe.skipIf(!hasChromium)("rich-text editor in Chromium", { timeout: 60_000 }, () => {
  let browser: Browser;
  let context: BrowserContext;
  let page: Page;
  let built: { code: string; css: string };
  const pageErrors: string[] = [];

  beforeAll(async () => {
    [built, browser] = await Promise.all([
      bundlePage(new URL("./RichTextEditor.browserPage.tsx", import.meta.url), "editorPageBundle"),
      connectChromium(),
    ]);
    context = await browser.newContext({ permissions: ["clipboard-read", "clipboard-write"], viewport: { width: 800, height: 600 } });
    await context.route(`${ORIGIN}/**`, (route) =>
      route.fulfill({
        contentType: "text/html",
        body: `<!doctype html><html><head><style>body{margin:0}</style><style>${built.css}</style></head><body></body></html>`,
      }),
    );
    page = await context.newPage();
    page.setDefaultTimeout(30_000);
    page.on("pageerror", (error) => pageErrors.push(error.message));
  }, 120_000);

  afterAll(async () => {
    await browser?.close();
  });

  beforeEach(async () => {
    await page.goto(`${ORIGIN}/editor.html`);
    await page.addScriptTag({ content: built.code });
    await page.waitForFunction(() => window.editorPage !== undefined);
  });

  afterEach(() => {
    expect(pageErrors.splice(0)).toEqual([]);
  });

  const mount = async (options: MountOptions = {}) => {
    await page.evaluate((o) => window.editorPage.mount(o), options);
    await page.click(".v2-dariv-editor");
  };
  const html = () => page.evaluate(() => window.editorPage.handle().getHTML());
  const log = () => page.evaluate(() => window.editorPage.log);
  const setClipboard = (data: { text?: string; html?: string; image?: boolean }) =>
    page.evaluate((d) => window.editorPage.setClipboard(d), data);

  const WEB_PAGE =
    '<meta charset="utf-8"><style>p{color:red}</style><!--StartFragment--><p><b>Hello</b> <a href="https://example.com/">there</a></p>' +
    "<table><tr><th> Name </th><td></td><td>Age</td></tr><tr><td> </td></tr><tr><td>Ada</td><td>36</td></tr></table><!--EndFragment-->";
  const WEB_PAGE_TEXT = "Hello there\nName\tAge\nAda\t36";

  describe("paste", () => {
    const cases: {
      name: string;
      clipboard: { text?: string; html?: string; image?: boolean };
      marked?: boolean;
      expected: RegExp | string;
      absent?: RegExp;
    }[] = [
      { name: "two lines join with a break, no paragraph of their own", clipboard: { text: "first\r\nsecond" }, expected: "<p>first<br>second</p>" },
      { name: "a blank line makes two paragraphs", clipboard: { text: "\n  \none\n\n\ntwo\n  " }, expected: "<p>one</p><p>two</p>" },
      { name: "only blank lines insert nothing", clipboard: { text: "\n\n \n" }, expected: "<p></p>" },
      { name: "markup in plain text stays text", clipboard: { text: `<b>"x" & 'y'</b>` }, expected: `<p>&lt;b&gt;"x" &amp; 'y'&lt;/b&gt;</p>` },
      {
        name: "a web page pasted plainly keeps only its text",
        clipboard: { html: WEB_PAGE, text: WEB_PAGE_TEXT },
        expected: "<p>Hello there<br>Name\tAge<br>Ada\t36</p>",
      },
      {
        name: "a marked paste keeps bold and links and flattens a table into rows",
        clipboard: { html: WEB_PAGE, text: WEB_PAGE_TEXT },
        marked: true,
        expected:
          '<p><strong>Hello</strong> <a target="_blank" rel="noopener noreferrer" href="https://example.com/">there</a></p><p>Name Age</p><p>Ada 36</p>',
      },
      {
        name: "a marked paste drops a script link but keeps its text",
        clipboard: { html: '<p><a href="javascript:alert(1)" onclick="alert(2)">click</a> <a href="data:text/html,x">data</a></p>', text: "click data" },
        marked: true,
        expected: "<p>click data</p>",
      },
      {
        name: "marked markup the schema drops entirely falls back to the text",
        clipboard: { html: "<hr>", text: "line one\n\nline two" },
        marked: true,
        expected: "<p>line one</p><p>line two</p>",
      },
      { name: "a marked paste without HTML is the platform's plain paste", clipboard: { text: "just text" }, marked: true, expected: "<p>just text</p>" },
      {
        name: "a screenshot beside text becomes an inline image",
        clipboard: { text: "ignored text", html: "<b>ignored</b>", image: true },
        expected: /^<img src="data:image\/png;base64,[A-Za-z0-9+/=]+"><p><\/p>$|^<p><\/p><img src="data:image\/png;base64,[A-Za-z0-9+/=]+">/,
        absent: /ignored/,
      },
    ];

    it.each(cases)("$name", async ({ clipboard, marked, expected, absent }) => {
      await mount();
      await setClipboard(clipboard);
      if (marked) await page.evaluate(() => window.editorPage.armRichPaste());
      await page.keyboard.press("Control+V");
      if (clipboard.image) await page.waitForFunction(() => window.editorPage.handle().getHTML().includes("<img"));
      const result = await html();
      if (typeof expected === "string") expect(result).toBe(expected);
      else expect(result).toMatch(expected);
      if (absent) expect(result).not.toMatch(absent);
    });

    it("treats a paste more than two seconds after arming as ordinary, and the mark serves one paste only", async () => {
      await page.clock.install();
      await mount();
      await setClipboard({ html: "<p><b>bold</b></p>", text: "bold" });
      await page.evaluate(() => window.editorPage.armRichPaste());
      await page.clock.runFor(2_001);
      await page.keyboard.press("Control+V");
      expect(await html()).toBe("<p>bold</p>");

      await page.evaluate(() => window.editorPage.armRichPaste());
      await page.clock.runFor(1_500);
      await page.keyboard.press("Control+V");
      await page.keyboard.press("Control+V");
      expect(await html()).toBe("<p>bold<strong>bold</strong>bold</p>");
    });

    it("arms on Ctrl+Shift+V without handing the key to the host, and the paste that follows takes the mark", async () => {
      await mount();
      await setClipboard({ html: "<p><b>bold</b></p>", text: "bold" });
      await page.keyboard.press("Control+Shift+V");
      // This Chromium lets no page run a paste itself, so its own text-only paste follows the key.
      expect(await html()).toBe("<p>bold</p>");
      expect((await log()).keys.filter((key) => key.endsWith("V"))).toEqual([]);
      await page.keyboard.press("Control+V");
      expect(await html()).toBe("<p>boldbold</p>");
    });
  });

  describe("keys", () => {
    it.each([
      { name: "Ctrl+Enter submits", options: { withSubmit: true }, key: "Control+Enter", submits: 1, scheduled: 0, keys: [] },
      { name: "Ctrl+Shift+Enter schedules", options: { withSubmit: true, withSubmitSchedule: true }, key: "Control+Shift+Enter", submits: 0, scheduled: 1, keys: [] },
      {
        name: "Ctrl+Shift+Enter without a schedule reaches the host, never onSubmit",
        options: { withSubmit: true },
        key: "Control+Shift+Enter",
        submits: 0,
        scheduled: 0,
        keys: ["Ctrl+Shift+Enter"],
      },
      { name: "Ctrl+Enter without onSubmit reaches the host", options: {}, key: "Control+Enter", submits: 0, scheduled: 0, keys: ["Ctrl+Enter"] },
    ])("$name", async ({ options, key, submits, scheduled, keys }) => {
      await mount(options);
      await page.keyboard.type("hi");
      await page.keyboard.press(key);
      const seen = await log();
      expect({ submits: seen.submits, scheduled: seen.scheduled, keys: seen.keys.filter((k) => k.includes("Enter")) }).toEqual({
        submits,
        scheduled,
        keys,
      });
      // A consumed key leaves the text alone.
      if (submits + scheduled > 0) expect(await html()).toBe("<p>hi</p>");
    });
  });

  describe("handle", () => {
    it("reports changes except for a silent setHTML, and clearContent always reports", async () => {
      await mount({ defaultValue: "<p>start</p>" });
      await page.keyboard.type("x");
      const afterTyping = await log();
      expect(afterTyping.ready).toBe(1);
      expect(afterTyping.changes.length).toBe(1);

      await page.evaluate(() => window.editorPage.handle().setHTML("<p>quiet</p>", { silent: true }));
      expect((await log()).changes.length).toBe(1);
      expect(await html()).toBe("<p>quiet</p>");

      await page.evaluate(() => window.editorPage.handle().setHTML("<p>one<br>two</p><ul><li><p>three</p></li></ul>"));
      const loud = (await log()).changes.at(-1);
      expect(loud).toEqual({ html: "<p>one<br>two</p><ul><li><p>three</p></li></ul><p></p>", text: "one\ntwo\n\nthree\n\n" });

      const state = await page.evaluate(() => {
        const handle = window.editorPage.handle();
        handle.clearContent();
        const before = window.editorPage.log.changes.length;
        handle.clearContent();
        return { empty: handle.isEmpty(), focused: handle.isFocused(), changes: window.editorPage.log.changes.length - before };
      });
      expect(state).toEqual({ empty: true, focused: true, changes: 1 });
      expect((await log()).changes.at(-1)).toEqual({ html: "<p></p>", text: "" });
    });

    it("keeps only the schema's elements when HTML is set, so generated text cannot carry script", async () => {
      await mount();
      await page.evaluate(() =>
        window.editorPage
          .handle()
          .setHTML('<h1 onclick="alert(1)">Title</h1><script>window.hacked=1</script><p><a href="javascript:alert(1)">x</a> <a href="mailto:a@b.se">mail</a></p>'),
      );
      expect(await html()).toBe('<p>Title</p><p>x <a target="_blank" rel="noopener noreferrer" href="mailto:a@b.se">mail</a></p>');
      expect(await page.evaluate(() => (window as unknown as { hacked?: number }).hacked)).toBeUndefined();
    });
  });

  it("autolinks a typed address, and a click inside the editor opens nothing", async () => {
    await mount();
    await page.keyboard.type("see www.example.com now");
    expect(await html()).toBe('<p>see <a target="_blank" rel="noopener noreferrer" href="http://www.example.com">www.example.com</a> now</p>');
    let opened = 0;
    context.on("page", () => (opened += 1));
    await page.click(".v2-dariv-editor a");
    await page.evaluate(() => window.editorPage.frames(2));
    expect({ opened, url: page.url() }).toEqual({ opened: 0, url: `${ORIGIN}/editor.html` });
  });

  describe("toolbar", () => {
    const pressed = () =>
      page.evaluate(() =>
        Array.from(document.querySelectorAll<HTMLButtonElement>(".v2-format-btn")).map((b) => [b.title, b.getAttribute("aria-pressed")]),
      );

    it("shows eight buttons and two dividers in order, following the selection", async () => {
      await mount({ defaultValue: "<p><strong>bold</strong> plain</p><blockquote><p>quoted</p></blockquote>" });
      const layout = await page.evaluate(() =>
        Array.from(document.querySelector('[role="toolbar"]')!.children).map((c) =>
          c.tagName === "SPAN" ? "|" : `${(c as HTMLElement).title}:${(c as HTMLElement).tabIndex}`,
        ),
      );
      expect(layout).toEqual([
        "Bold (⌘B):-1",
        "Italic (⌘I):-1",
        "Underline (⌘U):-1",
        "Strikethrough:-1",
        "|",
        "Bullet list:-1",
        "Numbered list:-1",
        "|",
        "Quote:-1",
        "Link:-1",
      ]);
      expect(await page.getByRole("toolbar", { name: "Format text" }).count()).toBe(1);

      await page.getByText("bold").click();
      expect((await pressed()).filter(([, on]) => on === "true").map(([title]) => title)).toEqual(["Bold (⌘B)"]);
      await page.getByText("quoted").click();
      expect((await pressed()).filter(([, on]) => on === "true").map(([title]) => title)).toEqual(["Quote"]);

      // A press on a button keeps the selection it acts on.
      await page.getByText("plain").dblclick();
      await page.click('button[title="Italic (⌘I)"]');
      expect(await html()).toContain("<em>plain</em>");
      expect((await pressed()).find(([title]) => title === "Italic (⌘I)")?.[1]).toBe("true");

      await page.evaluate(() => window.editorPage.handle().getEditor()?.setEditable(false));
      expect(await page.evaluate(() => Array.from(document.querySelectorAll<HTMLButtonElement>(".v2-format-btn")).every((b) => b.disabled))).toBe(true);
    });

    it("links through the URL prompt: the current address proposed, a script refused, an empty answer unlinking", async () => {
      await mount({ defaultValue: "<p>word</p>" });
      const answers = ["https://a.example/", "javascript:alert(1)", ""];
      const proposed: string[] = [];
      page.on("dialog", (dialog) => {
        proposed.push(`${dialog.message()}=${dialog.defaultValue()}`);
        void dialog.accept(answers.shift());
      });
      await page.getByText("word").dblclick();
      await page.click('button[title="Link"]');
      expect(await html()).toBe('<p><a target="_blank" rel="noopener noreferrer" href="https://a.example/">word</a></p>');
      await page.click('button[title="Link"]');
      expect(await html()).toBe('<p><a target="_blank" rel="noopener noreferrer" href="https://a.example/">word</a></p>');
      // With the cursor inside the link and no selection, the whole link goes.
      await page.evaluate(() => window.editorPage.handle().getEditor()?.commands.setTextSelection(3));
      await page.click('button[title="Link"]');
      expect(await html()).toBe("<p>word</p>");
      expect(proposed).toEqual(["URL=https://", "URL=https://a.example/", "URL=https://a.example/"]);
    });
  });

  it("keeps the caret where the typing is while a composer's state re-renders on every key", async () => {
    const paragraphs = Array.from({ length: 40 }, (_, i) => `<p>line ${i} <strong>bold</strong> and a <a href="https://example.com/${i}">link</a></p>`);
    await page.evaluate((h) => window.editorPage.mount({ composerState: true, defaultValue: h }), `<blockquote>${paragraphs.join("")}</blockquote>`);
    // Into the middle of the quote, after "line 20 ".
    const at = await page.evaluate(() => {
      const editor = window.editorPage.handle().getEditor();
      if (!editor) throw new Error("no editor");
      let found = -1;
      editor.state.doc.descendants((node, pos) => {
        if (found < 0 && node.isText && node.text?.startsWith("line 20 ")) found = pos + "line 20 ".length;
      });
      editor.commands.focus();
      editor.commands.setTextSelection(found);
      return found;
    });
    // The editor takes the focus on the next animation frame: keys typed before then would go to the page.
    await page.waitForFunction(() => document.activeElement === window.editorPage.editable());
    await page.keyboard.type("new ");
    expect(await html()).toContain("<p>line 20 new <strong>bold</strong>");
    // What React reads of the focused element before each commit is the editor's own selection.
    const read = await page.evaluate(() => {
      const editable = window.editorPage.editable() as HTMLElement & { selectionStart: number; selectionEnd: number };
      return [editable.selectionStart, editable.selectionEnd];
    });
    expect(read).toEqual([at + 4, at + 4]);
  });
});
