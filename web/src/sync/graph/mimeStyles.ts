/**
 * The style sheets of a message's HTML part, as Graph's own HTML body leaves them out.
 *
 * The sheet comes from whoever sent the mail and is stored in front of its body, so it is made
 * harmless here already: nothing in it may fetch (a remote `url()` or `image-set()` would get past
 * the views' image gate, `@import` and `@font-face` load on their own), every rule is confined to
 * the message's container, and no "<" survives to close the element that carries it.
 */

const CONTAINER = ".v2-mail-body";

interface MimePart {
  headers: Map<string, string>;
  body: string;
}

function splitPart(text: string): MimePart {
  const m = /\r?\n\r?\n/.exec(text);
  const head = m ? text.slice(0, m.index) : text;
  const body = m ? text.slice(m.index + m[0].length) : "";
  const headers = new Map<string, string>();
  for (const line of head.replace(/\r?\n[ \t]+/g, " ").split(/\r?\n/)) {
    const colon = line.indexOf(":");
    if (colon > 0) headers.set(line.slice(0, colon).trim().toLowerCase(), line.slice(colon + 1).trim());
  }
  return { headers, body };
}

const parameter = (value: string, name: string): string | null =>
  new RegExp(`;\\s*${name}\\s*=\\s*(?:"([^"]*)"|([^;\\s]+))`, "i").exec(value)?.slice(1).find((x) => x !== undefined) ?? null;

function findHtmlPart(part: MimePart, depth = 0): MimePart | null {
  const type = part.headers.get("content-type") ?? "text/plain";
  const kind = type.split(";")[0]?.trim().toLowerCase() ?? "";
  if (kind === "text/html") return part;
  if (!kind.startsWith("multipart/") || depth > 8) return null;
  const boundary = parameter(type, "boundary");
  if (!boundary) return null;
  const pieces = part.body.split(`--${boundary}`).slice(1);
  for (const piece of pieces) {
    if (piece.startsWith("--")) break;
    const found = findHtmlPart(splitPart(piece.replace(/^\r?\n/, "")), depth + 1);
    if (found) return found;
  }
  return null;
}

function bytesOf(binary: string): Uint8Array {
  return Uint8Array.from(binary, (c) => c.charCodeAt(0) & 0xff);
}

function decodeBody(part: MimePart): string {
  const encoding = (part.headers.get("content-transfer-encoding") ?? "").toLowerCase();
  const charset = parameter(part.headers.get("content-type") ?? "", "charset") ?? "utf-8";
  let bytes: Uint8Array | null = null;
  if (encoding === "base64") {
    try {
      bytes = bytesOf(atob(part.body.replace(/\s+/g, "")));
    } catch {
      return "";
    }
  } else if (encoding === "quoted-printable") {
    bytes = bytesOf(part.body.replace(/=\r?\n/g, "").replace(/=([0-9A-Fa-f]{2})/g, (_, h: string) => String.fromCharCode(parseInt(h, 16))));
  }
  if (!bytes) return part.body;
  try {
    return new TextDecoder(charset).decode(bytes);
  } catch {
    return new TextDecoder("utf-8").decode(bytes);
  }
}

// ---- the sheet ----

/** Index after the quoted string opening at `i`. */
function afterString(css: string, i: number): number {
  const quote = css[i];
  for (let j = i + 1; j < css.length; j++) {
    if (css[j] === "\\") j++;
    else if (css[j] === quote || css[j] === "\n") return j + 1;
  }
  return css.length;
}

/**
 * The first index from `i` holding one of `wanted` outside strings and outside (), [] and {}
 * groups opened after `i`; -1 when there is none.
 */
function seek(css: string, i: number, wanted: string): number {
  let depth = 0;
  for (let j = i; j < css.length; j++) {
    const c = css[j] as string;
    if (c === "\\") {
      j++;
      continue;
    }
    if (c === '"' || c === "'") {
      j = afterString(css, j) - 1;
      continue;
    }
    if (depth === 0 && wanted.includes(c)) return j;
    if (c === "(" || c === "[" || c === "{") depth++;
    else if ((c === ")" || c === "]" || c === "}") && depth > 0) depth--;
  }
  return -1;
}

/** Index after the "}" that closes the block opened at `open`. */
function afterBlock(css: string, open: number): number {
  const close = seek(css, open + 1, "}");
  return close < 0 ? css.length : close + 1;
}

function splitOutside(text: string, separator: string): string[] {
  const parts: string[] = [];
  let from = 0;
  for (let at = seek(text, 0, separator); at >= 0; at = seek(text, from, separator)) {
    parts.push(text.slice(from, at));
    from = at + 1;
  }
  parts.push(text.slice(from));
  return parts;
}

/** The text with CSS escapes undone, so a disguised `u\72l(` reads as what the browser sees. */
const unescaped = (text: string) =>
  text.replace(/\\([0-9a-fA-F]{1,6})\s?|\\(.)/g, (_, hex: string | undefined, ch: string | undefined) =>
    hex ? String.fromCodePoint(Math.min(parseInt(hex, 16), 0x10ffff) || 0xfffd) : (ch ?? ""),
  );

const LOCAL_URL = /^\s*["']?\s*(?:data|cid):/i;

/** Whether a declaration could make the view load something from elsewhere. */
function fetches(declaration: string): boolean {
  const plain = unescaped(declaration).toLowerCase();
  if (/image-set\s*\(|expression\s*\(|behavior\s*:|-moz-binding/.test(plain)) return true;
  for (let at = plain.indexOf("url("); at >= 0; at = plain.indexOf("url(", at + 4)) {
    if (!LOCAL_URL.test(plain.slice(at + 4))) return true;
  }
  return false;
}

function safeDeclarations(block: string): string {
  return splitOutside(block, ";")
    .map((d) => d.trim())
    .filter((d) => d !== "" && seek(d, 0, "{}") < 0 && !fetches(d))
    .join("; ");
}

const ROOT_ELEMENT = /^(?:html|body|:root)(?![-\w\\\u0080-\uffff])/i;

/**
 * The message's `html` and `body` are its container here; a sibling of them would be the
 * window's own element beside the container, so such a selector goes.
 */
function confinedSelector(selector: string): string | null {
  const root = ROOT_ELEMENT.exec(selector);
  if (!root) return `${CONTAINER} ${selector}`;
  const rest = selector.slice(root[0].length);
  return /^\s*[~+]/.test(rest) ? null : CONTAINER + rest;
}

function confinedSelectors(text: string): string {
  return splitOutside(text, ",")
    .map((s) => s.trim())
    .filter((s) => s !== "")
    .map(confinedSelector)
    .filter((s): s is string => s !== null)
    .join(", ");
}

const GROUPING_RULES = new Set(["media", "supports"]);

/** The rules of a sheet, confined and stripped of anything that loads; unknown at-rules go. */
function confineSheet(css: string): string {
  const out: string[] = [];
  let i = 0;
  while (i < css.length) {
    const end = seek(css, i, "{;}");
    if (end < 0) break;
    const prelude = css.slice(i, end).trim();
    if (css[end] !== "{") {
      // Statements (@import, @charset, @namespace) and stray text are dropped.
      i = end + 1;
      continue;
    }
    const close = afterBlock(css, end);
    const inner = css.slice(end + 1, css[close - 1] === "}" ? close - 1 : close);
    if (prelude.startsWith("@")) {
      const name = unescaped(/^@([-\w\\]+)/.exec(prelude)?.[1] ?? "").toLowerCase();
      if (GROUPING_RULES.has(name) && !fetches(prelude)) {
        const body = confineSheet(inner);
        if (body) out.push(`${prelude} { ${body} }`);
      }
    } else {
      const selectors = confinedSelectors(prelude);
      const declarations = safeDeclarations(inner);
      if (selectors && declarations) out.push(`${selectors} { ${declarations} }`);
    }
    i = close;
  }
  return out.join("\n");
}

/** The rules of a style sheet text, safe to store in front of a message body. */
export function confineMessageCss(css: string): string {
  const withoutComments = css.replace(/<!--|-->/g, "").replace(/\/\*[\s\S]*?(?:\*\/|$)/g, " ");
  return confineSheet(withoutComments).replace(/</g, "\\3c ");
}

/**
 * "" or one `<style>` element with the rules of the message's HTML part, each under the message
 * view's container.
 */
export function extractStylesFromMime(mime: string): string {
  const html = findHtmlPart(splitPart(mime));
  if (!html) return "";
  const source = decodeBody(html);
  const sheets: string[] = [];
  for (const m of source.matchAll(/<style\b[^>]*>([\s\S]*?)<\/style\s*>/gi)) sheets.push(m[1] ?? "");
  if (sheets.length === 0) return "";
  const rules = confineMessageCss(sheets.join("\n"));
  return rules ? `<style>${rules}</style>` : "";
}
