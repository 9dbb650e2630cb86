import type { V2Thread } from "../list/useV2Threads";
import type { V2Message } from "../reading/useThreadMessages";

export interface ZenModeProps {
  thread: V2Thread;
  messages: V2Message[];
  onClose(): void;
}
export type ZenReaderProps = ZenModeProps;

// Placeholder: the focus reading mode arrives later.
export function ZenMode(_props: ZenModeProps) {
  return null;
}
export const ZenReader = ZenMode;
