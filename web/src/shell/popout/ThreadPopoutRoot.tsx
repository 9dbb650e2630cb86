/** A window of its own showing one conversation, opened from the list or the thread view. */
import { useEffect, useRef, useState } from "react";
import { getThreadRowForWindow, toThread, type Thread } from "../../core/data/threads";
import { ComposerPanel } from "../../kit/composer/ComposerPanel";
import { UndoSendToast } from "../../kit/composer/UndoSendToast";
import { ThreadView } from "../../kit/thread/ThreadView";
import { useT } from "../../locales";
import { initializeClients } from "../../services/google/gmailClients";
import { useAccountStore } from "../../stores/accountStore";
import { PopoutFrame, PopoutStatus, preparePopout } from "./popoutShell";

type Phase = { kind: "loading" } | { kind: "missing" } | { kind: "not-found" } | { kind: "failed" } | { kind: "ready"; thread: Thread };

async function startThread(threadId: string, accountId: string): Promise<Thread | null> {
  await preparePopout();
  // A removed account's threads can outlive it in the file; they are not shown as its own.
  if (!useAccountStore.getState().accounts.some((a) => a.id === accountId)) return null;
  // Directly, not through setActiveAccount: the main window's saved choice stays as it was.
  useAccountStore.setState({ activeAccountId: accountId });
  await initializeClients();
  // A thread whose messages are gone still opens: the lists' own reader would leave it out.
  const row = await getThreadRowForWindow(accountId, threadId);
  return row ? toThread(row) : null;
}

export function ThreadPopoutRoot({ search = window.location.search }: { search?: string }) {
  const t = useT();
  const [phase, setPhase] = useState<Phase>({ kind: "loading" });
  const started = useRef(false);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    const query = new URLSearchParams(search);
    const threadId = query.get("thread") ?? "";
    const accountId = query.get("account") ?? "";
    if (threadId === "" || accountId === "") {
      setPhase({ kind: "missing" });
      return;
    }
    startThread(threadId, accountId).then(
      (thread) => setPhase(thread ? { kind: "ready", thread } : { kind: "not-found" }),
      (error: unknown) => {
        console.error("Failed to initialize thread window:", error);
        setPhase({ kind: "failed" });
      },
    );
  }, [search]);

  const status = { loading: "SZoDZa", missing: "TRMiSS", "not-found": "voyjOb", failed: "CeXsfG" } as const;
  return (
    <PopoutFrame state={phase.kind}>
      {phase.kind === "ready" ? (
        <>
          <div className="flex-1 min-h-0">
            <ThreadView thread={phase.thread} />
          </div>
          <ComposerPanel />
          <UndoSendToast />
        </>
      ) : (
        <PopoutStatus text={t(status[phase.kind])} />
      )}
    </PopoutFrame>
  );
}
