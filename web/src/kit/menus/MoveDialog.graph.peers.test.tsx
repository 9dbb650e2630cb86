/**
 * The move dialog on a Microsoft 365 thread with the real Graph provider, through `dariv-hostd`
 * against the Graph peer: the message lands in the chosen folder on the server, not only here.
 */
import { cleanup, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { getDb } from "../../core/db/database";
import { clearEmailProvidersForTests } from "../../services/emailProviders";
import { useAccountStore } from "../../stores/accountStore";
import { useLabelStore } from "../../stores/labelStore";
import { useThreadStore } from "../../stores/threadStore";
import { hostdMissing } from "../../testing/hostdBridge";
import { threadRecord } from "../../testing/threadRecords";
import { ACCOUNT, useGraphAccount } from "../../sync/graph/__fixtures__/graphHarness";
import { graphInitialSync } from "../../sync/graph/graphSync";
import { MoveDialog } from "./MoveDialog";

configure({ asyncUtilTimeout: 10_000 });

describe.skipIf(hostdMissing())("the move dialog on a Microsoft 365 thread", () => {
  const t = useGraphAccount();

  beforeEach(() => {
    clearEmailProvidersForTests();
    useAccountStore.setState({
      accounts: [{ id: ACCOUNT, email: "me@contoso.example", displayName: null, avatarUrl: null, isActive: true, provider: "office365_api" }],
      activeAccountId: ACCOUNT,
    });
  });
  afterEach(() => {
    cleanup();
    clearEmailProvidersForTests();
  });

  it("moves the thread's message into the chosen folder on the server", async () => {
    const g = t.peer();
    g.addFolder({ id: "f-kunder", displayName: "Kunder" });
    g.addMessage("inbox", { id: "m1", conversationId: "c-1", internetMessageId: "<m1@x>", internetMessageHeaders: [{ name: "Message-ID", value: "<m1@x>" }] });
    await graphInitialSync(ACCOUNT, 365, undefined, "all");
    const db = await getDb();
    const [row] = await db.select<{ thread_id: string }>("SELECT thread_id FROM messages WHERE account_id = $1", [ACCOUNT]);
    const labels = await db.select<{ id: string; name: string }>("SELECT id, name FROM labels WHERE account_id = $1 AND name = 'Kunder'", [ACCOUNT]);
    expect(row && labels.length).toBeTruthy();
    useLabelStore.setState({
      labels: labels.map((l) => ({ id: l.id, accountId: ACCOUNT, name: l.name, type: "user", colorBg: null, colorFg: null, sortOrder: 0 })) as never,
    });
    useThreadStore.getState().setThreads([threadRecord(row!.thread_id, { accountId: ACCOUNT })]);

    render(<MoveDialog isOpen threadIds={[row!.thread_id]} onClose={() => undefined} />);
    fireEvent.click(screen.getByText("Kunder"));
    const inFolder = (folder: string) => [...g.messages.values()].filter((m) => m.parentFolderId === folder).map((m) => m.internetMessageId);
    await waitFor(() => expect(inFolder("f-kunder")).toEqual(["<m1@x>"]));
    expect(inFolder(g.folder("inbox")!.id)).toEqual([]);
  });
});
