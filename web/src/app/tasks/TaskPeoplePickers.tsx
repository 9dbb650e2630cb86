/**
 * The two people popovers of a task: the owner picker, which sets the assignee, and the CC picker,
 * which adds followers. Both search the people the user works with and the address book and take a
 * typed address; the cloud service resolves an address nobody known has yet by inviting them. A
 * team task can only be assigned within the team; CC is open to anyone.
 */
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { resolveAssignee, taskCcAdd, upsertTask, type Team, type TeamTask } from "../../services/cloud/teamTasks";
import { suggestRecipients, type RecipientSuggestion } from "../../services/recipientSuggest";
import { useT } from "../../locales";
import { Avatar } from "../shared/Avatar";
import { TaskMenuRow, TaskPopover, type TaskPerson } from "./taskControls";

export const SUGGEST_DELAY_MS = 140;
const SUGGEST_LIMIT = 6;
const MAX_OPTIONS = 8;

const COMPLETE_ADDRESS = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

/** One "@" with something before it and a dotted domain after it. */
export const isCompleteAddress = (text: string): boolean => COMPLETE_ADDRESS.test(text);

export interface PersonOption {
  email: string;
  label: string;
  /** Known people of the owner picker; null for contacts and typed addresses. */
  userId: string | null;
  source: "team" | "contact" | "raw";
}

export type PickerMessage = { tone: "ok" | "error" | "info"; text: string } | null;

/**
 * Address-book suggestions for the search text: asked 140 ms after the last keystroke once it has two
 * characters, a late answer to older text dropped, nothing on a failure.
 */
export function useContactSuggestions(search: string, enabled: boolean, accountId: string | null, limit = SUGGEST_LIMIT): RecipientSuggestion[] {
  const [found, setFound] = useState<RecipientSuggestion[]>([]);
  const sequence = useRef(0);
  useEffect(() => {
    const run = ++sequence.current;
    const query = search.trim();
    if (!enabled || query.length < 2) {
      setFound([]);
      return;
    }
    const timer = setTimeout(() => {
      suggestRecipients(accountId, query, limit)
        .catch(() => [])
        .then((list) => {
          if (run === sequence.current) setFound(list);
        });
    }, SUGGEST_DELAY_MS);
    return () => clearTimeout(timer);
  }, [search, enabled, accountId, limit]);
  return found;
}

const lower = (text: string | null | undefined) => (text ?? "").toLowerCase();

/** The picker's list out of known people, suggestions and the typed text. */
function collectOptions(
  query: string,
  people: readonly TaskPerson[],
  suggestions: readonly RecipientSuggestion[] | null,
  withUserIds: boolean,
  excluded: ReadonlySet<string>,
  requireEmail: boolean,
): PersonOption[] {
  const listed = new Set(excluded);
  const options: PersonOption[] = [];
  for (const p of people) {
    const email = lower(p.email);
    if (requireEmail && email === "") continue;
    if (email !== "" && listed.has(email)) continue;
    const label = p.displayName || p.email || p.userId;
    if (query !== "" && !lower(label).includes(query) && !email.includes(query)) continue;
    if (email !== "") listed.add(email);
    options.push({ email: p.email ?? "", label, userId: withUserIds ? p.userId : null, source: "team" });
  }
  for (const s of suggestions ?? []) {
    if (listed.has(lower(s.email))) continue;
    listed.add(lower(s.email));
    options.push({ email: s.email, label: s.displayName || s.email, userId: null, source: "contact" });
  }
  // A complete address typed as it is goes first, so Enter takes it.
  if (suggestions !== null && isCompleteAddress(query) && !listed.has(query)) options.unshift({ email: query, label: query, userId: null, source: "raw" });
  return options.slice(0, MAX_OPTIONS);
}

function OptionRows({ options, active, onPick }: { options: readonly PersonOption[]; active?: string | null; onPick(o: PersonOption): void }) {
  const t = useT();
  return (
    <>
      {options.map((o) => (
        <TaskMenuRow key={`${o.source}:${o.userId ?? o.email}`} active={o.userId !== null && o.userId === active} onClick={() => onPick(o)}>
          <span className="v2-task-person">
            <Avatar email={o.email} name={o.label} size="sm" />
            <span className="v2-task-person-text">
              <span className="v2-task-person-label">{o.label}</span>
              {o.email !== "" && o.email !== o.label && <span className="v2-task-person-email">{o.email}</span>}
            </span>
            {o.source === "team" && <span className="v2-task-badge">{t("KM6m8p")}</span>}
          </span>
        </TaskMenuRow>
      ))}
    </>
  );
}

function MessageLine({ message }: { message: PickerMessage }) {
  if (!message) return null;
  return <div className={`v2-task-message is-${message.tone}`}>{message.text}</div>;
}

/** The search field a picker opens with; Enter takes the first option or the typed text. */
function PickerSearch({ value, busy, placeholder, onChange, onEnter }: { value: string; busy: boolean; placeholder: string; onChange(text: string): void; onEnter(): void }) {
  return (
    <input
      className="v2-input v2-task-picker-input"
      autoFocus
      disabled={busy}
      placeholder={placeholder}
      value={value}
      onChange={(e) => onChange(e.target.value)}
      onKeyDown={(e: KeyboardEvent<HTMLInputElement>) => {
        if (e.key !== "Enter" || e.nativeEvent.isComposing) return;
        e.preventDefault();
        onEnter();
      }}
    />
  );
}

function Note({ children }: { children: ReactNode }) {
  return <div className="v2-task-picker-note">{children}</div>;
}

export interface TaskOwnerPickerProps {
  task: TeamTask | null;
  /** The members of all the user's teams. */
  members: readonly TaskPerson[];
  teams: readonly Team[];
  /** The pane's people list: members plus the task's own people. */
  people: readonly TaskPerson[];
  suggestAccountId: string | null;
  onClose(): void;
}

export function TaskOwnerPicker({ task, members, teams, people, suggestAccountId, onClose }: TaskOwnerPickerProps) {
  const t = useT();
  const [search, setSearch] = useState("");
  const [message, setMessage] = useState<PickerMessage>(null);
  const [assigning, setAssigning] = useState(false);
  const teamTask = Boolean(task?.teamId);
  // A team task never reaches outside the team, so the address book is not even asked.
  const suggestions = useContactSuggestions(search, !teamTask, suggestAccountId);
  const query = search.trim().toLowerCase();
  const options = collectOptions(query, teamTask ? members : people, teamTask ? null : suggestions, true, new Set(), false);

  const setAssignee = (person: { userId: string; email: string | null; displayName: string | null } | null) => {
    if (!task) return;
    void upsertTask({ ...task, assigneeUserId: person?.userId ?? null, assigneeEmail: person?.email ?? null, assigneeName: person?.displayName ?? null });
  };

  const assignAddress = async (text: string) => {
    if (!task || assigning) return;
    const address = text.trim().toLowerCase();
    if (!isCompleteAddress(address)) return;
    if (teamTask && !members.some((m) => lower(m.email) === address)) {
      setMessage({ tone: "info", text: t("Wr1R81") });
      return;
    }
    const known = people.find((p) => lower(p.email) === address);
    if (known) {
      setAssignee(known);
      setSearch("");
      onClose();
      return;
    }
    setAssigning(true);
    setMessage(null);
    const resolved = await resolveAssignee(address).catch(() => null);
    setAssigning(false);
    if (!resolved) {
      setMessage({ tone: "error", text: t("arqPMe") });
      return;
    }
    setAssignee({ userId: resolved.userId, email: resolved.email ?? address, displayName: resolved.displayName });
    setSearch("");
    if (resolved.status === "invited") setMessage({ tone: "info", text: t("n8l5A3", { email: address }) });
    else onClose();
  };

  const pick = (o: PersonOption) => {
    if (o.userId === null) {
      void assignAddress(o.email);
      return;
    }
    setAssignee(people.find((p) => p.userId === o.userId) ?? members.find((p) => p.userId === o.userId) ?? { userId: o.userId, email: o.email || null, displayName: o.label });
    onClose();
  };

  const teamName = teams.find((team) => team.id === task?.teamId)?.name || t("sFw-jO");
  return (
    <TaskPopover width={290} maxHeight={360}>
      <PickerSearch
        value={search}
        busy={assigning}
        placeholder={teamTask ? t("WPdOfx") : t("VU0_r1")}
        onChange={(text) => {
          setSearch(text);
          setMessage(null);
        }}
        onEnter={() => void assignAddress(options[0]?.email ?? search)}
      />
      <OptionRows options={options} active={task?.assigneeUserId} onPick={pick} />
      {options.length === 0 && query.length >= 2 && !assigning && <Note>{teamTask ? t("wI5Tru") : t("boHMdI")}</Note>}
      {teamTask && <Note>{t("MAdgpR", { 0: teamName })}</Note>}
      {assigning && <Note>{t("CxB5vF")}</Note>}
      <TaskMenuRow
        onClick={() => {
          setAssignee(null);
          onClose();
        }}
      >
        <span className="v2-task-person-muted">{t("34FTx6")}</span>
      </TaskMenuRow>
      <MessageLine message={message} />
    </TaskPopover>
  );
}

export interface TaskCcPickerProps {
  task: TeamTask | null;
  people: readonly TaskPerson[];
  suggestAccountId: string | null;
  onClose(): void;
}

export function TaskCcPicker({ task, people, suggestAccountId, onClose }: TaskCcPickerProps) {
  const t = useT();
  const [search, setSearch] = useState("");
  const [message, setMessage] = useState<PickerMessage>(null);
  const [adding, setAdding] = useState(false);
  const suggestions = useContactSuggestions(search, true, suggestAccountId);
  const query = search.trim().toLowerCase();
  const already = new Set((task?.cc ?? []).map((c) => lower(c.email)).filter((e) => e !== ""));
  const options = collectOptions(query, people, suggestions, false, already, true);

  const addCc = async (text: string) => {
    if (!task || adding) return;
    const address = text.trim().toLowerCase();
    // Someone already following is not added twice, not even by typing the address.
    if (!isCompleteAddress(address) || already.has(address)) return;
    setAdding(true);
    setMessage(null);
    const added = await taskCcAdd(task.id, address).catch(() => null);
    setAdding(false);
    if (!added) {
      setMessage({ tone: "error", text: t("tnoLg6") });
      return;
    }
    setSearch("");
    if (added.status === "invited") setMessage({ tone: "info", text: t("bSvAkF", { email: address }) });
    else onClose();
  };

  return (
    <TaskPopover width={290} maxHeight={360}>
      <PickerSearch
        value={search}
        busy={adding}
        placeholder={t("VU0_r1")}
        onChange={(text) => {
          setSearch(text);
          setMessage(null);
        }}
        onEnter={() => void addCc(options[0]?.email ?? search)}
      />
      <OptionRows options={options} onPick={(o) => void addCc(o.email)} />
      {options.length === 0 && query.length >= 2 && !adding && <Note>{t("dH8TQS")}</Note>}
      {adding && <Note>{t("RIyZ3a")}</Note>}
      <MessageLine message={message} />
      <Note>{t("IpK0k-")}</Note>
    </TaskPopover>
  );
}
