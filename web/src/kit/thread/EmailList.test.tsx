/**
 * The earlier mail list and its search bar on the real schema through dariv-hostd: paging,
 * bundles and held threads, a smart folder that arrives late, the selection, reloads, drafts, and
 * searches from typing to the two result sections.
 */
import { act, cleanup, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { insertAccount } from "../../core/accounts/accounts";
import { batchExecute, type BatchStatement } from "../../core/db/batchExecute";
import { getDb } from "../../core/db/database";
import { setSearchClockForTests } from "../../core/search/clock";
import { clearEmailProvidersForTests, setEmailProviderForTests } from "../../services/emailProviders";
import { useAccountStore } from "../../stores/accountStore";
import { useComposerStore } from "../../stores/composerStore";
import { useSmartFolderStore } from "../../stores/smartFolderStore";
import { registerThreadNavigation } from "../../stores/threadNavigation";
import { useThreadStore } from "../../stores/threadStore";
import { useUiStore } from "../../stores/uiStore";
import { GmailClient } from "../../services/google/gmailClient";
import { GmailProvider } from "../../services/google/gmailProvider";
import { labelsOf, scriptedProvider } from "../../testing/actionTestKit";
import { useGmailPeer, useGoogleOrigins } from "../../testing/gmailPeer";
import { migratedHostd, useDbPeer } from "../../testing/dbPeers";
import { captureConsole } from "../../testing/harness";
import { EmailList, RELOAD_DEBOUNCE_MS } from "./EmailList";
import { loadThreadPage, SEARCH_DEBOUNCE_MS, THREAD_PAGE_SIZE } from "./emailListData";

// A loaded two-core machine can take seconds for one host round trip.
vi.setConfig({ testTimeout: 60_000 });
configure({ asyncUtilTimeout: 30_000 });

const NOW = Date.parse("2026-03-10T10:00:00Z");

interface SeedThread {
  id: string;
  labels?: string[];
  read?: boolean;
  at?: number;
  subject?: string;
  category?: string;
  to?: string;
  body?: string;
}

function threadStatements(t: SeedThread, index: number): BatchStatement[] {
  const at = t.at ?? NOW - index * 60_000;
  const subject = t.subject ?? `Thread ${t.id}`;
  const out: BatchStatement[] = [
    {
      sql: "INSERT INTO threads (id, account_id, subject, snippet, last_message_at, message_count, is_read) VALUES ($1, 'a1', $2, 'snippet', $3, 1, $4)",
      params: [t.id, subject, at, t.read ? 1 : 0],
    },
    {
      sql: "INSERT INTO messages (id, account_id, thread_id, from_address, from_name, to_addresses, subject, snippet, body_html, date, is_read) VALUES ($1, 'a1', $2, 'sender@example.org', 'Sender', $3, $4, 'snippet', $5, $6, $7)",
      params: [`${t.id}-m`, t.id, t.to ?? "me@example.org", subject, t.body ?? "<p>body</p>", at, t.read ? 1 : 0],
    },
  ];
  for (const label of t.labels ?? ["INBOX"])
    out.push({ sql: "INSERT INTO thread_labels (account_id, thread_id, label_id) VALUES ('a1', $1, $2)", params: [t.id, label] });
  if (t.category)
    out.push({ sql: "INSERT INTO thread_categories (account_id, thread_id, category) VALUES ('a1', $1, $2)", params: [t.id, t.category] });
  return out;
}

const seedThreads = (threads: SeedThread[]) => batchExecute(threads.flatMap(threadStatements));
const many = (n: number, prefix = "t", extra: Partial<SeedThread> = {}) => Array.from({ length: n }, (_, i) => ({ id: `${prefix}${i + 1}`, ...extra }));

// The route as the list sees it, changeable by a test.
let route = { view: "inbox", category: "Primary", threadId: null as string | null };
const listeners = new Set<() => void>();

const rowIds = () => [...document.querySelectorAll("[data-list-body] [data-thread-id]")].map((e) => e.getAttribute("data-thread-id"));
const count = () => document.querySelector("[data-list-count]")?.textContent;
const searchBox = () => screen.getByPlaceholderText("Search... (Enter to search)") as HTMLInputElement;

const gmail = useGmailPeer();

describe("the earlier mail list on dariv-hostd", () => {
  useDbPeer(migratedHostd);
  captureConsole();
  const opened: string[] = [];

  beforeEach(async () => {
    opened.length = 0;
    route = { view: "inbox", category: "Primary", threadId: null };
    registerThreadNavigation({
      getCurrentThreadId: () => route.threadId,
      getCurrentView: () => route.view,
      getCurrentCategory: () => route.category,
      openThread: (id) => opened.push(id),
      navigateToView: () => undefined,
      subscribe: (l) => {
        listeners.add(l);
        return () => listeners.delete(l);
      },
    });
    await insertAccount({ id: "a1", email: "me@example.org", provider: "imap" });
    useAccountStore.setState({
      accounts: [{ id: "a1", email: "me@example.org", displayName: null, avatarUrl: null, isActive: true, provider: "imap" }],
      activeAccountId: "a1",
    });
    useUiStore.setState({ readFilter: "all", inboxViewMode: "unified" });
    useThreadStore.setState({ threads: [], threadMap: new Map(), selectedThreadIds: new Set(), isLoading: false });
    useThreadStore.getState().clearSearch();
    useSmartFolderStore.setState({ folders: [] });
    useComposerStore.getState().closeComposer();
    setSearchClockForTests(() => NOW);
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    registerThreadNavigation(null);
    clearEmailProvidersForTests();
    setSearchClockForTests(null);
    vi.unstubAllEnvs();
  });

  it("pages exactly 50 threads: the first page says there may be more, the next is empty and ends it", async () => {
    await seedThreads(many(50));
    const first = await loadThreadPage({ accountId: "a1", view: "inbox" });
    expect([first.threads.length, first.hasMore]).toEqual([THREAD_PAGE_SIZE, true]);
    expect(first.threads[0]?.labelIds).toEqual(["INBOX"]);
    const next = await loadThreadPage({ accountId: "a1", view: "inbox", offset: 50 });
    expect([next.threads.length, next.hasMore]).toEqual([0, false]);

    render(<EmailList />);
    await waitFor(() => expect(count()).toBe("50 conversations"));
    expect(rowIds()).toHaveLength(50);
    expect(screen.queryByText("All conversations loaded")).toBeNull();
  });

  it("hides bundled and held threads from the unified inbox's rows but counts them, and lists a bundle's when opened", async () => {
    await seedThreads([{ id: "p1" }, { id: "promo1", category: "Promotions" }, { id: "promo2", category: "Promotions" }, { id: "held" }]);
    await batchExecute([
      { sql: "INSERT INTO bundle_rules (id, account_id, category, is_bundled) VALUES ('r1', 'a1', 'Promotions', 1)", params: [] },
      { sql: "INSERT INTO bundled_threads (account_id, thread_id, category, held_until) VALUES ('a1', 'held', 'Primary', 4102444800)", params: [] },
    ]);
    render(<EmailList />);
    await waitFor(() => expect(document.querySelector("[data-bundle=Promotions]")).not.toBeNull());
    // The categories that hide a bundle's rows come with the metadata of the loaded page, which
    // may arrive a load after the bundle's header.
    await waitFor(() => expect(rowIds()).toEqual(["p1"]));
    expect(count()).toBe("4 conversations");
    fireEvent.click(document.querySelector("[data-bundle=Promotions] button")!);
    expect(rowIds()).toEqual(["promo1", "promo2", "p1"]);
  });

  it("shows a smart folder that is not loaded yet as empty, then its hits once the folders arrive", async () => {
    await seedThreads([{ id: "f1", subject: "Quarterly invoice" }, { id: "f2", subject: "Lunch" }]);
    route = { view: "smart-folder:sf1", category: "Primary", threadId: null };
    render(<EmailList />);
    await waitFor(() => expect(count()).toBe("0 conversations"));
    expect(document.querySelector("[data-list-title]")?.textContent).toBe("Smart Folder");
    act(() =>
      useSmartFolderStore.setState({
        folders: [{ id: "sf1", accountId: "a1", name: "Invoices", query: "invoice", icon: "Search", color: null, isDefault: false, sortOrder: 0 }],
      }),
    );
    await waitFor(() => expect(rowIds()).toEqual(["f1"]));
    expect(document.querySelector("[data-list-title]")?.textContent).toBe("Invoices");
  });

  it("selects only the rows the read filter shows, and archives only those", async () => {
    setEmailProviderForTests("a1", scriptedProvider());
    await seedThreads([{ id: "u1" }, { id: "r1", read: true }, { id: "u2" }]);
    useUiStore.setState({ readFilter: "unread" });
    render(<EmailList />);
    await waitFor(() => expect(rowIds()).toEqual(["u1", "u2"]));
    act(() => useThreadStore.getState().toggleThreadSelection("u1"));
    fireEvent.click(screen.getByText("Select all"));
    expect([...useThreadStore.getState().selectedThreadIds].sort()).toEqual(["u1", "u2"]);
    expect(screen.queryByText("Select all")).toBeNull();
    fireEvent.click(screen.getByTitle("Archive selected"));
    await waitFor(async () => expect([await labelsOf("u1"), await labelsOf("u2")]).toEqual([[], []]));
    expect(await labelsOf("r1")).toEqual(["INBOX"]);
    expect(useThreadStore.getState().threads.map((t) => t.id)).toEqual(["r1"]);
  });

  it("reloads once for a burst of sync reports, and not at all while a search is shown", async () => {
    await seedThreads([{ id: "a" }]);
    render(<EmailList />);
    await waitFor(() => expect(rowIds()).toEqual(["a"]));
    await seedThreads([{ id: "b", at: NOW + 1000 }]);
    act(() => useThreadStore.getState().setSearch("zzz", new Set()));
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    act(() => {
      window.dispatchEvent(new Event("dariv-sync-done"));
      vi.advanceTimersByTime(RELOAD_DEBOUNCE_MS * 2);
    });
    vi.useRealTimers();
    act(() => useThreadStore.getState().clearSearch());
    expect(rowIds()).toEqual(["a"]);
    act(() => {
      window.dispatchEvent(new Event("dariv-sync-done"));
      window.dispatchEvent(new Event("dariv-sync-done"));
    });
    await waitFor(() => expect(rowIds()).toEqual(["b", "a"]));
  });

  it("opens a draft in the composer with its recipients and id instead of opening the thread", async () => {
    await seedThreads([{ id: "d1", labels: ["DRAFT"], to: "ann@example.org, , bo@example.org", subject: "Plan", body: "<p>Draft body</p>" }]);
    route = { view: "drafts", category: "Primary", threadId: null };
    render(<EmailList />);
    await waitFor(() => expect(rowIds()).toEqual(["d1"]));
    fireEvent.click(document.querySelector("[data-thread-id=d1] [role], [data-thread-id=d1] > *")!);
    await waitFor(() => expect(useComposerStore.getState().isOpen).toBe(true));
    const composer = useComposerStore.getState();
    expect([composer.mode, composer.to, composer.subject, composer.bodyHtml, composer.threadId, composer.draftId]).toEqual([
      "new",
      ["ann@example.org", "bo@example.org"],
      "Plan",
      "<p>Draft body</p>",
      "d1",
      "d1-m",
    ]);
    expect(opened).toEqual([]);
  });

  it("opens a Gmail draft under the id Gmail gave the draft, or under none once Gmail no longer holds it", async () => {
    gmail().reset();
    useGoogleOrigins(gmail());
    const tokens = gmail().auth.newTokens();
    const provider = new GmailProvider("a1", new GmailClient("a1", "client-1", { ...tokens, expiresAt: 4_000_000_000 }));
    setEmailProviderForTests("a1", provider);
    useAccountStore.setState({
      accounts: [{ id: "a1", email: "me@example.org", displayName: null, avatarUrl: null, isActive: true, provider: "gmail_api" }],
    });
    const raw = Buffer.from("From: me@example.org\r\nTo: ann@example.org\r\nSubject: Plan\r\n\r\nText").toString("base64url");
    const { draftId } = await provider.createDraft(raw);
    const [stored] = [...gmail().drafts.values()];
    const messageId = stored!.messageId;
    const threadId = gmail().messages.get(messageId)!.threadId;
    expect(draftId).not.toBe(messageId);
    await seedThreads([{ id: threadId, labels: ["DRAFT"], subject: "Plan" }]);
    await batchExecute([{ sql: "UPDATE messages SET id = $1 WHERE thread_id = $2", params: [messageId, threadId] }]);
    route = { view: "drafts", category: "Primary", threadId: null };
    render(<EmailList />);
    await waitFor(() => expect(rowIds()).toEqual([threadId]));
    const click = () => fireEvent.click(document.querySelector(`[data-thread-id="${threadId}"] > *`)!);
    click();
    await waitFor(() => expect(useComposerStore.getState().isOpen).toBe(true));
    expect(useComposerStore.getState().draftId).toBe(draftId);

    act(() => useComposerStore.getState().closeComposer());
    await provider.deleteDraft(draftId);
    click();
    await waitFor(() => expect(useComposerStore.getState().isOpen).toBe(true));
    expect(useComposerStore.getState().draftId ?? null).toBeNull();
  });

  describe("searching", () => {
    it("runs nothing for two characters, waits 500 ms for three, and runs Enter at once", async () => {
      await seedThreads([{ id: "s1", subject: "Invoice April" }]);
      render(<EmailList />);
      await waitFor(() => expect(rowIds()).toEqual(["s1"]));
      vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
      fireEvent.change(searchBox(), { target: { value: "in" } });
      fireEvent.keyDown(searchBox(), { key: "Enter" });
      act(() => vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS * 2));
      expect(useThreadStore.getState().searchThreadIds).toBeNull();
      fireEvent.change(searchBox(), { target: { value: "inv" } });
      act(() => vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS - 1));
      expect(useThreadStore.getState().searchThreadIds).toBeNull();
      fireEvent.keyDown(searchBox(), { key: "Enter" });
      expect(useThreadStore.getState().searchThreadIds).not.toBeNull();
      expect(useThreadStore.getState().isSearching).toBe(true);
      vi.useRealTimers();
      await waitFor(() => expect(useThreadStore.getState().isSearching).toBe(false));
    });

    it("reads unloaded hit threads by id, counts two hits of a thread once, and splits seven into five and two", async () => {
      // Loaded: the newest 50 inbox threads; the hits lie in archived threads the list never loaded.
      await seedThreads([...many(50, "x"), ...Array.from({ length: 7 }, (_, i) => ({ id: `h${i + 1}`, labels: [], subject: `Report ${i + 1}`, at: NOW - 10_000_000 - i * 1000 }))]);
      await batchExecute([
        { sql: "INSERT INTO messages (id, account_id, thread_id, from_address, subject, date) VALUES ('h1-m2', 'a1', 'h1', 'x@example.org', 'Report again', $1)", params: [NOW - 20_000_000] },
      ]);
      render(<EmailList />);
      await waitFor(() => expect(rowIds()).toHaveLength(50));
      fireEvent.change(searchBox(), { target: { value: "report" } });
      fireEvent.keyDown(searchBox(), { key: "Enter" });
      await waitFor(() => expect(document.querySelector("[data-search-section=rest]")).not.toBeNull());
      const state = useThreadStore.getState();
      expect(state.searchThreadIds?.size).toBe(7);
      expect(state.searchResultThreads.map((t) => t.id).sort()).toEqual(["h1", "h2", "h3", "h4", "h5", "h6", "h7"]);
      expect(count()).toBe("7 conversations");
      const ids = rowIds();
      expect(ids).toHaveLength(7);
      expect(ids.slice(5)).toEqual(
        ids
          .slice(5)
          .map((id) => state.searchResultThreads.find((t) => t.id === id)!)
          .sort((a, b) => b.lastMessageAt - a.lastMessageAt)
          .map((t) => t.id),
      );
      expect(screen.getByText("Bästa resultat")).toBeTruthy();
      expect(screen.getByText("Alla resultat")).toBeTruthy();
    });

    it("keeps the typed text and the list after a failed search, and logs it", async () => {
      // The hit lies in a thread the list has not loaded, whose row cannot be read.
      await seedThreads([{ id: "k1" }, { id: "k2", labels: [], subject: "Anything else" }]);
      render(<EmailList />);
      await waitFor(() => expect(rowIds()).toEqual(["k1"]));
      const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
      await (await getDb()).execute("ALTER TABLE threads RENAME TO threads_away", []);
      fireEvent.change(searchBox(), { target: { value: "anything" } });
      fireEvent.keyDown(searchBox(), { key: "Enter" });
      await waitFor(() => expect(useThreadStore.getState().isSearching).toBe(false));
      await (await getDb()).execute("ALTER TABLE threads_away RENAME TO threads", []);
      expect(searchBox().value).toBe("anything");
      expect(useThreadStore.getState().searchThreadIds).toBeNull();
      expect(rowIds()).toEqual(["k1"]);
      expect(errors.mock.calls.some((c) => c[0] === "Failed to search:")).toBe(true);
      errors.mockRestore();
    });

    it("tells a running search from one that found nothing", async () => {
      await seedThreads([{ id: "n1" }]);
      render(<EmailList />);
      await waitFor(() => expect(rowIds()).toEqual(["n1"]));
      act(() => {
        useThreadStore.getState().setSearch("nothing", new Set());
        useThreadStore.getState().setSearching(true);
      });
      expect(screen.getByText("Söker...")).toBeTruthy();
      act(() => useThreadStore.getState().setSearching(false));
      expect(screen.getByText("No results found")).toBeTruthy();
    });
  });
});
