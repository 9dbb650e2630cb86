import { act, renderHook, waitFor } from "@testing-library/react";
import { useReducer } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backgroundSettledForTests } from "../../core/backgroundWork";
import { setComposeDraftStoreForTests, type StoredComposeDraft } from "../../core/data/composeDrafts";
import { debugLog } from "../../core/debugLog";
import { createMemoryComposeDraftStore, type MemoryComposeDraftStore } from "../../testing/memoryComposeDrafts";
import { listThread } from "../../testing/threadRecords";
import type { V2Thread } from "../list/useV2Threads";
import type { ReplyMode } from "../reading/MailView";
import type { MessagePerson } from "../reading/threadMessages";
import type { V2Message } from "../reading/useThreadMessages";
import { frameReducer, initialFrameState } from "./frameState";
import {
  deleteReplyDrafts,
  replyContextOf,
  replyRecipientsLabel,
  replyWindowFor,
  useReplyWindow,
  type ReplyWindowInput,
} from "./replyOpening";

const ME = "me@dariv.test";

// As the loader gives them: a missing name is the address.
const person = (email: string, name?: string): MessagePerson => ({
  name: name ?? email,
  email,
  isHuman: true,
  avatarSeed: email,
});

function message(id: string, fields: Partial<V2Message> = {}): V2Message {
  return {
    id,
    threadId: "t1",
    messageIdHeader: `<${id}@mail.test>`,
    inReplyTo: null,
    references: [],
    from: person("anna@x.se", "Anna Berg"),
    to: [person(ME, "Me")],
    subject: "Re: Budget",
    preview: "",
    bodyHtml: `<p>${id}</p>`,
    date: new Date(2026, 0, 5, 9, 3, 7).getTime(),
    attachments: [],
    authRaw: null,
    ...fields,
  };
}

const THREAD: V2Thread = listThread("t1", { subjectNormalized: "Budget" });
const FILE = { id: "qr-att-1", filename: "a.txt", mimeType: "text/plain", size: 3, contentBase64: "YWJj" };

let store: MemoryComposeDraftStore;
beforeEach(() => {
  store = createMemoryComposeDraftStore(() => 1);
  setComposeDraftStoreForTests(store);
  debugLog.clear();
  vi.spyOn(console, "info").mockImplementation(() => undefined);
});
afterEach(async () => {
  await backgroundSettledForTests();
  setComposeDraftStoreForTests(null);
  vi.restoreAllMocks();
});

const draft = (text: string, mode?: ReplyMode) => ({
  to: [],
  cc: [],
  bcc: [],
  showCc: false,
  showBcc: false,
  subject: "",
  bodyHtml: text,
  attachments: [],
  ...(mode ? { reply: { mode } } : { reply: {} }),
});
const stored = (id: string, payload: object): StoredComposeDraft => ({ id, account_id: "acc1", payload, updated_at: 1 });
const bodyOf = (payload: unknown) => (payload as { bodyHtml?: string } | undefined)?.bodyHtml;

describe("the message the reply window is told about", () => {
  it("is the newest one of the pane, with the thread's subject and both dates", () => {
    const older = message("m1", { date: 1 });
    const newest = message("m2", {
      from: person("bo@y.se"),
      to: [person(ME, "Me"), person("cecilia@z.se", "Cecilia")],
      cc: [person("dan@z.se")],
      replyTo: [person("list@y.se", "List")],
      references: ["<m0@mail.test>", "<m1@mail.test>"],
      attachments: [
        { id: "a1", name: "plan.pdf", size: 10, providerAttachmentId: "2", mimeType: "application/pdf", contentId: null, isInline: false },
        { id: "a2", name: "logo.png", size: 5, providerAttachmentId: "3", mimeType: "image/png", contentId: "logo@x", isInline: true },
        // Inline without a content id: nothing can point at it, and it is no file of the message either.
        { id: "a3", name: "spacer.gif", size: 1, providerAttachmentId: "4", mimeType: "image/gif", contentId: null, isInline: true },
        { id: "a4", name: "data", size: 7, providerAttachmentId: null, mimeType: null, contentId: null, isInline: false },
      ],
    });
    const context = replyContextOf(THREAD, [older, newest]);
    expect(context).toEqual({
      threadId: "t1",
      conversationId: "t1",
      messageId: "m2",
      subject: "Budget",
      fromName: null,
      fromEmail: "bo@y.se",
      toRecipients: [
        { name: "Me", email: ME },
        { name: "Cecilia", email: "cecilia@z.se" },
      ],
      ccRecipients: [{ name: null, email: "dan@z.se" }],
      replyToRecipients: [{ name: "List", email: "list@y.se" }],
      messageCount: 2,
      messageIdHeader: "<m2@mail.test>",
      references: ["<m0@mail.test>", "<m1@mail.test>"],
      dateLabel: expect.any(String) as string,
      fullDateLabel: "2026-01-05 09:03:07",
      bodyHtml: "<p>m2</p>",
      bodyText: null,
      attachments: [
        { id: "a1", name: "plan.pdf", mimeType: "application/pdf", size: 10, providerAttachmentId: "2" },
        { id: "a4", name: "data", mimeType: "application/octet-stream", size: 7, providerAttachmentId: null },
      ],
      inlineAttachments: [{ name: "logo.png", mimeType: "image/png", contentId: "logo@x", providerAttachmentId: "3" }],
    });
    expect(context?.dateLabel).not.toBe("");
  });

  it.each([
    ["a thread without a normalised subject takes the message's", { subjectNormalized: "" }, {}, { subject: "Re: Budget" }],
    ["a message without Message-ID stands for itself", {}, { messageIdHeader: null }, { messageIdHeader: "m1" }],
    ["a message without a date has no dates", {}, { date: 0 }, { fullDateLabel: "", dateLabel: "" }],
    ["a name that is the address is no name", {}, { from: person("Anna@X.se", "anna@x.se") }, { fromName: null, fromEmail: "Anna@X.se" }],
  ])("%s", (_case, threadFields, messageFields, expected) => {
    expect(replyContextOf({ ...THREAD, ...threadFields }, [message("m1", messageFields)])).toMatchObject(expected);
  });

  it("does not exist without a message", () => {
    expect(replyContextOf(THREAD, [])).toBeNull();
  });
});

describe("the stored draft a reply window resumes", () => {
  // Rows before, the mode asked for, the body found, the rows after.
  it.each<[string, Record<string, object>, ReplyMode, string | undefined, string[], string | null]>([
    ["the row of its own mode", { "rf-replyAll-t1": draft("own") }, "replyAll", "own", ["rf-replyAll-t1"], "acc1"],
    ["no row at all", {}, "reply", undefined, [], "acc1"],
    ["another mode's row is not taken", { "rf-reply-t1": draft("r") }, "forward", undefined, ["rf-reply-t1"], "acc1"],
    ["an older row of the same mode, moved", { "rf-t1": draft("old", "reply") }, "reply", "old", ["rf-reply-t1"], "acc1"],
    ["an older row without a mode counts as a reply", { "rf-t1": draft("old") }, "reply", "old", ["rf-reply-t1"], "acc1"],
    ["an older forward row serves a forward", { "rf-t1": draft("fw", "forward") }, "forward", "fw", ["rf-forward-t1"], "acc1"],
    ["an older reply row never serves Reply all", { "rf-t1": draft("old", "reply") }, "replyAll", undefined, ["rf-t1"], "acc1"],
    [
      "the own row before an older one, which stays",
      { "rf-t1": draft("old", "reply"), "rf-reply-t1": draft("new") },
      "reply",
      "new",
      ["rf-reply-t1", "rf-t1"],
      "acc1",
    ],
    ["an older row without an account is used where it is", { "rf-t1": draft("old", "reply") }, "reply", "old", ["rf-t1"], null],
  ])("%s", async (_case, rows, mode, body, after, accountId) => {
    for (const [id, payload] of Object.entries(rows)) store.rows.set(id, stored(id, payload));
    const modal = await replyWindowFor(mode, THREAD, [message("m1")], accountId);
    expect(modal?.mode).toBe(mode);
    expect(bodyOf(modal?.initialDraft)).toBe(body);
    expect([...store.rows.keys()].sort()).toEqual([...after].sort());
  });

  it("completes what an older row left out of `reply`, keeping an answered message it names", async () => {
    store.rows.set("rf-t1", stored("rf-t1", draft("old")));
    const bare = await replyWindowFor("reply", THREAD, [message("m1")], "acc1");
    expect(bare?.initialDraft?.reply).toEqual({ mode: "reply", original: bare?.original });
    expect((store.rows.get("rf-reply-t1")?.payload as { reply?: unknown }).reply).toEqual(bare?.initialDraft?.reply);

    const named = { ...bare?.original, messageId: "m0" };
    store.rows.set("rf-forward-t1", stored("rf-forward-t1", { ...draft("fw"), reply: { mode: "forward", original: named } }));
    const kept = await replyWindowFor("forward", THREAD, [message("m1")], "acc1");
    expect(kept?.initialDraft?.reply.original.messageId).toBe("m0");
  });

  it("counts a draft that cannot be read as none", async () => {
    store.getComposeDraft = () => Promise.reject(new Error("database is locked"));
    const modal = await replyWindowFor("reply", THREAD, [message("m1")], "acc1");
    expect(modal).not.toBeNull();
    expect(modal?.initialDraft).toBeUndefined();
  });

  it("moves an older row even onto a row id closed earlier in this run", async () => {
    await store.deleteComposeDraft("rf-reply-t1");
    store.rows.set("rf-t1", stored("rf-t1", draft("old", "reply")));
    await replyWindowFor("reply", THREAD, [message("m1")], "acc1");
    expect(bodyOf(store.rows.get("rf-reply-t1")?.payload)).toBe("old");
    expect(store.rows.has("rf-t1")).toBe(false);
  });

  it("still opens the older draft when moving it fails", async () => {
    store.rows.set("rf-t1", stored("rf-t1", draft("old", "reply")));
    store.upsertComposeDraft = () => Promise.reject(new Error("disk full"));
    const modal = await replyWindowFor("reply", THREAD, [message("m1")], "acc1");
    expect(bodyOf(modal?.initialDraft)).toBe("old");
    expect(store.rows.has("rf-t1")).toBe(true);
  });

  it.each([
    ["text carried over opens as it is", { bodyHtml: "<p>hej</p>", attachments: [] }, { seedBodyHtml: "<p>hej</p>" }, false],
    ["files alone are carried over too", { bodyHtml: "", attachments: [FILE] }, { seedAttachments: [FILE] }, false],
    ["blank text without files resumes the draft", { bodyHtml: "  \n ", attachments: [] }, {}, true],
  ])("%s", async (_case, seed, expected, resumed) => {
    store.rows.set("rf-reply-t1", stored("rf-reply-t1", draft("kept")));
    const modal = await replyWindowFor("reply", THREAD, [message("m1")], "acc1", seed);
    expect(modal).toMatchObject(expected);
    expect(bodyOf(modal?.initialDraft)).toBe(resumed ? "kept" : undefined);
    if (!resumed) expect(modal?.seedBodyHtml).toBe(seed.bodyHtml);
  });

  it("needs a thread and a message", async () => {
    expect(await replyWindowFor("reply", null, [message("m1")], "acc1")).toBeNull();
    expect(await replyWindowFor("reply", THREAD, [], "acc1")).toBeNull();
  });
});

describe("deleting a thread's reply drafts", () => {
  it("deletes the three modes, the older row and the extra row, each failure left alone", async () => {
    const deleted: string[] = [];
    store.deleteComposeDraft = (id) => {
      deleted.push(id);
      return id === "rf-replyAll-t1" ? Promise.reject(new Error("locked")) : Promise.resolve();
    };
    await deleteReplyDrafts("t1", "compose-restored-9");
    expect(deleted.sort()).toEqual(["compose-restored-9", "rf-forward-t1", "rf-replyAll-t1", "rf-reply-t1", "rf-t1"].sort());
  });
});

describe("the inline reply's recipients", () => {
  it.each<[string, Partial<V2Message>, ReplyMode, string]>([
    ["a reply goes to the sender by first name", {}, "reply", "Anna"],
    ["the inline reply shows a forward as a reply", {}, "forward", "Anna"],
    [
      "Reply all adds the others and the Cc, never the user",
      { to: [person(ME), person("bo@y.se")], cc: [person("cecilia@z.se", "Cecilia Ek"), person("BO@y.se")] },
      "replyAll",
      "Anna, bo@y.se · Cc Cecilia",
    ],
    [
      "Reply-To wins over the sender",
      { replyTo: [person("list@y.se", "Listan"), person("info@y.se")] },
      "reply",
      "Listan, info@y.se",
    ],
    [
      "answering one's own message continues to its recipients",
      { from: person(ME, "Me"), to: [person("bo@y.se", "Bo Ek")], cc: [person("dan@z.se")] },
      "replyAll",
      "Bo · Cc dan@z.se",
    ],
  ])("%s", (_case, fields, mode, label) => {
    expect(replyRecipientsLabel([message("m0", { from: person("x@y.se") }), message("m1", fields)], ME, mode)).toBe(label);
  });

  it("is empty without messages", () => {
    expect(replyRecipientsLabel([], ME, "reply")).toBe("");
  });
});

describe("the frame's reply window", () => {
  type Props = Omit<ReplyWindowInput, "dispatch" | "replyModal">;
  const base: Props = {
    activeThread: THREAD,
    readingMessages: [message("m0", { from: person("x@y.se") }), message("m1", { cc: [person("cc@z.se")] })],
    accountId: "acc1",
    selfEmail: ME,
    replyMode: "reply",
  };
  function renderWindow(props: Props = base) {
    return renderHook(
      (p: Props) => {
        const [state, dispatch] = useReducer(frameReducer, undefined, initialFrameState);
        return { state, win: useReplyWindow({ ...p, dispatch, replyModal: state.replyModal }) };
      },
      { initialProps: props },
    );
  }
  const debugEntries = () => debugLog.snapshot().map((e) => [e.kind, e.label, e.data]);

  it("opens from the reading pane's buttons with their debug entries", async () => {
    const { result } = renderWindow();
    act(() => result.current.win.onReplyAll());
    await waitFor(() => expect(result.current.state.replyModal?.mode).toBe("replyAll"));
    expect(result.current.state.replyModal?.original.messageId).toBe("m1");
    expect(result.current.state.replyModal?.sourceMessage?.id).toBe("m1");
    act(() => result.current.win.onForward());
    await waitFor(() => expect(result.current.state.replyModal?.mode).toBe("forward"));
    act(() => result.current.win.onReply());
    await waitFor(() => expect(result.current.state.replyModal?.mode).toBe("reply"));
    expect(debugEntries()).toEqual([
      [
        "action",
        "Svara alla-knapp → modal (replyAll)",
        {
          activeThreadId: "t1",
          lastMessageFrom: "anna@x.se",
          lastMessageTo: [ME],
          lastMessageCc: ["cc@z.se"],
          totalMessagesInView: 2,
        },
      ],
      ["action", "Vidarebefordra-knapp → modal (forward)", undefined],
      ["action", "Svara-knapp → modal (reply)", undefined],
    ]);
    // Each opening is a window of its own.
    expect(result.current.state.replyModal?.opening).toBe(3);
  });

  it("enlarges the inline reply into Reply all only when the pane replies to all", async () => {
    const { result, rerender } = renderWindow();
    act(() => result.current.win.onPromoteReply("<p>hej</p>", [FILE]));
    await waitFor(() => expect(result.current.state.replyModal?.seedBodyHtml).toBe("<p>hej</p>"));
    expect(result.current.state.replyModal).toMatchObject({ mode: "reply", seedAttachments: [FILE] });

    rerender({ ...base, replyMode: "replyAll" });
    act(() => result.current.win.onPromoteReply("", []));
    await waitFor(() => expect(result.current.state.replyModal?.mode).toBe("replyAll"));
    expect(result.current.state.replyModal?.seedBodyHtml).toBeUndefined();
    expect(debugEntries()).toEqual([
      ["action", "Snabbsvar → pop-out (promote)", { mode: "reply", hasBody: true, attachmentCount: 1 }],
      ["action", "Snabbsvar → pop-out (promote)", { mode: "replyAll", hasBody: false, attachmentCount: 0 }],
    ]);
  });

  it("does nothing without a thread or without messages", async () => {
    const { result, rerender } = renderWindow({ ...base, activeThread: null });
    act(() => result.current.win.onReply());
    rerender({ ...base, readingMessages: [] });
    act(() => result.current.win.openReplyModal("forward"));
    await backgroundSettledForTests();
    expect(result.current.state.replyModal).toBeNull();
  });

  it("collapses, comes back un-collapsed when opened again, and closes deleting the thread's drafts", async () => {
    store.rows.set("rf-reply-t1", stored("rf-reply-t1", draft("kept")));
    store.rows.set("rf-forward-t1", stored("rf-forward-t1", draft("fw")));
    store.rows.set("rf-reply-t2", stored("rf-reply-t2", draft("other thread")));
    const { result } = renderWindow();
    act(() => result.current.win.onReply());
    await waitFor(() => expect(bodyOf(result.current.state.replyModal?.initialDraft)).toBe("kept"));

    act(() => result.current.win.onMinimize());
    expect(result.current.state.replyModalMinimized).toBe(true);
    act(() => result.current.win.onReply());
    // Collapsing ends at once, before the draft is looked up.
    expect(result.current.state.replyModalMinimized).toBe(false);
    await backgroundSettledForTests();

    act(() => result.current.win.onMinimize());
    act(() => result.current.win.onClose());
    expect(result.current.state.replyModal).toBeNull();
    expect(result.current.state.replyModalMinimized).toBe(false);
    await backgroundSettledForTests();
    expect([...store.rows.keys()]).toEqual(["rf-reply-t2"]);
  });

  it("shows only the newest opening when an earlier lookup answers late, and none after a close", async () => {
    const gates = new Map<string, () => void>();
    const read = store.getComposeDraft.bind(store);
    store.getComposeDraft = (id) =>
      id === "rf-reply-t1" ? new Promise((resolve) => gates.set(id, () => resolve(read(id)))) : read(id);
    store.rows.set("rf-reply-t1", stored("rf-reply-t1", draft("slow")));
    const { result } = renderWindow();

    act(() => result.current.win.onReply());
    act(() => result.current.win.onForward());
    await waitFor(() => expect(result.current.state.replyModal?.mode).toBe("forward"));
    await act(async () => gates.get("rf-reply-t1")?.());
    await backgroundSettledForTests();
    expect(result.current.state.replyModal?.mode).toBe("forward");

    act(() => result.current.win.onReply());
    act(() => result.current.win.onClose());
    await act(async () => gates.get("rf-reply-t1")?.());
    await backgroundSettledForTests();
    expect(result.current.state.replyModal).toBeNull();
  });

  it("labels the inline reply for the pane's mode", () => {
    const { result, rerender } = renderWindow();
    expect(result.current.win.recipientsLabel).toBe("Anna");
    rerender({ ...base, replyMode: "replyAll" });
    expect(result.current.win.recipientsLabel).toBe("Anna · Cc cc@z.se");
  });
});
