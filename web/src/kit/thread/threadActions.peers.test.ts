/**
 * Drafts of a Gmail account against the Gmail peer: Gmail names a draft apart from its message, so
 * deleting a thread's drafts and reopening a stored draft both go by the drafts Gmail lists.
 */
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clearEmailProvidersForTests, getEmailProvider } from "../../services/emailProviders";
import { clearGmailClientsForTests } from "../../services/google/gmailClients";
import { migratedHostd, useDbPeer } from "../../testing/dbPeers";
import { freshGmailAccount, useGmailPeer } from "../../testing/gmailPeer";
import { deleteThreadDrafts, providerDraftId } from "./threadActions";

const gmail = useGmailPeer();
const raw = (subject: string) => Buffer.from(`From: me@gmail.test\r\nTo: x@example.test\r\nSubject: ${subject}\r\n\r\nText`).toString("base64url");

describe("a Gmail account's drafts by the ids Gmail lists", () => {
  useDbPeer(migratedHostd);

  beforeEach(async () => {
    await freshGmailAccount(gmail());
  });
  afterEach(() => {
    vi.unstubAllEnvs();
    clearGmailClientsForTests();
    clearEmailProvidersForTests();
  });

  it("deletes the drafts of the thread only, and finds a stored draft message's draft id", async () => {
    const p = await getEmailProvider("g1");
    const first = await p.createDraft(raw("One"), "tA");
    const second = await p.createDraft(raw("Two"), "tA");
    const other = await p.createDraft(raw("Other"), "tB");
    const messageOf = (draftId: string) => gmail().drafts.get(draftId)!.messageId;

    expect(await providerDraftId(p, messageOf(second.draftId), "tA")).toBe(second.draftId);
    // A message no draft holds any more falls back to a draft of its thread, and to none without one.
    expect(await providerDraftId(p, "gone", "tB")).toBe(other.draftId);
    expect(await providerDraftId(p, "gone", "tC")).toBeNull();

    await deleteThreadDrafts(p, "g1", "tA");
    expect([...gmail().drafts.keys()]).toEqual([other.draftId]);
    expect(gmail().made(`DELETE /drafts/${first.draftId}`)).toHaveLength(1);
  });
});
