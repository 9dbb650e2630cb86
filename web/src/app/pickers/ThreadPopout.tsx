import { Forward, Reply, ReplyAll, Star, X } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { useT } from "../../locales";
import type { V2Thread } from "../list/useV2Threads";
import type { ReplyMode } from "../reading/MailView";
import { MessageCard } from "../reading/MessageCard";
import type { V2Message } from "../reading/useThreadMessages";
import { Avatar, formatListDate } from "../shared/helpers";
import { useFocusTrap } from "../shared/useFocusTrap";
import "./threadPopout.css";

export interface ThreadPopoutProps {
  thread: V2Thread;
  messages: V2Message[];
  accountId: string | null;
  onClose(): void;
  onReplyForward(mode: ReplyMode): void;
  /** Stars or unstars the thread; the panel shows the new state at once. */
  onToggleStar?(starred: boolean): void;
}

const MAX_AVATARS = 4;

/** The header's people: each address once (letter case aside), at most four, and how many more the thread names. */
export function popoutParticipants(participants: V2Thread["participants"]): { shown: V2Thread["participants"]; overflow: number } {
  const seen = new Set<string>();
  const shown: V2Thread["participants"] = [];
  for (const p of participants) {
    if (shown.length >= MAX_AVATARS) break;
    const key = p.email.toLowerCase();
    if (seen.has(key)) continue;
    seen.add(key);
    shown.push(p);
  }
  return { shown, overflow: Math.max(0, participants.length - shown.length) };
}

/** One conversation large, in a modal panel over the main window, newest message first. */
export function ThreadPopout({ thread, messages, accountId, onClose, onReplyForward, onToggleStar }: ThreadPopoutProps) {
  const t = useT();
  const panel = useRef<HTMLDivElement>(null);
  useFocusTrap(panel);
  const [starred, setStarred] = useState(thread.starred);
  useEffect(() => setStarred(thread.starred), [thread.starred]);
  const close = useRef(onClose);
  close.current = onClose;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") close.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const newestFirst = useMemo(() => [...messages].sort((a, b) => b.date - a.date), [messages]);
  const { shown, overflow } = popoutParticipants(thread.participants);
  const subject = thread.subjectNormalized || t("mR20wt");
  const one = thread.participants.length === 1 ? thread.participants[0] : undefined;

  return (
    <div className="v2-popout-backdrop v2-anim-in" role="presentation">
      <div ref={panel} className="v2-popout v2-popover" role="dialog" aria-modal="true" aria-label={t("xMl7Pm", { 0: subject })}>
        <div className="v2-popout-head">
          <div className="v2-popout-head-body">
            <div className="v2-popout-subject" title={subject}>
              {subject}
            </div>
            <div className="v2-popout-head-meta">
              <span className="v2-popout-avatars" aria-hidden="true">
                {shown.map((p) => (
                  <Avatar key={p.email.toLowerCase()} email={p.email} name={p.name ?? undefined} accountId={accountId ?? undefined} size="xs" />
                ))}
              </span>
              <span>
                {one
                  ? one.name || one.email
                  : t("YZCXPS", { 0: thread.participants.length }) + (overflow > 0 ? ` (+${overflow})` : "")}
              </span>
              <span className="sep">·</span>
              <span>{t("Kqg0-5", { 0: messages.length })}</span>
              <span className="sep">·</span>
              <span>{t("d5Yfif", { lastDateLabel: formatListDate(thread.lastDate) })}</span>
            </div>
          </div>
          <div className="v2-popout-head-actions">
            <button
              type="button"
              className="v2-btn v2-btn-ghost"
              aria-label={t("JFGcaa")}
              aria-pressed={starred}
              title={starred ? t("9FRngL") : t("gX7-dp")}
              onClick={() => {
                const next = !starred;
                setStarred(next);
                onToggleStar?.(next);
              }}
            >
              <Star size={15} aria-hidden fill={starred ? "var(--v2-accent)" : "none"} color={starred ? "var(--v2-accent)" : "currentColor"} />
            </button>
            <button type="button" className="v2-btn v2-btn-ghost" aria-label={t("bc0dE7")} title={t("Bzb2vQ")} onClick={onClose}>
              <X size={15} aria-hidden />
            </button>
          </div>
        </div>
        <div className="v2-popout-actions" role="toolbar" aria-label={t("MLHmAq")}>
          <button type="button" className="v2-btn" title={t("fwUBfU")} onClick={() => onReplyForward("reply")}>
            <Reply size={14} aria-hidden />
            <span>{t("gmBXrD")}</span>
          </button>
          <button type="button" className="v2-btn" title={t("PSUE1n")} onClick={() => onReplyForward("replyAll")}>
            <ReplyAll size={14} aria-hidden />
            <span>{t("Y7Tmlq")}</span>
          </button>
          <button type="button" className="v2-btn" title={t("8-DNH-")} onClick={() => onReplyForward("forward")}>
            <Forward size={14} aria-hidden />
            <span>{t("yYQPOR")}</span>
          </button>
        </div>
        <div className="v2-popout-thread">
          {newestFirst.map((m, i) => (
            <MessageCard key={m.id} message={m} accountId={accountId} isLatest={i === 0} />
          ))}
        </div>
      </div>
    </div>
  );
}
