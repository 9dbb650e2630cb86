// @vitest-environment jsdom
import { Editor } from "@tiptap/core";
import { afterEach, describe, expect, it } from "vitest";
import { createEditorOutput } from "../../../kit/editor/editorOutput";
import { editorHoldsText } from "../../../kit/editor/holdsText";
import { composerExtensions } from "../../../kit/composer/composerEditor";
import { buildExtensions } from "./RichTextEditor";

const DOCUMENT =
  '<p>Hi <strong>there</strong>,<br>second line &amp; "quotes" &lt;tag&gt;\u00a0nbsp</p>' +
  '<blockquote><p>quoted <a href="https://example.com/?a=1&amp;b=2">link</a></p><ul><li><p>one</p></li><li><p>two</p><ol><li><p>deep</p></li></ol></li></ul></blockquote>' +
  '<img src="data:image/png;base64,AAAA">' +
  "<table><tbody><tr><th><p>H</p></th><td><p>cell <em>x</em></p></td></tr></tbody></table>" +
  "<p></p><p>last <s>struck</s> <u>under</u> <code>code</code></p>";

describe("editor output", () => {
  let editor: Editor | null = null;
  afterEach(() => {
    editor?.destroy();
    editor = null;
  });

  it.each([
    { schema: "the composers' editor", extensions: () => buildExtensions(() => "") },
    { schema: "the earlier composer's editor, with headings", extensions: () => composerExtensions({ placeholder: "" }) },
  ])("matches a full serialisation after every kind of edit, while reusing what did not change: $schema", ({ extensions }) => {
    editor = new Editor({ extensions: extensions(), content: DOCUMENT + "<h2>head <em>line</em></h2>" });
    const live = editor;
    const output = createEditorOutput();
    const full = () => ({
      html: live.getHTML(),
      text: live.state.doc.textBetween(0, live.state.doc.content.size, "\n\n", (node) => (node.type.name === "hardBreak" ? "\n" : "")),
    });
    const check = () => expect({ html: output.html(live), text: output.text(live) }).toEqual(full());

    check();
    live.commands.insertContentAt(3, "typed ");
    check();
    live.chain().setTextSelection({ from: 20, to: 40 }).toggleBold().run();
    check();
    live.commands.setContent("<ul><li><p>a</p></li></ul><blockquote><p>b<br>c</p></blockquote>");
    check();
    live.commands.clearContent();
    check();
    expect(output.html(live)).toBe("<p></p>");
  });
});

describe("whether the editor holds text", () => {
  let editor: Editor | null = null;
  afterEach(() => {
    editor?.destroy();
    editor = null;
  });

  // The composers decide "empty" from the text a change reports; the editor's answer must match it.
  it.each([
    { content: "", holds: false },
    { content: "<p></p><p></p>", holds: false },
    { content: "<p>   </p><p>\u00a0\u2003</p>", holds: false },
    { content: "<p><br><br></p>", holds: false },
    { content: '<img src="data:image/png;base64,AAAA"><p> </p>', holds: false },
    { content: "<table><tbody><tr><td><p> </p></td></tr></tbody></table>", holds: false },
    { content: "<p>x</p>", holds: true },
    { content: "<p> </p><blockquote><p></p><ul><li><p>  deep.</p></li></ul></blockquote>", holds: true },
    { content: "<table><tbody><tr><td><p></p></td><td><p>cell</p></td></tr></tbody></table>", holds: true },
    { content: "<p><br>\u00a0<strong>b</strong></p>", holds: true },
  ])("$content: $holds", ({ content, holds }) => {
    editor = new Editor({ extensions: buildExtensions(() => ""), content });
    const text = createEditorOutput().text(editor);
    expect(text.trim() !== "").toBe(holds);
    expect(editorHoldsText(editor, text)).toBe(holds);
  });

  it("reads the reported text when there is no live editor", () => {
    expect([editorHoldsText(null, " \n "), editorHoldsText(undefined, " a ")]).toEqual([false, true]);
    const gone = new Editor({ extensions: buildExtensions(() => ""), content: "<p>still here</p>" });
    gone.destroy();
    expect([editorHoldsText(gone, ""), editorHoldsText(gone, "x")]).toEqual([false, true]);
  });
});
