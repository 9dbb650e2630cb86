import type { Editor } from "@tiptap/core";
import { DOMSerializer, type Node as ProseMirrorNode } from "@tiptap/pm/model";

/**
 * The editor's HTML and plain text, built from per-node pieces kept between calls. The HTML equals
 * tiptap's `getHTML`; the text has a blank line between text blocks (lists and quotes add none of
 * their own) and hard breaks as line breaks. Composers read both after every key, and writing a long
 * quoted reply afresh each time costs more than the key itself. Document nodes never change once
 * made, so a node seen before gives the same pieces, and a key press redoes only the paragraph it
 * changed and the blocks around it.
 */
export interface EditorOutput {
  html(editor: Editor): string;
  text(editor: Editor): string;
}

const BLOCK_SEPARATOR = "\n\n";
const leafText = (node: ProseMirrorNode) => (node.type.name === "hardBreak" ? "\n" : "");

interface TextPiece {
  text: string;
  /** How many text blocks (and leaf blocks with text) it holds: a separator goes between any two. */
  blocks: number;
}

const HOLE = "dariv-content-hole";

export function createEditorOutput(): EditorOutput {
  // The pieces are written into an inert document of their own, never into the page.
  const doc = document.implementation.createHTMLDocument();
  const box = doc.createElement("div");
  let serializer: DOMSerializer | null = null;
  let schemaOf: unknown = null;
  let pieces = new WeakMap<ProseMirrorNode, string>();

  const whole = (node: ProseMirrorNode, dom: DOMSerializer): string => {
    box.replaceChildren(dom.serializeNode(node, { document: doc }));
    return box.innerHTML;
  };

  const nodeHtml = (node: ProseMirrorNode, dom: DOMSerializer): string => {
    const known = pieces.get(node);
    if (known !== undefined) return known;
    let html: string;
    const toDOM = dom.nodes[node.type.name];
    if (node.isTextblock || node.isLeaf || !toDOM) {
      html = whole(node, dom);
    } else {
      const { dom: outer, contentDOM } = DOMSerializer.renderSpec(doc, toDOM(node));
      if (!contentDOM) {
        html = whole(node, dom);
      } else {
        contentDOM.appendChild(doc.createComment(HOLE));
        box.replaceChildren(outer);
        const shell = box.innerHTML;
        let inner = "";
        node.forEach((child) => {
          inner += nodeHtml(child, dom);
        });
        html = shell.replace(`<!--${HOLE}-->`, () => inner);
      }
    }
    pieces.set(node, html);
    return html;
  };

  const texts = new WeakMap<ProseMirrorNode, TextPiece>();
  const joinTexts = (node: ProseMirrorNode): TextPiece => {
    let text = "";
    let blocks = 0;
    node.forEach((child) => {
      const piece = textPiece(child);
      if (piece.blocks === 0) return;
      text += blocks > 0 ? BLOCK_SEPARATOR + piece.text : piece.text;
      blocks += piece.blocks;
    });
    return { text, blocks };
  };
  const textPiece = (node: ProseMirrorNode): TextPiece => {
    const known = texts.get(node);
    if (known !== undefined) return known;
    let piece: TextPiece;
    if (node.isTextblock) piece = { text: node.textBetween(0, node.content.size, BLOCK_SEPARATOR, leafText), blocks: 1 };
    else if (node.isLeaf) {
      // As ProseMirror's own textBetween: a leaf block without text (a picture) adds no separator.
      const text = leafText(node);
      piece = { text, blocks: node.isBlock && text !== "" ? 1 : 0 };
    }
    else piece = joinTexts(node);
    texts.set(node, piece);
    return piece;
  };

  return {
    text(editor) {
      return joinTexts(editor.state.doc).text;
    },
    html(editor) {
      if (serializer === null || schemaOf !== editor.schema) {
        serializer = DOMSerializer.fromSchema(editor.schema);
        schemaOf = editor.schema;
        pieces = new WeakMap();
      }
      const dom = serializer;
      let out = "";
      editor.state.doc.forEach((child) => {
        out += nodeHtml(child, dom);
      });
      return out;
    },
  };
}
