/**
 * The bridges between mail and the task and calendar sections: a task made from the open thread
 * (or the one already linked to it), a meeting with the people of its newest message, and the way
 * back from a task or a file to the mail it came from.
 */
import { useCallback, useEffect, useRef, useState } from "react";
import { debugLog } from "../../core/debugLog";
import { normalizeEmail } from "../../core/data/addresses";
import { getThreadById } from "../../core/data/threads";
import { toastHub } from "../../core/toastHub";
import { renderMessage } from "../../locales";
import { linkedTaskIdOf, upsertTask, type TeamTask } from "../../services/cloud/teamTasks";
import { useCloudUserStore } from "../../stores/cloudUserStore";
import type { EventEditorSeed } from "../calendar/EventEditor";
import { toV2Thread, type V2Thread } from "../list/threadListData";
import type { V2Message } from "../reading/useThreadMessages";
import { newTaskRecord } from "../tasks/taskListLogic";
import { TASKS_CHANGED_EVENT, announceTaskSelect, markPendingTaskSelect } from "../tasks/taskSelect";
import type { Section } from "./frameState";

export interface Invitee {
  name: string;
  email: string;
}

/**
 * The next full local hour, kept inside the working day: from 23:00 it is the next morning at
 * 09:00, before 07:00 the same morning at 09:00. One hour long.
 */
export function meetingTimes(now: Date): { start: number; end: number } {
  const start = new Date(now.getTime());
  start.setMinutes(0, 0, 0);
  start.setHours(start.getHours() + 1);
  const hour = start.getHours();
  if (hour >= 23 || hour < 7) {
    if (hour >= 23) start.setDate(start.getDate() + 1);
    start.setHours(9, 0, 0, 0);
  }
  return { start: start.getTime(), end: start.getTime() + 3_600_000 };
}

/** Sender, To and Cc of the message, each address once, without the account's own. */
export function meetingInvitees(message: Pick<V2Message, "from" | "to" | "cc">, ownAddress: string | null): Invitee[] {
  const seen = new Set<string>();
  if (ownAddress) seen.add(normalizeEmail(ownAddress));
  const invitees: Invitee[] = [];
  for (const person of [message.from, ...message.to, ...(message.cc ?? [])]) {
    const key = normalizeEmail(person.email ?? "");
    if (key === "" || seen.has(key)) continue;
    seen.add(key);
    invitees.push({ name: person.name || person.email, email: person.email });
  }
  return invitees;
}

/** The newest message: the first of those with the greatest date. */
export function newestMessage<T extends { date: number }>(messages: readonly T[]): T | null {
  let newest: T | null = null;
  for (const m of messages) if (newest === null || m.date > newest.date) newest = m;
  return newest;
}

/** The task record a thread becomes. */
export function taskFromThread(thread: Pick<V2Thread, "id" | "subjectNormalized">, accountId: string, me: string | null): TeamTask {
  const subject = thread.subjectNormalized.trim();
  return newTaskRecord({
    creatorUserId: me,
    assigneeUserId: me,
    title: subject || renderMessage("Hb8wZr"),
    sourceAccountId: accountId,
    sourceThreadId: thread.id,
    sourceSubject: subject || null,
  });
}

/** The id of the first open task made from the thread, kept fresh as tasks change. */
export function useLinkedTaskId(threadId: string | null): string | null {
  // Kept with the thread it was looked up for, so that a move to another thread never shows the
  // last thread's task while the new lookup is on its way.
  const [linked, setLinked] = useState<{ threadId: string; id: string | null } | null>(null);
  const generation = useRef(0);
  useEffect(() => {
    const look = () => {
      const run = ++generation.current;
      if (threadId === null) return;
      linkedTaskIdOf(threadId).then(
        (id) => {
          // A lookup overtaken by a newer thread or a newer change is dropped.
          if (run === generation.current) setLinked({ threadId, id });
        },
        (err: unknown) => console.warn("[ui-v2] linked task lookup failed:", err),
      );
    };
    look();
    window.addEventListener(TASKS_CHANGED_EVENT, look);
    return () => {
      window.removeEventListener(TASKS_CHANGED_EVENT, look);
      generation.current += 1;
    };
  }, [threadId]);
  return linked !== null && linked.threadId === threadId ? linked.id : null;
}

export interface FromMailInput {
  activeThread: V2Thread | null;
  /** The active account. */
  accountId: string | null;
  readingMessages: readonly V2Message[];
  accounts: ReadonlyArray<{ id: string; email: string }>;
  setSection(section: Section): void;
  switchAccount(accountId: string): void;
  openExternalThread(thread: V2Thread): void;
  selectThread(threadId: string): void;
  focusMessage(messageId: string | null): void;
  setMeetingSeed(seed: { accountId: string | null; seed: EventEditorSeed } | null): void;
  /** The clock; tests set it. */
  now?: () => Date;
}

export interface FromMail {
  linkedTaskId: string | null;
  openTask(id: string): void;
  /** For the given thread (a context menu's), else the active one. */
  createTaskFromThread(thread?: V2Thread): void;
  newMeetingFromThread(): void;
  openThreadFromSection(accountId: string, threadId: string): void;
}

export function useFromMail(input: FromMailInput): FromMail {
  const linkedTaskId = useLinkedTaskId(input.activeThread?.id ?? null);
  const latest = useRef({ input, linkedTaskId });
  latest.current = { input, linkedTaskId };
  // A second t while the first task is being stored must not make a second task.
  const creating = useRef(false);

  const openTask = useCallback((id: string) => {
    markPendingTaskSelect(id);
    latest.current.input.setSection("tasks");
    announceTaskSelect(id);
  }, []);

  const createTaskFromThread = useCallback(
    (target?: V2Thread) => {
      const { input: now, linkedTaskId: linked } = latest.current;
      const thread = target ?? now.activeThread;
      const accountId = thread?.accountId || now.accountId;
      if (!thread || !accountId) return;
      if (linked !== null && thread.id === now.activeThread?.id) {
        openTask(linked);
        return;
      }
      if (creating.current) return;
      creating.current = true;
      // The store is asked again: the linked id follows the active thread only, and may lag a
      // task stored a moment ago.
      linkedTaskIdOf(thread.id)
        .then(async (existing) => {
          if (existing !== null) {
            openTask(existing);
            return;
          }
          const stored = await upsertTask(taskFromThread(thread, accountId, useCloudUserStore.getState().user?.id ?? null));
          toastHub.push({
            kind: "success",
            title: renderMessage("Mq4tLk"),
            body: stored.sourceSubject ?? undefined,
            onClick: () => openTask(stored.id),
          });
        })
        .catch((err: unknown) => console.error("[ui-v2] task from mail not stored:", err))
        .finally(() => {
          creating.current = false;
        });
    },
    [openTask],
  );

  const newMeetingFromThread = useCallback(() => {
    const { input: now } = latest.current;
    const accountId = now.activeThread?.accountId || now.accountId;
    const newest = newestMessage(now.readingMessages);
    if (!newest) return;
    const own = now.accounts.find((a) => a.id === accountId)?.email ?? null;
    const attendees = meetingInvitees(newest, own);
    const { start, end } = meetingTimes(now.now?.() ?? new Date());
    debugLog.push("action", "Nytt möte från mail", { attendees: attendees.length });
    now.setMeetingSeed({ accountId, seed: { mode: "new", start, end, attendees, sourceThreadId: now.activeThread?.id ?? null } });
  }, []);

  const openThreadFromSection = useCallback((accountId: string, threadId: string) => {
    const { input: now } = latest.current;
    if (!now.accounts.some((a) => a.id === accountId)) {
      toastHub.push({ kind: "info", title: renderMessage("Rz3nVe"), body: renderMessage("Wd5jPx") });
      return;
    }
    if (accountId !== now.accountId) now.switchAccount(accountId);
    const show = (thread: V2Thread | null) => {
      const current = latest.current.input;
      if (thread) current.openExternalThread(thread);
      else current.selectThread(threadId);
      current.setSection("mail");
      current.focusMessage(null);
    };
    getThreadById(accountId, threadId).then(
      (row) => show(row ? toV2Thread(row) : null),
      (err: unknown) => {
        console.warn("[ui-v2] source thread not read:", err);
        show(null);
      },
    );
  }, []);

  return { linkedTaskId, openTask, createTaskFromThread, newMeetingFromThread, openThreadFromSection };
}
