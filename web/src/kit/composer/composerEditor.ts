import type { Editor } from "@tiptap/core";
import Image from "@tiptap/extension-image";
import Link from "@tiptap/extension-link";
import Underline from "@tiptap/extension-underline";
import { Placeholder } from "@tiptap/extensions";
import StarterKit from "@tiptap/starter-kit";
import { insertEditorHtml } from "../editor/insertEditorHtml";
import { isAllowedLinkTarget } from "../editor/linkTargets";

/**
 * The earlier composer's schema: headings 1 to 3, the marks, lists, rules, links that never open
 * on click and only to allowed targets, and images that may be data URLs. The inline reply leaves
 * out headings and images.
 */
export function composerExtensions(options: { placeholder: string; headings?: boolean; images?: boolean }) {
  return [
    StarterKit.configure({
      heading: options.headings === false ? false : { levels: [1, 2, 3] },
      codeBlock: false,
      link: false,
      underline: false,
    }),
    Underline,
    Link.configure({ openOnClick: false, autolink: true, isAllowedUri: (url) => isAllowedLinkTarget(url) }),
    ...(options.images === false ? [] : [Image.configure({ inline: true, allowBase64: true })]),
    Placeholder.configure({ placeholder: options.placeholder }),
  ];
}

/** Whether the editor holds nothing worth sending or transforming. */
export const isEditorHtmlEmpty = (html: string): boolean => html === "" || html === "<p></p>";

/**
 * Replaces the whole document with HTML from outside (an AI answer, a draft): it is parsed by the
 * schema, so a script or an unknown element leaves at most its text.
 */
export function replaceEditorHtml(editor: Editor, html: string): void {
  editor.commands.selectAll();
  insertEditorHtml(editor, html);
  editor.commands.focus();
}
