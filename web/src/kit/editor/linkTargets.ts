/**
 * Which link targets may live in a message we send. Only web, mail and phone addresses are kept;
 * anything that would run or read something on the recipient's machine (`javascript:`, `data:`,
 * `file:` ...) leaves its text without the link. A target without a scheme (a bare host name the
 * autolinker found, a relative address) carries no such risk and is left alone.
 */
const ALLOWED_SCHEMES = new Set(["http", "https", "mailto", "tel"]);

// Browsers ignore control characters and white space inside a scheme ("java\tscript:"), so they are
// removed before the scheme is read.
const IGNORED_IN_SCHEME = /[\u0000-\u0020\u007f-\u009f\s]/g;

export function isAllowedLinkTarget(url: string): boolean {
  const compact = url.replace(IGNORED_IN_SCHEME, "");
  const scheme = /^([a-z][a-z0-9+.-]*):/i.exec(compact);
  if (scheme === null) return true;
  // "example.com:8080/path" is a host with a port, not a scheme.
  if (scheme[1]?.includes(".") && /^\d/.test(compact.slice(scheme[0].length))) return true;
  return ALLOWED_SCHEMES.has((scheme[1] ?? "").toLowerCase());
}
