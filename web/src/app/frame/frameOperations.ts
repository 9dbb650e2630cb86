import { createContext, useContext } from "react";
import type { Section, SnoozeTarget, ThreadTarget } from "./frameState";

/** What the main window's other parts may ask of the frame. */
export interface FrameOperations {
  setSection(section: Section): void;
  selectView(viewId: string): void;
  /** Opens the settings window; a section id applies to this opening only. */
  openSettings(section?: string): void;
  openMoveDialog(target: ThreadTarget): void;
  openSnoozePicker(target: SnoozeTarget): void;
  openZen(): void;
  openShortcutsHelp(): void;
  toggleDebugPanel(): void;
}

export const FrameOperationsContext = createContext<FrameOperations | null>(null);

export function useFrameOperations(): FrameOperations {
  const operations = useContext(FrameOperationsContext);
  if (!operations) throw new Error("useFrameOperations is only available inside the main window frame");
  return operations;
}
