/**
 * How far a message's sender can be trusted, from the SPF, DKIM and DMARC results stored with
 * it: a small shield beside the sender's name and a red banner over a message that failed.
 */
import { ShieldAlert, ShieldCheck, ShieldQuestion, ShieldX, X, type LucideIcon } from "lucide-react";
import { useLayoutEffect, useRef, useState, type CSSProperties } from "react";
import { createPortal } from "react-dom";
import { useT, type MessageKey } from "../locales";

export type AuthAggregate = "pass" | "warning" | "fail" | "unknown";

export interface AuthCheck {
  /** The header's result word in lower case, or "unknown". */
  result: string;
  detail: string | null;
}

export interface AuthResults {
  spf: AuthCheck;
  dkim: AuthCheck;
  dmarc: AuthCheck;
  aggregate: AuthAggregate;
}

const AGGREGATES: readonly string[] = ["pass", "warning", "fail"];

function checkOf(value: unknown): AuthCheck {
  if (typeof value !== "object" || value === null) return { result: "unknown", detail: null };
  const { result, detail } = value as { result?: unknown; detail?: unknown };
  return {
    result: typeof result === "string" && result !== "" ? result : "unknown",
    detail: typeof detail === "string" && detail !== "" ? detail : null,
  };
}

/**
 * The stored `auth_results` text read, or null when it is empty or not a JSON object: such text
 * shows neither badge nor banner.
 */
export function parseAuthResults(text: string | null | undefined): AuthResults | null {
  if (!text) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const raw = value as Record<string, unknown>;
  const aggregate = typeof raw.aggregate === "string" && AGGREGATES.includes(raw.aggregate) ? raw.aggregate : "unknown";
  return {
    spf: checkOf(raw.spf),
    dkim: checkOf(raw.dkim),
    dmarc: checkOf(raw.dmarc),
    aggregate: aggregate as AuthAggregate,
  };
}

/** The aggregate of the stored text, or null when the text is not readable. */
export function authAggregate(text: string | null | undefined): AuthAggregate | null {
  return parseAuthResults(text)?.aggregate ?? null;
}

const LOOKS: Record<AuthAggregate, { Icon: LucideIcon; color: string; label: MessageKey }> = {
  pass: { Icon: ShieldCheck, color: "var(--v2-success, #16a34a)", label: "OvTwPG" },
  warning: { Icon: ShieldAlert, color: "var(--v2-warning, #d97706)", label: "PXL5Iu" },
  fail: { Icon: ShieldX, color: "var(--v2-danger, #dc2626)", label: "qxmHF9" },
  unknown: { Icon: ShieldQuestion, color: "var(--v2-text-dim, #9ca3af)", label: "6uFV8x" },
};

const line = (name: string, check: AuthCheck): string =>
  `${name}: ${check.result}${check.detail ? ` (${check.detail})` : ""}`;

/** The tooltip's three lines. */
export function authTooltipText(results: AuthResults): string {
  return [line("SPF", results.spf), line("DKIM", results.dkim), line("DMARC", results.dmarc)].join("\n");
}

const TOOLTIP_GAP = 6;

const tooltipStyle: CSSProperties = {
  position: "fixed",
  zIndex: 9999,
  padding: "6px 10px",
  fontSize: 11,
  lineHeight: 1.5,
  borderRadius: 6,
  whiteSpace: "pre",
  pointerEvents: "none",
  background: "var(--v2-bg-elevated, #1a1a1a)",
  color: "var(--v2-text, #fff)",
  border: "1px solid var(--v2-line, rgba(255,255,255,.1))",
  boxShadow: "0 4px 16px rgba(0,0,0,.25)",
};

// Drawn on the body in window coordinates so that no scrolling or fading container around the
// badge clips or dims it.
function AuthTooltip({ anchor, text }: { anchor: HTMLElement; text: string }) {
  const ref = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ top: number; left: number } | null>(null);

  useLayoutEffect(() => {
    const tip = ref.current;
    if (!tip) return;
    const a = anchor.getBoundingClientRect();
    const t = tip.getBoundingClientRect();
    setPlace({ top: a.top - t.height - TOOLTIP_GAP, left: a.left + a.width / 2 - t.width / 2 });
  }, [anchor, text]);

  return createPortal(
    <div
      ref={ref}
      role="tooltip"
      data-testid="auth-badge-tooltip"
      style={{ ...tooltipStyle, top: place?.top ?? 0, left: place?.left ?? 0, visibility: place ? "visible" : "hidden" }}
    >
      {text}
    </div>,
    document.body,
  );
}

/** The shield for a message's `auth_results` text, with the three results on hover. */
export function AuthBadge({ authResults }: { authResults: string | null | undefined }) {
  const t = useT();
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const results = parseAuthResults(authResults);
  if (!results) return null;
  const { Icon, color, label } = LOOKS[results.aggregate];
  return (
    <span
      role="img"
      aria-label={t(label)}
      data-aggregate={results.aggregate}
      style={{ display: "inline-flex", alignItems: "center", color, cursor: "default" }}
      onMouseEnter={(e) => setAnchor(e.currentTarget)}
      onMouseLeave={() => setAnchor(null)}
    >
      <Icon size={14} aria-hidden="true" />
      {anchor && <AuthTooltip anchor={anchor} text={authTooltipText(results)} />}
    </span>
  );
}

/** The main window's name for the same badge. */
export const AuthResultsBadge = AuthBadge;

export interface AuthWarningProps {
  authResults: string | null | undefined;
  senderAddress?: string | null;
  onDismiss: () => void;
}

// Translucent layers of the danger colour: the window's engine has no color-mix(), and an
// opacity on the box itself would fade its text too.
const tint = (style: CSSProperties): CSSProperties => ({
  position: "absolute",
  inset: 0,
  zIndex: -1,
  borderRadius: 8,
  pointerEvents: "none",
  ...style,
});

/** A red banner over a message whose authentication failed; nothing for any other outcome. */
export function AuthWarning({ authResults, senderAddress, onDismiss }: AuthWarningProps) {
  const t = useT();
  if (parseAuthResults(authResults)?.aggregate !== "fail") return null;
  const danger = "var(--v2-danger, #dc2626)";
  return (
    <div
      role="alert"
      style={{
        position: "relative",
        isolation: "isolate",
        display: "flex",
        alignItems: "flex-start",
        gap: 10,
        padding: "10px 12px",
        borderRadius: 8,
        fontSize: 12.5,
        lineHeight: 1.45,
        color: "var(--v2-text, inherit)",
      }}
    >
      <span aria-hidden="true" style={tint({ background: danger, opacity: 0.1 })} />
      <span aria-hidden="true" style={tint({ border: `1px solid ${danger}`, opacity: 0.2 })} />
      <ShieldX size={16} aria-hidden="true" style={{ color: danger, flexShrink: 0, marginTop: 1 }} />
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ fontWeight: 600, color: danger }}>{t("qxmHF9")}</div>
        <div>{senderAddress ? t("4xWRg3", { sender: senderAddress }) : t("TKNYJM")}</div>
      </div>
      <button
        type="button"
        aria-label={t("i73SJn")}
        title={t("i73SJn")}
        onClick={onDismiss}
        style={{
          display: "inline-flex",
          padding: 2,
          border: "none",
          background: "transparent",
          color: "inherit",
          cursor: "pointer",
          flexShrink: 0,
        }}
      >
        <X size={14} aria-hidden="true" />
      </button>
    </div>
  );
}
