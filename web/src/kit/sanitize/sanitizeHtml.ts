/**
 * The one way mail HTML becomes markup a window shows. Mail is written by strangers and the main
 * window holds the host bridge, so everything a message could use to run code, submit, navigate
 * or identify itself is removed here; what loads from the network is the gate's business
 * (`remoteContent.ts`).
 */
import createDOMPurify, { type Config } from "dompurify";

export { blockRemoteImages, hasBlockedImages, hasHeldBackElement, holdBackRemoteContent, serializeFragment } from "./remoteContent";

/**
 * This module's own instance: a hook another module registers on the shared default instance
 * must not change what mail may contain.
 */
const purify = createDOMPurify(window);

const MAIL_OPTIONS = {
  ALLOW_UNKNOWN_PROTOCOLS: false,
  FORBID_TAGS: ["script", "iframe", "object", "embed", "form"],
  ADD_TAGS: ["style"],
  FORBID_CONTENTS: ["script", "iframe", "noscript", "noembed", "noframes", "plaintext", "xmp"],
  FORCE_BODY: true,
  ALLOWED_ATTR: [
    "href",
    "src",
    "alt",
    "title",
    "width",
    "height",
    "class",
    "style",
    "target",
    "rel",
    "colspan",
    "rowspan",
    "cellpadding",
    "cellspacing",
    "border",
    "align",
    "valign",
    "bgcolor",
    "color",
    "dir",
    "lang",
    "data-blocked-src",
  ],
} as const satisfies Config;

/** Mail HTML with everything active removed, as markup. */
export function sanitizeHtml(html: string): string {
  return purify.sanitize(html, { ...MAIL_OPTIONS, RETURN_TRUSTED_TYPE: false }) as string;
}

/** The same sanitiser under the name the main window's modules use. */
export function sanitizeMailHtml(html: string): string {
  return sanitizeHtml(html);
}

/**
 * Sanitised mail as nodes of an inert document, for steps that change the markup before it is
 * shown: parsing sanitised markup again can turn it into live markup, so the steps after the
 * sanitiser work on this and serialise once.
 */
export function sanitizeMailFragment(html: string): DocumentFragment {
  return purify.sanitize(html, { ...MAIL_OPTIONS, RETURN_DOM_FRAGMENT: true }) ?? document.createDocumentFragment();
}
