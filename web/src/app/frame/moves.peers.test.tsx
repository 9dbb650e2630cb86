/**
 * Folders made from the move dialog and threads moved into them, on the real stack: `dariv-hostd`
 * with its database and IMAP commands, the Dovecot peer through the IMAP provider, and the Graph
 * peer through the Graph provider. Each case is judged by what the server holds afterwards.
 */
import { act, renderHook } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { insertAccount } from "../../core/accounts/accounts";
import { resetUndoStackForTests, undoStack } from "../../core/actions/undoStack";
import { backgroundSettledForTests } from "../../core/backgroundWork";
import { batchExecute } from "../../core/db/batchExecute";
import { getDb } from "../../core/db/database";
import { contactIndexingIdle } from "../../core/data/messages";
import { getLabel } from "../../core/data/labels";
import { resetRecentArchivesForTests } from "../../core/data/recentArchives";
import { setQueueEnvironmentForTests } from "../../core/queue/environment";
import { toastHub } from "../../core/toastHub";
import { clearEmailProvidersForTests } from "../../services/emailProviders";
import { setGraphClockForTests } from "../../services/graph/graphClient";
import { useAccountStore } from "../../stores/accountStore";
import { graphInitialSync, setGraphSyncClockForTests } from "../../sync/graph/graphSync";
import { fetchImapMessages, listImapFolders, searchImapFolder } from "../../sync/imap/imapCommands";
import { imapInitialSync } from "../../sync/imap/imapSync";
import { setSyncClockForTests } from "../../sync/imap/imapSyncShared";
import { migratedHostd, useDbPeer } from "../../testing/dbPeers";
import { imapConfigOf, imapPeersUnavailable, peerAccountStatement, startDovecotPeer, type DovecotPeer } from "../../testing/dovecotPeer";
import { tokenFor, useGraphPeer, useGraphRoots } from "../../testing/graphPeer";
import { captureConsole } from "../../testing/harness";
import { hostdMissing } from "../../testing/hostdBridge";
import { useThreadActions } from "../reading/useThreadActions";
import { useMoves } from "./useMoves";
import { createMoveFolder } from "./viewFolders";

vi.setConfig({ testTimeout: 180_000, hookTimeout: 120_000 });

const noSelection = { messagesByThreadId: new Map(), selectNeighbourOf: () => undefined, hide: () => undefined, show: () => undefined };

/** The move flows of the frame for one account in the inbox view, without a list. */
function movesOf(accountId: string) {
  return renderHook(() => {
    const actions = useThreadActions(accountId);
    return useMoves({ accountId, activeViewId: "inbox", views: [], selection: noSelection, actions, threadById: () => null });
  }).result.current;
}

const settle = () =>
  act(async () => {
    await backgroundSettledForTests();
  });

const ACC = "acc-moves";
const WORK = "Work Items";
const unavailable = imapPeersUnavailable();
let dovecot: DovecotPeer | undefined;

beforeAll(async () => {
  if (unavailable) return;
  dovecot = await startDovecotPeer(["--messages", "3"], {
    folders: [
      { name: "Projekt", messages: [] },
      {
        name: WORK,
        messages: [
          {
            text: "From: Kim <kim@example.test>\r\nTo: dariv@example.test\r\nSubject: Budget\r\nMessage-ID: <budget1@example.test>\r\nDate: Mon, 14 Dec 2026 09:00:00 +0000\r\n\r\nThe budget.\r\n",
          },
        ],
      },
      {
        name: "Sent",
        messages: [
          {
            text: "From: Dariv Test <dariv@example.test>\r\nTo: kim@example.test\r\nSubject: Re: Budget\r\nMessage-ID: <budget1-reply@example.test>\r\nIn-Reply-To: <budget1@example.test>\r\nReferences: <budget1@example.test>\r\nDate: Mon, 14 Dec 2026 11:00:00 +0000\r\n\r\nAgreed.\r\n",
            flags: ["\\Seen"],
          },
        ],
      },
    ],
  });
});
afterAll(() => dovecot?.stop());

describe.skipIf(unavailable)("the move dialog's folders on an IMAP account (Dovecot through dariv-hostd)", () => {
  useDbPeer(migratedHostd, contactIndexingIdle);
  captureConsole();
  const config = () => imapConfigOf(dovecot!);

  /** The folders (server names) that hold each Message-ID. */
  async function foldersOf(messageIds: readonly string[]): Promise<Record<string, string[]>> {
    const where: Record<string, string[]> = Object.fromEntries(messageIds.map((id) => [id, []]));
    for (const folder of await listImapFolders(config())) {
      const { uids } = await searchImapFolder(config(), folder.raw_path);
      if (uids.length === 0) continue;
      for (const m of (await fetchImapMessages(config(), folder.raw_path, uids)).messages) {
        const id = m.message_id?.replace(/^<|>$/g, "");
        if (id !== undefined) where[id]?.push(folder.raw_path);
      }
    }
    return where;
  }

  beforeEach(async () => {
    setSyncClockForTests({ now: () => Date.UTC(2026, 11, 15, 12), sleep: async () => undefined });
    setQueueEnvironmentForTests({ isOnline: () => true });
    clearEmailProvidersForTests();
    resetRecentArchivesForTests();
    resetUndoStackForTests();
    toastHub.clear();
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const d = dovecot!;
    await batchExecute([peerAccountStatement(ACC, "dariv@example.test", d, d.plain)]);
    await imapInitialSync(ACC, 365);
    useAccountStore.setState({ activeAccountId: ACC });
  });
  afterEach(() => {
    useAccountStore.setState({ accounts: [], activeAccountId: null });
    setSyncClockForTests();
    setQueueEnvironmentForTests(null);
  });

  it("creates the folder under its parent's path, moves the thread into it, and undo puts each message back where it was", async () => {
    const parent = (await getLabel(ACC, "folder-Projekt"))!;
    expect(parent).not.toBeNull();
    const folder = await createMoveFolder("2024", {
      id: "folder-Projekt",
      name: parent.name,
      remoteId: null,
      parentRemoteId: null,
      imapFolderPath: "Projekt",
    });

    const made = (await listImapFolders(config())).find((f) => f.name === "2024");
    expect(made?.path).toMatch(/^Projekt[/.]2024$/);
    expect(folder).toEqual({ id: `folder-${made?.path}`, name: "2024", remoteId: null, parentRemoteId: null, imapFolderPath: made?.path });
    expect(await getLabel(ACC, folder.id)).toMatchObject({ name: "2024", type: "user", imap_folder_path: made?.path });

    const [row] = await (await getDb()).select<{ thread_id: string }>(
      "SELECT thread_id FROM messages WHERE account_id = $1 AND message_id_header = $2",
      [ACC, "budget1@example.test"],
    );
    const threadId = row!.thread_id;
    movesOf(ACC).moveToFolder(threadId, folder.id, folder.name);
    await settle();
    const ids = ["budget1@example.test", "budget1-reply@example.test"];
    expect((await foldersOf(ids))["budget1@example.test"]).toEqual([made?.raw_path]);

    await act(async () => {
      expect(await undoStack.tryUndo()).toEqual({ ran: true, label: "Moved to 2024" });
    });
    expect(await foldersOf(ids)).toEqual({ "budget1@example.test": [WORK], "budget1-reply@example.test": ["Sent"] });
  });
});

const graph = useGraphPeer();
const M365 = "m1";

describe.skipIf(hostdMissing())("the move dialog's folders on a Microsoft 365 account (the Graph peer through dariv-hostd)", () => {
  useDbPeer(migratedHostd, contactIndexingIdle);
  captureConsole();

  beforeEach(async () => {
    graph().reset();
    graph().standardFolders();
    useGraphRoots(graph());
    const sleep = async () => undefined;
    setGraphSyncClockForTests({ now: () => new Date(2026, 5, 15, 12).getTime(), sleep });
    setGraphClockForTests({ sleep });
    setQueueEnvironmentForTests({ isOnline: () => true });
    clearEmailProvidersForTests();
    resetUndoStackForTests();
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    vi.spyOn(console, "debug").mockImplementation(() => undefined);
    await insertAccount({ id: M365, email: "me@contoso.test", provider: "office365_api", accessToken: tokenFor(M365) });
    useAccountStore.setState({ activeAccountId: M365 });
  });
  afterEach(() => {
    useAccountStore.setState({ accounts: [], activeAccountId: null });
    setGraphSyncClockForTests();
    setGraphClockForTests();
    setQueueEnvironmentForTests(null);
  });

  it("creates the folder under the parent named, keeps it as a Graph label, and moves a thread into it", async () => {
    graph().addFolder({ id: "AAMkP", displayName: "Plans" });
    const message = graph().addMessage("inbox", { subject: "Roadmap" });
    await graphInitialSync(M365, 365);
    graph().requests.length = 0;

    const folder = await createMoveFolder("Q1", { id: "graph-AAMkP", name: "Plans", remoteId: "AAMkP", parentRemoteId: null, imapFolderPath: null });

    const create = graph().requests.find((r) => r.method === "POST");
    expect(create?.line).toBe("POST /me/mailFolders/AAMkP/childFolders");
    expect(JSON.parse(create!.body)).toMatchObject({ displayName: "Q1" });
    const made = [...graph().folders.values()].find((f) => f.displayName === "Q1")!;
    expect(made.parentFolderId).toBe("AAMkP");
    expect(folder).toEqual({ id: `graph-${made.id}`, name: "Q1", remoteId: made.id, parentRemoteId: "AAMkP", imapFolderPath: null });
    expect(await getLabel(M365, folder.id)).toMatchObject({ name: "Q1", type: "user", imap_folder_path: made.id, parent_remote_id: "AAMkP" });

    const [row] = await (await getDb()).select<{ thread_id: string }>("SELECT thread_id FROM messages WHERE account_id = $1 AND id = $2", [
      M365,
      message.id,
    ]);
    graph().requests.length = 0;
    movesOf(M365).moveToFolder(row!.thread_id, folder.id, folder.name);
    await settle();
    const move = graph().requests.find((r) => r.method === "POST");
    expect(move?.line).toBe(`POST /me/messages/${message.id}/move`);
    expect(JSON.parse(move!.body)).toEqual({ destinationId: made.id });
    expect([...graph().messages.values()].filter((m) => m.subject === "Roadmap").map((m) => m.parentFolderId)).toEqual([made.id]);
  });
});
