// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { isAllowedLinkTarget } from "../../../kit/editor/linkTargets";
import { cleanPastedHtml, escapeHtmlText, plainTextToHtml } from "./pasteText";
import { armRichPaste, RICH_PASTE_WINDOW_MS, takeRichPaste } from "./richPaste";

describe("escapeHtmlText", () => {
  it("escapes the four characters once each, ampersand first, and keeps the apostrophe", () => {
    expect(escapeHtmlText(`<a href="x">Tom & Jerry's &amp;</a>`)).toBe("&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry's &amp;amp;&lt;/a&gt;");
  });
});

describe("plainTextToHtml", () => {
  it.each([
    ["", ""],
    [" \r\n \n\t", ""],
    ["one line", "one line"],
    ["first\r\nsecond\rthird", "first<br>second<br>third"],
    ["\n\n  indented\nnext\n \n", "  indented<br>next"],
    ["one\n\ntwo\n\n\n\nthree", "<p>one</p><p>two</p><p>three</p>"],
    ["a\n\n \n\nb", "<p>a</p><p>b</p>"],
    ["x < y & \"z\"\n\nok", "<p>x &lt; y &amp; &quot;z&quot;</p><p>ok</p>"],
  ])("%j → %j", (text, html) => {
    expect(plainTextToHtml(text)).toBe(html);
  });
});

describe("cleanPastedHtml", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it.each([
    ["", ""],
    ["   ", ""],
    [
      "<html><head><title>t</title><style>p{}</style></head><body><!--StartFragment--><p>a<script>x()</script><b>b</b></p><meta charset=utf-8><link rel=x><title>u</title><!--EndFragment--></body></html>",
      "<p>a<b>b</b></p>",
    ],
    [
      "<table><thead><tr><th> Name </th><th>Age</th></tr></thead><tbody><tr><td></td><td> </td></tr><tr><td>Ada <i>L</i></td><td>36</td></tr></tbody></table><p>after</p>",
      "<p>Name Age</p><p>Ada L 36</p><p>after</p>",
    ],
    ["<table><tr><td>outer <table><tr><td>inner</td></tr></table></td></tr></table>", "<p>outer inner</p>"],
    ["<table><tr><td><img src=x></td></tr></table>", ""],
    ["<p>x &lt; y</p>", "<p>x &lt; y</p>"],
  ])("%j → %j", (html, cleaned) => {
    expect(cleanPastedHtml(html)).toBe(cleaned);
  });

  it("returns input the parser cannot take unchanged", () => {
    vi.stubGlobal(
      "DOMParser",
      class {
        parseFromString(): Document {
          throw new Error("parser unavailable");
        }
      },
    );
    expect(cleanPastedHtml("<p>kept</p>")).toBe("<p>kept</p>");
  });
});

describe("isAllowedLinkTarget", () => {
  it.each([
    ["https://example.com/a?b", true],
    ["HTTP://example.com", true],
    ["mailto:a@example.com", true],
    ["tel:+4612345", true],
    ["www.example.com", true],
    ["example.com:8080/path", true],
    ["/relative", true],
    ["javascript:alert(1)", false],
    [" java\tscript:alert(1)", false],
    ["JavaScript:alert(1)", false],
    ["data:text/html,<b>x</b>", false],
    ["file:///etc/passwd", false],
    ["ftp://example.com", false],
    ["vbscript:x", false],
  ])("%j → %s", (url, allowed) => {
    expect(isAllowedLinkTarget(url)).toBe(allowed);
  });
});

describe("rich-paste mark", () => {
  afterEach(() => {
    takeRichPaste();
    vi.useRealTimers();
  });

  it("serves one paste, runs out after its window, and restarts when armed again", () => {
    vi.useFakeTimers();
    expect(takeRichPaste()).toBe(false);
    armRichPaste();
    expect(takeRichPaste()).toBe(true);
    expect(takeRichPaste()).toBe(false);

    armRichPaste();
    vi.advanceTimersByTime(RICH_PASTE_WINDOW_MS - 1);
    armRichPaste();
    vi.advanceTimersByTime(RICH_PASTE_WINDOW_MS - 1);
    expect(takeRichPaste()).toBe(true);

    armRichPaste();
    vi.advanceTimersByTime(RICH_PASTE_WINDOW_MS);
    expect(takeRichPaste()).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
  });
});
