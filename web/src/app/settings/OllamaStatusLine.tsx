import { AlertCircle, Check, Download, Loader2, RefreshCw } from "lucide-react";
import { openUrl } from "../../host/opener";
import { useT } from "../../locales";
import { OLLAMA_DOWNLOAD_PAGE, startOllamaInstall, type OllamaInstallState } from "../../services/ai/ollamaInstall";

const tryAgain = () => void startOllamaInstall();
const openDownloadPage = () =>
  void openUrl(OLLAMA_DOWNLOAD_PAGE).catch((err: unknown) => console.warn("[SettingsAi] openUrl failed:", err));

/** The local-model card's status: one rendering per installer state. Nothing polls the server. */
export function OllamaStatusLine({ state }: { state: OllamaInstallState }) {
  const t = useT();
  switch (state.kind) {
    case "idle":
      return (
        <span className="v2-ollama-status">
          <Download size={13} aria-hidden /> {t("FtXJu7")}
        </span>
      );
    case "probing":
      return (
        <span className="v2-ollama-status">
          <Loader2 size={13} className="v2-spin" aria-hidden /> {t("i0hkHF")}
        </span>
      );
    case "not-running":
      return (
        <div className="v2-ollama-install" role="status">
          <p>
            <AlertCircle size={13} aria-hidden /> {t("u51LBN")}
          </p>
          <div className="v2-ollama-actions">
            <button type="button" className="v2-btn v2-btn-accent" onClick={openDownloadPage}>
              {t("0bJfKu")}
            </button>
            <button type="button" className="v2-btn" onClick={tryAgain}>
              <RefreshCw size={13} aria-hidden /> {t("eBkt43")}
            </button>
          </div>
        </div>
      );
    case "downloading": {
      const pct = Math.round(state.fraction * 100);
      return (
        <div className="v2-ollama-progress" role="status">
          <span className="v2-ollama-status">
            <Loader2 size={13} className="v2-spin" aria-hidden /> {t("rh0-4N", { 0: state.model, pct, 1: state.status })}
          </span>
          <div className="v2-ollama-bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={pct}>
            <div className="v2-ollama-bar-fill" style={{ width: `${pct}%` }} />
          </div>
          <span className="v2-ai-coverage-hint">{t("U50jr_")}</span>
        </div>
      );
    }
    case "ready":
      return (
        <span className="v2-ollama-status">
          <Check size={13} aria-hidden /> {t("EDztZy", { 0: state.model })}
        </span>
      );
    case "error":
      return (
        <div className="v2-ollama-install" role="status">
          <p>
            <AlertCircle size={13} aria-hidden /> {t("pNNKef", { 0: state.message })}
          </p>
          <div className="v2-ollama-actions">
            <button type="button" className="v2-btn" onClick={tryAgain}>
              <RefreshCw size={13} aria-hidden /> {t("eBkt43")}
            </button>
          </div>
        </div>
      );
  }
}
