/**
 * What the reading pane does to a stored mail body before it is shown: Outlook's first-contact tip
 * out, the mail's style sheets confined to its box, the quoted history of a reply taken off (and
 * whether there was any), trailing blank lines gone, inline images in place of `cid:` references,
 * and, in the dark theme, text colours that would be unreadable on it removed.
 *
 * Each function has a text form and, where the card's pipeline works on the sanitiser's DOM, a DOM
 * form: the text forms parse an inert copy (a `DOMParser` document, where nothing of the mail runs
 * or loads), apply the DOM form and serialise. None throws; input that cannot be parsed comes back
 * unchanged.
 */
import { MAIL_BODY_SELECTOR, readDeclarations, scopeMailCss } from "./mailCss";

export { scopeMailCss } from "./mailCss";

function parseDocument(html: string): Document | null {
  if (typeof DOMParser === "undefined") return null;
  try {
    return new DOMParser().parseFromString(html, "text/html");
  } catch {
    return null;
  }
}

// ---------------------------------------------------------------------------------------------
// First-contact safety tip

/** The two help pages the tip links to, as host plus path, lower-cased. */
const SAFETY_TIP_LINKS = ["aka.ms/learnaboutsenderidentification", "aka.ms/safetytipsfaq"];
/**
 * The tip's id or one of its links, in any letter case, as the lower-cased text would show them
 * (the Kelvin sign lower-cases to a "k"), found without lower-casing a copy of the whole mail.
 */
const MAY_HOLD_SAFETY_TIP = /firstcontactsafetytip|a[k\u212a]a\.ms\/(?:learnaboutsenderidentification|safetytipsfaq)/i;
const SAFETY_TIP_SELECTORS = [
  "#firstContactSafetyTip",
  "div.tip-safety",
  "div[id*='x_firstContactSafetyTip' i]",
  "table[id*='x_firstContactSafetyTip' i]",
].join(", ");

/** Removes the tip from a parsed document's body; true when anything went. */
export function stripFirstContactSafetyTipIn(body: HTMLElement): boolean {
  let removed = false;
  for (const tip of Array.from(body.querySelectorAll(SAFETY_TIP_SELECTORS))) {
    tip.remove();
    removed = true;
  }
  for (const anchor of Array.from(body.querySelectorAll("a[href]"))) {
    if (!anchor.isConnected || !body.contains(anchor)) continue;
    const href = (anchor.getAttribute("href") ?? "").toLowerCase();
    if (!SAFETY_TIP_LINKS.some((link) => href.includes(link))) continue;
    const container = anchor.closest("table") ?? anchor.closest("div") ?? anchor.parentElement;
    if (!container || container === body || !body.contains(container)) anchor.remove();
    else container.remove();
    removed = true;
  }
  return removed;
}

/** The body without Outlook's "first contact" tip and the links to its help pages. */
export function stripFirstContactSafetyTip(html: string): string {
  if (!html || !MAY_HOLD_SAFETY_TIP.test(html)) return html;
  const doc = parseDocument(html);
  if (!doc) return html;
  if (!stripFirstContactSafetyTipIn(doc.body)) return html;
  // Outlook, which adds the tip, keeps the mail's style sheets in the head: they go along.
  const sheets = Array.from(doc.head.querySelectorAll("style"), (style) => style.outerHTML).join("");
  return sheets + doc.body.innerHTML;
}

// ---------------------------------------------------------------------------------------------
// Style scoping, quoted history and trailing blank lines

const FORWARD_MARKERS =
  /---+\s*Forwarded message\s*---+|Begin forwarded message:|Vidarebefordrat (?:meddelande|mail)|Vidarebefordrad meddelande|Ursprungligt meddelande|Weitergeleitete Nachricht/i;
const QUOTE_CONTAINER_GROUPS = [
  "div.gmail_quote, div.gmail_attr, div.AppleMailSignature, div.ms-outlook-mobile-reply-header",
  "div#divRplyFwdMsg, hr#xdivRplyFwdMsg, div[id^='divRplyFwdMsg']",
  "blockquote",
];
const ANY_QUOTE_CONTAINER = QUOTE_CONTAINER_GROUPS.join(", ");
const OUTLOOK_REPLY_HEADER = 1;
/** The verb of an attribution line, between its opening word and its final colon. */
const ATTRIBUTION_VERB = /skrev|wrote|écrit|schrieb|escribió|Den|sent|scrisse/i;
const HEADER_LINE = /^\s*(?:From|Från|De|Von|De|Da):\s/i;
const SCOPED_MARK = "data-dariv-scoped";

/**
 * Scopes every style element under `root` to `scope` (see `scopeMailCss`). With `honourMarks` a
 * style element already marked is left alone, so scoping twice changes nothing; without it every
 * one is scoped, because a mail can carry the mark itself.
 */
export function scopeStyleElementsIn(root: ParentNode, honourMarks: boolean, scope: string = MAIL_BODY_SELECTOR): void {
  for (const style of Array.from(root.querySelectorAll("style"))) {
    if (honourMarks && style.getAttribute(SCOPED_MARK) === "1") continue;
    style.textContent = scopeMailCss(style.textContent ?? "", scope);
    style.setAttribute(SCOPED_MARK, "1");
  }
}

/** Scopes the document's style elements and gathers the head's at the start of the body. */
function scopeStyles(doc: Document, honourMarks: boolean, scope: string): void {
  scopeStyleElementsIn(doc.body, honourMarks, scope);
  scopeStyleElementsIn(doc.head, honourMarks, scope);
  // The head's sheets keep their order: a later sheet's rules win over an earlier one's, and a
  // body that leads with style elements parses them into the head again when cleaned twice.
  const first = doc.body.firstChild;
  for (const style of Array.from(doc.head.querySelectorAll("style"))) doc.body.insertBefore(style, first);
}

/** Whether a top-level element's text is a reply's attribution line ("On …, Anna wrote:"). */
function isAttributionLine(text: string): boolean {
  // The line as one pattern backtracks without bound over a long element's text (a newsletter's
  // single layout table); taken apart, each piece is one linear scan.
  const opening = /^\s*(?:Den|On|Le|Am|El)\s/i.exec(text);
  if (!opening || !/:\s*$/.test(text)) return false;
  const colon = text.lastIndexOf(":");
  const line = text.slice(opening[0].length, colon);
  return !/[\n\r\u2028\u2029]/.test(line) && ATTRIBUTION_VERB.test(line.slice(1));
}

/**
 * The quote containers under `root`, group by group in the order they are removed: found in one
 * pass of the engine over the body, then sorted into their groups (an element can be in two).
 */
function quoteContainers(root: Element | DocumentFragment): Element[][] {
  const groups: Element[][] = QUOTE_CONTAINER_GROUPS.map(() => []);
  for (const el of Array.from(root.querySelectorAll(ANY_QUOTE_CONTAINER))) {
    QUOTE_CONTAINER_GROUPS.forEach((group, index) => {
      if (el.matches(group)) groups[index]!.push(el);
    });
  }
  return groups;
}

function removeContainers(containers: Element[][]): void {
  for (const [index, group] of containers.entries()) {
    for (const el of group) {
      // Outlook's reply header holds only the header: the quoted message follows it as its
      // siblings. Removing the header alone would leave that message under the reply, looking
      // like the sender's own words.
      if (index === OUTLOOK_REPLY_HEADER) while (el.nextSibling) el.nextSibling.remove();
      el.remove();
    }
  }
}

/** The top-level elements from the first attribution or header line on (read once the containers are gone). */
function quotedTail(root: Element | DocumentFragment): Element[] {
  const top = Array.from(root.children);
  const cut = top.findIndex((el) => {
    const text = (el.textContent ?? "").trim();
    const newline = text.indexOf("\n");
    return isAttributionLine(text) || HEADER_LINE.test(newline < 0 ? text : text.slice(0, newline).replace(/\r$/, ""));
  });
  return cut < 0 ? [] : top.slice(cut);
}

function isBlankTail(node: ChildNode): boolean {
  if (node.nodeType === Node.TEXT_NODE) return !(node.textContent ?? "").trim();
  if (node.nodeType !== Node.ELEMENT_NODE) return false;
  const el = node as Element;
  if (el.localName === "img" || el.querySelector("img")) return false;
  return el.localName === "br" || el.localName === "hr" || !(el.textContent ?? "").trim();
}

function trimTrailing(body: Element | DocumentFragment): void {
  for (let last = body.lastChild; last && isBlankTail(last); last = body.lastChild) last.remove();
}

/** The length of the text a reader sees (white space runs as one space, trimmed). */
function visibleLength(root: Node): number {
  let length = 0;
  // Starts "in white space" so leading space is not counted; a trailing space is taken off at the end.
  let inSpace = true;
  const walker = root.ownerDocument!.createTreeWalker(root, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node.nodeType !== Node.TEXT_NODE) {
      if (!inSpace) length += 1;
      inSpace = true;
      continue;
    }
    const text = (node as Text).data;
    for (let i = 0; i < text.length; i += 1) {
      const c = text.charCodeAt(i);
      const space = c === 32 || (c >= 9 && c <= 13) || c === 160 || c === 0x2028 || c === 0x2029 || c === 0xfeff || (c >= 0x2000 && c <= 0x200a) || c === 0x1680 || c === 0x202f || c === 0x205f || c === 0x3000;
      if (space) {
        if (!inSpace) length += 1;
        inSpace = true;
      } else {
        length += 1;
        inSpace = false;
      }
    }
  }
  return inSpace && length > 0 ? length - 1 : length;
}

export interface CleanedBody {
  /** The body scoped and trimmed, with the quoted history removed unless it was asked to stay. */
  html: string;
  /** More than 80 characters of quoted history were (or would have been) removed. */
  hadQuoted: boolean;
}

/** Whether the raw HTML is a forward, whose quoted parts are the point of the mail. */
export const isForward = (html: string): boolean => FORWARD_MARKERS.test(html);

/**
 * Quote removal and trailing clean-up under `root`, whose style elements are already scoped.
 * Answers `hadQuoted`: whether more than 80 characters of text went (or, with `keepQuoted`, would
 * go); it counts only what the quote removal takes away, not what scoping adds to the style text.
 */
export function removeQuotedHistoryIn(root: Element | DocumentFragment, options: { keepQuoted: boolean; forward: () => boolean }): boolean {
  // Blank lines at the end stay at the end whatever the quote removal takes, so trimming first
  // gives the same result as trimming after it, and the form with the history needs it anyway.
  trimTrailing(root);
  const containers = quoteContainers(root);
  if (containers.every((group) => group.length === 0) && quotedTail(root).length === 0) return false;
  // Asked only of a body with history to remove: it reads the whole text of the mail.
  if (options.forward()) return false;
  // To tell whether there was history worth a toggle while keeping it, remove it from a copy.
  const target = options.keepQuoted ? (root.cloneNode(true) as Element | DocumentFragment) : root;
  const before = visibleLength(target);
  removeContainers(target === root ? containers : quoteContainers(target));
  for (const el of quotedTail(target)) el.remove();
  trimTrailing(target);
  return before - visibleLength(target) > 80;
}

/**
 * The body the card shows, from one parse: style sheets scoped to `scope` (the card's container,
 * by default the class all containers share), quoted history removed unless `keepQuoted`, trimmed.
 */
export function cleanMailBody(
  html: string,
  options: { honourMarks: boolean; keepQuoted: boolean; scope?: string },
): CleanedBody {
  if (!html) return { html, hadQuoted: false };
  const doc = parseDocument(html);
  if (!doc) return { html, hadQuoted: false };
  scopeStyles(doc, options.honourMarks, options.scope ?? MAIL_BODY_SELECTOR);
  const hadQuoted = removeQuotedHistoryIn(doc.body, { keepQuoted: options.keepQuoted, forward: () => isForward(html) });
  return { html: doc.body.innerHTML, hadQuoted };
}

/** The body with its style sheets scoped, a reply's quoted history removed and trailing blank lines gone. */
export function stripQuotedContent(html: string): { stripped: string; hadQuoted: boolean } {
  if (!html) return { stripped: html, hadQuoted: false };
  const cleaned = cleanMailBody(html, { honourMarks: true, keepQuoted: false });
  return { stripped: cleaned.html, hadQuoted: cleaned.hadQuoted };
}

// ---------------------------------------------------------------------------------------------
// Inline images

/** A 1×1 transparent PNG: a missing inline image shows nothing rather than a broken-image mark. */
export const TRANSPARENT_PIXEL =
  "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

const escapeRegExp = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/** `cid:` references in one piece of text: mapped ones to their URL, the rest to the placeholder. */
function replaceCidText(text: string, images: ReadonlyMap<string, string>): string {
  let out = text;
  for (const [cid, url] of images) {
    if (!cid) continue;
    // The id must end where the reference ends, or "img1" would take the place of "img10".
    const pattern = new RegExp(`cid:<?${escapeRegExp(cid)}>?(?=[\\s"'>)]|$)`, "gi");
    out = out.replace(pattern, () => url);
  }
  return out.replace(/cid:[^"'\s>)]*/gi, TRANSPARENT_PIXEL);
}

/** The attributes that can load an image, the only ones whose `cid:` references are replaced. */
export const CID_ATTRIBUTES: readonly string[] = ["src", "href", "style", "background"];
// Lets the engine find the elements in one pass.
const CID_SELECTOR = CID_ATTRIBUTES.map((n) => `[${n}*="cid:" i]`).join(", ");

/**
 * One attribute of `CID_ATTRIBUTES` with its `cid:` references replaced; answers its value now.
 * For a caller that has read the value already.
 */
export function replaceCidAttribute(el: Element, name: string, value: string, images: ReadonlyMap<string, string>): string {
  if (!/cid:/i.test(value)) return value;
  const next = replaceCidText(value, images);
  el.setAttribute(name, next);
  return next;
}

/** A style element's `cid:` references replaced. */
export function replaceCidInStyleElement(style: Element, images: ReadonlyMap<string, string>): void {
  const text = style.textContent ?? "";
  if (/cid:/i.test(text)) style.textContent = replaceCidText(text, images);
}

/** Puts inline images in place of `cid:` references in every attribute and style element under `root`. */
export function replaceCidReferencesIn(root: DocumentFragment | Element, images: ReadonlyMap<string, string>): void {
  for (const el of Array.from(root.querySelectorAll(CID_SELECTOR))) {
    for (const name of CID_ATTRIBUTES) {
      const value = el.getAttribute(name);
      if (value !== null) replaceCidAttribute(el, name, value, images);
    }
  }
  for (const style of Array.from(root.querySelectorAll("style"))) replaceCidInStyleElement(style, images);
}

/** The body with `cid:` references resolved from `images` (content id → URL), the rest made transparent. */
export function replaceCidReferences(html: string, images: ReadonlyMap<string, string>): string {
  if (!html) return html;
  return replaceCidText(html, images);
}

// ---------------------------------------------------------------------------------------------
// Dark theme

const NAMED_COLOURS: Record<string, readonly [number, number, number]> = {
  black: [0, 0, 0],
  white: [255, 255, 255],
  navy: [0, 0, 128],
  maroon: [128, 0, 0],
  darkgreen: [0, 100, 0],
  darkblue: [0, 0, 139],
  darkslategray: [47, 79, 79],
  darkslategrey: [47, 79, 79],
  dimgray: [105, 105, 105],
  dimgrey: [105, 105, 105],
  gray: [128, 128, 128],
  grey: [128, 128, 128],
  silver: [192, 192, 192],
  whitesmoke: [245, 245, 245],
};

/** Red, green and blue of a colour value, or null when the value is not one this module reads. */
export function parseColour(value: string): readonly [number, number, number] | null {
  const v = value.trim().toLowerCase();
  let m = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/.exec(v);
  if (m) return [m[1], m[2], m[3]].map((d) => Number.parseInt(`${d}${d}`, 16)) as unknown as [number, number, number];
  m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/.exec(v);
  if (m) return [m[1], m[2], m[3]].map((d) => Number.parseInt(d as string, 16)) as unknown as [number, number, number];
  m = /^rgba?\(\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)/.exec(v);
  if (m) return [Number(m[1]), Number(m[2]), Number(m[3])];
  return NAMED_COLOURS[v] ?? null;
}

export function relativeLuminance([r, g, b]: readonly [number, number, number]): number {
  const channel = (c: number) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}

// A mail repeats a handful of colours over thousands of elements: each value is read once.
const luminances = new Map<string, number | null>();
const LUMINANCES_KEPT = 1_000;

/** The value's relative luminance, or null when it is not a colour this module reads. */
function luminanceOf(value: string): number | null {
  let luminance = luminances.get(value);
  if (luminance === undefined) {
    const rgb = parseColour(value);
    luminance = rgb === null ? null : relativeLuminance(rgb);
    if (luminances.size >= LUMINANCES_KEPT) luminances.clear();
    luminances.set(value, luminance);
  }
  return luminance;
}

const isDark = (value: string) => {
  const luminance = luminanceOf(value);
  return luminance !== null && luminance < 0.35;
};
const isLight = (value: string) => {
  const luminance = luminanceOf(value);
  return luminance !== null && luminance > 0.8;
};

/**
 * An inline style without its dark text colour and light background colour. The other
 * declarations are kept as written: going through the CSSOM would re-serialise them.
 */
function neutralizeStyle(style: string): string {
  // Most inline styles hold no string, escape or semicolon inside parentheses: for them a plain
  // split finds the same declarations as the full reader, at a fraction of the cost.
  const plain = !/["'\\]/.test(style) && !/\([^)]*;/.test(style);
  const declarations = plain
    ? style.split(";").filter((text) => text.trim()).map((text) => {
        const colon = text.indexOf(":");
        return colon < 0
          ? { name: "", value: "", text }
          : { name: text.slice(0, colon).trim().toLowerCase(), value: text.slice(colon + 1).trim(), text };
      })
    : readDeclarations(style);
  const kept = declarations.filter(({ name, value }) => {
    const colour = value.replace(/!\s*important\s*$/i, "");
    if (name === "color") return !isDark(colour);
    if (name === "background-color" || name === "background") return !isLight(colour);
    return true;
  });
  return kept.map((d) => d.text).join(";");
}

// A mail's markup repeats the same few inline styles over thousands of elements.
const neutralizedStyles = new Map<string, string>();
const NEUTRALIZED_STYLES_KEPT = 1_000;

function neutralizedStyle(style: string): string {
  let next = neutralizedStyles.get(style);
  if (next === undefined) {
    next = neutralizeStyle(style);
    if (neutralizedStyles.size >= NEUTRALIZED_STYLES_KEPT) neutralizedStyles.clear();
    neutralizedStyles.set(style, next);
  }
  return next;
}

/** The attributes that carry a colour the dark theme may take out. */
export const COLOUR_ATTRIBUTES: readonly string[] = ["style", "color", "bgcolor"];

/**
 * One attribute of `COLOUR_ATTRIBUTES` without a text colour too dark or a background colour too
 * light for the dark theme, for a caller that has read its value: a style is rewritten only when
 * it names a colour, a colour attribute that is one goes.
 */
export function neutralizeColourAttribute(el: Element, name: string, value: string): void {
  if (name === "style") {
    if (!/color|background/i.test(value)) return;
    const next = neutralizedStyle(value);
    if (next === value) return;
    if (next.trim()) el.setAttribute("style", next);
    else el.removeAttribute("style");
  } else if (name === "color" ? isDark(value) : isLight(value)) el.removeAttribute(name);
}

/**
 * Removes, under `root`, text colours too dark and background colours too light for the dark
 * theme. Each attribute is looked for on its own, so an element is read for the ones it has (the
 * engine's own case-blind substring match for a colour in a style costs more than reading it).
 */
export function neutralizeColorsForDarkIn(root: DocumentFragment | Element): void {
  for (const name of COLOUR_ATTRIBUTES) {
    for (const el of Array.from(root.querySelectorAll(`[${name}]`))) {
      const value = el.getAttribute(name);
      if (value !== null) neutralizeColourAttribute(el, name, value);
    }
  }
}

/** The body without colours that would be unreadable on the dark theme. */
export function neutralizeColorsForDark(html: string): string {
  const doc = parseDocument(`<body>${html}</body>`);
  if (!doc) return html;
  neutralizeColorsForDarkIn(doc.body);
  return doc.body.innerHTML;
}
