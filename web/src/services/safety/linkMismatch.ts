/**
 * Links that show one site and lead to another, the commonest trick of scam mail. Apart from the
 * rest of the check so that it runs, and is tested, wherever an HTML parser exists.
 */

const LINK_SCHEME = /^https?:/i;
const DOMAIN_TOKEN = /(?:^|\/\/|www\.)([a-z0-9-]+(?:\.[a-z0-9-]+)+)/;

function linkDeceives(href: string, text: string): boolean {
  let host: string;
  try {
    host = new URL(href).hostname.toLowerCase();
  } catch {
    return false;
  }
  // A look-alike name written in another script: the reader cannot tell it from the real one.
  if (host.split(".").some((label) => label.startsWith("xn--"))) return true;
  const found = DOMAIN_TOKEN.exec(text.trim().toLowerCase())?.[1];
  if (!found) return false;
  // "www.shop.example" shown for "tickets.shop.example" names the same site as "shop.example".
  const token = /^www\.[^.]+\./.test(found) ? found.slice(4) : found;
  if (token === host) return false;
  if (host.endsWith(`.${token}`)) return false;
  if (token.endsWith(host.replace(/^www\./, ""))) return false;
  return true;
}

/** Whether a link of the mail shows one domain and leads to another. */
export function detectLinkMismatch(html: string): boolean {
  let doc: Document;
  try {
    doc = new DOMParser().parseFromString(html, "text/html");
  } catch {
    return false;
  }
  for (const a of Array.from(doc.querySelectorAll("a[href]"))) {
    const href = a.getAttribute("href") ?? "";
    if (!LINK_SCHEME.test(href)) continue;
    if (linkDeceives(href, a.textContent ?? "")) return true;
  }
  return false;
}
