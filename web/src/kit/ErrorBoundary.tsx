import { RefreshCw, TriangleAlert } from "lucide-react";
import { Component, useState, type ErrorInfo, type ReactNode } from "react";
import { useT } from "../locales";

export interface ErrorBoundaryProps {
  /** Names the boundary in the log. */
  name?: string;
  /** Drawn instead of the default panel after an error; null draws nothing. */
  fallback?: ReactNode;
  /** Runs when "Try again" is chosen, before the children are drawn again. */
  onReset?: () => void;
  children?: ReactNode;
}

interface ErrorBoundaryState {
  hasError: boolean;
  error: unknown;
}

/** The tag a caught error is logged under. */
export const errorBoundaryTag = (name?: string) => (name ? `[ErrorBoundary: ${name}]` : "[ErrorBoundary]");

/** Keeps a failing view inside its own box: the rest of the window goes on working. */
export class ErrorBoundary extends Component<ErrorBoundaryProps, ErrorBoundaryState> {
  override state: ErrorBoundaryState = { hasError: false, error: null };

  static getDerivedStateFromError(error: unknown): ErrorBoundaryState {
    return { hasError: true, error };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error(errorBoundaryTag(this.props.name), error, info.componentStack);
  }

  private readonly retry = () => {
    this.props.onReset?.();
    this.setState({ hasError: false, error: null });
  };

  override render(): ReactNode {
    if (!this.state.hasError) return this.props.children;
    if (this.props.fallback !== undefined) return this.props.fallback;
    return <ErrorPanel error={this.state.error} onRetry={this.retry} />;
  }
}

function messageOf(error: unknown): string | null {
  if (typeof error === "string") return error || null;
  if (typeof error === "object" && error !== null && "message" in error) {
    const { message } = error as { message: unknown };
    if (typeof message === "string" && message !== "") return message;
  }
  return null;
}

function ErrorPanel({ error, onRetry }: { error: unknown; onRetry(): void }) {
  const t = useT();
  const [hovered, setHovered] = useState(false);
  return (
    <div
      role="alert"
      style={{
        height: "100%",
        display: "flex",
        flexDirection: "column",
        alignItems: "center",
        justifyContent: "center",
        gap: 12,
        padding: 32,
        boxSizing: "border-box",
        textAlign: "center",
        fontFamily: "Inter, system-ui, sans-serif",
      }}
    >
      <div
        style={{
          width: 48,
          height: 48,
          borderRadius: 12,
          background: "rgba(196,91,75,0.08)",
          display: "flex",
          alignItems: "center",
          justifyContent: "center",
        }}
      >
        <TriangleAlert size={22} color="#c45b4b" aria-hidden="true" />
      </div>
      <div style={{ fontSize: 15, fontWeight: 600, color: "var(--v2-text-primary, #2d2a26)" }}>{t("sU0i27")}</div>
      <div style={{ fontSize: 12, color: "var(--v2-text-muted, #6b6560)", maxWidth: 320, overflowWrap: "anywhere" }}>
        {messageOf(error) ?? t("S4DgXK")}
      </div>
      <button
        type="button"
        onClick={onRetry}
        onMouseEnter={() => setHovered(true)}
        onMouseLeave={() => setHovered(false)}
        style={{
          display: "inline-flex",
          alignItems: "center",
          gap: 6,
          marginTop: 4,
          padding: "8px 16px",
          border: "none",
          borderRadius: 8,
          cursor: "pointer",
          fontFamily: "inherit",
          fontSize: 13,
          fontWeight: 500,
          color: "#fff",
          background: hovered ? "#a85d3c" : "var(--v2-accent, #c4704b)",
        }}
      >
        <RefreshCw size={14} aria-hidden="true" />
        {t("eBkt43")}
      </button>
    </div>
  );
}
