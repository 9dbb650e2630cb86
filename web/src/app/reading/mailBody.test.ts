// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import {
  TRANSPARENT_PIXEL,
  neutralizeColorsForDark,
  replaceCidReferences,
  scopeMailCss,
  stripFirstContactSafetyTip,
  stripQuotedContent,
} from "./mailBody";
import { mailCardScope } from "./mailCss";

describe("scopeMailCss", () => {
  it.each([
    ["a body background paints only the body's box", "body{background:#eee}", ".v2-mail-body {background:#eee}"],
    ["html, :root and a compound on body", "html,:root{color:red} body.x{color:blue}", ".v2-mail-body, .v2-mail-body {color:red} .v2-mail-body.x {color:blue}"],
    ["any other selector goes under the body", "p, .a > b{margin:0}", ".v2-mail-body p, .v2-mail-body .a > b {margin:0}"],
    ["the universal selector stays inside", "*{color:red}", ".v2-mail-body * {color:red}"],
    ["a word merely starting with body is a name of its own", "body-part{x:y} bodyx{x:y}", ".v2-mail-body body-part {x:y} .v2-mail-body bodyx {x:y}"],
    ["a comma inside :is() does not split the list", ":is(a, body) p{x:y}", ".v2-mail-body :is(a, body) p {x:y}"],
    ["media blocks are scoped inside", "@media (max-width:600px){body{padding:0} .c{width:100%}}", "@media (max-width:600px){.v2-mail-body {padding:0} .v2-mail-body .c {width:100%}}"],
    ["supports, layer and container blocks too", "@supports (display:grid){p{x:y}}@layer a{p{x:y}}", "@supports (display:grid){.v2-mail-body p {x:y}}@layer a{.v2-mail-body p {x:y}}"],
    ["font-face, keyframes and page are copied", "@font-face{font-family:X;src:url(data:font/woff2;base64,AA)}@keyframes k{from{opacity:0}}@page{margin:1cm}", "@font-face{font-family:X;src:url(data:font/woff2;base64,AA)}@keyframes k{from{opacity:0}}@page{margin:1cm}"],
    [
      "faces and keyframes that would redefine the window's fonts and animations go",
      "@font-face{font-family:'Segoe  UI';src:url(data:font/woff2;base64,AA)}@font-face{font-family:\\49 nter}@keyframes V2-spin{to{left:0}}@keyframes own{to{left:0}}",
      "@keyframes own{to{left:0}}",
    ],
    ["@import, @charset and @namespace go", '@charset "utf-8";@import url(https://x.test/a.css);@namespace svg url(x);p{x:y}', ".v2-mail-body p {x:y}"],
    ["unknown at-rule blocks go, rules and all", "@scope (body) to (x){:scope ~ *{display:none}}@starting-style{p{x:y}}@property --v{syntax:'*'}p{x:y}", ".v2-mail-body p {x:y}"],
    ["an escaped at-rule name is not trusted", "@\\6d edia all{body ~ *{display:none}}", ""],
    ["HTML comment markers are removed", "<!-- p{x:y} -->", " .v2-mail-body p {x:y} "],
    ["empty selectors and stray braces go", "}{x:y} ,p,{x:y}", " .v2-mail-body p {x:y}"],
    ["text without a block ends the sheet", "p{x:y} q", ".v2-mail-body p {x:y} "],
  ])("%s", (_name, css, scoped) => {
    expect(scopeMailCss(css)).toBe(scoped);
  });

  const CARD = '.v2-mail-body:where([data-mail-card="m7"])';
  it.each([
    ["content goes under the card's own container", "p{x:y}", `${CARD} p {x:y}`],
    ["body is the card's container", "body{a:b} body.x{a:b}", `${CARD} {a:b} ${CARD}.x {a:b}`],
    ["the containers' class is the container, not a second one inside it", ".v2-mail-body p{x:y} .v2-mail-body{a:b}", `${CARD} p {x:y} ${CARD} {a:b}`],
    ["this card's scope written out is not doubled", `${CARD} p{x:y}`, `${CARD} p {x:y}`],
    ["a longer class name is a name of its own", ".v2-mail-body-x{x:y}", `${CARD} .v2-mail-body-x {x:y}`],
    ["the containers' class before a sibling combinator still goes", ".v2-mail-body ~ div{x:y} .v2-mail-body + p{x:y}", " "],
    ["the universal selector stays inside the card", "*{x:y}", `${CARD} * {x:y}`],
    ["media blocks are scoped to the card too", "@media screen{p{x:y}}", `@media screen{${CARD} p {x:y}}`],
  ])("under one card: %s", (_name, css, scoped) => {
    expect(scopeMailCss(css, mailCardScope("m7"))).toBe(scoped);
  });

  it.each(['m"]', "a b", ""])("refuses %j as a card token", (token) => {
    expect(() => mailCardScope(token)).toThrow("not a card token");
  });

  // Each of these reaches the window's own elements when the browser reads the output: the
  // output must hold no rule that is not under the prefix.
  it.each([
    ["a sibling of the body", "body ~ div{display:none} html+header{display:none} :root ~ *{display:none}"],
    ["a leading sibling combinator", "~ .v2-sidebar{display:none} + *{display:none}"],
    ["a brace hidden in a comment", "a{} /* } */ body ~ *{display:none}"],
    ["a comment opening a selector", "/*{*/ ~ *{display:none}"],
    ["a brace in a string", 'a[title="}"]{content:"{"} ~ *{display:none}'],
    ["a brace in an unquoted url", "a{background:url(x})} ~ *{display:none}"],
    ["a brace in parentheses", "p:not({){x:y} ~ *{display:none}"],
    ["a nested rule", "p{color:red; & ~ *{display:none} body ~ *{display:none}} body{& ~ *{display:none}}"],
    ["a layer named like the window's guard", "@layer v2-mail-guard{body{position:fixed!important}} @layer v\\32-mail-guard;"],
    ["a closing style tag", "p{content:'</style><img src=x onerror=alert(1)>'}"],
  ])("%s stays inside", (_name, css) => {
    const out = scopeMailCss(css);
    const style = document.createElement("style");
    style.textContent = out;
    document.head.append(style);
    const sheet = style.sheet!;
    style.remove();
    const selectors: string[] = [];
    const visit = (rules: CSSRuleList) => {
      for (const rule of Array.from(rules)) {
        if (rule instanceof CSSStyleRule) selectors.push(rule.selectorText);
        else if ("cssRules" in rule) visit((rule as CSSGroupingRule).cssRules);
      }
    };
    visit(sheet.cssRules);
    for (const selector of selectors) {
      for (const one of selector.split(",")) expect(one.trim()).toMatch(/^\.v2-mail-body(?![~+])(?!\s*[~+])/);
    }
    expect(out).not.toMatch(/~\s*\*|v2-mail-guard|<|\+\s*\*|~ \.v2-sidebar/);
  });

  it("keeps the body's own box where it is: no position, offset, margin, display or shadow on it", () => {
    const css =
      "body{position:fixed;inset:0;z-index:999999;margin:-500px 0 0;display:contents;box-shadow:0 0 0 9999px red;" +
      "ALL:unset;-webkit-transform:none;t\\op:0;background:#fff;color:#222} body p{position:absolute;margin:0}";
    expect(scopeMailCss(css)).toBe(".v2-mail-body {background:#fff;color:#222} .v2-mail-body p {position:absolute;margin:0}");
    // A list that names both the body and its content splits in two.
    expect(scopeMailCss("body, p{margin:0;color:red}")).toBe(".v2-mail-body p {margin:0;color:red} .v2-mail-body {color:red}");
  });
});

describe("stripFirstContactSafetyTip", () => {
  const tip = (inner: string) =>
    `<table id="x_firstContactSafetyTip1" role="presentation"><tr><td>${inner}</td></tr></table>`;
  it.each([
    ["the tip's table", `${tip("You don't often get email from a@b.test.")}<p>Hello</p>`, "<p>Hello</p>"],
    [
      "a help link in a table takes the table",
      `<table><tr><td><a href="HTTPS://AKA.MS/LearnAboutSenderIdentification">Learn why</a></td></tr></table><p>Hello</p>`,
      "<p>Hello</p>",
    ],
    [
      "a help link in a div takes the div",
      `<div><span>Some people who received this</span> <a href="https://aka.ms/SafetyTipsFAQ">x</a></div><p>Hello</p>`,
      "<p>Hello</p>",
    ],
    ["a help link straight in the body takes only itself", `<a href="https://aka.ms/SafetyTipsFAQ">x</a>Hello`, "Hello"],
    // The Kelvin sign lower-cases to a "k": the link is found as the lower-cased text would find it.
    ["a help link whose host has the Kelvin sign for its k", `<div><a href="https://A\u212AA.MS/safetytipsfaq">x</a></div><p>Hello</p>`, "<p>Hello</p>"],
    [
      "the head's style sheets stay with the body",
      `<html><head><title>x</title><style>p{color:navy}</style></head><body>${tip("You don't often get email from a@b.test.")}<p>Hello</p></body></html>`,
      "<style>p{color:navy}</style><p>Hello</p>",
    ],
    ["the tip by its id, and its safety-tip div", `<div id="firstContactSafetyTip">a</div><div class="tip-safety">b</div><p>Hello</p>`, "<p>Hello</p>"],
  ])("%s", (_name, html, out) => {
    expect(stripFirstContactSafetyTip(html)).toBe(out);
  });

  it("returns the input itself when there is nothing to remove", () => {
    // Not parsed: serialising would normalise the markup of every ordinary mail.
    const html = `<P>Hello<br/>world`;
    expect(stripFirstContactSafetyTip(html)).toBe(html);
    const other = `<a href="https://aka.ms/other">firstContactSafetyTip</a>`;
    expect(stripFirstContactSafetyTip(other)).toBe(other);
    expect(stripFirstContactSafetyTip("")).toBe("");
  });
});

describe("stripQuotedContent", () => {
  const words = (n: number) => "x".repeat(n);

  it.each([
    // The quote's text and the space that separated it from the reply.
    ["81 characters gone count", `<p>Reply</p><blockquote>${words(80)}</blockquote>`, "<p>Reply</p>", true],
    ["80 do not", `<p>Reply</p><blockquote>${words(79)}</blockquote>`, "<p>Reply</p>", false],
    [
      "an attribution line takes everything after it",
      `<p>Ja.</p><div>Den 14 dec. 2026 kl. 09:12 skrev Anna &lt;a@b.test&gt;:</div><p>${words(100)}</p>`,
      "<p>Ja.</p>",
      true,
    ],
    [
      "Outlook's reply header takes the quoted message that follows it",
      `<p>Ok</p><hr><div id="divRplyFwdMsg"><b>From:</b> Anna</div><div>${words(90)}</div>`,
      "<p>Ok</p>",
      true,
    ],
    [
      "an attribution line is one line",
      `<p>Hi</p><div>On the other hand\nwe sent it:</div><p>${words(90)}</p>`,
      `<p>Hi</p><div>On the other hand\nwe sent it:</div><p>${words(90)}</p>`,
      false,
    ],
    [
      "a line is read once the quote containers are gone",
      `<div><div class="gmail_quote">From: Anna\n${words(90)}</div>Reply text</div>`,
      `<div>Reply text</div>`,
      true,
    ],
    ["a header line too", `<p>Ok</p><div>Från: Anna\nSkickat: i går</div><p>${words(90)}</p>`, "<p>Ok</p>", true],
    ["a forward keeps its quote", `<p>Fwd</p><div>Begin forwarded message:</div><blockquote>${words(90)}</blockquote>`, `<p>Fwd</p><div>Begin forwarded message:</div><blockquote>${words(90)}</blockquote>`, false],
    [
      "trailing blank lines go, an image ends the clean-up",
      `<p>Text</p><p><img src="cid:a"></p><p>&nbsp;</p><p></p><br><br><hr>\n  `,
      `<p>Text</p><p><img src="cid:a"></p>`,
      false,
    ],
    ["only blank lines: nothing left", `<p>&nbsp;</p><br>`, ``, false],
  ])("%s", (_name, html, stripped, hadQuoted) => {
    expect(stripQuotedContent(html)).toEqual({ stripped, hadQuoted });
  });

  it("scopes style sheets of head and body once, the head's moved to the start in their order", () => {
    const html = `<html><head><style>p{a:b}</style><style>q{a:b}</style></head><body><p>x</p><style>body{c:d}</style></body></html>`;
    const once = stripQuotedContent(html).stripped;
    expect(once).toBe(
      `<style data-dariv-scoped="1">.v2-mail-body p {a:b}</style><style data-dariv-scoped="1">.v2-mail-body q {a:b}</style>` +
        `<p>x</p><style data-dariv-scoped="1">.v2-mail-body {c:d}</style>`,
    );
    expect(stripQuotedContent(once).stripped).toBe(once);
  });

  it("never lets the mail's style reach the window, quoted history shown or not", () => {
    const html = `<style>body{display:none} *{color:red}</style><p>Reply</p><blockquote><style>div{display:none}</style>${words(90)}</blockquote>`;
    const { stripped } = stripQuotedContent(html);
    expect(stripped).toBe(`<style data-dariv-scoped="1">.v2-mail-body {} .v2-mail-body * {color:red}</style><p>Reply</p>`);
  });

  it("reads a long element that opens like an attribution in one pass", () => {
    // Written as one pattern, the attribution line backtracks over every "sent" to the end.
    const html = `<div>On ${"sent: ".repeat(60_000)}and more</div>`;
    expect(stripQuotedContent(html).hadQuoted).toBe(false);
  });

  it("gives empty input back", () => {
    expect(stripQuotedContent("")).toEqual({ stripped: "", hadQuoted: false });
  });
});

describe("replaceCidReferences", () => {
  const images = new Map([
    ["logo@mail", "blob:dariv://localhost/1"],
    ["img1", "blob:dariv://localhost/2"],
  ]);
  it.each([
    ["a mapped reference", `<img src="cid:logo@mail">`, `<img src="blob:dariv://localhost/1">`],
    ["in angle brackets and any case", `<img src="CID:<logo@mail>">`, `<img src="blob:dariv://localhost/1">`],
    ["in a style url", `<td style="background:url(cid:img1)">`, `<td style="background:url(blob:dariv://localhost/2)">`],
    ["an id that only begins like a mapped one is not it", `<img src="cid:img10">`, `<img src="${TRANSPARENT_PIXEL}">`],
    ["a failed fetch shows the transparent image", `<img src='cid:missing.png@01DA'>`, `<img src='${TRANSPARENT_PIXEL}'>`],
  ])("%s", (_name, html, out) => {
    expect(replaceCidReferences(html, images)).toBe(out);
  });
});

describe("neutralizeColorsForDark", () => {
  it.each([
    [
      "black text on a white table loses both",
      `<table bgcolor="#ffffff" style="background-color: #fff; width: 100%"><tr><td style="color:#000000">x</td></tr></table>`,
      `<table style=" width: 100%"><tbody><tr><td>x</td></tr></tbody></table>`,
    ],
    ["a dark-blue background stays", `<div style="background-color:darkblue;color:white">x</div>`, `<div style="background-color:darkblue;color:white">x</div>`],
    ["rgb(), named colours and the font colour attribute", `<p style="color: rgb(20, 20, 20) !important"><font color="navy">x</font></p>`, `<p><font>x</font></p>`],
    ["a light background shorthand, but not one with an image", `<p style="background:whitesmoke">a</p><p style="background:#fff url(x.png)">b</p>`, `<p>a</p><p style="background:#fff url(x.png)">b</p>`],
    ["mid colours and unreadable values stay", `<p style="color:#aaa;background:#ccc">a</p><p style="color:inherit">b</p><p color="#00">c</p>`, `<p style="color:#aaa;background:#ccc">a</p><p style="color:inherit">b</p><p color="#00">c</p>`],
  ])("%s", (_name, html, out) => {
    expect(neutralizeColorsForDark(html)).toBe(out);
  });
});
