// @vitest-environment jsdom
/**
 * The reading pane on a real database file, with the frame's inputs handed in directly: the pane
 * only shows what it is given and calls back, so the frame's loaders are not needed here.
 */
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { createRef, type ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backgroundSettledForTests } from "../../core/backgroundWork";
import { getDb } from "../../core/db/database";
import { activateCatalogue, CatalogueProvider } from "../../locales";
import { useSqliteHost } from "../../testing/harness";
import { listThread } from "../../testing/threadRecords";
import type { V2Thread } from "../list/useV2Threads";
import { MailView, type MailViewHandle, type MailViewProps } from "./MailView";
import type { MessagePerson, ThreadMessage } from "./threadMessages";

const summaries = vi.hoisted(() => ({ calls: 0 }));
vi.mock("../../services/ai/summarize", async (original) => ({
  ...(await original<typeof import("../../services/ai/summarize")>()),
  summarizeThreadById: async () => {
    summaries.calls += 1;
    throw new Error("NOT_CONFIGURED");
  },
}));

useSqliteHost({ migrated: true });

const wrapper = ({ children }: { children: ReactNode }) => <CatalogueProvider>{children}</CatalogueProvider>;

const person = (name: string, email = `${name.toLowerCase()}@example.test`): MessagePerson => ({ name, email });

function message(id: string, date: number, overrides: Partial<ThreadMessage> = {}): ThreadMessage {
  return {
    id,
    threadId: "t1",
    messageIdHeader: `<${id}@example.test>`,
    inReplyTo: null,
    references: [],
    from: person("Ada"),
    to: [person("Bo")],
    subject: "Plans",
    preview: `Preview of ${id}`,
    bodyHtml: `<p>Body of ${id}</p>`,
    date,
    attachments: [],
    authRaw: null,
    ...overrides,
  };
}

const thread = (id = "t1", subject = "Plans for spring"): V2Thread =>
  listThread(id, { accountId: "acc", subjectNormalized: subject });

const calls: string[] = [];
const noop = (name: string) => () => calls.push(name);

function props(overrides: Partial<MailViewProps> = {}): MailViewProps {
  return {
    thread: thread(),
    messages: [message("m1", 1_000)],
    accountId: "acc",
    replyRecipientsLabel: "Ada",
    replyMode: "reply",
    onArchive: noop("archive"),
    onTrash: noop("trash"),
    onMarkUnread: noop("unread"),
    onMove: noop("move"),
    onSnooze: (minutes, mode) => calls.push(`snooze:${minutes}:${mode}`),
    onNewMeeting: noop("meeting"),
    onCreateTask: noop("task"),
    hasLinkedTask: false,
    threat: null,
    onTrustSender: noop("trust"),
    onReply: noop("reply"),
    onReplyAll: noop("replyAll"),
    onForward: noop("forward"),
    onOpenZen: noop("zen"),
    onUnsubscribe: (threadId) => {
      calls.push(`unsubscribe:${threadId}`);
    },
    onSend: noop("send"),
    onReplyFocusChange: noop("focus"),
    onReplyNavigateBack: noop("back"),
    snippets: [],
    onOpenTemplatesSettings: noop("templates"),
    onAfterSend: noop("afterSend"),
    ...overrides,
  };
}

async function settle(): Promise<void> {
  await act(async () => {
    await backgroundSettledForTests();
  });
}

async function labelThread(threadId: string, labelId: string): Promise<void> {
  const db = await getDb();
  await db.execute("INSERT INTO threads (id, account_id, subject, last_message_at) VALUES ($1, 'acc', 'x', 0)", [threadId]);
  await db.execute("INSERT INTO thread_labels (thread_id, account_id, label_id) VALUES ($1, 'acc', $2)", [threadId, labelId]);
}

beforeEach(async () => {
  calls.length = 0;
  summaries.calls = 0;
  activateCatalogue("en");
  const db = await getDb();
  await db.execute("INSERT INTO accounts (id, email, provider) VALUES ('acc', 'me@example.test', 'imap')");
});

afterEach(async () => {
  cleanup();
  await backgroundSettledForTests();
  vi.restoreAllMocks();
});

describe("what the pane shows", () => {
  it("shows only the start screen without a thread, then a busy pane until messages arrive", async () => {
    const view = render(<MailView {...props({ thread: null, messages: [] })} />, { wrapper });
    expect(screen.getByText("Select a conversation")).toBeTruthy();
    expect([...document.querySelectorAll(".v2-mailview-start kbd")].map((k) => k.textContent)).toEqual(["j", "k", "Enter"]);
    expect(document.querySelector(".v2-mailview-actionbar")).toBeNull();

    view.rerender(<MailView {...props({ messages: [] })} />);
    expect(document.querySelector('[aria-busy="true"]')).not.toBeNull();
    expect(screen.queryByText("Select a conversation")).toBeNull();

    view.rerender(<MailView {...props()} />);
    await settle();
    expect(document.querySelector('[aria-busy="true"]')).toBeNull();
    expect(screen.getByRole("heading", { name: "Plans for spring" })).toBeTruthy();
  });

  it("gives a single message no dividers, no earlier section and no summary", async () => {
    render(<MailView {...props()} />, { wrapper });
    await settle();
    expect(document.querySelectorAll(".v2-mailview-section")).toHaveLength(0);
    expect(document.querySelectorAll("article.v2-msg")).toHaveLength(1);
    expect(document.querySelector(".v2-thread-summary")).toBeNull();
    expect(screen.getByText("1 message")).toBeTruthy();
  });

  it("puts the newest message first in full and the earlier ones folded, newest first", async () => {
    const messages = [message("m1", 1_000), message("m3", 3_000, { from: person("Cy") }), message("m2", 2_000)];
    render(<MailView {...props({ messages })} />, { wrapper });
    await settle();
    const sections = [...document.querySelectorAll(".v2-mailview-section")];
    expect(sections.map((s) => s.textContent)).toEqual(["Latest", "Earlier in the thread · 2"]);
    expect(sections[1]!.classList.contains("is-muted")).toBe(true);
    const cards = [...document.querySelectorAll("article.v2-msg")];
    expect(cards[0]!.classList.contains("is-latest")).toBe(true);
    expect(cards[0]!.textContent).toContain("Body of m3");
    expect(cards.slice(1).map((c) => c.textContent)).toEqual([
      expect.stringContaining("Preview of m2"),
      expect.stringContaining("Preview of m1"),
    ]);
    expect(cards.slice(1).every((c) => c.getAttribute("aria-expanded") === "false")).toBe(true);
    expect(document.querySelector(".v2-thread-summary")).not.toBeNull();
    expect(screen.getByText("3 messages")).toBeTruthy();
  });

  it("counts people by lower-cased address, messages and file attachments, and stacks four avatars", async () => {
    const file = { id: "a", name: "plan.pdf", size: 10, providerAttachmentId: "p", mimeType: "application/pdf", contentId: null, isInline: false };
    const inline = { ...file, id: "b", name: "logo.png", isInline: true, contentId: "<logo>" };
    const messages = [
      message("m1", 1_000, { from: person("Ada"), to: [person("Bo"), person("Cy")], cc: [person("Di")], attachments: [file, inline] }),
      message("m2", 2_000, { from: person("Ed"), to: [person("ADA", "ADA@example.test"), person("Fay")], attachments: [{ ...file, id: "c" }] }),
    ];
    render(<MailView {...props({ messages })} />, { wrapper });
    await settle();
    expect(screen.getByText("6 participants")).toBeTruthy();
    expect(screen.getByText("2 attachments")).toBeTruthy();
    const stack = document.querySelector(".v2-avatar-stack")!;
    expect(stack.querySelectorAll(".v2-avatar")).toHaveLength(4);
    expect(stack.querySelector(".v2-avatar-extra")?.textContent).toBe("+2");
    // A later appearance replaces the person but keeps the place.
    expect(stack.firstElementChild?.getAttribute("title")).toBe("ADA <ADA@example.test>");
  });

  it("names a thread without subject", async () => {
    render(<MailView {...props({ thread: thread("t1", "  ") })} />, { wrapper });
    await settle();
    expect(screen.getByRole("heading", { name: "(no subject)" })).toBeTruthy();
  });
});

describe("banners", () => {
  it("names the first new sender, warns on failed authentication and counts tracking pixels, in order", async () => {
    const messages = [
      message("m1", 1_000, { trackingPixels: 2 }),
      message("m2", 2_000, { from: { name: "New", email: "new@outside.test", isFirstContact: true }, auth: "fail" }),
    ];
    render(<MailView {...props({ messages })} />, { wrapper });
    await settle();
    const banners = [...document.querySelectorAll(".v2-mailview-banners > *")];
    expect(banners.map((b) => b.className)).toEqual(["v2-banner info", "v2-banner danger", "v2-banner warning"]);
    expect(banners[0]!.querySelector("strong")?.textContent).toBe("new@outside.test");
    expect(banners[1]!.textContent).toBe("The sender could not be verified (SPF/DKIM/DMARC fail). May be a forgery.");
    expect(banners[2]!.textContent).toBe("2 tracking pixels blocked.");
  });

  const unsubscribeCases: [string, Partial<ThreadMessage>, string | null, boolean][] = [
    ["a list message", {}, null, true],
    ["a thread in spam", {}, "SPAM", false],
    ["a sender that failed authentication", { auth: "fail" }, null, false],
    ["a failing aggregate in the stored results", { authRaw: JSON.stringify({ aggregate: "fail", spf: { result: "fail" } }) }, null, false],
  ];
  it.each(unsubscribeCases)("offers unsubscribing for %s only when the sender can be trusted with it", async (_name, extra, label, offered) => {
    if (label) await labelThread("t1", label);
    const oldest = message("m1", 1_000, { listUnsubscribe: { httpUrl: "https://list.test/u" }, ...extra });
    render(<MailView {...props({ messages: [oldest, message("m2", 2_000)] })} />, { wrapper });
    await settle();
    const chip = document.querySelector(".v2-mailview-unsubscribe");
    expect(chip !== null).toBe(offered);
    if (!offered) return;
    fireEvent.click(within(chip as HTMLElement).getByRole("button"));
    fireEvent.click(within(chip as HTMLElement).getAllByRole("button")[0]!);
    await settle();
    expect(calls).toContain("unsubscribe:t1");
  });
});

describe("threat notice", () => {
  const file = { id: "a", name: "invoice.pdf", size: 10, providerAttachmentId: "p", mimeType: "application/pdf", contentId: null, isInline: false };

  it("shows danger in red with the known signals in order and arms the attachments", async () => {
    const threat = { level: "danger", signals: ["link_mismatch", "made_up_signal", "first_time_sender"] };
    render(<MailView {...props({ threat, messages: [message("m1", 1_000, { attachments: [file] })] })} />, { wrapper });
    await settle();
    const banner = document.querySelector<HTMLElement>(".v2-mailview-threat")!;
    expect(banner.classList.contains("is-danger")).toBe(true);
    expect(banner.style.background).toBe("rgba(166, 61, 34, 0.1)");
    expect(banner.querySelector("p")?.textContent).toBe(
      "This mail looks like a scam attempt. Links in the mail point somewhere other than they claim. First mail from this sender. Do not open attachments or click links unless you are sure.",
    );
    fireEvent.click(within(banner).getByText("Delete the mail"));
    fireEvent.click(within(banner).getByText("I trust this sender"));
    expect(calls).toEqual(["trash", "trust"]);

    const item = document.querySelector<HTMLElement>(".v2-attachment")!;
    fireEvent.click(item);
    expect(item.getAttribute("data-armed")).toBe("true");
    expect(item.textContent).toContain("Open anyway?");
  });

  it.each([
    ["warn", "Be careful with this mail.", true],
    ["trusted", null, false],
  ] as const)("level %s", async (level, headline, shown) => {
    render(<MailView {...props({ threat: { level, signals: [] }, onTrustSender: undefined })} />, { wrapper });
    await settle();
    const banner = document.querySelector(".v2-mailview-threat");
    expect(banner !== null).toBe(shown);
    if (headline) {
      expect(banner!.querySelector("strong")?.textContent).toBe(headline);
      expect(screen.queryByText("I trust this sender")).toBeNull();
    }
  });
});

describe("actions and the reply box", () => {
  it("calls back for every button; snooze asks the frame for its dialog", async () => {
    render(<MailView {...props({ onOpenPopout: noop("popout") })} />, { wrapper });
    await settle();
    for (const tip of ["Archive (e)", "Delete (#)", "Mark unread (⇧U)", "Move (m)", "Snooze (h)", "Book a meeting with the participants", "Create a task from the mail (T)", "Reply (r)", "Reply all (a)", "Forward (f)", "Zen mode (z)", "Open in popout"]) {
      fireEvent.click(screen.getByRole("button", { name: tip }));
    }
    expect(calls).toEqual(["archive", "trash", "unread", "move", "snooze:0:__open_dialog__", "meeting", "task", "reply", "replyAll", "forward", "zen", "popout"]);
    expect(screen.getByRole("button", { name: "Open in popout" }).getAttribute("title")).toBe("Open in new window");
  });

  it("has no pop-out without its callback and shows the linked task in the accent colour", async () => {
    render(<MailView {...props({ hasLinkedTask: true })} />, { wrapper });
    await settle();
    expect(screen.queryByRole("button", { name: "Open in popout" })).toBeNull();
    const task = screen.getByRole("button", { name: "Show linked task (T)" });
    expect(task.style.color).toBe("var(--v2-accent)");
  });

  it("opens the reply box from the hint or the handle and closes it on another thread", async () => {
    const ref = createRef<MailViewHandle>();
    const view = render(<MailView {...props({ ref })} />, { wrapper });
    await settle();
    const hint = () => document.querySelector(".v2-reply-hint");
    expect([...hint()!.querySelectorAll("kbd")].map((k) => k.textContent)).toEqual(["r", "a"]);
    fireEvent.click(hint()!);
    expect(hint()).toBeNull();

    view.rerender(<MailView {...props({ ref, thread: thread("t2"), messages: [message("n1", 5_000, { threadId: "t2" })] })} />);
    await settle();
    expect(hint()).not.toBeNull();

    act(() => ref.current!.show());
    expect(hint()).toBeNull();
    act(() => ref.current!.hide());
    expect(hint()).not.toBeNull();
  });
});
