/**
 * The tasks section: the user's team tasks in three tabs, grouped by due date, a quick-add line,
 * the mail follow-ups still awaiting a reply, the detail pane and the team dialog. All state lives
 * for one visit of the section, except the filter, the sort and the pane's width.
 */
import { useVirtualizer } from "@tanstack/react-virtual";
import { Check, ChevronDown, Mail, Paperclip, Plus, Repeat, Flag, Users } from "lucide-react";
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent, type ReactNode } from "react";
import { cancelFollowUpReminder, listPendingFollowUpReminders, type DbFollowUpReminder } from "../../core/data/followUps";
import { i18n, useT, type MessageKey } from "../../locales";
import {
  cachedTeams,
  hydrateTasks,
  listLocalTasks,
  setTaskDone,
  teamList,
  teamMembers,
  upsertTask,
  type Team,
  type TeamMember,
  type TeamTask,
} from "../../services/cloud/teamTasks";
import { useCloudUserStore } from "../../stores/cloudUserStore";
import { DoneToggle, MemberAvatar, PRIORITY_COLOURS, TaskChip } from "./taskControls";
import { dueLabel, dueTone, toIsoDate, type TaskBucket } from "./taskDates";
import { parseQuickAdd } from "./taskDates";
import { TaskDetailPane } from "./TaskDetailPane";
import {
  DETAIL_WIDTH_KEY,
  DEFAULT_DETAIL_WIDTH,
  MAX_DETAIL_WIDTH,
  MIN_DETAIL_WIDTH,
  SORT_KEY,
  SORT_KEYS,
  TASK_TABS,
  TEAM_FILTER_KEY,
  clampDetailWidth,
  doneThisWeek,
  firstTabOf,
  flatOrder,
  groupTasks,
  listLines,
  matchesSearch,
  newTaskRecord,
  newTaskTeam,
  notAfterToday,
  onTab,
  openTasksPerTeam,
  parseDetailWidth,
  parseSortKey,
  stepSelection,
  tabCounts,
  unionMembers,
  type TaskSortKey,
  type TaskTab,
} from "./taskListLogic";
import { TASKS_CHANGED_EVENT, TASKS_SELECT_EVENT, TEAMS_CHANGED_EVENT, settlePendingTaskSelect, takePendingTaskSelect } from "./taskSelect";
import { TeamDialog } from "./TeamDialog";

export interface TaskListViewProps {
  onOpenThread(accountId: string, threadId: string): void;
  myAccountIds: string[];
}
export type TasksViewProps = TaskListViewProps;

type FollowUp = DbFollowUpReminder & { subject: string | null };

const TAB_LABELS: Readonly<Record<TaskTab, MessageKey>> = { mine: "UxnUVC", team: "KM6m8p", delegated: "nuHz4u" };
const SORT_LABELS: Readonly<Record<TaskSortKey, MessageKey>> = {
  smart: "ZKXQ0a",
  priority: "MT-dSo",
  due: "fGvT2T",
  updated: "rTfQd-",
  assignee: "hTdFJd",
  title: "vDyZ8F",
};
const BUCKET_LABELS: Readonly<Record<TaskBucket, MessageKey>> = {
  late: "lZBI9E",
  today: "Ku5HCo",
  week: "MNChv8",
  later: "TGSbUF",
  nodate: "PBKYzw",
  done: "Vr-t1k",
};
const LATE_COLOUR = "#A63D22";
// A row's height in the style sheet; a header's is its padding and one line of small capitals.
const ROW_ESTIMATE_PX = 46;
const HEADER_ESTIMATE_PX = 31;
const OVERSCAN = 10;

function readStored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeStored(key: string, value: string | null): void {
  try {
    if (value === null) localStorage.removeItem(key);
    else localStorage.setItem(key, value);
  } catch {
    // The choice lasts for this visit only.
  }
}

const isTyping = (target: EventTarget | null) =>
  target instanceof HTMLElement && (target.tagName === "INPUT" || target.tagName === "TEXTAREA" || target.isContentEditable);

export function TaskListView({ onOpenThread, myAccountIds }: TaskListViewProps) {
  const t = useT();
  const me = useCloudUserStore((s) => s.user?.id ?? "");
  const [tasks, setTasks] = useState<TeamTask[]>([]);
  const [teams, setTeams] = useState<Team[]>([]);
  const [members, setMembers] = useState<TeamMember[]>([]);
  const [followUps, setFollowUps] = useState<FollowUp[]>([]);
  const [tab, setTab] = useState<TaskTab>("mine");
  const [search, setSearch] = useState("");
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(() => new Set(["done"]));
  const [followUpsCollapsed, setFollowUpsCollapsed] = useState(false);
  const [quickOpen, setQuickOpen] = useState(false);
  const [quickText, setQuickText] = useState("");
  const [sortOpen, setSortOpen] = useState(false);
  const [teamDialogOpen, setTeamDialogOpen] = useState(false);
  const [teamFilter, setTeamFilter] = useState<string | null>(() => readStored(TEAM_FILTER_KEY) || null);
  const [sort, setSort] = useState<TaskSortKey>(() => parseSortKey(readStored(SORT_KEY)));
  const [width, setWidth] = useState(() => parseDetailWidth(readStored(DETAIL_WIDTH_KEY)));
  const [pending, setPending] = useState<{ id: string; bump: number } | null>(null);
  const [dragging, setDragging] = useState(false);
  const quickInput = useRef<HTMLInputElement>(null);
  const area = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const locale = i18n.locale || "sv";

  const reloadTasks = useCallback(() => {
    listLocalTasks().then(setTasks, (err: unknown) => console.warn("[tasks] reading the tasks failed:", err));
    listPendingFollowUpReminders().then(
      (rows) => setFollowUps(rows as FollowUp[]),
      (err: unknown) => console.warn("[tasks] reading the follow-ups failed:", err),
    );
  }, []);
  const reloadTeams = useCallback(() => {
    teamList()
      .then(async (list) => {
        setTeams(list);
        const lists = await Promise.all(list.map((team) => teamMembers(team.id)));
        setMembers(unionMembers(lists));
      })
      .catch((err: unknown) => console.warn("[tasks] reading the teams failed:", err));
  }, []);

  useEffect(() => {
    reloadTasks();
    void hydrateTasks();
    cachedTeams().then(
      (cached) => setTeams((shown) => (shown.length === 0 ? cached : shown)),
      () => undefined,
    );
    reloadTeams();
    const onSelect = (e: Event) => {
      const detail = (e as CustomEvent<unknown>).detail;
      if (typeof detail !== "string") return;
      settlePendingTaskSelect(detail);
      setPending((p) => ({ id: detail, bump: (p?.bump ?? 0) + 1 }));
    };
    window.addEventListener(TASKS_CHANGED_EVENT, reloadTasks);
    window.addEventListener(TEAMS_CHANGED_EVENT, reloadTeams);
    window.addEventListener(TASKS_SELECT_EVENT, onSelect);
    const taken = takePendingTaskSelect();
    if (taken !== null) setPending({ id: taken, bump: 1 });
    return () => {
      window.removeEventListener(TASKS_CHANGED_EVENT, reloadTasks);
      window.removeEventListener(TEAMS_CHANGED_EVENT, reloadTeams);
      window.removeEventListener(TASKS_SELECT_EVENT, onSelect);
    };
  }, [reloadTasks, reloadTeams]);

  // A pending selection waits until its task is loaded, then brings its tab and group into view.
  useEffect(() => {
    if (!pending) return;
    const task = tasks.find((x) => x.id === pending.id);
    if (!task) return;
    setPending(null);
    if (!onTab(task, tab, me, teamFilter)) {
      const first = firstTabOf(task, me, teamFilter);
      if (first) setTab(first);
    }
    if (task.done) setCollapsed((c) => new Set([...c].filter((b) => b !== "done")));
    setSelectedId(task.id);
  }, [pending, tasks, tab, me, teamFilter]);

  const now = new Date();
  // One clock for the rows while nothing they show changes: a row is drawn again only when its own
  // task, its selection or the members change, not for every selection elsewhere in a long list.
  const rowNow = useMemo(() => new Date(), [tasks]);
  const visible = useMemo(() => tasks.filter((x) => onTab(x, tab, me, teamFilter) && matchesSearch(x, search)), [tasks, tab, me, teamFilter, search]);
  const groups = useMemo(() => groupTasks(visible, sort, members, new Date()), [visible, sort, members]);
  const order = useMemo(() => flatOrder(groups, collapsed), [groups, collapsed]);
  const lines = useMemo(() => listLines(groups, collapsed), [groups, collapsed]);
  const counts = useMemo(() => tabCounts(tasks, me, teamFilter), [tasks, me, teamFilter]);
  const perTeam = useMemo(() => openTasksPerTeam(tasks), [tasks]);
  const doneWeek = useMemo(() => doneThisWeek(tasks, new Date()), [tasks]);
  const selected = tasks.find((x) => x.id === selectedId) ?? null;

  const createTask = (keepOpen: boolean) => {
    if (!quickText.trim()) return;
    const parsed = parseQuickAdd(quickText, members, new Date());
    if (!parsed.title) return;
    const task = newTaskRecord({
      teamId: newTaskTeam(tab, teamFilter, teams),
      creatorUserId: me || null,
      assigneeUserId: parsed.assigneeUserId ?? (me || null),
      title: parsed.title,
      dueDate: parsed.dueDate,
      priority: parsed.priority ?? "low",
      tags: parsed.tags,
    });
    void upsertTask(task).then((stored) => {
      setSelectedId(stored.id);
      setQuickText("");
      if (keepOpen) requestAnimationFrame(() => quickInput.current?.focus());
      else setQuickOpen(false);
    });
  };

  const openQuickAdd = useCallback(() => {
    setQuickOpen(true);
    requestAnimationFrame(() => quickInput.current?.focus());
  }, []);

  // The key handler reads the view as it is at the key press.
  const keys = useRef({ order, selected, openQuickAdd, teamDialogOpen });
  keys.current = { order, selected, openQuickAdd, teamDialogOpen };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const { order: flat, selected: current } = keys.current;
      // A dialog over the list has the keys: Escape there closes it and must not drop the selection.
      if (keys.current.teamDialogOpen || (e.target instanceof Element && e.target.closest("[role=dialog]"))) return;
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "n") {
        e.preventDefault();
        keys.current.openQuickAdd();
        return;
      }
      if (isTyping(e.target)) return;
      const plain = !e.ctrlKey && !e.metaKey && !e.altKey;
      if (e.key === "ArrowDown" || e.key === "j") {
        setSelectedId(stepSelection(flat, current?.id ?? null, 1));
      } else if (e.key === "ArrowUp" || e.key === "k") {
        setSelectedId(stepSelection(flat, current?.id ?? null, -1));
      } else if (plain && (e.key === "1" || e.key === "2" || e.key === "3")) {
        setTab(TASK_TABS[Number(e.key) - 1] as TaskTab);
      } else if (e.key === " " && current) {
        void setTaskDone(current.id, !current.done);
      } else if (e.key === "Escape") {
        setQuickOpen(false);
        setSelectedId(null);
      } else {
        return;
      }
      e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  // Only the lines near the visible area exist. The chips and the quick-add line sit above them in
  // the same scroller, so the lines start where their body starts.
  const body = useRef<HTMLDivElement>(null);
  const [bodyTop, setBodyTop] = useState(0);
  useLayoutEffect(() => {
    const top = body.current?.offsetTop ?? 0;
    if (top !== bodyTop) setBodyTop(top);
  });
  const getScrollElement = useCallback(() => listRef.current, []);
  const estimateSize = useCallback((i: number) => (lines[i]?.kind === "group" ? HEADER_ESTIMATE_PX : ROW_ESTIMATE_PX), [lines]);
  const getItemKey = useCallback((i: number) => {
    const line = lines[i];
    return line === undefined ? i : line.kind === "group" ? `group:${line.bucket}` : line.task.id;
  }, [lines]);
  const virtualizer = useVirtualizer({ count: lines.length, getScrollElement, estimateSize, getItemKey, overscan: OVERSCAN, scrollMargin: bodyTop });

  // The selection is brought into view when it changes (keys, a request, a new task), also when its
  // line only arrives with the next read or the unfolding of its group.
  const scrolledTo = useRef<string | null>(null);
  useEffect(() => {
    if (selectedId === null) {
      scrolledTo.current = null;
      return;
    }
    if (scrolledTo.current === selectedId) return;
    const index = lines.findIndex((line) => line.kind === "task" && line.task.id === selectedId);
    if (index < 0) return;
    scrolledTo.current = selectedId;
    virtualizer.scrollToIndex(index, { align: "auto" });
  }, [selectedId, lines, virtualizer]);

  // Dragging the split: the pane's width is the distance from the pointer to the area's right edge.
  const dragCleanup = useRef<(() => void) | null>(null);
  useEffect(() => () => dragCleanup.current?.(), []);
  const startDrag = (e: ReactMouseEvent) => {
    e.preventDefault();
    const body = document.body.style;
    const saved = { cursor: body.cursor, userSelect: body.userSelect };
    body.cursor = "col-resize";
    body.userSelect = "none";
    setDragging(true);
    let last = width;
    const onMove = (m: MouseEvent) => {
      const right = area.current?.getBoundingClientRect().right ?? window.innerWidth;
      last = clampDetailWidth(right - m.clientX);
      setWidth(last);
    };
    const end = () => {
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", onUp);
      body.cursor = saved.cursor;
      body.userSelect = saved.userSelect;
      dragCleanup.current = null;
      setDragging(false);
    };
    const onUp = () => {
      end();
      writeStored(DETAIL_WIDTH_KEY, String(last));
    };
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", onUp);
    dragCleanup.current = end;
  };

  const chooseFilter = (id: string | null) => {
    setTeamFilter(id);
    writeStored(TEAM_FILTER_KEY, id);
  };
  const toggleGroup = (bucket: string) =>
    setCollapsed((c) => {
      const next = new Set(c);
      if (next.has(bucket)) next.delete(bucket);
      else next.add(bucket);
      return next;
    });

  const quick = quickOpen && quickText.trim() ? parseQuickAdd(quickText, members, now) : null;
  const row = (task: TeamTask) => (
    <TaskListRow key={task.id} task={task} selected={task.id === selectedId} me={me} members={members} locale={locale} now={rowNow} onSelect={setSelectedId} />
  );

  const groupHeader = (key: string, label: string, count: number, isCollapsed: boolean, colour: string | undefined, onToggle: () => void) => (
    <button type="button" className="v2-task-group" data-group={key} aria-expanded={!isCollapsed} onClick={onToggle}>
      <ChevronDown size={13} aria-hidden="true" style={{ transform: isCollapsed ? "rotate(-90deg)" : undefined }} />
      <span style={{ color: colour }}>{label}</span>
      <span className="v2-task-group-count">{count}</span>
    </button>
  );

  const showFollowUps = followUps.length > 0 && tab !== "delegated";
  const allTeamsCount = teams.reduce((sum, team) => sum + (perTeam.get(team.id) ?? 0), 0);

  return (
    <div className="v2-tasks" data-tasks-view="">
      <div className="v2-tasks-top">
        <div className="v2-tasks-tabs" role="tablist">
          {TASK_TABS.map((id) => (
            <button key={id} type="button" role="tab" aria-selected={tab === id} className={tab === id ? "v2-tasks-tab is-active" : "v2-tasks-tab"} onClick={() => setTab(id)}>
              {t(TAB_LABELS[id])}
              <span className="v2-tasks-tab-count">{counts[id]}</span>
            </button>
          ))}
        </div>
        <input className="v2-input v2-tasks-search" placeholder={t("aY32SK")} value={search} onChange={(e) => setSearch(e.target.value)} />
        <div className="v2-task-anchor">
          <button type="button" className="v2-tasks-button" title={t("gOSVJr")} onClick={() => setSortOpen((o) => !o)}>
            {t(SORT_LABELS[sort])}
          </button>
          {sortOpen && (
            <>
              <div className="v2-tasks-menu-layer" onClick={() => setSortOpen(false)} />
              <div className="v2-task-popover is-right v2-tasks-sort-menu" style={{ width: 180 }}>
                {SORT_KEYS.map((key) => (
                  <button
                    key={key}
                    type="button"
                    className="v2-task-menu-row"
                    aria-current={key === sort || undefined}
                    onClick={() => {
                      setSort(key);
                      setSortOpen(false);
                      writeStored(SORT_KEY, key);
                    }}
                  >
                    <span className="v2-task-menu-row-body">{t(SORT_LABELS[key])}</span>
                    {key === sort && <Check size={14} className="v2-task-menu-row-check" aria-hidden="true" />}
                  </button>
                ))}
              </div>
            </>
          )}
        </div>
        <button type="button" className="v2-tasks-button" title={teams.length === 0 ? t("apxgP1") : t("mm77I2")} onClick={() => setTeamDialogOpen(true)}>
          <Users size={14} aria-hidden="true" /> {t("KM6m8p")}
        </button>
        <button type="button" className="v2-tasks-new" onClick={openQuickAdd}>
          <Plus size={14} aria-hidden="true" /> {t("Sx66WM")} <kbd>Ctrl N</kbd>
        </button>
      </div>

      <div className="v2-tasks-area" ref={area}>
        <div className="v2-tasks-list" ref={listRef}>
          {tab === "team" && teams.length >= 2 && (
            <div className="v2-tasks-chips">
              <button type="button" className={teamFilter === null ? "v2-tasks-chip is-active" : "v2-tasks-chip"} onClick={() => chooseFilter(null)}>
                {t("qGEr6F")}
                {allTeamsCount > 0 && <span className="v2-tasks-chip-count">{allTeamsCount}</span>}
              </button>
              {teams.map((team) => (
                <button key={team.id} type="button" className={teamFilter === team.id ? "v2-tasks-chip is-active" : "v2-tasks-chip"} onClick={() => chooseFilter(team.id)}>
                  {team.name}
                  {(perTeam.get(team.id) ?? 0) > 0 && <span className="v2-tasks-chip-count">{perTeam.get(team.id)}</span>}
                </button>
              ))}
            </div>
          )}
          {quickOpen && (
            <div className="v2-tasks-quick">
              <input
                ref={quickInput}
                className="v2-tasks-quick-input"
                placeholder={t("GY5Zkp")}
                value={quickText}
                onChange={(e) => setQuickText(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter") {
                    e.preventDefault();
                    createTask(e.shiftKey);
                  } else if (e.key === "Escape") {
                    e.stopPropagation();
                    setQuickOpen(false);
                  }
                }}
              />
              {quick && (
                <span className="v2-tasks-quick-preview">
                  {quick.dueDate && (
                    <TaskChip tone={notAfterToday(quick.dueDate, now) ? "today" : "plain"}>{dueLabel(quick.dueDate, now, locale)}</TaskChip>
                  )}
                  {quick.tags.map((tag, i) => (
                    <TaskChip key={`${tag}-${i}`} tone="tag">
                      {tag}
                    </TaskChip>
                  ))}
                  {quick.priority && <Flag size={13} color={PRIORITY_COLOURS[quick.priority]} aria-hidden="true" />}
                  {quick.assigneeUserId && <MemberAvatar userId={quick.assigneeUserId} members={members} size={20} />}
                </span>
              )}
              <button type="button" className="v2-tasks-new" disabled={!quick?.title} onClick={() => createTask(false)}>
                {t("FSCi8e")}
              </button>
            </div>
          )}
          {order.length === 0 && !quickOpen && <div className="v2-task-empty">{t("sL_73N")}</div>}
          <div ref={body} className="v2-task-lines" data-task-rows={order.length} style={{ height: virtualizer.getTotalSize() }}>
            {virtualizer.getVirtualItems().map((item) => {
              const line = lines[item.index];
              if (!line) return null;
              let drawn: ReactNode;
              if (line.kind === "task") drawn = row(line.task);
              else {
                const { bucket } = line;
                const colour = bucket === "late" ? LATE_COLOUR : bucket === "today" ? "var(--v2-accent)" : undefined;
                drawn = groupHeader(bucket, t(BUCKET_LABELS[bucket]), line.count, collapsed.has(bucket), colour, () => toggleGroup(bucket));
              }
              return (
                <LineBox key={item.key} index={item.index} start={item.start - bodyTop} measure={virtualizer.measureElement}>
                  {drawn}
                </LineBox>
              );
            })}
          </div>
          {showFollowUps && (
            <div className="v2-task-group-block" data-follow-ups="">
              {groupHeader("followups", t("uww94W"), followUps.length, followUpsCollapsed, undefined, () => setFollowUpsCollapsed((c) => !c))}
              {!followUpsCollapsed &&
                followUps.map((f) => {
                  const day = toIsoDate(new Date(f.remind_at * 1000));
                  return (
                    <div key={f.id} className="v2-task-row" data-follow-up={f.thread_id} onClick={() => onOpenThread(f.account_id, f.thread_id)}>
                      <DoneToggle done={false} onToggle={() => void cancelFollowUpReminder(f.account_id, f.thread_id).then(reloadTasks, reloadTasks)} />
                      <span className="v2-task-row-title">{f.subject || t("mR20wt")}</span>
                      <span className="v2-task-row-chips">
                        <span title={t("KdfBqm")}>
                          <Mail size={13} aria-hidden="true" />
                        </span>
                      </span>
                      <span className="v2-task-row-due">
                        <TaskChip tone={notAfterToday(day, now) ? "today" : "plain"}>{dueLabel(day, now, locale)}</TaskChip>
                      </span>
                      <MemberAvatar userId={null} members={members} />
                    </div>
                  );
                })}
            </div>
          )}
        </div>
        <div
          className={dragging ? "v2-split-handle is-dragging" : "v2-split-handle"}
          role="separator"
          aria-orientation="vertical"
          aria-valuenow={Math.round(width)}
          aria-valuemin={MIN_DETAIL_WIDTH}
          aria-valuemax={MAX_DETAIL_WIDTH}
          title={t("WImhRC")}
          onMouseDown={startDrag}
          onDoubleClick={() => {
            setWidth(DEFAULT_DETAIL_WIDTH);
            writeStored(DETAIL_WIDTH_KEY, String(DEFAULT_DETAIL_WIDTH));
          }}
        />
        <TaskDetailPane
          task={selected}
          members={members}
          teams={teams}
          myId={me}
          locale={locale}
          width={width}
          suggestAccountId={myAccountIds[0] ?? null}
          onOpenThread={onOpenThread}
          myAccountIds={myAccountIds}
          onClose={() => setSelectedId(null)}
        />
      </div>

      <div className="v2-tasks-footer">
        <span>
          <kbd>1·2·3</kbd> {t("NPl4f-")}
        </span>
        <span>
          <kbd>↑↓</kbd> {t("9Ac8lI")}
        </span>
        <span>
          <kbd>Space</kbd> {t("VEfnV3")}
        </span>
        <span>
          <kbd>Ctrl N</kbd> {t("phIisx")}
        </span>
        <span className="v2-tasks-footer-right">
          {counts.team} {t("aqEN2N")} · {doneWeek} {t("Cda-04")}
        </span>
      </div>
      {teamDialogOpen && (
        <TeamDialog
          myId={me}
          suggestAccountId={myAccountIds[0] ?? null}
          onClose={() => {
            setTeamDialogOpen(false);
            reloadTeams();
          }}
        />
      )}
    </div>
  );
}

export const TasksView = TaskListView;

interface LineBoxProps {
  index: number;
  start: number;
  measure(node: HTMLDivElement | null): void;
  children: ReactNode;
}

/** The positioned box of one line; measured again whenever it is handed another place in the list. */
function LineBox({ index, start, measure, children }: LineBoxProps) {
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => measure(ref.current), [index, measure]);
  useLayoutEffect(() => () => measure(null), [measure]);
  return (
    <div ref={ref} data-index={index} className="v2-task-line" style={{ transform: `translateY(${start}px)` }}>
      {children}
    </div>
  );
}

interface TaskListRowProps {
  task: TeamTask;
  selected: boolean;
  me: string;
  members: readonly TeamMember[];
  locale: string;
  now: Date;
  onSelect(id: string): void;
}

const TaskListRow = memo(function TaskListRow({ task, selected, me, members, locale, now, onSelect }: TaskListRowProps) {
  const t = useT();
  const doneSubs = task.subtasks.filter((s) => s.done).length;
  const isCc = task.cc.some((c) => c.userId === me);
  const label = dueLabel(task.dueDate, now, locale);
  return (
    <div data-task-id={task.id} className={selected ? "v2-task-row is-selected" : "v2-task-row"} onClick={() => onSelect(task.id)}>
      <DoneToggle done={task.done} onToggle={() => void setTaskDone(task.id, !task.done)} />
      <span className={task.done ? "v2-task-row-title is-done" : "v2-task-row-title"}>{task.title}</span>
      <span className="v2-task-row-chips">
        {isCc && <TaskChip title={t("OgAidY")}>CC</TaskChip>}
        {task.sourceThreadId && (
          <span title={t("JpP3Nc", { 0: task.sourceSubject ?? "" })}>
            <Mail size={13} aria-hidden="true" />
          </span>
        )}
        {task.attachmentCount > 0 && (
          <span title={t("1txwKc")}>
            <Paperclip size={13} aria-hidden="true" />
          </span>
        )}
        {task.recurring && <Repeat size={13} aria-hidden="true" />}
        {task.subtasks.length > 0 && <TaskChip>{`${doneSubs}/${task.subtasks.length}`}</TaskChip>}
        {task.tags[0] !== undefined && <TaskChip tone="tag">{task.tags.length > 1 ? `${task.tags[0]} +${task.tags.length - 1}` : task.tags[0]}</TaskChip>}
        {!task.done && task.priority !== "low" && <Flag size={13} color={PRIORITY_COLOURS[task.priority]} aria-label={t(task.priority === "high" ? "18jwj5" : "fYIaya")} />}
      </span>
      <span className="v2-task-row-due">
        {label ? <TaskChip tone={dueTone(task, now)}>{task.dueTime ? `${label} ${task.dueTime}` : label}</TaskChip> : "–"}
      </span>
      <MemberAvatar userId={task.assigneeUserId} members={members} />
    </div>
  );
});
