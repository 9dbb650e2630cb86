/**
 * The frame's compose windows for new messages: which exist, where they lie, which one is open
 * (at most one; the others sit as tabs), the mailto hand-over, and the one-time reopening of the
 * drafts a previous run left behind.
 */
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { parseAddressList } from "../../core/data/addresses";
import { deleteComposeDraft, listComposeDrafts, type StoredComposeDraft } from "../../core/data/composeDrafts";
import { composeManagerListening, OPEN_COMPOSE_EVENT } from "../../core/desktop/mailto";
import { toastHub } from "../../core/toastHub";
import { useT } from "../../locales";
import { AiError } from "../../services/ai/aiError";
import type { AiDraftRequest } from "./ai/useAiAssist";
import type { ComposeDraftPayload, Recipient } from "./composeRecords";
import { defaultComposeRect, type ComposeDraft, type ComposeRect } from "./ComposeWindow";
import { splitAddressList } from "./sending/sendHelpers";
import type { NewMessageSend } from "./useSendActions";
import type { ComposeTab } from "./ComposeTabs";

/** One compose window as the frame keeps it. */
export interface ComposeWindowRecord {
  /** Also the id of its row in the compose-draft store. */
  id: string;
  position: ComposeRect;
  minimized: boolean;
  /** The tab's text. */
  preview: string;
  initialDraft?: ComposeDraft;
  /** The account a restored draft was written in, when it still exists; else the active one. */
  accountId: string | null;
}

// Two requests in the same millisecond (the mailto links of one launch) must not share an id.
let lastComposeStamp = 0;
function newComposeStamp(): number {
  lastComposeStamp = Math.max(Date.now(), lastComposeStamp + 1);
  return lastComposeStamp;
}

/** The detail of a "dariv-open-compose" window event. */
export interface OpenComposeDetail {
  to: Recipient[];
  cc: Recipient[];
  bcc: Recipient[];
  subject: string;
  bodyHtml: string;
}

export { OPEN_COMPOSE_EVENT };
/** The tab text of a mailto window with neither subject nor recipient. */
export const MAILTO_FALLBACK_PREVIEW = "Utkast";
export const DRAFTS_RESTORED_TOAST_MS = 5000;

export const AI_DRAFT_INSTRUCTIONS =
  "Skriv ett mail på svenska. Ton: vänlig, tydlig, professionell. Skriv ENDAST mejlets brödtext (ingen ämnesrad, ingen signatur). Använd radbrytningar för läsbarhet.";
export const AI_DRAFT_BARE_PROMPT = "Skriv ett kort mail på svenska. Ton: vänlig och tydlig. Skriv ENDAST mejlets brödtext.";

/** The prompt the AI draft writer gets for a compose window's recipients and subject. */
export function aiDraftPrompt({ recipients, subject }: AiDraftRequest): string {
  const lines: string[] = [];
  if (recipients.length > 0) lines.push(`Mottagare: ${recipients.join(", ")}`);
  if (subject) lines.push(`Ämne: ${subject}`);
  return lines.length > 0 ? `${AI_DRAFT_INSTRUCTIONS}\n\n${lines.join("\n")}` : AI_DRAFT_BARE_PROMPT;
}

export interface ComposeWindowsOptions {
  /** The active account; the stored drafts are reopened the first time there is one. */
  accountId: string | null;
  /** Every existing account: a restored draft keeps its own account only while it exists. */
  accountIds: readonly string[];
  /** Opens the reply window on a stored reply draft (only when no message draft was stored). */
  onRestoreReplyDraft?: (row: StoredComposeDraft) => void;
  /** Answers the AI's text for a prompt; without it the draft button reports "NOT_CONFIGURED". */
  composeFromPrompt?: (prompt: string) => Promise<string>;
  /** The viewport's size when a window is placed; the browser window's by default. */
  viewport?: () => { width: number; height: number };
}

export interface ComposeWindows {
  windows: ComposeWindowRecord[];
  /** The minimised windows, in list order. */
  tabs: ComposeTab[];
  openCompose(): void;
  minimizeCompose(id: string): void;
  restoreCompose(id: string): void;
  /** Removes the window and deletes its stored draft. */
  discardCompose(id: string): void;
  /** Removes a sent window and keeps its draft: the send deletes it once it went out. */
  closeSentCompose(id: string): void;
  moveCompose(id: string, position: ComposeRect): void;
  /** Opens a sent window again on what it sent (its send failed); whatever is open steps aside. */
  reopenCompose(id: string, draft: ComposeDraft, accountId: string | null): void;
  generateDraft(request: AiDraftRequest): Promise<string>;
}

/** The draft a compose window's send amounts to: stored before the send waits, reopened if it fails. */
export function sentComposeDraft(send: NewMessageSend): ComposeDraft {
  const people = (text: string | undefined): Recipient[] =>
    parseAddressList(splitAddressList(text).join(", ")).map((e) => ({ name: e.name ?? e.email, email: e.email }));
  const cc = people(send.cc);
  const bcc = people(send.bcc);
  return {
    to: people(send.to),
    cc,
    bcc,
    showCc: cc.length > 0,
    showBcc: bcc.length > 0,
    subject: send.subject,
    bodyHtml: send.body,
    attachments: send.attachments.map((a) => ({
      name: a.filename,
      mime: a.mimeType,
      // The decoded size of standard base64, padding left out.
      size: Math.floor((a.content.length * 3) / 4) - (a.content.endsWith("==") ? 2 : a.content.endsWith("=") ? 1 : 0),
      base64: a.content,
    })),
  };
}

const notConfigured = () => Promise.reject(new AiError("NOT_CONFIGURED"));
const browserViewport = () => ({ width: window.innerWidth, height: window.innerHeight });

const hasReply = (row: StoredComposeDraft) =>
  typeof row.payload === "object" && row.payload !== null && (row.payload as ComposeDraftPayload).reply !== undefined;

export function useComposeWindows(options: ComposeWindowsOptions): ComposeWindows {
  const t = useT();
  const [windows, setWindows] = useState<ComposeWindowRecord[]>([]);
  const latest = useRef(options);
  latest.current = options;
  const texts = useRef({ newMessage: "", draft: "" });
  texts.current = { newMessage: t("xtzSeE"), draft: t("TyYxsU") };

  const placeNew = useCallback((): ComposeRect => {
    const { width, height } = (latest.current.viewport ?? browserViewport)();
    return defaultComposeRect(width, height);
  }, []);

  const openCompose = useCallback(() => {
    setWindows((list) => {
      if (list.some((w) => !w.minimized)) return list;
      const first = list[0];
      if (first) return list.map((w) => (w === first ? { ...w, minimized: false } : w));
      return [...list, { id: `compose-${newComposeStamp()}`, position: placeNew(), minimized: false, preview: texts.current.newMessage, accountId: null }];
    });
  }, [placeNew]);

  const minimizeCompose = useCallback((id: string) => {
    setWindows((list) => list.map((w) => (w.id === id ? { ...w, minimized: true } : w)));
  }, []);

  const restoreCompose = useCallback((id: string) => {
    setWindows((list) => list.map((w) => ({ ...w, minimized: w.id !== id })));
  }, []);

  const closeSentCompose = useCallback((id: string) => {
    setWindows((list) => list.filter((w) => w.id !== id));
  }, []);

  const discardCompose = useCallback(
    (id: string) => {
      closeSentCompose(id);
      deleteComposeDraft(id).catch(() => undefined);
    },
    [closeSentCompose],
  );

  const moveCompose = useCallback((id: string, position: ComposeRect) => {
    setWindows((list) => list.map((w) => (w.id === id ? { ...w, position } : w)));
  }, []);

  const reopenCompose = useCallback(
    (id: string, draft: ComposeDraft, accountId: string | null) => {
      const preview = draft.subject || draft.to[0]?.email || texts.current.draft;
      setWindows((list) => [
        ...list.filter((w) => w.id !== id).map((w) => (w.minimized ? w : { ...w, minimized: true })),
        { id, position: placeNew(), minimized: false, preview, initialDraft: draft, accountId },
      ]);
    },
    [placeNew],
  );

  const generateDraft = useCallback(
    (request: AiDraftRequest) => (latest.current.composeFromPrompt ?? notConfigured)(aiDraftPrompt(request)),
    [],
  );

  // A mailto link from the system: whatever is open steps aside for the prepared message.
  useEffect(() => {
    const onOpen = (event: Event) => {
      const detail = (event as CustomEvent<OpenComposeDetail | null | undefined>).detail;
      if (!detail) return;
      const to = detail.to ?? [];
      const cc = detail.cc ?? [];
      const bcc = detail.bcc ?? [];
      const subject = detail.subject ?? "";
      const preview = subject || to[0]?.email || MAILTO_FALLBACK_PREVIEW;
      const initialDraft: ComposeDraft = {
        to,
        cc,
        bcc,
        showCc: cc.length > 0,
        showBcc: bcc.length > 0,
        subject,
        bodyHtml: detail.bodyHtml ?? "",
        attachments: [],
      };
      setWindows((list) => [
        ...list.map((w) => (w.minimized ? w : { ...w, minimized: true })),
        { id: `compose-${newComposeStamp()}`, position: placeNew(), minimized: false, preview, initialDraft, accountId: null },
      ]);
    };
    window.addEventListener(OPEN_COMPOSE_EVENT, onOpen);
    const stopListening = composeManagerListening();
    return () => {
      stopListening();
      window.removeEventListener(OPEN_COMPOSE_EVENT, onOpen);
    };
  }, [placeNew]);

  // Once per frame, as soon as an account is active.
  const restored = useRef(false);
  useEffect(() => {
    if (!options.accountId || restored.current) return;
    restored.current = true;
    // Not cancelled by a cleanup: the restore happens once, so a re-run could not make it up.
    void listComposeDrafts()
      .catch(() => [] as StoredComposeDraft[])
      .then((rows) => {
        if (rows.length === 0) return;
        const known = new Set(latest.current.accountIds);
        const messageRows = rows.filter((row) => !hasReply(row));
        const replyRows = rows.filter(hasReply);
        if (messageRows.length > 0) {
          setWindows((list) => {
            let opened = list.some((w) => !w.minimized);
            const added = messageRows.map((row): ComposeWindowRecord => {
              const payload = row.payload as ComposeDraftPayload;
              const minimized = opened;
              opened = true;
              return {
                id: row.id,
                position: placeNew(),
                minimized,
                preview: payload.subject || texts.current.draft,
                initialDraft: payload,
                accountId: known.has(row.account_id) ? row.account_id : null,
              };
            });
            const present = new Set(list.map((w) => w.id));
            return [...list, ...added.filter((w) => !present.has(w.id))];
          });
        } else if (replyRows[0]) {
          latest.current.onRestoreReplyDraft?.(replyRows[0]);
        }
        toastHub.push({
          kind: "info",
          title: rows.length === 1 ? t("_y1DtC") : t("GQfshN", { total: rows.length }),
          body: t("b_ws0I"),
          durationMs: DRAFTS_RESTORED_TOAST_MS,
        });
      });
  }, [options.accountId, placeNew, t]);

  const tabs = useMemo(() => windows.filter((w) => w.minimized).map((w) => ({ id: w.id, preview: w.preview })), [windows]);

  return {
    windows,
    tabs,
    openCompose,
    minimizeCompose,
    restoreCompose,
    discardCompose,
    closeSentCompose,
    moveCompose,
    reopenCompose,
    generateDraft,
  };
}
