// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { escapeHtml } from "./escapeHtml";
import {
  blockRemoteImages,
  hasBlockedImages,
  holdBackRemoteContent,
  sanitizeHtml,
  sanitizeMailFragment,
  sanitizeMailHtml,
  serializeFragment,
} from "./sanitizeHtml";

/** Sanitised, then gated on the DOM, as the card pipeline and the message body do it. */
function gated(html: string): { html: string; heldBack: number } {
  const fragment = sanitizeMailFragment(html);
  const heldBack = holdBackRemoteContent(fragment);
  return { html: serializeFragment(fragment), heldBack };
}

describe("sanitizeHtml", () => {
  it.each([
    ["a script-scheme link loses its href", `<a href="javascript:alert(1)">x</a>`, `<a>x</a>`],
    ["an upper-case, blank-split script scheme too", `<a href=" JaVa&#x09;Script:alert(1)">x</a>`, `<a>x</a>`],
    ["a form is unwrapped, its allowed children kept", `<form action="https://x.test/"><p>keep</p><input value="v"></form>`, `<p>keep</p><input>`],
    ["a script goes with its content", `<p>a</p><script>alert(1)</script><p>b</p>`, `<p>a</p><p>b</p>`],
    ["iframe and noscript go with their content", `<iframe>x</iframe><noscript><p>y</p></noscript>z`, `z`],
    ["object and embed keep their content", `<object data="https://x.test/">fallback</object>`, `fallback`],
    [
      "event attributes, srcset, id, name and background go",
      `<img src="a.png" onerror="x()" srcset="b.png 2x" id="i" name="n"><td background="c.png">`,
      `<img src="a.png">`,
    ],
    ["data- and aria- attributes stay", `<p data-x="1" aria-label="l">t</p>`, `<p data-x="1" aria-label="l">t</p>`],
    ["data: only in a media src", `<img src="data:image/png;base64,AA"><a href="data:text/html,x">l</a>`, `<img src="data:image/png;base64,AA"><a>l</a>`],
    ["leading style and text stay in the body", `<style>p{color:red}</style>lead`, `<style>p{color:red}</style>lead`],
    ["mail links, cid and tel stay", `<a href="mailto:a@b.test">m</a><a href="tel:1">t</a><img src="cid:x@y">`, `<a href="mailto:a@b.test">m</a><a href="tel:1">t</a><img src="cid:x@y">`],
  ])("%s", (_name, input, output) => {
    expect(sanitizeHtml(input)).toBe(output);
    expect(sanitizeMailHtml(input)).toBe(output);
    expect(serializeFragment(sanitizeMailFragment(input))).toBe(output);
  });

  it("escapes &, <, > and the double quote, in that order, leaving the single quote", () => {
    expect(escapeHtml(`a & <b> "c" 'd' &amp;`)).toBe(`a &amp; &lt;b&gt; &quot;c&quot; 'd' &amp;amp;`);
  });
});

describe("the remote-content gate", () => {
  it.each([
    // [case, input, gated output, held back, notice]
    ["an https image keeps its address aside under an empty src", `<img src="https://x.test/a.png">`, `<img data-blocked-src="https://x.test/a.png" src="">`, 1, true],
    ["an upper-case scheme is the same", `<img src="HTTPS://X.test/a.png">`, `<img data-blocked-src="HTTPS://X.test/a.png" src="">`, 1, true],
    ["a single-quoted style url keeps its quotes, no notice", `<div style="background:url('https://x.test/b.png')">t</div>`, `<div style="background:url('')">t</div>`, 1, false],
    ["data:, cid: and blob: stay", `<img src="data:image/png;base64,AA"><img src="cid:a@b"><p style="background:url(cid:c)">t</p>`, `<img src="data:image/png;base64,AA"><img src="cid:a@b"><p style="background:url(cid:c)">t</p>`, 0, false],
    ["relative and protocol-relative addresses are held back", `<img src="//x.test/a"><img src="a.png">`, `<img data-blocked-src="//x.test/a" src=""><img data-blocked-src="a.png" src="">`, 2, true],
    ["a link is not a load", `<a href="https://x.test/">l</a>`, `<a href="https://x.test/">l</a>`, 0, false],
    ["video src and an input's src", `<video src="https://x.test/v"></video><input type="image" src="http://x.test/i">`, `<video data-blocked-src="https://x.test/v"></video><input data-blocked-src="http://x.test/i">`, 2, true],
    ["an SVG image href, not an SVG link", `<svg><image href="https://x.test/s"></image><a href="#a"><text>t</text></a></svg>`, `<svg><image data-blocked-href="https://x.test/s"></image><a href="#a"><text>t</text></a></svg>`, 1, true],
    ["image-set strings and urls", `<p style="background-image:image-set('https://x.test/1' 1x, url(https://x.test/2) 2x)">t</p>`, `<p style="background-image:image-set('' 1x, url() 2x)">t</p>`, 2, false],
    ["CSS escapes and comments are undone first", `<p style="background:\\75 r\\6c(/**/https://x.test/e)">t</p>`, `<p style="background:url()">t</p>`, 1, false],
    ["@import in a style element, with and without url(", `<style>@import "https://x.test/a.css"; @IMPORT url(//x.test/b.css) ;p{color:red}</style>`, `<style> p{color:red}</style>`, 2, false],
    [
      "an address handed to image-set() through a custom property, also from a style element",
      `<style>p{--a:"https://x.test/1";font-family:"Segoe UI"}</style><p style="--b:'//x.test/2';background-image:image-set(var(--a) 1x, var(--b) 2x)">t</p>`,
      `<style>p{--a:"";font-family:"Segoe UI"}</style><p style="--b:'';background-image:image-set(var(--a) 1x, var(--b) 2x)">t</p>`,
      2,
      false,
    ],
    ["@font-face src", `<style>@font-face{font-family:f;src:url("https://x.test/f.woff")}</style>`, `<style>@font-face{font-family:f;src:url("")}</style>`, 1, false],
    ["an escaped < never closes the style element", `<style>p{background:url(https://x.test/x)}\\3c/style\\3e\\3cimg src=x onerror=x()></style>`, `<style>p{background:url()}/style>img src=x onerror=x()></style>`, 1, false],
    ["colours and sizes written with parentheses load nothing and stay as written", `<div style="color:rgb(20, 20, 20);width:calc(100% - 2px)">t</div>`, `<div style="color:rgb(20, 20, 20);width:calc(100% - 2px)">t</div>`, 0, false],
    ["a url( beside them is held back in any letter case", `<p style="color:rgb(1,2,3);background:URL(https://x.test/c)">t</p>`, `<p style="color:rgb(1,2,3);background:URL()">t</p>`, 1, false],
    ["a comment hidden in an unquoted url does not hide the next one", `<style>p{background:url(data:x/*)} q{background:url(https://x.test/y)} */}</style>`, `<style>p{background:url(data:x/*)} q{background:url()} */}</style>`, 1, false],
  ])("%s", (_name, input, output, heldBack, notice) => {
    const result = gated(input);
    expect(result.html).toBe(output);
    expect(result.heldBack).toBe(heldBack);
    expect(hasBlockedImages(result.html)).toBe(notice);
    // The string form is the same gate.
    expect(blockRemoteImages(sanitizeHtml(input))).toBe(output);
  });

  it("elements that only load, SVG animations of href and SVG presentation urls are held back without the sanitiser", () => {
    const doc = document.implementation.createHTMLDocument("");
    doc.body.innerHTML = `<link rel="stylesheet" href="https://x.test/l.css"><meta http-equiv="refresh" content="0;url=https://x.test/"><base href="https://x.test/">
      <svg><a><animate attributeName="href" to="https://x.test/a"></animate><rect fill="url(https://x.test/f#g)"></rect></a></svg>
      <table background="https://x.test/t"><tr><td><img srcset="https://x.test/s 2x" src="data:,"></td></tr></table>`;
    expect(holdBackRemoteContent(doc.body)).toBe(7);
    expect(doc.body.innerHTML).not.toMatch(/(?<!data-blocked-\w+=")https?:\/\/x\.test/);
  });

  it("gating twice changes nothing more", () => {
    const once = blockRemoteImages(`<img src="https://x.test/a"><p style="background:url(https://x.test/b)">t</p>`);
    expect(blockRemoteImages(once)).toBe(once);
    expect(hasBlockedImages(once)).toBe(true);
  });
});
