/**
 * The main window's own start-up: the cloud session that gates it, the release notes due after
 * an update, and what a newly arrived conversation turns into (a desktop notification always,
 * an in-window toast only for a window the user is looking at).
 */
import { useCallback, useEffect, useRef } from "react";
import { debugLog } from "../../core/debugLog";
import { queueNewEmailNotification } from "../../core/notifications/notifier";
import { toastHub } from "../../core/toastHub";
import { refreshCloudSession, setSessionExpiredHandler } from "../../services/cloud/accountApi";
import { cloudOrigin } from "../../services/cloud/cloudConfig";
import { forceReconnect, setWsDarivUserId } from "../../services/cloud/cloudSocket";
import { useAccountStore } from "../../stores/accountStore";
import { useCloudUserStore } from "../../stores/cloudUserStore";
import type { NewMailEvent } from "../chrome/useNewMailNotifier";
import type { CloudUser } from "../settings/CloudSignInScreen";
import { getAppVersion, getSeenWhatsNewVersion, releaseNotes, setSeenWhatsNewVersion, whatsNewDecision } from "../settings/releaseNotes";
import type { ReleaseNote } from "../settings/WhatsNewDialog";

export interface CloudSession {
  /** True until the stored user has been read. */
  loading: boolean;
  user: CloudUser | null;
  /**
   * Whether the window needs a signed-in cloud user. A build without a cloud service has none to
   * sign in to: a gate there could never be passed.
   */
  required: boolean;
  signIn(user: CloudUser): void;
}

/** Whether the sign-in screen covers the window. */
export const signInShown = (cloud: CloudSession): boolean => cloud.required && !cloud.loading && cloud.user === null;

/**
 * Restores the stored cloud user and checks its session once; only a session the service refused
 * signs out ("error", an unreachable service, says nothing about it). `onSignedInWithoutAccount`
 * opens the account setup after a sign-in on a computer that has no mail account yet.
 */
export function useCloudSession(onSignedInWithoutAccount: () => void): CloudSession {
  const user = useCloudUserStore((s) => s.user);
  const loading = useCloudUserStore((s) => s.loading);
  const required = cloudOrigin() !== "";
  const afterSignIn = useRef(onSignedInWithoutAccount);
  afterSignIn.current = onSignedInWithoutAccount;

  useEffect(() => {
    let live = true;
    const store = useCloudUserStore.getState;
    setSessionExpiredHandler(() => void store().clearUser().catch((e: unknown) => console.warn("[cloud] sign-out not stored:", e)));
    void (async () => {
      await store().hydrate();
      const stored = store().user;
      if (!live || !stored) return;
      setWsDarivUserId(stored.id);
      if ((await refreshCloudSession()) === "expired" && live) await store().clearUser();
    })().catch((e: unknown) => console.warn("[cloud] session check failed:", e));
    return () => {
      live = false;
      setSessionExpiredHandler(null);
    };
  }, []);

  const signIn = useCallback((signedIn: CloudUser) => {
    const record = { id: signedIn.id, email: signedIn.email };
    void useCloudUserStore
      .getState()
      .setUser(record)
      .catch((e: unknown) => console.warn("[cloud] signed-in user not stored:", e));
    setWsDarivUserId(record.id);
    forceReconnect();
    if (useAccountStore.getState().accounts.length === 0) afterSignIn.current();
  }, []);

  return { loading, user, required, signIn };
}

export interface WhatsNew {
  notes: ReleaseNote[];
  version: string;
}

/**
 * Shows the notes of the versions newer than the last one seen, once the session is known (null
 * while it loads). Nobody signed in: they stay due for a later start. Nothing due: the current
 * version counts as seen. The answer closes the dialog, marking its version seen.
 */
export function useWhatsNewCheck(signedIn: boolean | null, show: (whatsNew: WhatsNew | null) => void): (version: string) => void {
  const shown = useRef(show);
  shown.current = show;
  const checked = useRef(false);

  useEffect(() => {
    if (signedIn === null || checked.current) return;
    checked.current = true;
    void (async () => {
      const version = await getAppVersion();
      if (!version) return;
      const decision = whatsNewDecision(getSeenWhatsNewVersion(), version);
      if (decision.show) {
        if (signedIn) shown.current({ notes: decision.notes, version });
      } else {
        setSeenWhatsNewVersion(version);
      }
    })().catch((e: unknown) => console.warn("[whatsNew] skipped — failed to compute:", e));
  }, [signedIn]);

  useEffect(() => {
    const onOpen = () => {
      void getAppVersion().then((version) => {
        const newest = releaseNotes[0];
        if (version && newest) shown.current({ notes: [newest], version });
      });
    };
    window.addEventListener("dariv-open-whatsnew", onOpen);
    return () => window.removeEventListener("dariv-open-whatsnew", onOpen);
  }, []);

  return useCallback((version: string) => {
    setSeenWhatsNewVersion(version);
    shown.current(null);
  }, []);
}

export interface NewMailNoticeTarget {
  accountId: string | null;
  /** Opens the thread in the reading pane, no message focused. */
  openThread(threadId: string): void;
  /** The single-thread archive with its undo step. */
  archiveThread(threadId: string): void;
}

/** Whether the user is looking at this window. */
const windowInView = (): boolean => document.hasFocus() && document.visibilityState !== "hidden";

/** One newly arrived conversation: the desktop notification, and the toast when the window is in view. */
export function announceNewMail(event: NewMailEvent, target: NewMailNoticeTarget): void {
  const { accountId } = target;
  try {
    queueNewEmailNotification(event.sender, event.subject, event.threadId, accountId ?? "", event.fromAddress ?? "");
  } catch (e) {
    debugLog.push("error", "queueNewEmailNotification threw", e instanceof Error ? e.message : String(e));
  }
  if (!windowInView()) {
    debugLog.push("notifier", "App not focused — skipped in-app toast", { threadId: event.threadId });
    return;
  }
  toastHub.push({
    kind: "mail",
    title: event.fromName,
    body: event.subject,
    ...(event.fromAddress ? { fromAddress: event.fromAddress } : {}),
    ...(accountId ? { accountId } : {}),
    threadId: event.threadId,
    onClick: () => target.openThread(event.threadId),
    ...(accountId ? { onArchive: () => target.archiveThread(event.threadId) } : {}),
  });
}
