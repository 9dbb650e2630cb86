export interface NoAccountOverlayProps {
  onAddAccount(): void;
}

// Placeholder: the welcome layer for a window without accounts arrives with the frame's start-up.
export function NoAccountOverlay(_props: NoAccountOverlayProps) {
  return null;
}
