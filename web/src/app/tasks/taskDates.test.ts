import { describe, expect, it } from "vitest";
import type { TeamMember } from "../../services/cloud/teamTasks";
import { useTimeZone } from "../../testing/timeZone";
import { addDays, dueLabel, dueTone, parseQuickAdd, taskBucket, taskDayOffset, toIsoDate } from "./taskDates";

const MEMBERS: TeamMember[] = [
  { userId: "u-per", role: "member", email: "per.holm@example.se", displayName: "Per Holm" },
  { userId: "u-eva", role: "member", email: "eva@example.se", displayName: null },
  { userId: "u-asa", role: "owner", email: null, displayName: "Åsa Berg" },
];

for (const zone of ["Europe/Stockholm", "America/Los_Angeles"]) {
  describe(`task dates in ${zone}`, () => {
    useTimeZone(zone);
    // Wednesday 10 June 2026, mid-morning local time.
    const wednesday = () => new Date(2026, 5, 10, 9, 30);

    it.each<[string | null, boolean, string]>([
      ["2026-06-17", false, "week"],
      ["2026-06-18", false, "later"],
      ["2026-06-09", false, "late"],
      ["2026-06-10", false, "today"],
      ["2026-06-09", true, "done"],
      [null, false, "nodate"],
    ])("a task due %s (done %s) goes to %s", (dueDate, done, bucket) => {
      expect(taskBucket({ dueDate, done }, wednesday())).toBe(bucket);
    });

    it("gives the tones of due labels", () => {
      expect([
        dueTone({ dueDate: "2026-06-09", done: false }, wednesday()),
        dueTone({ dueDate: "2026-06-10", done: false }, wednesday()),
        dueTone({ dueDate: "2026-06-11", done: false }, wednesday()),
        dueTone({ dueDate: "2026-06-09", done: true }, wednesday()),
        dueTone({ dueDate: null, done: false }, wednesday()),
      ]).toEqual(["late", "today", "plain", "plain", "plain"]);
    });

    it("counts whole days across both daylight-saving changes, late in the evening too", () => {
      // Spring and autumn changes of either zone lie between these dates.
      const spring = new Date(2026, 2, 1, 23, 30);
      expect(taskDayOffset("2026-04-01", spring)).toBe(31);
      const autumn = new Date(2026, 9, 20, 0, 15);
      expect(taskDayOffset("2026-11-10", autumn)).toBe(21);
      expect(taskDayOffset("2026-10-19", autumn)).toBe(-1);
      expect(taskDayOffset("2026-10", autumn)).toBe(-19);
      expect(toIsoDate(addDays(new Date(2026, 2, 28, 12), 2))).toBe("2026-03-30");
      expect(toIsoDate(addDays(new Date(2026, 10, 1, 0, 0), 1))).toBe("2026-11-02");
    });

    it.each<[string, string, string]>([
      ["2026-06-11", "sv", "Imorgon"],
      ["2026-06-09", "sv", "Igår"],
      ["2026-06-10", "sv", "Idag"],
      ["2026-06-11", "en", "Tomorrow"],
      ["2026-06-09", "en", "Yesterday"],
      ["2026-06-12", "en", "Friday"],
      ["2026-06-12", "sv", "fredag"],
      ["2026-06-16", "sv", "tisdag"],
      ["2026-06-20", "en", "Jun 20"],
      ["2026-06-20", "sv", "20 juni"],
      ["2027-01-02", "en", "Jan 2, 2027"],
      ["2025-12-30", "sv", "30 dec. 2025"],
    ])("labels %s in %s as %s", (due, locale, label) => {
      expect(dueLabel(due, wednesday(), locale)).toBe(label);
    });

    it("labels no date as nothing", () => {
      expect(dueLabel(null, wednesday(), "en")).toBeNull();
    });

    // Parsed on Wednesday 10 June 2026.
    it.each<[string, string, Partial<ReturnType<typeof parseQuickAdd>>]>([
      ["an unknown mention stays", "Ring @okänd nu", { title: "Ring @okänd nu", assigneeUserId: null }],
      ["a mention by first name", "Ring kunden @per", { title: "Ring kunden", assigneeUserId: "u-per" }],
      ["a mention by address, capitals and all", "Ring @EVA idag", { title: "Ring", assigneeUserId: "u-eva", dueDate: "2026-06-10" }],
      ["the last matching mention wins", "@åsa ring @per.holm", { title: "ring", assigneeUserId: "u-per" }],
      ["a mention inside a word is text", "mail per@per.se", { title: "mail per@per.se", assigneeUserId: null }],
      ["tags as typed, duplicates kept", "#Sälj möte #q3-plan #Sälj", { title: "möte", tags: ["Sälj", "q3-plan", "Sälj"] }],
      ["a tag stops at a dot", "fixa #bugg.nu", { title: "fixa .nu", tags: ["bugg"] }],
      ["a lone ! is medium", "Svara ! snart", { title: "Svara snart", priority: "med" }],
      ["!! with ! is high", "Svara ! nu !!", { title: "Svara nu", priority: "high" }],
      ["a ! stuck to a word is text", "Hej! Vad bra!", { title: "Hej! Vad bra!", priority: null }],
      ["!!! is text", "Brand !!!", { title: "Brand !!!", priority: null }],
      ["a capitalised weekday", "Möte Fredag", { title: "Möte", dueDate: "2026-06-12" }],
      ["på and a weekday", "Möte på fredag kl 9", { title: "Möte kl 9", dueDate: "2026-06-12" }],
      ["today's weekday is next week's", "Möte onsdag", { title: "Möte", dueDate: "2026-06-17" }],
      ["söndag", "Städa söndag", { title: "Städa", dueDate: "2026-06-14" }],
      ["imorgon", "Betala IMORGON", { title: "Betala", dueDate: "2026-06-11" }],
      ["nästa vecka is the coming Monday", "Plan nästa vecka", { title: "Plan", dueDate: "2026-06-15" }],
      ["nästa  vecka with two blanks is no date", "Plan nästa  vecka", { title: "Plan nästa vecka", dueDate: null }],
      ["only the first date word counts", "fredag eller måndag", { title: "eller måndag", dueDate: "2026-06-12" }],
      ["a weekday inside a word is text", "fredagsmys", { title: "fredagsmys", dueDate: null }],
      ["marks at the very start", "!! #brådis @per idag Rapport", { title: "Rapport", priority: "high", tags: ["brådis"], assigneeUserId: "u-per", dueDate: "2026-06-10" }],
      ["blanks folded", "  a \t  b  ", { title: "a b", tags: [], priority: null, dueDate: null, assigneeUserId: null }],
    ])("quick add: %s", (_, text, expected) => {
      expect(parseQuickAdd(text, MEMBERS, wednesday())).toMatchObject(expected);
    });

    it.each<[Date, string]>([
      [new Date(2026, 5, 14, 12), "2026-06-15"],
      [new Date(2026, 5, 15, 12), "2026-06-22"],
    ])("nästa vecka from %s is %s", (now, due) => {
      expect(parseQuickAdd("x nästa vecka", [], now).dueDate).toBe(due);
    });
  });
}
