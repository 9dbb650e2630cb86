/**
 * Mailto links, the compose shortcut and the unread badge. The windows and the shortcut service
 * answer through a recorded bridge (the whole program's test presses the real key); the unread
 * count is read from a real migrated database.
 */
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBridge } from "../../host/fakeBridge";
import { setBridgeForTests } from "../../host";
import { useSqliteHost } from "../../testing/harness";
import { getDb, prewarmForTests } from "../db/database";
import {
  getGlobalComposeShortcut,
  registerGlobalComposeShortcut,
  setClassicComposerOpener,
  setGlobalComposeShortcut,
  unregisterGlobalComposeShortcut,
} from "./composeShortcut";
import { composeManagerListening, initDeepLinks, openMailtoUrl, parseMailtoUrl, type ComposeRequest } from "./mailto";
import { resetUnreadBadgeForTests, updateUnreadBadge } from "./unreadBadge";

/** The requests a compose manager listening from now on receives. */
function composeRequests(): ComposeRequest[] {
  const seen: ComposeRequest[] = [];
  const listener = (e: Event) => seen.push((e as CustomEvent<ComposeRequest>).detail);
  window.addEventListener("dariv-open-compose", listener);
  const stop = composeManagerListening();
  cleanups.push(() => {
    stop();
    window.removeEventListener("dariv-open-compose", listener);
  });
  return seen;
}
const cleanups: Array<() => void> = [];
afterEach(() => cleanups.splice(0).forEach((c) => c()));
const r = (email: string) => ({ name: email, email });

describe("parseMailtoUrl and openMailtoUrl", () => {
  it.each([
    ["mailto:a%40b.se?cc=c@d.se&subject=Hi%20there", { to: [r("a@b.se")], cc: [r("c@d.se")], bcc: [], subject: "Hi there", bodyHtml: "" }],
    ["mailto:a@b.se?to=c@d.se", { to: [r("a@b.se"), r("c@d.se")], cc: [], bcc: [], subject: "", bodyHtml: "" }],
    ["mailto:a@b.se?body=%3Cb%3Ex%3C%2Fb%3E", { to: [r("a@b.se")], cc: [], bcc: [], subject: "", bodyHtml: "<p>&lt;b&gt;x&lt;/b&gt;</p>" }],
    ['mailto:?subject=a+b&body=%22q%22+%26', { to: [], cc: [], bcc: [], subject: "a b", bodyHtml: "<p>&quot;q&quot; &amp;</p>" }],
    ["mailto: a@b.se , ,c@d.se?bcc=e@f.se,%20g@h.se&x=1", { to: [r("a@b.se"), r("c@d.se")], cc: [], bcc: [r("e@f.se"), r("g@h.se")], subject: "", bodyHtml: "" }],
  ])("%s opens one composer", async (url, expected) => {
    const fake = new FakeBridge();
    setBridgeForTests(fake);
    const seen = composeRequests();
    await openMailtoUrl(url);
    expect(seen).toEqual([expected]);
    expect(fake.calls.map((c) => [c.name, c.args])).toEqual([
      ["plugin:window|show", { label: "main" }],
      ["plugin:window|set_focus", { label: "main" }],
    ]);
  });

  it.each([["MAILTO:a@b.se"], ["https://x.se"], ["mailto:%E0%A4%A"]])("%s opens nothing", async (url) => {
    const fake = new FakeBridge();
    setBridgeForTests(fake);
    const seen = composeRequests();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await openMailtoUrl(url);
    expect(seen).toEqual([]);
    expect(fake.calls).toEqual([]);
    if (url.startsWith("mailto:")) expect(warn).toHaveBeenCalledWith("[deepLinks] malformed mailto URL ignored");
    else expect(warn).not.toHaveBeenCalled();
  });

  it("answers empty fields for another scheme", () => {
    expect(parseMailtoUrl("MAILTO:a@b.se")).toEqual({ to: [], cc: [], bcc: [], subject: "", body: "" });
  });

  it("opens the start links, each mailto argument of a second launch, and nothing after the cleanup", async () => {
    const fake = new FakeBridge().handle("plugin:deep-link|get_current", () => ["mailto:a@b.se"]);
    setBridgeForTests(fake);
    const seen = composeRequests();
    const cleanup = await initDeepLinks();
    expect(seen.map((s) => s.to)).toEqual([[r("a@b.se")]]);
    fake.emit("single-instance-args", ["mailto:a@b.se", "--x", "mailto:c@d.se"]);
    await vi.waitFor(() => expect(seen).toHaveLength(3));
    expect(seen.map((s) => s.to)).toEqual([[r("a@b.se")], [r("a@b.se")], [r("c@d.se")]]);
    fake.emit("deep-link://new-url", ["mailto:e@f.se"]);
    await vi.waitFor(() => expect(seen).toHaveLength(4));
    cleanup();
    fake.emit("single-instance-args", ["mailto:g@h.se"]);
    fake.emit("deep-link://new-url", ["mailto:g@h.se"]);
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(seen).toHaveLength(4);
  });

  it("keeps the start links until a compose manager listens, then delivers each once", async () => {
    setBridgeForTests(new FakeBridge().handle("plugin:deep-link|get_current", () => ["mailto:a@b.se", "mailto:c@d.se"]));
    const early: ComposeRequest[] = [];
    const listener = (e: Event) => early.push((e as CustomEvent<ComposeRequest>).detail);
    window.addEventListener("dariv-open-compose", listener);
    cleanups.push(() => window.removeEventListener("dariv-open-compose", listener));
    await initDeepLinks();
    expect(early).toEqual([]);
    const seen = composeRequests();
    expect(seen.map((s) => s.to)).toEqual([[r("a@b.se")], [r("c@d.se")]]);
    cleanups.splice(0).forEach((c) => c());
    const again = composeRequests();
    expect(again).toEqual([]);
  });

  it("goes on to the listeners when the start links cannot be read", async () => {
    const fake = new FakeBridge().handle("plugin:deep-link|get_current", () => {
      throw "no deep-link service";
    });
    setBridgeForTests(fake);
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const seen = composeRequests();
    await initDeepLinks();
    expect(error).toHaveBeenCalledWith("Failed to read deep-link start URLs:", "no deep-link service");
    fake.emit("single-instance-args", ["mailto:c@d.se"]);
    await vi.waitFor(() => expect(seen).toHaveLength(1));
  });
});

describe("the global compose shortcut", () => {
  const host = useSqliteHost({ migrated: true });
  let fake: FakeBridge;
  let refuse: string | null;

  beforeEach(() => {
    refuse = null;
    // Settings go to the real database; the shortcut and window services answer here.
    fake = new FakeBridge()
      .handle("plugin:global-shortcut|register", () => {
        if (refuse) throw refuse;
        return null;
      })
      .handle("plugin:sql|load", (args) => host().invoke("plugin:sql|load", JSON.stringify(args)))
      .handle("plugin:sql|select", (args) => host().invoke("plugin:sql|select", JSON.stringify(args)))
      .handle("plugin:sql|execute", (args) => host().invoke("plugin:sql|execute", JSON.stringify(args)))
      .handle("db_execute_batch", (args) => host().invoke("db_execute_batch", JSON.stringify(args)));
    setBridgeForTests(fake);
    window.history.replaceState(null, "", "/");
  });
  afterEach(async () => {
    await unregisterGlobalComposeShortcut();
    setClassicComposerOpener(null);
  });

  const shortcutCalls = () => fake.calls.filter((c) => c.name.startsWith("plugin:global-shortcut|")).map((c) => [c.name.split("|")[1], (c.args as { shortcut: string }).shortcut]);

  it.each([
    ["the default", null, null, "CmdOrCtrl+Shift+M"],
    ["the stored one", "Alt+Shift+N", null, "Alt+Shift+N"],
    ["one an earlier page load left registered", null, "Shortcut CmdOrCtrl+Shift+M is Already Registered", "CmdOrCtrl+Shift+M"],
    ["none when the desktop refuses it", null, "global shortcuts are not supported in this session (wayland)", null],
  ])("registers %s, unregistering it first", async (_case, stored, refusal, remembered) => {
    if (stored) host().openDirect().prepare("INSERT INTO settings (key, value) VALUES ('global_compose_shortcut', ?)").run(stored);
    refuse = refusal;
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    await registerGlobalComposeShortcut();
    const shortcut = stored ?? "CmdOrCtrl+Shift+M";
    expect(shortcutCalls()).toEqual([
      ["unregister", shortcut],
      ["register", shortcut],
    ]);
    expect(getGlobalComposeShortcut()).toBe(remembered);
    if (remembered === null) expect(error).toHaveBeenCalledWith("Failed to register global shortcut:", refusal);
    else expect(error).not.toHaveBeenCalled();
  });

  it.each([
    ["the frame", "/v2", "event"],
    ["a classic page", "/settings/general", "classic"],
  ])("a press in %s raises the main window and opens an empty composer", async (_case, path, expected) => {
    window.history.replaceState(null, "", path);
    const classic = vi.fn();
    setClassicComposerOpener(classic);
    const seen = composeRequests();
    await registerGlobalComposeShortcut();
    fake.emit("global-shortcut", { shortcut: "CmdOrCtrl+Shift+M", state: "Pressed" });
    fake.emit("global-shortcut", { shortcut: "CmdOrCtrl+Shift+M", state: "Released" });
    await vi.waitFor(() => expect(seen.length + classic.mock.calls.length).toBe(1));
    if (expected === "event") expect(seen).toEqual([{ to: [], cc: [], bcc: [], subject: "", bodyHtml: "" }]);
    else expect(classic).toHaveBeenCalledTimes(1);
    expect(fake.calls.filter((c) => c.name.startsWith("plugin:window|")).map((c) => c.name)).toEqual(["plugin:window|show", "plugin:window|set_focus"]);
  });

  it("replaces the shortcut and stores it; a refused one changes nothing", async () => {
    await registerGlobalComposeShortcut();
    await setGlobalComposeShortcut("Alt+Shift+K");
    expect(getGlobalComposeShortcut()).toBe("Alt+Shift+K");
    refuse = "HotKey already taken by another program";
    await expect(setGlobalComposeShortcut("Alt+Shift+J")).rejects.toBe(refuse);
    expect(getGlobalComposeShortcut()).toBe("Alt+Shift+K");
    const stored = host().openDirect().prepare("SELECT value FROM settings WHERE key = 'global_compose_shortcut'").pluck().get();
    expect(stored).toBe("Alt+Shift+K");
    await unregisterGlobalComposeShortcut();
    expect(getGlobalComposeShortcut()).toBeNull();
    expect(shortcutCalls().at(-1)).toEqual(["unregister", "Alt+Shift+K"]);
  });
});

describe("updateUnreadBadge", () => {
  const host = useSqliteHost({ migrated: true });
  beforeEach(() => resetUnreadBadgeForTests());

  function seedUnread(counts: Record<string, number>): void {
    const db = host().openDirect();
    const thread = db.prepare("INSERT INTO threads (id, account_id, subject, is_read, last_message_at) VALUES (?, ?, 's', 0, 1)");
    const label = db.prepare("INSERT INTO thread_labels (thread_id, account_id, label_id) VALUES (?, ?, 'INBOX')");
    for (const [account, n] of Object.entries(counts)) {
      for (let i = 0; i < n; i++) {
        thread.run(`t${i}`, account);
        label.run(`t${i}`, account);
      }
    }
    // Unread but not in the inbox: not counted.
    thread.run("archived", "acc-a");
    db.close();
  }
  const desktopCalls = () =>
    host()
      .calls.filter((c) => c.name === "set_tray_tooltip" || c.name === "plugin:window|set_badge_count")
      .map((c) => [c.name, c.args]);

  it("shows 3 + 2 unread inbox threads, then clears when all are read, and tells nothing when the count stays", async () => {
    await getDb();
    seedUnread({ "acc-a": 3, "acc-b": 2 });
    await updateUnreadBadge();
    expect(desktopCalls()).toEqual([
      ["plugin:window|set_badge_count", { count: 5 }],
      ["set_tray_tooltip", { tooltip: "Dariv - 5 unread" }],
    ]);
    await updateUnreadBadge();
    expect(desktopCalls()).toHaveLength(2);
    host().openDirect().prepare("UPDATE threads SET is_read = 1").run();
    await updateUnreadBadge();
    expect(desktopCalls().slice(2)).toEqual([
      ["plugin:window|set_badge_count", { count: null }],
      ["set_tray_tooltip", { tooltip: "Dariv" }],
    ]);
  });

  it("folds the updates asked for while a count is under way into one count after it, which every caller waits for", async () => {
    await getDb();
    seedUnread({ "acc-a": 3, "acc-b": 2 });
    const unreadCounts = () =>
      host().calls.filter((c) => c.name === "plugin:sql|select" && String(c.args.query).includes("idx_threads_unread")).length;
    let burst: Array<Promise<void>> = [];
    // While the first count is being shown, all mail is read and ten updates are asked for.
    host().before("plugin:window|set_badge_count", () => {
      if (burst.length > 0) return;
      host().openDirect().prepare("UPDATE threads SET is_read = 1").run();
      burst = Array.from({ length: 10 }, () => updateUnreadBadge());
    });
    await updateUnreadBadge();
    expect(burst).toHaveLength(10);
    await burst[0];
    // Shown by the time the first caller of the burst goes on, though the others wait too.
    expect(desktopCalls()).toEqual([
      ["plugin:window|set_badge_count", { count: 5 }],
      ["set_tray_tooltip", { tooltip: "Dariv - 5 unread" }],
      ["plugin:window|set_badge_count", { count: null }],
      ["set_tray_tooltip", { tooltip: "Dariv" }],
    ]);
    await Promise.all(burst);
    expect(unreadCounts()).toBe(2);
    // With nothing under way, the next update counts again at once.
    await updateUnreadBadge();
    expect(unreadCounts()).toBe(3);
    expect(desktopCalls()).toHaveLength(4);
  });

  it("logs a failed count and tells the desktop nothing", async () => {
    await getDb();
    await prewarmForTests();
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    host().failNext("plugin:sql|select", "database is locked");
    await updateUnreadBadge();
    expect(error).toHaveBeenCalledWith("Failed to update badge count:", "database is locked");
    expect(desktopCalls()).toEqual([]);
  });
});
