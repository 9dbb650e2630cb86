/**
 * Mailto links the desktop hands the program: at start, while it runs, and from a second launch
 * (which on this desktop arrives only as that launch's argument list). Each opens one composer.
 */
import { listen } from "../../host/event";
import { getCurrent } from "../../host/deepLink";
import { setFocus, show } from "../../host/windows";
import { escapeHtml } from "../htmlEntities";

export interface ParsedMailto {
  to: string[];
  cc: string[];
  bcc: string[];
  subject: string;
  body: string;
}

export interface ComposeRecipient {
  name: string;
  email: string;
}

/** The detail of the window event that asks the main window's compose manager for a composer. */
export interface ComposeRequest {
  to: ComposeRecipient[];
  cc: ComposeRecipient[];
  bcc: ComposeRecipient[];
  subject: string;
  bodyHtml: string;
}

export const OPEN_COMPOSE_EVENT = "dariv-open-compose";
const MAILTO = "mailto:";

const addressList = (text: string) =>
  text
    .split(",")
    .map((a) => a.trim())
    .filter((a) => a !== "");

/** Throws a URIError on a malformed percent escape in the address part. */
export function parseMailtoUrl(url: string): ParsedMailto {
  const parsed: ParsedMailto = { to: [], cc: [], bcc: [], subject: "", body: "" };
  if (!url.startsWith(MAILTO)) return parsed;
  const rest = url.slice(MAILTO.length);
  const q = rest.indexOf("?");
  const addressPart = q < 0 ? rest : rest.slice(0, q);
  if (addressPart !== "") parsed.to = addressList(decodeURIComponent(addressPart));
  if (q >= 0) {
    const query = new URLSearchParams(rest.slice(q + 1));
    const to = query.get("to");
    if (to) parsed.to.push(...addressList(to));
    const cc = query.get("cc");
    if (cc) parsed.cc = addressList(cc);
    const bcc = query.get("bcc");
    if (bcc) parsed.bcc = addressList(bcc);
    parsed.subject = query.get("subject") || "";
    parsed.body = query.get("body") || "";
  }
  return parsed;
}

const recipients = (addresses: string[]) => addresses.map((a) => ({ name: a, email: a }));

/** The body is plain text from outside: escaped, so a tag in it shows as text and runs nothing. */
export function composeRequestFor(parsed: ParsedMailto): ComposeRequest {
  return {
    to: recipients(parsed.to),
    cc: recipients(parsed.cc),
    bcc: recipients(parsed.bcc),
    subject: parsed.subject,
    bodyHtml: parsed.body === "" ? "" : `<p>${escapeHtml(parsed.body)}</p>`,
  };
}

/** Brings the main window forward; a window that cannot be raised still gets its composer. */
export async function raiseMainWindow(): Promise<void> {
  await show("main").catch(() => undefined);
  await setFocus("main").catch(() => undefined);
}

// Start-up hands over the start links before the window's compose manager has mounted: those
// requests wait here until one listens, instead of going out to nobody.
let managers = 0;
const waiting: ComposeRequest[] = [];

const dispatch = (request: ComposeRequest) =>
  window.dispatchEvent(new CustomEvent<ComposeRequest>(OPEN_COMPOSE_EVENT, { detail: request }));

export function requestCompose(request: ComposeRequest): void {
  if (managers === 0) waiting.push(request);
  else dispatch(request);
}

/**
 * A compose manager calls this once it listens for the event: the requests that came before it
 * are delivered then. Answers the call that ends its turn.
 */
export function composeManagerListening(): () => void {
  managers += 1;
  for (const request of waiting.splice(0)) dispatch(request);
  return () => {
    managers -= 1;
  };
}

export async function openMailtoUrl(url: string): Promise<void> {
  if (!url.startsWith(MAILTO)) return;
  let parsed: ParsedMailto;
  try {
    parsed = parseMailtoUrl(url);
  } catch {
    // Opening the raw text would put an undecoded escape in an address field.
    console.warn("[deepLinks] malformed mailto URL ignored");
    return;
  }
  await raiseMainWindow();
  requestCompose(composeRequestFor(parsed));
}

/** Opens the start links and subscribes to later ones; answers the operation that ends that. */
export async function initDeepLinks(): Promise<() => void> {
  const unlisteners: Array<() => void> = [];
  try {
    for (const url of (await getCurrent()) ?? []) await openMailtoUrl(url);
  } catch (e) {
    console.error("Failed to read deep-link start URLs:", e);
  }
  try {
    unlisteners.push(
      listen<string[]>("deep-link://new-url", (e) => {
        for (const url of e.payload ?? []) void openMailtoUrl(url);
      }),
    );
  } catch (e) {
    console.error("Failed to register deep link handler:", e);
  }
  try {
    unlisteners.push(
      listen<string[]>("single-instance-args", (e) => {
        for (const arg of e.payload ?? []) if (typeof arg === "string" && arg.startsWith(MAILTO)) void openMailtoUrl(arg);
      }),
    );
  } catch (e) {
    console.error("Failed to listen for single-instance args:", e);
  }
  return () => unlisteners.forEach((unlisten) => unlisten());
}
