/**
 * The earlier thread view on an IMAP account at the Dovecot peer through `dariv-hostd`: bodies of
 * header-only messages fetched as the thread opens, the action bar's triage and the move dialog
 * changing the server's messages, and an attachment saved with the server's bytes. The save
 * dialog answers as a user would.
 */
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { cleanup, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { contactIndexingIdle } from "../../core/data/messages";
import { batchExecute } from "../../core/db/batchExecute";
import { setQueueEnvironmentForTests } from "../../core/queue/environment";
import { clearAllProviders, getEmailProvider } from "../../services/emailProviders";
import { useAccountStore } from "../../stores/accountStore";
import { useLabelStore } from "../../stores/labelStore";
import { useThreadStore } from "../../stores/threadStore";
import { useUiStore } from "../../stores/uiStore";
import { fetchImapFlags, getImapFolderStatus } from "../../sync/imap/imapCommands";
import { mailWithAttachments } from "../../testing/attachmentMail";
import { useDbPeer } from "../../testing/dbPeers";
import { imapConfigOf, imapPeersUnavailable, peerAccountStatement, startDovecotPeer, type DovecotPeer, type LayoutMessage } from "../../testing/dovecotPeer";
import { captureConsole } from "../../testing/harness";
import { threadRecord } from "../../testing/threadRecords";
import { userAndHostd, type UserAndHost } from "../../testing/userAndHost";
import { AttachmentList } from "./AttachmentViews";
import { ThreadView } from "./ThreadView";
import { MoveDialog } from "../menus/MoveDialog";

vi.mock("../../sync/syncManager", () => ({ triggerSync: vi.fn(() => Promise.resolve()) }));
vi.mock("./threadAiServices", async () => (await import("./__fixtures__/aiOff")).aiOff());
vi.setConfig({ testTimeout: 120_000, hookTimeout: 120_000 });
configure({ asyncUtilTimeout: 30_000 });

const unavailable = imapPeersUnavailable();
const ACC = "acc-thread";
const T0 = Date.UTC(2025, 4, 6, 9, 0, 0);
const ZIP = Buffer.from([0x50, 0x4b, 0x05, 0x06, ...new Array<number>(18).fill(0), 0x2b, 0xff]);

/** UIDs of INBOX in layout order; each case works on its own messages. */
const UID = { bodyA: 1, bodyB: 2, archive: 3, trash: 4, spam: 5, read: 6, star: 7, move: 8, zip: 9 } as const;

const plain = (uid: number, seen = true): LayoutMessage => ({
  text: [
    "From: Åsa Öberg <asa@example.se>",
    "To: Bo Ek <bo@example.se>",
    `Subject: Brev ${uid}`,
    `Message-ID: <m${uid}@example.se>`,
    "Date: Tue, 06 May 2025 09:00:00 +0000",
    "Content-Type: text/plain; charset=utf-8",
    "Content-Transfer-Encoding: 8bit",
    "",
    `Brödtext nummer ${uid}.`,
    "",
  ].join("\r\n"),
  flags: seen ? ["\\Seen"] : [],
});

const inbox = [
  ...[UID.bodyA, UID.bodyB, UID.archive, UID.trash, UID.spam].map((uid) => plain(uid)),
  plain(UID.read, false),
  ...[UID.star, UID.move].map((uid) => plain(uid)),
  { text: mailWithAttachments("Arkiv", [{ name: "../../arkiv.zip", type: "application/zip", bytes: ZIP }]) },
];

describe.skipIf(!!unavailable)("the earlier thread view against Dovecot", () => {
  let dovecot: DovecotPeer | undefined;
  let runtime = "";
  let bridge: UserAndHost;
  captureConsole();

  beforeAll(async () => {
    runtime = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), "dariv-run-")));
    dovecot = await startDovecotPeer(["--messages", "0"], {
      folders: [{ name: "INBOX", messages: inbox }, { name: "Archive" }, { name: "Trash" }, { name: "Junk" }, { name: "Kunder" }],
    });
  });
  afterAll(async () => {
    await dovecot?.stop();
    fs.rmSync(runtime, { recursive: true, force: true });
  });

  const db = useDbPeer(userAndHostd(() => runtime, (b) => (bridge = b)), contactIndexingIdle);

  const config = () => imapConfigOf(dovecot!);
  const idOf = (uid: number) => `imap-${ACC}-INBOX-${uid}`;
  const inInbox = async (uid: number) => (await fetchImapFlags(config(), "INBOX", [uid])).length === 1;
  const count = async (folder: string) => (await getImapFolderStatus(config(), folder)).exists;

  /** A thread as the sync stores it: headers only, unless `body` is given. */
  async function storedThread(threadId: string, uids: number[], unread = false, body: string | null = null) {
    await batchExecute([
      {
        sql: "INSERT INTO threads (id, account_id, subject, last_message_at, message_count, is_read) VALUES ($1, $2, 'Brev', $3, $4, $5)",
        params: [threadId, ACC, T0, uids.length, unread ? 0 : 1],
      },
      { sql: "INSERT INTO thread_labels (account_id, thread_id, label_id) VALUES ($1, $2, 'INBOX')", params: [ACC, threadId] },
      ...uids.map((uid) => ({
        sql: `INSERT INTO messages (id, account_id, thread_id, from_address, from_name, subject, snippet, date, is_read, message_id_header, imap_uid, imap_folder, body_text)
              VALUES ($1, $2, $3, 'asa@example.se', 'Åsa Öberg', 'Brev', 'Början', $4, $5, $6, $7, 'INBOX', $8)`,
        params: [idOf(uid), ACC, threadId, T0 + uid * 60_000, unread ? 0 : 1, `<m${uid}@example.se>`, uid, body],
      })),
    ]);
    const thread = threadRecord(threadId, { accountId: ACC, subject: "Brev", isRead: !unread, messageCount: uids.length });
    useThreadStore.getState().setThreads([thread]);
    return thread;
  }

  beforeEach(async () => {
    clearAllProviders();
    setQueueEnvironmentForTests({ isOnline: () => true });
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    const d = dovecot!;
    await batchExecute([peerAccountStatement(ACC, "bo@example.se", d, d.plain)]);
    useAccountStore.setState({
      accounts: [{ id: ACC, email: "bo@example.se", displayName: null, avatarUrl: null, isActive: true, provider: "imap" }],
      activeAccountId: ACC,
    });
    useUiStore.setState({ markAsReadBehavior: "manual", contactSidebarVisible: false });
  });
  afterEach(cleanup);

  it("fetches the bodies of header-only messages from the server as the thread opens", async () => {
    const thread = await storedThread("t-body", [UID.bodyA, UID.bodyB]);
    render(<ThreadView thread={thread} />);
    await waitFor(() => expect(document.querySelector("[data-message-list]")).not.toBeNull());
    // The loading line is not there before the fetch starts either: wait for the fetches themselves.
    await waitFor(() =>
      expect(bridge.calls.filter((c) => c.name === "imap_fetch_message_body").map((c) => (c.args as { uid: number }).uid).sort()).toEqual([1, 2]),
    );
    await waitFor(() => expect(screen.queryByText("Laddar mailinnehåll...")).toBeNull());
    const frame = document.querySelector<HTMLIFrameElement>("[data-message-id] iframe")!;
    await waitFor(() => expect(frame.contentDocument?.body.textContent).toContain(`Brödtext nummer ${UID.bodyB}.`));
  });

  it.each([
    ["Archive (e)", UID.archive, "Archive"],
    ["Delete (#)", UID.trash, "Trash"],
    ["Report Spam (!)", UID.spam, "Junk"],
  ] as const)("%s moves the message on the server", async (title, uid, folder) => {
    // With its body stored, so that no fetch outlives the case.
    const thread = await storedThread(`t-${uid}`, [uid], false, "Brödtext");
    const before = await count(folder);
    render(<ThreadView thread={thread} />);
    fireEvent.click(await screen.findByTitle(title));
    await waitFor(async () => expect(await inInbox(uid)).toBe(false));
    expect(await count(folder)).toBe(before + 1);
  });

  it.each([
    ["Mark read", UID.read, true, { is_read: true, is_starred: false }],
    ["Star (s)", UID.star, false, { is_read: true, is_starred: true }],
  ] as const)("%s sets the flag on the server", async (title, uid, unread, flags) => {
    const thread = await storedThread(`t-${uid}`, [uid], unread, "Brödtext");
    render(<ThreadView thread={thread} />);
    fireEvent.click(await screen.findByTitle(title));
    await waitFor(async () => expect(await fetchImapFlags(config(), "INBOX", [uid])).toEqual([{ uid, ...flags }]));
  });

  it("the move dialog moves the thread into the chosen folder", async () => {
    await storedThread("t-move", [UID.move]);
    useLabelStore.setState({ labels: [{ id: "folder-Kunder", accountId: ACC, name: "Kunder", type: "user", colorBg: null, colorFg: null, sortOrder: 0 } as never] });
    const before = await count("Kunder");
    render(<MoveDialog isOpen threadIds={["t-move"]} onClose={() => undefined} />);
    fireEvent.click(screen.getByText("Kunder"));
    await waitFor(async () => expect(await inInbox(UID.move)).toBe(false));
    expect(await count("Kunder")).toBe(before + 1);
  });

  it("a ZIP offers no preview and saves the server's bytes under its cleaned name at the chosen path", async () => {
    const messageId = idOf(UID.zip);
    const parsed = await (await getEmailProvider(ACC)).fetchMessage(messageId);
    const zip = parsed.attachments[0]!;
    const row = {
      id: "att-zip", message_id: messageId, account_id: ACC, filename: zip.filename, mime_type: zip.mimeType, size: zip.size,
      gmail_attachment_id: zip.gmailAttachmentId, content_id: null, is_inline: 0, local_path: null, cached_at: null, cache_size: null, imap_part_id: null,
    };
    // The host lets a page write where a real dialog was answered; the data folder stands in for that.
    const chosen = path.join(db().dataDir, "sparat.zip");
    bridge.user.handle("plugin:dialog|save", () => chosen);
    render(<AttachmentList accountId={ACC} messageId={messageId} attachments={[row]} referencedCids={new Set()} />);
    fireEvent.click(screen.getByText(zip.filename));
    expect(screen.getByText("Preview not available for this file type")).toBeTruthy();
    fireEvent.click(screen.getByText("Download"));
    await waitFor(() => expect(bridge.user.calls.map((c) => c.name)).toContain("plugin:dialog|save"));
    await waitFor(() => expect(fs.existsSync(chosen) && fs.readFileSync(chosen).equals(ZIP)).toBe(true));
    expect(bridge.user.calls.map((c) => c.args)).toEqual([{ defaultPath: "arkiv.zip", filters: [{ name: "All Files", extensions: ["*"] }] }]);
    expect(bridge.calls.filter((c) => c.name === "imap_fetch_attachment")).toHaveLength(1);
  });
});
