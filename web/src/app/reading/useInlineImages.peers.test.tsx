/**
 * Inline images the whole way: the account's IMAP provider through `dariv-hostd` against Dovecot,
 * with a message whose HTML shows a logo by its content id.
 */
import { renderHook, waitFor } from "@testing-library/react";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { batchExecute } from "../../core/db/batchExecute";
import { clearAllProviders, getEmailProvider } from "../../services/emailProviders";
import { migratedHostd, useDbPeer } from "../../testing/dbPeers";
import { imapPeersUnavailable, logoMail, startDovecotPeer, type DovecotPeer } from "../../testing/dovecotPeer";
import { useInlineImages } from "./useInlineImages";
import type { ThreadMessage } from "./useThreadMessages";
import { debugLog } from "../../core/debugLog";

vi.setConfig({ testTimeout: 120_000, hookTimeout: 120_000 });

const unavailable = imapPeersUnavailable();
const ACC = "acc-inline";
const LOGO = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 73, 72, 68, 82, 250, 251]);

const mail = logoMail("firma.se", "Nyhetsbrev", "nyhetsbrev-1", LOGO);

describe.skipIf(!!unavailable)("inline images from an IMAP account", () => {
  let dovecot: DovecotPeer | undefined;
  beforeAll(async () => {
    dovecot = await startDovecotPeer([], { folders: [{ name: "Nyheter", messages: [{ text: mail }] }] });
  });
  afterAll(() => dovecot?.stop());
  const peer = useDbPeer(migratedHostd);

  const blobs = new Map<string, Blob>();
  beforeEach(async () => {
    clearAllProviders();
    debugLog.clear();
    let serial = 0;
    vi.spyOn(URL, "createObjectURL").mockImplementation((blob) => {
      const url = `blob:peer/${(serial += 1)}`;
      blobs.set(url, blob as Blob);
      return url;
    });
    vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => undefined);
    const d = dovecot!;
    await batchExecute([
      {
        sql: `INSERT INTO accounts (id, email, display_name, provider, imap_host, imap_port, imap_security, imap_username, imap_password, accept_invalid_certs)
              VALUES ($1, 'dariv@example.test', 'Dariv', 'imap', $2, $3, 'none', $4, $5, 1)`,
        params: [ACC, d.host, d.plain, d.user, d.password],
      },
    ]);
  });

  it("fetches the logo once for the pane and the quoted copy and hands both its bytes", async () => {
    const id = `imap-${ACC}-Nyheter-1`;
    const parsed = await (await getEmailProvider(ACC)).fetchMessage(id);
    const part = parsed.attachments.find((a) => a.isInline)!;
    const message = {
      id,
      attachments: [
        {
          id: `${id}-logo`,
          name: part.filename,
          size: part.size,
          providerAttachmentId: part.gmailAttachmentId,
          mimeType: part.mimeType,
          contentId: part.contentId,
          isInline: true,
        },
      ],
    } as ThreadMessage;
    const before = peer().bridge.calls.length;
    const pane = renderHook(() => useInlineImages(ACC, message));
    const quoted = renderHook(() => useInlineImages(ACC, message));
    await waitFor(() => expect(pane.result.current.get("logo@firma.se")).toBeDefined(), { timeout: 30_000 });
    await waitFor(() => expect(quoted.result.current.get("logo@firma.se")).toBe(pane.result.current.get("logo@firma.se")));
    const fetches = peer().bridge.calls.slice(before).filter((c) => c.name === "imap_fetch_attachment");
    expect(fetches).toHaveLength(1);
    const blob = blobs.get(pane.result.current.get("logo@firma.se")!)!;
    expect(blob.type).toBe("image/png");
    expect(Buffer.from(await blob.arrayBuffer()).equals(LOGO)).toBe(true);
    pane.unmount();
    quoted.unmount();
  });
});
