import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { backgroundSettledForTests } from "../../core/backgroundWork";
import { debugLog } from "../../core/debugLog";
import { setBridgeForTests } from "../../host";
import { FakeBridge } from "../../host/fakeBridge";
import { DEBUG_FILTERS, DebugPanel, type DebugDump, type DebugPanelProps } from "./DebugPanel";
import { panelMessage, panelMessages, panelProps, panelThread } from "../../testing/debugPanelFixtures";

const base = panelProps;
const thread = panelThread;
const messages = panelMessages;

const localTime = (ms: number) => new Date(ms).toLocaleTimeString("sv-SE");
const section = (title: string) => screen.getByRole("heading", { name: title }).parentElement!;
/** Key → value of a summary section's rows. */
const rows = (title: string) =>
  Object.fromEntries(Array.from(section(title).querySelectorAll(".v2-debug-row")).map((row) => [row.children[0]!.textContent, row.children[1]!.textContent]));
const eventLines = () => Array.from(document.querySelectorAll(".v2-debug-event")).map((el) => el.firstElementChild!.textContent);
const push = (kind: string, label: string, data?: unknown) => act(() => debugLog.push(kind, label, data));

/** A host whose clipboard keeps what it is given, or refuses it. */
function clipboardHost(refuse = false): { written: string[] } {
  const written: string[] = [];
  setBridgeForTests(
    new FakeBridge().handle("plugin:clipboard|write_text", (args) => {
      if (refuse) return Promise.reject("the clipboard is locked by another program");
      written.push((args as { text: string }).text);
      return null;
    }),
  );
  return { written };
}

async function copyDump(): Promise<void> {
  fireEvent.click(screen.getByRole("button", { name: "Kopiera dump till urklipp" }));
  await act(() => backgroundSettledForTests());
}

beforeEach(() => {
  debugLog.clear();
  vi.spyOn(console, "info").mockImplementation(() => {});
});

describe("DebugPanel summary", () => {
  it("is a complementary region named Debug panel, and its close button calls onClose", () => {
    const onClose = vi.fn();
    render(<DebugPanel {...base} onClose={onClose} />);
    const panel = screen.getByRole("complementary", { name: "Debug panel" });
    expect(panel.classList.contains("v2-popover")).toBe(true);
    expect(within(panel).getByText("Ctrl+Shift+D")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Stäng" }));
    expect(onClose).toHaveBeenCalledTimes(1);
    // The key that opened it closes it: the frame's own keys are off while it shows.
    const key = new KeyboardEvent("keydown", { key: "D", code: "KeyD", ctrlKey: true, shiftKey: true, cancelable: true });
    window.dispatchEvent(key);
    expect(onClose).toHaveBeenCalledTimes(2);
    expect(key.defaultPrevented).toBe(true);
  });

  it("without an open conversation: the account, the view, and no thread, recipient or attachment sections", () => {
    render(<DebugPanel {...base} />);
    expect(rows("Konto")).toEqual({ accounts: "2", activeId: "acc-1", email: "anna@example.se" });
    expect(rows("Vy")).toEqual({ viewId: "inbox", threadCount: "42" });
    expect(section("Aktiv tråd").textContent).toBe("Aktiv trådIngen tråd vald");
    expect(screen.queryByRole("heading", { name: "Mottagare per meddelande" })).toBeNull();
    expect(screen.queryByRole("heading", { name: "Bilage-detaljer" })).toBeNull();
  });

  it.each([
    ["no active account", null],
    ["an active id no account has", "acc-9"],
  ])("shows dashes for %s", (_case, activeAccountId) => {
    render(<DebugPanel {...base} activeAccountId={activeAccountId} />);
    expect(rows("Konto")).toEqual({ accounts: "2", activeId: activeAccountId ?? "—", email: "—" });
  });

  it("with an open conversation: its counts, each message's recipients and each attachment's provider id", () => {
    render(<DebugPanel {...base} activeThread={thread} activeMessages={messages} />);
    expect(rows("Aktiv tråd")).toEqual({ id: "thread-77", subject: "Offert för kontorsflytten", "msgCount(DB)": "3", msgLoaded: "2", attachments: "2" });
    expect(section("Aktiv tråd").querySelector(".v2-debug-mono")!.textContent).toBe("thread-77");

    const perMessage = Array.from(section("Mottagare per meddelande").querySelectorAll(".v2-debug-message")).map((m) =>
      Array.from(m.children).map((line) => [line.textContent, line.className]),
    );
    expect(perMessage).toEqual([
      [
        ["#1 från karin@flytt.example.se", ""],
        ["till: anna@example.se, inkop@example.se", ""],
        ["cc: (ingen)", "v2-debug-dim"],
      ],
      [
        ["#2 från anna@example.se", ""],
        ["till: —", ""],
        ["cc: ekonomi@example.se, styrelsen@example.se", "v2-debug-accent"],
      ],
    ]);

    const attachments = Array.from(section("Bilage-detaljer").querySelectorAll(".v2-debug-attachment")).map((a) => [
      a.children[0]!.textContent,
      a.children[1]!.textContent,
      a.children[1]!.querySelector("span")!.className,
    ]);
    expect(attachments).toEqual([
      ["offert.pdf (2048 B, application/pdf)", "providerAttachmentId: 2.1", "v2-debug-success"],
      ["planritning (12 B, ?)", "providerAttachmentId: NULL (kan ej ladda ner)", "v2-debug-danger"],
    ]);
  });

  it("names an empty subject (inget) and leaves out the attachment section when no loaded message has one", () => {
    const plain = [panelMessage("m1", { to: [{ name: "bo", email: "bo@example.se" }] })];
    render(<DebugPanel {...base} activeThread={{ ...thread, subjectNormalized: "" }} activeMessages={plain} />);
    expect(rows("Aktiv tråd")).toMatchObject({ subject: "(inget)", msgLoaded: "1", attachments: "0" });
    expect(screen.getByRole("heading", { name: "Mottagare per meddelande" })).toBeTruthy();
    expect(screen.queryByRole("heading", { name: "Bilage-detaljer" })).toBeNull();
  });

  const at = new Date(2026, 11, 15, 14, 3, 7).getTime();
  it.each<[string, DebugPanelProps["sync"], Record<string, string>]>([
    ["online, never synced", { kind: "online", lastSyncedAt: 0 }, { kind: "online", lastSync: "—" }],
    ["online", { kind: "online", lastSyncedAt: at }, { kind: "online", lastSync: "14:03:07" }],
    ["syncing", { kind: "syncing", progress: 0.42 }, { kind: "syncing", progress: "42%" }],
    ["syncing, rounding", { kind: "syncing", progress: 0.995 }, { kind: "syncing", progress: "100%" }],
    ["offline", { kind: "offline", since: at }, { kind: "offline", since: "14:03:07" }],
  ])("shows the sync state %s", (_case, sync, expected) => {
    render(<DebugPanel {...base} sync={sync} />);
    expect(rows("Sync")).toEqual(expected);
  });
});

describe("DebugPanel event list", () => {
  it("shows the events newest first with time, kind and label, and follows the log as it changes", () => {
    render(<DebugPanel {...base} />);
    expect(screen.getByText("Ingen data än. Interagera med appen så loggas events här.")).toBeTruthy();
    push("send", "Send queued");
    push("error", "IMAP body fetch failed");
    const times = debugLog.snapshot().map((e) => localTime(e.at));
    expect(eventLines()).toEqual([`${times[1]} [error] IMAP body fetch failed`, `${times[0]} [send] Send queued`]);
    expect(document.querySelector(".v2-debug-event")!.classList.contains("is-error")).toBe(true);
    expect(document.querySelectorAll(".v2-debug-event")[1]!.classList.contains("is-error")).toBe(false);
  });

  it("colours each kind, anything unknown muted", () => {
    const kinds = ["error", "send", "attachment", "notifier", "sync", "action", "search", "constructor"];
    for (const kind of kinds) debugLog.push(kind, kind);
    render(<DebugPanel {...base} />);
    const colours = Object.fromEntries(Array.from(document.querySelectorAll<HTMLElement>(".v2-debug-kind")).map((el) => [el.textContent, el.style.color]));
    expect(colours).toEqual({
      "[error]": "var(--v2-danger)",
      "[send]": "var(--v2-accent)",
      "[attachment]": "var(--v2-warning)",
      "[notifier]": "var(--v2-success)",
      "[sync]": "var(--v2-text-muted)",
      "[action]": "var(--v2-text)",
      "[search]": "var(--v2-text-muted)",
      "[constructor]": "var(--v2-text-muted)",
    });
  });

  it("shows data as two-space JSON, as text when it has no JSON form, and nothing for null or absent data", () => {
    const cyclic: Record<string, unknown> = { name: "loop" };
    cyclic.self = cyclic;
    debugLog.push("action", "with data", { threadId: "t1", fetched: [1, 2] });
    debugLog.push("action", "a string", "timed out");
    debugLog.push("action", "cyclic", cyclic);
    debugLog.push("action", "a BigInt", 12n);
    debugLog.push("action", "null data", null);
    debugLog.push("action", "no data");
    render(<DebugPanel {...base} />);
    const data = Array.from(document.querySelectorAll(".v2-debug-event")).map((el) => el.querySelector("pre")?.textContent ?? null);
    expect(data).toEqual([null, null, "12", "[object Object]", '"timed out"', '{\n  "threadId": "t1",\n  "fetched": [\n    1,\n    2\n  ]\n}']);
  });

  it("filters by each of the seven kinds; the active filter is pressed", () => {
    for (const kind of ["send", "attachment", "notifier", "sync", "action", "error", "search"]) debugLog.push(kind, `${kind} happened`);
    render(<DebugPanel {...base} />);
    const filters = screen.getAllByRole("button", { pressed: false }).concat(screen.getAllByRole("button", { pressed: true }));
    expect(filters.map((b) => b.textContent).sort()).toEqual([...DEBUG_FILTERS].sort());
    expect(screen.getByRole("button", { pressed: true }).textContent).toBe("all");
    expect(eventLines()).toHaveLength(7);

    for (const kind of DEBUG_FILTERS.filter((f) => f !== "all")) {
      fireEvent.click(screen.getByRole("button", { name: kind }));
      expect(screen.getByRole("button", { pressed: true }).textContent).toBe(kind);
      expect(eventLines().map((line) => line!.replace(/^\S+ /, ""))).toEqual([`[${kind}] ${kind} happened`]);
    }
    fireEvent.click(screen.getByRole("button", { name: "all" }));
    expect(eventLines()).toHaveLength(7);
  });

  it("shows the empty text for a filter without entries", () => {
    debugLog.push("action", "clicked");
    render(<DebugPanel {...base} />);
    fireEvent.click(screen.getByRole("button", { name: "notifier" }));
    expect(eventLines()).toEqual([]);
    expect(screen.getByText("Ingen data än. Interagera med appen så loggas events här.")).toBeTruthy();
  });

  it("clearing empties the log for every reader", () => {
    debugLog.push("action", "clicked");
    render(<DebugPanel {...base} />);
    fireEvent.click(screen.getByRole("button", { name: "Rensa event-log" }));
    expect(debugLog.snapshot()).toEqual([]);
    expect(eventLines()).toEqual([]);
    expect(screen.getByText("Ingen data än. Interagera med appen så loggas events här.")).toBeTruthy();
  });
});

describe("DebugPanel dump", () => {
  it("without a conversation holds a null thread, no messages, and the events oldest first", async () => {
    const host = clipboardHost();
    debugLog.push("send", "first");
    debugLog.push("error", "second", { stack: "Error: x" });
    render(<DebugPanel {...base} sync={{ kind: "syncing", progress: 0.42 }} />);
    await copyDump();
    expect(host.written).toHaveLength(1);
    const text = host.written[0]!;
    expect(text).toContain('\n  "state": {\n    "accounts"');
    const dump = JSON.parse(text) as DebugDump;
    expect(dump.state).toEqual({
      accounts: [
        { id: "acc-1", email: "anna@example.se" },
        { id: "acc-2", email: "styrelsen@example.se" },
      ],
      activeAccountId: "acc-1",
      activeViewId: "inbox",
      threadCount: 42,
      activeThread: null,
      activeMessages: [],
      sync: { kind: "syncing", progress: 0.42 },
    });
    expect(dump.events.map((e) => [e.kind, e.label, e.data])).toEqual([
      ["send", "first", undefined],
      ["error", "second", { stack: "Error: x" }],
    ]);
    expect(dump.events.every((e) => typeof e.at === "number")).toBe(true);
  });

  it("with a conversation holds its messages' addresses and attachments", async () => {
    const host = clipboardHost();
    render(<DebugPanel {...base} activeThread={thread} activeMessages={messages} />);
    await copyDump();
    const dump = JSON.parse(host.written[0]!) as DebugDump;
    expect(dump.state.activeThread).toEqual({ id: "thread-77", subject: "Offert för kontorsflytten", messageCount: 3, unread: true });
    expect(dump.state.activeMessages).toEqual([
      {
        id: "m1",
        messageIdHeader: "<m1@example.se>",
        from: "karin@flytt.example.se",
        to: ["anna@example.se", "inkop@example.se"],
        ccCount: 0,
        attachmentCount: 2,
        attachments: [
          { id: "a1", name: "offert.pdf", size: 2048, providerAttachmentId: "2.1", mimeType: "application/pdf" },
          { id: "a2", name: "planritning", size: 12, providerAttachmentId: null, mimeType: null },
        ],
      },
      {
        id: "m2",
        messageIdHeader: "<m2@example.se>",
        from: "anna@example.se",
        to: [],
        cc: ["ekonomi@example.se", "styrelsen@example.se"],
        ccCount: 2,
        attachmentCount: 0,
        attachments: [],
      },
    ]);
  });

  it("an event whose data has no JSON form goes in as text, and the rest of the dump still copies", async () => {
    const host = clipboardHost();
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    debugLog.push("action", "cyclic", cyclic);
    debugLog.push("action", "fine", { n: 1 });
    render(<DebugPanel {...base} />);
    await copyDump();
    const dump = JSON.parse(host.written[0]!) as DebugDump;
    expect(dump.events.map((e) => e.data)).toEqual(["[object Object]", { n: 1 }]);
  });

  it("ignores a clipboard that refuses the dump", async () => {
    clipboardHost(true);
    debugLog.push("action", "clicked");
    render(<DebugPanel {...base} />);
    await copyDump();
    // Nothing new was logged and the panel still stands.
    expect(debugLog.snapshot().map((e) => e.label)).toEqual(["clicked"]);
    expect(screen.getByRole("complementary", { name: "Debug panel" })).toBeTruthy();
  });
});
