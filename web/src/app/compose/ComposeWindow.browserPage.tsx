/**
 * A page for the compose windows' browser tests: the manager hook, its windows and its tabs bar
 * mounted as the frame mounts them, over an in-memory draft store keeping the store's contract.
 * Hand-overs, after-send calls and toasts are recorded in `window.composePage`; the data the
 * windows query (signatures, suggestions) is on the test's host (`window.__host`).
 */
import { useSyncExternalStore } from "react";
import { flushSync } from "react-dom";
import { setComposeDraftStoreForTests, type StoredComposeDraft } from "../../core/data/composeDrafts";
import { toastHub } from "../../core/toastHub";
import { activateCatalogue, CatalogueProvider } from "../../locales";
import { createMemoryComposeDraftStore, type MemoryComposeDraftStore } from "../../testing/memoryComposeDrafts";
import { routeHostCallsToTest } from "../../testing/testHostPage";
import "../frame/styles";
import { ComposeTabs } from "./ComposeTabs";
import { FloatingComposer, type ComposeSend } from "./ComposeWindow";
import { useComposeWindows, type ComposeWindowRecord } from "./composeWindows";
import type { Snippet } from "./snippets/snippetText";
import { mountMainWindowRoot, WHOLE_WINDOW } from "../../testing/mainWindowRoot";

declare global {
  interface Window {
    composePage: typeof composePage;
  }
}

routeHostCallsToTest();
activateCatalogue("en");

export interface ComposeMountOptions {
  accountId?: string;
  /** Rows in the draft store before the frame starts: id, payload, age in seconds (newest first). */
  stored?: { id: string; accountId?: string; payload: unknown; updatedAt: number }[];
  snippets?: Snippet[];
  dark?: boolean;
}

/** A hand-over with attachment contents left out. */
export type RecordedSend = Omit<ComposeSend, "attachments"> & { attachments: { filename: string; size: number }[] };

const { root, setDark } = mountMainWindowRoot(WHOLE_WINDOW);
let store: MemoryComposeDraftStore = createMemoryComposeDraftStore();
let api: ReturnType<typeof useComposeWindows> | null = null;

const composePage = {
  sent: [] as RecordedSend[],
  afterSend: [] as [string, string][],
  replyRestores: [] as string[],
  toasts: () => toastHub.snapshot().map((t) => ({ kind: t.kind, title: t.title, body: t.body ?? "", durationMs: t.durationMs })),
  rows: () => [...store.rows.values()],
  calls: () => store.calls,
  windows: (): ComposeWindowRecord[] => (api ? api.windows.map((w) => ({ ...w, initialDraft: undefined })) : []),
  openCompose: () => flushSync(() => api?.openCompose()),
  mount(o: ComposeMountOptions = {}) {
    composePage.sent.length = 0;
    composePage.afterSend.length = 0;
    composePage.replyRestores.length = 0;
    toastHub.clear();
    store = createMemoryComposeDraftStore();
    for (const row of o.stored ?? [])
      store.rows.set(row.id, { id: row.id, account_id: row.accountId ?? "acc-cw", payload: filled(row.payload), updated_at: row.updatedAt });
    setComposeDraftStoreForTests(store);
    setDark(o.dark === true);
    flushSync(() => root.render(null));
    flushSync(() =>
      root.render(
        <CatalogueProvider>
          <Frame accountId={o.accountId ?? "acc-cw"} snippets={o.snippets} />
        </CatalogueProvider>,
      ),
    );
  },
};

// Stored attachments whose content is "*" get `size` zero bytes here: megabytes of base64 would
// otherwise cross the wire from the test first.
function filled(payload: unknown): unknown {
  const attachments = (payload as { attachments?: { size: number; base64: string }[] }).attachments;
  for (const a of attachments ?? []) if (a.base64 === "*") a.base64 = "A".repeat(Math.ceil(a.size / 3) * 4);
  return payload;
}

function Frame({ accountId, snippets }: { accountId: string; snippets?: Snippet[] }) {
  const windows = useComposeWindows({
    accountId,
    accountIds: [accountId, "acc-other"],
    onRestoreReplyDraft: (row: StoredComposeDraft) => composePage.replyRestores.push(row.id),
  });
  api = windows;
  useSyncExternalStore(toastHub.subscribe, toastHub.snapshot);
  return (
    <div style={{ position: "absolute", inset: 0, display: "flex", flexDirection: "column", justifyContent: "flex-end" }}>
      <ComposeTabs tabs={windows.tabs} onRestore={windows.restoreCompose} onDiscard={windows.discardCompose} />
      {windows.windows.map((w) => (
        <FloatingComposer
          key={w.id}
          draftId={w.id}
          initialDraft={w.initialDraft}
          position={w.position}
          minimized={w.minimized}
          onMove={(p) => windows.moveCompose(w.id, p)}
          onMinimize={() => windows.minimizeCompose(w.id)}
          onDiscard={() => windows.discardCompose(w.id)}
          accountId={w.accountId ?? accountId}
          snippets={snippets}
          onSend={(send) => {
            composePage.sent.push({ ...send, attachments: send.attachments.map((a) => ({ filename: a.filename, size: atob(a.content).length })) });
            windows.closeSentCompose(w.id);
          }}
          onAfterSend={(kind, subject) => composePage.afterSend.push([kind, subject])}
        />
      ))}
    </div>
  );
}

window.composePage = composePage;
