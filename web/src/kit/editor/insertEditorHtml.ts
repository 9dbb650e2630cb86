import type { Editor } from "@tiptap/core";
import { DOMParser as ProseMirrorDOMParser } from "@tiptap/pm/model";

/**
 * Inserts HTML at the selection, parsed by the editor's schema, so anything the schema does not
 * know keeps only its text. The HTML is parsed in an inert document: nothing in it loads or runs.
 * (tiptap's `insertContent` inserts a string that parses to bare text as the raw string, entities
 * and tags included, so it is not used for HTML.) `plainText` keeps white space as it stands.
 */
export function insertEditorHtml(editor: Editor, html: string, options: { plainText?: boolean } = {}): void {
  const body = new DOMParser().parseFromString(html, "text/html").body;
  if (!body) return;
  const slice = ProseMirrorDOMParser.fromSchema(editor.schema).parseSlice(body, {
    preserveWhitespace: options.plainText ? "full" : false,
  });
  editor.view.dispatch(editor.state.tr.replaceSelection(slice).scrollIntoView());
}
