import { afterEach, describe, expect, it } from "vitest";
import { activateCatalogue, renderMessage } from "../../../locales";
import { useTimeZone } from "../../../testing/timeZone";
import { attachmentTypeStyle, formatChipSize } from "./AttachmentChip";
import { fromLocalInputValue, scheduleSendOptions, toLocalInputValue } from "./scheduleSendOptions";
import { DEFAULT_SNIPPETS, fillSnippetSender, senderFirstName } from "./snippets";

useTimeZone("Europe/Stockholm");
afterEach(() => {
  activateCatalogue("en");
});

const t = (id: Parameters<typeof renderMessage>[0]) => renderMessage(id);

describe("scheduleSendOptions", () => {
  // [name, now, the Monday option's moment]
  const mondays: [string, () => Date, () => Date][] = [
    ["on a Monday: the Monday a week later", () => new Date(2026, 5, 8, 7, 0), () => new Date(2026, 5, 15, 8, 0)],
    ["on a Sunday: the next day", () => new Date(2026, 5, 14, 22, 15), () => new Date(2026, 5, 15, 8, 0)],
    ["mid-week: the coming Monday", () => new Date(2026, 5, 10, 14, 30), () => new Date(2026, 5, 15, 8, 0)],
    ["across the spring clock change", () => new Date(2026, 2, 27, 12, 0), () => new Date(2026, 2, 30, 8, 0)],
  ];
  it.each(mondays)("Måndag 08:00 %s", (_name, now, monday) => {
    const options = scheduleSendOptions(now(), t);
    expect(options[2]!.at.getTime()).toBe(monday().getTime());
  });

  it("gives the four options in order, translated, with their moments and short texts", () => {
    activateCatalogue("sv");
    const now = new Date(2026, 5, 10, 23, 30);
    const options = scheduleSendOptions(now, t);
    expect(options.map((o) => [o.label, o.short])).toEqual([
      ["Om 2 timmar", "01:30"],
      ["Imorgon 08:00", "imorg"],
      ["Måndag 08:00", "mån"],
      ["Välj datum…", "…"],
    ]);
    expect(options[0]!.at.getTime()).toBe(now.getTime() + 7_200_000);
    expect(options[1]!.at).toEqual(new Date(2026, 5, 11, 8, 0, 0, 0));
    expect(options[3]!.at.getTime()).toBe(now.getTime() + 604_800_000);
    expect(options[3]!.custom).toBe(true);

    activateCatalogue("en");
    expect(scheduleSendOptions(now, t).map((o) => o.label)).toEqual([
      "In 2 hours",
      "Tomorrow 08:00",
      "Monday 08:00",
      "Pick a date…",
    ]);
  });

  it("shows the texts as written when the translation function has no entry for them", () => {
    const options = scheduleSendOptions(new Date(2026, 5, 10, 9, 0), (id) => id);
    expect(options.map((o) => o.label)).toEqual(["Om 2 timmar", "Imorgon 08:00", "Måndag 08:00", "Välj datum…"]);
    expect(options[1]!.short).toBe("imorg");
  });

  it("reads a datetime-local value as local time and refuses incomplete or impossible dates", () => {
    const at = new Date(2026, 11, 24, 9, 5);
    expect(toLocalInputValue(at)).toBe("2026-12-24T09:05");
    expect(fromLocalInputValue("2026-12-24T09:05")).toEqual(at);
    expect(fromLocalInputValue("")).toBeNull();
    expect(fromLocalInputValue("2026-12-24")).toBeNull();
    expect(fromLocalInputValue("2026-02-31T10:00")).toBeNull();
  });
});

describe("attachmentTypeStyle", () => {
  const PDF = ["#F4E3D4", "#7A4A2E"];
  const SHEET = ["#E4ECDB", "#3F5A3A"];
  const IMAGE = ["#DBE4EF", "#3D5A7A"];
  const WORD = ["#EDDCE6", "#6E3E55"];
  const OTHER = ["var(--v2-bg-hover, #EFEBE0)", "var(--v2-text-muted, #56564E)"];
  const cases: [string, string, string[]][] = [
    ["report.PDF", "", PDF],
    ["scan", "application/pdf", PDF],
    ["data.csv", "", SHEET],
    ["book", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", SHEET],
    ["old", "application/vnd.ms-excel", SHEET],
    ["IMG_0001.HEIC", "image/heic", IMAGE],
    ["photo.JPEG", "", IMAGE],
    ["letter.docx", "", WORD],
    ["memo", "application/msword", WORD],
    ["archive.tar.gz", "application/gzip", OTHER],
    ["noextension", "", OTHER],
    // The tests go in order: a ".pdf" named file sent as an image is still drawn as a PDF.
    ["scan.pdf", "image/png", PDF],
  ];
  it.each(cases)("%s (%s)", (name, mime, [background, foreground]) => {
    const style = attachmentTypeStyle(name, mime);
    expect([style.background, style.foreground]).toEqual([background, foreground]);
  });
});

describe("formatChipSize", () => {
  const cases: [number, string][] = [
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 kB"],
    [1536, "2 kB"],
    [1_048_575, "1024 kB"],
    [1_048_576, "1.0 MB"],
    [1_572_864, "1.5 MB"],
  ];
  it.each(cases)("%d bytes → %s", (bytes, text) => {
    expect(formatChipSize(bytes)).toBe(text);
  });
});

describe("DEFAULT_SNIPPETS", () => {
  it("holds the four Swedish snippets in order, bodies verbatim", () => {
    expect(DEFAULT_SNIPPETS.map((s) => [s.id, s.trigger, s.label])).toEqual([
      ["s1", ";;hej", "Hälsning"],
      ["s2", ";;tack", "Tack"],
      ["s3", ";;mote", "Boka möte"],
      ["s4", ";;avtal", "Avtal skickas"],
    ]);
    const bodies = DEFAULT_SNIPPETS.map((s) => fillSnippetSender(s, "Anna Berg").body);
    expect(bodies).toEqual([
      "Hej {firstName},\n\nTack för ditt meddelande. ",
      "Tack så mycket för ditt snabba svar!\n\nMvh\nAnna",
      "Vad sägs om ett kort möte på 25 min? Jag föreslår:\n\n• Tisdag 10:00\n• Onsdag 14:30\n• Torsdag 09:15\n\nVilken passar bäst?\n\nMvh\nAnna",
      "Bifogat hittar du avtalet för signering. Hör av dig om något är oklart.\n\nMvh\nAnna",
    ]);
  });

  it("leaves the closing name out when the account has no display name", () => {
    for (const name of [null, "", "   "]) {
      const s2 = fillSnippetSender(DEFAULT_SNIPPETS[1]!, name);
      expect(s2.body).toBe("Tack så mycket för ditt snabba svar!\n\nMvh");
      expect(s2.bodyHtml).toBe("Tack så mycket för ditt snabba svar!<br><br>Mvh");
    }
    expect(senderFirstName("  Åsa  Lind ")).toBe("Åsa");
  });

  it("escapes the name in the HTML body and leaves the composer's own placeholder alone", () => {
    const s4 = fillSnippetSender(DEFAULT_SNIPPETS[3]!, "<b>Bo</b> & co");
    expect(s4.bodyHtml.endsWith("Mvh<br>&lt;b&gt;Bo&lt;/b&gt;")).toBe(true);
    expect(fillSnippetSender(DEFAULT_SNIPPETS[0]!, "Anna").bodyHtml).toBe("Hej {firstName},<br><br>Tack för ditt meddelande. ");
  });
});
