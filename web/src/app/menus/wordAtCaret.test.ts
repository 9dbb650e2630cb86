import { afterEach, describe, expect, it } from "vitest";
import { findWordAtCaret, spellLanguages, wordRangeAround } from "./wordAtCaret";

afterEach(() => {
  document.body.innerHTML = "";
});

function focused<T extends HTMLInputElement | HTMLTextAreaElement>(el: T, value: string, start: number, end = start): T {
  el.value = value;
  document.body.appendChild(el);
  el.focus();
  el.setSelectionRange(start, end);
  return el;
}

describe("spellLanguages", () => {
  it.each([
    ["sv", ["sv-SE", "en-US"]],
    ["en", ["en-US", "sv-SE"]],
    ["de", ["de-DE", "sv-SE", "en-US"]],
    ["nb", ["nb-NO", "sv-SE", "en-US"]],
    ["fi", ["fi-FI", "sv-SE", "en-US"]],
    ["pt", ["sv-SE", "en-US"]],
  ])("%s gives %j", (locale, langs) => expect(spellLanguages(locale)).toEqual(langs));
});

describe("findWordAtCaret in a text field", () => {
  const long = "a".repeat(65);
  it.each([
    ["a hyphenated word whole", "ett e-postbrev här", 6, 6, "e-postbrev"],
    ["a word with a typographic apostrophe whole", "we don’t know", 5, 5, "don’t"],
    ["a word with a straight apostrophe whole", "we don't know", 5, 5, "don't"],
    ["at the word's end", "word more", 4, 4, "word"],
    ["letters with marks", "cafe\u0301 au lait", 2, 2, "cafe\u0301"],
    ["a letter beyond the basic plane", "x \u{1D4B3}yz q", 4, 4, "\u{1D4B3}yz"],
    ["the selected text, trimmed", "  spaced  ", 0, 10, "spaced"],
    ["64 units", "a".repeat(64), 3, 3, "a".repeat(64)],
    ["no word for 65 units", long, 3, 3, null],
    ["no word for a selection of two words", "two words", 0, 9, null],
    ["no word in white space", "a   b", 2, 2, null],
  ])("finds %s", (_name, value, start, end, word) => {
    focused(document.createElement("textarea"), value, start, end);
    expect(findWordAtCaret()?.word ?? null).toBe(word);
  });

  it.each(["password", "number", "email"])("leaves an input of type %s alone", (type) => {
    const input = document.createElement("input");
    input.type = type;
    document.body.appendChild(input);
    input.focus();
    expect(findWordAtCaret()).toBeNull();
  });

  it("reads a text input and replaces exactly the found range", () => {
    const input = focused(document.createElement("input"), "see recieve now", 6);
    const found = findWordAtCaret();
    expect(found?.word).toBe("recieve");
    input.setSelectionRange(0, 3);
    found?.apply("receive");
    expect(input.value).toBe("see receive now");
  });
});

describe("wordRangeAround", () => {
  it.each([
    ["", 0, [0, 0]],
    ["abc", 0, [0, 3]],
    ["abc def", 3, [0, 3]],
    ["abc def", 4, [4, 7]],
    ["a,b", 1, [0, 1]],
  ] as const)("%j at %i is %j", (text, caret, range) => expect(wordRangeAround(text, caret)).toEqual(range));
});
