import type { Editor } from "@tiptap/core";
import { EditorContent, useEditor, useEditorState } from "@tiptap/react";
import StarterKit from "@tiptap/starter-kit";
import { Placeholder } from "@tiptap/extensions";
import { Bold, Check, FileText, Italic, Link2, List, ListOrdered, Pencil, Plus, Quote, Trash2, X, type LucideIcon } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { deleteTemplate, getTemplatesForAccount, insertTemplate, updateTemplate, type DbTemplate } from "../../core/data/templates";
import { renderMessage, Trans, useT, type MessageKey } from "../../locales";
import { useAccountStore } from "../../stores/accountStore";
import { TEMPLATES_CHANGED_EVENT } from "../compose/useTemplateSnippets";
import { htmlExcerpt, isTemplateLink, orNull, shortcutToStore, stripShortcutPrefix } from "./templateExcerpt";

const EXCERPT_LIMIT = 110;
// The failure's own words when it has any: hosts reject with plain text as well as with errors.
const errorText = (err: unknown): string => {
  const text = err instanceof Error ? err.message : typeof err === "string" ? err : "";
  return text || renderMessage("X3li0A");
};

/**
 * Asks for a link target until the answer is a web or mail address; an empty or cancelled answer
 * leaves the text as it was.
 */
export function askLinkTarget(ask: (question: string, initial: string) => string | null = (q, i) => window.prompt(q, i)): string | null {
  let initial = "https://";
  for (;;) {
    const answer = ask(renderMessage("sFHLxM"), initial);
    if (answer === null || answer.trim() === "") return null;
    if (isTemplateLink(answer)) return answer.trim();
    initial = answer;
  }
}

interface ToolButton {
  label: MessageKey;
  icon: LucideIcon;
  active(editor: Editor): boolean;
  run(editor: Editor): void;
}

const TOOLS: ReadonlyArray<ToolButton | "separator"> = [
  { label: "lJxMPJ", icon: Bold, active: (e) => e.isActive("bold"), run: (e) => e.chain().focus().toggleBold().run() },
  { label: "pJsbVo", icon: Italic, active: (e) => e.isActive("italic"), run: (e) => e.chain().focus().toggleItalic().run() },
  "separator",
  { label: "iOGOTC", icon: List, active: (e) => e.isActive("bulletList"), run: (e) => e.chain().focus().toggleBulletList().run() },
  { label: "ChKTmf", icon: ListOrdered, active: (e) => e.isActive("orderedList"), run: (e) => e.chain().focus().toggleOrderedList().run() },
  "separator",
  { label: "EbL7G5", icon: Quote, active: (e) => e.isActive("blockquote"), run: (e) => e.chain().focus().toggleBlockquote().run() },
  {
    label: "HNU7w-",
    icon: Link2,
    active: (e) => e.isActive("link"),
    run: (e) => {
      const href = askLinkTarget();
      if (href) e.chain().focus().extendMarkRange("link").setLink({ href }).run();
    },
  },
];

export function TemplateToolbar({ editor }: { editor: Editor | null }) {
  const t = useT();
  const active = useEditorState({
    editor,
    selector: ({ editor: e }) => TOOLS.map((tool) => (tool === "separator" || !e ? false : tool.active(e))),
  });
  if (!editor) return null;
  return (
    <div className="v2-template-toolbar">
      {TOOLS.map((tool, i) =>
        tool === "separator" ? (
          <span key={i} className="v2-template-toolbar-sep" aria-hidden />
        ) : (
          <button
            key={tool.label}
            type="button"
            className={`v2-template-tool${active?.[i] ? " is-active" : ""}`}
            title={t(tool.label)}
            aria-label={t(tool.label)}
            aria-pressed={active?.[i] ?? false}
            // The selection stays in the editor.
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => tool.run(editor)}
          >
            <tool.icon size={14} aria-hidden />
          </button>
        ),
      )}
    </div>
  );
}

export function TemplateCard({ tmpl, isEditing, onEdit, onDelete }: { tmpl: DbTemplate; isEditing: boolean; onEdit(): void; onDelete(): void }) {
  const t = useT();
  const excerpt = htmlExcerpt(tmpl.body_html, EXCERPT_LIMIT);
  return (
    <div className={`v2-template-card${isEditing ? " is-editing" : ""}`} data-template-id={tmpl.id}>
      <div className="v2-template-card-body">
        <div className="v2-template-card-title">
          <span className="v2-template-card-name">{tmpl.name}</span>
          {tmpl.shortcut && <kbd className="v2-kbd">;;{tmpl.shortcut}</kbd>}
          {tmpl.account_id === null && (
            <span className="v2-template-pill" title={t("MkX2aV")}>
              {t("2GT3Hf")}
            </span>
          )}
        </div>
        {tmpl.subject && (
          <div className="v2-template-card-subject">
            {t("XAAhCe")} {tmpl.subject}
          </div>
        )}
        {excerpt && <div className="v2-template-card-excerpt">{excerpt}</div>}
      </div>
      <div className="v2-template-card-actions">
        <button type="button" className="v2-btn v2-btn-ghost" title={t("D-owXv")} aria-label={t("D-owXv")} onClick={onEdit}>
          <Pencil size={14} aria-hidden />
        </button>
        <button type="button" className="v2-btn v2-btn-ghost v2-danger-text" title={t("nVGbjw")} aria-label={t("nVGbjw")} onClick={onDelete}>
          <Trash2 size={14} aria-hidden />
        </button>
      </div>
    </div>
  );
}

interface TemplateEditorFormProps {
  editor: Editor | null;
  name: string;
  subject: string;
  shortcut: string;
  editingId: string | null;
  saving: boolean;
  nameInputRef: RefObject<HTMLInputElement | null>;
  onChangeName(v: string): void;
  onChangeSubject(v: string): void;
  onChangeShortcut(v: string): void;
  onCancel(): void;
  onSave(): void;
}

export function TemplateEditorForm(p: TemplateEditorFormProps) {
  const t = useT();
  const canSave = p.name.trim() !== "" && !p.saving;
  return (
    <div className="v2-template-form">
      <div className="v2-template-form-row">
        <label className="v2-template-field">
          <span>{t("FX-Q1F")}</span>
          <input ref={p.nameInputRef} className="v2-input" value={p.name} placeholder={t("yHRxyL")} onChange={(e) => p.onChangeName(e.target.value)} />
        </label>
        <label className="v2-template-field" style={{ width: 160 }}>
          <span>
            <Trans id="tREp-5" components={{ 0: <span className="v2-muted" /> }} />
          </span>
          <span className="v2-template-shortcut">
            <span className="v2-template-shortcut-prefix" aria-hidden>
              ;;
            </span>
            <input className="v2-input" value={p.shortcut} placeholder={t("n8pqqh")} onChange={(e) => p.onChangeShortcut(stripShortcutPrefix(e.target.value))} />
          </span>
        </label>
      </div>
      <label className="v2-template-field">
        <span>
          <Trans id="G1ntIp" components={{ 0: <span className="v2-muted" /> }} />
        </span>
        <input className="v2-input" value={p.subject} onChange={(e) => p.onChangeSubject(e.target.value)} />
      </label>
      <div className="v2-template-field">
        <span>{t("CVBbP2")}</span>
        <div className="v2-template-content">
          <TemplateToolbar editor={p.editor} />
          {p.editor && <EditorContent editor={p.editor} />}
        </div>
      </div>
      <div className="v2-template-form-actions">
        <button type="button" className="v2-btn v2-btn-outline" disabled={p.saving} onClick={p.onCancel}>
          <X size={14} aria-hidden /> {t("enrwCa")}
        </button>
        <button type="button" className="v2-btn v2-btn-accent" disabled={!canSave} onClick={p.onSave}>
          <Check size={14} aria-hidden /> {p.editingId ? t("eXf15p") : t("IJD4SX")}
        </button>
      </div>
    </div>
  );
}

/** Saved replies: the active account's and the global ones; new ones are global. */
export function SettingsTemplates() {
  const t = useT();
  const accountId = useAccountStore((s) => s.activeAccountId);
  const [templates, setTemplates] = useState<DbTemplate[]>([]);
  const [loading, setLoading] = useState(false);
  const [formOpen, setFormOpen] = useState(false);
  const [editingId, setEditingId] = useState<string | null>(null);
  const [name, setName] = useState("");
  const [subject, setSubject] = useState("");
  const [shortcut, setShortcut] = useState("");
  const [saving, setSaving] = useState(false);
  const nameInputRef = useRef<HTMLInputElement | null>(null);
  const editor = useEditor({
    extensions: [
      StarterKit.configure({
        heading: { levels: [3] },
        link: { openOnClick: false, isAllowedUri: (url) => isTemplateLink(url) },
      }),
      Placeholder.configure({ placeholder: () => renderMessage("RGhGaB") }),
    ],
    content: "",
    editorProps: { attributes: { class: "v2-editor-content" } },
  });

  const load = useCallback(async () => {
    if (!accountId) {
      setTemplates([]);
      return;
    }
    setLoading(true);
    try {
      setTemplates(await getTemplatesForAccount(accountId));
    } catch (err) {
      console.error("[SettingsTemplates] load failed:", err);
    } finally {
      setLoading(false);
    }
  }, [accountId]);

  useEffect(() => {
    void load();
  }, [load]);

  const focusName = () => requestAnimationFrame(() => nameInputRef.current?.focus());

  const closeForm = () => {
    setFormOpen(false);
    setEditingId(null);
    editor?.commands.clearContent();
  };

  const openNew = () => {
    setEditingId(null);
    setName("");
    setSubject("");
    setShortcut("");
    editor?.commands.clearContent();
    setFormOpen(true);
    focusName();
  };

  const openEdit = (tmpl: DbTemplate) => {
    setEditingId(tmpl.id);
    setName(tmpl.name);
    setSubject(tmpl.subject ?? "");
    setShortcut(tmpl.shortcut ?? "");
    editor?.commands.setContent(tmpl.body_html || "");
    setFormOpen(true);
    focusName();
  };

  const save = async () => {
    const trimmed = name.trim();
    if (!trimmed || !editor) return;
    setSaving(true);
    const record = { name: trimmed, subject: orNull(subject), bodyHtml: editor.getHTML(), shortcut: shortcutToStore(shortcut) };
    try {
      if (editingId) await updateTemplate(editingId, record);
      else await insertTemplate({ accountId: null, ...record });
      window.dispatchEvent(new Event(TEMPLATES_CHANGED_EVENT));
      await load();
      closeForm();
    } catch (err) {
      console.error("[SettingsTemplates] save failed:", err);
      window.alert(renderMessage("0T27Aj", { 0: errorText(err) }));
    } finally {
      setSaving(false);
    }
  };

  const remove = async (tmpl: DbTemplate) => {
    if (!window.confirm(renderMessage("brKbne", { 0: tmpl.name }))) return;
    try {
      await deleteTemplate(tmpl.id);
      window.dispatchEvent(new Event(TEMPLATES_CHANGED_EVENT));
      await load();
      if (editingId === tmpl.id) closeForm();
    } catch (err) {
      console.error("[SettingsTemplates] delete failed:", err);
    }
  };

  return (
    <div className="v2-templates">
      <div className="v2-templates-head">
        <div>
          <div className="v2-ai-tier-head">
            <FileText size={16} aria-hidden /> {t("atZL8n")}
          </div>
          <p className="v2-muted">
            <Trans id="KCYn3L" components={{ 0: <kbd className="v2-kbd" />, 1: <kbd className="v2-kbd" /> }} />
          </p>
        </div>
        {!formOpen && (
          <button type="button" className="v2-btn v2-btn-accent" disabled={!accountId} onClick={openNew}>
            <Plus size={14} aria-hidden /> {t("MSx0K8")}
          </button>
        )}
      </div>
      {formOpen && (
        <TemplateEditorForm
          editor={editor}
          name={name}
          subject={subject}
          shortcut={shortcut}
          editingId={editingId}
          saving={saving}
          nameInputRef={nameInputRef}
          onChangeName={setName}
          onChangeSubject={setSubject}
          onChangeShortcut={setShortcut}
          onCancel={closeForm}
          onSave={() => void save()}
        />
      )}
      {loading ? (
        <div className="v2-template-empty">{t("rlEjpR")}</div>
      ) : templates.length === 0 ? (
        <div className="v2-template-empty">
          <FileText size={24} aria-hidden style={{ opacity: 0.5 }} />
          <div>{t("qA5ZHp")}</div>
          <div className="v2-muted">{t("gaTB4x")}</div>
        </div>
      ) : (
        <div className="v2-template-list">
          {templates.map((tmpl) => (
            <TemplateCard key={tmpl.id} tmpl={tmpl} isEditing={formOpen && editingId === tmpl.id} onEdit={() => openEdit(tmpl)} onDelete={() => void remove(tmpl)} />
          ))}
        </div>
      )}
    </div>
  );
}
