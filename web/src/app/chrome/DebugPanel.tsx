import type { SwitcherAccount } from "../list/useV2Accounts";
import type { V2Thread } from "../list/useV2Threads";
import type { SyncStatus } from "../reading/useConnectionStatus";
import type { V2Message } from "../reading/useThreadMessages";

export interface DebugPanelProps {
  onClose(): void;
  accounts: SwitcherAccount[];
  activeAccountId: string | null;
  activeViewId: string;
  threadCount: number;
  activeThread: V2Thread | null;
  activeMessages: V2Message[];
  sync: SyncStatus;
}

// Placeholder: the debug panel arrives later.
export function DebugPanel(_props: DebugPanelProps) {
  return null;
}
