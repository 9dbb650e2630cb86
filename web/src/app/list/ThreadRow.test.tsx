import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { CatalogueProvider, i18n } from "../../locales";
import type { ThreadMessage } from "../reading/useThreadMessages";
import { THREAD_DRAG_TYPE } from "../shared/helpers";
import { ThreadRow, type ThreadRowProps } from "./ThreadRow";
import type { ListThread, Person } from "./useV2Threads";

const SELF = "Me@Example.com";

const person = (name: string, email = `${name.toLowerCase()}@example.com`): Person => ({
  name,
  email,
  isHuman: true,
  avatarSeed: email,
});

function thread(over: Partial<ListThread> = {}): ListThread {
  return {
    id: "t1",
    accountId: "acc",
    subjectNormalized: "Offert",
    messageIds: [],
    messageCount: 1,
    participants: [person("Anna")],
    lastDate: Date.now(),
    unread: false,
    starred: false,
    hasAttachments: false,
    categories: [],
    snoozedUntil: null,
    snoozeReturnedAt: null,
    threatLevel: null,
    ...over,
  };
}

let nextMessage = 0;
function message(from: Person, date: number): ThreadMessage {
  nextMessage += 1;
  return {
    id: `m${nextMessage}`,
    threadId: "t1",
    messageIdHeader: null,
    inReplyTo: null,
    references: [],
    from,
    to: [],
    cc: [],
    replyTo: [],
    subject: "Offert",
    preview: `preview ${nextMessage}`,
    bodyHtml: "",
    date,
    attachments: [],
    listUnsubscribe: null,
    listUnsubscribeRaw: null,
    listUnsubscribePost: null,
    auth: null,
    authRaw: null,
  };
}

function renderRow(over: Partial<ThreadRowProps> = {}) {
  const props: ThreadRowProps = {
    thread: thread(),
    messages: [],
    isActive: false,
    isExpanded: false,
    isMultiSelected: false,
    isHovered: false,
    focusedMessageId: null,
    accountId: "acc",
    selfEmail: SELF.toLowerCase(),
    onSelect: vi.fn(),
    onToggleExpand: vi.fn(),
    onToggleMulti: vi.fn(),
    onOpenPopout: vi.fn(),
    onContextMenu: vi.fn(),
    onRangeSelect: vi.fn(),
    onSelectMessage: vi.fn(),
    ...over,
  };
  i18n.activate("en");
  const view = render(
    <CatalogueProvider>
      <ThreadRow {...props} />
    </CatalogueProvider>,
  );
  const row = view.container.querySelector<HTMLElement>("[data-thread-id]")!;
  return { props, row, view };
}

const senderOf = (row: HTMLElement) => row.querySelector(".v2-thread-sender")!.textContent;

describe("ThreadRow sender line", () => {
  const me = person("Me", SELF);
  const [a, b, c, d, e] = ["Anna", "Bo", "Cia", "Dan", "Eva"].map((n) => person(n));
  const day = 86_400_000;

  // case, participants, loaded messages (oldest first), expected sender line
  const CASES: Array<[string, Person[], Person[], string]> = [
    ["one sender", [a!], [], "Anna"],
    ["two", [a!, b!], [], "Anna, Bo"],
    ["three", [a!, b!, c!], [], "Anna, Bo, Cia"],
    ["five others", [a!, b!, c!, d!, e!], [], "Anna, Bo & 3 others"],
    ["the user left out", [me, a!, b!], [], "Anna, Bo"],
    ["only own mail: the newest sender, the user", [me], [me, me], "Me"],
    ["own mail with the address in other letters", [person("Me", "ME@example.COM")], [], "Me"],
    ["case-different addresses count once", [a!, person("ANNA B", "ANNA@Example.com"), b!], [], "Anna, Bo"],
    ["loaded messages newest first, before participants", [a!], [b!, c!], "Cia, Bo, Anna"],
    ["a person without an address is keyed by name", [person("Lisa", ""), person("Lisa", "")], [], "Lisa"],
  ];

  it.each(CASES)("%s", (_case, participants, from, expected) => {
    const messages = from.map((p, i) => message(p, Date.now() - (from.length - i) * day));
    const { row } = renderRow({ thread: thread({ participants, messageCount: Math.max(1, messages.length) }), messages });
    expect(senderOf(row)).toBe(expected);
  });
});

describe("ThreadRow layout", () => {
  it("a one-message thread has no expand button, no count and an indented avatar, and no tree even when expanded", () => {
    const { row, view } = renderRow({ isExpanded: true, messages: [message(person("Anna"), 1)] });
    expect(row.querySelector("button")).toBeNull();
    expect(row.querySelector(".v2-thread-count")).toBeNull();
    expect(row.querySelector<HTMLElement>(".v2-avatar")!.style.marginLeft).toBe("16px");
    expect(view.container.querySelector(".v2-tree-container")).toBeNull();
  });

  it("a conversation has the expand button, the count badge and an avatar in line", () => {
    const { row, props } = renderRow({ thread: thread({ messageCount: 4 }) });
    const button = screen.getByRole("button", { name: "Expand thread" });
    expect(button.title).toBe("Expand (o)");
    expect(screen.getByLabelText("4 emails in the conversation").textContent).toBe("4");
    expect(row.querySelector<HTMLElement>(".v2-avatar")!.style.marginLeft).toBe("");
    fireEvent.click(button);
    expect(props.onToggleExpand).toHaveBeenCalledWith("t1");
    expect(props.onSelect).not.toHaveBeenCalled();
  });

  it("counts the loaded messages when the thread gives no count", () => {
    renderRow({ thread: thread({ messageCount: 0 }), messages: [message(person("A"), 1), message(person("B"), 2)] });
    expect(screen.getByLabelText("2 emails in the conversation")).toBeTruthy();
  });

  it.each([
    ["danger", "Looks like a scam attempt, open with caution", "#A63D22"],
    ["warn", "Be careful with this mail", "#8A6D3B"],
  ])("threat %s shows its badge", (threatLevel, title, colour) => {
    const { row } = renderRow({ thread: thread({ threatLevel }) });
    const badge = screen.getByTitle(title);
    expect(badge.querySelector("svg")!.getAttribute("stroke")).toBe(colour);
    expect(row.querySelectorAll(".v2-thread-count")).toHaveLength(1);
  });

  it("an unknown threat level shows no badge", () => {
    const { row } = renderRow({ thread: thread({ threatLevel: "safe" }) });
    expect(row.querySelector(".v2-thread-count")).toBeNull();
  });

  it("marks a thread back from a snooze with the time it came back", () => {
    const back = new Date(2026, 2, 5, 9, 7).getTime();
    renderRow({ thread: thread({ snoozeReturnedAt: back }) });
    const badge = screen.getByText("Snoozed").closest(".v2-thread-count") as HTMLElement;
    // Day, short month and a two-digit time in whatever order the locale writes them.
    expect(badge.title).toMatch(/^Snoozed, came back (?=.*\b5\b)(?=.*Mar)(?=.*09:07)/);
  });

  it.each([["   "], [""]])("a blank subject %j shows (no subject)", (subjectNormalized) => {
    const { row } = renderRow({ thread: thread({ subjectNormalized }) });
    const subject = row.querySelector<HTMLElement>(".v2-thread-subject")!;
    expect(subject.textContent).toBe("(no subject)");
    expect(subject.style.fontStyle).toBe("italic");
  });

  it("states as classes, unread dot, star and paperclip", () => {
    const { row } = renderRow({
      thread: thread({ unread: true, starred: true, hasAttachments: true }),
      isActive: true,
      isMultiSelected: true,
      isHovered: true,
    });
    expect([...row.classList].sort()).toEqual(["is-hover", "is-multi-selected", "is-selected", "is-unread", "v2-thread-row"]);
    expect(row.getAttribute("aria-selected")).toBe("true");
    expect(row.querySelector(".v2-thread-unread-dot")).not.toBeNull();
    expect(row.querySelector(".lucide-star")).not.toBeNull();
    expect(row.querySelector(".lucide-paperclip")).not.toBeNull();
  });
});

describe("ThreadRow pointer and keys", () => {
  // modifiers, the callback called
  const CLICKS: Array<[string, Record<string, boolean>, keyof ThreadRowProps]> = [
    ["plain", {}, "onSelect"],
    ["shift", { shiftKey: true }, "onRangeSelect"],
    ["ctrl", { ctrlKey: true }, "onToggleMulti"],
    ["meta", { metaKey: true }, "onToggleMulti"],
    ["shift wins over ctrl", { shiftKey: true, ctrlKey: true }, "onRangeSelect"],
  ];
  it.each(CLICKS)("a %s click", (_name, modifiers, expected) => {
    const { row, props } = renderRow();
    fireEvent.click(row, modifiers);
    for (const name of ["onSelect", "onRangeSelect", "onToggleMulti"] as const) {
      expect(props[name], name).toHaveBeenCalledTimes(name === expected ? 1 : 0);
    }
    if (expected !== "onSelect") expect(props[expected]).toHaveBeenCalledWith("t1");
  });

  it("a shift click without a range handler toggles nothing and selects", () => {
    const { row, props } = renderRow({ onRangeSelect: undefined });
    fireEvent.click(row, { shiftKey: true });
    expect(props.onSelect).toHaveBeenCalledWith("t1");
  });

  it("double-click and Enter open the pop-out; Enter on the expand button does not", () => {
    const { row, props } = renderRow({ thread: thread({ messageCount: 2 }) });
    fireEvent.doubleClick(row);
    expect(fireEvent.keyDown(row, { key: "Enter" })).toBe(false);
    expect(props.onOpenPopout).toHaveBeenCalledTimes(2);
    fireEvent.keyDown(screen.getByRole("button"), { key: "Enter" });
    fireEvent.doubleClick(screen.getByRole("button"));
    expect(props.onOpenPopout).toHaveBeenCalledTimes(2);
  });

  it.each([
    [true, false],
    [false, true],
  ])("right-click on a row with multi-selected %s selects it first: %s", (isMultiSelected, selects) => {
    const { row, props } = renderRow({ isMultiSelected });
    expect(fireEvent.contextMenu(row, { clientX: 40, clientY: 70 })).toBe(false);
    expect(props.onSelect).toHaveBeenCalledTimes(selects ? 1 : 0);
    expect(props.onContextMenu).toHaveBeenCalledWith("t1", 40, 70);
  });

  it("a drag carries the thread, the newest sender and the subject", () => {
    const store = new Map<string, string>();
    const dataTransfer = { setData: (k: string, v: string) => store.set(k, v), effectAllowed: "" };
    const messages = [message(person("Old"), 1), message(person("New", "new@x.se"), 2)];
    const { row } = renderRow({ thread: thread({ messageCount: 2, subjectNormalized: "Offert" }), messages });
    fireEvent.dragStart(row, { dataTransfer });
    expect(JSON.parse(store.get(THREAD_DRAG_TYPE)!)).toEqual({ threadId: "t1", fromAddress: "new@x.se", subject: "Offert" });
    expect(store.get("text/plain")).toBe("Offert");
    expect(dataTransfer.effectAllowed).toBe("move");
  });

  it("without loaded messages the drag names the avatar person", () => {
    const store = new Map<string, string>();
    const { row } = renderRow({ thread: thread({ participants: [person("Me", SELF), person("Anna")] }) });
    fireEvent.dragStart(row, { dataTransfer: { setData: (k: string, v: string) => store.set(k, v) } });
    expect(JSON.parse(store.get(THREAD_DRAG_TYPE)!).fromAddress).toBe("anna@example.com");
  });
});

describe("MessageTree under an expanded row", () => {
  it("lists the messages newest first and a click selects that message only", () => {
    const messages = [message(person("First"), 1_000), message(person("Second"), 3_000), message(person("Third"), 2_000)];
    const { view, props } = renderRow({
      thread: thread({ messageCount: 3 }),
      messages,
      isExpanded: true,
      focusedMessageId: messages[2]!.id,
    });
    expect(screen.getByRole("button", { name: "Collapse" }).title).toBe("Collapse (o)");
    const rows = [...view.container.querySelectorAll<HTMLElement>(".v2-tree-container .v2-tree-row")];
    expect(rows.map((r) => r.querySelector(".v2-tree-name")!.textContent)).toEqual(["Second", "Third", "First"]);
    expect(rows.map((r) => r.className)).toEqual(["v2-tree-row", "v2-tree-row is-focused", "v2-tree-row is-last"]);
    expect(rows[0]!.querySelector(".v2-tree-branch")!.getAttribute("aria-hidden")).toBe("true");
    fireEvent.click(rows[2]!);
    expect(props.onSelectMessage).toHaveBeenCalledWith("t1", messages[0]!.id);
    expect(props.onSelect).not.toHaveBeenCalled();
    expect(props.onToggleMulti).not.toHaveBeenCalled();
  });
});
