import { act, fireEvent, render, screen } from "@testing-library/react";
import { useReducer, type ReactElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setComposeDraftStoreForTests } from "../../core/data/composeDrafts";
import { DRAFT_WRITES_WAIT_MS } from "../../core/data/pendingDraftWrites";
import { getDb } from "../../core/db/database";
import { debugLog } from "../../core/debugLog";
import { toastHub } from "../../core/toastHub";
import { FakeBridge } from "../../host/fakeBridge";
import { setBridgeForTests } from "../../host/bridge";
import { useRangeBoxes } from "../../testing/editorLayout";
import { useSqliteHost } from "../../testing/harness";
import { createMemoryComposeDraftStore, type MemoryComposeDraftStore } from "../../testing/memoryComposeDrafts";
import { UndoSendBar } from "../chrome/UndoBar";
import { COMPOSE_DRAFT_AUTOSAVE_MS, FloatingComposer } from "../compose/ComposeWindow";
import { REPLY_DRAFT_AUTOSAVE_MS, ReplyForwardModal, type ReplyContext, type ReplySendRequest } from "../compose/ReplyForwardComposer";
import type { SendActions, SendOutcome } from "../compose/useSendActions";
import type { ReplyMode } from "../reading/MailView";
import { frameReducer, initialFrameState, type FrameState, type ReplyModalState } from "./frameState";
import {
  stagedReplyPayload,
  UNDO_SEND_MS,
  useSendStaging,
  type SendStaging,
  type SendStagingInput,
} from "./sendStaging";

// Snoozing and reminders are recorded, not carried out: these cases are about what the staging
// asks for and when.
const { snoozeThread, setFollowUpReminder } = vi.hoisted(() => ({
  snoozeThread: vi.fn((_a: string, _t: string, _u: number) => Promise.resolve()),
  setFollowUpReminder: vi.fn((_a: string, _t: string, _m: string | null, _r: number) => Promise.resolve()),
}));
vi.mock("../../core/snooze/snooze", () => ({ snoozeThread }));
vi.mock("../../core/data/followUps", () => ({ setFollowUpReminder }));

const host = useSqliteHost({ migrated: true });

const ORIGINAL: ReplyContext = {
  threadId: "t1",
  conversationId: "t1",
  messageId: "m1",
  subject: "Budget",
  fromName: "Anna Berg",
  fromEmail: "anna@x.se",
  toRecipients: [{ name: null, email: "me@dariv.test" }],
  ccRecipients: [],
  replyToRecipients: [],
  messageCount: 1,
  messageIdHeader: "<m1@x.se>",
  references: ["<m0@x.se>", ""],
  dateLabel: "5 jan.",
  fullDateLabel: "2026-01-05 09:03:07",
  bodyHtml: "<p>original</p>",
  bodyText: null,
  attachments: [],
  inlineAttachments: [],
};

// Restored from a row of another name, which goes with the thread's own rows.
const MODAL: ReplyModalState = { mode: "reply", original: ORIGINAL, sourceMessage: null, draftRowId: "rf-old-row", opening: 1 };

type Call = [actions: string, operation: keyof SendActions, ...args: unknown[]];

/** Send functions that record what they were asked, under the name of the selection they belong to. */
function recordingActions(label: string, calls: Call[], answer: () => Promise<SendOutcome> = () => Promise.resolve({ ok: true })): SendActions {
  const op =
    (operation: keyof SendActions) =>
    (...args: unknown[]) => {
      calls.push([label, operation, ...args]);
      return answer();
    };
  return { sendReply: op("sendReply"), sendNew: op("sendNew"), sendForward: op("sendForward"), sendStaged: op("sendStaged") };
}

interface Frame {
  state: FrameState;
  staging: SendStaging;
}

type Props = Omit<SendStagingInput, "dispatch" | "replyModal" | "snoozeAfterSend">;

/** The frame's part in a send: its state, the staging and the undo bar it mounts. */
function StagingFrame({ props, into }: { props: Props; into: { current: Frame | null } }) {
  const [state, dispatch] = useReducer(frameReducer, undefined, () => ({ ...initialFrameState(), replyModal: MODAL }));
  const staging = useSendStaging({ ...props, dispatch, replyModal: state.replyModal, snoozeAfterSend: state.snoozeAfterSend });
  into.current = { state, staging };
  return state.pendingSend ? (
    <UndoSendBar key={state.pendingSend.id} durationMs={UNDO_SEND_MS} onUndo={staging.cancelStagedSend} onComplete={staging.completeSend} />
  ) : null;
}

function mountFrame(props: Props) {
  const into: { current: Frame | null } = { current: null };
  const view = render(<StagingFrame props={props} into={into} />);
  return {
    get frame(): Frame {
      return into.current!;
    },
    rerender: (next: Props) => view.rerender(<StagingFrame props={next} into={into} />),
  };
}

const baseProps = (actions: SendActions, replyMode: ReplyMode = "reply"): Props => ({
  accountId: "acc1",
  actions,
  replyMode,
  answered: { threadId: "t1", messageId: "m1" },
});

const NEW_MESSAGE = { to: "bo@y.se", subject: "Re: Lunch", body: "Hej", attachments: [], draftId: "compose-1" };

const SENT_AT = Date.parse("2026-12-15T12:00:00Z");
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const errorToasts = () => toastHub.snapshot().filter((t) => t.kind === "error");

let store: MemoryComposeDraftStore;
let calls: Call[];
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
  vi.setSystemTime(SENT_AT);
  store = createMemoryComposeDraftStore(() => 1);
  setComposeDraftStoreForTests(store);
  calls = [];
  toastHub.clear();
  debugLog.clear();
  snoozeThread.mockClear();
  setFollowUpReminder.mockClear();
  vi.spyOn(console, "info").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});
afterEach(async () => {
  await vi.runOnlyPendingTimersAsync();
  vi.useRealTimers();
  vi.restoreAllMocks();
  setComposeDraftStoreForTests(null);
});

async function storeRow(id: string): Promise<void> {
  await store.upsertComposeDraft(id, "acc1", { subject: id });
}

describe("the reply window's message", () => {
  it.each([
    ["a@x.se; b@y.se,", ["a@x.se", "b@y.se"]],
    ['"Doe, John" <j@x.se>, b@y.se', ['"Doe, John" <j@x.se>', "b@y.se"]],
    ["  ;, ", []],
  ])("splits the recipients %j into %j", (to, expected) => {
    expect(stagedReplyPayload({ mode: "reply", to, subject: "Re: Budget", body: "" }, MODAL).to).toEqual(expected);
  });

  it("quotes the original under a reply, with threading headers and the full date, else the short one", () => {
    const request: ReplySendRequest = { mode: "replyAll", to: "anna@x.se", cc: "", subject: "Re: Budget", body: "<p>Ja</p>" };
    const payload = stagedReplyPayload(request, MODAL);
    expect(payload).toMatchObject({ mode: "replyAll", inReplyTo: "<m1@x.se>", references: "<m0@x.se> <m1@x.se>", threadId: "t1", cc: [] });
    expect(payload.htmlBody.startsWith("<p>Ja</p><br><br><div>Den 2026-01-05 09:03:07 skrev Anna Berg &lt;anna@x.se&gt;:</div>")).toBe(true);
    expect(payload).not.toHaveProperty("bcc");
    expect(payload).not.toHaveProperty("forwardAttachments");

    const undated = stagedReplyPayload(request, { ...MODAL, original: { ...ORIGINAL, fullDateLabel: "", messageIdHeader: "" } });
    expect(undated.htmlBody).toContain("<div>Den 5 jan. skrev");
    // Without a Message-ID the local id stands in, in both headers.
    expect(undated).toMatchObject({ inReplyTo: "m1", references: "<m0@x.se> m1" });
  });

  it("puts the forward header under a forward and carries the original's files and inline images", () => {
    const original: ReplyContext = {
      ...ORIGINAL,
      inlineAttachments: [{ name: "logo.png", mimeType: "image/png", contentId: "logo", providerAttachmentId: "p9" }],
    };
    const payload = stagedReplyPayload(
      {
        mode: "forward",
        to: "c@z.se",
        subject: "VB: Budget",
        body: "<p>Se nedan</p>",
        forwardOriginalAttachments: [{ providerAttachmentId: "p1", filename: "a.pdf", mimeType: "application/pdf" }],
        scheduleAt: 1_900_000_000_000,
      },
      { original, sourceMessage: null },
    );
    expect(payload.htmlBody).toMatch(/^<p>Se nedan<\/p><br\/><div style="border-top:1px solid #ccc;/);
    expect(payload.htmlBody).toContain("<div><b>Från:</b> Anna Berg &lt;anna@x.se&gt;</div>");
    expect(payload.htmlBody).not.toContain("Kopia:");
    expect(payload).toMatchObject({
      forwardAttachments: [{ providerAttachmentId: "p1", filename: "a.pdf", mimeType: "application/pdf" }],
      forwardInlineAttachments: [{ providerAttachmentId: "p9", filename: "logo.png", mimeType: "image/png", contentId: "logo" }],
      sourceMessageId: "m1",
      scheduleAt: 1_900_000_000_000,
    });
  });
});

describe("staging behind the undo bar", () => {
  it.each([
    ["reply", "reply"],
    ["replyAll", "replyAll"],
    ["forward", "reply"],
  ] as const)("sends an inline reply written in mode %s to the thread it was written for", async (replyMode, sentMode) => {
    const view = mountFrame(baseProps(recordingActions("t1", calls), replyMode));
    act(() => view.frame.staging.sendInline("<p>Tack</p>", null, []));
    expect(debugLog.snapshot().at(-1)).toMatchObject({ kind: "send", label: `Reply staged with mode=${replyMode}` });
    // The user moves on to another thread while the bar counts down.
    view.rerender({ ...baseProps(recordingActions("t2", calls), "reply"), answered: { threadId: "t2", messageId: "m9" } });
    await advance(UNDO_SEND_MS - 1);
    expect(calls).toEqual([]);
    expect(screen.getByRole("status").className).toBe("v2-undo-bar");
    await advance(1);
    expect(calls).toEqual([["t1", "sendReply", "<p>Tack</p>", sentMode, null, []]]);
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("sends nothing after Undo, keeps the draft and drops an armed snooze", async () => {
    await storeRow("compose-1");
    const view = mountFrame(baseProps(recordingActions("t1", calls)));
    act(() => view.frame.staging.sendNewMessage(NEW_MESSAGE));
    act(() => view.frame.staging.armSnooze("Re: Lunch", Date.now() + 3_600_000, "in 1 hour"));
    expect(toastHub.snapshot().at(-1)).toMatchObject({ kind: "info", title: "Snooze armed, in 1 hour" });
    expect(view.frame.state.snoozeAfterSend).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: /Undo/ }));
    expect(view.frame.state).toMatchObject({ pendingSend: null, snoozeAfterSend: null });
    await advance(20_000);
    expect(calls).toEqual([]);
    expect(snoozeThread).not.toHaveBeenCalled();
    expect(store.rows.has("compose-1")).toBe(true);

    // The dropped snooze does not wait for the next message either.
    act(() => view.frame.staging.sendNewMessage({ ...NEW_MESSAGE, draftId: "compose-2" }));
    await advance(UNDO_SEND_MS + 12_000);
    expect(calls).toHaveLength(1);
    expect(toastHub.snapshot().filter((t) => t.title === "Snooze failed")).toEqual([]);
  });

  it("sends the waiting message at once when a second one is staged, and gives the second a full bar", async () => {
    await storeRow("compose-1");
    await storeRow("compose-2");
    const view = mountFrame(baseProps(recordingActions("now", calls)));
    act(() => view.frame.staging.sendNewMessage(NEW_MESSAGE));
    await advance(2000);
    act(() => view.frame.staging.sendNewMessage({ ...NEW_MESSAGE, to: "cea@z.se", draftId: "compose-2" }));
    await advance(0);
    expect(calls.map((c) => (c[2] as { to: string }).to)).toEqual(["bo@y.se"]);
    expect(store.rows.has("compose-1")).toBe(false);
    await advance(UNDO_SEND_MS - 1);
    expect(calls).toHaveLength(1);
    expect(store.rows.has("compose-2")).toBe(true);
    await advance(1);
    expect(calls.map((c) => (c[2] as { to: string }).to)).toEqual(["bo@y.se", "cea@z.se"]);
    expect(store.rows.has("compose-2")).toBe(false);
  });

  it("completes a staging once, with the functions captured for it", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const info = vi.spyOn(console, "info").mockImplementation(() => undefined);
    const view = mountFrame(baseProps(recordingActions("t1", calls)));
    act(() => view.frame.staging.sendInline("<p>x</p>", null, []));
    // Only a staging captures; completing twice must not send twice.
    act(() => view.frame.staging.completeSend());
    act(() => view.frame.staging.completeSend());
    await advance(UNDO_SEND_MS);
    expect(calls).toHaveLength(1);
    expect(info).toHaveBeenCalledWith("[ui-v2][send] completeSend firing", { kind: "reply", usedStagedSnapshot: true });
    expect(warn).not.toHaveBeenCalledWith(expect.stringContaining("stagedSendRef was null"));
  });
});

describe("the reply window's drafts", () => {
  const REPLY_ROWS = ["rf-reply-t1", "rf-replyAll-t1", "rf-forward-t1", "rf-t1", "rf-old-row"];

  it.each([
    ["sent, queued or scheduled", { ok: true }, []],
    ["refused", { ok: false }, REPLY_ROWS],
  ] as const)("keeps the thread's reply rows until the send answered; %s leaves %j", async (_case, outcome, kept) => {
    for (const id of REPLY_ROWS) await storeRow(id);
    let answer!: (o: SendOutcome) => void;
    const actions = recordingActions("t1", calls, () => new Promise<SendOutcome>((resolve) => (answer = resolve)));
    const view = mountFrame(baseProps(actions));
    act(() => view.frame.staging.sendFromWindow({ mode: "reply", to: "anna@x.se", subject: "Re: Budget", body: "<p>Ja</p>" }));
    expect(view.frame.state.replyModal).toBeNull();
    await advance(UNDO_SEND_MS);
    expect(calls.map((c) => c[1])).toEqual(["sendStaged"]);
    // The send is under way: every row is still there.
    expect(REPLY_ROWS.filter((id) => store.rows.has(id))).toEqual(REPLY_ROWS);
    await act(async () => answer(outcome));
    await advance(0);
    expect(REPLY_ROWS.filter((id) => store.rows.has(id))).toEqual(kept);
  });

  it("stores what was sent under the window's row, and a refused send's toast reopens it", async () => {
    const actions = recordingActions("t1", calls, () => {
      toastHub.push({ kind: "error", title: "Kunde inte skicka", body: "550 mailbox unavailable" });
      return Promise.resolve({ ok: false });
    });
    const view = mountFrame(baseProps(actions));
    await act(async () =>
      view.frame.staging.sendFromWindow({ mode: "reply", to: '"Doe, John" <j@x.se>; b@y.se', subject: "Re: Budget", body: "<p>Sista ordet</p>" }),
    );
    expect(store.rows.get("rf-reply-t1")?.payload).toMatchObject({
      to: [{ name: "Doe, John", email: "j@x.se" }, { name: "b@y.se", email: "b@y.se" }],
      bodyHtml: "<p>Sista ordet</p>",
      reply: { mode: "reply", original: { threadId: "t1" } },
    });
    await advance(UNDO_SEND_MS);
    const [failure, ...others] = errorToasts();
    expect(others).toEqual([]);
    expect(failure).toMatchObject({ title: "Kunde inte skicka", body: "550 mailbox unavailable\nThe draft is kept – click to reopen it." });
    act(() => failure!.onClick!());
    expect(errorToasts()).toEqual([]);
    expect(view.frame.state.replyModal).toMatchObject({
      mode: "reply",
      original: { threadId: "t1" },
      initialDraft: { bodyHtml: "<p>Sista ordet</p>" },
    });
    expect(store.rows.has("rf-reply-t1")).toBe(true);
  });
});

describe("after a new message is sent", () => {
  async function thread(id: string, subject: string, lastMessageAt: number): Promise<void> {
    await (await getDb()).execute(
      "INSERT INTO threads (id, account_id, subject, last_message_at, message_count) VALUES ($1, 'acc1', $2, $3, 1)",
      [id, subject, lastMessageAt],
    );
  }

  // The database is written on real time; the clock is faked again before anything is staged.
  async function withRealTime(work: () => Promise<void>): Promise<void> {
    vi.useRealTimers();
    await work();
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    vi.setSystemTime(SENT_AT);
  }

  // The host's answers may need real time as well: the clock moves in steps with room for them.
  async function advanceWithHost(ms: number): Promise<void> {
    for (let left = ms; left > 0; left -= 100) {
      await advance(Math.min(100, left));
      for (let turn = 0; turn < 20; turn++) await new Promise((resolve) => setImmediate(resolve));
    }
  }

  beforeEach(() =>
    withRealTime(async () => {
      await (await getDb()).execute("INSERT INTO accounts (id, email, provider) VALUES ('acc1', 'me@dariv.test', 'imap')");
    }),
  );

  it("ends with \"Snooze failed\" after about ten seconds when the thread never appears", async () => {
    // An older conversation of the same subject is not the one just sent.
    await withRealTime(() => thread("old", "Lunch", SENT_AT - 3_600_000));
    const view = mountFrame(baseProps(recordingActions("t1", calls)));
    act(() => view.frame.staging.sendNewMessage(NEW_MESSAGE));
    act(() => view.frame.staging.armSnooze("Re: Lunch", Date.now() + 3_600_000, "in 1 hour"));
    await advanceWithHost(UNDO_SEND_MS + 9_900);
    expect(errorToasts()).toEqual([]);
    await advanceWithHost(1_000);
    expect(errorToasts()).toMatchObject([
      { title: "Snooze failed", body: "Could not find the thread after sending. Snooze manually.", durationMs: 5000 },
    ]);
    expect(snoozeThread).not.toHaveBeenCalled();
    expect(host().calls.filter((c) => c.name === "plugin:sql|select" && String(c.args.query).includes("AND subject = $2"))).toHaveLength(5);
  });

  it("snoozes the new thread once sync brought it in, and records a reminder on it", async () => {
    // The sent message arrives with sync a moment after it went; the older thread stays as it was.
    await withRealTime(async () => {
      await thread("fresh", "Lunch", SENT_AT + UNDO_SEND_MS + 1500);
      await thread("old", "Lunch", SENT_AT - 3_600_000);
    });
    const syncDone = vi.fn();
    window.addEventListener("dariv-sync-done", syncDone);
    const until = SENT_AT + 3_600_000;
    const view = mountFrame(baseProps(recordingActions("t1", calls)));
    act(() => view.frame.staging.sendNewMessage({ ...NEW_MESSAGE, remindAt: SENT_AT + 86_400_000 }));
    act(() => view.frame.staging.armSnooze("RE:  Lunch", until, "in 1 hour"));
    await advanceWithHost(UNDO_SEND_MS + 1900);
    expect(snoozeThread).not.toHaveBeenCalled();
    await advanceWithHost(300);
    expect(snoozeThread).toHaveBeenCalledWith("acc1", "fresh", until);
    expect(syncDone).toHaveBeenCalled();
    expect(toastHub.snapshot().at(-1)).toMatchObject({ kind: "info", title: "Snoozed", durationMs: 3000 });
    expect(setFollowUpReminder).toHaveBeenCalledWith("acc1", "fresh", null, Math.floor((SENT_AT + 86_400_000) / 1000));
    window.removeEventListener("dariv-sync-done", syncDone);
  });

  it("tells that a reminder was not set when the thread is not found", async () => {
    const view = mountFrame(baseProps(recordingActions("t1", calls)));
    act(() => view.frame.staging.sendNewMessage({ ...NEW_MESSAGE, remindAt: Date.now() + 86_400_000 }));
    await advanceWithHost(UNDO_SEND_MS + 11_000);
    expect(toastHub.snapshot().at(-1)).toMatchObject({ kind: "info", title: "Reminder not set", body: "Could not find the thread after sending." });
    expect(setFollowUpReminder).not.toHaveBeenCalled();
  });
});

describe("reminders on replies", () => {
  it.each([
    [{ ok: true }, 1],
    [{ ok: false }, 0],
  ] as const)("records the reply's reminder in seconds only when the send answered %j", async (outcome, times) => {
    const view = mountFrame(baseProps(recordingActions("t1", calls, () => Promise.resolve(outcome))));
    const remindAt = Date.now() + 2 * 86_400_000 + 999;
    act(() => view.frame.staging.sendFromWindow({ mode: "reply", to: "anna@x.se", subject: "Re: Budget", body: "x", remindAt }));
    await advance(UNDO_SEND_MS);
    expect(setFollowUpReminder).toHaveBeenCalledTimes(times);
    if (times) {
      expect(setFollowUpReminder).toHaveBeenCalledWith("acc1", "t1", "m1", Math.floor(remindAt / 1000));
    }
  });
});

describe("before the host exits", () => {
  const EXIT_READY = ["plugin:event|emit", { event: "dariv-exit-ready", payload: null }];
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = new FakeBridge();
    setBridgeForTests(bridge);
  });
  const hostCalls = () => bridge.calls.filter((c) => c.name.startsWith("plugin:event|")).map((c) => [c.name, c.args]);

  // The reply window's editor scrolls its caret into view, which asks a range for its boxes.
  useRangeBoxes();

  it("sends the waiting message at once and then answers that the window is ready", async () => {
    const view = mountFrame(baseProps(recordingActions("t1", calls)));
    act(() => view.frame.staging.sendInline("<p>Hinner</p>", null, []));
    expect(bridge.emit("dariv://before-exit", null)).toBe(true);
    await advance(0);
    expect(calls).toHaveLength(1);
    expect(hostCalls()).toEqual([EXIT_READY]);
    expect(view.frame.state.pendingSend).toBeNull();
  });

  const noop = () => undefined;
  // Each composer autosaves on a timer of its own; both must be written before the answer.
  const WINDOWS = {
    "compose window": {
      row: "compose-7",
      autosaveMs: COMPOSE_DRAFT_AUTOSAVE_MS,
      element: (
        <FloatingComposer draftId="compose-7" position={{ x: 0, y: 0, w: 800, h: 600 }} accountId="acc1" onMove={noop} onMinimize={noop} onDiscard={noop} onSend={noop} />
      ),
    },
    // A reply is stored only with some body text: the seed gives it one.
    "reply window": {
      row: "rf-reply-t1",
      autosaveMs: REPLY_DRAFT_AUTOSAVE_MS,
      element: (
        <ReplyForwardModal draftId="rf-reply-t1" original={ORIGINAL} seedBodyHtml="<p>Hej Anna</p>" accountId="acc1" selfEmail="me@dariv.test" onClose={noop} onSend={noop} />
      ),
    },
  };

  /** The frame's staging beside a composer, as the frame mounts them. */
  function mountWithComposer(element: ReactElement = WINDOWS["compose window"].element): void {
    const into: { current: Frame | null } = { current: null };
    render(
      <>
        <StagingFrame props={baseProps(recordingActions("t1", calls))} into={into} />
        {element}
      </>,
    );
  }

  const typeSubject = (text: string) => fireEvent.change(screen.getByRole("textbox", { name: "Subject" }), { target: { value: text } });
  const upserts = () => store.calls.filter((c) => c[0] === "upsert").length;

  it.each(Object.entries(WINDOWS))("writes the %s's autosave that waits for its timer before answering", async (_name, { row, autosaveMs, element }) => {
    mountWithComposer(element);
    typeSubject("Kvartalsrapport");
    await advance(autosaveMs - 200);
    expect(store.rows.has(row)).toBe(false);
    const upsertsBefore = upserts();

    // The store answers only when the test lets it: the exit must wait for the write.
    let release!: () => void;
    const upsert = store.upsertComposeDraft.bind(store);
    store.upsertComposeDraft = (...args) => new Promise<void>((resolve) => (release = resolve)).then(() => upsert(...args));
    bridge.emit("dariv://before-exit", null);
    await advance(0);
    expect(hostCalls()).toEqual([]);
    await act(async () => release());
    await advance(0);
    expect(store.rows.get(row)?.payload).toMatchObject({ subject: "Kvartalsrapport" });
    expect(hostCalls()).toEqual([EXIT_READY]);

    // Written once: the timer it replaced does not write again.
    await advance(autosaveMs);
    expect(upserts()).toBe(upsertsBefore + 1);
  });

  it("writes nothing for a window closed while its autosave waited", async () => {
    const view = render(WINDOWS["compose window"].element);
    typeSubject("Kvartalsrapport");
    await advance(COMPOSE_DRAFT_AUTOSAVE_MS - 200);
    view.unmount();
    mountWithComposer(<></>);
    bridge.emit("dariv://before-exit", null);
    await advance(0);
    expect(hostCalls()).toEqual([EXIT_READY]);
    expect(upserts()).toBe(0);
  });

  // A write left hanging would hold every later exit of this module to the limit.
  let unstick: () => void = noop;
  afterEach(() => unstick());

  it.each([
    ["fails", () => Promise.reject(new Error("disk full")), 0],
    ["never answers", () => new Promise<void>((resolve) => (unstick = resolve)), DRAFT_WRITES_WAIT_MS],
  ])("answers that the window is ready when the draft write %s", async (_case, answer, waited) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    mountWithComposer();
    store.upsertComposeDraft = answer;
    typeSubject("Kvartalsrapport");
    await advance(COMPOSE_DRAFT_AUTOSAVE_MS - 200);
    bridge.emit("dariv://before-exit", null);
    if (waited > 0) {
      await advance(waited - 1);
      expect(hostCalls()).toEqual([]);
    }
    await advance(1);
    expect(hostCalls()).toEqual([EXIT_READY]);
    if (waited === 0) expect(warn).toHaveBeenCalledWith("[compose] draft autosave failed:", expect.any(Error));
  });
});
