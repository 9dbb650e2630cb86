/**
 * Confining a mail's own style sheets to the box of its body.
 *
 * The scanner reads CSS the way the browser's tokenizer does where it matters for confinement:
 * strings, escapes, unquoted `url(…)` and nested (), [] and {} blocks. A rule boundary that the
 * scanner and the browser disagree on is how a style sheet would slip out of its prefix, so every
 * place below that looks for a brace or a semicolon skips whatever the browser would skip.
 */

/** The class of every body container; rules are confined under one container of it, `mailCardScope`. */
export const MAIL_BODY_SELECTOR = ".v2-mail-body";

/** The attribute that tells one card's body container from the others of the window. */
export const MAIL_CARD_ATTRIBUTE = "data-mail-card";

/**
 * The prefix of one card's rules: its own container, and no other card's. `:where()` narrows it
 * without weighing in the cascade, so a mail's rules stand against the window's own as they would
 * under the shared class alone. `card` is the container's attribute value, a plain token.
 */
export function mailCardScope(card: string): string {
  if (!/^[-\w]+$/.test(card)) throw new Error(`not a card token: ${card}`);
  return `${MAIL_BODY_SELECTOR}:where([${MAIL_CARD_ATTRIBUTE}="${card}"])`;
}

let lastCard = 0;

/** A card token no other card of this window has. */
export function nextMailCard(): string {
  lastCard += 1;
  return `m${lastCard}`;
}

const isNewline = (c: string | undefined) => c === "\n" || c === "\r" || c === "\f";
const isSpace = (c: string | undefined) => c === " " || c === "\t" || isNewline(c);
const isNameChar = (c: string | undefined) => c !== undefined && (/^[-\w]$/.test(c) || c.charCodeAt(0) >= 0x80 || c === "\\");

/** Index just after a string that starts at `i` (its quote); a bare newline ends it, unconsumed. */
function skipString(s: string, i: number): number {
  const quote = s[i];
  let j = i + 1;
  while (j < s.length) {
    const c = s[j];
    if (c === quote) return j + 1;
    if (isNewline(c)) return j;
    if (c === "\\") j += 2;
    else j += 1;
  }
  return s.length;
}

/** Whether `url(` at `i` opens an unquoted URL token, which the browser reads up to its ")". */
function opensUnquotedUrl(s: string, i: number): boolean {
  if (s.slice(i, i + 4).toLowerCase() !== "url(") return false;
  if (i > 0 && isNameChar(s[i - 1])) return false;
  let j = i + 4;
  while (isSpace(s[j])) j += 1;
  return s[j] !== '"' && s[j] !== "'";
}

function skipUnquotedUrl(s: string, i: number): number {
  let j = i + 4;
  while (j < s.length) {
    const c = s[j];
    if (c === ")") return j + 1;
    if (c === "\\" && !isNewline(s[j + 1])) j += 2;
    else j += 1;
  }
  return s.length;
}

/**
 * One step of the scanner: the index after the token or group at `i` when it is a string, an
 * escape or an unquoted URL, else -1. Blocks are handled by the callers.
 */
function skipAtom(s: string, i: number): number {
  const c = s[i];
  if (c === '"' || c === "'") return skipString(s, i);
  if (c === "\\") return isNewline(s[i + 1]) ? i + 1 : i + 2;
  if ((c === "u" || c === "U") && opensUnquotedUrl(s, i)) return skipUnquotedUrl(s, i);
  return -1;
}

const CLOSER: Record<string, string> = { "(": ")", "[": "]", "{": "}" };

/** What a visitor of `scan` answers to end the scan at the character it was shown. */
const STOP = -1;

/**
 * Walks `s` from `i`, stepping over strings, escapes and unquoted URLs whole, so that no visitor
 * can take a brace inside one of them for the sheet's own. Every other character is shown to
 * `visit`, which answers the index to go on from, or STOP. Returns where the scan stopped, or
 * `s.length` when it ran to the end.
 */
function scan(s: string, i: number, visit: (c: string, at: number) => number): number {
  while (i < s.length) {
    const skipped = skipAtom(s, i);
    if (skipped >= 0) {
      i = skipped;
      continue;
    }
    const next = visit(s[i] as string, i);
    if (next === STOP) return i;
    i = next;
  }
  return s.length;
}

/**
 * Index just after the block whose opener is at `open`. Inside it, only its own closer ends it;
 * other closers are plain tokens, nested openers start blocks of their own, and the end of the
 * text closes everything, as in the browser.
 */
function skipBlock(s: string, open: number): number {
  const stack: string[] = [CLOSER[s[open] as string] as string];
  const closer = scan(s, open + 1, (c, at) => {
    if (c in CLOSER) stack.push(CLOSER[c] as string);
    else if (c === stack[stack.length - 1]) {
      stack.pop();
      if (stack.length === 0) return STOP;
    }
    return at + 1;
  });
  return closer < s.length ? closer + 1 : s.length;
}

/** The first index at or after `i`, outside strings and () [] groups, holding one of `stops`; -1 if none. */
function findTopLevel(s: string, i: number, stops: string): number {
  const found = scan(s, i, (c, at) => {
    if (stops.includes(c)) return STOP;
    return c === "(" || c === "[" ? skipBlock(s, at) : at + 1;
  });
  return found < s.length ? found : -1;
}

/** Splits on `separator` where it stands outside strings and every kind of block. */
function splitTopLevel(s: string, separator: string): string[] {
  const parts: string[] = [];
  let start = 0;
  scan(s, 0, (c, at) => {
    if (c === separator) {
      parts.push(s.slice(start, at));
      start = at + 1;
      return at + 1;
    }
    return c in CLOSER ? skipBlock(s, at) : at + 1;
  });
  parts.push(s.slice(start));
  return parts;
}

/**
 * Comments are replaced by a space. The scanner and the browser must agree on every boundary, and
 * a comment is the easiest place to hide a brace from one of them.
 */
function stripComments(s: string): string {
  if (!s.includes("/*")) return s;
  let out = "";
  let copied = 0;
  scan(s, 0, (c, at) => {
    if (c !== "/" || s[at + 1] !== "*") return at + 1;
    const end = s.indexOf("*/", at + 2);
    out += s.slice(copied, at) + " ";
    copied = end < 0 ? s.length : end + 2;
    return copied;
  });
  return out + s.slice(copied);
}

/** An identifier with its CSS escapes undone, for comparing names a mail may have disguised. */
export function unescapeCss(s: string): string {
  return s.replace(/\\(?:([0-9a-fA-F]{1,6})[ \t\n\r\f]?|([^\n\r\f]))/g, (_, hex: string | undefined, ch: string | undefined) => {
    if (hex === undefined) return ch ?? "";
    const code = Number.parseInt(hex, 16);
    return code === 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff) ? "\ufffd" : String.fromCodePoint(code);
  });
}

export interface Declaration {
  /** The property, lower-cased, escapes undone. */
  name: string;
  value: string;
  /** The declaration as written. */
  text: string;
}

/** The declarations of a style attribute, each with its text as written. */
export function readDeclarations(list: string): Declaration[] {
  const out: Declaration[] = [];
  for (const text of splitTopLevel(list, ";")) {
    if (!text.trim()) continue;
    const colon = findTopLevel(text, 0, ":");
    if (colon < 0) out.push({ name: "", value: "", text });
    else out.push({ name: unescapeCss(text.slice(0, colon)).trim().toLowerCase(), value: text.slice(colon + 1).trim(), text });
  }
  return out;
}

/** At-rules whose blocks hold rules, which are scoped in turn. */
const SCOPED_AT_RULES = new Set(["media", "supports", "document", "container", "layer"]);
/** At-rules whose blocks hold no selectors and are copied as they stand. */
const COPIED_AT_RULES = new Set(["font-face", "keyframes", "-webkit-keyframes", "page"]);
/** Statements dropped: they fetch (`@import`) or change how the rest of the sheet is read. */
const DROPPED_STATEMENTS = new Set(["import", "charset", "namespace"]);

/**
 * Properties a mail may not set on the body's container itself: with them the container would
 * leave its place (position, offsets, margins, transforms), stop containing its content (display,
 * contain, overflow, `all`) or paint outside its own box (shadows, outlines, filters).
 */
const CONTAINER_LOCKED = new Set([
  "all", "position", "inset", "top", "right", "bottom", "left", "z-index", "float", "display", "contain",
  "content-visibility", "isolation", "overflow", "overflow-x", "overflow-y", "overflow-clip-margin", "zoom",
  "transform", "translate", "rotate", "scale", "offset", "box-shadow", "outline", "filter", "box-reflect",
  "border-image", "border-image-outset",
]);
const CONTAINER_LOCKED_PREFIXES = ["inset-", "margin", "transform-", "offset-", "outline-", "overflow-"];

function lockedOnContainer(property: string): boolean {
  const name = unescapeCss(property).trim().toLowerCase().replace(/^-(?:webkit|moz|ms|o)-/, "");
  return CONTAINER_LOCKED.has(name) || CONTAINER_LOCKED_PREFIXES.some((p) => name.startsWith(p));
}

/**
 * A rule's block as plain declarations. Nested rules are dropped: a browser that understands
 * nesting would read `& ~ div` inside a rule as a selector no longer under the prefix.
 */
function declarationsOf(block: string, onContainer: boolean): string {
  const kept: string[] = [];
  for (const part of splitTopLevel(block, ";")) {
    if (findTopLevel(part, 0, "{}") >= 0) continue;
    if (onContainer) {
      const colon = findTopLevel(part, 0, ":");
      if (colon >= 0 && lockedOnContainer(part.slice(0, colon))) continue;
    }
    if (part.trim()) kept.push(part);
  }
  return kept.join(";");
}

/** How a selector's leading `body`, `html` or `:root` is found: the word, not the start of a longer name. */
const ROOT_WORD = /^(?:body|html|:root)(?![-\w\\\u0080-\uffff])/i;
/**
 * A selector that already starts with the containers' class (a sheet scoped before, as a quoted
 * mail of this window carries it) names the container as `body` does: prefixing it again would
 * ask for a container inside a container, and the rule would never match.
 */
const CONTAINER_CLASS = /^\.v2-mail-body(?![-\w\\\u0080-\uffff])/;

interface ScopedSelector {
  text: string;
  /** Whether the rule styles the container itself (or its pseudo-elements) rather than its content. */
  onContainer: boolean;
}

/** The first combinator standing at the top level of `rest`, or "" when it has none. */
function firstCombinator(rest: string): string {
  let combinator = "";
  scan(rest, 0, (c, at) => {
    if (c === "(" || c === "[") return skipBlock(rest, at);
    if (c === ">" || c === "~" || c === "+") {
      combinator = c;
      return STOP;
    }
    if (!isSpace(c)) return at + 1;
    let j = at;
    while (isSpace(rest[j])) j += 1;
    const next = rest[j];
    combinator = next === ">" || next === "~" || next === "+" ? next : " ";
    return STOP;
  });
  return combinator;
}

/**
 * One selector under the prefix, or null when it must go: a sibling combinator right after the
 * container (`body ~ div`, a leading `+ p`) would reach the window's own elements beside it.
 */
function scopeSelector(raw: string, scope: string): ScopedSelector | null {
  const selector = raw.trim();
  if (!selector) return null;
  if (selector === "*") return { text: `${scope} *`, onContainer: false };
  const root = ROOT_WORD.exec(selector) ?? CONTAINER_CLASS.exec(selector);
  if (root) {
    let rest = selector.slice(root[0].length);
    // This card's own scope, written out once more, is the container already.
    if (scope.startsWith(MAIL_BODY_SELECTOR) && rest.startsWith(scope.slice(MAIL_BODY_SELECTOR.length))) {
      rest = rest.slice(scope.length - MAIL_BODY_SELECTOR.length);
    }
    const combinator = firstCombinator(rest);
    if (combinator === "~" || combinator === "+") return null;
    return { text: scope + rest, onContainer: combinator === "" };
  }
  if (selector[0] === "~" || selector[0] === "+") return null;
  return { text: `${scope} ${selector}`, onContainer: false };
}

function scopeRule(selectorText: string, block: string, scope: string): string {
  const inside: string[] = [];
  const onContainer: string[] = [];
  for (const part of splitTopLevel(selectorText, ",")) {
    const scoped = scopeSelector(part, scope);
    if (scoped) (scoped.onContainer ? onContainer : inside).push(scoped.text);
  }
  let out = "";
  if (inside.length > 0) out += `${inside.join(", ")} {${declarationsOf(block, false)}}`;
  if (onContainer.length > 0) out += `${out ? " " : ""}${onContainer.join(", ")} {${declarationsOf(block, true)}}`;
  return out;
}

function scopeSheet(s: string, scope: string): string {
  let out = "";
  let i = 0;
  while (i < s.length) {
    const c = s[i] as string;
    if (isSpace(c)) {
      out += c;
      i += 1;
      continue;
    }
    if (c === "@") {
      const end = findTopLevel(s, i + 1, "{;");
      const prelude = s.slice(i, end < 0 ? s.length : end);
      const name = (/^@([-\w\\]*)/.exec(prelude)?.[1] ?? "").toLowerCase();
      if (end < 0 || s[end] === ";") {
        if (!DROPPED_STATEMENTS.has(name) && !(name === "layer" && namesWindowLayer(prelude))) {
          out += end < 0 ? prelude : `${prelude};`;
        }
        i = end < 0 ? s.length : end + 1;
        continue;
      }
      const close = skipBlock(s, end);
      const inner = s.slice(end + 1, s[close - 1] === "}" ? close - 1 : close);
      if (SCOPED_AT_RULES.has(name) && !(name === "layer" && namesWindowLayer(prelude))) {
        out += `${prelude}{${scopeSheet(inner, scope)}}`;
      } else if (COPIED_AT_RULES.has(name) && !redefinesWindow(name, prelude, inner)) {
        out += `${prelude}{${inner}}`;
      }
      i = close;
      continue;
    }
    const stop = findTopLevel(s, i, "{}");
    if (stop < 0) break;
    if (s[stop] === "}") {
      i = stop + 1;
      continue;
    }
    const close = skipBlock(s, stop);
    const block = s.slice(stop + 1, s[close - 1] === "}" ? close - 1 : close);
    const selectorText = s.slice(i, stop);
    if (selectorText.trim()) out += scopeRule(selectorText, block, scope);
    i = close;
  }
  return out;
}

/**
 * Font families of the window's own text (`--v2-font`, `--v2-font-mono`). Font faces and keyframes
 * are global: a mail's face under one of these names would redraw the window's text with the
 * mail's glyphs, and keyframes named like the window's ("v2-…") would move its elements.
 */
const WINDOW_FONT_FAMILIES = new Set([
  "inter", "-apple-system", "blinkmacsystemfont", "segoe ui", "roboto", "sans-serif",
  "jetbrains mono", "ui-monospace", "sfmono-regular", "menlo", "monospace",
]);

function redefinesWindow(name: string, prelude: string, block: string): boolean {
  if (name.endsWith("keyframes")) return /^\s*["']?v2-/i.test(unescapeCss(prelude.replace(/^@[-\w\\]*/, "")));
  if (name !== "font-face") return false;
  return readDeclarations(block).some(({ name: property, value }) => {
    if (property !== "font-family") return false;
    const family = unescapeCss(value).replace(/!\s*important\s*$/i, "").trim().replace(/^["']|["']$/g, "");
    return WINDOW_FONT_FAMILIES.has(family.replace(/\s+/g, " ").toLowerCase());
  });
}

/**
 * The window guards its mail containers from a cascade layer of its own (`v2-mail-guard`); a mail
 * that adds rules to a layer of that name could outrank the guard, so such layers are dropped.
 */
function namesWindowLayer(prelude: string): boolean {
  return /v2-/i.test(unescapeCss(prelude));
}

/**
 * A mail's style sheet text with every rule confined under `scope`, one card's container
 * (`mailCardScope`); the shared class alone would let one mail's sheet style every card of the
 * view. Rules that would reach outside are dropped rather than guessed at: sibling selectors of
 * the container, nested rules, unknown at-rule blocks and `@import`.
 */
export function scopeMailCss(css: string, scope: string = MAIL_BODY_SELECTOR): string {
  if (!css) return css;
  const text = stripComments(css.replace(/<!--|-->/g, ""));
  // A "<" can only be CSS inside a string; escaped, it can never close the style element that
  // carries this text, however the text is serialised.
  return scopeSheet(text, scope).replace(/</g, "\\3c ");
}
