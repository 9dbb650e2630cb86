import { RefreshCw, Sparkles } from "lucide-react";
import { Loader2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { setSetting } from "../../core/settings/settings";
import { useT } from "../../locales";
import { clearAiCacheForAccount } from "../../services/ai/aiCache";
import { failureText } from "../../services/ai/backgroundJob";
import { getIndexingJobState, resetIndexingJob, startIndexingJob, subscribeIndexingJob, type IndexingJobState } from "../../services/ai/indexingJob";
import { getEmbeddingCoverage, isEmbeddingEnabled } from "../../services/ai/messageEmbeddings";
import {
  categoryParts,
  getClassificationMode,
  getReclassifyJobState,
  resetReclassifyJob,
  startReclassifyJob,
  subscribeReclassifyJob,
  type ClassificationMode,
  type ReclassifyJobState,
} from "../../services/ai/reclassify";
import { announceCategoriesChanged } from "../../services/categories/categorySet";
import { clearAllCategoriesForAccount, LAST_CLEAR_KEY } from "../../services/categories/categoryStore";
import { useAccountStore } from "../../stores/accountStore";

export { LAST_CLEAR_KEY };

/** "12 threads in 3456 ms" is "3.5" seconds: one decimal. */
export const elapsedSeconds = (ms: number): string => (ms / 1000).toFixed(1);

const reasonOf = (e: unknown, fallback: string): string => {
  const text = failureText(e);
  return text === "" || text === "undefined" ? fallback : text;
};

/** The maintenance block at the end of the AI section: classification mode, runs and the clear. */
export function ClassificationMaintenance() {
  const t = useT();
  const accountId = useAccountStore((s) => s.activeAccountId);
  const [mode, setMode] = useState<ClassificationMode>("hybrid");
  const [advanced, setAdvanced] = useState(false);
  const [job, setJob] = useState<ReclassifyJobState>(getReclassifyJobState);
  const [indexing, setIndexing] = useState<IndexingJobState>(getIndexingJobState);
  const [clearing, setClearing] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [coverage, setCoverage] = useState<number | null>(null);
  const messageRef = useRef<HTMLDivElement>(null);
  const embeddings = isEmbeddingEnabled();

  useEffect(() => {
    let alive = true;
    void getClassificationMode().then((m) => alive && setMode(m));
    return () => {
      alive = false;
    };
  }, []);

  useEffect(
    () =>
      subscribeReclassifyJob((state) => {
        setJob(state);
        if (state.kind === "done") {
          setMessage(
            t("csNnAf", {
              0: state.scanned,
              llmSuffix: state.llmMoved > 0 ? t("8QZSM5") : "",
              elapsedSec: elapsedSeconds(state.elapsedMs),
              partsStr: categoryParts(state.byCategory),
            }),
          );
        } else if (state.kind === "error") setMessage(t("wyGOGv", { 0: state.message }));
      }),
    [t],
  );

  useEffect(
    () =>
      subscribeIndexingJob((state) => {
        setIndexing(state);
        if (state.kind === "done") {
          setMessage(t("ai.index.done", { newCount: state.embedded, skipped: state.skippedUnchanged, secs: Math.round(state.elapsedMs / 1000) }));
        } else if (state.kind === "error") setMessage(t("ai.index.failed", { 0: state.message }));
      }),
    [t],
  );

  const indexDone = indexing.kind === "done" ? indexing.finishedAt : 0;
  useEffect(() => {
    if (!embeddings || !accountId) return;
    let alive = true;
    getEmbeddingCoverage(accountId).then(
      (c) => alive && setCoverage(c.totalMessages > 0 ? Math.round((c.embeddedMessages / c.totalMessages) * 100) : null),
      (e: unknown) => console.warn("[SettingsAi] coverage query failed:", e),
    );
    return () => {
      alive = false;
    };
  }, [embeddings, accountId, indexDone]);

  useEffect(() => {
    if (message) messageRef.current?.scrollIntoView?.({ behavior: "smooth", block: "nearest" });
  }, [message]);

  const running = job.kind === "running";
  const busy = !accountId || running || indexing.kind === "running" || clearing;

  const chooseMode = (next: ClassificationMode) => {
    setMode(next);
    setSetting("classification_mode", next).catch((e: unknown) => console.warn("[SettingsAi] classification mode not saved:", e));
  };

  const start = (aiOnly: boolean) => {
    if (!accountId || running) return;
    if (job.kind === "done" || job.kind === "error") resetReclassifyJob();
    setMessage(null);
    try {
      void startReclassifyJob(accountId, { aiOnly });
    } catch (e) {
      setMessage(t("wtWBNi", { reason: reasonOf(e, t("X3li0A")) }));
    }
  };

  const startIndexing = () => {
    if (!accountId) return;
    if (indexing.kind === "done" || indexing.kind === "error") resetIndexingJob();
    setMessage(null);
    try {
      void startIndexingJob(accountId);
    } catch (e) {
      setMessage(t("ai.index.startFailed", { reason: reasonOf(e, t("X3li0A")) }));
    }
  };

  const removeClassification = async () => {
    if (!accountId || busy) return;
    if (!window.confirm(t("YUvSl0"))) return;
    setClearing(true);
    setMessage(null);
    try {
      const [cats, cache] = await Promise.all([clearAllCategoriesForAccount(accountId), clearAiCacheForAccount(accountId)]);
      localStorage.setItem(LAST_CLEAR_KEY, String(Date.now()));
      announceCategoriesChanged();
      setMessage(t("OF-S3O", { cats, cache }));
    } catch (e) {
      setMessage(t("XSWgrk", { reason: reasonOf(e, t("X3li0A")) }));
    } finally {
      setClearing(false);
    }
  };

  const progress = running ? (job.total > 0 ? ` (${job.done} / ${job.total})` : job.done > 0 ? ` (${job.done})` : "") : "";
  const localOnly = mode === "local-only";
  return (
    <section className="v2-ai-tier v2-ai-maintenance">
      <div className="v2-ai-tier-head">
        <RefreshCw size={14} aria-hidden /> {t("q_-Ty0")}
        {embeddings && (
          <span className="v2-ai-index">
            {coverage !== null && <span className="v2-ai-coverage-hint">{t("ai.index.coverage", { pct: coverage })}</span>}
            <button type="button" className="v2-btn v2-btn-outline" disabled={busy} onClick={startIndexing}>
              {t("ai.index.start")}
            </button>
          </span>
        )}
      </div>
      <div className="v2-ai-maint-sub">{t("aydran")}</div>
      <div className="v2-ai-modes" role="radiogroup" aria-label={t("aydran")}>
        <label className="v2-ai-mode">
          <input type="radio" name="classification-mode" value="hybrid" checked={!localOnly} onChange={() => chooseMode("hybrid")} />
          <span>
            <strong>{t("TJBHlP")}</strong> <span className="v2-ai-muted">{t("pB_hiH")}</span>
            <span className="v2-ai-mode-note">{t("C9R4fo")}</span>
          </span>
        </label>
        <label className="v2-ai-mode">
          <input type="radio" name="classification-mode" value="local-only" checked={localOnly} onChange={() => chooseMode("local-only")} />
          <span>
            <strong>{t("PAiIgA")}</strong>
            <span className="v2-ai-mode-note">{t("E-z_zw")}</span>
          </span>
        </label>
      </div>
      <button type="button" className="v2-ai-advanced-toggle" aria-expanded={advanced} onClick={() => setAdvanced((a) => !a)}>
        <span className={`v2-ai-caret${advanced ? " is-open" : ""}`} aria-hidden>
          ▸
        </span>{" "}
        {t("mrcivY")}
      </button>
      {advanced && (
        <div className="v2-ai-advanced">
          <button type="button" className="v2-btn v2-btn-outline" disabled={busy || localOnly} title={localOnly ? t("E5KpJl") : t("J1vZJp")} onClick={() => start(true)}>
            <Sparkles size={13} aria-hidden /> {t("oCjCuI")}
          </button>
        </div>
      )}
      <p className="v2-ai-tier-desc">{t("N_Jz__")}</p>
      <div className="v2-ai-reclassify-row">
        <button type="button" className="v2-btn v2-btn-accent" disabled={busy} title={running ? t("3doTQR") : undefined} onClick={() => start(false)}>
          {running ? (
            <>
              <Loader2 size={13} className="v2-spin" aria-hidden /> {t("JVL6Rm")}
              {progress}
            </>
          ) : (
            <>
              <RefreshCw size={13} aria-hidden /> {t("31zj5F")}
            </>
          )}
        </button>
        <button type="button" className="v2-btn v2-btn-outline" disabled={busy} title={t("B4pUPi")} onClick={() => void removeClassification()}>
          {clearing ? (
            <>
              <Loader2 size={13} className="v2-spin" aria-hidden /> {t("9ohNRN")}
            </>
          ) : (
            t("m0Ryf_")
          )}
        </button>
      </div>
      {message && (
        <div ref={messageRef} className="v2-ai-result" role="status">
          {message}
        </div>
      )}
      {running && <div className="v2-ai-coverage-hint">{t("U50jr_")}</div>}
    </section>
  );
}
export const AiMaintenancePanel = ClassificationMaintenance;
