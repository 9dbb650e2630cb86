import { compileMessageOrThrow } from "@lingui/message-utils/compileMessage";
import { act, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { LOCALE_STORAGE_KEY, setUiLocale } from "../shell/locale";
import { LOCALES, type Locale, type MessageTable, type MessageTexts } from "./catalogue";
import { CatalogueProvider, i18n, messagesFor, renderMessage, Trans, useT, type MessageKey } from "./index";
import { messageAreas } from "./messages";

/**
 * Ids whose translation is rightly the same as the English, with the languages where it is.
 * Texts without any letters (a bare "{0}", a separator) need no entry.
 */
const SAME_AS_ENGLISH: Readonly<Record<string, readonly Locale[]>> = {
  "composer.signature": ["fr"],
  // "Send" is the same word in Danish and Norwegian.
  VuiYMW: ["da", "nb"],
  APXLDd: ["da", "nb"],
  // "week" in Dutch.
  ZaHBJe: ["nl"],
  // The calendar: "week", "wk." and "focus" are Dutch words, "online" is the word these languages
  // use, "interval" the Dutch and Danish one, "notes" the French and "personal" the Spanish one.
  pZVHiA: ["nl"],
  bbOTHd: ["nl"],
  Ew0Itj: ["nl"],
  _NaPTl: ["nl"],
  ZcCbOa: ["nl"],
  _duXu5: ["sv", "de", "it", "nl", "da"],
  W1Q7tY: ["nl", "da"],
  VyHeB3: ["fr"],
  "0EcmAR": ["es"],
  // "Team" is the word these languages use; "in" is Dutch too.
  KM6m8p: ["sv", "de", "it", "nl", "da", "nb"],
  // The task list: "mine" in Danish and Norwegian, "later" in Dutch, "tags" and "tag" where these
  // languages use the English word, "CC" everywhere but French and Finnish, "description" in French.
  UxnUVC: ["da", "nb"],
  TGSbUF: ["nl"],
  "4aJ2yW": ["de", "nl", "da"],
  aW9rzH: ["it", "nl", "da"],
  YUxLvr: ["sv", "de", "es", "it", "nl", "da", "nb"],
  lR1GTn: ["fr"],
  NkYQEG: ["nl"],
  // "participant(s)" and "message(s)" are French words too.
  _iNAwf: ["fr"],
  "Kqg0-5": ["fr"],
  // "Documents", "Date" and "versions" are French words too, "Spreadsheets" the Dutch one.
  kWmJT6: ["fr"],
  F4gX8r: ["fr"],
  "6JLZ8m": ["fr"],
  "files.versions.title": ["fr"],
  fWUrs1: ["nl"],
  // Key names that keyboards and desktops of these languages print as in English.
  "keys.ctrl": ["sv", "fr", "es", "it", "nl", "da", "nb", "fi"],
  "keys.shift": ["nl", "nb"],
  "keys.alt": ["sv", "de", "fr", "es", "it", "nl", "da", "nb", "fi"],
  "keys.enter": ["sv", "de", "nl", "da", "nb", "fi"],
  "keys.tab": ["sv", "de", "fr", "es", "it", "nl", "da", "nb"],
  "keys.esc": ["sv", "de", "es", "it", "nl", "da", "nb", "fi"],
  "keys.delete": ["sv", "nl", "da", "nb", "fi"],
  "keys.pageDownUp": ["sv", "nl", "da", "nb", "fi"],
  // "Version", "OK", "Contact", "Open source" and "Error" are these languages' own words.
  "whatsNew.version": ["sv", "de", "fr", "da"],
  "whatsNew.ok": ["sv", "de", "fr", "it", "nl", "da", "nb", "fi"],
  "about.contact": ["fr", "nl"],
  "about.openSource": ["fr", "it", "nl", "da"],
  OCcGuk: ["es"],
  // "Account", "AI", "Inbox", "Global", "Name", "Signatures", "Active" and "Message" are these languages' own words.
  L1Yep5: ["it", "nl"],
  "settings.section.ai": ["sv", "nl", "da"],
  FoHFrO: ["nl"],
  "2GT3Hf": ["sv", "de", "fr", "es", "da", "nb"],
  "FX-Q1F": ["de"],
  BqFRsP: ["fr"],
  "settings.sig.active": ["fr"],
  "settings.ooo.message": ["fr"],
  "cbo-xi": ["es"],
};

const ELEMENT_PART = /<\/?\d+\/?>/g;

interface Shape {
  args: string[];
  parts: string[];
  hasLetters: boolean;
  problems: string[];
}

/** What a translation must keep from the English: its placeholders and its numbered element parts. */
function shapeOf(text: string): Shape {
  const args = new Set<string>();
  const parts = new Set<string>();
  const problems: string[] = [];
  let hasLetters = false;
  const walk = (tokens: readonly unknown[]) => {
    for (const token of tokens) {
      if (typeof token === "string") {
        for (const part of token.match(ELEMENT_PART) ?? []) parts.add(part);
        if (/\p{L}/u.test(token.replace(ELEMENT_PART, ""))) hasLetters = true;
        continue;
      }
      if (!Array.isArray(token)) continue;
      const [name, type, format] = token as [string, string | undefined, unknown];
      args.add(type ? `{${name}, ${type}}` : `{${name}}`);
      if (type === "plural" || type === "selectordinal" || type === "select") {
        const cases = format as Record<string, unknown>;
        // Without "other" a count or choice outside the listed cases renders nothing.
        if (!Array.isArray(cases.other)) problems.push(`{${name}, ${type}} has no "other" case`);
        for (const [key, tokens] of Object.entries(cases)) if (key !== "offset" && Array.isArray(tokens)) walk(tokens);
      }
    }
  };
  walk(compileMessageOrThrow(text));
  return { args: [...args].sort(), parts: [...parts].sort(), hasLetters, problems };
}

const sameList = (a: readonly string[], b: readonly string[]) => a.join(" ") === b.join(" ");

/** Every fault of the area tables, one line each; none for a sound catalogue. */
function catalogueProblems(
  areas: Readonly<Record<string, MessageTable>>,
  sameAsEnglish: Readonly<Record<string, readonly Locale[]>>,
): string[] {
  const problems: string[] = [];
  const areaOf = new Map<string, string>();
  const texts = new Map<string, MessageTexts>();
  for (const [area, table] of Object.entries(areas)) {
    for (const [id, row] of Object.entries(table)) {
      const earlier = areaOf.get(id);
      if (earlier !== undefined) problems.push(`"${id}" is in both ${earlier} and ${area}`);
      else areaOf.set(id, area);
      texts.set(id, row);

      const shapes = new Map<Locale, Shape>();
      for (const locale of LOCALES) {
        const text: unknown = row[locale];
        if (typeof text !== "string" || text.trim() === "") {
          problems.push(`"${id}" has no text in ${locale}`);
          continue;
        }
        try {
          const shape = shapeOf(text);
          shapes.set(locale, shape);
          for (const p of shape.problems) problems.push(`"${id}" (${locale}): ${p}`);
        } catch (e) {
          problems.push(`"${id}" (${locale}) is not a valid message: ${(e as Error).message}`);
        }
      }
      const english = shapes.get("en");
      if (!english) continue;
      for (const [locale, shape] of shapes) {
        if (locale === "en") continue;
        if (!sameList(shape.args, english.args)) {
          problems.push(`"${id}" (${locale}) has placeholders ${shape.args.join(" ")} where English has ${english.args.join(" ")}`);
        }
        if (!sameList(shape.parts, english.parts)) {
          problems.push(`"${id}" (${locale}) has parts ${shape.parts.join(" ")} where English has ${english.parts.join(" ")}`);
        }
        const allowed = sameAsEnglish[id]?.includes(locale) ?? false;
        if (row[locale] === row.en && shape.hasLetters && !allowed) problems.push(`"${id}" (${locale}) is the English text`);
      }
    }
  }
  // The allowed list stays honest: an entry whose text has since been translated is dropped.
  for (const [id, locales] of Object.entries(sameAsEnglish)) {
    const row = texts.get(id);
    for (const locale of locales) {
      if (!row || row[locale] !== row.en) problems.push(`"${id}" (${locale}) is allowed as English but is not`);
    }
  }
  return problems;
}

/** A row in every language, English unless given. */
function row(en: string, others: Partial<Record<Locale, string>> = {}): MessageTexts {
  const texts = Object.fromEntries(LOCALES.map((l) => [l, `${l}: ${en}`])) as Record<Locale, string>;
  return { ...texts, en, ...others };
}

afterEach(() => {
  act(() => i18n.activate("en"));
  localStorage.clear();
});

describe("the catalogue", () => {
  it('starts in English, with every language loaded', () => {
    expect(i18n.locale).toBe("en");
    for (const locale of LOCALES) {
      i18n.activate(locale);
      expect(renderMessage("update.available")).toBe(messageAreas.shell["update.available"][locale]);
    }
  });

  it("fills a language's missing text with the English one, never the id", () => {
    const table: MessageTable = { "x.hello": row("Hello", { de: "" }), "x.bye": row("Bye") };
    expect(messagesFor("de", [table])).toEqual({ "x.hello": "Hello", "x.bye": "de: Bye" });
    // A table compiled at build time: an empty token list is as missing as an empty text.
    const compiled = { "x.hello": { ...row("Hello"), sv: [] } } as unknown as MessageTable;
    expect(messagesFor("sv", [compiled])["x.hello"]).toBe("Hello");
  });

  it("renders placeholders and numbered parts with the given elements, and follows the language", () => {
    i18n.load({
      en: { "test.invite": "<0>{name}</0> invited you to {0}.<1/>See you there" },
      sv: { "test.invite": "<0>{name}</0> bjöd in dig till {0}.<1/>Vi ses där" },
    });
    const { container } = render(
      <CatalogueProvider>
        <Trans id="test.invite" values={{ name: "Ada", 0: "Planning" }} components={{ 0: <b />, 1: <br /> }} />
      </CatalogueProvider>,
    );
    expect(container.innerHTML).toBe("<b>Ada</b> invited you to Planning.<br>See you there");

    act(() => setUiLocale("sv"));
    expect(container.innerHTML).toBe("<b>Ada</b> bjöd in dig till Planning.<br>Vi ses där");
  });

  it.each([
    { locale: "en", count: 1, text: "1 unread message" },
    { locale: "en", count: 5, text: "5 unread messages" },
    { locale: "en", count: 0, text: "0 unread messages" },
    { locale: "sv", count: 1, text: "1 oläst meddelande" },
    { locale: "sv", count: 5, text: "5 olästa meddelanden" },
    { locale: "fi", count: 1, text: "1 lukematon viesti" },
    { locale: "fi", count: 5, text: "5 lukematonta viestiä" },
    // French counts zero as singular.
    { locale: "fr", count: 0, text: "0 message non lu" },
    { locale: "fr", count: 5, text: "5 messages non lus" },
  ] as const)("plural in $locale with $count: $text", ({ locale, count, text }) => {
    i18n.load({
      en: { "test.unread": "{count, plural, one {# unread message} other {# unread messages}}" },
      sv: { "test.unread": "{count, plural, one {# oläst meddelande} other {# olästa meddelanden}}" },
      fi: { "test.unread": "{count, plural, one {# lukematon viesti} other {# lukematonta viestiä}}" },
      fr: { "test.unread": "{count, plural, one {# message non lu} other {# messages non lus}}" },
    });
    i18n.activate(locale);
    expect(renderMessage("test.unread" as MessageKey, { count })).toBe(text);
  });

  it("re-renders a component using useT when the language changes, without a provider above it", () => {
    function Title() {
      const t = useT();
      return <h1>{t("update.available")}</h1>;
    }
    render(<Title />);
    expect(screen.getByRole("heading").textContent).toBe("Update available");

    act(() => setUiLocale("de"));
    expect(screen.getByRole("heading").textContent).toBe("Update verfügbar");
    act(() => setUiLocale("fi"));
    expect(screen.getByRole("heading").textContent).toBe("Päivitys saatavilla");
  });

  it.each([
    { code: "nb", shown: "nb" },
    { code: "pt", shown: "en" },
    // Names an object member, not a language.
    { code: "toString", shown: "en" },
    { code: "", shown: "en" },
  ])("setUiLocale($code) shows $shown and remembers the code asked for", ({ code, shown }) => {
    act(() => setUiLocale(code));
    expect(i18n.locale).toBe(shown);
    expect(localStorage.getItem(LOCALE_STORAGE_KEY)).toBe(code);
  });
});

describe("catalogue completeness", () => {
  it("holds every id once, in every language, keeping the English placeholders and parts", () => {
    expect(catalogueProblems(messageAreas, SAME_AS_ENGLISH)).toEqual([]);
  });

  it.each<{ fault: string; areas: Readonly<Record<string, MessageTable>>; found: unknown[] }>([
    { fault: "a sound table", areas: { a: { "a.x": row("Hi {name}") } }, found: [] },
    {
      fault: "a language without text",
      areas: { a: { "a.x": row("Hi", { nl: "" }), "a.y": row("Bye", { fi: undefined as unknown as string }) } },
      found: ['"a.x" has no text in nl', '"a.y" has no text in fi'],
    },
    {
      fault: "an id in two tables",
      areas: { a: { "a.x": row("Hi") }, b: { "a.x": row("Hi") } },
      found: ['"a.x" is in both a and b'],
    },
    {
      fault: "a renamed placeholder",
      areas: { a: { "a.x": row("Hi {name}", { sv: "Hej {namn}" }) } },
      found: ['"a.x" (sv) has placeholders {namn} where English has {name}'],
    },
    {
      fault: "a missing numbered placeholder",
      areas: { a: { "a.x": row("{0} of {1}", { de: "{0} von" }) } },
      found: ['"a.x" (de) has placeholders {0} where English has {0} {1}'],
    },
    {
      fault: "a plural over another argument",
      areas: {
        a: { "a.x": row("{count, plural, one {# file} other {# files}}", { fi: "{n, plural, one {# tiedosto} other {# tiedostoa}}" }) },
      },
      found: ['"a.x" (fi) has placeholders {n, plural} where English has {count, plural}'],
    },
    {
      fault: "a plural without its other case",
      areas: { a: { "a.x": row("{count, plural, one {# file} other {# files}}", { da: "{count, plural, one {# fil}}" }) } },
      found: ['"a.x" (da): {count, plural} has no "other" case'],
    },
    {
      fault: "a lost element part",
      areas: { a: { "a.x": row("<0>Read</0> more<1/>", { es: "<0>Leer</0> más" }) } },
      found: ['"a.x" (es) has parts </0> <0> where English has </0> <0> <1/>'],
    },
    {
      fault: "an untranslated text",
      areas: { a: { "a.x": row("Inbox", { it: "Inbox" }), "a.sep": row("{0} · {1}", { it: "{0} · {1}" }) } },
      found: ['"a.x" (it) is the English text'],
    },
    {
      fault: "a broken message",
      areas: { a: { "a.x": row("Hi", { fr: "Salut {name" }) } },
      found: [expect.stringMatching(/^"a\.x" \(fr\) is not a valid message: /)],
    },
  ])("finds $fault", ({ areas, found }) => {
    expect(catalogueProblems(areas, {})).toEqual(found);
  });

  it("accepts an identical text only where listed, and drops a stale entry", () => {
    const areas = { a: { "a.x": row("Signature", { fr: "Signature" }) } };
    expect(catalogueProblems(areas, { "a.x": ["fr"] })).toEqual([]);
    expect(catalogueProblems(areas, { "a.x": ["fr", "de"] })).toEqual(['"a.x" (de) is allowed as English but is not']);
    expect(catalogueProblems(areas, { "a.gone": ["fr"] })).toEqual([
      '"a.x" (fr) is the English text',
      '"a.gone" (fr) is allowed as English but is not',
    ]);
  });
});
