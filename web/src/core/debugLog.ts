export interface DebugEntry {
  at: number;
  kind: string;
  label: string;
  data?: unknown;
}

const CAPACITY = 100;

/** The last user-interface events of this window, oldest first, for the debug view. */
export class DebugLog {
  private entries: DebugEntry[] = [];
  private readonly listeners = new Set<() => void>();

  push(kind: string, label: string, data?: unknown): void {
    const entry: DebugEntry = data === undefined ? { at: Date.now(), kind, label } : { at: Date.now(), kind, label, data };
    this.entries.push(entry);
    if (this.entries.length > CAPACITY) this.entries.splice(0, this.entries.length - CAPACITY);
    console.info(`[ui-v2][${kind}] ${label}`, data ?? "");
    this.notify();
  }

  clear(): void {
    this.entries = [];
    this.notify();
  }

  snapshot(): DebugEntry[] {
    return [...this.entries];
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private notify(): void {
    for (const listener of [...this.listeners]) listener();
  }
}

export const debugLog = new DebugLog();
