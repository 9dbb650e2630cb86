import { useCallback, useEffect, useMemo, useReducer, type ComponentProps } from "react";
import { startedInBackground } from "../../core/backgroundWork";
import { unmarkDraftDiscarded, upsertComposeDraft } from "../../core/data/composeDrafts";
import { windows } from "../../host";
import { AccountSetupDialog } from "../../kit/accounts/AddAccountDialog";
import { ErrorBoundary } from "../../kit/ErrorBoundary";
import { useT } from "../../locales";
import { useAccountStore } from "../../stores/accountStore";
import { composeFromPrompt } from "../../services/ai/replies";
import { CalendarView } from "../calendar/CalendarView";
import { EventEditor } from "../calendar/EventEditor";
import { DebugPanel } from "../chrome/DebugPanel";
import { ReauthBanner } from "../chrome/ReauthBanner";
import { ShortcutsHelp } from "../chrome/ShortcutsHelpDialog";
import { SpellMenu } from "../chrome/SpellMenu";
import { SupportChat } from "../chrome/SupportChatDock";
import { SelectionContextMenu } from "../chrome/TextContextMenu";
import { ToastStack } from "../chrome/ToastStack";
import { UndoSendBar } from "../chrome/UndoBar";
import { useAccountUnreadCounts } from "../chrome/useAccountNewCounts";
import { useErrorCapture } from "../chrome/useGlobalErrorCapture";
import { useNewMailDetector } from "../chrome/useNewMailNotifier";
import { ZenReader } from "../chrome/ZenMode";
import { ComposeTabs } from "../compose/ComposeTabs";
import { FloatingComposer } from "../compose/ComposeWindow";
import { ReplyForwardModal } from "../compose/ReplyForwardComposer";
import { sentComposeDraft, useComposeWindows } from "../compose/composeWindows";
import type { ReplyDraftPayload } from "../compose/ReplyForwardComposer";
import { createSendActions, useSendActions } from "../compose/useSendActions";
import { useSnippets } from "../compose/useTemplateSnippets";
import { FilesView } from "../files/FilesView";
import { AccountSwitcher } from "../list/AccountSwitcher";
import { MultiSelectionBar } from "../list/MultiSelectionBar";
import { ProgressFooter } from "../list/ProgressFooter";
import { ThreadList } from "../list/ThreadList";
import { useV2Accounts } from "../list/useV2Accounts";
import { useV2Search } from "../list/useV2Search";
import { useViewThreads } from "../list/useV2Threads";
import { useV2Views } from "../list/useV2Views";
import { ViewBar } from "../list/ViewBar";
import { AddViewDialog } from "../pickers/ManageViewsDialog";
import { MoveDialog } from "../pickers/MoveDialog";
import { SnoozePicker } from "../pickers/SnoozePalette";
import { ThreadContextMenu } from "../pickers/ThreadContextMenu";
import { ThreadPopout } from "../pickers/ThreadPopout";
import { MailView } from "../reading/MailView";
import { useConnectionStatusOf, useConnectionStatusSource, type ConnectionStatusSource } from "../reading/useConnectionStatus";
import { useThreadActions } from "../reading/useThreadActions";
import { CloudSignInScreen } from "../settings/CloudSignInScreen";
import { SettingsModal } from "../settings/SettingsModal";
import { WhatsNewDialog } from "../settings/WhatsNewDialog";
import { TasksView } from "../tasks/TaskListView";
import { dialogCoverage } from "./dialogCoverage";
import { FrameHeader } from "./FrameHeader";
import { useFromMail } from "./fromMail";
import { FrameOperationsContext, type FrameOperations } from "./frameOperations";
import { frameReducer, initialFrameState, type FrameState, type Section } from "./frameState";
import { useListSplit, MAX_SPLIT, MIN_SPLIT } from "./listSplit";
import { startAddedAccount } from "./accountSetup";
import { useFrameKeyMaps } from "./keyMaps";
import { NoAccountOverlay } from "./NoAccountOverlay";
import { replyDraftRowId, useReplyWindow } from "./replyOpening";
import { UNDO_SEND_MS, useSendStaging } from "./sendStaging";
import { announceNewMail, signInShown, useCloudSession, useWhatsNewCheck } from "./startupSteps";
import { useThreadSelection } from "./useThreadSelection";
import { useTriage } from "./useTriage";
import { useMoves } from "./useMoves";
import { createMoveFolder, createViewFolder, offersMoveFolderCreation, offersViewFolderCreation } from "./viewFolders";
import { useViewOrder, viewsInOrder } from "./viewOrder";
import { startWindowDrag, startWindowResize, usePointerFocusBlur, useWindowMaximized } from "./windowChrome";
import { WindowEdges } from "./WindowEdges";
import { STACKING } from "./styles";

/** The main window: its title bar, the four sections and everything mounted above them. */
export function PrototypeApp() {
  useErrorCapture();
  const t = useT();
  const [state, dispatch] = useReducer(frameReducer, undefined, initialFrameState);

  // Accounts.
  const accountsApi = useV2Accounts();
  const accountId = accountsApi.activeId;
  const storedAccounts = useAccountStore((s) => s.accounts);
  const activeAccount = storedAccounts.find((a) => a.id === accountId) ?? null;
  const unreadCounts = useAccountUnreadCounts(accountsApi.accounts, accountId);
  const switcherAccounts = useMemo(
    () => accountsApi.accounts.map((a) => ({ ...a, unread: unreadCounts.get(a.id) ?? a.unread })),
    [accountsApi.accounts, unreadCounts],
  );
  const openAccountSetup = useCallback(() => dispatch({ type: "set", patch: { addAccountOpen: true } }), []);
  const cloud = useCloudSession(openAccountSetup);
  const closeWhatsNew = useWhatsNewCheck(cloud.loading && cloud.required ? null : !cloud.required || cloud.user !== null, (whatsNew) =>
    dispatch({ type: "set", patch: { whatsNew } }),
  );

  // Views.
  const viewsApi = useV2Views(accountId);
  const { viewOrder, reorder } = useViewOrder(accountId, viewsApi.views);
  useEffect(() => {
    dispatch({ type: "viewsChanged", viewIds: viewsApi.views.map((v) => v.id) });
  }, [viewsApi.views]);
  const orderedViews = useMemo(() => viewsInOrder(viewOrder, viewsApi.views), [viewOrder, viewsApi.views]);
  const activeView = viewsApi.views.find((v) => v.id === state.activeViewId) ?? null;

  // The active view's threads, the selection and the reading pane.
  const search = useV2Search(accountId);
  // Read by the bar and the debug panel themselves: a sync report redraws them, not the frame.
  const sync = useConnectionStatusSource();
  const snippets = useSnippets(accountId);
  const viewThreads = useViewThreads(accountId, state.activeViewId, activeView, activeAccount?.email ?? null);
  // An archive from a folder's view takes the thread out of that folder, as the server does.
  const threadActions = useThreadActions(accountId, activeView?.kind === "folder" ? activeView.labelId : undefined);
  const ownAddresses = useMemo(() => storedAccounts.map((a) => a.email), [storedAccounts]);
  const selection = useThreadSelection({
    accountId,
    viewId: state.activeViewId,
    threads: viewThreads.threads,
    search,
    ownAddresses,
    actions: threadActions,
  });
  const { activeThread, orderedThreads: listThreads, readingMessages: messages } = selection;
  const selected = selection.state;
  const setSnoozeTarget = useCallback(
    (snoozeTarget: FrameState["snoozeTarget"]) => dispatch({ type: "set", patch: { snoozeTarget } }),
    [],
  );
  const triage = useTriage({ accountId, selection, actions: threadActions, setSnoozeTarget });
  useNewMailDetector(accountId, (event) =>
    announceNewMail(event, {
      accountId,
      openThread: (threadId) => {
        selection.selectThread(threadId);
        selection.focusMessage(null);
      },
      archiveThread: triage.archiveOne,
    }),
  );
  const reply = useReplyWindow({
    dispatch,
    replyModal: state.replyModal,
    activeThread,
    readingMessages: messages,
    accountId,
    selfEmail: activeAccount?.email ?? null,
    replyMode: selected.replyMode,
  });
  const sendActions = useSendActions(accountId, activeThread, messages);
  const newestMessage = messages[messages.length - 1];
  const staging = useSendStaging({
    dispatch,
    accountId,
    actions: sendActions,
    replyMode: selected.replyMode,
    replyModal: state.replyModal,
    snoozeAfterSend: state.snoozeAfterSend,
    answered: activeThread && newestMessage ? { threadId: activeThread.id, messageId: newestMessage.id } : null,
  });
  const compose = useComposeWindows({
    accountId,
    composeFromPrompt,
    accountIds: useMemo(() => storedAccounts.map((a) => a.id), [storedAccounts]),
    onRestoreReplyDraft: (row) => {
      const payload = row.payload as ReplyDraftPayload;
      dispatch({
        type: "openReply",
        modal: {
          mode: payload.reply.mode ?? "reply",
          original: payload.reply.original,
          sourceMessage: null,
          initialDraft: payload,
          draftRowId: row.id,
          opening: Date.now(),
        },
      });
    },
  });
  // The frame's state mirrors the windows for what a shown one covers.
  useEffect(() => dispatch({ type: "set", patch: { composeWindows: compose.windows } }), [compose.windows]);
  const afterSend = (action: string) => {
    if (action === "archive") triage.archiveActive();
    else if (action === "snooze") triage.openSnoozePicker();
  };
  const threadById = (id: string) =>
    listThreads.find((th) => th.id === id) ?? search.extraThreads.find((th) => th.id === id) ?? null;
  const moves = useMoves({
    accountId,
    activeViewId: state.activeViewId,
    views: viewsApi.views,
    selection,
    actions: threadActions,
    threadById,
  });
  const contextTarget = selected.contextMenu?.threadId ?? null;
  const onContextReply = (mode: "reply" | "replyAll" | "forward") => () => {
    if (contextTarget === null) return;
    selection.setReplyMode(mode);
    selection.openPopout(contextTarget);
    selection.setContextMenu(null);
  };
  const onContext = (act: (threadId: string) => void) => () => {
    if (contextTarget !== null) act(contextTarget);
    selection.setContextMenu(null);
  };

  // Window.
  const split = useListSplit();
  const { maximized, toggle: toggleMaximize } = useWindowMaximized();
  usePointerFocusBlur();
  const setSection = useCallback((section: Section) => dispatch({ type: "section", section }), []);

  const fromMail = useFromMail({
    activeThread,
    accountId,
    readingMessages: messages,
    accounts: storedAccounts,
    setSection,
    switchAccount: accountsApi.setActive,
    openExternalThread: selection.openExternalThread,
    selectThread: selection.selectThread,
    focusMessage: selection.focusMessage,
    setMeetingSeed: (meetingSeed) => dispatch({ type: "set", patch: { meetingSeed } }),
  });
  // The tasks section opens a task through the same request whoever asks (a key, a toast, a file).
  const openTask = fromMail.openTask;

  const operations = useMemo<FrameOperations>(
    () => ({
      setSection,
      selectView: (viewId) => dispatch({ type: "selectView", viewId }),
      openSettings: (section) => dispatch({ type: "openSettings", section }),
      openMoveDialog: (target) => dispatch({ type: "set", patch: { moveTarget: target } }),
      openSnoozePicker: (target) => dispatch({ type: "set", patch: { snoozeTarget: target } }),
      openZen: () => dispatch({ type: "set", patch: { zenOpen: true } }),
      openShortcutsHelp: () => dispatch({ type: "set", patch: { shortcutsHelpOpen: true } }),
      toggleDebugPanel: () => dispatch({ type: "toggleDebugPanel" }),
    }),
    [setSection],
  );

  const openSettings = () => operations.openSettings();

  // Zen shows the active thread; when that goes (another account, the list emptied), zen goes too,
  // or the mail keys would stay off under a reader that is not there.
  const zenWithoutThread = state.zenOpen && activeThread === null;
  useEffect(() => {
    if (zenWithoutThread) dispatch({ type: "set", patch: { zenOpen: false } });
  }, [zenWithoutThread]);

  useFrameKeyMaps(
    {
      selection,
      triage,
      search,
      viewOrder,
      activeViewId: state.activeViewId,
      replyModalOpen: state.replyModal !== null,
      sendStaged: state.pendingSend !== null,
      selectView: operations.selectView,
      openCompose: compose.openCompose,
      openReplyModal: reply.openReplyModal,
      cancelStagedSend: staging.cancelStagedSend,
      openMoveDialog: operations.openMoveDialog,
      openTask: () => fromMail.createTaskFromThread(),
      openZen: operations.openZen,
      toggleShortcutsHelp: () => dispatch({ type: "toggleShortcutsHelp" }),
      toggleDebugPanel: operations.toggleDebugPanel,
    },
    {
      section: state.section,
      accountId,
      activeThreadId: activeThread?.id ?? null,
      accountIds: storedAccounts.map((a) => a.id),
      setSection,
      openSettings,
      switchAccount: accountsApi.setActive,
    },
    dialogCoverage({ ...state, signInShown: signInShown(cloud) }).mailKeysActive,
  );
  const openTemplatesSettings = () => operations.openSettings("templates");
  const closeAccountSetup = () => dispatch({ type: "set", patch: { addAccountOpen: false } });
  const onAccountAdded = () => {
    closeAccountSetup();
    startAddedAccount();
  };
  const onCreateFolder = offersViewFolderCreation(activeAccount?.provider) ? createViewFolder : undefined;
  const onCreateMoveFolder = offersMoveFolderCreation(activeAccount?.provider) ? createMoveFolder : undefined;
  const accountRows = storedAccounts.map((a) => ({ id: a.id, email: a.email, displayName: a.displayName }));

  const mail = (
    <>
      <div
        style={{
          flex: "none",
          outline: `2px solid ${selected.focusZone === "viewbar" ? "var(--v2-accent)" : "transparent"}`,
          outlineOffset: -2,
          transition: "outline-color 120ms ease",
        }}
      >
        <ViewBarWithStatus
          views={orderedViews}
          activeId={state.activeViewId}
          onSelect={(viewId) => {
            dispatch({ type: "selectView", viewId });
            selection.setFocusZone("list");
          }}
          onReorder={reorder}
          onAddView={() => dispatch({ type: "set", patch: { addViewOpen: true } })}
          onOpenSearch={search.openSearch}
          onCompose={compose.openCompose}
          sync={sync}
          accountId={accountId}
          searchOpen={search.open}
          searchQuery={search.query}
          searchLoading={search.isSearching}
          onSearchChange={search.setQuery}
          onSearchSubmit={search.runNow}
          onCloseSearch={search.closeSearch}
          onDropThread={moves.dropOnView}
        />
      </div>
      <div ref={split.rowRef} style={{ display: "flex", flex: 1, minHeight: 0 }}>
        <div
          data-frame-column="list"
          style={{
            flex: `0 0 ${split.pct}%`,
            minWidth: 0,
            display: "flex",
            flexDirection: "column",
            borderRight: "1px solid var(--v2-line)",
          }}
        >
          {selected.multiSelected.size > 0 && (
            <MultiSelectionBar
              count={selected.multiSelected.size}
              onArchive={triage.bulkArchive}
              onTrash={triage.bulkTrash}
              onDeselect={selection.clearSelection}
            />
          )}
          <ThreadList
            threads={listThreads}
            messagesByThreadId={selection.messagesByThreadId}
            activeThreadId={selected.activeThreadId}
            focusedMessageId={selected.focusedMessageId}
            multiSelected={selected.multiSelected}
            expandedThreadIds={selected.expandedThreadIds}
            accountId={accountId}
            onOpenPopout={selection.openPopout}
            onSelect={selection.selectThread}
            onSelectMessage={selection.selectMessage}
            onToggleExpand={selection.toggleExpand}
            onToggleMulti={selection.toggleMulti}
            onRangeSelect={selection.rangeSelect}
            onContextMenu={selection.openContextMenu}
            loading={search.threadIds !== null || search.isSearching ? search.isSearching : viewThreads.loading}
            loadingLabel={activeView?.name.toLowerCase() ?? state.activeViewId}
            viewId={state.activeViewId}
            isSearchActive={search.threadIds !== null}
            hasMore={viewThreads.hasMore}
            onLoadMore={viewThreads.loadMore}
            backfillingFolder={viewThreads.backfillingFolder}
          />
        </div>
        <div
          className={split.dragging ? "v2-split-handle is-dragging" : "v2-split-handle"}
          role="separator"
          aria-orientation="vertical"
          aria-valuenow={Math.round(split.pct)}
          aria-valuemin={MIN_SPLIT}
          aria-valuemax={MAX_SPLIT}
          title={t("frame.split.title")}
          onMouseDown={split.onMouseDown}
          onDoubleClick={split.onDoubleClick}
        />
        <div data-frame-column="reading" style={{ flex: 1, minWidth: 0, display: "flex", flexDirection: "column" }}>
          <MailView
            ref={selection.mailViewRef}
            thread={activeThread}
            messages={messages}
            accountId={accountId}
            replyRecipientsLabel={reply.recipientsLabel}
            replyMode={selected.replyMode === "replyAll" ? "replyAll" : "reply"}
            onArchive={triage.archiveActive}
            onTrash={triage.trashActive}
            onMarkUnread={triage.markActiveUnread}
            onMove={() => {
              if (activeThread) operations.openMoveDialog({ threadId: activeThread.id, subject: activeThread.subjectNormalized || "" });
            }}
            onSnooze={triage.snoozeFromReadingPane}
            onNewMeeting={fromMail.newMeetingFromThread}
            onCreateTask={() => fromMail.createTaskFromThread()}
            hasLinkedTask={fromMail.linkedTaskId !== null}
            threat={selection.threat}
            onTrustSender={selection.trustSender}
            onReply={reply.onReply}
            onReplyAll={reply.onReplyAll}
            onForward={reply.onForward}
            onOpenZen={operations.openZen}
            onOpenPopout={() => {
              if (activeThread) selection.openPopout(activeThread.id);
            }}
            onUnsubscribe={triage.unsubscribeThread}
            onSend={(bodyHtml, scheduleAt, _reserved, extra) => staging.sendInline(bodyHtml, scheduleAt, extra.replyAttachments)}
            onReplyFocusChange={(focused) => selection.setFocusZone(focused ? "reply" : "list")}
            onReplyNavigateBack={() => selection.setFocusZone("list")}
            snippets={snippets}
            onOpenTemplatesSettings={openTemplatesSettings}
            onAfterSend={afterSend}
            onPromoteReply={reply.onPromoteReply}
          />
        </div>
      </div>
    </>
  );

  const sectionContent = {
    mail,
    calendar: <CalendarView />,
    tasks: (
      <TasksView onOpenThread={fromMail.openThreadFromSection} myAccountIds={storedAccounts.map((a) => a.id)} />
    ),
    files: (
      <FilesView
        accounts={accountRows}
        onOpenThread={fromMail.openThreadFromSection}
        onOpenTask={openTask}
        onClose={() => setSection("mail")}
      />
    ),
  }[state.section];

  return (
    <FrameOperationsContext.Provider value={operations}>
      <div
        data-ui="v2"
        className={state.dark ? "v2-dark" : undefined}
        style={{ position: "fixed", inset: 0, zIndex: STACKING.root, display: "flex", flexDirection: "column" }}
      >
        <FrameHeader
          section={state.section}
          onSection={setSection}
          accountSwitcher={
            <AccountSwitcher
              accounts={switcherAccounts}
              activeId={accountId ?? ""}
              onSelect={accountsApi.setActive}
              onAdd={openAccountSetup}
              onOpenSettings={openSettings}
            />
          }
          maximized={maximized}
          onMinimize={() => void windows.minimize().catch(() => undefined)}
          onToggleMaximize={toggleMaximize}
          onClose={() => void windows.close().catch(() => undefined)}
          onStartDrag={startWindowDrag}
        />
        <ReauthBanner />
        <div style={{ flex: 1, minHeight: 0, display: "flex", flexDirection: "column" }}>{sectionContent}</div>

        <ComposeTabs tabs={compose.tabs} onRestore={compose.restoreCompose} onDiscard={compose.discardCompose} />
        <ProgressFooter
          dark={state.dark}
          onToggleDark={() => dispatch({ type: "toggleDark" })}
          onOpenShortcuts={operations.openShortcutsHelp}
        />
        <SelectionContextMenu />
        {state.pendingSend !== null && (
          // Keyed by the staging: a send staged while another waits gets a full bar of its own.
          <UndoSendBar
            key={state.pendingSend.id}
            durationMs={UNDO_SEND_MS}
            onUndo={staging.cancelStagedSend}
            onComplete={staging.completeSend}
          />
        )}
        {state.zenOpen && activeThread && (
          <ZenReader
            thread={activeThread}
            messages={messages}
            onClose={() => dispatch({ type: "set", patch: { zenOpen: false } })}
          />
        )}
        {activeThread && selected.popoutThreadId === activeThread.id && (
          <ThreadPopout
            thread={activeThread}
            messages={messages}
            accountId={activeThread.accountId || accountId}
            onClose={selection.closePopout}
            onReplyForward={(mode) => {
              selection.closePopout();
              reply.openReplyModal(mode);
            }}
            onToggleStar={(starred) => {
              const id = activeThread.id;
              void threadActions
                .toggleStar(id, starred)
                .then(() => window.dispatchEvent(new Event("dariv-sync-done")))
                .catch((e: unknown) => console.warn("[ui-v2] star from the pop-out failed:", e));
            }}
          />
        )}
        {state.replyModal && (
          <ReplyForwardModal
            key={state.replyModal.opening}
            original={state.replyModal.original}
            originalMessage={state.replyModal.sourceMessage}
            defaultMode={state.replyModal.mode}
            draftId={replyDraftRowId(state.replyModal.mode, state.replyModal.original.threadId)}
            initialDraft={state.replyModal.initialDraft}
            seedBodyHtml={state.replyModal.seedBodyHtml}
            seedAttachments={state.replyModal.seedAttachments}
            accountId={accountId}
            selfEmail={activeAccount?.email ?? null}
            minimized={state.replyModalMinimized}
            onMinimize={reply.onMinimize}
            onClose={reply.onClose}
            onSend={staging.sendFromWindow}
            snippets={snippets}
            onOpenTemplatesSettings={openTemplatesSettings}
            onGenerateDraft={reply.onGenerateDraft}
            onAfterSend={afterSend}
          />
        )}
        {state.shortcutsHelpOpen && (
          <ShortcutsHelp onClose={() => dispatch({ type: "set", patch: { shortcutsHelpOpen: false } })} />
        )}
        <SupportChat />
        <ThreadContextMenu
          state={selected.contextMenu}
          onClose={() => selection.setContextMenu(null)}
          onReply={onContextReply("reply")}
          onReplyAll={onContextReply("replyAll")}
          onForward={onContextReply("forward")}
          onMove={onContext((threadId) =>
            operations.openMoveDialog({ threadId, subject: threadById(threadId)?.subjectNormalized ?? "" }),
          )}
          onSnooze={onContext((threadId) =>
            setSnoozeTarget({ threadId, subject: threadById(threadId)?.subjectNormalized ?? "" }),
          )}
          onUnsnooze={onContext(triage.contextUnsnooze)}
          onCreateTask={onContext((threadId) => {
            const target = threadById(threadId);
            if (target) fromMail.createTaskFromThread(target);
          })}
          hasLinkedTask={fromMail.linkedTaskId !== null && contextTarget === activeThread?.id}
          onMarkUnread={onContext(triage.contextMarkUnread)}
          onArchive={onContext(triage.contextArchive)}
          onTrash={onContext(triage.contextTrash)}
          multiCount={selected.multiSelected.size}
          isSnoozedView={state.activeViewId === "snoozed"}
        />
        <SpellMenu />
        {state.moveTarget && (
          <MoveDialog
            threadSubject={state.moveTarget.subject}
            fetchFolders={viewsApi.fetchUserFolders}
            pinnedFolderIds={viewsApi.views.flatMap((v) => (v.kind === "folder" && v.labelId ? [v.labelId] : []))}
            onCreateFolder={onCreateMoveFolder}
            onSelect={(pick) => {
              const target = state.moveTarget;
              dispatch({ type: "set", patch: { moveTarget: null } });
              if (target) moves.pick(target.threadId, pick);
            }}
            onClose={() => dispatch({ type: "set", patch: { moveTarget: null } })}
          />
        )}
        <SnoozePicker
          threadSubject={state.snoozeTarget?.subject ?? null}
          onPick={(untilMs, label) => {
            const target = state.snoozeTarget;
            if (!target) return;
            // Without a thread the pick is for the new message being sent.
            if (target.threadId === null) staging.armSnooze(target.subject, untilMs, label);
            else triage.snoozeThreadUntil(target.threadId, untilMs, label);
          }}
          onClose={() => dispatch({ type: "set", patch: { snoozeTarget: null } })}
        />
        {state.addViewOpen && (
          <AddViewDialog
            open={state.addViewOpen}
            addableReadyMade={viewsApi.addableReadyMade}
            removableViews={viewsApi.removableViews}
            onToggleReadyMade={viewsApi.toggleReadyMade}
            onAddFolder={viewsApi.addFolderView}
            onAddFilter={viewsApi.addFilterView}
            onRemoveView={viewsApi.removeView}
            fetchFolders={viewsApi.fetchUserFolders}
            onCreateFolder={onCreateFolder}
            onClose={() => dispatch({ type: "set", patch: { addViewOpen: false } })}
          />
        )}
        <ToastStack />
        {state.debugPanelOpen && (
          <DebugPanelWithStatus
            onClose={() => dispatch({ type: "set", patch: { debugPanelOpen: false } })}
            accounts={switcherAccounts}
            activeAccountId={accountId}
            activeViewId={state.activeViewId}
            threadCount={listThreads.length}
            activeThread={activeThread}
            activeMessages={messages}
            sync={sync}
          />
        )}
        {compose.windows.map((w) => (
          <FloatingComposer
            key={w.id}
            draftId={w.id}
            initialDraft={w.initialDraft}
            position={w.position}
            minimized={w.minimized}
            onMove={(position) => compose.moveCompose(w.id, position)}
            onMinimize={() => compose.minimizeCompose(w.id)}
            onDiscard={() => compose.discardCompose(w.id)}
            accountId={w.accountId ?? accountId}
            snippets={snippets}
            onOpenTemplatesSettings={openTemplatesSettings}
            onGenerateDraft={compose.generateDraft}
            onSend={(send) => {
              // A restored draft of another account goes from that account.
              const from =
                w.accountId !== null && w.accountId !== accountId
                  ? {
                      accountId: w.accountId,
                      actions: createSendActions({ accountId: w.accountId, thread: null, messages: [], accounts: storedAccounts }),
                    }
                  : undefined;
              // The window's last autosave may be older than what was sent: the row takes the message,
              // and a send that fails for good opens the window again on it.
              const draft = sentComposeDraft(send);
              const owner = w.accountId ?? accountId;
              if (owner !== null) {
                unmarkDraftDiscarded(w.id);
                startedInBackground(
                  upsertComposeDraft(w.id, owner, draft).catch((err: unknown) =>
                    console.warn("[ui-v2][send] draft not stored before sending:", err),
                  ),
                );
              }
              staging.sendNewMessage({ ...send, from, reopen: () => compose.reopenCompose(w.id, draft, w.accountId) });
              compose.closeSentCompose(w.id);
            }}
            onAfterSend={(action, subject) => {
              if (action === "snooze") setSnoozeTarget({ threadId: null, subject: subject || w.preview || t("Shf99p") });
            }}
          />
        ))}
        {storedAccounts.length === 0 && <NoAccountOverlay onAddAccount={openAccountSetup} />}
        {state.addAccountOpen && <AccountSetupDialog onClose={closeAccountSetup} onSuccess={onAccountAdded} />}
        <SettingsModal
          open={state.settingsOpen}
          onClose={() => dispatch({ type: "closeSettings" })}
          initialSection={state.settingsInitialSection ?? undefined}
        />
        {state.meetingSeed && (
          <EventEditor
            accountId={state.meetingSeed.accountId}
            seed={state.meetingSeed.seed}
            onClose={() => dispatch({ type: "set", patch: { meetingSeed: null } })}
            onSaved={() => dispatch({ type: "set", patch: { meetingSeed: null } })}
          />
        )}
        {state.whatsNew && (
          <ErrorBoundary name="WhatsNewModal" fallback={null}>
            <WhatsNewDialog
              open
              notes={state.whatsNew.notes}
              appVersion={state.whatsNew.version}
              onClose={() => closeWhatsNew(state.whatsNew?.version ?? "")}
            />
          </ErrorBoundary>
        )}
        {signInShown(cloud) && <CloudSignInScreen onComplete={cloud.signIn} />}

        {!maximized && <WindowEdges onResize={startWindowResize} />}
      </div>
    </FrameOperationsContext.Provider>
  );
}

export default PrototypeApp;

type WithStatus<P extends { sync: unknown }> = Omit<P, "sync"> & { sync: ConnectionStatusSource };

function ViewBarWithStatus({ sync, ...props }: WithStatus<ComponentProps<typeof ViewBar>>) {
  return <ViewBar {...props} sync={useConnectionStatusOf(sync)} />;
}

function DebugPanelWithStatus({ sync, ...props }: WithStatus<ComponentProps<typeof DebugPanel>>) {
  return <DebugPanel {...props} sync={useConnectionStatusOf(sync)} />;
}
