/** What the thread view's bar and menus hand to the email actions and the pickers. */
import { getMessagesForThread } from "../../core/data/messages";
import { deleteLocalThread } from "../../core/data/threads";
import type { EmailProvider } from "../../services/emailProviders";
import type { DatePreset } from "../composer/pickers";

/**
 * The message ids an email action needs. The Gmail API acts on a whole thread by its id; IMAP and
 * Microsoft 365 act on messages, and with no ids nothing would reach their servers.
 */
export function actionMessageIds(provider: string, messages: ReadonlyArray<{ id: string }>): string[] {
  return provider === "gmail_api" ? [] : messages.map((m) => m.id);
}

type DraftListing = { listDrafts(): Promise<Array<{ id: string; threadId?: string | null; message?: { id?: string | null; threadId?: string | null } }>> };

const draftListing = (provider: EmailProvider) => {
  const listing = provider as EmailProvider & Partial<DraftListing>;
  return typeof listing.listDrafts === "function" ? (listing as EmailProvider & DraftListing) : null;
};

/**
 * The id the provider knows a stored draft message by. Providers that list drafts (Gmail) give a
 * draft an id of its own, and updating it by the message id would fail or make a second draft; null
 * when the provider no longer holds that draft, so the composer makes a new one. On the others a
 * draft's id is its stored message id.
 */
export async function providerDraftId(provider: EmailProvider, messageId: string, threadId: string): Promise<string | null> {
  const listing = draftListing(provider);
  if (!listing) return messageId;
  const drafts = await listing.listDrafts();
  const exact = drafts.find((d) => d.message?.id === messageId);
  return (exact ?? drafts.find((d) => (d.message?.threadId ?? d.threadId) === threadId))?.id ?? null;
}

/**
 * Deletes the thread's drafts at the provider, then the local thread. Providers that list drafts
 * (Gmail) are asked which drafts belong to the thread; on the others a draft's id is its stored
 * message id, so the thread's own messages are deleted as drafts.
 */
export async function deleteThreadDrafts(provider: EmailProvider, accountId: string, threadId: string): Promise<void> {
  const listing = draftListing(provider);
  if (listing) {
    for (const draft of await listing.listDrafts()) {
      if ((draft.message?.threadId ?? draft.threadId) === threadId) await provider.deleteDraft(draft.id);
    }
  } else {
    for (const message of await getMessagesForThread(accountId, threadId)) await provider.deleteDraft(message.id);
  }
  await deleteLocalThread(accountId, threadId);
}

const atNine = (base: Date, days: number) =>
  Math.floor(new Date(base.getFullYear(), base.getMonth(), base.getDate() + days, 9, 0, 0).getTime() / 1000);

/** The reminder presets: 09:00 local time one, two, three and seven days on from today. */
export function getFollowUpPresets(now: Date = new Date()): DatePreset[] {
  return [
    { label: "In 1 day", timestamp: atNine(now, 1) },
    { label: "In 2 days", timestamp: atNine(now, 2) },
    { label: "In 3 days", timestamp: atNine(now, 3) },
    { label: "In 1 week", timestamp: atNine(now, 7) },
  ];
}

/** Days until the next `weekday` (0 Sunday), a whole week when it is today. */
const daysUntil = (now: Date, weekday: number) => (weekday - now.getDay() + 7) % 7 || 7;

export function getSnoozePresets(now: Date = new Date()): DatePreset[] {
  const laterToday =
    now.getHours() < 14
      ? Math.floor(new Date(now.getFullYear(), now.getMonth(), now.getDate(), 17, 0, 0).getTime() / 1000)
      : Math.floor(now.getTime() / 1000) + 3 * 3600;
  return [
    { label: "Later Today", timestamp: laterToday },
    { label: "Tomorrow", timestamp: atNine(now, 1) },
    { label: "This Weekend", timestamp: atNine(now, daysUntil(now, 6)) },
    { label: "Next Week", timestamp: atNine(now, daysUntil(now, 1)) },
  ];
}
