import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { searchContacts, type DbContact } from "../../core/data/contacts";

export const SUGGEST_MIN_CHARS = 2;
export const SUGGEST_DELAY_MS = 200;
export const SUGGEST_LIMIT = 5;
export const HIDE_DELAY_MS = 150;

export interface RecipientFieldProps {
  label: string;
  addresses: string[];
  onChange: (addresses: string[]) => void;
  placeholder?: string;
}

/** A row of address chips with an input that suggests stored contacts. */
export function RecipientField({ label, addresses, onChange, placeholder = "Add recipients..." }: RecipientFieldProps) {
  const [text, setText] = useState("");
  const [suggestions, setSuggestions] = useState<DbContact[]>([]);
  const [shown, setShown] = useState(false);
  const [highlight, setHighlight] = useState(-1);
  const searchTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const hideTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // The newest search only: an answer to text the user has since changed is dropped.
  const searchSeq = useRef(0);

  useEffect(
    () => () => {
      if (searchTimer.current) clearTimeout(searchTimer.current);
      if (hideTimer.current) clearTimeout(hideTimer.current);
    },
    [],
  );

  const closeList = () => {
    searchSeq.current += 1;
    setSuggestions([]);
    setShown(false);
    setHighlight(-1);
  };

  const add = (entry: string) => {
    const trimmed = entry.trim();
    if (trimmed !== "" && !addresses.includes(trimmed)) onChange([...addresses, trimmed]);
    setText("");
    closeList();
  };

  const changeText = (value: string) => {
    setText(value);
    if (searchTimer.current) clearTimeout(searchTimer.current);
    searchTimer.current = null;
    if (value.length < SUGGEST_MIN_CHARS) {
      closeList();
      return;
    }
    searchTimer.current = setTimeout(() => {
      searchTimer.current = null;
      const seq = ++searchSeq.current;
      searchContacts(value, SUGGEST_LIMIT).then(
        (found) => {
          if (seq !== searchSeq.current) return;
          setSuggestions(found);
          setShown(found.length > 0);
          setHighlight(-1);
        },
        () => undefined,
      );
    }, SUGGEST_DELAY_MS);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    const key = event.key;
    if (key === "Enter" || key === "," || key === "Tab") {
      // An empty field lets Tab move on: the field holds the focus only when there is text to commit.
      if (key === "Tab" && text.trim() === "" && !(shown && highlight >= 0)) return;
      event.preventDefault();
      const picked = shown && highlight >= 0 ? suggestions[highlight] : undefined;
      if (picked) add(picked.email);
      else if (text.trim() !== "") add(text);
      return;
    }
    if (key === "Backspace") {
      if (text === "" && addresses.length > 0) onChange(addresses.slice(0, -1));
      return;
    }
    if (key === "ArrowDown" && shown) {
      event.preventDefault();
      setHighlight((h) => Math.min(h + 1, suggestions.length - 1));
      return;
    }
    if (key === "ArrowUp" && shown) {
      event.preventDefault();
      setHighlight((h) => Math.max(h - 1, 0));
      return;
    }
    if (key === "Escape") setShown(false);
  };

  const onBlur = () => {
    if (hideTimer.current) clearTimeout(hideTimer.current);
    hideTimer.current = setTimeout(() => {
      hideTimer.current = null;
      setShown(false);
    }, HIDE_DELAY_MS);
    if (text.trim() !== "") {
      const trimmed = text.trim();
      if (!addresses.includes(trimmed)) onChange([...addresses, trimmed]);
      setText("");
    }
  };

  return (
    <div className="kc-recipients">
      <span className="kc-row-label">{label}</span>
      <div className="kc-chips">
        {addresses.map((address, i) => (
          <span key={`${address}-${i}`} className="kc-chip">
            {address}
            <button
              type="button"
              className="kc-chip-remove"
              aria-label={`Remove ${address}`}
              onClick={() => onChange(addresses.filter((a) => a !== address))}
            >
              ×
            </button>
          </span>
        ))}
        <input
          className="kc-recipient-input"
          aria-label={label}
          value={text}
          placeholder={addresses.length === 0 ? placeholder : ""}
          onChange={(e) => changeText(e.target.value)}
          onKeyDown={onKeyDown}
          onBlur={onBlur}
        />
      </div>
      {shown && suggestions.length > 0 && (
        <ul className="kc-suggestions" role="listbox">
          {suggestions.map((contact, i) => (
            <li
              key={contact.id}
              role="option"
              aria-selected={i === highlight}
              className={i === highlight ? "kc-suggestion kc-suggestion-active" : "kc-suggestion"}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => add(contact.email)}
            >
              <span>{contact.display_name ?? contact.email}</span>
              {contact.display_name && <span className="kc-suggestion-email">{contact.email}</span>}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
