import { cleanup, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { addAllowlistedSender } from "../../core/data/imageAllowlist";
import { getDb } from "../../core/db/database";
import type { Thread } from "../../core/data/threads";
import { clearEmailProvidersForTests, setEmailProviderForTests } from "../../services/emailProviders";
import { useAccountStore } from "../../stores/accountStore";
import { useUiStore } from "../../stores/uiStore";
import { scriptedProvider } from "../../testing/actionTestKit";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { threadRecord } from "../../testing/threadRecords";
import { sql } from "../../testing/threadListSeed";
import { graphFetchMessageBody } from "../../sync/graph/graphMessageFetch";
import { MailLayout } from "./MailLayout";
import { ThreadView } from "./ThreadView";

// Microsoft Graph has no test peer here: the body fetch writes the body as the real one does.
vi.mock("../../sync/graph/graphMessageFetch", () => ({
  graphFetchMessageBody: vi.fn(),
  graphBackfillConversation: vi.fn(async () => 0),
}));
vi.mock("./threadAiServices", async () => (await import("./__fixtures__/aiOff")).aiOff());

const host = useSqliteHost({ migrated: true });
captureConsole();
configure({ asyncUtilTimeout: 10_000 });

const A = "acc";
const T0 = Date.UTC(2025, 4, 6, 9, 0, 0);

interface Seed {
  provider?: string;
  threads: Record<string, { count: number; bodies?: boolean; from?: string; html?: string; labels?: string[]; isRead?: boolean }>;
}

async function seed({ provider = "imap", threads }: Seed): Promise<Record<string, Thread>> {
  await sql("INSERT INTO accounts (id, email, provider) VALUES ($1, 'me@own.se', $2)", [A, provider]);
  const records: Record<string, Thread> = {};
  for (const [id, t] of Object.entries(threads)) {
    await sql("INSERT INTO threads (id, account_id, subject, last_message_at, message_count, is_read) VALUES ($1, $2, 'Offert', $3, $4, $5)", [
      id,
      A,
      T0,
      t.count,
      t.isRead ? 1 : 0,
    ]);
    for (let i = 1; i <= t.count; i += 1) {
      const body = t.bodies === false ? null : (t.html ?? `<p>Text ${i}</p>`);
      await sql(
        `INSERT INTO messages (id, account_id, thread_id, from_address, from_name, to_addresses, subject, snippet, date, body_html, is_read)
         VALUES ($1, $2, $3, $4, 'Åsa', 'me@own.se', 'Offert', $5, $6, $7, $8)`,
        [`${id}-m${i}`, A, id, t.from ?? "asa@kund.se", `Början ${i}`, T0 + i * 60_000, body, t.isRead ? 1 : 0],
      );
    }
    for (const label of t.labels ?? []) await sql("INSERT INTO thread_labels (account_id, thread_id, label_id) VALUES ($1, $2, $3)", [A, id, label]);
    records[id] = threadRecord(id, { accountId: A, subject: "Offert", isRead: !!t.isRead, labelIds: t.labels ?? ["INBOX"], messageCount: t.count });
  }
  return records;
}

const isRead = async (threadId: string) =>
  (await (await getDb()).select<{ is_read: number }>("SELECT is_read FROM threads WHERE id = $1", [threadId]))[0]?.is_read === 1;
const items = () => Array.from(document.querySelectorAll<HTMLElement>("[data-message-id]"));
const shown = async () => waitFor(() => expect(document.querySelector("[data-message-list]")).not.toBeNull());

beforeEach(() => {
  useAccountStore.setState({
    accounts: [{ id: A, email: "me@own.se", displayName: null, avatarUrl: null, isActive: true, provider: "imap" }],
    activeAccountId: A,
  });
  useUiStore.setState({ markAsReadBehavior: "manual", readingPanePosition: "right", emailListWidth: 320 });
  setEmailProviderForTests(A, scriptedProvider());
});
afterEach(() => {
  cleanup();
  clearEmailProvidersForTests();
  vi.useRealTimers();
});

describe("messages of a thread", () => {
  it("shows a single message expanded with its attachments read", async () => {
    const { t1 } = await seed({ threads: { t1: { count: 1 } } });
    await sql(
      "INSERT INTO attachments (id, message_id, account_id, filename, mime_type, size, is_inline, gmail_attachment_id) VALUES ('x1', 't1-m1', $1, 'a.pdf', 'application/pdf', 10, 0, '2')",
      [A],
    );
    render(<ThreadView thread={t1!} />);
    await shown();
    expect(items().map((i) => i.dataset.expanded)).toEqual(["true"]);
    await screen.findByText("1 attachment");
    expect(screen.getByText("1 message in this thread")).toBeTruthy();
  });

  it("opens only the newest of five, oldest first, and opens another by its header", async () => {
    const { t5 } = await seed({ threads: { t5: { count: 5 } } });
    render(<ThreadView thread={t5!} />);
    await shown();
    expect(items().map((i) => i.dataset.messageId)).toEqual(["t5-m1", "t5-m2", "t5-m3", "t5-m4", "t5-m5"]);
    expect(items().map((i) => i.dataset.expanded)).toEqual(["false", "false", "false", "false", "true"]);
    fireEvent.click(items()[1]!.querySelector("button")!);
    expect(items()[1]!.dataset.expanded).toBe("true");
    expect(screen.getByText("5 messages in this thread")).toBeTruthy();
  });

  it("tints every message of a thread labelled SPAM and no other", async () => {
    const { spam, ham } = await seed({ threads: { spam: { count: 2, labels: ["SPAM"] }, ham: { count: 1 } } });
    const view = render(<ThreadView thread={spam!} />);
    await shown();
    expect(items().map((i) => i.style.backgroundColor)).toEqual(["rgba(239, 68, 68, 0.08)", "rgba(239, 68, 68, 0.08)"]);
    view.rerender(<ThreadView key="ham" thread={ham!} />);
    await waitFor(() => expect(items().map((i) => i.dataset.messageId)).toEqual(["ham-m1"]));
    expect(items()[0]!.style.backgroundColor).toBe("");
  });

  it("recognises an allow-listed sender whose address is stored with capitals", async () => {
    const remote = '<p>Hej</p><img src="https://cdn.kund.se/logo.png">';
    const { caps, other } = await seed({
      threads: { caps: { count: 1, from: "Asa.Berg@Kund.SE", html: remote }, other: { count: 1, from: "bo@kund.se", html: remote } },
    });
    await addAllowlistedSender(A, "asa.berg@kund.se");
    const view = render(<ThreadView thread={other!} />);
    await shown();
    await waitFor(() => expect(document.querySelector(".message-body-notice")).not.toBeNull());
    view.rerender(<ThreadView key="caps" thread={caps!} />);
    await waitFor(() => expect(items().map((i) => i.dataset.messageId)).toEqual(["caps-m1"]));
    await waitFor(() => expect(document.querySelector("iframe")).not.toBeNull());
    await new Promise((r) => setTimeout(r, 200));
    expect(document.querySelector(".message-body-notice")).toBeNull();
  });
});

describe("marking read", () => {
  it.each([
    ["instant", true],
    ["manual", false],
  ] as const)("%s", async (behavior, expected) => {
    useUiStore.setState({ markAsReadBehavior: behavior });
    const { t1 } = await seed({ threads: { t1: { count: 2 } } });
    render(<ThreadView thread={t1!} />);
    await shown();
    await new Promise((r) => setTimeout(r, 300));
    expect(await isRead("t1")).toBe(expected);
  });

  it("2s: a thread left within two seconds stays unread, the next is marked after its two seconds", async () => {
    useUiStore.setState({ markAsReadBehavior: "2s" });
    const { first, second } = await seed({ threads: { first: { count: 1 }, second: { count: 1 } } });
    const view = render(<ThreadView thread={first!} />);
    await shown();
    await new Promise((r) => setTimeout(r, 500));
    view.rerender(<ThreadView thread={second!} />);
    await waitFor(() => expect(items().map((i) => i.dataset.messageId)).toEqual(["second-m1"]));
    expect(await isRead("second")).toBe(false);
    await waitFor(async () => expect(await isRead("second")).toBe(true), { timeout: 15_000 });
    expect(await isRead("first")).toBe(false);
  });
});

describe("message focus by arrow keys", () => {
  it.each([
    ["hidden", ["t3-m1", "t3-m2", "t3-m3", "t3-m3"]],
    ["right", [null, null, null, null]],
  ] as const)("pane %s", async (position, expected) => {
    useUiStore.setState({ readingPanePosition: position });
    const { t3 } = await seed({ threads: { t3: { count: 3 } } });
    render(<ThreadView thread={t3!} />);
    await shown();
    const focused: Array<string | null> = [];
    for (let i = 0; i < 4; i += 1) {
      fireEvent.keyDown(window, { key: "ArrowDown" });
      focused.push(items().find((m) => m.className.includes("ring-accent"))?.dataset.messageId ?? null);
    }
    expect(focused).toEqual(expected);
  });
});

describe("bodies fetched while the thread is open", () => {
  it("fetches seven Microsoft 365 bodies five then two, reading the thread again after each group", async () => {
    const { t7 } = await seed({ provider: "office365_api", threads: { t7: { count: 7, bodies: false } } });
    const started: string[][] = [[]];
    const release: Array<() => void> = [];
    vi.mocked(graphFetchMessageBody).mockImplementation(async (_account, id) => {
      started[started.length - 1]!.push(id);
      await new Promise<void>((resolve) => release.push(resolve));
      await sql("UPDATE messages SET body_html = $1 WHERE id = $2", [`<p>Hämtad ${id}</p>`, id]);
      // The view reads the stored body again; what the fetch answers is not looked at.
      return {} as Awaited<ReturnType<typeof graphFetchMessageBody>>;
    });
    const reads = () => host().calls.filter((c) => c.name === "plugin:sql|select" && String(c.args.query).includes("ORDER BY date ASC")).length;
    render(<ThreadView thread={t7!} />);
    await shown();
    expect(screen.getAllByText("Laddar mailinnehåll...")).toHaveLength(1);
    await waitFor(() => expect(started[0]).toHaveLength(5));
    const readsBefore = reads();
    started.push([]);
    release.splice(0).forEach((r) => r());
    await waitFor(() => expect(started[1]).toHaveLength(2));
    expect(reads()).toBe(readsBefore + 1);
    release.splice(0).forEach((r) => r());
    await waitFor(() => expect(reads()).toBe(readsBefore + 2));
    expect(started).toEqual([["t7-m1", "t7-m2", "t7-m3", "t7-m4", "t7-m5"], ["t7-m6", "t7-m7"]]);
    await waitFor(() => expect(screen.queryByText("Laddar mailinnehåll...")).toBeNull());
  });

  it("fetches a Gmail message's body through the provider and stores it", async () => {
    const { g1 } = await seed({ provider: "gmail_api", threads: { g1: { count: 1, bodies: false } } });
    const provider = scriptedProvider({ fetchMessage: async () => ({ bodyHtml: "<p>Från Gmail</p>", bodyText: "Från Gmail" }) as never });
    setEmailProviderForTests(A, provider);
    render(<ThreadView thread={g1!} />);
    await shown();
    await waitFor(() => expect(screen.queryByText("Laddar mailinnehåll...")).toBeNull());
    expect(provider.calls.filter((c) => c.method === "fetchMessage").map((c) => c.args)).toEqual([["g1-m1"]]);
    const [row] = await (await getDb()).select<{ body_html: string }>("SELECT body_html FROM messages WHERE id = 'g1-m1'");
    expect(row!.body_html).toBe("<p>Från Gmail</p>");
  });
});

describe("the mail layout's divider", () => {
  const storedWidth = async () =>
    (await (await getDb()).select<{ value: string }>("SELECT value FROM settings WHERE key = 'email_list_width'"))[0]?.value;

  it.each([
    ["beyond the maximum", 900, "800"],
    ["below the minimum", -300, "240"],
    ["within the range", 80, "400"],
  ])("dragged %s stores the clamped width", async (_, travel, expected) => {
    render(<MailLayout />);
    const divider = document.querySelector("[data-list-divider]")!;
    const pane = document.querySelector<HTMLElement>("[data-email-list-pane]")!;
    fireEvent.mouseDown(divider, { clientX: 320 });
    fireEvent.mouseMove(window, { clientX: 320 + travel });
    expect(pane.style.width).toBe(`${expected}px`);
    fireEvent.mouseUp(window);
    await waitFor(async () => expect(await storedWidth()).toBe(expected));
    expect(document.body.style.cursor).toBe("");
  });

  it.each([
    ["bottom", "bottom", true],
    ["hidden", "hidden", false],
  ] as const)("%s: list %s, reading pane mounted %s", (position, layout, pane) => {
    useUiStore.setState({ readingPanePosition: position });
    render(<MailLayout />);
    expect(document.querySelector(`[data-mail-layout="${layout}"]`)).not.toBeNull();
    expect(screen.queryByText("Select an email to read") !== null).toBe(pane);
  });
});

