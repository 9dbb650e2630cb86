import { Check, Pencil, Plus, Star, Trash2, X } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import {
  deleteSignature,
  getSignaturesForAccount,
  insertSignature,
  updateSignature,
  type DbSignature,
  type SignatureAutoInsert,
} from "../../core/data/signatures";
import { renderMessage, useT, type MessageKey } from "../../locales";
import { RichTextEditor, type RichTextEditorHandle } from "../compose/editor/RichTextEditor";

const AUTO_INSERT: ReadonlyArray<{ value: SignatureAutoInsert; label: MessageKey }> = [
  { value: "all", label: "settings.sig.auto.all" },
  { value: "new", label: "settings.sig.auto.new" },
  { value: "off", label: "settings.sig.auto.off" },
];

const asAutoInsert = (value: string): SignatureAutoInsert => (value === "new" || value === "off" ? value : "all");
// The failure's own words when it has any: hosts reject with plain text as well as with errors.
const errorText = (err: unknown): string => {
  const text = err instanceof Error ? err.message : typeof err === "string" ? err : "";
  return text || renderMessage("X3li0A");
};

interface Draft {
  id: string | null;
  name: string;
  bodyHtml: string;
  isDefault: boolean;
  autoInsert: SignatureAutoInsert;
}

/** One account's signatures: which exist, which is the default, and when the default goes in by itself. */
export function SignatureManager({ accountId }: { accountId: string }) {
  const t = useT();
  const [signatures, setSignatures] = useState<DbSignature[] | null>(null);
  const [draft, setDraft] = useState<Draft | null>(null);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const editorRef = useRef<RichTextEditorHandle>(null);

  const load = useCallback(async () => {
    try {
      setSignatures(await getSignaturesForAccount(accountId));
    } catch (err) {
      console.error("[SignatureManager] load failed:", err);
      setSignatures([]);
    }
  }, [accountId]);

  useEffect(() => {
    void load();
  }, [load]);

  const change = async (run: () => Promise<unknown>) => {
    setError(null);
    try {
      await run();
      await load();
    } catch (err) {
      console.error("[SignatureManager] change failed:", err);
      setError(renderMessage("settings.sig.saveFailed", { 0: errorText(err) }));
    }
  };

  const save = async () => {
    if (!draft || draft.name.trim() === "") return;
    setSaving(true);
    const bodyHtml = editorRef.current?.getHTML() ?? draft.bodyHtml;
    const record = { name: draft.name.trim(), bodyHtml, isDefault: draft.isDefault, autoInsert: draft.autoInsert };
    await change(async () => {
      if (draft.id) await updateSignature(draft.id, record);
      else await insertSignature({ accountId, ...record });
      setDraft(null);
    });
    setSaving(false);
  };

  const remove = (sig: DbSignature) => {
    if (!window.confirm(renderMessage("settings.sig.confirmDelete", { 0: sig.name }))) return;
    void change(async () => {
      await deleteSignature(sig.id);
      if (draft?.id === sig.id) setDraft(null);
    });
  };

  return (
    <div className="v2-sig-manager">
      {signatures !== null && signatures.length === 0 && !draft && <div className="v2-settings-empty">{t("settings.sig.empty")}</div>}
      {signatures?.map((sig) => (
        <div key={sig.id} className={`v2-sig-row${draft?.id === sig.id ? " is-editing" : ""}`} data-signature-id={sig.id}>
          <div className="v2-sig-row-main">
            <span className="v2-sig-row-name">{sig.name}</span>
            {sig.is_default === 1 && <span className="v2-template-pill">{t("settings.sig.default")}</span>}
          </div>
          <label className="v2-sig-row-check">
            <input
              type="checkbox"
              checked={sig.is_active === 1}
              onChange={(e) => void change(() => updateSignature(sig.id, { isActive: e.target.checked }))}
            />
            {t("settings.sig.active")}
          </label>
          <div className="v2-account-actions">
            {sig.is_default !== 1 && (
              <button
                type="button"
                className="v2-btn v2-btn-ghost"
                title={t("settings.sig.makeDefault")}
                aria-label={t("settings.sig.makeDefault")}
                onClick={() => void change(() => updateSignature(sig.id, { isDefault: true }))}
              >
                <Star size={14} aria-hidden />
              </button>
            )}
            <button
              type="button"
              className="v2-btn v2-btn-ghost"
              title={t("D-owXv")}
              aria-label={t("D-owXv")}
              onClick={() =>
                setDraft({ id: sig.id, name: sig.name, bodyHtml: sig.body_html, isDefault: sig.is_default === 1, autoInsert: asAutoInsert(sig.auto_insert) })
              }
            >
              <Pencil size={14} aria-hidden />
            </button>
            <button type="button" className="v2-btn v2-btn-ghost v2-danger-text" title={t("nVGbjw")} aria-label={t("nVGbjw")} onClick={() => remove(sig)}>
              <Trash2 size={14} aria-hidden />
            </button>
          </div>
        </div>
      ))}
      {draft ? (
        <div className="v2-template-form">
          <label className="v2-template-field">
            <span>{t("FX-Q1F")}</span>
            <input
              className="v2-input"
              value={draft.name}
              placeholder={t("settings.sig.namePlaceholder")}
              onChange={(e) => setDraft({ ...draft, name: e.target.value })}
            />
          </label>
          <div className="v2-template-content">
            <RichTextEditor key={draft.id ?? "new"} ref={editorRef} defaultValue={draft.bodyHtml} className="v2-sig-editor" />
          </div>
          <div className="v2-sig-options">
            <label className="v2-sig-row-check">
              <input type="checkbox" checked={draft.isDefault} onChange={(e) => setDraft({ ...draft, isDefault: e.target.checked })} />
              {t("settings.sig.default")}
            </label>
            <label className="v2-sig-row-check">
              {t("settings.sig.autoInsert")}
              <select className="v2-input" value={draft.autoInsert} onChange={(e) => setDraft({ ...draft, autoInsert: asAutoInsert(e.target.value) })}>
                {AUTO_INSERT.map((o) => (
                  <option key={o.value} value={o.value}>
                    {t(o.label)}
                  </option>
                ))}
              </select>
            </label>
          </div>
          <div className="v2-template-form-actions">
            <button type="button" className="v2-btn v2-btn-outline" disabled={saving} onClick={() => setDraft(null)}>
              <X size={14} aria-hidden /> {t("enrwCa")}
            </button>
            <button type="button" className="v2-btn v2-btn-accent" disabled={saving || draft.name.trim() === ""} onClick={() => void save()}>
              <Check size={14} aria-hidden /> {t("settings.sig.save")}
            </button>
          </div>
        </div>
      ) : (
        <button
          type="button"
          className="v2-btn v2-btn-outline"
          onClick={() => setDraft({ id: null, name: "", bodyHtml: "", isDefault: (signatures?.length ?? 0) === 0, autoInsert: "all" })}
        >
          <Plus size={14} aria-hidden /> {t("settings.sig.new")}
        </button>
      )}
      {error && <p className="v2-settings-error">{error}</p>}
    </div>
  );
}
export const SignatureEditor = SignatureManager;
