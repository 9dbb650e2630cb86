import type { Editor } from "@tiptap/core";

const VISIBLE = /\S/;

/**
 * Whether the editor's text holds anything but white space: the same answer as trimming the text a
 * change reports, without reading the whole of it. That text is joined from cached pieces and stays
 * unjoined until read, so trimming it copied a long reply on every key; the document answers at its
 * first text that shows. Without an editor the reported text is read.
 */
export function editorHoldsText(editor: Editor | null | undefined, text: string): boolean {
  if (!editor || editor.isDestroyed) return text.trim() !== "";
  let found = false;
  editor.state.doc.descendants((node) => {
    if (found) return false;
    if (node.isText && VISIBLE.test(node.text ?? "")) found = true;
    return !found;
  });
  return found;
}
