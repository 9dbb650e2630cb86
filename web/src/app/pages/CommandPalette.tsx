/** The frame's command palette: a filterable list of commands, opened with Ctrl+K. */
import { useMemo, useState, type KeyboardEvent } from "react";
import { Modal } from "../../kit/Modal";
import { getCurrentThreadId } from "../../stores/threadNavigation";

export interface PaletteCommand {
  id: string;
  label: string;
  hint: string;
  category: string;
  run(): void;
}

export const PALETTE_COMMANDS: readonly PaletteCommand[] = [
  {
    id: "ask-inbox",
    label: "Ask AI about your inbox",
    hint: "",
    category: "AI",
    run: () => window.dispatchEvent(new Event("dariv-toggle-ask-inbox")),
  },
  {
    id: "create-task-from-email",
    label: "Create Task from Email (AI)",
    hint: "t",
    category: "Tasks",
    run: () => {
      const threadId = getCurrentThreadId();
      if (threadId !== null) window.dispatchEvent(new CustomEvent("dariv-extract-task", { detail: { threadId } }));
    },
  },
];

export function CommandPalette({ isOpen, onClose }: { isOpen: boolean; onClose(): void }) {
  const [query, setQuery] = useState("");
  const [highlight, setHighlight] = useState(0);
  const shown = useMemo(() => {
    const q = query.trim().toLowerCase();
    return PALETTE_COMMANDS.filter((c) => q === "" || c.label.toLowerCase().includes(q) || c.category.toLowerCase().includes(q));
  }, [query]);
  const run = (command: PaletteCommand | undefined) => {
    if (!command) return;
    onClose();
    setQuery("");
    command.run();
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "ArrowDown") setHighlight((h) => Math.min(shown.length - 1, h + 1));
    else if (event.key === "ArrowUp") setHighlight((h) => Math.max(0, h - 1));
    else if (event.key === "Enter") run(shown[highlight]);
    else return;
    event.preventDefault();
  };
  return (
    <Modal isOpen={isOpen} onClose={onClose} title="Commands" width="w-[28rem]">
      <input
        autoFocus
        value={query}
        onChange={(e) => {
          setQuery(e.target.value);
          setHighlight(0);
        }}
        onKeyDown={onKeyDown}
        placeholder="Type a command..."
        className="w-full rounded-md border border-border-primary bg-bg-secondary px-3 py-1.5 text-sm outline-none mb-2"
      />
      <ul role="listbox" aria-label="Commands">
        {shown.map((command, index) => (
          <li key={command.id} role="option" aria-selected={index === highlight}>
            <button
              type="button"
              onClick={() => run(command)}
              className={`w-full flex items-center gap-2 px-2 py-1.5 rounded text-sm text-left ${index === highlight ? "bg-bg-hover" : ""}`}
            >
              <span className="flex-1">{command.label}</span>
              <span className="text-xs text-text-tertiary">{command.category}</span>
              {command.hint && <kbd className="text-xs px-1 rounded border border-border-primary">{command.hint}</kbd>}
            </button>
          </li>
        ))}
      </ul>
    </Modal>
  );
}

const KEY_LABELS: Record<string, string> = {
  "action.compose": "New message",
  "action.reply": "Reply",
  "action.replyAll": "Reply all",
  "action.forward": "Forward",
  "nav.escape": "Close menu or composer",
  "action.moveToFolder": "Move to folder",
  "action.createTaskFromEmail": "Create task from email",
};

/** The frame's keys as the key map has them now, overrides included. */
export function FrameShortcutHelp({ isOpen, onClose, bindings }: { isOpen: boolean; onClose(): void; bindings: Readonly<Record<string, string>> }) {
  return (
    <Modal isOpen={isOpen} onClose={onClose} title="Keyboard shortcuts" width="w-80">
      <dl className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-1 text-sm">
        {Object.entries(bindings).map(([command, key]) => (
          <div key={command} className="contents">
            <dt>
              <kbd className="text-xs px-1.5 py-0.5 rounded border border-border-primary">{key}</kbd>
            </dt>
            <dd className="text-text-secondary">{KEY_LABELS[command] ?? command}</dd>
          </div>
        ))}
        <div className="contents">
          <dt>
            <kbd className="text-xs px-1.5 py-0.5 rounded border border-border-primary">Ctrl+K</kbd>
          </dt>
          <dd className="text-text-secondary">Command palette</dd>
        </div>
      </dl>
    </Modal>
  );
}
