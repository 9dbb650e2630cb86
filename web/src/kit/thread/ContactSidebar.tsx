/** What the local store knows about one correspondent, beside the thread, with quick actions. */
import { Building2, Check, ChevronDown, ChevronRight, Copy, Mail, Paperclip, PenLine, Send, Star, UserPlus, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import {
  addVipSender,
  getContactByEmail,
  getContactStats,
  getLatestAuthResults,
  getRecentAttachmentsFromContact,
  getRecentThreadsWithContact,
  getSameDomainContacts,
  isVipSender,
  recordContact,
  removeVipSender,
  setContactNotes,
  updateContactName,
  type ContactAttachment,
  type ContactStats,
  type ContactThread,
  type DbContact,
  type SameDomainContact,
} from "../../core/data/contacts";
import { getThreadById, toThread } from "../../core/data/threads";
import { resolveContactAvatar } from "../../core/photoCache";
import { getSetting } from "../../core/settings/settings";
import { writeText } from "../../host/clipboard";
import { useComposerStore } from "../../stores/composerStore";
import { openThread } from "../../stores/threadNavigation";
import { useThreadStore } from "../../stores/threadStore";
import { AuthBadge } from "../AuthBadge";
import { joinClasses } from "../Button";
import { fileTypeIcon, formatFileSize } from "../files/fileTypes";
import { formatListDate } from "./threadDates";

const FLASH_MS = 1500;
const NOTES_SAVE_MS = 1000;

const normal = (address: string) => address.trim().toLowerCase();

interface Loaded {
  contact: DbContact | null;
  stats: ContactStats | null;
  threads: ContactThread[];
  files: ContactAttachment[];
  colleagues: SameDomainContact[];
  auth: string | null;
  vip: boolean;
}

const EMPTY: Loaded = { contact: null, stats: null, threads: [], files: [], colleagues: [], auth: null, vip: false };

/** A flag that turns itself off again after a moment; a newer flash restarts the time. */
function useFlash(): [boolean, () => void] {
  const [on, setOn] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  return [
    on,
    () => {
      setOn(true);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setOn(false), FLASH_MS);
    },
  ];
}

export function ContactSidebar({ email, name, accountId, onClose }: { email: string; name: string | null; accountId: string; onClose: () => void }) {
  const [data, setData] = useState<Loaded>(EMPTY);
  const [picture, setPicture] = useState<string | null>(null);
  const [notes, setNotes] = useState("");
  const [notesOpen, setNotesOpen] = useState(false);
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState("");
  const [copied, flashCopied] = useFlash();
  const [added, flashAdded] = useFlash();
  // The note waiting for its timer, with the address it was typed for.
  const pendingNote = useRef<{ email: string; text: string; timer: ReturnType<typeof setTimeout> } | null>(null);
  const key = `${normal(email)}|${accountId}`;
  const currentKey = useRef(key);
  currentKey.current = key;

  const saveNote = (pending: { email: string; text: string }) => setContactNotes(pending.email, pending.text).catch((e: unknown) => console.error("Failed to save note:", e));
  const flushNote = () => {
    const pending = pendingNote.current;
    if (!pending) return;
    clearTimeout(pending.timer);
    pendingNote.current = null;
    void saveNote(pending);
  };
  // A note still waiting when the panel goes, or its address changes, is saved rather than lost.
  useEffect(() => flushNote, [key]);

  const apply = <K extends keyof Loaded>(field: K, value: Loaded[K], forKey: string) => {
    if (currentKey.current === forKey) setData((d) => ({ ...d, [field]: value }));
  };

  const loadContact = (forKey: string) =>
    getContactByEmail(email).then(async (contact) => {
      if (currentKey.current !== forKey) return;
      apply("contact", contact, forKey);
      setNotes(contact?.notes ?? "");
      if (contact?.avatar_url) setPicture(contact.avatar_url);
      // Asking Gravatar tells a third party whom the user writes to: only where remote images are allowed.
      else if ((await getSetting("block_remote_images")) === "false") {
        const url = await resolveContactAvatar(email);
        if (currentKey.current === forKey) setPicture(url);
      } else setPicture(null);
    });

  useEffect(() => {
    const forKey = key;
    const keep = (p: Promise<unknown>) => p.catch((e: unknown) => console.error("Contact sidebar read failed:", e));
    void keep(loadContact(forKey));
    void keep(getContactStats(email).then((v) => apply("stats", v, forKey)));
    void keep(getRecentThreadsWithContact(email).then((v) => apply("threads", v, forKey)));
    void keep(getRecentAttachmentsFromContact(email).then((v) => apply("files", v, forKey)));
    void keep(getSameDomainContacts(email).then((v) => apply("colleagues", v, forKey)));
    void keep(getLatestAuthResults(email).then((v) => apply("auth", v, forKey)));
    void keep(isVipSender(accountId, email).then((v) => apply("vip", v, forKey)));
  }, [key]);

  const shownName = data.contact?.display_name || name || email.split("@")[0] || "";
  const initial = shownName.charAt(0).toUpperCase() || "?";
  const domain = email.includes("@") ? email.slice(email.indexOf("@") + 1) : null;

  const onNotesChange = (text: string) => {
    setNotes(text);
    if (pendingNote.current) clearTimeout(pendingNote.current.timer);
    const pending = { email, text, timer: setTimeout(() => flushNote(), NOTES_SAVE_MS) };
    pendingNote.current = pending;
  };

  const copy = () => writeText(email).then(flashCopied, () => undefined);
  const toggleVip = () =>
    (data.vip ? removeVipSender(accountId, email) : addVipSender(accountId, email, name)).then(
      () => apply("vip", !data.vip, key),
      (e: unknown) => console.error("Failed to change VIP:", e),
    );
  const addToContacts = () =>
    recordContact(email, name)
      .then(() => loadContact(key))
      .then(flashAdded, (e: unknown) => console.error("Failed to add contact:", e));
  const saveName = () => {
    const contact = data.contact;
    if (!contact) return;
    const value = draft.trim();
    // An empty name is stored as none, so the shown name falls back to the sender's.
    updateContactName(contact.id, (value || null) as string).then(
      () => {
        apply("contact", { ...contact, display_name: value === "" ? null : value }, key);
        setEditing(false);
      },
      (e: unknown) => console.error("Failed to rename contact:", e),
    );
  };
  const openRecent = async (threadId: string) => {
    const store = useThreadStore.getState();
    if (!store.threads.some((t) => t.id === threadId)) {
      const row = await getThreadById(accountId, threadId);
      if (!row) return;
      const thread = await toThread(row);
      store.setThreads([...useThreadStore.getState().threads, thread]);
    }
    openThread(threadId);
  };

  const iconButton = "p-2 rounded-md text-text-secondary hover:text-text-primary hover:bg-bg-hover";
  const heading = "flex items-center gap-1.5 text-xs font-semibold uppercase tracking-wide text-text-tertiary mb-1.5";
  return (
    <aside className="w-72 h-full shrink-0 overflow-y-auto border-l border-border-primary bg-bg-primary p-4 relative" aria-label="Contact" data-contact-sidebar>
      <button type="button" title="Close contact sidebar" onClick={onClose} className="absolute top-2 right-2 text-text-tertiary hover:text-text-primary">
        <X size={14} />
      </button>
      <div className="flex flex-col items-center text-center gap-1">
        {picture ? (
          <img src={picture} alt="" className="w-16 h-16 rounded-full object-cover" />
        ) : (
          <div className="w-16 h-16 rounded-full bg-accent/15 text-accent flex items-center justify-center text-2xl font-semibold">{initial}</div>
        )}
        {editing ? (
          <div className="flex items-center gap-1">
            <input
              autoFocus
              value={draft}
              onChange={(e) => setDraft(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") saveName();
                if (e.key === "Escape") setEditing(false);
              }}
              className="px-2 py-1 text-sm rounded border border-border-primary bg-bg-secondary text-text-primary"
            />
            <button type="button" title="Save name" onClick={saveName} className="text-text-secondary">
              <Check size={14} />
            </button>
          </div>
        ) : (
          <div className="flex items-center gap-1 text-sm font-semibold text-text-primary" data-contact-name>
            {shownName}
            <AuthBadge authResults={data.auth} />
          </div>
        )}
        <div className="text-xs text-text-secondary break-all">{email}</div>
      </div>
      <div className="flex justify-center gap-1 mt-3">
        <button type="button" title="Send email" className={iconButton} onClick={() => useComposerStore.getState().openComposer({ mode: "new", to: [email] })}>
          <Send size={15} />
        </button>
        <button type="button" title={copied ? "Copied!" : "Copy email"} className={iconButton} onClick={() => void copy()}>
          {copied ? <Check size={15} /> : <Copy size={15} />}
        </button>
        <button type="button" title={data.vip ? "Remove VIP" : "Mark as VIP"} className={joinClasses(iconButton, data.vip && "text-warning")} onClick={() => void toggleVip()}>
          <Star size={15} fill={data.vip ? "currentColor" : "none"} />
        </button>
      </div>
      <div className="flex justify-center mt-2">
        {added ? (
          // The new contact's own controls follow once the confirmation has been seen.
          <span className="flex items-center gap-1 text-xs text-accent">
            <Check size={12} /> Added!
          </span>
        ) : data.contact ? (
          !editing && (
            <button
              type="button"
              className="flex items-center gap-1 text-xs text-text-secondary hover:text-text-primary"
              onClick={() => {
                setDraft(data.contact?.display_name || name || "");
                setEditing(true);
              }}
            >
              <PenLine size={12} /> Edit name
            </button>
          )
        ) : (
          <button type="button" className="flex items-center gap-1 text-xs text-accent" onClick={() => void addToContacts()}>
            <UserPlus size={12} /> Add to Contacts
          </button>
        )}
      </div>
      {data.stats && (
        <div className="mt-4 space-y-0.5 text-xs text-text-secondary" data-contact-stats>
          <div className="flex items-center gap-1.5">
            <Mail size={12} /> {`${data.stats.emailCount} emails`}
          </div>
          {data.stats.firstEmail != null && <div>First email: {formatListDate(data.stats.firstEmail)}</div>}
          {data.stats.lastEmail != null && <div>Last email: {formatListDate(data.stats.lastEmail)}</div>}
        </div>
      )}
      {data.contact && (
        <div className="mt-4">
          <button type="button" className={heading} onClick={() => setNotesOpen(!notesOpen)}>
            {notesOpen ? <ChevronDown size={12} /> : <ChevronRight size={12} />} Notes
          </button>
          {notesOpen && (
            <textarea
              rows={3}
              value={notes}
              placeholder="Add a note..."
              onChange={(e) => onNotesChange(e.target.value)}
              onBlur={flushNote}
              className="w-full px-2 py-1.5 text-xs rounded-md border border-border-primary bg-bg-secondary text-text-primary"
            />
          )}
        </div>
      )}
      {data.files.length > 0 && (
        <div className="mt-4">
          <div className={heading}>
            <Paperclip size={12} /> Shared Files
          </div>
          {data.files.map((f, i) => (
            <div key={`${f.filename}-${i}`} className="flex items-start gap-2 py-1 text-xs">
              <span>{fileTypeIcon(f.mime_type)}</span>
              <div className="min-w-0">
                <div className="truncate text-text-primary">{f.filename}</div>
                <div className="text-text-tertiary">
                  {f.size != null ? `${formatFileSize(f.size)} · ` : ""}
                  {formatListDate(f.date)}
                </div>
              </div>
            </div>
          ))}
        </div>
      )}
      {data.colleagues.length > 0 && domain && (
        <div className="mt-4" data-colleagues>
          <div className={heading}>
            <Building2 size={12} /> Others at @{domain}
          </div>
          {data.colleagues.map((c) => (
            <div key={c.email} className="flex items-center gap-2 py-1 text-xs" data-colleague={c.email}>
              {c.avatar_url ? (
                <img src={c.avatar_url} alt="" className="w-5 h-5 rounded-full" />
              ) : (
                <span className="w-5 h-5 rounded-full bg-bg-tertiary flex items-center justify-center">{(c.display_name || c.email).charAt(0).toUpperCase()}</span>
              )}
              <div className="min-w-0">
                <div className="truncate text-text-primary">{c.display_name || c.email.split("@")[0]}</div>
                <div className="truncate text-text-tertiary">{c.email}</div>
              </div>
            </div>
          ))}
        </div>
      )}
      {data.threads.length > 0 && (
        <div className="mt-4">
          <div className={heading}>Recent Conversations</div>
          {data.threads.map((t) => (
            <button key={t.thread_id} type="button" onClick={() => void openRecent(t.thread_id)} className="block w-full text-left py-1 text-xs hover:bg-bg-hover rounded">
              <div className="truncate text-text-primary">{t.subject || "(No subject)"}</div>
              {t.last_message_at != null && <div className="text-text-tertiary">{formatListDate(t.last_message_at)}</div>}
            </button>
          ))}
        </div>
      )}
    </aside>
  );
}
