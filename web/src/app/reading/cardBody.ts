/**
 * The body of a message card: the one way mail HTML enters the main window's document, where the
 * host bridge is reachable.
 *
 * The first two steps read element ids and classes the sanitiser would remove, so they run on the
 * stored text first. From the sanitiser on, the work is done on its DOM output and serialised once
 * at the end: parsing sanitised markup again can turn it into live markup.
 */
import { startedInBackground } from "../../core/backgroundWork";
import { openUrl } from "../../host/opener";
import { holdBackElementLoads, sanitizeMailBody, serializeFragment } from "../../kit/sanitize/sanitizeHtml";
import {
  CID_ATTRIBUTES,
  COLOUR_ATTRIBUTES,
  cleanMailBody,
  isForward,
  neutralizeColorsForDarkIn,
  neutralizeColourAttribute,
  removeQuotedHistoryIn,
  replaceCidAttribute,
  replaceCidInStyleElement,
  replaceCidReferencesIn,
  scopeStyleElementsIn,
  stripFirstContactSafetyTip,
} from "./mailBody";

const OUTLOOK_REPLY_HEADER_ID = /divRplyFwdMsg/i;
/** A style element with a "<" in its text other than its end tag's. */
const STYLE_WITH_MARKUP = /<style\b[^>]*>[^<]*<(?!\/style)/i;

export interface CardBodyInput {
  bodyHtml: string;
  /** The reader asked to see the quoted history. */
  showQuoted: boolean;
  /** Resolved inline images, content id → object URL. */
  inlineImages: ReadonlyMap<string, string>;
  dark: boolean;
  /** Remote images and styles may load (the setting, the sender's allow-listing or the reader's release). */
  remoteAllowed: boolean;
  /**
   * The selector of this card's body container (`mailCardScope`), the only box its style sheets
   * reach; without it, the class every container shares, which only a page of one body may use.
   */
  scope?: string;
}

export interface CardBody {
  /** The inner HTML of the card's "v2-mail-body" element. */
  html: string;
  /** The body had quoted history to hide: the card offers the toggle. */
  hadQuoted: boolean;
  /** How many remote loads were held back. */
  heldBack: number;
}

/**
 * Class values of the window's own ("v2-…") are taken out of mail markup, so a mail can neither
 * wear the window's styles nor pass for a piece of it.
 */
function removeWindowClasses(el: Element, value: string): void {
  if (!/v2-/i.test(value)) return;
  const kept = Array.from(el.classList).filter((name) => !/^v2-/i.test(name));
  if (kept.length === el.classList.length) return;
  if (kept.length === 0) el.removeAttribute("class");
  else el.setAttribute("class", kept.join(" "));
}

/** Marks the cells that hold a table, which the window's style sheet lets size themselves. */
function markCellsHolding(table: Element): void {
  for (let cell = table.parentElement?.closest("td, th"); cell; cell = cell.parentElement?.closest("td, th")) {
    if (cell.hasAttribute("data-holds-table")) break;
    cell.setAttribute("data-holds-table", "");
  }
}

interface Finishing {
  /** Remote loads are held back. */
  gate: boolean;
  /** Inline images to put in place of `cid:` references, or null when there are none to resolve. */
  images: ReadonlyMap<string, string> | null;
  dark: boolean;
}

/**
 * One element's share of the steps after the quote removal, in their order: the remote-content
 * gate, inline images, dark-theme colours, window classes; a table marks the cells that hold it.
 * An element's steps touch it alone (a table: the cells above it, done with already), so taking
 * the steps element by element gives what taking them pass by pass gives.
 */
function finishElement(el: Element, steps: Finishing): void {
  const images = steps.images;
  if (el.hasAttributes()) {
    for (const name of el.getAttributeNames()) {
      if (name === "class") {
        const value = el.getAttribute(name);
        if (value !== null) removeWindowClasses(el, value);
      } else if (images !== null || steps.dark) {
        const cid = images !== null && CID_ATTRIBUTES.includes(name);
        const colour = steps.dark && COLOUR_ATTRIBUTES.includes(name);
        if (!cid && !colour) continue;
        let value = el.getAttribute(name);
        if (value !== null && cid) value = replaceCidAttribute(el, name, value, images);
        if (value !== null && colour) neutralizeColourAttribute(el, name, value);
      }
    }
  }
  const localName = el.localName;
  if (localName === "style" && images !== null) replaceCidInStyleElement(el, images);
  else if (localName === "table") markCellsHolding(el);
}

/**
 * The steps after the quote removal over the body. With the gate on, one walk over the elements
 * does them all, the gate reading every element anyway; without it, the engine finds the few
 * elements each step is for.
 */
function finishBody(body: HTMLElement, steps: Finishing): number {
  if (!steps.gate) {
    if (steps.images !== null) replaceCidReferencesIn(body, steps.images);
    if (steps.dark) neutralizeColorsForDarkIn(body);
    for (const el of Array.from(body.querySelectorAll('[class*="v2-" i]'))) removeWindowClasses(el, el.getAttribute("class") ?? "");
    for (const table of Array.from(body.querySelectorAll("td table, th table"))) markCellsHolding(table);
    return 0;
  }
  let heldBack = 0;
  const elements = body.ownerDocument.createNodeIterator(body, NodeFilter.SHOW_ELEMENT);
  // The body is the sanitiser's, not the mail's.
  elements.nextNode();
  for (let node = elements.nextNode(); node; node = elements.nextNode()) {
    const el = node as Element;
    heldBack += holdBackElementLoads(el);
    // Taken out by the gate, with everything in it.
    if (el.parentNode) finishElement(el, steps);
  }
  return heldBack;
}

/** The card's body HTML for one message; the card recomputes it when any input changes. */
export function renderCardBody(input: CardBodyInput): CardBody {
  const tipless = stripFirstContactSafetyTip(input.bodyHtml);
  // The stored body is the mail as received: a style element arriving with the "already scoped"
  // mark carries it from the sender, so every one is scoped here.
  const honourMarks = false;
  let body: HTMLElement;
  let hadQuoted: boolean;
  if (OUTLOOK_REPLY_HEADER_ID.test(tipless) || STYLE_WITH_MARKUP.test(tipless)) {
    // Outlook's reply header is found by its id, which the sanitiser removes; and the sanitiser
    // drops a style element whose text looks like markup, as a sheet wrapped in "<!-- -->"
    // does until scoping unwraps it.
    const cleaned = cleanMailBody(tipless, { honourMarks, keepQuoted: input.showQuoted, scope: input.scope });
    body = sanitizeMailBody(cleaned.html);
    hadQuoted = cleaned.hadQuoted;
  } else {
    // Everything else the cleaning reads (classes, text, structure) the sanitiser keeps, so it
    // is done on the sanitiser's own DOM, sparing a second parse of the whole body. The
    // sanitiser reads a whole document as body content, the head's style elements first.
    body = sanitizeMailBody(tipless);
    scopeStyleElementsIn(body, honourMarks, input.scope);
    hadQuoted = removeQuotedHistoryIn(body, { keepQuoted: input.showQuoted, forward: () => isForward(tipless) });
  }
  const heldBack = finishBody(body, {
    gate: !input.remoteAllowed,
    images: input.inlineImages.size > 0 || /cid:/i.test(tipless) ? input.inlineImages : null,
    dark: input.dark,
  });
  return { html: serializeFragment(body), hadQuoted, heldBack };
}

const OPENED_SCHEMES = new Set(["http:", "https:", "mailto:", "tel:"]);

/** The minimum of a click (React's or the DOM's) that the handler reads. */
export interface LinkClick {
  target: EventTarget | null;
  currentTarget: EventTarget | null;
  button: number;
  preventDefault(): void;
}

/**
 * Click (and middle-click) handler of a "v2-mail-body" element. No link in a mail navigates the
 * window: a fragment would change the application's route and a relative address would leave the
 * application. Web, mail and telephone addresses go to the system's handler; anything else does
 * nothing.
 */
export function handleMailLinkClick(event: LinkClick): void {
  const target = event.target as Node | null;
  const start = target && target.nodeType === 1 ? (target as Element) : (target?.parentElement ?? null);
  const link = start?.closest("a, area") ?? null;
  if (!link) return;
  const container = event.currentTarget as Node | null;
  if (container && container !== link && typeof container.contains === "function" && !container.contains(link)) return;
  event.preventDefault();
  if (event.button !== 0 && event.button !== 1) return;
  const href = (link.getAttribute("href") ?? "").trim();
  let url: URL;
  try {
    // No base: a relative, protocol-relative or fragment address is not absolute and is refused.
    url = new URL(href);
  } catch {
    return;
  }
  if (!OPENED_SCHEMES.has(url.protocol)) return;
  startedInBackground(
    openUrl(url.href).catch((error: unknown) => {
      console.warn("Failed to open link:", error);
    }),
  );
}
