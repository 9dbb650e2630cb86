/**
 * The main window's readers of a Microsoft 365 account filling from the Graph peer through
 * `dariv-hostd`: opening a thread fetches its missing bodies and the rest of its conversation, and
 * an empty folder view pages its folder.
 */
import { cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getDb } from "../../core/db/database";
import { debugLog } from "../../core/debugLog";
import { ACCOUNT, useGraphAccount } from "../../sync/graph/__fixtures__/graphHarness";
import { graphInitialSync } from "../../sync/graph/graphSync";
import { hostdMissing } from "../../testing/hostdBridge";
import { open } from "../../testing/threadSeed";
import type { V2View } from "../list/threadListData";
import { useV2Threads } from "../list/useV2Threads";
import { resetThreadBackfillForTests } from "./threadBackfill";
import type { ThreadMessage } from "./threadMessages";

vi.mock("../../core/photoCache", () => ({ markPhotoFetchBusy: vi.fn() }));

const header = (id: string) => ({ internetMessageId: id, internetMessageHeaders: [{ name: "Message-ID", value: id }] });
const hasBody = (m: ThreadMessage) => !m.bodyHtml.includes("--v2-text-muted");

describe.skipIf(hostdMissing())("the main window's readers of a Microsoft 365 account", () => {
  const t = useGraphAccount();
  beforeEach(() => {
    resetThreadBackfillForTests();
    debugLog.clear();
  });
  afterEach(() => cleanup());

  it("opening a thread fetches its missing bodies and the conversation's missing message", async () => {
    const g = t.peer();
    g.addMessage("inbox", { id: "g1", conversationId: "conv", subject: "Plan", body: { contentType: "html", content: "<p>Första</p>" }, ...header("<g1@x>") });
    g.addMessage("inbox", { id: "g2", conversationId: "conv", subject: "Re: Plan", body: { contentType: "html", content: "<p>Andra</p>" }, ...header("<g2@x>") });
    await graphInitialSync(ACCOUNT, 365);
    await (await getDb()).execute("UPDATE messages SET body_html = NULL, body_text = NULL WHERE id = 'g1'", []);
    g.addMessage("sentitems", { id: "g3", conversationId: "conv", subject: "Re: Plan", body: { contentType: "html", content: "<p>Tredje</p>" }, ...header("<g3@x>") });

    const { result } = open("conv", ACCOUNT);
    await vi.waitFor(() => expect(result.current.messages.filter(hasBody)).toHaveLength(3), { timeout: 20_000 });
    expect(result.current.messages.map((m) => m.bodyHtml.match(/Första|Andra|Tredje/)?.[0])).toEqual(["Första", "Andra", "Tredje"]);
    expect(g.seen("GET /me/messages/g1")).toHaveLength(1);
  });

  it("an empty folder view pages its folder from the server", async () => {
    const g = t.peer();
    g.addFolder({ id: "f-proj", displayName: "Projekt" });
    g.addMessage("inbox");
    g.addMessage("f-proj", { conversationId: "c-proj", subject: "I mappen" });
    // The first sync took the Inbox only; the account keeps all mail, so the folder is paged on demand.
    await graphInitialSync(ACCOUNT, 365, undefined, "inbox");
    await t.setScope("all");
    const folder: V2View = { id: "folder:graph-f-proj", name: "Projekt", unread: 0, builtin: false, kind: "folder", labelId: "graph-f-proj" };
    const { result } = renderHook(() => useV2Threads(ACCOUNT, folder.id, folder, "me@contoso.example"));
    await vi.waitFor(() => expect(result.current.threads.map((x) => x.id)).toEqual(["c-proj"]), { timeout: 20_000 });
    expect(result.current.backfillingFolder).toBe(false);
    expect(g.seen("GET /me/mailFolders/f-proj/messages")).toHaveLength(1);
  });
});
