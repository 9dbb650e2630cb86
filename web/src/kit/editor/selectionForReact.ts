import type { Editor } from "@tiptap/core";

/**
 * Before every commit of any React root, React reads the selection of the focused element so that
 * it can put it back should the commit move the focus. For a contenteditable it counts the
 * characters of the whole element, before and after the caret, on every commit: in a long reply
 * each key's re-render of the composer walked the entire document. An element that has
 * `selectionStart` is read through that instead, so the editor's element answers from the editor's
 * own selection (positions in its document, read in constant time). Nothing is written back through
 * them: when the focus returns, the editor puts its own selection back into the page itself.
 */
export function answerSelectionFromState(editor: Editor, text: () => string): void {
  const dom = editor.view.dom;
  const ignore = (): void => undefined;
  Object.defineProperties(dom, {
    selectionStart: { configurable: true, get: () => editor.state.selection.from, set: ignore },
    selectionEnd: { configurable: true, get: () => editor.state.selection.to, set: ignore },
    // React clamps what it would write back by the text's length.
    value: { configurable: true, get: text },
  });
}
