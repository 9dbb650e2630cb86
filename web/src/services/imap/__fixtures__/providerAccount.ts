/**
 * The account of the IMAP provider's tests against Dovecot through `dariv-hostd` and the SMTP
 * peer: the peers, the account row pointing at them, its folders stored as the sync stores them,
 * and where a message is on the server.
 */
import { afterAll, beforeAll, beforeEach } from "vitest";
import { batchExecute } from "../../../core/db/batchExecute";
import { upsertFolderLabels } from "../../../sync/imap/folderLabels";
import { appendImapMessage, fetchImapMessages, listImapFolders, searchImapFolder } from "../../../sync/imap/imapCommands";
import type { ImapMessage } from "../../../sync/imap/imapTypes";
import { migratedHostd, useDbPeer } from "../../../testing/dbPeers";
import { imapConfigOf, imapPeersUnavailable, startDovecotPeer, type DovecotPeer } from "../../../testing/dovecotPeer";
import { startSmtpPeer, type SmtpPeer } from "../../../testing/smtpPeer";
import type { ImapProvider } from "../imapProvider";

export const SMTP_PASSWORD = "smtp-secret";
export const ACC = "acc";
export const unavailable = imapPeersUnavailable();

/** The SMTP peer of the test file, accepting the Dovecot user's login (what the provider sends) with SMTP_PASSWORD. */
export function useProviderSmtp(): () => SmtpPeer {
  let smtp: SmtpPeer | undefined;
  beforeAll(async () => {
    if (!unavailable) smtp = await startSmtpPeer({ login: { user: "dariv", pass: SMTP_PASSWORD } });
  });
  afterAll(() => smtp?.stop());
  return () => smtp!;
}

const b64url = (text: string) => Buffer.from(text).toString("base64").replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");

let serial = 0;
export const uniqueSubject = (tag: string) => `${tag}-${process.pid}-${(serial += 1)}`;

const plainMessage = (subject: string) =>
  `From: Sender <sender@example.test>\r\nTo: dariv@example.test\r\nSubject: ${subject}\r\nMessage-ID: <${subject}@example.test>\r\nDate: Mon, 1 Dec 2025 10:00:00 +0000\r\n\r\nBody of ${subject}\r\n`;

/** The peer, the account row pointing at it and its folders stored as the sync stores them. */
export function useAccount(dovecotArgs: string[], smtp: () => SmtpPeer) {
  let dovecot: DovecotPeer | undefined;
  beforeAll(async () => {
    if (!unavailable) dovecot = await startDovecotPeer(dovecotArgs);
  });
  afterAll(() => dovecot?.stop());
  const peer = useDbPeer(unavailable ? null : migratedHostd);
  const config = () => imapConfigOf(dovecot!);

  beforeEach(async () => {
    const d = dovecot!;
    await batchExecute([
      {
        sql: `INSERT INTO accounts (id, email, display_name, provider, imap_host, imap_port, imap_security, imap_username, imap_password,
                smtp_host, smtp_port, smtp_security, smtp_password, accept_invalid_certs)
              VALUES ($1, $2, $3, 'imap', $4, $5, 'none', $6, $7, '127.0.0.1', $8, 'none', $9, 1)`,
        params: [ACC, "dariv@example.test", "Dariv Test", d.host, d.plain, d.user, d.password, smtp().port, SMTP_PASSWORD],
      },
    ]);
    await upsertFolderLabels(ACC, await listImapFolders(config()));
  });

  /** Every copy of the subject on the server: folder (server name), UID and the message. */
  async function locate(subject: string): Promise<Array<{ folder: string; uid: number; message: ImapMessage }>> {
    const found: Array<{ folder: string; uid: number; message: ImapMessage }> = [];
    for (const folder of await listImapFolders(config())) {
      const { uids } = await searchImapFolder(config(), folder.raw_path);
      if (uids.length === 0) continue;
      const { messages } = await fetchImapMessages(config(), folder.raw_path, uids);
      for (const m of messages) if (m.subject === subject) found.push({ folder: folder.raw_path, uid: m.uid, message: m });
    }
    return found;
  }

  /** Appends a message to the folder and answers its IMAP id. */
  async function plant(folder: string, subject: string, flags: string | null = null): Promise<string> {
    await appendImapMessage(config(), folder, b64url(plainMessage(subject)), flags);
    const [where] = await locate(subject);
    if (!where) throw new Error(`${subject} did not arrive in ${folder}`);
    return `imap-${ACC}-${where.folder}-${where.uid}`;
  }

  const foldersOf = async (subject: string) => (await locate(subject)).map((w) => w.folder);
  const commandsSince = (from: number) => peer().bridge.calls.slice(from).filter((c) => c.name.startsWith("imap_") || c.name.startsWith("smtp_"));

  return { peer, config, locate, plant, foldersOf, commandsSince, dovecot: () => dovecot! };
}

export async function storeLabelRows(rows: Array<[id: string, folderPath: string, specialUse: string | null]>): Promise<void> {
  await batchExecute([
    { sql: "DELETE FROM labels WHERE account_id = $1", params: [ACC] },
    ...rows.map(([id, folderPath, use]) => ({
      sql: "INSERT INTO labels (id, account_id, name, type, imap_folder_path, imap_special_use) VALUES ($1, $2, $3, 'user', $4, $5)",
      params: [id, ACC, folderPath, folderPath, use],
    })),
  ]);
}

export type Action = (p: ImapProvider, ids: string[]) => Promise<void>;
