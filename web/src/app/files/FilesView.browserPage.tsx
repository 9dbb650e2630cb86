/**
 * A page for the Files view's browser cases: the view as the frame mounts it, with the data on the
 * test's host (`window.__host`), and optionally an open compose window to drop files on. What the
 * view reports (threads, tasks, closing) and its toasts are recorded in `window.filesPage`.
 */
import { flushSync } from "react-dom";
import { useSyncExternalStore } from "react";
import { setComposeDraftStoreForTests } from "../../core/data/composeDrafts";
import { toastHub } from "../../core/toastHub";
import { activateCatalogue, CatalogueProvider } from "../../locales";
import { mountMainWindowRoot, WHOLE_WINDOW } from "../../testing/mainWindowRoot";
import { createMemoryComposeDraftStore } from "../../testing/memoryComposeDrafts";
import { routeHostCallsToTest } from "../../testing/testHostPage";
import { FloatingComposer } from "../compose/ComposeWindow";
import { useComposeWindows } from "../compose/composeWindows";
import "../frame/styles";
import { resetFileBytesForTests } from "./fileBytes";
import { resetFileListsForTests } from "./fileRecords";
import { FilesView, type FilesViewProps } from "./FilesView";
import { resetThumbnailsForTests } from "./fileThumbs";
import { setPdfWorkerForTests } from "./pdfPages";

declare global {
  interface Window {
    filesPage: typeof filesPage;
  }
}

routeHostCallsToTest();
activateCatalogue("en");

export interface FilesMountOptions {
  accounts: FilesViewProps["accounts"];
  dark?: boolean;
  compose?: boolean;
}

const { root, setDark } = mountMainWindowRoot(WHOLE_WINDOW);

const filesPage = {
  reported: [] as string[],
  useWorker(code: string) {
    const url = URL.createObjectURL(new Blob([code], { type: "text/javascript" }));
    setPdfWorkerForTests(() => new Worker(url));
  },
  toasts: () => toastHub.snapshot().map((t) => ({ kind: t.kind, title: t.title, body: t.body ?? "" })),
  /** A new window: no lists, bytes or thumbnails in memory. */
  mount(o: FilesMountOptions) {
    filesPage.reported.length = 0;
    toastHub.clear();
    resetFileListsForTests();
    resetFileBytesForTests();
    resetThumbnailsForTests();
    setComposeDraftStoreForTests(createMemoryComposeDraftStore());
    setDark(o.dark === true);
    flushSync(() => root.render(null));
    flushSync(() =>
      root.render(
        <CatalogueProvider>
          <Frame {...o} />
        </CatalogueProvider>,
      ),
    );
  },
  dark: (dark: boolean) => setDark(dark),
  syncDone: () => window.dispatchEvent(new Event("dariv-sync-done")),
};

function Composer({ accountId }: { accountId: string }) {
  const windows = useComposeWindows({ accountId, accountIds: [accountId], onRestoreReplyDraft: () => undefined });
  const first = windows.windows[0];
  if (!first) {
    queueMicrotask(() => windows.openCompose());
    return null;
  }
  // Off the grid's first tiles, as a user would move it to drag a file in.
  const corner = { x: window.innerWidth - 620, y: window.innerHeight - 520, w: 600, h: 500 };
  if (first.position.x !== corner.x || first.position.y !== corner.y) queueMicrotask(() => windows.moveCompose(first.id, corner));
  return (
    <FloatingComposer
      draftId={first.id}
      initialDraft={first.initialDraft}
      position={first.position}
      minimized={first.minimized}
      onMove={(p) => windows.moveCompose(first.id, p)}
      onMinimize={() => windows.minimizeCompose(first.id)}
      onDiscard={() => windows.discardCompose(first.id)}
      accountId={accountId}
      onSend={() => undefined}
      onAfterSend={() => undefined}
    />
  );
}

function Frame({ accounts, compose }: FilesMountOptions) {
  useSyncExternalStore(toastHub.subscribe, toastHub.snapshot);
  return (
    <div style={{ position: "absolute", inset: 0 }}>
      <FilesView
        accounts={accounts}
        onOpenThread={(accountId, threadId) => filesPage.reported.push(`thread ${accountId} ${threadId}`)}
        onOpenTask={(taskId) => filesPage.reported.push(`task ${taskId}`)}
        onClose={() => filesPage.reported.push("close")}
      />
      {compose && accounts[0] && <Composer accountId={accounts[0].id} />}
    </div>
  );
}

window.filesPage = filesPage;
