import { Copy, LoaderCircle, X } from "lucide-react";
import {
  useCallback,
  useEffect,
  useRef,
  useState,
  type KeyboardEvent,
  type MouseEvent as ReactMouseEvent,
  type ReactNode,
} from "react";
import { toastHub } from "../../core/toastHub";
import { useT } from "../../locales";
import { devLog, suggestRecipients, type RecipientSuggestion } from "../../services/recipientSuggest";
import { Avatar } from "../shared/Avatar";
import { writeClipboardText } from "../shared/clipboard";
import { PopupMenu, type PopupMenuState } from "../shared/PopupMenu";
import { hasRecipient, nameAndAddressText, parseRecipientInput, type Recipient } from "./recipientInput";

export const SUGGEST_LOADING_DELAY_MS = 120;
export const SUGGEST_DEBOUNCE_MS = 180;
export const BLUR_COMMIT_DELAY_MS = 140;
export const MIN_QUERY_LENGTH = 2;
export const MAX_SUGGESTIONS = 8;
export const COPY_TOAST_MS = 1600;

export interface RecipientFieldProps {
  /** Shown at the start of the row; names the row and the suggestion list. */
  label: string;
  value: readonly Recipient[];
  /** The field never changes `value` itself. */
  onChange(next: Recipient[]): void;
  accountId: string | null;
  placeholder: string;
  /** At the end of the row (e.g. the Cc and Bcc buttons). */
  trailing?: ReactNode;
  onFocus?(): void;
  autoFocus?: boolean;
}

// Keys that end an address being typed.
const COMMIT_KEYS: ReadonlySet<string> = new Set(["Enter", "Tab", ",", ";"]);

/** The address input of the composers: chips, typed text and suggestions while typing. */
export function RecipientField({ label, value, onChange, accountId, placeholder, trailing, onFocus, autoFocus }: RecipientFieldProps) {
  const t = useT();
  const [draft, setDraft] = useState("");
  const [suggestions, setSuggestions] = useState<RecipientSuggestion[]>([]);
  const [open, setOpen] = useState(false);
  const [loading, setLoading] = useState(false);
  const [active, setActive] = useState(0);
  const [menu, setMenu] = useState<PopupMenuState | null>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  const latestQuery = useRef<string | null>(null);
  const blurTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // The blur commit runs 140 ms later and must see the text and chips of that moment.
  const current = useRef({ draft, value, onChange });
  current.current = { draft, value, onChange };

  const listId = `recip-suggest-${label}`;

  useEffect(() => {
    const query = draft.trim();
    devLog("[RecipientField]", label, "draft change →", JSON.stringify(query), "accountId:", accountId);
    if (query.length < MIN_QUERY_LENGTH) {
      setSuggestions([]);
      setOpen(false);
      setLoading(false);
      return;
    }
    const loadingTimer = setTimeout(() => setLoading(true), SUGGEST_LOADING_DELAY_MS);
    const searchTimer = setTimeout(() => {
      latestQuery.current = query;
      devLog("[RecipientField]", label, "firing search for", JSON.stringify(query));
      const chosen = new Set(value.map((r) => r.email.toLowerCase()));
      suggestRecipients(accountId, query, MAX_SUGGESTIONS)
        .then((hits) => {
          devLog("[RecipientField]", label, "suggestRecipients returned", hits.length, "hits:", hits);
          if (latestQuery.current !== query) {
            devLog("[RecipientField]", label, "stale response, dropping");
            return;
          }
          const fresh = hits.filter((h) => !chosen.has(h.email.toLowerCase()));
          setSuggestions(fresh);
          setOpen(fresh.length > 0);
          setActive(0);
        })
        .catch((e: unknown) => {
          console.warn("[RecipientField]", label, "suggestRecipients threw:", e);
          if (latestQuery.current !== query) return;
          setSuggestions([]);
          setOpen(false);
        })
        .finally(() => {
          clearTimeout(loadingTimer);
          // A newer search owns the flag now; it clears it when its own answer comes.
          if (latestQuery.current === query) setLoading(false);
        });
    }, SUGGEST_DEBOUNCE_MS);
    return () => {
      clearTimeout(loadingTimer);
      clearTimeout(searchTimer);
    };
  }, [draft, value, accountId, label]);

  useEffect(() => {
    if (!autoFocus) return;
    const frame = requestAnimationFrame(() => inputRef.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, [autoFocus]);

  useEffect(
    () => () => {
      if (blurTimer.current) clearTimeout(blurTimer.current);
    },
    [],
  );

  const add = useCallback((recipient: Recipient) => {
    const { value: chosen, onChange: change } = current.current;
    setDraft("");
    if (hasRecipient(chosen, recipient.email)) return;
    change([...chosen, recipient]);
    setOpen(false);
    setSuggestions([]);
  }, []);

  const commitDraft = useCallback(() => {
    const parsed = parseRecipientInput(current.current.draft);
    if (parsed) add(parsed);
  }, [add]);

  const addSuggestion = (s: RecipientSuggestion) => add({ name: s.displayName, email: s.email });

  const remove = (index: number) => onChange(value.filter((_, i) => i !== index));

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    // A key that confirms an input method's composition is not the user's Enter or comma.
    if (e.nativeEvent.isComposing) return;
    if (open && suggestions.length > 0) {
      const chosen = suggestions[active];
      let handled = true;
      if (e.key === "ArrowDown") setActive(Math.min(active + 1, suggestions.length - 1));
      else if (e.key === "ArrowUp") setActive(Math.max(active - 1, 0));
      else if ((e.key === "Enter" || e.key === "Tab") && chosen) addSuggestion(chosen);
      else if (e.key === "Escape") setOpen(false);
      else handled = false;
      if (handled) {
        e.preventDefault();
        e.stopPropagation();
        return;
      }
    }
    if (COMMIT_KEYS.has(e.key) && draft.trim() !== "") {
      // Suppressed even for text that is no address: Tab stays in the field, "," is not typed.
      e.preventDefault();
      commitDraft();
    } else if (e.key === "Backspace" && draft === "" && value.length > 0) {
      e.preventDefault();
      remove(value.length - 1);
    }
  };

  const onInputFocus = () => {
    if (blurTimer.current) {
      clearTimeout(blurTimer.current);
      blurTimer.current = null;
    }
    if (suggestions.length > 0) setOpen(true);
    onFocus?.();
  };

  const onInputBlur = () => {
    if (blurTimer.current) clearTimeout(blurTimer.current);
    blurTimer.current = setTimeout(() => {
      blurTimer.current = null;
      setOpen(false);
      if (current.current.draft.trim() !== "") commitDraft();
    }, BLUR_COMMIT_DELAY_MS);
  };

  const copy = async (text: string, title: string) => {
    try {
      await writeClipboardText(text);
    } catch {
      // A failed copy shows nothing: the user simply has nothing new on the clipboard.
      return;
    }
    toastHub.push({ kind: "info", title, body: "", durationMs: COPY_TOAST_MS });
  };

  const openChipMenu = (e: ReactMouseEvent, r: Recipient) => {
    e.preventDefault();
    setMenu({
      x: e.clientX,
      y: e.clientY,
      items: [
        { label: t("SqMZYm"), Icon: Copy, onSelect: () => copy(r.email, t("IZByrX")) },
        { label: t("MPvGli"), Icon: Copy, onSelect: () => copy(nameAndAddressText(r), t("2Fxr_2")) },
      ],
    });
  };

  const showList = open || (loading && suggestions.length === 0);
  const activeSuggestion = open ? suggestions[active] : undefined;

  return (
    <div
      className="v2-recip-row"
      role="group"
      aria-label={label}
      onClick={(e) => {
        // Clicks in the chip menu bubble here through the portal; only the row itself counts.
        if (e.currentTarget.contains(e.target as Node)) inputRef.current?.focus();
      }}
    >
      <span className="v2-recip-label">{label}</span>
      <div className="v2-recip-chips">
        {value.map((r, i) => (
          <span
            key={`${r.email}-${i}`}
            className="v2-recip-chip"
            title={r.email}
            data-recip-chip={r.email}
            onContextMenu={(e) => openChipMenu(e, r)}
          >
            <Avatar email={r.email} name={r.name} accountId={accountId ?? undefined} size="xs" />
            <span className="v2-recip-chip-name">{r.name}</span>
            <button
              type="button"
              className="v2-recip-chip-close"
              aria-label={t("MPSHs_", { 0: r.name })}
              tabIndex={-1}
              onClick={(e) => {
                e.stopPropagation();
                remove(i);
              }}
            >
              <X size={11} aria-hidden="true" />
            </button>
          </span>
        ))}
        <input
          ref={inputRef}
          className="v2-recip-input"
          type="text"
          value={draft}
          placeholder={placeholder}
          autoCapitalize="off"
          autoCorrect="off"
          autoComplete="off"
          spellCheck={false}
          role="combobox"
          aria-expanded={open}
          aria-autocomplete="list"
          aria-controls={listId}
          aria-activedescendant={activeSuggestion ? `${listId}-${active}` : undefined}
          onChange={(e) => setDraft(e.target.value)}
          onKeyDown={onKeyDown}
          onFocus={onInputFocus}
          onBlur={onInputBlur}
        />
      </div>
      {trailing}
      {showList && (
        <div className="v2-recip-suggest" role="listbox" id={listId} aria-label={label} onMouseDown={(e) => e.preventDefault()}>
          {suggestions.length === 0 ? (
            <div className="v2-recip-suggest-loading">
              <LoaderCircle aria-hidden="true" />
              {t("VMroG0")}
            </div>
          ) : (
            suggestions.map((s, i) => (
              <div
                key={s.email}
                id={`${listId}-${i}`}
                role="option"
                aria-selected={i === active}
                className={`v2-recip-suggest-item${i === active ? " is-active" : ""}`}
                title={s.jobTitle || s.email}
                onMouseEnter={() => setActive(i)}
                onClick={(e) => {
                  e.stopPropagation();
                  addSuggestion(s);
                }}
              >
                <Avatar email={s.email} name={s.displayName} accountId={accountId ?? undefined} size="xs" />
                <span className="v2-recip-suggest-name">{s.displayName}</span>
                <span className="v2-recip-suggest-email">{s.jobTitle ? `${s.jobTitle} · ${s.email}` : s.email}</span>
                {s.source === "local" && (s.frequency ?? 0) > 1 && (
                  <span className="v2-recip-suggest-freq" title={t("CTqgsA", { 0: s.frequency })}>
                    ×{s.frequency}
                  </span>
                )}
                {s.source === "graph" && (
                  <span className="v2-recip-suggest-source is-graph" title={t("GTUP4r")}>
                    {t("OA2KdD")}
                  </span>
                )}
              </div>
            ))
          )}
        </div>
      )}
      <PopupMenu menu={menu} onClose={() => setMenu(null)} />
    </div>
  );
}
