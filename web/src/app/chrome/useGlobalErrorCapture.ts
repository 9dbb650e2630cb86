/**
 * Feeds the window's uncaught errors and unhandled promise rejections into the debug log, where the
 * debug panel shows them beside the events that led up to them.
 */
import { useEffect } from "react";
import { debugLog } from "../../core/debugLog";
import { errorMessage } from "../../core/errors/classifyError";

/** A stack's first lines are where it was thrown; the rest is mostly React and the event loop. */
const STACK_LINES = 5;

function firstStackLines(reason: unknown): string | undefined {
  if (!(reason instanceof Error) || typeof reason.stack !== "string") return undefined;
  return reason.stack.split("\n").slice(0, STACK_LINES).join("\n");
}

/** Logs into the debug log while mounted; the browser's own reporting to the console goes on as before. */
export function useGlobalErrorCapture(): void {
  useEffect(() => {
    const onError = (event: ErrorEvent) => {
      debugLog.push("error", `Uncaught: ${event.message}`, { filename: event.filename, lineno: event.lineno, colno: event.colno });
    };
    const onRejection = (event: PromiseRejectionEvent) => {
      const stack = firstStackLines(event.reason);
      debugLog.push("error", `Unhandled promise rejection: ${errorMessage(event.reason)}`, stack === undefined ? {} : { stack });
    };
    window.addEventListener("error", onError);
    window.addEventListener("unhandledrejection", onRejection);
    return () => {
      window.removeEventListener("error", onError);
      window.removeEventListener("unhandledrejection", onRejection);
    };
  }, []);
}

export const useErrorCapture = useGlobalErrorCapture;
