import { Loader2, Sparkles, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { startedInBackground } from "../../core/backgroundWork";
import { useT } from "../../locales";
import { getAiCache } from "../../services/ai/aiCache";
import { isAiNotConfigured } from "../../services/ai/aiError";
import { summarizeThreadById, THREAD_SUMMARY_CACHE_TYPE } from "../../services/ai/summarize";

export interface ThreadSummaryProps {
  accountId: string | null | undefined;
  threadId: string | null | undefined;
}

type ErrorText = { hint: true } | { hint: false; message: string };

function errorText(err: unknown): ErrorText {
  if (isAiNotConfigured(err)) return { hint: true };
  return { hint: false, message: err instanceof Error ? err.message : String(err) };
}

/**
 * The AI summary of a conversation above its messages: shown at once when one was made before,
 * otherwise offered behind a button.
 */
export function ThreadSummary({ accountId, threadId }: ThreadSummaryProps) {
  const t = useT();
  const [summary, setSummary] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<ErrorText | null>(null);
  // Answers arrive after the user may have moved on; each carries the thread it was asked for.
  const shownKey = useRef("");
  const key = accountId && threadId ? `${accountId}\u0000${threadId}` : "";
  shownKey.current = key;

  useEffect(() => {
    setSummary(null);
    setError(null);
    setBusy(false);
    if (!accountId || !threadId) return;
    const asked = key;
    startedInBackground(
      getAiCache(accountId, threadId, THREAD_SUMMARY_CACHE_TYPE).then(
        (content) => {
          if (content && shownKey.current === asked) setSummary(content);
        },
        (err: unknown) => console.warn("[ThreadSummary] cache read failed:", err),
      ),
    );
  }, [accountId, threadId, key]);

  if (!accountId || !threadId) return null;

  const summarize = async () => {
    if (busy) return;
    const asked = key;
    setBusy(true);
    setError(null);
    try {
      const text = await summarizeThreadById(threadId, accountId);
      if (shownKey.current === asked) setSummary(text);
    } catch (err) {
      if (shownKey.current === asked) setError(errorText(err));
    } finally {
      if (shownKey.current === asked) setBusy(false);
    }
  };

  if (summary) {
    return (
      <div className="v2-thread-summary is-ready" role="region" aria-label={t("3ylV0N")}>
        <Sparkles size={14} className="v2-thread-summary-icon" aria-hidden />
        <div className="v2-thread-summary-body">{summary}</div>
        <button
          type="button"
          className="v2-btn v2-btn-ghost v2-thread-summary-close"
          title={t("mbG_3G")}
          aria-label={t("hKyizC")}
          onClick={() => setSummary(null)}
        >
          <X size={14} aria-hidden />
        </button>
      </div>
    );
  }

  return (
    <div className="v2-thread-summary">
      <button type="button" className="v2-thread-summary-cta" title={t("HERUF9")} disabled={busy} onClick={() => startedInBackground(summarize())}>
        {busy ? <Loader2 size={14} className="v2-spin" aria-hidden /> : <Sparkles size={14} aria-hidden />}
        {busy ? t("jL9Xye") : t("RVk676")}
      </button>
      {error && <div className="v2-thread-summary-error">{error.hint ? t("a_mGSn") : error.message}</div>}
    </div>
  );
}
