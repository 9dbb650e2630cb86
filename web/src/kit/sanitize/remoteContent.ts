/**
 * The remote-content gate: until the reader releases a message, mail makes no network request of
 * its own. It works on parsed markup, never on text, because the places a document can load from
 * are many and their spellings more: attributes in any case and namespace, CSS with escapes and
 * comments, strings inside `image-set()`, `@import` without `url(`. What is held back keeps its
 * address in a `data-blocked-*` attribute (images keep theirs in `data-blocked-src` under an
 * empty `src`), so the count and the notice read the result and a release can show the original.
 */
import { escapeHtmlAngles } from "./escapeHtml";

const SVG_NS = "http://www.w3.org/2000/svg";
const MATHML_NS = "http://www.w3.org/1998/Math/MathML";

/** Attributes whose value the document fetches (or submits to) as soon as it is shown. */
const URL_ATTRIBUTES = new Set([
  "src",
  "href",
  "poster",
  "background",
  "action",
  "formaction",
  "data",
  "srcset",
  "imagesrcset",
  "lowsrc",
  "dynsrc",
  "longdesc",
  "ping",
  "codebase",
  "cite",
  "manifest",
  "icon",
  "archive",
  "classid",
  "profile",
]);

/** Elements that exist to load something; none survives the sanitiser, and the gate does not rely on that. */
const LOADING_ELEMENTS = new Set(["iframe", "frame", "frameset", "object", "embed", "applet", "link", "meta", "base", "script", "portal"]);

/** SVG animation elements can set an `href` after the gate has looked at it. */
const SVG_ANIMATIONS = new Set(["animate", "set", "animatemotion", "animatetransform", "animatecolor", "discard"]);

/**
 * The schemes that load nothing from the network: inline data, this window's own object URLs,
 * and inline attachments (replaced later by data URLs).
 */
function isLocalAddress(value: string): boolean {
  // A URL parser drops tabs and newlines anywhere and C0 controls and blanks at both ends.
  const address = value.replace(/[\t\n\r]/g, "").replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, "").toLowerCase();
  return address.startsWith("data:") || address.startsWith("blob:") || address.startsWith("cid:");
}

/** True when the address would make a request: not empty, not one of the local schemes. */
function isRemoteAddress(value: string): boolean {
  return value.trim() !== "" && !isLocalAddress(value);
}

/** Links navigate only when clicked, and a fragment reference stays in the document. */
function isLinkOrReference(element: Element, name: string, value: string): boolean {
  if (name !== "href") return false;
  const tag = element.localName.toLowerCase();
  if ((tag === "a" || tag === "area") && element.namespaceURI !== SVG_NS && element.namespaceURI !== MATHML_NS) return true;
  if (tag === "a" && element.namespaceURI === SVG_NS) return true;
  return value.trim().startsWith("#");
}

// ---- CSS -------------------------------------------------------------------------------------

const MAX_CSS_ROUNDS = 8;
const HEX = /[0-9a-fA-F]/;

/** The text an escape at `at` (a backslash) stands for, and where the next character is. */
function escapeAt(css: string, at: number, inString: boolean): [string, number] {
  const next = css[at + 1];
  if (next === undefined) return ["", at + 1];
  if (next === "\n" || next === "\r" || next === "\f") {
    // A string continues on the next line; elsewhere the backslash is a stray character.
    if (!inString) return ["", at + 1];
    return ["", at + (next === "\r" && css[at + 2] === "\n" ? 3 : 2)];
  }
  if (!HEX.test(next)) return [next, at + 2];
  let end = at + 1;
  while (end < css.length && end - at <= 6 && HEX.test(css[end]!)) end++;
  const code = parseInt(css.slice(at + 1, end), 16);
  if (css[end] === "\r" && css[end + 1] === "\n") end += 2;
  else if (end < css.length && " \t\n\r\f".includes(css[end]!)) end++;
  return [code === 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff) ? "\ufffd" : String.fromCodePoint(code), end];
}

function isNameChar(c: string): boolean {
  const code = c.charCodeAt(0);
  return (
    (code >= 0x61 && code <= 0x7a) || (code >= 0x41 && code <= 0x5a) || (code >= 0x30 && code <= 0x39) || code === 0x2d || code === 0x5f || code >= 0x80
  );
}

/**
 * One reading of the CSS as a browser tokenizes it: comments (outside strings and `url(` tokens)
 * become a blank, escapes in names, strings and addresses are decoded.
 */
function decodeCss(source: string): string {
  // As a browser first does: one kind of line break.
  const css = source.replace(/\r\n?|\f/g, "\n");
  let out = "";
  let i = 0;
  while (i < css.length) {
    const c = css[i]!;
    if (c === "/" && css[i + 1] === "*") {
      const close = css.indexOf("*/", i + 2);
      i = close < 0 ? css.length : close + 2;
      out += " ";
    } else if (c === '"' || c === "'") {
      out += c;
      i++;
      while (i < css.length && css[i] !== c && css[i] !== "\n") {
        if (css[i] === "\\") {
          const [text, next] = escapeAt(css, i, true);
          out += text;
          i = next;
        } else out += css[i++];
      }
      if (css[i] === c) {
        out += c;
        i++;
      }
    } else if (isNameChar(c) || c === "\\") {
      let name = "";
      while (i < css.length && (isNameChar(css[i]!) || css[i] === "\\")) {
        if (css[i] === "\\") {
          const [text, next] = escapeAt(css, i, false);
          name += text;
          i = next;
        } else name += css[i++];
      }
      out += name;
      if (name.toLowerCase() === "url" && css[i] === "(") {
        let j = i + 1;
        while (j < css.length && " \t\n\r\f".includes(css[j]!)) j++;
        if (css[j] !== '"' && css[j] !== "'") {
          // An unquoted address: a `/*` in it is part of it, not a comment.
          out += css.slice(i, j);
          i = j;
          while (i < css.length && css[i] !== ")") {
            if (css[i] === "\\") {
              const [text, next] = escapeAt(css, i, false);
              out += text;
              i = next;
            } else out += css[i++];
          }
        }
      }
    } else {
      out += c;
      i++;
    }
  }
  return out;
}

/**
 * The CSS with no comment or escape left to hide a `url(` from a plain text search: read again
 * while reading changed it, since a decoded escape can make a new one. A decoded `<` could close
 * the style element when the result is parsed again, so none is kept. Null when the text will not
 * settle (hostile nesting).
 */
function plainCss(css: string): string | null {
  let text = css;
  for (let round = 0; round < MAX_CSS_ROUNDS; round++) {
    const next = decodeCss(text).replace(/\u0000/g, "\ufffd").replace(/</g, "");
    // Reading it again changes nothing: no escape and no comment is left.
    if (next === text) return text;
    text = next;
  }
  return null;
}

/** Where the parenthesised group opened just before `from` ends (one past its `)`), quotes respected. */
function closingParen(text: string, from: number): number {
  let depth = 1;
  let quote = "";
  for (let i = from; i < text.length; i++) {
    const c = text[i];
    if (quote) {
      if (c === quote || c === "\n") quote = "";
    } else if (c === '"' || c === "'") quote = c;
    else if (c === "(") depth++;
    else if (c === ")" && --depth === 0) return i + 1;
  }
  return text.length;
}

interface CssHoldBack {
  css: string;
  heldBack: number;
}

/** Every `url(` argument that is a remote address emptied; the quotes and the `)` stay. */
function holdBackUrls(text: string): CssHoldBack {
  const opening = /url\(/gi;
  let heldBack = 0;
  let out = "";
  let pos = 0;
  for (let m = opening.exec(text); m; m = opening.exec(text)) {
    let i = m.index + m[0].length;
    while (i < text.length && " \t\n\r\f".includes(text[i] ?? "x")) i++;
    const quote = text[i] === '"' || text[i] === "'" ? text[i]! : "";
    const start = quote ? i + 1 : i;
    let end = quote ? text.indexOf(quote, start) : text.indexOf(")", start);
    if (end < 0) end = text.length;
    // An address can hold another `url(`, which a browser may read as its own after a bad token.
    if (start >= pos && isRemoteAddress(text.slice(start, end))) {
      heldBack++;
      out += text.slice(pos, start);
      pos = end;
    }
    opening.lastIndex = m.index + m[0].length;
  }
  return { css: out + text.slice(pos), heldBack };
}

/** Every quoted string that `isAddress` takes for a remote address emptied. */
function emptyRemoteStrings(css: string, isAddress: (value: string) => boolean): CssHoldBack {
  let heldBack = 0;
  let out = "";
  let i = 0;
  while (i < css.length) {
    const c = css[i]!;
    if (c !== '"' && c !== "'") {
      out += c;
      i++;
      continue;
    }
    let end = i + 1;
    while (end < css.length && css[end] !== c && css[end] !== "\n") end++;
    const value = css.slice(i + 1, end);
    const closed = css[end] === c;
    if (isAddress(value)) {
      heldBack++;
      out += closed ? c + c : c;
    } else out += c + value + (closed ? c : "");
    i = closed ? end + 1 : end;
  }
  return { css: out, heldBack };
}

/** `url()` arguments emptied (quotes kept), `image-set()` strings emptied, `@import` rules removed. */
function holdBackInPlainCss(css: string): CssHoldBack {
  let heldBack = 0;
  let text = css.replace(/@import\b[^;]*(?:;|$)/gi, () => {
    heldBack++;
    return "";
  });

  const urls = holdBackUrls(text);
  text = urls.css;
  heldBack += urls.heldBack;

  let out = "";
  let pos = 0;
  const imageSet = /image-set\(/gi;
  for (let m = imageSet.exec(text); m; m = imageSet.exec(text)) {
    const open = m.index + m[0].length;
    const close = closingParen(text, open);
    // Inside `image-set()` every string is an address.
    const held = emptyRemoteStrings(text.slice(open, close), isRemoteAddress);
    heldBack += held.heldBack;
    const inner = held.css;
    out += text.slice(pos, open) + inner;
    pos = close;
    imageSet.lastIndex = close;
  }
  out += text.slice(pos);
  // A string can reach `image-set()` through a custom property, even from another element's
  // style; so any string anywhere that names a remote address goes too.
  const strings = emptyRemoteStrings(out, (value) => /^\s*(?:[a-z][a-z0-9+.-]*:|\/\/)/i.test(value) && isRemoteAddress(value));
  return { css: strings.css, heldBack: heldBack + strings.heldBack };
}

/**
 * Something in the text could load: an escape, a comment, a string, an at-rule, a `<` (taken out
 * when the text is read, which can join a `url(`), or a `url(` or `image-set(` as written. Text
 * without any of these reads as it is written and names no address; it is most inline styles of
 * a long mail, with their `rgb(…)` colours and `calc(…)` sizes.
 */
const MAY_LOAD = /[\\@"'<]|\/\*|url\(|image-set\(/i;

/** The CSS with its remote references held back; the original when there were none. */
function holdBackCss(css: string): CssHoldBack {
  if (!/[\\(@"']/.test(css) || !MAY_LOAD.test(css)) return { css, heldBack: 0 };
  const plain = plainCss(css);
  if (plain === null) return { css: "", heldBack: 1 };
  const result = holdBackInPlainCss(plain);
  return result.heldBack > 0 ? result : { css, heldBack: 0 };
}

// ---- Elements --------------------------------------------------------------------------------

/**
 * One attribute held back: an `Attr` where its name alone does not find it (a prefix, letters the
 * lookup would fold, a foreign element), else its qualified name, which spares the platform
 * making an attribute node for it.
 */
function holdBackAttribute(element: Element, attribute: Attr | string): number {
  const byName = typeof attribute === "string";
  const name = byName ? attribute : attribute.localName.toLowerCase();
  const value = byName ? (element.getAttribute(attribute) ?? "") : attribute.value;
  if (name === "style" || (element.namespaceURI !== "http://www.w3.org/1999/xhtml" && !name.startsWith("data-") && !name.startsWith("aria-") && value.includes("("))) {
    const held = holdBackCss(value);
    if (held.heldBack > 0) {
      // An attribute that could close a comment or a raw-text element is not worth keeping.
      if (/((--!?|])>)|<\/(style|title|textarea)/i.test(held.css)) removeAttribute(element, attribute);
      else if (byName) element.setAttribute(attribute, held.css);
      else attribute.value = held.css;
    }
    return held.heldBack;
  }
  if (!URL_ATTRIBUTES.has(name) || isLinkOrReference(element, name, value)) return 0;
  if (name === "srcset" || name === "imagesrcset") {
    if (!value.split(",").some((candidate) => isRemoteAddress(candidate.trim().split(/\s+/)[0] ?? ""))) return 0;
  } else if (!isRemoteAddress(value)) return 0;

  removeAttribute(element, attribute);
  element.setAttribute(`data-blocked-${name}`, value);
  if (name === "src" && element.localName.toLowerCase() === "img") element.setAttribute("src", "");
  return 1;
}

function removeAttribute(element: Element, attribute: Attr | string): void {
  if (typeof attribute === "string") element.removeAttribute(attribute);
  else element.removeAttributeNode(attribute);
}

function holdBackElement(element: Element, localName: string): number {
  const tag = localName.toLowerCase();
  if (element.namespaceURI === SVG_NS && SVG_ANIMATIONS.has(tag)) {
    element.remove();
    return /href|src/i.test(element.getAttribute("attributeName") ?? element.getAttribute("attributename") ?? "") ? 1 : 0;
  }
  if (LOADING_ELEMENTS.has(tag)) {
    element.remove();
    return 1;
  }
  let heldBack = 0;
  if (tag === "style") {
    const held = holdBackCss(element.textContent ?? "");
    if (held.heldBack > 0) element.textContent = held.css;
    heldBack += held.heldBack;
  }
  if (!element.hasAttributes()) return heldBack;
  const named = element.namespaceURI === XHTML_NS ? attributesThatMayLoad(element, tag) : null;
  for (const attribute of named ?? Array.from(element.attributes)) heldBack += holdBackAttribute(element, attribute);
  return heldBack;
}

const XHTML_NS = "http://www.w3.org/1999/xhtml";

/**
 * An HTML element's attributes that `holdBackAttribute` acts on (style and addresses), by their
 * names: most attributes of a long mail (sizes, colours, classes) are none of these, and reading
 * every one as a node was most of the gate's time. A link's `href` is left out unread, since it
 * is never a load. Null when a name is not plainly the attribute's own (a prefix, letters the
 * lookup would fold), which the full list then covers.
 */
function attributesThatMayLoad(element: Element, tag: string): string[] | null {
  const found: string[] = [];
  const link = tag === "a" || tag === "area";
  for (const name of element.getAttributeNames()) {
    if (name.includes(":") || name.toLowerCase() !== name) return null;
    if (name === "style" || (URL_ATTRIBUTES.has(name) && !(link && name === "href"))) found.push(name);
  }
  return found;
}

/**
 * Every element under `root` in document order, the engine stepping from one to the next (a
 * step in script per node was most of the gate's own time). An element taken out takes its
 * subtree with it: the iterator moves on past it, and nothing inside is counted.
 */
function walk(root: DocumentFragment | Element): number {
  let heldBack = 0;
  const elements = root.ownerDocument.createNodeIterator(root, NodeFilter.SHOW_ELEMENT);
  // The root is not the markup's own: only what is under it is looked at.
  if (root.nodeType === Node.ELEMENT_NODE) elements.nextNode();
  for (let node = elements.nextNode(); node; node = elements.nextNode()) heldBack += holdBackElementLoads(node as Element);
  return heldBack;
}

/**
 * `holdBackRemoteContent`'s step for one element and a template's content, for a caller that
 * walks the elements itself in document order (the iterator it walks with moves past an element
 * taken out here, with its subtree). Answers how many loads it held back.
 */
export function holdBackElementLoads(element: Element): number {
  const localName = element.localName;
  let heldBack = holdBackElement(element, localName);
  // Asked of templates alone: a property that most elements lack is slow to look up.
  const content = localName === "template" && element.parentNode ? (element as Partial<HTMLTemplateElement>).content : undefined;
  if (content) heldBack += walk(content);
  return heldBack;
}

/**
 * Holds back, in place, every remote load the markup would make: URL-bearing attributes of every
 * element (a link's `href` excepted), `url()`, `image-set()` and `@import` in style attributes and
 * elements, and elements that exist only to load. Answers how many it held back.
 */
export function holdBackRemoteContent(root: DocumentFragment | Element): number {
  return walk(root);
}

// ---- Serialising and the string forms ---------------------------------------------------------

function escapeText(text: string): string {
  return escapeHtmlAngles(text).replace(/\u00a0/g, "&nbsp;");
}

/** The markup of the root's content, as `innerHTML` would give it. */
export function serializeFragment(root: DocumentFragment | Element): string {
  if (root.nodeType === 1) return (root as Element).innerHTML;
  let out = "";
  for (let node = root.firstChild; node; node = node.nextSibling) {
    if (node.nodeType === 1) out += (node as Element).outerHTML;
    else if (node.nodeType === 3) out += escapeText((node as Text).data);
    else if (node.nodeType === 8) out += `<!--${(node as Comment).data}-->`;
  }
  return out;
}

/** A body in a document without a browsing context: nothing in it loads or runs. */
function inertBody(html: string): HTMLElement {
  const doc = document.implementation.createHTMLDocument("");
  doc.body.innerHTML = html;
  return doc.body;
}

/** The HTML with its remote content held back. */
export function blockRemoteImages(html: string): string {
  const body = inertBody(html);
  holdBackRemoteContent(body);
  return body.innerHTML;
}

/** True when the gated HTML holds an element whose remote address was held back (style alone does not count). */
export function hasBlockedImages(html: string): boolean {
  if (!/data-blocked-/i.test(html)) return false;
  return hasHeldBackElement(inertBody(html));
}

/** The DOM form of `hasBlockedImages`. */
export function hasHeldBackElement(root: DocumentFragment | Element): boolean {
  const all = root.querySelectorAll("*");
  for (const element of Array.from(all)) {
    for (const attribute of Array.from(element.attributes)) {
      if (attribute.name.startsWith("data-blocked-") && URL_ATTRIBUTES.has(attribute.name.slice(13)) && isRemoteAddress(attribute.value)) return true;
    }
  }
  for (const template of Array.from(root.querySelectorAll("template"))) if (hasHeldBackElement(template.content)) return true;
  return false;
}
