/**
 * Bodies of the messages that a sync stored with headers only, fetched while their thread is open.
 * Each account kind has its own way and its own limit on parallel fetches: Microsoft 365 allows
 * five requests at once without throttling, an IMAP server counts each fetch against one login.
 */
import type { DbMessage } from "../../core/data/messages";
import { storeMessageBody } from "../../core/data/messages";
import { getEmailProvider } from "../../services/emailProviders";
import { imapFetchAndStoreMessageBody } from "../../sync/imap/imapMessages";
import { graphFetchMessageBody } from "../../sync/graph/graphMessageFetch";

type FetchBody = (accountId: string, messageId: string) => Promise<unknown>;

async function gmailFetchAndStore(accountId: string, messageId: string): Promise<void> {
  const message = await (await getEmailProvider(accountId)).fetchMessage(messageId);
  await storeMessageBody(accountId, messageId, message.bodyHtml, message.bodyText);
}

const FETCHERS: Record<string, { fetch: FetchBody; groupSize: number }> = {
  office365_api: { fetch: graphFetchMessageBody, groupSize: 5 },
  imap: { fetch: imapFetchAndStoreMessageBody, groupSize: 4 },
  gmail_api: { fetch: gmailFetchAndStore, groupSize: 4 },
};

export const isBodiless = (m: Pick<DbMessage, "body_html" | "body_text">) => !m.body_html && !m.body_text;

/**
 * Fetches the bodies of `messageIds` group by group and calls `afterGroup` when each group is
 * done, so the view shows what has arrived; `stillWanted` false stops before the next group.
 */
export async function fetchMissingBodies(
  provider: string,
  accountId: string,
  messageIds: readonly string[],
  afterGroup: () => Promise<void>,
  stillWanted: () => boolean,
): Promise<void> {
  const fetcher = FETCHERS[provider];
  if (!fetcher) return;
  for (let i = 0; i < messageIds.length; i += fetcher.groupSize) {
    if (!stillWanted()) return;
    await Promise.all(
      messageIds.slice(i, i + fetcher.groupSize).map((id) =>
        fetcher.fetch(accountId, id).catch((error: unknown) => console.error("[ThreadView] Failed to fetch message body:", error)),
      ),
    );
    if (!stillWanted()) return;
    await afterGroup();
  }
}
