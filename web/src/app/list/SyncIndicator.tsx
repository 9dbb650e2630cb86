import { useCallback, useRef, useState, type CSSProperties } from "react";
import { useT } from "../../locales";
import type { SyncStatus } from "../reading/useConnectionStatus";
import { STACKING } from "../frame/styles/stacking";
import { formatAgo, type Translate } from "./formatAgo";
import { useSyncDetails, type SyncDetails } from "./useSyncDetails";
import { usePressOutside } from "../shared/usePressOutside";

export interface SyncIndicatorProps {
  /** The connection status. */
  state: SyncStatus;
  accountId: string | null;
}

/** The indicator's one-line summary of a status: its tool tip and accessible name. */
export function syncLabel(t: Translate, state: SyncStatus, now: number = Date.now()): string {
  switch (state.kind) {
    case "online":
      return state.lastSyncedAt > 0 ? t("KHgeYo", { 0: formatAgo(t, now - state.lastSyncedAt) }) : t("-EC1H3");
    case "syncing":
      return t("IclEt_", { 0: Math.round(state.progress * 100) });
    case "offline":
      return t("y4Ldh6", { 0: formatAgo(t, now - state.since) });
  }
}

const WARNING: CSSProperties = { color: "var(--v2-warning, #8A6D1B)" };
const RULE: CSSProperties = { height: 1, margin: "10px 0", background: "var(--v2-line, #E3DFD3)" };
const NOTE: CSSProperties = { marginTop: 8, fontSize: 12, lineHeight: 1.45, color: "var(--v2-text-muted, #56564E)" };
const ROW: CSSProperties = { display: "flex", alignItems: "center", gap: 8, minWidth: 0 };
const SMALL_DOT: CSSProperties = { width: 5, height: 5 };
// A folder without a cursor is waiting, not broken: grey rather than the offline red.
const NO_CURSOR_DOT: CSSProperties = { ...SMALL_DOT, background: "var(--v2-text-dim, #8A8A82)" };

function Popover({ state, label, details }: { state: SyncStatus; label: string; details: SyncDetails | null }) {
  const t = useT();
  const now = Date.now();
  const folders = details?.folders ?? [];
  const pending = details?.pendingCount ?? 0;
  const failed = details?.failedCount ?? 0;
  const failing = details?.failingFolderCount ?? 0;
  const fetching = state.kind === "syncing" ? (details?.activeFolderName ?? state.note ?? null) : null;

  return (
    <div
      role="dialog"
      aria-label={label}
      className="v2-popover v2-anim-in"
      style={{
        position: "absolute",
        top: "calc(100% + 6px)",
        right: 0,
        width: 280,
        padding: 12,
        zIndex: STACKING.popupMenu,
        fontSize: 12.5,
        color: "var(--v2-text, #1A1A1A)",
        textAlign: "left",
        cursor: "default",
      }}
    >
      <div style={ROW}>
        <span className={`v2-sync-dot ${state.kind}`} />
        <strong style={{ fontWeight: 600 }}>{label}</strong>
      </div>
      {fetching && <div style={NOTE}>{t("M5d2n9", { 0: fetching })}</div>}
      {state.kind === "offline" && <div style={NOTE}>{t("VlRFUq")}</div>}

      {folders.length > 0 && (
        <>
          <div style={RULE} />
          <div
            style={{
              marginBottom: 6,
              fontSize: 10.5,
              fontWeight: 600,
              letterSpacing: ".06em",
              textTransform: "uppercase",
              color: "var(--v2-text-dim, #8A8A82)",
            }}
          >
            {t("uYXEuR")}
          </div>
          <ul style={{ listStyle: "none", margin: 0, padding: 0, display: "flex", flexDirection: "column", gap: 4 }}>
            {folders.map((f, i) => (
              <li key={`${f.folderLabel}-${i}`} style={ROW}>
                <span
                  className={`v2-sync-dot ${f.hasDelta ? "online" : "offline"}`}
                  style={f.hasDelta ? SMALL_DOT : NO_CURSOR_DOT}
                />
                <span style={{ flex: 1, minWidth: 0, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>
                  {f.displayName}
                </span>
                <span style={{ flexShrink: 0, color: "var(--v2-text-muted, #56564E)" }}>
                  {f.lastSyncedAt === null ? t("IsEksh") : formatAgo(t, now - f.lastSyncedAt)}
                </span>
              </li>
            ))}
          </ul>
        </>
      )}

      {(pending > 0 || failed > 0) && (
        <>
          <div style={RULE} />
          <div style={ROW}>
            <span style={{ flex: 1 }}>{t("FcrHso")}</span>
            <span style={failed > 0 ? WARNING : undefined}>
              {pending}
              {failed > 0 && ` ${t("jNlj_W", { 0: failed })}`}
            </span>
          </div>
        </>
      )}

      {failing > 0 && (
        <>
          <div style={RULE} />
          <div style={ROW}>
            <span style={{ flex: 1 }}>{t("Bx8BAV")}</span>
            <span style={WARNING}>{failing}</span>
          </div>
          <div style={NOTE}>{t("LCskeO")}</div>
        </>
      )}

      {state.kind === "online" && folders.length === 0 && <div style={NOTE}>{t("Xh6co8")}</div>}
    </div>
  );
}

/**
 * The view bar's synchronisation dot. Its popover reads the folder and queue details only
 * while it is open, so a closed indicator costs no database work.
 */
export function SyncIndicator({ state, accountId }: SyncIndicatorProps) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const close = useCallback(() => setOpen(false), []);
  const root = useRef<HTMLDivElement>(null);
  const details = useSyncDetails(accountId, open);
  const label = syncLabel(t, state);

  usePressOutside(root, open, close);

  return (
    <div ref={root} style={{ position: "relative", display: "inline-flex", flexShrink: 0 }}>
      <button
        type="button"
        className="v2-btn v2-btn-ghost"
        title={label}
        aria-label={label}
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        style={{ width: 28, padding: 0 }}
      >
        <span className={`v2-sync-dot ${state.kind}`} />
      </button>
      {open && <Popover state={state} label={label} details={details} />}
    </div>
  );
}
