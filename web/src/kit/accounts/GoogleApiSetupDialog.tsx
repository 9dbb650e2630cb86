import { useState } from "react";
import { setSecureSetting, setSetting } from "../../core/settings/settings";
import { Trans, useT } from "../../locales";
import { Button } from "../Button";
import { Modal } from "../Modal";
import { LabeledInput } from "./LabeledInput";

export interface GoogleApiSetupDialogProps {
  /** Called once both values are saved. */
  onComplete(): void;
  onCancel(): void;
}

// The redirect Google's sign-in sends; the user registers exactly this text with Google.
const GOOGLE_REDIRECT_URI = "http://127.0.0.1:17248";

/** Asks for the user's own Google client id and secret and saves them. */
export function GoogleApiSetupDialog({ onComplete, onCancel }: GoogleApiSetupDialogProps) {
  const t = useT();
  const [clientId, setClientId] = useState("");
  const [clientSecret, setClientSecret] = useState("");
  const [saving, setSaving] = useState(false);
  const id = clientId.trim();
  const secret = clientSecret.trim();

  const save = async () => {
    if (!id || !secret || saving) return;
    setSaving(true);
    try {
      await setSetting("google_client_id", id);
      await setSecureSetting("google_client_secret", secret);
    } catch {
      // Nothing to show: the form stays with what was typed, ready for another try.
      setSaving(false);
      return;
    }
    setSaving(false);
    onComplete();
  };

  return (
    <Modal isOpen onClose={onCancel} title={t("pW4pum")} width="w-[32rem]">
      <div className="p-4 space-y-4 text-sm text-text-primary">
        <p className="text-text-secondary">{t("uOyHzV")}</p>
        <ol className="list-decimal pl-5 space-y-1 text-text-secondary">
          <li>
            <Trans id="jWPDV2" components={{ 0: <span className="text-accent font-medium" /> }} />
          </li>
          <li>{t("0679tH")}</li>
          <li>{t("EXpD55")}</li>
          <li>{t("VKhSA6")}</li>
          <li>
            <Trans
              id="XE6pDo"
              values={{ uri: GOOGLE_REDIRECT_URI }}
              components={{ 0: <code className="px-1 rounded bg-bg-tertiary text-text-primary font-mono text-xs" /> }}
            />
          </li>
          <li>{t("hA5viJ")}</li>
        </ol>
        <LabeledInput
          id="google-client-id"
          label={t("cQKPmJ")}
          size="md"
          value={clientId}
          placeholder={t("r3UM5g")}
          autoComplete="off"
          spellCheck={false}
          onChange={(e) => setClientId(e.target.value)}
        />
        <div>
          <LabeledInput
            id="google-client-secret"
            label={t("napiCO")}
            size="md"
            type="password"
            value={clientSecret}
            placeholder={t("XIgIOX")}
            autoComplete="off"
            onChange={(e) => setClientSecret(e.target.value)}
          />
          <p className="mt-1 text-xs text-text-tertiary">{t("JMdNo7")}</p>
        </div>
        <div className="flex justify-end gap-2 pt-1">
          <Button variant="secondary" onClick={onCancel}>
            {t("enrwCa")}
          </Button>
          <Button variant="primary" disabled={!id || !secret || saving} onClick={() => void save()}>
            {saving ? t("3VdXIX") : t("ehDaFj")}
          </Button>
        </div>
      </div>
    </Modal>
  );
}
