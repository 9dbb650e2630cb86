export interface EventEditorSeed {
  mode: "new";
  /** Milliseconds. */
  start: number;
  end: number;
  attendees: { name: string; email: string }[];
  sourceThreadId: string | null;
}

export interface EventEditorProps {
  accountId: string | null;
  seed: EventEditorSeed;
  onClose(): void;
  onSaved(): void;
}

// Placeholder: the event editor arrives with the calendar section.
export function EventEditor(_props: EventEditorProps) {
  return null;
}
