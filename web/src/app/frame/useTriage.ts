/**
 * Triage from the main window: archive, delete, snooze, unsubscribe and mark unread, for the
 * active thread, the context menu's thread and a multi-selection, each with its undo step and
 * toast. A thread leaves the list before anything is awaited; the database and the server
 * follow, and a failure brings the thread back.
 */
import { useCallback, useMemo, useRef } from "react";
import { addThreadLabel, moveThread, removeThreadLabel } from "../../actions/emailActions";
import { undoStack, UndoStepWithdrawn } from "../../core/actions/undoStack";
import { startedInBackground } from "../../core/backgroundWork";
import { getMessagesForThread } from "../../core/data/messages";
import { unsnoozeThread } from "../../core/snooze/snooze";
import { toastHub } from "../../core/toastHub";
import { renderMessage, type MessageKey } from "../../locales";
import { incrementAction } from "../chrome/activityStats";
import type { V2Thread } from "../list/useV2Threads";
import type { V2Message } from "../reading/useThreadMessages";
import {
  restoreThreadPlace,
  snapshotThreadPlace,
  type ThreadActions,
  type ThreadPlace,
} from "../reading/useThreadActions";
import type { SnoozeTarget } from "./frameState";
import type { SelectionState } from "./selectionModel";

export const UNDO_TOAST_MS = 4000;
export const UNDO_ERROR_MS = 5000;
export const UNSNOOZE_TOAST_MS = 3000;
export const UNDONE_TOAST_MS = 2500;
export const NOTHING_TO_UNDO_MS = 2000;
/** The reading pane's snooze menu asks for the picker with this label. */
export const OPEN_SNOOZE_DIALOG = "__open_dialog__";

/** What triage needs of the selection model. */
export interface TriageSelection {
  state: Pick<SelectionState, "activeThreadId" | "multiSelected">;
  activeThread: V2Thread | null;
  readingMessages: readonly V2Message[];
  markedRead: Set<string>;
  leaveList(id: string): void;
  selectNeighbourOf(id: string): void;
  hide(ids: readonly string[]): void;
  show(ids: readonly string[]): void;
  clearSelection(): void;
}

export interface TriageInput {
  accountId: string | null;
  selection: TriageSelection;
  actions: ThreadActions;
  /** Opens the snooze picker for a target (the frame's state). */
  setSnoozeTarget(target: SnoozeTarget | null): void;
}

export interface Triage {
  archiveActive(): void;
  trashActive(): void;
  markActiveUnread(): void;
  openSnoozePicker(): void;
  snoozeThreadUntil(threadId: string, untilMs: number, label: string): void;
  /** The reading pane's snooze callback: time 0 or the dialog label opens the picker. */
  snoozeFromReadingPane(untilMs: number, label: string): void;
  unsubscribeThread(threadId: string): void;
  bulkArchive(): void;
  bulkTrash(): void;
  contextArchive(threadId: string): void;
  /** Archives one thread whatever is selected (a new-mail toast's archive). */
  archiveOne(threadId: string): void;
  contextTrash(threadId: string): void;
  contextUnsnooze(threadId: string): void;
  contextMarkUnread(threadId: string): void;
  /** The undo key. */
  undoLast(): Promise<void>;
}

type Kind = "archive" | "trash";

/**
 * An undo step that already told the user why it could not finish. Its run rejects with it, so
 * that the undo key does not also announce "Undone".
 */
export class UndoNotCompleted extends Error {
  constructor() {
    super("undo not completed");
    this.name = "UndoNotCompleted";
  }
}

const TEXTS: Record<
  Kind,
  { undoLabel: MessageKey; toastTitle: MessageKey; noIds: MessageKey; moveFailed: MessageKey; bulkLabel: MessageKey; bulkToast: MessageKey; tag: string }
> = {
  archive: {
    undoLabel: "er3p1u",
    toastTitle: "Y9WscW",
    noIds: "aR7kLm",
    moveFailed: "Hd2pWs",
    bulkLabel: "Ux6hBe",
    bulkToast: "V0rsNi",
    tag: "[undo archive]",
  },
  trash: {
    undoLabel: "BOR47K",
    toastTitle: "-RW8dx",
    noIds: "tB9eZc",
    moveFailed: "Lw5yFq",
    bulkLabel: "Jc1oTg",
    bulkToast: "mY2dKw",
    tag: "[undo trash]",
  },
};

const INBOX = "inbox";

function fireSyncDone(): void {
  window.dispatchEvent(new Event("dariv-sync-done"));
}

function bulkFlag(on: boolean): void {
  window.__darivBulkInProgress = on;
}

function undoToast(title: string): string {
  return toastHub.push({
    kind: "info",
    title,
    body: renderMessage("xGs69b"),
    durationMs: UNDO_TOAST_MS,
    onClick: () => void undoStack.tryUndo(),
  });
}

function undoFailedToast(body: string): void {
  toastHub.push({ kind: "error", title: renderMessage("Qn4uXd"), body, durationMs: UNDO_ERROR_MS });
}

async function messageIds(accountId: string, threadId: string): Promise<string[]> {
  return (await getMessagesForThread(accountId, threadId)).map((m) => m.id);
}

/**
 * Once the action has ended: a failed one brings its threads back into the list and takes its
 * undo step and offer out, so that the undo key reaches the change before it.
 */
function withdrawnIfFailed(ok: Promise<boolean>, step: number, offer: string, bringBack: () => void): void {
  startedInBackground(
    ok.then((done) => {
      if (done) return;
      bringBack();
      undoStack.remove(step);
      toastHub.dismiss(offer);
    }),
  );
}

/** Whether the action went through; its failure was the action's to report. */
const succeeded = (action: Promise<unknown>): Promise<boolean> => action.then(
  () => true,
  () => false,
);

/** The place before the action, or null when it could not be read (undo then uses the inbox). */
function placeOf(accountId: string, threadId: string): Promise<ThreadPlace | null> {
  return snapshotThreadPlace(accountId, threadId).catch((e: unknown) => {
    console.warn("[ui-v2] thread place snapshot failed:", e);
    return null;
  });
}

/** Puts the thread back: where it was when its place is known, else into the inbox. */
async function moveBack(accountId: string, threadId: string, place: ThreadPlace | null, ids: string[]): Promise<void> {
  if (place) {
    await restoreThreadPlace(accountId, place);
    return;
  }
  const result = await moveThread(accountId, threadId, ids, INBOX);
  if (!result.success) throw new Error(result.error ?? "move-back failed");
}

export function useTriage(input: TriageInput): Triage {
  const latest = useRef(input);
  latest.current = input;

  /** Archive or delete of the active thread. */
  const actOnActive = useCallback((kind: Kind) => {
    const { accountId, selection, actions } = latest.current;
    const thread = selection.activeThread;
    if (!thread || accountId === null) return;
    const id = thread.id;
    const texts = TEXTS[kind];
    selection.leaveList(id);

    // The place must be read before the action changes the labels.
    const place = placeOf(accountId, id);
    const action = place.then(() => actions[kind](id));
    const ok = succeeded(action);

    // The ids as they were before the action, for an undo that finds none later.
    const snapshot = messageIds(accountId, id).catch(() => [] as string[]);
    startedInBackground(snapshot);
    const step = undoStack.push(renderMessage(texts.undoLabel), async () => {
      const sel = () => latest.current.selection;
      // An undo pressed while the action is under way waits for it, rather than being
      // overtaken by it; a failed action left the thread where it was, and the undo goes on to
      // the change before it.
      if (!(await ok)) {
        sel().show([id]);
        throw new UndoStepWithdrawn();
      }
      let ids: string[] = [];
      try {
        ids = await messageIds(accountId, id);
      } catch (e) {
        console.warn(`${texts.tag} getMessages failed, using snapshot:`, e);
      }
      if (ids.length === 0) ids = await snapshot;
      if (ids.length === 0) {
        undoFailedToast(renderMessage(texts.noIds));
        throw new UndoNotCompleted();
      }
      sel().show([id]);
      fireSyncDone();
      try {
        await moveBack(accountId, id, await place, ids);
      } catch (e) {
        console.warn(`${texts.tag} move-back failed:`, e);
        sel().hide([id]);
        fireSyncDone();
        undoFailedToast(renderMessage(texts.moveFailed));
        throw new UndoNotCompleted();
      }
    });
    withdrawnIfFailed(ok, step, undoToast(renderMessage(texts.toastTitle)), () => latest.current.selection.show([id]));
    void incrementAction(kind);
  }, []);

  /** Archive or delete of the context menu's thread: no neighbour, no statistics. */
  const actOnOne = useCallback((kind: Kind, id: string) => {
    const { accountId, selection, actions } = latest.current;
    if (accountId === null) return;
    const texts = TEXTS[kind];
    selection.hide([id]);
    const place = placeOf(accountId, id);
    const ok = succeeded(place.then(() => actions[kind](id)));
    const step = undoStack.push(renderMessage(texts.undoLabel), async () => {
      if (!(await ok)) {
        latest.current.selection.show([id]);
        throw new UndoStepWithdrawn();
      }
      latest.current.selection.show([id]);
      fireSyncDone();
      try {
        const known = await place;
        if (known) {
          await restoreThreadPlace(accountId, known);
        } else {
          const added = await addThreadLabel(accountId, id, "INBOX");
          if (!added.success) throw new Error(added.error ?? "addLabel failed");
          if (kind === "trash") {
            const removed = await removeThreadLabel(accountId, id, "TRASH");
            if (!removed.success) throw new Error(removed.error ?? "removeLabel failed");
          }
        }
      } catch (e) {
        console.warn(`${texts.tag} label restore failed:`, e);
      }
    });
    withdrawnIfFailed(ok, step, undoToast(renderMessage(texts.toastTitle)), () => latest.current.selection.show([id]));
  }, []);

  const bulk = useCallback((kind: Kind) => {
    const { accountId, selection, actions } = latest.current;
    const ids = [...selection.state.multiSelected];
    if (accountId === null || ids.length === 0) return;
    const count = ids.length;
    const texts = TEXTS[kind];
    selection.hide(ids);
    selection.clearSelection();

    const places = new Map<string, ThreadPlace | null>();
    const failed = new Set<string>();
    // One after the other, so that the offline queue receives them in order; one change event
    // at the end instead of one per thread.
    const run = (async () => {
      bulkFlag(true);
      try {
        for (const id of ids) {
          places.set(id, await placeOf(accountId, id));
          try {
            await actions[kind](id);
          } catch {
            failed.add(id);
            latest.current.selection.show([id]);
          }
        }
      } finally {
        bulkFlag(false);
        fireSyncDone();
      }
    })();

    const step = undoStack.push(renderMessage(texts.bulkLabel, { count }), async () => {
      await run;
      if (failed.size === count) throw new UndoStepWithdrawn();
      const sel = latest.current.selection;
      sel.show(ids);
      fireSyncDone();
      // Every thread is tried: one that cannot be moved back does not keep the others away.
      const left: string[] = [];
      for (const id of ids) {
        if (failed.has(id)) continue;
        try {
          const found = await messageIds(accountId, id);
          if (found.length === 0) {
            left.push(id);
            continue;
          }
          await moveBack(accountId, id, places.get(id) ?? null, found);
        } catch (e) {
          console.warn(`${texts.tag} move-back failed:`, e);
          left.push(id);
        }
      }
      if (left.length > 0) {
        latest.current.selection.hide(left);
        fireSyncDone();
        undoFailedToast(renderMessage("Xb2lOr", { count: left.length }));
        throw new UndoNotCompleted();
      }
    });
    // The failed threads came back one by one during the run; a run in which every one failed
    // leaves nothing to undo.
    withdrawnIfFailed(
      run.then(() => failed.size < count),
      step,
      undoToast(renderMessage(texts.bulkToast, { count })),
      () => undefined,
    );
    for (let i = 0; i < count; i++) void incrementAction(kind);
  }, []);

  const snoozeThreadUntil = useCallback((threadId: string, untilMs: number, label: string) => {
    const { accountId, selection, actions, setSnoozeTarget } = latest.current;
    if (accountId === null) return;
    selection.leaveList(threadId);
    setSnoozeTarget(null);
    const ok = succeeded(actions.snooze(threadId, untilMs));
    startedInBackground(
      ok.then((done) => {
        if (done) fireSyncDone();
      }),
    );
    const step = undoStack.push(renderMessage("Sz3nVt"), async () => {
      if (!(await ok)) {
        latest.current.selection.show([threadId]);
        throw new UndoStepWithdrawn();
      }
      latest.current.selection.show([threadId]);
      fireSyncDone();
      await unsnoozeThread(accountId, threadId).catch(() => undefined);
    });
    withdrawnIfFailed(ok, step, undoToast(renderMessage("k8PmRa", { label })), () => latest.current.selection.show([threadId]));
    console.log("[ui-v2] Snoozed → " + label);
    void incrementAction("snooze");
  }, []);

  const openSnoozePicker = useCallback(() => {
    const { selection, setSnoozeTarget } = latest.current;
    const thread = selection.activeThread;
    if (!thread) return;
    setSnoozeTarget({ threadId: thread.id, subject: thread.subjectNormalized || "" });
  }, []);

  const snoozeFromReadingPane = useCallback(
    (untilMs: number, label: string) => {
      if (label === OPEN_SNOOZE_DIALOG || untilMs === 0) {
        openSnoozePicker();
        return;
      }
      const thread = latest.current.selection.activeThread;
      if (thread) snoozeThreadUntil(thread.id, untilMs, label);
    },
    [openSnoozePicker, snoozeThreadUntil],
  );

  const unsubscribeThread = useCallback((threadId: string) => {
    const { selection, actions } = latest.current;
    const message = selection.readingMessages.find((m) => m.listUnsubscribeRaw || m.listUnsubscribe?.mailto || m.listUnsubscribe?.httpUrl);
    if (!message) {
      console.warn("[ui-v2] No listUnsubscribe header on active messages.");
      return;
    }
    selection.hide([threadId]);
    const raw =
      message.listUnsubscribeRaw || "<" + (message.listUnsubscribe?.mailto ?? message.listUnsubscribe?.httpUrl ?? "") + ">";
    const work = actions
      .unsubscribe(threadId, message.from.email, message.from.name, raw, message.listUnsubscribePost ?? null)
      .then(() => actions.archive(threadId))
      .catch(() => latest.current.selection.show([threadId]));
    startedInBackground(work);
  }, []);

  const markUnread = useCallback((threadId: string) => {
    const { selection, actions } = latest.current;
    selection.markedRead.delete(threadId);
    startedInBackground(actions.markRead(threadId, false).catch(() => undefined));
  }, []);

  const markActiveUnread = useCallback(() => {
    const active = latest.current.selection.state.activeThreadId;
    if (active !== null) markUnread(active);
  }, [markUnread]);

  const contextUnsnooze = useCallback((threadId: string) => {
    const { accountId, selection } = latest.current;
    if (accountId === null) return;
    selection.selectNeighbourOf(threadId);
    selection.hide([threadId]);
    startedInBackground(
      unsnoozeThread(accountId, threadId)
        .catch(() => undefined)
        .then(() => fireSyncDone()),
    );
    toastHub.push({ kind: "info", title: renderMessage("_M2e5p"), body: renderMessage("8KC0R9"), durationMs: UNSNOOZE_TOAST_MS });
  }, []);

  const undoLast = useCallback(async () => {
    const result = await undoStack.tryUndo();
    if (result.ran) {
      toastHub.push({ kind: "success", title: renderMessage("ENcqgs"), body: result.label, durationMs: UNDONE_TOAST_MS });
    } else if (result.label === undefined) {
      toastHub.push({ kind: "info", title: renderMessage("dJeKCM"), body: renderMessage("GBXRao"), durationMs: NOTHING_TO_UNDO_MS });
    }
    // An entry that ran and failed has shown its own error.
  }, []);

  return useMemo(() => {
    const contextAction = (kind: Kind) => (threadId: string) => {
      if (latest.current.selection.state.multiSelected.size > 1) bulk(kind);
      else actOnOne(kind, threadId);
    };
    return {
      archiveActive: () => actOnActive("archive"),
      trashActive: () => actOnActive("trash"),
      markActiveUnread,
      openSnoozePicker,
      snoozeThreadUntil,
      snoozeFromReadingPane,
      unsubscribeThread,
      bulkArchive: () => bulk("archive"),
      bulkTrash: () => bulk("trash"),
      contextArchive: contextAction("archive"),
      archiveOne: (threadId: string) => actOnOne("archive", threadId),
      contextTrash: contextAction("trash"),
      contextUnsnooze,
      contextMarkUnread: markUnread,
      undoLast,
    };
  }, [actOnActive, actOnOne, bulk, markActiveUnread, openSnoozePicker, snoozeThreadUntil, snoozeFromReadingPane, unsubscribeThread, contextUnsnooze, markUnread, undoLast]);
}
