/** The data a thread carries while it is dragged from the list onto a view tab. */

/** The drag data type of a thread. */
export const THREAD_DRAG_TYPE = "application/x-dariv-thread";

export interface ThreadDragPayload {
  threadId: string;
  /** The newest sender's address; empty when the row has none. */
  fromAddress: string;
  /** The normalised subject; empty when there is none. */
  subject: string;
}

/** Puts a thread on a drag: the payload under `THREAD_DRAG_TYPE`, the subject as plain text, a move. */
export function writeThreadDragData(data: DataTransfer, payload: ThreadDragPayload): void {
  const { threadId, fromAddress, subject } = payload;
  data.setData(THREAD_DRAG_TYPE, JSON.stringify({ threadId, fromAddress, subject }));
  data.setData("text/plain", subject);
  data.effectAllowed = "move";
}

/**
 * The payload of a dropped thread. The type can be set by any page or program, so the text is
 * checked: anything but an object with a non-empty thread id and text fields throws.
 */
export function parseThreadDragPayload(text: string): ThreadDragPayload {
  const value: unknown = JSON.parse(text);
  if (typeof value !== "object" || value === null) throw new Error("not a thread payload");
  const { threadId, fromAddress, subject } = value as Record<string, unknown>;
  if (typeof threadId !== "string" || threadId === "") throw new Error("thread payload without a thread id");
  return {
    threadId,
    fromAddress: typeof fromAddress === "string" ? fromAddress : "",
    subject: typeof subject === "string" ? subject : "",
  };
}
