import { useEffect, useState, type ChangeEvent } from "react";
import { getActiveSignatures, type DbSignature } from "../../core/data/signatures";
import { useT } from "../../locales";
import { useAccountStore } from "../../stores/accountStore";
import { useComposerStore } from "../../stores/composerStore";
import "./SignatureSelector.css";

interface Loaded {
  accountId: string;
  signatures: DbSignature[];
}

/**
 * The composer's choice of signature: "No signature" and the account's active signatures. It
 * reloads each time the composer opens or the account changes.
 */
export function SignatureSelector() {
  const isOpen = useComposerStore((s) => s.isOpen);
  const signatureId = useComposerStore((s) => s.signatureId);
  const setSignatureId = useComposerStore((s) => s.setSignatureId);
  const setSignatureHtml = useComposerStore((s) => s.setSignatureHtml);
  const accountId = useAccountStore((s) => s.activeAccountId);
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const t = useT();

  useEffect(() => {
    if (!isOpen || !accountId) return;
    // A load that ends after the composer closed or the account changed belongs to neither.
    let current = true;
    getActiveSignatures(accountId).then(
      (signatures) => {
        if (current) setLoaded({ accountId, signatures });
      },
      () => {
        // A failed load keeps what was shown; nothing to report in a footer control.
      },
    );
    return () => {
      current = false;
    };
  }, [isOpen, accountId]);

  // Another account's list is never offered, not even while this one's is loading.
  const signatures = loaded && loaded.accountId === accountId ? loaded.signatures : [];
  if (signatures.length === 0) return null;

  const choose = (event: ChangeEvent<HTMLSelectElement>) => {
    const chosen = signatures.find((s) => s.id === event.target.value);
    setSignatureId(chosen ? chosen.id : null);
    setSignatureHtml(chosen ? chosen.body_html : "");
  };

  return (
    <select
      className="signature-selector"
      aria-label={t("composer.signature")}
      title={t("composer.signature")}
      value={signatureId ?? ""}
      onChange={choose}
    >
      <option value="">{t("composer.noSignature")}</option>
      {signatures.map((s) => (
        <option key={s.id} value={s.id}>
          {s.name}
        </option>
      ))}
    </select>
  );
}
