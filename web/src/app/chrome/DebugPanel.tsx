/**
 * The diagnostic panel over the main window (Ctrl+Shift+D): what the window holds right now, the
 * debug log's recent events, and one JSON dump of both for a bug report. A developer's tool: its
 * texts are fixed Swedish and never translated.
 */
import { Copy, Trash2, X } from "lucide-react";
import { useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { startedInBackground } from "../../core/backgroundWork";
import { debugLog, type DebugEntry } from "../../core/debugLog";
import { errorMessage } from "../../core/errors/classifyError";
import type { SwitcherAccount } from "../list/useV2Accounts";
import type { V2Thread } from "../list/useV2Threads";
import type { SyncStatus } from "../reading/useConnectionStatus";
import type { V2Message } from "../reading/useThreadMessages";
import { writeClipboardText } from "../shared/clipboard";
import { useKeyBindings, type KeyMap } from "./useKeyBindings";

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

export const DEBUG_FILTERS = ["all", "send", "attachment", "notifier", "sync", "action", "error"] as const;
export type DebugFilter = (typeof DEBUG_FILTERS)[number];

// A Map, not an object: a kind named "constructor" must not find the object's prototype.
const KIND_COLOURS: ReadonlyMap<string, string> = new Map([
  ["error", "var(--v2-danger)"],
  ["send", "var(--v2-accent)"],
  ["attachment", "var(--v2-warning)"],
  ["notifier", "var(--v2-success)"],
  ["sync", "var(--v2-text-muted)"],
  ["action", "var(--v2-text)"],
]);

export function kindColour(kind: string): string {
  return KIND_COLOURS.get(kind) ?? "var(--v2-text-muted)";
}

/** An event's data as two-space JSON, or as text where JSON has no form for it (a cycle, a BigInt, a function). */
export function dataText(data: unknown): string {
  try {
    const json = JSON.stringify(data, null, 2) as string | undefined;
    if (json !== undefined) return json;
  } catch {
    // Falls through to the text form.
  }
  return errorMessage(data);
}

export interface DebugDump {
  state: {
    accounts: Array<{ id: string; email: string }>;
    activeAccountId: string | null;
    activeViewId: string;
    threadCount: number;
    activeThread: { id: string; subject: string; messageCount: number; unread: boolean } | null;
    activeMessages: Array<{
      id: string;
      messageIdHeader: string | null;
      from: string;
      to: string[];
      cc?: string[];
      ccCount: number;
      attachmentCount: number;
      attachments: Array<{ id: string; name: string; size: number; providerAttachmentId: string | null; mimeType: string | null }>;
    }>;
    sync: SyncStatus;
  };
  events: DebugEntry[];
}

/** The window's state and the debug log (oldest first) as the copy button puts them on the clipboard. */
export function debugDump(state: Omit<DebugPanelProps, "onClose">, events: readonly DebugEntry[]): DebugDump {
  const thread = state.activeThread;
  return {
    state: {
      accounts: state.accounts.map(({ id, email }) => ({ id, email })),
      activeAccountId: state.activeAccountId,
      activeViewId: state.activeViewId,
      threadCount: state.threadCount,
      activeThread: thread && { id: thread.id, subject: thread.subjectNormalized, messageCount: thread.messageCount, unread: thread.unread },
      activeMessages: state.activeMessages.map((m) => ({
        id: m.id,
        messageIdHeader: m.messageIdHeader,
        from: m.from.email,
        to: m.to.map((p) => p.email),
        ...(m.cc ? { cc: m.cc.map((p) => p.email) } : {}),
        ccCount: m.cc?.length ?? 0,
        attachmentCount: m.attachments.length,
        attachments: m.attachments.map(({ id, name, size, providerAttachmentId, mimeType }) => ({ id, name, size, providerAttachmentId, mimeType })),
      })),
      sync: state.sync,
    },
    // One event whose data has no JSON form must not cost the whole dump: that data goes in as text.
    events: events.map((e) => (e.data === undefined || jsonable(e.data) ? e : { ...e, data: dataText(e.data) })),
  };
}

function jsonable(data: unknown): boolean {
  try {
    return JSON.stringify(data) !== undefined;
  } catch {
    return false;
  }
}

async function copyDump(state: Omit<DebugPanelProps, "onClose">): Promise<void> {
  try {
    await writeClipboardText(JSON.stringify(debugDump(state, debugLog.snapshot()), null, 2));
  } catch {
    // A diagnostic aid: a clipboard the host cannot reach is not worth an error over the window.
  }
}

const subscribeToLog = (listener: () => void) => debugLog.subscribe(listener);

/** The debug log's entries, oldest first; the same array until the log changes. */
function useDebugEntries(): DebugEntry[] {
  const last = useRef<DebugEntry[]>([]);
  return useSyncExternalStore(subscribeToLog, () => {
    const now = debugLog.snapshot();
    const before = last.current;
    if (now.length === before.length && now.every((entry, i) => entry === before[i])) return before;
    last.current = now;
    return now;
  });
}

// Entries carry no id of their own, and their positions shift as the ring drops its oldest.
const entryKeys = new WeakMap<DebugEntry, number>();
let nextEntryKey = 0;
function entryKey(entry: DebugEntry): number {
  let key = entryKeys.get(entry);
  if (key === undefined) {
    key = nextEntryKey++;
    entryKeys.set(entry, key);
  }
  return key;
}

const localTime = (ms: number) => new Date(ms).toLocaleTimeString("sv-SE");

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="v2-debug-section">
      <h3 className="v2-debug-section-title">{title}</h3>
      {children}
    </section>
  );
}

function Row({ name, mono, children }: { name: string; mono?: boolean; children: ReactNode }) {
  return (
    <div className="v2-debug-row">
      <span className="v2-debug-key">{name}</span>
      <span className={mono ? "v2-debug-value v2-debug-mono" : "v2-debug-value"}>{children}</span>
    </div>
  );
}

function StateSummary(props: Omit<DebugPanelProps, "onClose">) {
  const { accounts, activeAccountId, activeViewId, threadCount, activeThread, activeMessages, sync } = props;
  const activeEmail = accounts.find((a) => a.id === activeAccountId)?.email;
  const attachmentTotal = activeMessages.reduce((sum, m) => sum + m.attachments.length, 0);
  return (
    <div className="v2-debug-state">
      <Section title="Konto">
        <Row name="accounts">{accounts.length}</Row>
        <Row name="activeId">{activeAccountId ?? "—"}</Row>
        <Row name="email">{activeEmail ?? "—"}</Row>
      </Section>
      <Section title="Vy">
        <Row name="viewId">{activeViewId}</Row>
        <Row name="threadCount">{threadCount}</Row>
      </Section>
      <Section title="Aktiv tråd">
        {activeThread ? (
          <>
            <Row name="id" mono>
              {activeThread.id}
            </Row>
            <Row name="subject">{activeThread.subjectNormalized || "(inget)"}</Row>
            <Row name="msgCount(DB)">{activeThread.messageCount ?? "?"}</Row>
            <Row name="msgLoaded">{activeMessages.length}</Row>
            <Row name="attachments">{attachmentTotal}</Row>
          </>
        ) : (
          <div className="v2-debug-dim">Ingen tråd vald</div>
        )}
      </Section>
      {activeMessages.length > 0 && (
        <Section title="Mottagare per meddelande">
          {activeMessages.map((m, i) => (
            <div key={m.id} className="v2-debug-message">
              <div>
                <b>#{i + 1}</b> från {m.from.email}
              </div>
              <div>till: {m.to.length > 0 ? m.to.map((p) => p.email).join(", ") : "—"}</div>
              <div className={m.cc && m.cc.length > 0 ? "v2-debug-accent" : "v2-debug-dim"}>
                cc: {m.cc && m.cc.length > 0 ? m.cc.map((p) => p.email).join(", ") : "(ingen)"}
              </div>
            </div>
          ))}
        </Section>
      )}
      {attachmentTotal > 0 && (
        <Section title="Bilage-detaljer">
          {activeMessages.flatMap((m) =>
            m.attachments.map((a) => (
              <div key={`${m.id}/${a.id}`} className="v2-debug-attachment">
                <div>
                  <b>{a.name}</b> ({a.size} B, {a.mimeType || "?"})
                </div>
                <div className="v2-debug-mono">
                  providerAttachmentId:{" "}
                  {a.providerAttachmentId ? (
                    <span className="v2-debug-success">{a.providerAttachmentId}</span>
                  ) : (
                    <span className="v2-debug-danger">NULL (kan ej ladda ner)</span>
                  )}
                </div>
              </div>
            )),
          )}
        </Section>
      )}
      <Section title="Sync">
        <Row name="kind">{sync.kind}</Row>
        {sync.kind === "online" && <Row name="lastSync">{sync.lastSyncedAt ? localTime(sync.lastSyncedAt) : "—"}</Row>}
        {sync.kind === "syncing" && <Row name="progress">{`${Math.round(sync.progress * 100)}%`}</Row>}
        {sync.kind === "offline" && <Row name="since">{localTime(sync.since)}</Row>}
      </Section>
    </div>
  );
}

function EventEntry({ entry }: { entry: DebugEntry }) {
  return (
    <li className={entry.kind === "error" ? "v2-debug-event is-error" : "v2-debug-event"}>
      <div>
        <span className="v2-debug-dim">{localTime(entry.at)}</span>{" "}
        <span className="v2-debug-kind" style={{ color: kindColour(entry.kind) }}>
          [{entry.kind}]
        </span>{" "}
        {entry.label}
      </div>
      {entry.data !== undefined && entry.data !== null && <pre className="v2-debug-data">{dataText(entry.data)}</pre>}
    </li>
  );
}

export function DebugPanel({ onClose, ...state }: DebugPanelProps) {
  const [filter, setFilter] = useState<DebugFilter>("all");
  const entries = useDebugEntries();
  const shown = (filter === "all" ? entries : entries.filter((e) => e.kind === filter)).slice().reverse();
  // The frame's mail keys open the panel and are off while it shows: the panel takes the same key back.
  const keys = useMemo<KeyMap>(
    () => ({
      "mod+D": (event) => {
        event.preventDefault();
        onClose();
      },
    }),
    [onClose],
  );
  useKeyBindings(keys);

  return (
    <aside className="v2-popover v2-debug-panel" role="complementary" aria-label="Debug panel">
      <header className="v2-debug-titlebar">
        <span className="v2-debug-title">Debug</span>
        <span className="v2-debug-hint">Ctrl+Shift+D</span>
        <span className="v2-debug-actions">
          <button
            type="button"
            className="v2-btn v2-btn-ghost v2-debug-icon-btn"
            title="Kopiera dump till urklipp"
            aria-label="Kopiera dump till urklipp"
            onClick={() => startedInBackground(copyDump(state))}
          >
            <Copy size={14} aria-hidden />
          </button>
          <button
            type="button"
            className="v2-btn v2-btn-ghost v2-debug-icon-btn"
            title="Rensa event-log"
            aria-label="Rensa event-log"
            onClick={() => debugLog.clear()}
          >
            <Trash2 size={14} aria-hidden />
          </button>
          <button type="button" className="v2-btn v2-btn-ghost v2-debug-icon-btn" title="Stäng" aria-label="Stäng" onClick={onClose}>
            <X size={14} aria-hidden />
          </button>
        </span>
      </header>
      <StateSummary {...state} />
      <div className="v2-debug-filters">
        {DEBUG_FILTERS.map((f) => (
          <button
            key={f}
            type="button"
            className={f === filter ? "v2-btn v2-debug-filter is-active" : "v2-btn v2-debug-filter"}
            aria-pressed={f === filter}
            onClick={() => setFilter(f)}
          >
            {f}
          </button>
        ))}
      </div>
      {shown.length > 0 ? (
        <ol className="v2-debug-events">
          {shown.map((entry) => (
            <EventEntry key={entryKey(entry)} entry={entry} />
          ))}
        </ol>
      ) : (
        <div className="v2-debug-events v2-debug-empty">Ingen data än. Interagera med appen så loggas events här.</div>
      )}
    </aside>
  );
}
