import { describe, expect, it } from "vitest";
import {
  fillSnippetFirstName,
  plainSnippetHtml,
  slugifyTemplateName,
  type Snippet,
  snippetFirstName,
  snippetHtml,
  templateHtmlToPlainText,
  templateToSnippet,
} from "./snippetText";

const row = (name: string, shortcut: string | null, body_html = "<p>x</p>") => ({ id: "t1", name, shortcut, body_html });

describe("templates as snippets", () => {
  it.each([
    ["a name with an accented capital and a blank, cut to eight", "Öppet hus", null, ";;oppethus"],
    ["a long name cut to eight", "Återkoppling efter möte", null, ";;aterkopp"],
    ["a bare shortcut", "Tack", "tack", ";;tack"],
    ["a shortcut already with the semicolons", "Tack", ";;ty", ";;ty"],
    ["an empty shortcut counts as none", "Hej då!", "", ";;hejda"],
    ["a name of only signs gives the bare semicolons", "!!!", null, ";;"],
  ])("%s", (_case, name, shortcut, trigger) => {
    expect(templateToSnippet(row(name, shortcut)).trigger).toBe(trigger);
  });

  it("keeps the template's HTML and id, labels it by name and derives the plain body", () => {
    expect(templateToSnippet({ id: "t9", name: "Hej", shortcut: null, body_html: "<p>Hej {firstName},</p><p>Mvh<br/>Ola</p>" })).toEqual({
      id: "t9",
      trigger: ";;hej",
      label: "Hej",
      body: "Hej {firstName},\n\nMvh\nOla",
      bodyHtml: "<p>Hej {firstName},</p><p>Mvh<br/>Ola</p>",
    });
  });

  it("slugifies with decomposition, so combining marks go and letters stay", () => {
    expect(slugifyTemplateName("Crème BRÛLÉE 2")).toBe("cremebrulee2");
    // Already decomposed input ends the same as composed input.
    expect(slugifyTemplateName("O\u0308ppet")).toBe("oppet");
  });

  it.each([
    ["line breaks in every spelling", "a<br>b<BR/>c<br  />d<Br >e", "a\nb\nc\nd\ne"],
    ["a paragraph end is a blank line", "<p>one</p><P>two</P>", "one\n\ntwo"],
    ["other tags go without a trace", '<p>a <b class="x">bold</b> <a href="h">link</a></p>', "a bold link"],
    ["entities, with &amp; decoded last", "&lt;b&gt; &amp;lt; 1&nbsp;&amp;&nbsp;2", "<b> &lt; 1 & 2"],
    ["trimmed", "  <p> </p>\n<p>x</p>  ", "x"],
  ])("turns HTML into plain text: %s", (_case, html, text) => {
    expect(templateHtmlToPlainText(html)).toBe(text);
  });
});

describe("inserted HTML of a snippet", () => {
  const plain: Snippet = { id: "p", trigger: ";;p", label: "P", body: `Tom & "Jerry" <it's>\n\nBye`, bodyHtml: "" };

  it("makes a plain body one paragraph with five escapes and a <br> per line break", () => {
    expect(plainSnippetHtml(plain.body)).toBe("<p>Tom &amp; &quot;Jerry&quot; &lt;it&#39;s&gt;<br><br>Bye</p>");
    expect(plainSnippetHtml("a\r\nb\rc")).toBe("<p>a<br>b<br>c</p>");
    expect(snippetHtml(plain)).toBe(plainSnippetHtml(plain.body));
  });

  it("uses the snippet's own HTML when it has one", () => {
    expect(snippetHtml({ ...plain, bodyHtml: "<p><b>x</b></p>" })).toBe("<p><b>x</b></p>");
  });
});

describe("first-name substitution", () => {
  const greeting: Snippet = {
    id: "g",
    trigger: ";;hej",
    label: "Hej",
    body: "Hej {firstName}, {firstName}!",
    bodyHtml: "<p>Hej {firstName}, {firstName}!</p>",
  };

  it("replaces every placeholder, as text in both forms", () => {
    expect(fillSnippetFirstName(greeting, "Anna")).toMatchObject({ body: "Hej Anna, Anna!", bodyHtml: "<p>Hej Anna, Anna!</p>" });
  });

  it("escapes a hostile name in the HTML and leaves the plain text as received", () => {
    const name = `<img src=x onerror=alert(1)>'"&`;
    const filled = fillSnippetFirstName(greeting, name);
    expect(filled.body).toBe(`Hej ${name}, ${name}!`);
    expect(filled.bodyHtml).toBe("<p>Hej &lt;img src=x onerror=alert(1)&gt;&#39;&quot;&amp;, &lt;img src=x onerror=alert(1)&gt;&#39;&quot;&amp;!</p>");
    const parsed = new DOMParser().parseFromString(filled.bodyHtml, "text/html");
    expect(parsed.querySelector("img")).toBeNull();
    expect(parsed.body.textContent).toBe(`Hej ${name}, ${name}!`);
  });

  it.each([
    ["the first word of the recipient's name", { name: "  Anna Berg ", email: "ab@x.se" }, "Olle Svensson", "Anna"],
    ["the address before @ without a name", { name: "", email: "kalle.k@x.se" }, "Olle", "kalle.k"],
    ["the original sender without a recipient", null, "Olle Svensson", "Olle"],
    ["the fallback with nothing known", { name: " ", email: null }, "  ", "there"],
  ])("greets with %s", (_case, recipient, sender, expected) => {
    expect(snippetFirstName(recipient, sender, "there")).toBe(expected);
  });
});
