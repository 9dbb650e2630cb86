import { cleanup, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getMessagesForThread, type DbMessage } from "../../core/data/messages";
import { getDb } from "../../core/db/database";
import type { Thread } from "../../core/data/threads";
import { clearEmailProvidersForTests, setEmailProviderForTests } from "../../services/emailProviders";
import { useAccountStore } from "../../stores/accountStore";
import { registerThreadNavigation } from "../../stores/threadNavigation";
import { useThreadStore } from "../../stores/threadStore";
import { labelsOf, providerRejectingAll, scriptedProvider, seedThread } from "../../testing/actionTestKit";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { threadRecord } from "../../testing/threadRecords";
import { isNoReplyAddress } from "./noReply";
import { ThreadActionBar, type ThreadActionBarProps } from "./ThreadActionBar";
import { getFollowUpPresets, getSnoozePresets } from "./threadActions";

useSqliteHost({ migrated: true });
captureConsole();
configure({ asyncUtilTimeout: 5_000 });

const A = "a1";

const handlers = () => ({
  onReply: vi.fn(),
  onReplyAll: vi.fn(),
  onForward: vi.fn(),
  onPrint: vi.fn(),
  onExport: vi.fn(),
  onPopOut: vi.fn(),
  onToggleContactSidebar: vi.fn(),
  onToggleTaskSidebar: vi.fn(),
});

function bar(thread: Thread, messages: DbMessage[], over: Partial<ThreadActionBarProps> = {}) {
  const props = { thread, messages, noReply: false, contactSidebarVisible: true, taskSidebarVisible: false, ...handlers(), ...over };
  return { props, ...render(<ThreadActionBar {...props} />) };
}

const titles = () => Array.from(document.querySelectorAll("[data-thread-action-bar] button")).map((b) => b.getAttribute("title"));

async function seeded(threadId: string, labels = ["INBOX"]): Promise<{ thread: Thread; messages: DbMessage[] }> {
  await seedThread({ threadId, labels, messages: [[`${threadId}-m1`, null], [`${threadId}-m2`, null]] });
  const thread = threadRecord(threadId, { accountId: A, labelIds: labels });
  useThreadStore.getState().setThreads([thread]);
  return { thread, messages: await getMessagesForThread(A, threadId) };
}

let provider = scriptedProvider();
beforeEach(async () => {
  await (await getDb()).execute("INSERT INTO accounts (id, email, provider) VALUES ($1, 'me@own.se', 'imap')", [A]);
  useAccountStore.setState({
    accounts: [{ id: A, email: "me@own.se", displayName: null, avatarUrl: null, isActive: true, provider: "imap" }],
    activeAccountId: A,
  });
  provider = scriptedProvider();
  setEmailProviderForTests(A, provider);
});
afterEach(() => {
  cleanup();
  clearEmailProvidersForTests();
  registerThreadNavigation(null);
  useThreadStore.getState().setThreads([]);
});

describe("buttons", () => {
  it("has no answering buttons without messages, and a reminder then changes nothing", async () => {
    bar(threadRecord("t0", { accountId: A }), []);
    expect(titles().slice(0, 2)).toEqual(["Archive (e)", "Delete (#)"]);
    expect(document.querySelector("[data-thread-action-bar] > span[aria-hidden]")).toBeNull();
    fireEvent.click(screen.getByTitle("Remind me if no reply"));
    fireEvent.click(await screen.findByText("In 1 day"));
    expect(screen.getByText("Remind me if no reply...")).toBeTruthy();
    const rows = await (await getDb()).select("SELECT * FROM follow_up_reminders");
    expect(rows).toEqual([]);
  });

  it.each([
    ["reply", false, ["Reply (r)", "Reply All (a)", "Forward (f)"], "onReply"],
    ["replyAll", false, ["Reply All (r)", "Reply (a)", "Forward (f)"], "onReplyAll"],
    ["reply", true, ["This sender does not accept replies", "This sender does not accept replies", "Forward (f)"], null],
  ] as const)("default %s, no-reply %s", async (mode, noReply, expected, firstCalls) => {
    const { thread, messages } = await seeded("t1");
    const { props } = bar(thread, messages, { defaultReplyMode: mode, noReply });
    expect(titles().slice(0, 3)).toEqual(expected);
    const first = document.querySelector<HTMLButtonElement>("[data-thread-action-bar] button")!;
    expect(first.disabled).toBe(noReply);
    fireEvent.click(first);
    if (firstCalls) expect(props[firstCalls]).toHaveBeenCalledTimes(1);
    else expect(props.onReply).not.toHaveBeenCalled();
  });
});

describe("no-reply addresses", () => {
  it.each([
    ["No-Reply@bank.se", true],
    ["NOREPLY@x.se", true],
    ["mailer-daemon@x.se", true],
    ["do_not_reply@x.se", true],
    ["noreply-news@x.se", false],
    ["info.noreply@x.se", false],
    ["", false],
    [null, false],
  ])("%s → %s", (address, expected) => expect(isNoReplyAddress(address)).toBe(expected));
});

describe("triage on the thread", () => {
  it("mute archives the thread; unmute leaves it archived", async () => {
    const { thread, messages } = await seeded("t1");
    const view = bar(thread, messages);
    fireEvent.click(screen.getByTitle("Mute (m)"));
    await waitFor(async () => expect(await labelsOf("t1")).toEqual([]));
    const [row] = await (await getDb()).select<{ is_muted: number }>("SELECT is_muted FROM threads WHERE id = 't1'");
    expect(row!.is_muted).toBe(1);
    view.unmount();
    bar({ ...thread, isMuted: true, labelIds: [] }, messages);
    fireEvent.click(screen.getByTitle("Unmute (m)"));
    await waitFor(async () => {
      const [row] = await (await getDb()).select<{ is_muted: number }>("SELECT is_muted FROM threads WHERE id = 't1'");
      expect(row!.is_muted).toBe(0);
    });
    expect(await labelsOf("t1")).toEqual([]);
  });

  it("passes the thread's message ids to the provider of an IMAP account", async () => {
    const { thread, messages } = await seeded("t1");
    bar(thread, messages);
    fireEvent.click(screen.getByTitle("Star (s)"));
    await waitFor(() => expect(provider.calls.some((c) => c.method === "star")).toBe(true));
    const [threadId, ids, starred] = provider.calls.find((c) => c.method === "star")!.args as [string, string[], boolean];
    expect([threadId, [...ids].sort(), starred]).toEqual(["t1", ["t1-m1", "t1-m2"], true]);
  });

  it("a reminder set, cancelled and set again leaves one pending row with the later choice", async () => {
    const { thread, messages } = await seeded("t1");
    bar(thread, messages);
    fireEvent.click(screen.getByTitle("Remind me if no reply"));
    fireEvent.click(await screen.findByText("In 1 day"));
    fireEvent.click(await screen.findByTitle("Cancel follow-up reminder"));
    fireEvent.click(await screen.findByTitle("Remind me if no reply"));
    fireEvent.click(await screen.findByText("In 1 week"));
    await screen.findByTitle("Cancel follow-up reminder");
    const rows = await (await getDb()).select<{ status: string; remind_at: number; message_id: string }>(
      "SELECT status, remind_at, message_id FROM follow_up_reminders WHERE thread_id = 't1'",
    );
    expect(rows).toEqual([{ status: "pending", remind_at: getFollowUpPresets()[3]!.timestamp, message_id: messages.at(-1)!.id }]);
    // A new bar on the same thread finds the pending reminder.
    cleanup();
    bar(thread, messages);
    await screen.findByTitle("Cancel follow-up reminder");
  });

  it.each([
    ["succeeds: the thread leaves the list after its drafts are gone", null, true],
    ["fails: the thread stays to be tried again", "server down", false],
  ])("delete in the drafts view of an IMAP account %s", async (_, failure, removed) => {
    registerThreadNavigation({ getCurrentThreadId: () => null, getCurrentView: () => "drafts", openThread: () => undefined });
    // An IMAP provider lists no drafts: only the operations it has.
    const deleted: string[] = [];
    setEmailProviderForTests(A, {
      ...providerRejectingAll("not scripted", A),
      deleteDraft: async (id: string) => {
        deleted.push(id);
        if (failure) throw new Error(failure);
      },
    });
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { thread, messages } = await seeded("d1", ["DRAFT"]);
    bar(thread, messages);
    fireEvent.click(screen.getByTitle("Delete (#)"));
    await waitFor(() => expect(deleted.length).toBeGreaterThan(0));
    await new Promise((r) => setTimeout(r, 100));
    expect(useThreadStore.getState().threadMap.has("d1")).toBe(!removed);
    const left = await (await getDb()).select("SELECT id FROM threads WHERE id = 'd1'");
    expect(left).toHaveLength(removed ? 0 : 1);
    if (removed) expect(deleted.sort()).toEqual(["d1-m1", "d1-m2"]);
  });
});

describe("presets in local time", () => {
  const at = (y: number, mo: number, d: number, h: number, mi: number) => new Date(y, mo - 1, d, h, mi);
  const local = (s: number) => {
    const d = new Date(s * 1000);
    return `${d.getFullYear()}-${d.getMonth() + 1}-${d.getDate()} ${d.getHours()}:${String(d.getMinutes()).padStart(2, "0")}`;
  };

  const saved = process.env.TZ;
  afterEach(() => {
    if (saved === undefined) delete process.env.TZ;
    else process.env.TZ = saved;
  });

  it.each(["Europe/Stockholm", "America/New_York", "Asia/Kolkata"])("follow-up at 23:30 in %s is 09:00 the next day", (zone) => {
    process.env.TZ = zone;
    {
      expect(getFollowUpPresets(at(2025, 3, 29, 23, 30)).map((p) => [p.label, local(p.timestamp)])).toEqual([
        ["In 1 day", "2025-3-30 9:00"],
        ["In 2 days", "2025-3-31 9:00"],
        ["In 3 days", "2025-4-1 9:00"],
        ["In 1 week", "2025-4-5 9:00"],
      ]);
    }
  });

  it.each([
    ["a Wednesday at 13:59", at(2025, 5, 7, 13, 59), { "Later Today": "2025-5-7 17:00", "This Weekend": "2025-5-10 9:00", "Next Week": "2025-5-12 9:00" }],
    ["a Wednesday at 14:00", at(2025, 5, 7, 14, 0), { "Later Today": "2025-5-7 17:00" }],
    ["a Wednesday at 23:30", at(2025, 5, 7, 23, 30), { "Later Today": "2025-5-8 2:30", Tomorrow: "2025-5-8 9:00" }],
    ["a Saturday", at(2025, 5, 10, 10, 0), { "This Weekend": "2025-5-17 9:00" }],
    ["a Sunday", at(2025, 5, 11, 10, 0), { "This Weekend": "2025-5-17 9:00", "Next Week": "2025-5-12 9:00" }],
    ["a Monday", at(2025, 5, 12, 10, 0), { "Next Week": "2025-5-19 9:00" }],
  ])("snooze on %s", (_, now, expected) => {
    const got = Object.fromEntries(getSnoozePresets(now).map((p) => [p.label, local(p.timestamp)]));
    for (const [label, time] of Object.entries(expected)) expect(got[label]).toBe(time);
  });
});
