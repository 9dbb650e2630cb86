/** The longest word the spell checker is asked about, in UTF-16 units. */
export const MAX_WORD_LENGTH = 64;

// Letters, combining marks, digits, and what joins the parts of one word: "don't", "don’t", "e-mail".
const WORD_CHARACTER = /^[\p{L}\p{M}\p{N}'’-]$/u;

// Input types whose text is no prose: their selection cannot be read (number, email) or must not
// be (password).
const NON_TEXT_INPUTS = new Set(["password", "number", "email"]);

const UI_LANGUAGE_TAGS: Record<string, string> = {
  sv: "sv-SE",
  en: "en-US",
  de: "de-DE",
  fr: "fr-FR",
  es: "es-ES",
  it: "it-IT",
  nl: "nl-NL",
  da: "da-DK",
  nb: "nb-NO",
  fi: "fi-FI",
};

/** The languages a word is checked in: the interface's, then Swedish and English, each once. */
export function spellLanguages(uiLocale: string): string[] {
  const langs: string[] = [];
  for (const tag of [UI_LANGUAGE_TAGS[uiLocale] ?? "sv-SE", "sv-SE", "en-US"]) if (!langs.includes(tag)) langs.push(tag);
  return langs;
}

/** The word at the caret and how to replace exactly that text, fixed when it was found. */
export interface WordAtCaret {
  word: string;
  apply(replacement: string): void;
}

function acceptable(text: string): string | null {
  const word = text.trim();
  if (word === "" || word.length > MAX_WORD_LENGTH || /\s/u.test(word)) return null;
  return word;
}

function isTextField(element: Element | null): element is HTMLTextAreaElement | HTMLInputElement {
  if (element instanceof HTMLTextAreaElement) return true;
  return element instanceof HTMLInputElement && !NON_TEXT_INPUTS.has(element.type.toLowerCase());
}

// The code point before `index` and its length in units (a surrogate pair counts once).
function characterBefore(text: string, index: number): string {
  const low = text.charCodeAt(index - 1);
  const high = text.charCodeAt(index - 2);
  const pair = low >= 0xdc00 && low <= 0xdfff && high >= 0xd800 && high <= 0xdbff;
  return text.slice(index - (pair ? 2 : 1), index);
}

function characterAt(text: string, index: number): string {
  const point = text.codePointAt(index);
  return point === undefined ? "" : String.fromCodePoint(point);
}

/** The run of word characters around `caret` in `text`, as [start, end). */
export function wordRangeAround(text: string, caret: number): [number, number] {
  let start = caret;
  let end = caret;
  for (let c = characterBefore(text, start); start > 0 && WORD_CHARACTER.test(c); c = characterBefore(text, start)) start -= c.length;
  for (let c = characterAt(text, end); end < text.length && WORD_CHARACTER.test(c); c = characterAt(text, end)) end += c.length;
  return [start, end];
}

// Through the editing command, so the replacement joins the field's own undo history; where the
// command is missing, the text is set in place and the field told as typing would.
function insertText(target: HTMLElement, replacement: string, fallback: () => void): void {
  const done = typeof document.execCommand === "function" && document.execCommand("insertText", false, replacement);
  if (done) return;
  fallback();
  target.dispatchEvent(new Event("input", { bubbles: true }));
}

function wordInField(field: HTMLTextAreaElement | HTMLInputElement): WordAtCaret | null {
  const value = field.value;
  let start = field.selectionStart ?? 0;
  let end = field.selectionEnd ?? start;
  if (start === end) [start, end] = wordRangeAround(value, start);
  const word = acceptable(value.slice(start, end));
  if (word === null) return null;
  return {
    word,
    apply(replacement) {
      field.focus();
      field.setSelectionRange(start, end);
      insertText(field, replacement, () => field.setRangeText(replacement, start, end, "end"));
    },
  };
}

function wordInSelection(doc: Document): WordAtCaret | null {
  const selection = doc.getSelection();
  if (!selection || selection.rangeCount === 0) return null;
  const current = selection.getRangeAt(0).cloneRange();
  let range = current;
  if (selection.isCollapsed && typeof selection.modify === "function") {
    selection.modify("move", "backward", "word");
    selection.modify("extend", "forward", "word");
    range = selection.rangeCount > 0 ? selection.getRangeAt(0).cloneRange() : current;
    selection.removeAllRanges();
    selection.addRange(current);
  }
  const word = acceptable(range.toString());
  if (word === null) return null;
  const fixed = range;
  return {
    word,
    apply(replacement) {
      const now = doc.getSelection();
      if (!now) return;
      now.removeAllRanges();
      now.addRange(fixed);
      const host = fixed.startContainer instanceof HTMLElement ? fixed.startContainer : fixed.startContainer.parentElement;
      insertText(host ?? doc.body, replacement, () => {
        fixed.deleteContents();
        fixed.insertNode(doc.createTextNode(replacement));
      });
    },
  };
}

/** The word at the caret of the focused field or of the document's selection; null when none. */
export function findWordAtCaret(doc: Document = document): WordAtCaret | null {
  const focused = doc.activeElement;
  if (isTextField(focused)) return wordInField(focused);
  // A password, number or e-mail field is left alone, not looked past.
  if (focused instanceof HTMLInputElement) return null;
  return wordInSelection(doc);
}
