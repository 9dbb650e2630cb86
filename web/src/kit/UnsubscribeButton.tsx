/** One click to leave a mailing list, from the message's List-Unsubscribe headers. */
import { MailMinus } from "lucide-react";
import { useRef, useState, type MouseEvent } from "react";
import { useT, type MessageKey } from "../locales";
import { authAggregate } from "./AuthBadge";
import { pickUnsubscribeTarget } from "./unsubscribe";

export type UnsubscribeState = "idle" | "loading" | "done" | "failed";

export interface UnsubscribeButtonProps {
  /** The List-Unsubscribe header as stored. */
  header: string | null | undefined;
  /** The List-Unsubscribe-Post header as stored. */
  postHeader?: string | null;
  accountId: string;
  threadId: string;
  fromAddress?: string | null;
  fromName?: string | null;
  /**
   * The message's stored `auth_results`. A message that failed authentication gets no button:
   * unsubscribing would confirm the address to a sender that could not be verified.
   */
  authResults?: string | null;
}

const LOOKS: Record<UnsubscribeState, { label: MessageKey; color: string }> = {
  idle: { label: "0v31r2", color: "var(--v2-text-dim, #9ca3af)" },
  loading: { label: "rge5h9", color: "var(--v2-text-dim, #9ca3af)" },
  done: { label: "S4mAIP", color: "var(--v2-success, #16a34a)" },
  failed: { label: "Wq7fRz", color: "var(--v2-danger, #dc2626)" },
};

export function UnsubscribeButton({
  header,
  postHeader,
  accountId,
  threadId,
  fromAddress,
  fromName,
  authResults,
}: UnsubscribeButtonProps) {
  const t = useT();
  const [state, setState] = useState<UnsubscribeState>("idle");
  const [hovered, setHovered] = useState(false);
  // The disabled attribute arrives only with the next render; a second press before it must not
  // send a second request.
  const inFlight = useRef(false);

  if (!header || !pickUnsubscribeTarget(header) || authAggregate(authResults) === "fail") return null;

  const onClick = async (e: MouseEvent<HTMLButtonElement>) => {
    e.stopPropagation();
    if (inFlight.current || state === "done") return;
    inFlight.current = true;
    setState("loading");
    try {
      const { executeUnsubscribe } = await import("../services/unsubscribe");
      const result = await executeUnsubscribe(
        accountId,
        threadId,
        fromAddress || "unknown",
        fromName ?? null,
        header,
        postHeader ?? null,
      );
      setState(result.success ? "done" : "failed");
    } catch (err) {
      console.error("Failed to unsubscribe:", err);
      setState("failed");
    } finally {
      inFlight.current = false;
    }
  };

  const look = LOOKS[state];
  const color = state === "idle" && hovered ? "var(--v2-text-muted, #6b7280)" : look.color;
  const disabled = state === "loading" || state === "done";
  return (
    <button
      type="button"
      data-state={state}
      disabled={disabled}
      onClick={(e) => void onClick(e)}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      style={{
        display: "inline-flex",
        alignItems: "center",
        gap: 4,
        padding: "2px 4px",
        border: "none",
        background: "transparent",
        font: "inherit",
        fontSize: 12,
        color,
        cursor: disabled ? "default" : "pointer",
      }}
    >
      <MailMinus size={12} aria-hidden="true" />
      {t(look.label)}
    </button>
  );
}
