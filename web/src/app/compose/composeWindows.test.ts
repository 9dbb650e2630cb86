import { describe, expect, it } from "vitest";
import { AI_DRAFT_BARE_PROMPT, AI_DRAFT_INSTRUCTIONS, aiDraftPrompt, sentComposeDraft } from "./composeWindows";
import { draftIsEmpty } from "../../core/data/composeDrafts";
import { clampDragPosition, defaultComposeRect } from "./ComposeWindow";

describe("the AI draft prompt of a compose window", () => {
  it.each([
    { what: "recipients and subject", recipients: ["a@x.se", "b@y.se"], subject: "Möte", context: "Mottagare: a@x.se, b@y.se\nÄmne: Möte" },
    { what: "a subject only", recipients: [], subject: "Möte", context: "Ämne: Möte" },
    { what: "recipients only", recipients: ["a@x.se"], subject: "", context: "Mottagare: a@x.se" },
  ])("puts the context under the instructions: $what", ({ recipients, subject, context }) => {
    expect(aiDraftPrompt({ recipients, subject })).toBe(`${AI_DRAFT_INSTRUCTIONS}\n\n${context}`);
  });

  it("asks for a short mail when it knows nothing", () => {
    expect(aiDraftPrompt({ recipients: [], subject: "" })).toBe(AI_DRAFT_BARE_PROMPT);
  });
});

describe("compose window geometry and emptiness", () => {
  it("rounds the default rectangle and centres it in a small viewport", () => {
    expect(defaultComposeRect(801, 601)).toEqual({ x: 32, y: 36, w: 737, h: 529 });
  });

  it("keeps the left edge reachable when the window is wider than the viewport", () => {
    expect(clampDragPosition({ x: 500, y: 10 }, { x: 0, y: 0 }, 1400, { width: 1000, height: 700 })).toEqual({ x: 8, y: 10 });
  });

  it.each([
    { what: "blank subject and a body of tags and &nbsp;", patch: { subject: "  ", bodyHtml: "<p>&nbsp;</p><p><br></p>" }, empty: true },
    { what: "a Bcc recipient", patch: { bcc: [{ name: "", email: "x@y.se" }] }, empty: false },
    { what: "an attachment", patch: { attachments: [{ name: "a", mime: "text/plain", size: 1, base64: "YQ==" }] }, empty: false },
  ])("counts a draft as empty: $what", ({ patch, empty }) => {
    const base = { to: [], cc: [], bcc: [], showCc: true, showBcc: false, subject: "", bodyHtml: "", attachments: [] };
    expect(draftIsEmpty({ ...base, ...patch })).toBe(empty);
  });
});

describe("the draft a sent compose window leaves behind", () => {
  it("keeps quoted names whole, shows Cc and Bcc when used and sizes the files from their base64", () => {
    const draft = sentComposeDraft({
      to: '"Doe, John" <j@x.se>; b@y.se',
      cc: "Cy <c@z.se>",
      bcc: "",
      subject: "Offert",
      body: "<p>Hej</p>",
      attachments: [
        { filename: "a.txt", mimeType: "text/plain", content: "aGVq" },
        { filename: "b.bin", mimeType: "application/octet-stream", content: "aGVqYQ==" },
      ],
    });
    expect(draft).toEqual({
      to: [
        { name: "Doe, John", email: "j@x.se" },
        { name: "b@y.se", email: "b@y.se" },
      ],
      cc: [{ name: "Cy", email: "c@z.se" }],
      bcc: [],
      showCc: true,
      showBcc: false,
      subject: "Offert",
      bodyHtml: "<p>Hej</p>",
      attachments: [
        { name: "a.txt", mime: "text/plain", size: 3, base64: "aGVq" },
        { name: "b.bin", mime: "application/octet-stream", size: 4, base64: "aGVqYQ==" },
      ],
    });
  });
});
