// @vitest-environment jsdom
/**
 * The message card on a real database file. The mail provider is scripted only to count
 * inline-image downloads: whether a card asks for them at all is the point, and the road through
 * the real host is covered by the inline-image hook's own peer tests.
 */
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backgroundSettledForTests } from "../../core/backgroundWork";
import { activateCatalogue } from "../../locales";
import type { AttachmentData, EmailProvider } from "../../services/emailProviders";
import { useSqliteHost } from "../../testing/harness";
import { MessageCard, RecipientList } from "./MessageCard";
import type { ThreadAttachment, ThreadMessage } from "./threadMessages";

const fetched: string[] = [];
const provider = {
  async fetchAttachment(messageId: string, attachmentId: string): Promise<AttachmentData> {
    fetched.push(`${messageId}/${attachmentId}`);
    // One transparent pixel.
    return { data: "R0lGODlhAQABAAAAACw=", size: 14 };
  },
} as unknown as EmailProvider;

vi.mock("../../services/emailProviders", () => ({ getEmailProvider: async () => provider }));

const LONG_QUOTE = "Earlier words that were already read once before, quoted again under the reply for good measure.";

function attachment(id: string, isInline: boolean, contentId: string | null = null): ThreadAttachment {
  return { id, name: `${id}.png`, size: 1200, providerAttachmentId: `part-${id}`, mimeType: "image/png", contentId, isInline };
}

function message(overrides: Partial<ThreadMessage> = {}): ThreadMessage {
  return {
    id: "m1",
    threadId: "t1",
    messageIdHeader: "<m1@example.test>",
    inReplyTo: null,
    references: [],
    from: { name: "Ada Lind", email: "ada@example.test" },
    to: [{ name: "Bo Ek", email: "bo@example.test" }],
    subject: "Plans",
    preview: "See you at noon",
    bodyHtml: "<p>See you at noon</p>",
    date: Date.UTC(2026, 2, 4, 10, 30),
    attachments: [],
    authRaw: null,
    ...overrides,
  };
}

const host = useSqliteHost({ migrated: true });

beforeEach(() => {
  fetched.length = 0;
  activateCatalogue("en");
  vi.spyOn(URL, "createObjectURL").mockImplementation(() => `blob:test/${fetched.length}`);
  vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => undefined);
});

afterEach(async () => {
  cleanup();
  await backgroundSettledForTests();
  vi.restoreAllMocks();
});

function card(): HTMLElement {
  const found = document.querySelector<HTMLElement>("article.v2-msg");
  if (!found) throw new Error("no card");
  return found;
}

describe("collapsed card", () => {
  const withImage = message({
    bodyHtml: '<p>Look</p><img src="cid:logo@x" alt="logo">',
    attachments: [attachment("logo", true, "<logo@x>")],
  });

  it("downloads no inline image until it is opened, then shows it", async () => {
    render(<MessageCard message={withImage} accountId="acc" isLatest={false} defaultCollapsed />);
    await act(async () => {
      await backgroundSettledForTests();
    });
    expect(fetched).toEqual([]);
    expect(card().getAttribute("aria-expanded")).toBe("false");
    expect(card().className).toBe("v2-msg is-prior is-collapsed");
    expect(card().querySelector(".v2-mail-body")).toBeNull();

    fireEvent.click(card());
    expect(await screen.findByAltText("logo")).toBeTruthy();
    await vi.waitFor(() => expect(screen.getByAltText("logo").getAttribute("src")).toMatch(/^blob:/));
    expect(fetched).toEqual(["m1/part-logo"]);
  });

  it.each([
    ["Enter", "Enter"],
    ["Space", " "],
  ])("opens with %s without letting the key through", (_name, key) => {
    render(<MessageCard message={message()} accountId="acc" isLatest={false} defaultCollapsed />);
    const collapsed = card();
    expect(collapsed.tabIndex).toBe(0);
    expect(collapsed.getAttribute("role")).toBe("button");
    // A default action left in place would scroll the pane under the reader.
    const notCancelled = fireEvent.keyDown(collapsed, { key });
    expect(notCancelled).toBe(false);
    expect(card().className).toBe("v2-msg is-prior");
    expect(card().querySelector(".v2-mail-body")?.textContent).toBe("See you at noon");
  });

  it("shows the preview, or the address when there is none, and ignores other keys", () => {
    const { rerender } = render(<MessageCard message={message()} isLatest={false} defaultCollapsed />);
    expect(card().textContent).toContain("See you at noon");
    fireEvent.keyDown(card(), { key: "a" });
    expect(card().classList.contains("is-collapsed")).toBe(true);
    rerender(<MessageCard message={message({ preview: "  " })} isLatest={false} defaultCollapsed />);
    expect(card().textContent).toContain("ada@example.test");
  });

  it("stays open when the thread refreshes with the same card", () => {
    const { rerender } = render(<MessageCard message={message()} isLatest={false} defaultCollapsed />);
    fireEvent.click(card());
    rerender(<MessageCard message={message({ preview: "See you at one", bodyHtml: "<p>See you at one</p>" })} isLatest={false} defaultCollapsed />);
    expect(card().classList.contains("is-collapsed")).toBe(false);
    expect(card().querySelector(".v2-mail-body")?.textContent).toBe("See you at one");
  });
});

describe("expanded card", () => {
  it("marks the newest message and shows the header", () => {
    render(<MessageCard message={message()} accountId="acc" isLatest />);
    expect(card().className).toBe("v2-msg is-latest");
    expect(card().querySelector(".v2-msg-head-email")?.textContent).toBe("ada@example.test");
    expect(card().querySelector(".v2-msg-head-time")?.getAttribute("title")).toBeTruthy();
  });

  it("has a Cc row only with Cc recipients, and a dash without To", () => {
    const { rerender } = render(<MessageCard message={message({ to: [] })} isLatest />);
    let rows = Array.from(card().querySelectorAll(".v2-msg-head-row"));
    expect(rows.map((row) => row.querySelector(".v2-msg-head-label")?.textContent)).toEqual(["to"]);
    expect(rows[0]?.querySelector(".v2-msg-head-value")?.textContent).toBe("—");

    rerender(<MessageCard message={message({ cc: [{ name: null, email: "cy@example.test" }] })} isLatest />);
    rows = Array.from(card().querySelectorAll(".v2-msg-head-row"));
    expect(rows.map((row) => row.querySelector(".v2-msg-head-label")?.textContent)).toEqual(["to", "cc"]);
    expect(rows[1]?.querySelector(".v2-msg-head-value")?.textContent).toBe("cy@example.test");
  });

  it.each([
    { name: "no attachments", attachments: [], accountId: "acc", strip: false },
    { name: "only inline attachments", attachments: [attachment("a", true, "<a@x>"), attachment("b", true, "<b@x>")], accountId: "acc", strip: false },
    { name: "a file but no account", attachments: [attachment("f", false)], accountId: undefined, strip: false },
    { name: "a file and an account", attachments: [attachment("f", false), attachment("a", true, "<a@x>")], accountId: "acc", strip: true },
  ])("attachment strip with $name: $strip", ({ attachments, accountId, strip }) => {
    render(<MessageCard message={message({ attachments })} accountId={accountId} isLatest />);
    const shown = card().querySelector(".v2-attachment-strip");
    expect(!!shown).toBe(strip);
    // The inline ones belong to the body, never to the strip.
    if (shown) expect(shown.textContent).not.toContain("a.png");
  });

  it.each([
    { name: "no results", authRaw: null, badge: false },
    { name: "unreadable results", authRaw: "spf=pass", badge: false },
    { name: "raw results", authRaw: JSON.stringify({ spf: { result: "pass" }, dkim: { result: "pass" }, dmarc: { result: "fail" }, aggregate: "fail" }), badge: true },
  ])("badge with $name: $badge", ({ authRaw, badge }) => {
    render(<MessageCard message={message({ authRaw })} isLatest />);
    const holder = card().querySelector(".v2-msg-head .v2-auth-badge");
    expect(!!holder).toBe(badge);
    if (holder) expect(holder.querySelector('[data-aggregate="fail"]')).not.toBeNull();
  });

  it("offers the quoted history only when there was some, and keeps its styles inside the card", () => {
    const reply = message({
      bodyHtml: `<style>p { color: red }</style><p>Yes, agreed.</p><div class="gmail_quote"><p>${LONG_QUOTE}</p></div>`,
    });
    const { rerender } = render(<MessageCard message={reply} isLatest />);
    const toggle = screen.getByRole("button", { name: "Show earlier messages" });
    expect(toggle.className).toBe("v2-mail-quoted-toggle");
    expect(card().textContent).not.toContain(LONG_QUOTE);

    fireEvent.click(toggle);
    expect(card().textContent).toContain(LONG_QUOTE);
    expect(screen.getByRole("button", { name: "Hide earlier messages" })).toBe(toggle);
    const sheets = Array.from(card().querySelectorAll(".v2-mail-body style"));
    expect(sheets.length).toBeGreaterThan(0);
    for (const sheet of sheets) {
      // The reply's rule must not reach the window's own paragraphs.
      expect(sheet.textContent).not.toMatch(/(^|[},])\s*p\s*\{/);
    }

    rerender(<MessageCard message={message({ bodyHtml: `<p>Yes.</p><blockquote>Short.</blockquote>` })} isLatest />);
    expect(card().querySelector(".v2-mail-quoted-toggle")).toBeNull();
  });

  it("reports held-back remote loads to the pane, and none once remote content is allowed", () => {
    const remote = message({ bodyHtml: '<p>News</p><img src="https://tracker.example.test/p.gif" alt="">' });
    const reports: Array<[string, number]> = [];
    const onHeldBack = (id: string, count: number) => reports.push([id, count]);
    const { rerender } = render(<MessageCard message={remote} isLatest onHeldBack={onHeldBack} />);
    expect(reports).toEqual([["m1", 1]]);
    expect(card().querySelector("img")?.getAttribute("src")).toBe("");

    rerender(<MessageCard message={remote} isLatest onHeldBack={onHeldBack} remoteAllowed />);
    expect(reports.at(-1)).toEqual(["m1", 0]);
    expect(card().querySelector("img")?.getAttribute("src")).toBe("https://tracker.example.test/p.gif");
  });

  it("sends web links to the system and keeps every link from navigating the window", async () => {
    render(<MessageCard message={message({ bodyHtml: '<p><a href="#/settings">here</a> <a href="https://example.test/a">site</a></p>' })} isLatest />);
    const opened = () => host().calls.filter((c) => c.name.includes("open_url")).map((c) => c.args);
    const inside = screen.getByText("here");
    expect(fireEvent.click(inside)).toBe(false);
    expect(fireEvent(inside, new MouseEvent("auxclick", { bubbles: true, cancelable: true, button: 1 }))).toBe(false);
    expect(fireEvent(screen.getByText("site"), new MouseEvent("auxclick", { bubbles: true, cancelable: true, button: 1 }))).toBe(false);
    await act(async () => {
      await backgroundSettledForTests();
    });
    expect(JSON.stringify(opened())).toContain("https://example.test/a");
    expect(JSON.stringify(opened())).not.toContain("settings");
  });
});

describe("RecipientList", () => {
  it.each([
    ["nobody", [], "—"],
    ["an address only", [{ name: null, email: "a@x.test" }], "a@x.test"],
    ["a name equal to the address", [{ name: "A@X.test", email: "a@x.test" }], "a@x.test"],
    [
      "named people",
      [
        { name: "Ada Lind", email: "ada@x.test" },
        { name: "", email: "bo@x.test" },
      ],
      "Ada Lind <ada@x.test>, bo@x.test",
    ],
  ] as const)("%s", (_name, recipients, text) => {
    const { container } = render(<RecipientList recipients={recipients} />);
    expect(container.textContent).toBe(text);
  });
});
