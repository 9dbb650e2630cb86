/**
 * Server-draft autosave of the classic composer: three seconds after the last change of its
 * content, the composer's message is built and stored as a draft on the mail server (created
 * once, then updated under the id the server gave).
 */
import { buildRawEmail } from "../core/mime/buildRawEmail";
import { trackDraftWrite } from "../core/data/pendingDraftWrites";
import { useAccountStore } from "../stores/accountStore";
import { useComposerStore, type ComposerState } from "../stores/composerStore";
import { createDraft, updateDraft } from "./emailActions";

export const AUTOSAVE_DELAY_MS = 3000;

let accountId: string | null = null;
let timer: ReturnType<typeof setTimeout> | null = null;
let unsubscribe: (() => void) | null = null;

const WATCHED = ["bodyHtml", "subject", "to", "cc", "bcc", "attachments"] as const;

async function save(): Promise<void> {
  timer = null;
  const state = useComposerStore.getState();
  if (!state.isOpen || accountId === null) return;
  const account = useAccountStore.getState().accounts.find((a) => a.id === accountId);
  if (!account) return;
  if (state.bodyHtml === "" && state.subject === "" && state.to.length === 0) return;
  state.setIsSaving(true);
  try {
    const raw = buildRawEmail({
      from: account.email,
      to: state.to.length > 0 ? state.to : [""],
      ...(state.cc.length > 0 ? { cc: state.cc } : {}),
      ...(state.bcc.length > 0 ? { bcc: state.bcc } : {}),
      subject: state.subject,
      htmlBody: state.bodyHtml,
      ...(state.threadId ? { threadId: state.threadId } : {}),
      ...(state.attachments.length > 0
        ? { attachments: state.attachments.map((a) => ({ filename: a.filename, mimeType: a.mimeType, content: a.content })) }
        : {}),
    });
    const threadId = state.threadId ?? undefined;
    // Tracked, so that closing the program waits for a save under way.
    const result = await trackDraftWrite(
      state.draftId ? updateDraft(account.id, state.draftId, raw, threadId) : createDraft(account.id, raw, threadId),
    );
    if (!result.success) throw new Error(result.error ?? "draft not saved");
    const draftId = (result.data as { draftId?: unknown } | undefined)?.draftId;
    if (!state.draftId && typeof draftId === "string") useComposerStore.getState().setDraftId(draftId);
    useComposerStore.getState().setLastSavedAt(Date.now());
  } catch (e) {
    console.error("[draftAutosave] Failed to auto-save draft:", e);
  } finally {
    useComposerStore.getState().setIsSaving(false);
  }
}

/** Watches the classic composer for the account until `stopDraftAutosave`. */
export function startDraftAutosave(forAccountId: string): void {
  stopDraftAutosave();
  accountId = forAccountId;
  unsubscribe = useComposerStore.subscribe((next: ComposerState, previous: ComposerState) => {
    if (!next.isOpen) return;
    if (!WATCHED.some((field) => next[field] !== previous[field])) return;
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(() => void save(), AUTOSAVE_DELAY_MS);
  });
}

/**
 * Runs a save still waiting for its quiet period at once, so that an edit made just before the
 * composer closes or pops out is not lost; resolves when it is stored (or has failed).
 */
export async function flushDraftAutosave(): Promise<void> {
  if (timer === null) return;
  clearTimeout(timer);
  await save();
}

export function stopDraftAutosave(): void {
  if (timer !== null) clearTimeout(timer);
  timer = null;
  unsubscribe?.();
  unsubscribe = null;
  accountId = null;
}
