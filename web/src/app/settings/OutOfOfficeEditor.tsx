import { Check, Loader2 } from "lucide-react";
import { useEffect, useState } from "react";
import { htmlToPlainText } from "../../core/data/addresses";
import { useT } from "../../locales";
import { useAccountStore } from "../../stores/accountStore";
import { plainTextToHtml } from "../compose/editor/pasteText";
import { autoReplyKind, isAccessDenied, readAutoReply, writeAutoReply, type AutoReply, type AutoReplyKind } from "./outOfOffice";

const errorText = (err: unknown): string => (err instanceof Error ? err.message : String(err));

interface Form {
  enabled: boolean;
  subject: string;
  internal: string;
  external: string;
  contactsOnly: boolean;
}

const toForm = (r: AutoReply): Form => ({
  enabled: r.enabled,
  subject: r.subject,
  internal: htmlToPlainText(r.internalHtml),
  external: htmlToPlainText(r.externalHtml),
  contactsOnly: r.contactsOnly,
});

const toReply = (f: Form): AutoReply => ({
  enabled: f.enabled,
  subject: f.subject,
  internalHtml: f.internal.trim() ? plainTextToHtml(f.internal) : "",
  externalHtml: f.external.trim() ? plainTextToHtml(f.external) : "",
  contactsOnly: f.contactsOnly,
});

/** The account's automatic replies as its server keeps them; a notice where the server has none. */
export function OutOfOfficeEditor({ accountId }: { accountId: string }) {
  const provider = useAccountStore((s) => s.accounts.find((a) => a.id === accountId)?.provider);
  const kind = autoReplyKind(provider);
  const t = useT();
  if (!kind) return <p className="v2-ooo-notice">{t("settings.ooo.unsupported")}</p>;
  return <AutoReplyForm key={`${accountId}:${kind}`} accountId={accountId} kind={kind} />;
}

function AutoReplyForm({ accountId, kind }: { accountId: string; kind: AutoReplyKind }) {
  const t = useT();
  const [form, setForm] = useState<Form | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);

  const explain = (err: unknown) => setProblem(isAccessDenied(err) ? t("settings.ooo.denied") : t("settings.ooo.failed", { 0: errorText(err) }));

  useEffect(() => {
    let live = true;
    readAutoReply(accountId, kind).then(
      (reply) => live && setForm(toForm(reply)),
      (err: unknown) => {
        console.error("[OutOfOffice] read failed:", err);
        if (live) explain(err);
      },
    );
    return () => void (live = false);
    // The texts of a problem follow the language at the moment it happened.
  }, [accountId, kind]);

  const save = async () => {
    if (!form) return;
    setSaving(true);
    setSaved(false);
    setProblem(null);
    try {
      await writeAutoReply(accountId, kind, toReply(form));
      setSaved(true);
    } catch (err) {
      console.error("[OutOfOffice] save failed:", err);
      explain(err);
    } finally {
      setSaving(false);
    }
  };

  if (!form) {
    return problem ? (
      <p className="v2-settings-error">{problem}</p>
    ) : (
      <div className="v2-settings-empty">
        <Loader2 size={14} className="v2-spin" aria-hidden /> {t("settings.ooo.loading")}
      </div>
    );
  }
  const edit = (changes: Partial<Form>) => {
    setSaved(false);
    setForm({ ...form, ...changes });
  };
  return (
    <div className="v2-ooo">
      <div className="v2-eu-row">
        <div className="v2-eu-title">{t("settings.ooo.enabled")}</div>
        <button
          type="button"
          role="switch"
          aria-checked={form.enabled}
          aria-label={t("settings.ooo.enabled")}
          className={`v2-switch${form.enabled ? " is-on" : ""}`}
          onClick={() => edit({ enabled: !form.enabled })}
        >
          <span className="v2-switch-thumb" />
        </button>
      </div>
      {kind === "gmail" && (
        <label className="v2-template-field">
          <span>{t("settings.ooo.subject")}</span>
          <input className="v2-input" value={form.subject} onChange={(e) => edit({ subject: e.target.value })} />
        </label>
      )}
      <label className="v2-template-field">
        <span>{kind === "graph" ? t("settings.ooo.internal") : t("settings.ooo.message")}</span>
        <textarea className="v2-input v2-ooo-text" rows={4} value={form.internal} onChange={(e) => edit({ internal: e.target.value })} />
      </label>
      {kind === "graph" && (
        <label className="v2-template-field">
          <span>{t("settings.ooo.external")}</span>
          <textarea className="v2-input v2-ooo-text" rows={4} value={form.external} onChange={(e) => edit({ external: e.target.value })} />
        </label>
      )}
      <label className="v2-sig-row-check">
        <input type="checkbox" checked={form.contactsOnly} onChange={(e) => edit({ contactsOnly: e.target.checked })} />
        {t("settings.ooo.contactsOnly")}
      </label>
      {problem && <p className="v2-settings-error">{problem}</p>}
      <div className="v2-template-form-actions">
        {saved && <span className="v2-muted">{t("settings.ooo.saved")}</span>}
        <button type="button" className="v2-btn v2-btn-accent" disabled={saving} onClick={() => void save()}>
          {saving ? <Loader2 size={14} className="v2-spin" aria-hidden /> : <Check size={14} aria-hidden />} {t("settings.sig.save")}
        </button>
      </div>
    </div>
  );
}
