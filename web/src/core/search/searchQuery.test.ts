import { afterAll, afterEach, describe, expect, it } from "vitest";
import { setSearchClockForTests } from "./clock";
import { buildFtsMatchQuery, expandDateTokens, parseSearchQuery, type ParsedSearchQuery } from "./searchQuery";

const zoneBefore = process.env.TZ;
afterEach(() => setSearchClockForTests(null));
afterAll(() => {
  process.env.TZ = zoneBefore;
});

describe("parseSearchQuery", () => {

  it.each<[string, ParsedSearchQuery]>([
    ["from:boss budget", { freeText: "budget", from: "boss" }],
    ["from: boss budget", { freeText: "budget", from: "boss" }],
    ['subject:"two words" last', { freeText: "last", subject: "two words" }],
    ["FROM:Boss", { freeText: "", from: "Boss" }],
    ["from:a from:b", { freeText: "", from: "b" }],
    ["is:later hello", { freeText: "hello" }],
    ["has:pdf", { freeText: "" }],
    ["HAS:Attachment IS:Unread is:READ is:starred", { freeText: "", hasAttachment: true, isUnread: true, isRead: true, isStarred: true }],
    ["first  to:x@y.se\tmiddle label:Work   last", { freeText: "first middle last", to: "x@y.se", label: "Work" }],
    // An operator name glued to a word is a word.
    ["nofrom:x to:", { freeText: "nofrom:x to:" }],
    ['subject:"" rest', { freeText: "rest", subject: "" }],
  ])("%j", (query, expected) => {
    expect(parseSearchQuery(query)).toEqual(expected);
  });
});

describe.each([
  ["Europe/Stockholm", { mar1: 1709247600, mar5: 1709593200 }],
  ["America/Los_Angeles", { mar1: 1709280000, mar5: 1709625600 }],
])("dates in %s", (zone, midnight) => {
  it.each<[string, number | undefined]>([
    // Day and month roll over instead of being checked against the calendar.
    ["2024-02-30", midnight.mar1],
    ["2024-03-05", midnight.mar5],
    ["2024/3/5", midnight.mar5],
    ["2024-3/05", midnight.mar5],
    ["2024-02", undefined],
    ["2024-x-01", undefined],
    ["2024-03-05x", undefined],
    ["2024--05", undefined],
    ["2024-03-05-01", undefined],
    ["99999999999-01-01", undefined],
  ])("before:%s", (value, expected) => {
    process.env.TZ = zone;
    const parsed = parseSearchQuery(`before:${value} after:${value} word`);
    expect(parsed.before).toBe(expected);
    expect(parsed.after).toBe(expected);
    expect(parsed.freeText).toBe("word");
  });

  it("reads a year below 100 as that year, not as the 1900s", () => {
    process.env.TZ = zone;
    const { before } = parseSearchQuery("before:24-03-05");
    expect(new Date((before as number) * 1000).getFullYear()).toBe(24);
  });

  it.each([
    ["2024-01-04T23:30:00Z", { today: "2024/01/05", week: "2023/12/29", month: "2023/12/06" }, { today: "2024/01/04", week: "2023/12/28", month: "2023/12/05" }],
    ["2024-04-02T22:30:00Z", { today: "2024/04/03", week: "2024/03/27", month: "2024/03/04" }, { today: "2024/04/02", week: "2024/03/26", month: "2024/03/03" }],
  ])("expands the date tokens at %s to local dates", (instant, stockholm, losAngeles) => {
    process.env.TZ = zone;
    setSearchClockForTests(() => Date.parse(instant));
    const want = zone === "Europe/Stockholm" ? stockholm : losAngeles;
    expect(expandDateTokens("a __TODAY__ b __LAST_7_DAYS__ c __LAST_30_DAYS__ __TODAY__")).toBe(
      `a ${want.today} b ${want.week} c ${want.month} ${want.today}`,
    );
  });
});

describe("buildFtsMatchQuery", () => {
  it.each([
    ["news letter", '("news" "letter") OR "newsletter"*'],
    ["ab", '"ab"'],
    ["a b", '"a" "b"'],
    ["*", ""],
    ["  ", ""],
    ["* ab *", '"ab"'],
    ['say "hi"', '("say" """hi""") OR "sayhi"*'],
    ["inv*", '"inv"*'],
    ["inv* fakt*", '("inv"* "fakt"*) OR "invfakt"*'],
    ["mötes-anteckningar 2024", '("mötes-anteckningar" "2024") OR "mötesanteckningar2024"*'],
    // Only letters and digits count towards the joined word.
    ["a- -b", '"a-" "-b"'],
    ['x OR y NEAR(', '("x" "OR" "y" "NEAR(") OR "xORyNEAR"*'],
  ])("%j → %s", (freeText, expected) => {
    expect(buildFtsMatchQuery(freeText)).toBe(expected);
  });
});
