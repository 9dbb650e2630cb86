// @vitest-environment jsdom
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backgroundSettledForTests } from "../../core/backgroundWork";
import { setBridgeForTests } from "../../host/bridge";
import { FakeBridge } from "../../host/fakeBridge";
import { handleMailLinkClick, renderCardBody, type CardBodyInput } from "./cardBody";
import { TRANSPARENT_PIXEL } from "./mailBody";

const fixture = (name: string) => path.join(__dirname, "__fixtures__", name);
const NO_IMAGES: ReadonlyMap<string, string> = new Map();
const render = (bodyHtml: string, patch: Partial<CardBodyInput> = {}) =>
  renderCardBody({ bodyHtml, showQuoted: false, inlineImages: NO_IMAGES, dark: false, remoteAllowed: false, ...patch });

describe("renderCardBody on real replies and forwards", () => {
  // fixture, whether it had quoted history, a phrase of the quoted part, a phrase of the reply
  const CASES: [string, boolean, string, string][] = [
    ["gmail-reply", true, "renovation plans", "revised floor plan"],
    ["apple-mail-reply", true, "board meeting moves", "put it in the calendar"],
    ["outlook-mobile-reply", true, "Saturday shift from 8", "cover the Saturday shift"],
    // Classic Outlook writes its reply header inside the document's one section, where neither a
    // quote container nor a top-level header line finds it: the history stays in view.
    ["outlook-desktop-reply", false, "printing company", "invoice is approved"],
    ["forwarded", false, "two coffee breaks", "venue confirmed"],
  ];

  it.each(CASES)("%s", (name, hadQuoted, quotedPhrase, replyPhrase) => {
    const html = readFileSync(fixture(`${name}.html`), "utf8");
    const hidden = render(html);
    const golden = fixture(`${name}.golden.html`);
    if (process.env.UPDATE_GOLDEN === "1" || !existsSync(golden)) writeFileSync(golden, `${hidden.html}\n`);
    expect(`${hidden.html}\n`).toBe(readFileSync(golden, "utf8"));
    expect(hidden.hadQuoted).toBe(hadQuoted);
    expect(hidden.html).toContain(replyPhrase);
    expect(hidden.html.includes(quotedPhrase)).toBe(!hadQuoted);

    const shown = render(html, { showQuoted: true });
    expect(shown.hadQuoted).toBe(hadQuoted);
    expect(shown.html).toContain(quotedPhrase);
    expect(shown.html).toContain(replyPhrase);
  });

  it("a forward keeps its blockquote, and every style sheet ends up scoped", () => {
    expect(render(readFileSync(fixture("forwarded.html"), "utf8")).html).toContain("<blockquote");
    const outlook = render(readFileSync(fixture("outlook-desktop-reply.html"), "utf8")).html;
    const sheet = /<style[^>]*>([\s\S]*?)<\/style>/.exec(outlook)?.[1] ?? "";
    expect(sheet).toContain('@font-face\n\t{font-family:"Cambria Math"');
    expect(sheet).toContain(".v2-mail-body p.MsoNormal, .v2-mail-body li.MsoNormal, .v2-mail-body div.MsoNormal {");
    expect(sheet).not.toMatch(/<!--|-->/);
  });
});

describe("renderCardBody", () => {
  it("scopes a style sheet that arrives marked as already scoped", () => {
    const { html } = render(`<style data-dariv-scoped="1">body ~ *{display:none} p{color:red}</style><p>x</p>`);
    expect(html).toBe(`<style data-dariv-scoped="1"> .v2-mail-body p {color:red}</style><p>x</p>`);
  });

  it("cleans alike whether it works before the sanitiser (for ids, sheets in comments) or on its DOM", () => {
    const mail = (sheet: string, extra: string) =>
      `<html><head><style>${sheet}</style><style>q{b:c}</style></head><body><p class="x">Reply</p>${extra}` +
      `<div class="gmail_quote">On Mon, Anna wrote:<blockquote>${"quoted ".repeat(20)}</blockquote></div><p><br></p></body></html>`;
    for (const showQuoted of [false, true]) {
      const onDom = render(mail("p{a:b}", ""), { showQuoted });
      expect(render(mail("<!-- p{a:b} -->", ""), { showQuoted })).toEqual({
        ...onDom,
        html: onDom.html.replace(".v2-mail-body p {a:b}", " .v2-mail-body p {a:b} "),
      });
      const namedLikeOutlooksHeader = mail("p{a:b}", "").replace(`<p class="x">`, `<p class="x" name="divRplyFwdMsg">`);
      expect(render(namedLikeOutlooksHeader, { showQuoted })).toEqual(onDom);
      expect(onDom.hadQuoted).toBe(true);
      expect(onDom.html.startsWith(`<style data-dariv-scoped="1">.v2-mail-body p {a:b}</style><style data-dariv-scoped="1">.v2-mail-body q {b:c}</style><p class="x">Reply</p>`)).toBe(true);
    }
  });

  it("takes the window's own class names out of the mail", () => {
    const { html } = render(`<a class="v2-btn v2-reauth-banner keep" href="https://x.test/">a</a><p class="V2-x">b</p>`);
    expect(html).toBe(`<a class="keep" href="https://x.test/">a</a><p>b</p>`);
  });

  it("holds back remote loads unless released, and counts them", () => {
    const body = `<img src="https://img.test/a.png"><p style="background:url(https://img.test/b.png)">x</p>`;
    const held = render(body);
    expect(held.heldBack).toBe(2);
    expect(held.html).not.toMatch(/ src="https|url\(https/);
    const released = render(body, { remoteAllowed: true });
    expect(released.heldBack).toBe(0);
    expect(released.html).toContain(`<img src="https://img.test/a.png">`);
  });

  it("puts inline images in after the sanitiser, the missing one transparent", () => {
    const { html } = render(`<img src="cid:logo@x"><img src="cid:gone@x">`, {
      inlineImages: new Map([["logo@x", "blob:dariv://localhost/6f1c"]]),
    });
    expect(html).toBe(`<img src="blob:dariv://localhost/6f1c"><img src="${TRANSPARENT_PIXEL}">`);
  });

  it("takes unreadable colours out in the dark theme only", () => {
    const body = `<table bgcolor="white"><tbody><tr><td style="color:#000">x</td></tr></tbody></table>`;
    expect(render(body, { dark: true }).html).toBe(`<table><tbody><tr><td>x</td></tr></tbody></table>`);
    expect(render(body).html).toBe(body);
  });

  it("marks the cells that hold a table", () => {
    const { html } = render(`<table><tbody><tr><td><table><tbody><tr><td>x</td></tr></tbody></table></td><td>y</td></tr></tbody></table>`);
    expect(html).toBe(
      `<table><tbody><tr><td data-holds-table=""><table><tbody><tr><td>x</td></tr></tbody></table></td><td>y</td></tr></tbody></table>`,
    );
  });

  // With the gate on, the steps after it are taken element by element in its walk; released, step
  // by step over the body. A body with nothing remote must come out of both the same.
  it.each([
    ["colours on cells that hold tables", `<table><tbody><tr><td style="color:#000;background-color:#fff" bgcolor="#fff"><table><tbody><tr><th><font color="#111">x</font><table></table></th></tr></tbody></table></td></tr></tbody></table>`],
    ["window classes beside colours and inline images", `<p class="v2-btn keep" style="background:url(cid:a@b) #fff;color:#333">t</p><div class="V2-x">u</div><img class="v2-y" src="CID:a@b" width="1"><a href="cid:b@c" style="color:navy">l</a>`],
    ["a style element's inline images, a template left alone", `<style>p{background:url(cid:a@b)} .v2-x{color:red}</style><template><p class="v2-x" style="color:#000">t</p></template><p>x</p>`],
    ["an SVG's colours and classes", `<svg><g class="v2-z" style="color:black" color="black"><rect style="background-color:white"></rect></g></svg><p style="">e</p>`],
    ["a cell that already says it holds a table", `<table><tbody><tr><td><table><tbody><tr><td data-holds-table=""><table></table></td></tr></tbody></table></td></tr></tbody></table>`],
  ])("finishes a body without remote content alike with the gate on or off: %s", (_name, bodyHtml) => {
    for (const dark of [false, true]) {
      const inlineImages = new Map([["a@b", "blob:dariv://localhost/1"]]);
      const gated = render(bodyHtml, { dark, inlineImages });
      expect(gated.heldBack).toBe(0);
      expect(gated).toEqual(render(bodyHtml, { dark, inlineImages, remoteAllowed: true }));
    }
  });

  it("removes the safety tip and an empty body gives nothing", () => {
    const tip = `<table id="x_firstContactSafetyTip"><tbody><tr><td>You don't often get email from x.</td></tr></tbody></table>`;
    expect(render(`${tip}<p>Hello</p>`).html).toBe("<p>Hello</p>");
    expect(render("")).toEqual({ html: "", hadQuoted: false, heldBack: 0 });
  });
});

describe("handleMailLinkClick", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = new FakeBridge();
    setBridgeForTests(bridge);
  });
  afterEach(async () => {
    await backgroundSettledForTests();
    setBridgeForTests(undefined);
    document.body.innerHTML = "";
  });

  /** Clicks the first link of a mail body; answers whether the default was prevented. */
  function click(markup: string, button = 0): boolean {
    document.body.innerHTML = `<div class="v2-mail-body">${markup}</div>`;
    const container = document.querySelector<HTMLElement>(".v2-mail-body")!;
    const target = container.querySelector("a span, a, area") ?? container.firstChild!;
    const event = new MouseEvent("click", { bubbles: true, cancelable: true, button });
    container.addEventListener("click", (e) => handleMailLinkClick(e), { once: true });
    target.dispatchEvent(event);
    return event.defaultPrevented;
  }
  const opened = () => bridge.calls.filter((c) => c.name === "plugin:opener|open_url").map((c) => (c.args as { url: string }).url);

  it.each([
    ["https://example.org/a?b=1", "https://example.org/a?b=1"],
    ["  http://example.org/  ", "http://example.org/"],
    ["mailto:anna@example.org?subject=Hi", "mailto:anna@example.org?subject=Hi"],
    ["tel:+46701234567", "tel:+46701234567"],
    ["#/settings/general", null],
    ["settings/general", null],
    ["//host/x", null],
    ["index.html?compose=1", null],
    ["javascript:alert(1)", null],
    ["dariv://localhost/index.html", null],
    ["file:///etc/passwd", null],
    ["", null],
  ])("%j", async (href, url) => {
    expect(click(`<a href="${href}"><span>link</span></a>`)).toBe(true);
    await backgroundSettledForTests();
    expect(opened()).toEqual(url === null ? [] : [url]);
  });

  it("opens on a middle click too, and an image map's area is a link", async () => {
    expect(click(`<a href="https://a.test/">x</a>`, 1)).toBe(true);
    expect(click(`<map name="m"><area href="https://b.test/" shape="rect" coords="0,0,1,1"></map>`)).toBe(true);
    await backgroundSettledForTests();
    expect(opened()).toEqual(["https://a.test/", "https://b.test/"]);
  });

  it("leaves clicks outside links alone", () => {
    expect(click(`plain text`)).toBe(false);
    expect(opened()).toEqual([]);
  });

  it("logs an opener failure", async () => {
    bridge.handle("plugin:opener|open_url", () => Promise.reject("no handler for scheme"));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    click(`<a href="https://a.test/">x</a>`);
    await backgroundSettledForTests();
    expect(warn).toHaveBeenCalledWith("Failed to open link:", "no handler for scheme");
    warn.mockRestore();
  });
});
