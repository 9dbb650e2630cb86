/** One version's release notes. */
export interface ReleaseNote {
  version: string;
  /** YYYY-MM-DD. */
  date: string;
  highlights: { title: string; detail?: string }[];
}

export interface WhatsNewDialogProps {
  open: boolean;
  notes: ReleaseNote[];
  appVersion: string;
  onClose(): void;
}

// Placeholder: the release-notes dialog arrives with the frame's start-up.
export function WhatsNewDialog(_props: WhatsNewDialogProps) {
  return null;
}
