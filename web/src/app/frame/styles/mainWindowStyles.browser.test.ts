// @vitest-environment node
import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { chromium, type Browser, type Page } from "playwright-core";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { STACKING, stackingProperty, type StackingLevel } from "./stacking";

const executablePath = process.env.CHROMIUM ?? "/usr/bin/chromium";

// The sheet as the application ships it: Vite's CSS pipeline, lowered for Chromium 102 and minified.
async function compiledSheet(): Promise<string> {
  const out = await build({
    configFile: false,
    logLevel: "silent",
    build: {
      write: false,
      target: "chrome102",
      cssTarget: "chrome102",
      cssMinify: true,
      lib: { entry: fileURLToPath(new URL("./index.ts", import.meta.url)), formats: ["es"], fileName: "styles" },
    },
  });
  const result = Array.isArray(out) ? out[0] : out;
  if (!result || !("output" in result)) throw new Error("unexpected build result");
  const sheet = result.output.find((o) => o.type === "asset" && o.fileName.endsWith(".css"));
  if (!sheet || sheet.type !== "asset") throw new Error("the build produced no style sheet");
  return String(sheet.source);
}

function rgb(hex: string): string {
  const n = Number.parseInt(hex.slice(1), 16);
  return `rgb(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255})`;
}

const LIGHT = { bg: rgb("#FAFAF7"), subtle: rgb("#F3F0E8"), elevated: rgb("#FFFFFF"), accent: rgb("#B4522A") };
const DARK = { bg: rgb("#0E0F0C"), elevated: rgb("#15181B") };

describe.skipIf(!existsSync(executablePath))("main-window style sheet in Chromium", { timeout: 30_000 }, () => {
  let browser: Browser;
  let shared: Page;
  let css: string;

  beforeAll(async () => {
    [css, browser] = await Promise.all([
      compiledSheet(),
      // Scroll bars are part of what the sheet styles, so keep them in the headless view.
      chromium.launch({ executablePath, args: ["--no-sandbox"], ignoreDefaultArgs: ["--hide-scrollbars"] }),
    ]);
    // One page for the whole file: a new page costs far more than a new document.
    shared = await browser.newPage();
  }, 60_000);

  afterAll(async () => {
    await browser?.close();
  });

  async function open(body: string, viewport = { width: 1024, height: 768 }): Promise<Page> {
    const page = shared;
    await page.setViewportSize(viewport);
    await page.emulateMedia({ colorScheme: "light" });
    // Park the pointer in a corner so the last test's hover does not carry over.
    await page.mouse.move(viewport.width - 1, viewport.height - 1);
    await page.setContent(
      `<!doctype html><html><head><style>html,body{height:100%;margin:0}</style><style>${css}</style></head>` +
        `<body>${body}</body></html>`,
    );
    return page;
  }

  // One round trip for a table of [selector, property] pairs.
  async function stylesOf(page: Page, rows: readonly (readonly [string, string, ...unknown[]])[]): Promise<string[]> {
    return page.evaluate(
      (pairs) => pairs.map(([sel, prop]) => getComputedStyle(document.querySelector(sel)!).getPropertyValue(prop)),
      rows.map(([sel, prop]) => [sel, prop] as const),
    );
  }

  const ROOT = `data-ui="v2" style="position:fixed;inset:0;z-index:40"`;

  async function styleOf(page: Page, selector: string, property: string, pseudo?: string): Promise<string> {
    return page.$eval(
      selector,
      (el, [prop, pseudoElt]) => getComputedStyle(el, pseudoElt ?? null).getPropertyValue(prop as string),
      [property, pseudo] as const,
    );
  }

  describe("tokens", () => {
    // token, light, dark (null: the same in both)
    const PALETTE: [string, string, string | null][] = [
      ["--v2-bg", "#FAFAF7", "#0E0F0C"],
      ["--v2-bg-subtle", "#F3F0E8", "#16181A"],
      ["--v2-bg-hover", "#EFEBE0", "#1C1E1F"],
      ["--v2-bg-selected", "#E8E1CF", "#24272A"],
      ["--v2-bg-elevated", "#FFFFFF", "#15181B"],
      ["--v2-bg-prior", "#FCFCFA", "#121413"],
      ["--v2-text", "#1A1A1A", "#E8E8E4"],
      ["--v2-text-muted", "#56564E", "#A8A8A0"],
      ["--v2-text-dim", "#8A8A82", "#6A6A64"],
      ["--v2-line", "#E3DFD3", "#2A2C2E"],
      ["--v2-line-strong", "#C9C3B2", "#3A3D40"],
      ["--v2-accent", "#B4522A", "#D27A52"],
      ["--v2-accent-soft", "rgba(180, 82, 42, 0.08)", "rgba(210, 122, 82, 0.12)"],
      ["--v2-accent-strong", "#7A4A2E", "#E8A584"],
      ["--v2-note-gold", "#8A6D1B", "#C9A86A"],
      ["--v2-danger", "#9E2B2B", null],
      ["--v2-warning", "#8A6D1B", null],
      ["--v2-success", "#3F6B45", null],
    ];
    const expected = (value: string) => (value.startsWith("#") ? rgb(value) : value);

    it("both palettes carry the listed colours, and the two borrowed names stay undefined", async () => {
      const page = await open(`<div id="root" ${ROOT}></div>`);
      const read = (dark: boolean) =>
        page.evaluate(
          ([names, dark]) => {
            const root = document.getElementById("root")!;
            root.classList.toggle("v2-dark", dark);
            const probe = root.appendChild(document.createElement("i"));
            const out: Record<string, string> = {};
            for (const name of names) {
              probe.style.color = `var(${name})`;
              out[name] = getComputedStyle(probe).color;
            }
            probe.remove();
            return out;
          },
          [PALETTE.map(([name]) => name), dark] as const,
        );
      const light = await read(false);
      const dark = await read(true);
      for (const [name, l, d] of PALETTE) {
        expect([name, light[name]]).toEqual([name, expected(l)]);
        expect([name, dark[name]]).toEqual([name, expected(d ?? l)]);
      }
      for (const name of ["--v2-bg-active", "--v2-surface-2"]) expect(await styleOf(page, "#root", name)).toBe("");
      expect(await styleOf(page, "#root", "--v2-font")).toMatch(/^Inter, -apple-system, BlinkMacSystemFont/);
      expect(await styleOf(page, "#root", "--v2-font-mono")).toMatch(/^"JetBrains Mono", ui-monospace/);
    });

    it("v2-dark switches the root at once, never the system scheme, and reaches only scoped elements", async () => {
      const page = await open(`
        <div id="root" ${ROOT}><div id="pop" class="v2-popover">in the window</div></div>
        <div id="outside" class="v2-popover v2-dark">no scope</div>
        <div class="v2-scope"><div id="scoped" class="v2-popover">light dialog</div></div>
        <div class="v2-scope v2-dark"><div id="scoped-dark" class="v2-popover">dark dialog</div></div>`);
      // The sheet must not follow the system setting by itself.
      await page.emulateMedia({ colorScheme: "dark" });
      await page.evaluate(() => ((window as unknown as { marker: number }).marker = 1));
      const snapshot = () =>
        page.evaluate(() => {
          const s = (id: string) => getComputedStyle(document.getElementById(id)!);
          return {
            root: s("root").backgroundColor,
            rootText: s("root").color,
            pop: s("pop").backgroundColor,
            popShadow: s("pop").boxShadow,
            outside: s("outside").backgroundColor,
            outsideToken: s("outside").getPropertyValue("--v2-bg"),
            scoped: s("scoped").backgroundColor,
            scopedDark: s("scoped-dark").backgroundColor,
          };
        });
      expect(await snapshot()).toEqual({
        root: LIGHT.bg,
        rootText: rgb("#1A1A1A"),
        pop: LIGHT.elevated,
        popShadow: "rgba(0, 0, 0, 0.12) 0px 8px 24px 0px",
        outside: "rgba(0, 0, 0, 0)",
        outsideToken: "",
        scoped: LIGHT.elevated,
        scopedDark: DARK.elevated,
      });
      await page.evaluate(() => document.getElementById("root")!.classList.add("v2-dark"));
      expect(await snapshot()).toEqual({
        root: DARK.bg,
        rootText: rgb("#E8E8E4"),
        pop: DARK.elevated,
        popShadow: "rgba(0, 0, 0, 0.5) 0px 8px 24px 0px",
        outside: "rgba(0, 0, 0, 0)",
        outsideToken: "",
        scoped: LIGHT.elevated,
        scopedDark: DARK.elevated,
      });
      expect(await page.evaluate(() => (window as unknown as { marker?: number }).marker)).toBe(1);
    });

    it("the stacking ladder is one set of numbers for the sheet and for code", async () => {
      const page = await open(`<div id="root" ${ROOT}>
        <div class="v2-split-handle"></div><div class="v2-undo-bar"></div><div class="v2-zen"></div>
        <div class="v2-recip-suggest"></div><div class="v2-settings-backdrop"></div>
        <div class="v2-settings-confirm-backdrop"></div><div class="v2-support-dock"></div>
        <div class="v2-ctx-menu"></div><div class="v2-popout-backdrop"></div>
        <div class="v2-toast-stack"></div><div class="v2-confetti-container"></div>
        <div class="v2-support-dock"><div class="v2-support-attach-overlay"></div></div>
        <div class="v2-ai-reclassify-row"><div class="v2-ai-inline-error"></div></div></div>
        <div class="v2-scope-backdrop"></div><div class="v2-addacc-backdrop"></div>`);
      const levels = Object.keys(STACKING) as StackingLevel[];
      const published = await page.evaluate(
        (names) => names.map((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim()),
        levels.map(stackingProperty),
      );
      expect(Object.fromEntries(levels.map((l, i) => [l, Number(published[i])]))).toEqual(STACKING);

      const classes: [string, StackingLevel][] = [
        [".v2-support-attach-overlay", "supportAttachOverlay"],
        [".v2-split-handle", "splitHandle"],
        [".v2-ai-inline-error", "aiInlineError"],
        [".v2-undo-bar", "undoBar"],
        [".v2-recip-suggest", "recipientSuggestions"],
        [".v2-zen", "zen"],
        [".v2-settings-backdrop", "settingsDialog"],
        [".v2-settings-confirm-backdrop", "settingsConfirm"],
        [".v2-support-dock", "supportDock"],
        [".v2-addacc-backdrop", "addAccountDialog"],
        [".v2-ctx-menu", "contextMenu"],
        [".v2-popout-backdrop", "popoutBackdrop"],
        [".v2-scope-backdrop", "syncScopePicker"],
        [".v2-toast-stack", "toastStack"],
        [".v2-confetti-container", "confetti"],
      ];
      const zIndex = await stylesOf(page, classes.map(([selector]) => [selector, "z-index"] as const));
      expect(classes.map(([selector], i) => [selector, zIndex[i]])).toEqual(
        classes.map(([selector, level]) => [selector, String(STACKING[level])]),
      );
    });
  });

  describe("base rules", () => {
    it("the root sets type and box, its scroll bars are 8 px, and a scope outside takes the type only", async () => {
      const page = await open(`
        <div id="root" ${ROOT}>
          <div id="scroller" style="width:100px;height:100px;overflow:scroll"><div style="height:400px"></div></div>
          <div id="child" style="width:100px;padding:10px;border:2px solid"></div>
        </div>
        <div id="scope" class="v2-scope" style="width:50px">dialog</div>`);
      expect(
        await page.evaluate(() => {
          const s = (id: string) => getComputedStyle(document.getElementById(id)!);
          const scroller = document.getElementById("scroller")!;
          return {
            font: [s("root").fontSize, s("root").lineHeight, s("root").overflow, s("root").getPropertyValue("-webkit-font-smoothing")],
            family: s("root").fontFamily.split(",")[0],
            childWidth: document.getElementById("child")!.getBoundingClientRect().width,
            scrollbar: [scroller.offsetWidth - scroller.clientWidth, scroller.offsetHeight - scroller.clientHeight],
            scope: [s("scope").fontSize, s("scope").color, s("scope").backgroundColor],
          };
        }),
      ).toEqual({
        font: ["13.5px", "20.25px", "hidden", "antialiased"],
        family: "Inter",
        childWidth: 100,
        scrollbar: [8, 8],
        scope: ["13.5px", rgb("#1A1A1A"), "rgba(0, 0, 0, 0)"],
      });
    });

    it("keyboard focus draws the accent ring except on rows, tabs, the search field, editors and compose fields", async () => {
      const page = await open(`<div id="root" ${ROOT}>
        <button id="button" class="v2-btn">Archive</button>
        <div id="row" class="v2-thread-row" tabindex="0">thread</div>
        <button id="tab" class="v2-view-tab">Inbox</button>
        <input id="search" class="v2-search-input">
        <div id="editor" class="v2-editor-content" contenteditable="true"></div>
        <div id="composer" class="v2-dariv-editor" contenteditable="true"></div>
        <input id="subject" class="v2-compose-subject-input">
        <input id="recipient" class="v2-recip-input">
        <div id="chip" class="v2-chip" tabindex="0">chip</div></div>`);
      const ring = { outline: `${LIGHT.accent} solid 2px`, offset: "2px", radius: "3px", visible: true };
      const none = { outline: expect.stringContaining("none"), offset: expect.any(String), radius: expect.any(String), visible: true };
      const order: [string, object][] = [
        ["button", ring],
        ["row", none],
        ["tab", none],
        ["search", none],
        ["editor", none],
        ["composer", none],
        ["subject", none],
        ["recipient", none],
        ["chip", ring],
      ];
      for (const [id, expected] of order) {
        await page.keyboard.press("Tab");
        const seen = await page.evaluate(() => {
          const el = document.activeElement as HTMLElement;
          const s = getComputedStyle(el);
          return {
            id: el.id,
            outline: `${s.outlineColor} ${s.outlineStyle} ${s.outlineWidth}`,
            offset: s.outlineOffset,
            radius: s.borderTopLeftRadius,
            visible: el.matches(":focus-visible"),
          };
        });
        expect(seen).toEqual({ id, ...expected });
      }
      // A pointer press focuses the button without the ring.
      await page.click("#button");
      expect(await styleOf(page, "#button", "outline-style")).toBe("none");
    });

    it.each([
      [720, false],
      [721, true],
    ])("at a window width of %i px the search hint shows: %s", async (width, shown) => {
      const page = await open(
        `<div ${ROOT}><div class="v2-search-field"><input class="v2-search-input"><span id="hint" class="v2-search-hint"><kbd class="v2-kbd">/</kbd></span></div></div>`,
        { width, height: 400 },
      );
      expect(await page.$eval("#hint", (el) => el.getBoundingClientRect().width > 0)).toBe(shown);
      expect((await styleOf(page, "#hint", "display")) === "none").toBe(!shown);
    });
  });

  describe("component families", () => {
    it("an input outside any scope is white with a light grey border that darkens on hover", async () => {
      const page = await open(`<input id="field" class="v2-input"><input id="other" class="v2-input">`);
      const look = () =>
        page.$eval("#field", (el) => {
          const s = getComputedStyle(el);
          return {
            background: s.backgroundColor,
            border: [s.borderTopColor, s.borderRightColor, s.borderBottomColor, s.borderLeftColor],
            width: s.borderTopWidth,
          };
        });
      const grey = "rgba(0, 0, 0, 0.12)";
      expect(await look()).toEqual({ background: "rgb(255, 255, 255)", border: [grey, grey, grey, grey], width: "1px" });
      await page.hover("#field");
      await page.waitForTimeout(150);
      expect((await look()).border[0]).toBe("rgba(0, 0, 0, 0.18)");
    });

    it("a mail image wider than the pane is scaled to it, over the message's own width", async () => {
      const wide = `data:image/svg+xml,${encodeURIComponent(
        '<svg xmlns="http://www.w3.org/2000/svg" width="1200" height="300"><rect width="1200" height="300" fill="red"/></svg>',
      )}`;
      const page = await open(`<div ${ROOT}>
        <div class="v2-mailview-body" style="width:500px;height:600px">
          <div class="v2-msg"><div id="body" class="v2-mail-body">
            <img id="img" src="${wide}" width="1200" height="300" style="width:1200px;max-width:none">
          </div></div>
        </div></div>`);
      await page.waitForFunction(() => (document.getElementById("img") as HTMLImageElement).complete);
      const sizes = await page.evaluate(() => ({
        body: document.getElementById("body")!.clientWidth,
        img: document.getElementById("img")!.getBoundingClientRect(),
        scroll: document.getElementById("body")!.scrollWidth,
      }));
      // 500 less the pane's and the card's padding and border.
      expect(sizes.body).toBe(500 - 56 - 2 - 36);
      expect(sizes.img.width).toBe(sizes.body);
      expect(sizes.img.height).toBeCloseTo(sizes.body / 4, 0);
      expect(sizes.scroll).toBe(sizes.body);
    });

    it("the last branch line of a conversation tree stops at the middle of its row", async () => {
      const row = (last: boolean) => `
        <div class="v2-tree-row${last ? " is-last" : ""}">
          <span class="v2-tree-branch"><span class="v2-tree-branch-v"></span><span class="v2-tree-branch-h"></span></span>
          <span class="v2-tree-branch-dot"></span><span class="v2-tree-name">Ada</span>
          <span class="v2-tree-preview">Sounds good</span><span class="v2-tree-date">Mon</span>
        </div>`;
      const page = await open(`<div ${ROOT}><div class="v2-tree-container" style="width:640px">${row(false)}${row(true)}</div></div>`);
      const geometry = await page.$$eval(".v2-tree-row", (rows) =>
        rows.map((r) => {
          const box = (sel: string) => r.querySelector(sel)!.getBoundingClientRect();
          const row = r.getBoundingClientRect();
          return {
            rowTop: row.top,
            rowMiddle: row.top + row.height / 2,
            rowBottom: row.bottom,
            vTop: box(".v2-tree-branch-v").top,
            vBottom: box(".v2-tree-branch-v").bottom,
            hTop: box(".v2-tree-branch-h").top,
            hWidth: box(".v2-tree-branch-h").width,
          };
        }),
      );
      const [first, last] = geometry as [(typeof geometry)[0], (typeof geometry)[0]];
      expect(first.vTop).toBe(first.rowTop);
      expect(first.vBottom).toBe(first.rowBottom);
      // The line runs on into the next row without a gap...
      expect(last.vTop).toBe(first.vBottom);
      // ...and ends where the last row's horizontal branch leaves it.
      expect(last.vBottom).toBe(last.rowMiddle);
      expect(last.hTop).toBe(last.rowMiddle);
      expect(last.hWidth).toBe(12);
    });

    it("a leaving toast slides 12 px right while fading, and clicks pass between toasts", async () => {
      const page = await open(`<div ${ROOT}>
        <button id="under" style="position:absolute;inset:0;width:100%;height:100%">window content</button>
        <div class="v2-toast-stack">
          <div id="t1" class="v2-toast v2-toast-system">Saved</div>
          <div id="t2" class="v2-toast v2-toast-mail">New mail</div>
        </div></div>`);
      await page.evaluate(async () => {
        (window as unknown as { clicks: string[] }).clicks = [];
        for (const id of ["under", "t1", "t2"]) {
          document.getElementById(id)!.addEventListener("click", (e) => {
            (window as unknown as { clicks: string[] }).clicks.push(id);
            e.stopPropagation();
          });
        }
        await Promise.all(document.getAnimations().map((a) => a.finished));
      });
      const b1 = (await page.locator("#t1").boundingBox())!;
      const b2 = (await page.locator("#t2").boundingBox())!;
      expect(b2.y - (b1.y + b1.height)).toBe(8);
      await page.mouse.click(b1.x + 20, b1.y + b1.height + 4);
      await page.mouse.click(b1.x + 20, b1.y + 5);
      expect(await page.evaluate(() => (window as unknown as { clicks: string[] }).clicks)).toEqual(["under", "t1"]);

      const leaving = await page.evaluate(() => {
        const toast = document.getElementById("t2")!;
        toast.classList.add("is-leaving");
        const transitions = toast.getAnimations() as CSSTransition[];
        for (const t of transitions) {
          t.pause();
          t.currentTime = 90;
        }
        const s = getComputedStyle(toast);
        const midway = { x: new DOMMatrix(s.transform).m41, opacity: Number(s.opacity) };
        const timing = transitions
          .map((t) => `${t.transitionProperty} ${t.effect!.getTiming().duration}`)
          .sort();
        for (const t of transitions) t.finish();
        const end = getComputedStyle(toast);
        return { timing, midway, end: { transform: end.transform, opacity: end.opacity } };
      });
      expect(leaving.timing).toEqual(["opacity 180", "transform 180"]);
      expect(leaving.midway.x).toBeGreaterThan(0);
      expect(leaving.midway.x).toBeLessThan(12);
      expect(leaving.midway.opacity).toBeGreaterThan(0);
      expect(leaving.midway.opacity).toBeLessThan(1);
      expect(leaving.end).toEqual({ transform: "matrix(1, 0, 0, 1, 12, 0)", opacity: "0" });
    });

    it("spot values of the families", async () => {
      const page = await open(`<div id="root" ${ROOT}>
        <button id="btn" class="v2-btn">b</button>
        <button id="accent" class="v2-btn v2-btn-accent">a</button>
        <button id="danger" class="v2-danger-solid">d</button>
        <span id="muted" class="v2-muted">m</span>
        <kbd id="kbd" class="v2-kbd">K</kbd>
        <button id="switch" class="v2-switch is-on"><span id="thumb" class="v2-switch-thumb"></span></button>
        <span id="chip" class="v2-chip">c</span>
        <div id="banner" class="v2-banner danger">b</div>
        <span id="avatar" class="v2-avatar v2-avatar-sm">AB</span>
        <span id="sync" class="v2-sync-dot syncing"></span>
        <header id="header" class="v2-header"></header>
        <div class="v2-viewbar"><button id="tab" class="v2-view-tab is-active">Inbox</button></div>
        <div id="search" class="v2-search-field"></div>
        <footer id="footer" class="v2-footer"></footer>
        <div id="split" class="v2-split-handle"></div>
        <div id="row" class="v2-thread-row is-selected"><span id="sel-count" class="v2-thread-count">3</span></div>
        <div id="row2" class="v2-thread-row"><span id="count" class="v2-thread-count">3</span></div>
        <div id="tree" class="v2-tree-row"></div>
        <div class="v2-msg is-latest" id="card"><div id="card-body" class="v2-mail-body">x</div></div>
        <h1 id="subject" class="v2-mailview-subject">s</h1>
        <div id="compose" class="v2-compose"></div>
        <div id="recip-row" class="v2-recip-row"></div>
        <div id="reply" class="v2-reply"></div>
        <div id="ctx" class="v2-ctx-menu"><div id="ctx-item" class="v2-ctx-item is-danger">Delete</div></div>
        <div id="settings-card" class="v2-settings-card"></div>
        <div id="dock" class="v2-support-dock"></div>
        <div id="popout" class="v2-popout"></div>
        <div id="reauth" class="v2-reauth-banner"></div>
        <div id="undo" class="v2-undo-bar"></div>
      </div>
      <div id="scope-card" class="v2-scope-card"><div id="scope-option" class="v2-scope-option is-active"></div></div>
      <div id="addacc-card" class="v2-addacc-card"></div>`);
      // selector, property, expected
      const SPOTS: [string, string, string][] = [
        ["#btn", "height", "28px"],
        ["#btn", "padding", "0px 10px"],
        ["#btn", "font-size", "12.5px"],
        ["#accent", "background-color", LIGHT.accent],
        ["#accent", "color", "rgb(255, 255, 255)"],
        ["#danger", "background-color", rgb("#9E2B2B")],
        ["#danger", "border-radius", "6px"],
        ["#muted", "font-size", "12px"],
        ["#kbd", "font-family", '"JetBrains Mono", ui-monospace, SFMono-Regular, Menlo, monospace'],
        ["#switch", "background-color", LIGHT.accent],
        ["#thumb", "transform", "matrix(1, 0, 0, 1, 16, 0)"],
        ["#chip", "border-radius", "3px"],
        ["#banner", "background-color", "rgba(158, 43, 43, 0.06)"],
        ["#avatar", "width", "24px"],
        ["#sync", "animation-name", "v2-pulse"],
        ["#header", "height", "44px"],
        ["#tab", "box-shadow", `${LIGHT.accent} 0px -2px 0px 0px inset`],
        ["#search", "background-color", LIGHT.bg],
        ["#footer", "height", "36px"],
        ["#split", "width", "4px"],
        ["#split", "cursor", "col-resize"],
        ["#row", "box-shadow", `${LIGHT.accent} 2px 0px 0px 0px inset`],
        ["#row2", "grid-template-columns", expect.stringMatching(/^40px \S+ \S+$/) as unknown as string],
        // A selected row's count pill sits on the plain background, an unselected one on the subtle fill.
        ["#sel-count", "background-color", LIGHT.bg],
        ["#count", "background-color", LIGHT.subtle],
        ["#tree", "column-gap", "8px"],
        ["#card", "border-top-color", rgb("#C9C3B2")],
        ["#card-body", "font-size", "13.5px"],
        ["#card-body", "margin-top", "12px"],
        ["#subject", "font-size", "19px"],
        ["#compose", "border-radius", "12px"],
        ["#recip-row", "min-height", "40px"],
        ["#reply", "box-shadow", "rgba(0, 0, 0, 0.05) 0px -2px 10px 0px"],
        ["#ctx", "min-width", "200px"],
        ["#ctx", "backdrop-filter", "blur(16px)"],
        ["#ctx-item", "color", rgb("#9E2B2B")],
        ["#settings-card", "max-width", "900px"],
        ["#dock", "width", "380px"],
        ["#dock", "bottom", "44px"],
        ["#reauth", "background-color", rgb("#fff4ee")],
        ["#undo", "bottom", "24px"],
        // The dialogs outside any scope fall back to the light palette.
        ["#scope-card", "background-color", LIGHT.elevated],
        ["#scope-card", "color", rgb("#1A1A1A")],
        ["#scope-option", "border-top-color", LIGHT.accent],
        ["#scope-option", "background-color", "rgba(180, 82, 42, 0.08)"],
        ["#addacc-card", "max-width", "460px"],
      ];
      const seen = await stylesOf(page, SPOTS);
      expect(SPOTS.map(([selector, property], i) => [selector, property, seen[i]])).toEqual(SPOTS);
      // min(1080 px, 92vw) in a 1024 px window.
      expect(Number.parseFloat(await styleOf(page, "#popout", "width"))).toBeCloseTo(1024 * 0.92, 1);
      await page.evaluate(() => document.getElementById("root")!.classList.add("v2-dark"));
      const DARK_SPOTS: [string, string, string][] = [
        ["#reauth", "background-color", rgb("#2a1a12")],
        ["#ctx", "box-shadow", "rgba(0, 0, 0, 0.55) 0px 8px 28px 0px, rgba(0, 0, 0, 0.3) 0px 2px 8px 0px"],
        ["#compose", "box-shadow", "rgba(0, 0, 0, 0.6) 0px 24px 64px -16px, rgba(0, 0, 0, 0.4) 0px 2px 12px 0px"],
        ["#sel-count", "background-color", DARK.bg],
      ];
      const seenDark = await stylesOf(page, DARK_SPOTS);
      expect(DARK_SPOTS.map(([selector, property], i) => [selector, property, seenDark[i]])).toEqual(DARK_SPOTS);
    });

    it("every token and animation the sheet reads is one it defines, but the two borrowed names", async () => {
      const page = await open("");
      const { defined, read, keyframes, animations } = await page.evaluate(() => {
        const defined = new Set<string>();
        const read = new Set<string>();
        const keyframes = new Set<string>();
        const animations = new Set<string>();
        const walk = (rules: CSSRuleList) => {
          for (const rule of Array.from(rules)) {
            if (rule instanceof CSSKeyframesRule) keyframes.add(rule.name);
            else if (rule instanceof CSSGroupingRule) walk(rule.cssRules);
            else if (rule instanceof CSSStyleRule) {
              for (const prop of Array.from(rule.style)) if (prop.startsWith("--v2-")) defined.add(prop);
              for (const m of rule.cssText.matchAll(/var\((--v2-[\w-]+)/g)) read.add(m[1]!);
              for (const name of rule.style.animationName.split(",")) if (name.trim()) animations.add(name.trim());
            }
          }
        };
        for (const sheet of Array.from(document.styleSheets)) walk(sheet.cssRules);
        for (const rule of Array.from(document.styleSheets).flatMap((s) => Array.from(s.cssRules)))
          if (rule instanceof CSSKeyframesRule) for (const m of rule.cssText.matchAll(/var\((--v2-[\w-]+)/g)) read.add(m[1]!);
        return { defined: [...defined], read: [...read], keyframes: [...keyframes], animations: [...animations] };
      });
      const borrowed = ["--v2-bg-active", "--v2-surface-2"];
      // The files view sets its kinds' icon masks from script once the bitmaps are drawn, and its
      // grid's column count from the pane's width; the sheet reads them with a fallback until then.
      const setByScript = [
        ...["document", "image", "other", "presentation", "spreadsheet"].map((kind) => `--v2-files-glyph-${kind}`),
        "--v2-files-columns",
      ];
      expect(read.filter((name) => !defined.includes(name) && !setByScript.includes(name)).sort()).toEqual(borrowed.sort());
      expect(defined.filter((name) => borrowed.includes(name))).toEqual([]);
      expect(animations.filter((name) => !keyframes.includes(name))).toEqual([]);
      expect(animations.length).toBeGreaterThan(8);
    });
  });
});
