import { describe, expect, it } from "vitest";
import { confineMessageCss, extractStylesFromMime } from "./mimeStyles";

describe("confineMessageCss", () => {
  it.each<[string, string, string]>([
    ["every selector of a list goes under the container", "p, .a > b{margin:0}", ".v2-mail-body p, .v2-mail-body .a > b { margin:0 }"],
    ["html, body and :root name the container", "body{a:b} html > p, :root.x{c:d} bodyx{e:f}", ".v2-mail-body { a:b }\n.v2-mail-body > p, .v2-mail-body.x { c:d }\n.v2-mail-body bodyx { e:f }"],
    ["a sibling of the container goes, the rest of its list stays", "body ~ div, html+p, p{c:d} body ~ q{e:f}", ".v2-mail-body p { c:d }"],
    ["@import and other statements go", "@import url(https://x.example/a.css); @charset 'x'; p{a:b}", ".v2-mail-body p { a:b }"],
    ["@font-face goes, with its remote source", "@font-face{font-family:X;src:url(https://x.example/f.woff)} p{a:b}", ".v2-mail-body p { a:b }"],
    ["rules inside @media are confined too", "@media (max-width:600px){p{a:b} @import url(x);}", "@media (max-width:600px) { .v2-mail-body p { a:b } }"],
    ["a remote url() loses its declaration, the rest stays", "p{color:red;background:url(https://t.example/p.gif)}", ".v2-mail-body p { color:red }"],
    ["a quoted remote url() too", "p{background:url( 'http://t.example/p.gif' )}", ""],
    ["data: and cid: urls stay", "p{background:url(data:image/png;base64,AA==)} q{background:url(cid:logo)}", ".v2-mail-body p { background:url(data:image/png;base64,AA==) }\n.v2-mail-body q { background:url(cid:logo) }"],
    ["a url disguised by escapes is still a url", "p{background:u\\72l(https://t.example/p.gif)}", ""],
    ["image-set loads without url()", 'p{background-image:image-set("https://t.example/p.png" 1x)}', ""],
    ["a brace inside a string ends nothing", 'p{content:"}"} q{a:b}', '.v2-mail-body p { content:"}" }\n.v2-mail-body q { a:b }'],
    ["comments are dropped, braces in them too", "/* } @import url(x); */p{a:b}", ".v2-mail-body p { a:b }"],
    ["a < can never close the element", 'p{content:"</style><script>alert(1)</script>"}', '.v2-mail-body p { content:"\\3c /style>\\3c script>alert(1)\\3c /script>" }'],
    ["nested rules and unknown at-rules go", "p{a:b; q{c:d}} @keyframes k{from{a:b}} @page{margin:0}", ".v2-mail-body p { a:b }"],
    ["an unclosed block ends the sheet", "p{a:b} q{c:d", ".v2-mail-body p { a:b }\n.v2-mail-body q { c:d }"],
  ])("%s", (_name, css, expected) => expect(confineMessageCss(css)).toBe(expected));
});

const part = (headers: string[], body: string) => [...headers, "", body].join("\r\n");
const multipart = (type: string, boundary: string, parts: string[]) =>
  [`Content-Type: multipart/${type}; boundary="${boundary}"`, "", ...parts.flatMap((p) => [`--${boundary}`, p]), `--${boundary}--`, ""].join("\r\n");
const HTML = "<html><head><style>p{color:red}</style></head><body><style type=\"text/css\">q{a:b}</style><p>x</p></body></html>";
const BLOCK = "<style>.v2-mail-body p { color:red }\n.v2-mail-body q { a:b }</style>";

describe("extractStylesFromMime", () => {
  it.each<[string, string, string]>([
    ["a single HTML part", part(["Subject: x", "Content-Type: text/html; charset=utf-8"], HTML), BLOCK],
    ["the HTML alternative in a mixed message", multipart("mixed", "outer", [multipart("alternative", "inner", [part(["Content-Type: text/plain"], "p{x:y}"), part(["Content-Type: text/html"], HTML)]), part(["Content-Type: application/pdf"], "%PDF")]), BLOCK],
    ["a base64 part in its charset", part(["Content-Type: text/html; charset=iso-8859-1", "Content-Transfer-Encoding: base64"], btoa("<style>p::before{content:'\xe5'}</style>")), "<style>.v2-mail-body p::before { content:'å' }</style>"],
    ["a quoted-printable part with soft breaks", part(["Content-Type: text/html", "Content-Transfer-Encoding: quoted-printable"], "<style>p{col=\r\nor:=23fff}</style>"), "<style>.v2-mail-body p { color:#fff }</style>"],
    ["a message without HTML", part(["Content-Type: text/plain"], "<style>p{a:b}</style>"), ""],
    ["HTML without style", part(["Content-Type: text/html"], "<p>x</p>"), ""],
    ["a sheet with nothing safe left", part(["Content-Type: text/html"], "<style>@import url(https://x.example/a.css);</style>"), ""],
    ["base64 that does not decode", part(["Content-Type: text/html", "Content-Transfer-Encoding: base64"], "%%%"), ""],
  ])("%s", (_name, mime, expected) => expect(extractStylesFromMime(mime)).toBe(expected));
});
