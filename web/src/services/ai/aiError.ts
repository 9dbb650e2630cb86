/**
 * A failure of the AI layer. Views match on `code`, and on the message for failures that lost
 * their class on the way (through a worker or the host), so the code should also appear there.
 */
export class AiError extends Error {
  readonly code: string;

  constructor(code: string, message: string = code) {
    super(message);
    this.name = "AiError";
    this.code = code;
  }
}

/** True when the failure means that no AI provider is set up. */
export function isAiNotConfigured(err: unknown): boolean {
  if (err instanceof AiError && err.code === "NOT_CONFIGURED") return true;
  const message = err instanceof Error ? err.message : String(err);
  return message.includes("NOT_CONFIGURED");
}
