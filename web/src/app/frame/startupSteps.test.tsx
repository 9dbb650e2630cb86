/**
 * The main window's start-up against a real database file and the cloud peer: the session check
 * and the sign-in gate, the sign-in's completion, the release notes due after an update, and
 * what a new conversation turns into.
 */
import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { debugLog } from "../../core/debugLog";
import { setSetting, getSetting } from "../../core/settings/settings";
import { toastHub } from "../../core/toastHub";
import { getCloudToken } from "../../services/cloud/accountApi";
import { useAccountStore, type AccountSummary } from "../../stores/accountStore";
import { useCloudUserStore } from "../../stores/cloudUserStore";
import { jsonReply, useCloudPeer } from "../../testing/cloudPeer";
import { migratedHostd, useDbPeer } from "../../testing/dbPeers";
import type { NewMailEvent } from "../chrome/useNewMailNotifier";
import { releaseNotes } from "../settings/releaseNotes";
import { announceNewMail, signInShown, useCloudSession, useWhatsNewCheck, type WhatsNew } from "./startupSteps";

// The desktop queue is the platform's; what matters here is what the frame hands it, and that
// its failure does not cost the toast.
const queue = vi.hoisted(() => ({ calls: [] as unknown[][], throws: false }));
vi.mock("../../core/notifications/notifier", async (original) => ({
  ...(await original<typeof import("../../core/notifications/notifier")>()),
  queueNewEmailNotification: (...args: unknown[]) => {
    queue.calls.push(args);
    if (queue.throws) throw new Error("notification daemon gone");
  },
}));

// The real host: the app version the release notes are measured against is its answer.
useDbPeer(migratedHostd);
const cloud = useCloudPeer();

const SEEN = "dariv_whatsnew_seen_version";
const ann = { id: "user-ann", email: "ann@example.org" };
const oneAccount = [{ id: "acc-1", email: "me@example.org" } as AccountSummary];

beforeEach(() => {
  useCloudUserStore.setState({ user: null, loading: true });
  useAccountStore.setState({ accounts: [] });
  queue.calls = [];
  queue.throws = false;
  toastHub.clear();
  debugLog.clear();
});
afterEach(() => vi.restoreAllMocks());

describe("the cloud session at start-up", () => {
  const storedUserWithToken = async (token: string) => {
    await setSetting("dariv_account", JSON.stringify(ann));
    localStorage.setItem("dariv_token", token);
  };

  it.each([
    { what: "a session the service refuses (401)", refresh: { status: 401, body: "" }, signedIn: false },
    { what: "an unreachable service (500)", refresh: { status: 500, body: "" }, signedIn: true },
  ])("$what: signed in afterwards $signedIn", async ({ refresh, signedIn }) => {
    await storedUserWithToken("tok-old");
    cloud().answer("POST /refresh", refresh);
    const { result } = renderHook(() => useCloudSession(() => undefined));
    expect(signInShown(result.current)).toBe(false);
    await waitFor(() => expect(cloud().http.map((r) => r.url)).toEqual(["/refresh"]));
    await waitFor(() => expect(result.current.loading).toBe(false));
    await waitFor(() => expect(result.current.user).toEqual(signedIn ? ann : null));
    expect(signInShown(result.current)).toBe(!signedIn);
    expect(await getSetting("dariv_account")).toBe(signedIn ? JSON.stringify(ann) : "");
  });

  it("keeps a user whose session refreshes, with the new token", async () => {
    const token = cloud().signIn(ann.email);
    await setSetting("dariv_account", JSON.stringify(ann));
    const { result } = renderHook(() => useCloudSession(() => undefined));
    await waitFor(() => expect(getCloudToken()).not.toBe(token));
    expect(result.current.user).toEqual(ann);
    expect(cloud().tokens.has(getCloudToken()!)).toBe(true);
  });

  it("shows the sign-in when nobody was stored, and asks the service nothing", async () => {
    const { result } = renderHook(() => useCloudSession(() => undefined));
    await waitFor(() => expect(signInShown(result.current)).toBe(true));
    expect(cloud().http).toEqual([]);
  });

  it("has no gate in a build without a cloud service", async () => {
    vi.stubEnv("VITE_CLOUD_ORIGIN", "");
    const { result } = renderHook(() => useCloudSession(() => undefined));
    await waitFor(() => expect(result.current.loading).toBe(false));
    expect(result.current).toMatchObject({ user: null, required: false });
    expect(signInShown(result.current)).toBe(false);
  });

  it("signs out when a later call finds the session refused, until the frame is gone", async () => {
    await storedUserWithToken(cloud().issueToken(ann.email));
    const { result, unmount } = renderHook(() => useCloudSession(() => undefined));
    await waitFor(() => expect(cloud().http.length).toBe(1));
    await waitFor(() => expect(result.current.user).toEqual(ann));
    // The REST channel gives the token up after a refused refresh: the gate comes back.
    const { clearCloudSession } = await import("../../services/cloud/accountApi");
    act(() => clearCloudSession());
    await waitFor(() => expect(signInShown(result.current)).toBe(true));
    unmount();
    useCloudUserStore.setState({ user: ann });
    clearCloudSession();
    expect(useCloudUserStore.getState().user).toEqual(ann);
  });

  it.each([
    { what: "no mail account", accounts: [] as AccountSummary[], setupOpened: 1 },
    { what: "a mail account", accounts: oneAccount, setupOpened: 0 },
  ])("a sign-in with $what stores the user and opens the setup $setupOpened time(s)", async ({ accounts, setupOpened }) => {
    useAccountStore.setState({ accounts });
    const opened = vi.fn();
    const { result } = renderHook(() => useCloudSession(opened));
    await waitFor(() => expect(signInShown(result.current)).toBe(true));
    act(() => result.current.signIn({ ...ann, displayName: "Ann" }));
    await waitFor(() => expect(result.current.user).toEqual(ann));
    expect(signInShown(result.current)).toBe(false);
    expect(JSON.parse((await getSetting("dariv_account"))!)).toEqual(ann);
    expect(opened).toHaveBeenCalledTimes(setupOpened);
  });
});

describe("the release notes at start-up", () => {
  const newest = releaseNotes[0]!;

  function check(signedIn: boolean | null) {
    const shown: (WhatsNew | null)[] = [];
    const hook = renderHook(({ s }) => useWhatsNewCheck(s, (w) => shown.push(w)), { initialProps: { s: signedIn } });
    return { shown, ...hook };
  }
  // The check is done once the host's version has been read; nothing else marks that.
  const settled = () => new Promise((resolve) => setTimeout(resolve, 300));

  it.each([
    { what: "after an update, signed in", seen: "1.31.1", signedIn: true, notes: ["1.31.3", "1.31.2"], stored: "1.31.1" },
    { what: "on the first run, signed in", seen: null, signedIn: true, notes: ["1.31.3"], stored: null },
    { what: "on the first run, nobody signed in", seen: null, signedIn: false, notes: null, stored: null },
    { what: "after an update, nobody signed in", seen: "1.31.1", signedIn: false, notes: null, stored: "1.31.1" },
    { what: "a restart after the notes were seen", seen: "1.31.3", signedIn: true, notes: null, stored: "1.31.3" },
    { what: "a version older than any note", seen: "9.0.0", signedIn: true, notes: null, stored: "1.31.3" },
  ])("$what: shows $notes, leaves the seen version $stored", async ({ seen, signedIn, notes, stored }) => {
    if (seen) localStorage.setItem(SEEN, seen);
    const { shown } = check(signedIn);
    if (notes) await waitFor(() => expect(shown).toHaveLength(1));
    else await settled();
    expect(shown.map((w) => w?.notes.map((n) => n.version))).toEqual(notes ? [notes] : []);
    if (notes) expect(shown[0]?.version).toBe(newest.version);
    expect(localStorage.getItem(SEEN)).toBe(stored);
  });

  it("waits for the session before deciding, then closing stores the version", async () => {
    localStorage.setItem(SEEN, "1.31.2");
    const { shown, rerender, result } = check(null);
    await settled();
    expect(shown).toEqual([]);
    rerender({ s: true });
    await waitFor(() => expect(shown).toHaveLength(1));
    act(() => result.current(shown[0]!.version));
    expect(shown[1]).toBeNull();
    expect(localStorage.getItem(SEEN)).toBe(newest.version);
  });

  it("shows the newest entry when the About panel asks, even when seen", async () => {
    localStorage.setItem(SEEN, newest.version);
    const { shown } = check(true);
    await settled();
    act(() => void window.dispatchEvent(new Event("dariv-open-whatsnew")));
    await waitFor(() => expect(shown).toHaveLength(1));
    expect(shown[0]).toEqual({ notes: [newest], version: newest.version });
  });
});

describe("a new conversation", () => {
  const event: NewMailEvent = {
    threadId: "t-9",
    fromName: "Bea",
    sender: "Bea",
    fromAddress: "bea@example.org",
    subject: "Lunch?",
    at: 1,
  };
  const look = (focused: boolean, hidden: boolean) => {
    vi.spyOn(document, "hasFocus").mockReturnValue(focused);
    vi.spyOn(document, "visibilityState", "get").mockReturnValue(hidden ? "hidden" : "visible");
  };

  it.each([
    { what: "in the background", focused: false, hidden: false, throws: false, toast: false },
    { what: "focused but hidden", focused: true, hidden: true, throws: false, toast: false },
    { what: "focused and shown", focused: true, hidden: false, throws: false, toast: true },
    { what: "focused, with a failing notification queue", focused: true, hidden: false, throws: true, toast: true },
  ])("$what: notification queued, toast $toast", ({ focused, hidden, throws, toast }) => {
    look(focused, hidden);
    queue.throws = throws;
    const target = { accountId: "acc-1", openThread: vi.fn(), archiveThread: vi.fn() };
    announceNewMail(event, target);
    expect(queue.calls).toEqual([["Bea", "Lunch?", "t-9", "acc-1", "bea@example.org"]]);
    const toasts = toastHub.snapshot();
    expect(toasts.map((t) => [t.kind, t.title, t.body, t.fromAddress, t.accountId, t.threadId])).toEqual(
      toast ? [["mail", "Bea", "Lunch?", "bea@example.org", "acc-1", "t-9"]] : [],
    );
    const labels = debugLog.snapshot().map((e) => [e.kind, e.label]);
    expect(labels).toEqual([
      ...(throws ? [["error", "queueNewEmailNotification threw"]] : []),
      ...(toast ? [] : [["notifier", "App not focused — skipped in-app toast"]]),
    ]);
    if (!toast) return;
    toasts[0]!.onClick?.();
    expect(target.openThread).toHaveBeenCalledWith("t-9");
    toasts[0]!.onArchive?.();
    expect(target.archiveThread).toHaveBeenCalledWith("t-9");
  });

  it("offers no archive without an active account", () => {
    look(true, false);
    announceNewMail(event, { accountId: null, openThread: vi.fn(), archiveThread: vi.fn() });
    expect(queue.calls[0]?.[3]).toBe("");
    expect(toastHub.snapshot()[0]?.onArchive).toBeUndefined();
  });
});

// The sign-in replies the screen meets are covered with the screen itself; this keeps one reply
// shape of the peer in view that the session check depends on.
it("reads a refresh without a token as a failure that keeps the user", async () => {
  await setSetting("dariv_account", JSON.stringify(ann));
  localStorage.setItem("dariv_token", "tok-x");
  cloud().answer("POST /refresh", jsonReply({ ok: true }));
  const { result } = renderHook(() => useCloudSession(() => undefined));
  await waitFor(() => expect(cloud().http).toHaveLength(1));
  await waitFor(() => expect(result.current.loading).toBe(false));
  expect(result.current.user).toEqual(ann);
});
