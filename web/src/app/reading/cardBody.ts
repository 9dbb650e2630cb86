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
import { holdBackRemoteContent, sanitizeMailBody, serializeFragment } from "../../kit/sanitize/sanitizeHtml";
import {
  cleanMailBody,
  isForward,
  neutralizeColorsForDarkIn,
  removeQuotedHistoryIn,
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
function removeWindowClasses(root: ParentNode): void {
  for (const el of Array.from(root.querySelectorAll('[class*="v2-" i]'))) {
    const kept = Array.from(el.classList).filter((name) => !/^v2-/i.test(name));
    if (kept.length === el.classList.length) continue;
    if (kept.length === 0) el.removeAttribute("class");
    else el.setAttribute("class", kept.join(" "));
  }
}

/** Marks cells that hold a table, which the window's style sheet lets size themselves. */
function markTableCells(root: ParentNode): void {
  for (const table of Array.from(root.querySelectorAll("td table, th table"))) {
    for (let cell = table.parentElement?.closest("td, th"); cell; cell = cell.parentElement?.closest("td, th")) {
      if (cell.hasAttribute("data-holds-table")) break;
      cell.setAttribute("data-holds-table", "");
    }
  }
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
  const heldBack = input.remoteAllowed ? 0 : holdBackRemoteContent(body);
  if (input.inlineImages.size > 0 || /cid:/i.test(tipless)) {
    replaceCidReferencesIn(body, input.inlineImages);
  }
  if (input.dark) neutralizeColorsForDarkIn(body);
  removeWindowClasses(body);
  markTableCells(body);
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
