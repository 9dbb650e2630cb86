/** A window of its own holding one composer, opened by the composer's "Open in new window". */
import { useEffect, useRef, useState } from "react";
import { ComposerPanel } from "../../kit/composer/ComposerPanel";
import { readComposeWindowQuery } from "../../kit/composer/composeWindowUrl";
import { UndoSendToast } from "../../kit/composer/UndoSendToast";
import { useT } from "../../locales";
import { useAccountStore } from "../../stores/accountStore";
import { useComposerStore } from "../../stores/composerStore";
import { PopoutFrame, PopoutStatus, preparePopout } from "./popoutShell";

type Phase = "loading" | "failed" | "ready";

async function startComposer(search: string): Promise<void> {
  await preparePopout();
  const query = readComposeWindowQuery(search) ?? readComposeWindowQuery("?compose")!;
  // The composer sends through the account it was written for; the first one only when that
  // account has gone since.
  const accounts = useAccountStore.getState();
  if (query.accountId && accounts.accounts.some((a) => a.id === query.accountId))
    useAccountStore.setState({ activeAccountId: query.accountId });
  const composer = useComposerStore.getState();
  composer.openComposer(query.options);
  if (query.fromEmail) composer.setFromEmail(query.fromEmail);
  composer.setViewMode("fullpage");
}

export function ComposerPopoutRoot({ search = window.location.search }: { search?: string }) {
  const t = useT();
  const [phase, setPhase] = useState<Phase>("loading");
  const started = useRef(false);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    startComposer(search).then(
      () => setPhase("ready"),
      (error: unknown) => {
        console.error("Failed to initialize composer window:", error);
        setPhase("failed");
      },
    );
  }, [search]);

  return (
    <PopoutFrame state={phase}>
      {phase === "loading" && <PopoutStatus text={t("eYMVlw")} />}
      {phase === "failed" && <PopoutStatus text={t("SINxtV")} />}
      {/* Mounted only once the store holds the content: the editor takes it when it is created. */}
      {phase === "ready" && (
        <>
          <ComposerPanel />
          <UndoSendToast />
        </>
      )}
    </PopoutFrame>
  );
}

export const ComposePopoutRoot = ComposerPopoutRoot;
