/**
 * A Microsoft 365 message scheduled from the main window, against the Graph peer through
 * `dariv-hostd`: Exchange holds it until its time.
 */
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { insertAccount } from "../../core/accounts/accounts";
import { setScheduledEmailStoreForTests, type NewRemoteScheduledEmail } from "../../core/data/scheduledEmails";
import { migratedHostd, useDbPeer } from "../../testing/dbPeers";
import { graphErrorReply, tokenFor, useGraphPeer, useGraphRoots } from "../../testing/graphPeer";
import { captureConsole } from "../../testing/harness";
import { hostdMissing } from "../../testing/hostdBridge";
import { scheduleSend } from "./useSendActions";

const graph = useGraphPeer();

describe.skipIf(hostdMissing())("scheduling a Microsoft 365 message", () => {
  const db = useDbPeer(migratedHostd);
  captureConsole();

  // The send-later table has its own work still to come; its rows are kept here as it would keep them.
  let recorded: NewRemoteScheduledEmail[];
  beforeEach(async () => {
    recorded = [];
    setScheduledEmailStoreForTests({
      scheduleEmail: () => Promise.reject(new Error("a Microsoft 365 message is not queued locally")),
      recordRemoteScheduledEmail: async (row) => {
        recorded.push(row);
        return "row-1";
      },
    });
    graph().reset();
    graph().standardFolders();
    useGraphRoots(graph());
    await insertAccount({ id: "m365", email: "me@contoso.example", provider: "office365_api", accessToken: tokenFor("m365") });
  });

  afterEach(() => setScheduledEmailStoreForTests(null));

  it("leaves one deferred message with its send time, one attachment request per file, then the send", async () => {
    const when = Date.UTC(2030, 0, 2, 8, 30);
    await scheduleSend({
      accountId: "m365",
      to: ["ann@x.se"],
      cc: ["cy@x.se"],
      subject: "Plan",
      htmlBody: "<p>Hej</p>",
      scheduleAt: when,
      attachments: [
        { filename: "plan.pdf", mimeType: "application/pdf", content: Buffer.from("%PDF-1.4").toString("base64") },
        { filename: "logo.png", mimeType: "image/png", content: Buffer.from("png").toString("base64") },
      ],
    });

    const [held] = graph().deferred;
    expect(graph().deferred).toHaveLength(1);
    expect(held?.singleValueExtendedProperties).toEqual([{ id: "SystemTime 0x3FEF", value: new Date(when).toISOString() }]);
    expect(held?.attachments.map((a) => [a.name, a.contentType, Buffer.from(a.contentBytes ?? "", "base64").toString()])).toEqual([
      ["plan.pdf", "application/pdf", "%PDF-1.4"],
      ["logo.png", "image/png", "png"],
    ]);
    expect(graph().requests.map((r) => r.line)).toEqual([
      "POST /me/messages",
      `POST /me/messages/${held?.id}/attachments`,
      `POST /me/messages/${held?.id}/attachments`,
      `POST /me/messages/${held?.id}/send`,
    ]);
    // Nothing reached Sent Items or the drafts yet: Exchange sends it at its time.
    expect([...graph().messages.values()]).toEqual([]);
    expect(recorded.map((r) => [r.graphMessageId, r.scheduledAt])).toEqual([[held?.id, Math.floor(when / 1000)]]);
    expect(db().bridge.calls.some((c) => c.name === "plugin:http|fetch")).toBe(true);
  });

  it("fails with Exchange's refusal and records nothing when the message cannot be created", async () => {
    graph().answer("POST /me/messages", graphErrorReply(403, "ErrorAccessDenied", "Access is denied."));
    await expect(
      scheduleSend({ accountId: "m365", to: ["ann@x.se"], subject: "Plan", htmlBody: "<p>Hej</p>", scheduleAt: Date.UTC(2030, 0, 2) }),
    ).rejects.toThrow(/^Graph API POST error 403: .*ErrorAccessDenied/);
    expect(graph().deferred).toEqual([]);
    expect(graph().requests.map((r) => r.line)).toEqual(["POST /me/messages"]);
    expect(recorded).toEqual([]);
  });
});
