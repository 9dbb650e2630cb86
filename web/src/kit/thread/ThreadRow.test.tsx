import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useThreadStore } from "../../stores/threadStore";
import { threadRecord } from "../../testing/threadRecords";
import { EmailListEmptyState, emailListEmptyChoice } from "./EmptyState";
import { SenderAvatar } from "./SenderAvatar";
import { ThreadRow, threadRowLabel } from "./ThreadRow";
import { formatListDate } from "./threadDates";

afterEach(() => {
  cleanup();
  useThreadStore.setState({ threads: [], threadMap: new Map(), selectedThreadId: null, selectedThreadIds: new Set() });
});

const loaded = (ids: string[], anchor: string | null = null) => {
  const threads = ids.map((id) => threadRecord(id));
  useThreadStore.setState({ threads, threadMap: new Map(threads.map((t) => [t.id, t])), selectedThreadId: anchor, selectedThreadIds: new Set() });
  return threads;
};

describe("clicks", () => {
  it.each([
    ["shift with no anchor selects the row alone", null, { shiftKey: true }, ["t2"], 0],
    ["shift with an anchor outside the list changes nothing", "gone", { shiftKey: true }, [], 0],
    ["shift from an anchor selects the range", "t1", { shiftKey: true }, ["t1", "t2", "t3"].slice(0, 2), 0],
    ["ctrl toggles the row", null, { ctrlKey: true }, ["t2"], 0],
    ["a plain click opens the thread", null, {}, [], 1],
  ])("%s", (_, anchor, modifiers, selection, opened) => {
    const threads = loaded(["t1", "t2", "t3"], anchor);
    const onClick = vi.fn();
    render(<ThreadRow thread={threads[1]!} isSelected={false} onClick={onClick} />);
    fireEvent.click(screen.getByRole("button"), modifiers);
    expect([...useThreadStore.getState().selectedThreadIds]).toEqual(selection);
    expect(onClick).toHaveBeenCalledTimes(opened);
  });

  it("a plain click with a multi-selection toggles the row instead of opening it", () => {
    const threads = loaded(["t1", "t2"]);
    useThreadStore.setState({ selectedThreadIds: new Set(["t1"]) });
    const onClick = vi.fn();
    render(<ThreadRow thread={threads[1]!} isSelected={false} onClick={onClick} />);
    fireEvent.click(screen.getByRole("button"));
    expect([...useThreadStore.getState().selectedThreadIds]).toEqual(["t1", "t2"]);
    expect(onClick).not.toHaveBeenCalled();
  });
});

describe("content", () => {
  it.each([
    [1, null],
    [2, "2"],
  ])("message count %d shows pill %s", (count, pill) => {
    render(<ThreadRow thread={threadRecord("t", { messageCount: count })} isSelected={false} onClick={() => undefined} />);
    expect(document.querySelector("[data-count-pill]")?.textContent ?? null).toBe(pill);
  });

  it.each([
    [threadRecord("t", { isRead: false, fromName: "Åsa", subject: "Offert" }), "Unread email from Åsa: Offert"],
    [threadRecord("t", { isRead: true, fromAddress: "bo@x.se" }), "email from bo@x.se: (No subject)"],
    [threadRecord("t", { isRead: true }), "email from Unknown: (No subject)"],
  ])("accessible label %#", (thread, expected) => expect(threadRowLabel(thread)).toBe(expected));

  it.each([
    [{ email: "bo@x.se", name: null }, "B"],
    [{ email: "bo@x.se", name: "åsa Berg" }, "Å"],
    [{ email: null, name: null }, "?"],
    [{ email: "  ", name: "" }, "?"],
  ])("avatar initial %#", (props, expected) => {
    render(<SenderAvatar {...props} />);
    expect(document.querySelector("[data-avatar=initial]")!.textContent).toBe(expected);
  });
});

describe("list dates", () => {
  const saved = process.env.TZ;
  afterEach(() => {
    if (saved === undefined) delete process.env.TZ;
    else process.env.TZ = saved;
  });
  const HOUR = 3_600_000;

  it.each(["Europe/Stockholm", "America/Los_Angeles", "Pacific/Auckland"])("in %s", (zone) => {
    process.env.TZ = zone;
    // Noon on a Wednesday, local time; the week before crosses no date line for these zones.
    const now = new Date(2025, 4, 14, 12, 0, 0);
    const ago = (h: number) => formatListDate(now.getTime() - h * HOUR, now);
    const weekday = (ms: number) => new Date(ms).toLocaleDateString(undefined, { weekday: "short" });
    const monthDay = (ms: number) => new Date(ms).toLocaleDateString(undefined, { month: "short", day: "numeric" });
    expect(ago(1)).toBe(new Date(now.getTime() - HOUR).toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" }));
    expect(ago(24)).toBe("Yesterday");
    expect(ago(6 * 24 + 23)).toBe(weekday(now.getTime() - (6 * 24 + 23) * HOUR));
    expect(ago(7 * 24)).toBe(monthDay(now.getTime() - 7 * 24 * HOUR));
    expect(formatListDate(new Date(2023, 0, 5).getTime(), now)).toBe(new Date(2023, 0, 5).toLocaleDateString(undefined, { month: "short", day: "numeric", year: "numeric" }));
  });
});

describe("empty list", () => {
  it("the read filter wins over the view", () => {
    render(<EmailListEmptyState searchQuery="" activeAccountId="a1" activeLabel="inbox" readFilter="unread" activeCategory="Primary" />);
    expect(screen.getByText("No unread emails")).toBeTruthy();
    expect(screen.getByText("Try changing the filter")).toBeTruthy();
  });

  it.each([
    [{ searchQuery: "x", activeLabel: "inbox" }, "No results found"],
    [{ activeAccountId: null, activeLabel: "inbox" }, "No account connected"],
    [{ activeLabel: "inbox", activeCategory: "Updates" }, "No updates"],
    [{ activeLabel: "inbox", activeCategory: null }, "You're all caught up"],
    [{ activeLabel: "spam" }, "No spam"],
    [{ activeLabel: "smart-folder:f1" }, "No matching emails"],
    [{ activeLabel: "Label_7" }, "Nothing here"],
  ])("%j → %s", (props, title) => expect(emailListEmptyChoice({ activeAccountId: "a1", readFilter: "all", ...props }).title).toBe(title));
});
