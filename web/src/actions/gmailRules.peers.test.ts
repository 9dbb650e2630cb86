/**
 * The mail rules in a Gmail delta, end to end: the real sync, the real rules and the real email
 * actions against the Gmail peer through `dariv-hostd`. Checked by the labels the peer's threads
 * carry afterwards.
 */
import { beforeEach, describe, expect, it, vi } from "vitest";
import { getAccount } from "../core/accounts/accounts";
import { contactIndexingIdle } from "../core/data/messages";
import { createFilterRule } from "../services/filters/filters";
import { getGmailClient } from "../services/google/gmailClients";
import { deltaSync, initialSync } from "../sync/gmail/gmailSync";
import { migratedHostd, useDbPeer } from "../testing/dbPeers";
import { freshGmailAccount, useGmailPeer } from "../testing/gmailPeer";
import { captureConsole } from "../testing/harness";
import { hostdMissing } from "../testing/hostdBridge";
import "./emailActions";

vi.mock("../sync/syncManager", () => ({ triggerSync: vi.fn(() => Promise.resolve()) }));

const gmail = useGmailPeer();

describe.skipIf(hostdMissing())("mail rules in a Gmail delta", () => {
  useDbPeer(migratedHostd, contactIndexingIdle);
  captureConsole();

  beforeEach(async () => {
    await freshGmailAccount(gmail());
    return () => vi.unstubAllEnvs();
  });

  it("applies the matching rules' label changes to the new unread inbox threads on the server", async () => {
    const receipts = gmail().addLabel("Receipts");
    await createFilterRule({ accountId: "g1", name: "Shop", criteria: { from: "shop" }, actions: { applyLabel: receipts.id, archive: true, markRead: true } });
    await createFilterRule({ accountId: "g1", name: "Important", criteria: { subject: "urgent" }, actions: { star: true } });
    const client = await getGmailClient("g1");
    await initialSync(client, "g1", "inbox");
    const start = (await getAccount("g1"))?.history_id as string;

    gmail().addMessage({ threadId: "a", subject: "Your order", from: "Shop <orders@shop.example>", labelIds: ["INBOX", "UNREAD"] });
    gmail().addMessage({ threadId: "b", subject: "URGENT: call me", from: "Ann <ann@example.test>", labelIds: ["INBOX", "UNREAD"] });
    gmail().addMessage({ threadId: "c", subject: "Old order", from: "Shop <orders@shop.example>", labelIds: ["INBOX"] });
    gmail().addMessage({ threadId: "d", subject: "Hello", from: "Bo <bo@example.test>", labelIds: ["INBOX", "UNREAD"] });
    await deltaSync(client, "g1", start);

    expect(gmail().threadLabels("a")).toEqual([receipts.id]);
    expect(gmail().threadLabels("b")).toEqual(["INBOX", "STARRED", "UNREAD"]);
    // Read mail is not new mail, and a message no rule matches stays as it came.
    expect(gmail().threadLabels("c")).toEqual(["INBOX"]);
    expect(gmail().threadLabels("d")).toEqual(["INBOX", "UNREAD"]);
  });
});
